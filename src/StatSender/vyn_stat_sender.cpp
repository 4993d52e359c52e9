/*
 * Turns a statistic into a serialized envelope and delivers it through a persistent queue, an
 * asynchronous request or a synchronous one. The public send methods work out the id, policy key
 * and service, then all meet in SendEnvelope, which asks for membership, fills and serializes the
 * envelope, tries the stream and otherwise makes a direct request. FinalConstruct has to succeed
 * first, because the sends use the services it stores without checking the required ones again.
 * Failures travel as exceptions from CheckResult, and the ozo::Boundary around each public method
 * turns them into its result code.
 */
#include "StatSender/vyn_stat_sender.h"

#include <utility>

#include "StatSender/stat_scramble_key.h"
#include "StatSender/stat_scrambler.h"
#include "ozo/boundary.h"
#include "ozo/class_factory_slot.h"
#include "ozo/exception.h"
#include "ozo/hex_text.h"
#include "ozo/trace.h"
#include "vyn/stat_info_provider.h"

namespace vyn {
namespace {

using ozo::types::byte_range_t;
using ozo::types::string_t;
using ozo::types::wstring_t;

// Service of the unnamed statistics, and of named ones the policy names none for.
constexpr char kDefaultService[] = "S";

// Bytes that the binary serializer allocated from `allocator` (which outlives this object);
// freed with it, whatever happens.
class SerializedBytes {
 public:
  explicit SerializedBytes(ozo::IAllocator& allocator) : allocator_(allocator) {}
  ~SerializedBytes() { allocator_.Free(data_); }
  SerializedBytes(const SerializedBytes&) = delete;
  SerializedBytes& operator=(const SerializedBytes&) = delete;

  // Serializes `record` into this object's bytes: true when the serializer answered 0.
  bool Fill(ozo::IBinarySerializer& serializer, const ozo::SerObjRef& record) {
    // Each object is filled once: the destructor frees the pointer that data_ holds at the end, so
    // an earlier block would be lost.
    return serializer.Serialize(&record, &allocator_, &data_, &size_, 0) == ozo::rcOk;
  }
  // The serialized bytes.
  byte_range_t Range() const { return {data_, data_ + (data_ != nullptr ? size_ : 0)}; }

 private:
  ozo::IAllocator& allocator_;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// The policy key of an unnamed statistic: "0x" and its id in lower-case hexadecimal.
wstring_t PolicyKey(uint32_t stat_id) {
  // Eight digits are enough for 32 bits at four bits a digit.
  char16_t digits[8];
  size_t count = 0;
  // The loop body runs before the test, so id 0 still gives one digit and the key "0x0".
  do {
    digits[count++] = static_cast<char16_t>(ozo::kHexDigits[stat_id & 0xF]);
    stat_id >>= 4;
  } while (stat_id != 0);
  wstring_t key = u"0x";
  while (count > 0) {
    // The digits were collected from the lowest up, so they are appended backwards: 123 is stored
    // as 'b', '7' and becomes "0x7b".
    key.push_back(digits[--count]);
  }
  return key;
}

// The statistic id of a record: its type id. A reference without a record is refused.
uint32_t StatisticIdOf(const ozo::SerObjRef& record) {
  // Both pointers are needed: the id is read through `meta`, and the serializer later reads the
  // record. CheckResult throws here, so the return below is not reached.
  if (record.record == nullptr || record.meta == nullptr) {
    ozo::CheckResult(ozo::rcInvalidArgument, u"The statistic record is missing");
  }
  return record.meta->typeId;
}

// Refuses a byte range whose end lies before its begin, or that has an end but no begin.
void CheckBytes(const byte_range_t& bytes) {
  // Two null pointers pass and mean an empty payload. The second test is needed because a null
  // begin with a real end is not caught by comparing the two.
  if (bytes.end_ < bytes.begin_ || (bytes.begin_ == nullptr && bytes.end_ != nullptr)) {
    ozo::CheckResult(ozo::rcInvalidArgument, u"The statistic bytes are not a valid range");
  }
}

}  // namespace

VynStatSender::VynStatSender(ozo::IServiceLocator* locator) : ObjectRootEx(locator) {}

ozo::ResultCode VynStatSender::FinalConstruct() {
  return ozo::Boundary(Locator(), "VynStatSender::FinalConstruct", [&] {
    // The first required service that is missing ends construction with the code GetService gave;
    // the later ones are then not asked for.
    ozo::CheckResult(ozo::GetService(Locator(), async_sender_),
                     u"Can not get vyn::IAsyncSerializableSender");
    ozo::CheckResult(ozo::GetService(Locator(), sync_sender_),
                     u"Can not get vyn::ISyncSerializableSender");
    ozo::CheckResult(ozo::GetService(Locator(), serializer_),
                     u"Can not get ozo::IBinarySerializer");
    ozo::CheckResult(ozo::GetService(Locator(), streams_), u"Can not get IVynPersistentStream");
    // Optional: without it the policy is asked one question at a time.
    streams_.As(route_);
    // Construction goes on without the queue sender. It is missed later, when a statistic turns
    // out to have a persistent stream, and that send then fails in HandOverToStream.
    if (ozo::Failed(ozo::GetService(Locator(), queue_sender_))) {
      VYN_TRACE(Tracer(), ozo::kTraceDetail) << "IPQueueSender interface is not available!";
    }
    // The encryptor is a further interface of the async sender, so that one must be obtained
    // first. Without it FillEnvelope scrambles the statistic it would have encrypted.
    if (ozo::Failed(async_sender_.As(encryptor_))) {
      VYN_TRACE(Tracer(), ozo::kTraceError) << "IVynSessionEncryptor is not available!";
    }
    // Read once for the life of this object; a later change of the setting reaches newly created
    // senders.
    scramble_key_ = ReadStatScrambleKey(Locator());
    return ozo::rcOk;
  });
}

ozo::ResultCode VynStatSender::Send(ozo::SerObjRef record) {
  return ozo::Boundary(Locator(), "VynStatSender::Send", [&] {
    const uint32_t stat_id = StatisticIdOf(record);
    // The key and the service are named locals because Destination keeps references to them, which
    // must stay valid until the send returns.
    const wstring_t key = PolicyKey(stat_id);
    const string_t service = kDefaultService;
    VYN_TRACE(Tracer(), ozo::kTraceDetail)
        << "Send Statistic " << key << " for service 'S' to VYN by VynStatSender::Send...";
    // Holds the answers that RouteOf may fill in; Destination points at it, so it lives here for
    // the whole send.
    StatRoute route;
    SerializeAndSend(record, {stat_id, service, key, RouteOf(key, route)});
  });
}

ozo::ResultCode VynStatSender::SendNamed(ozo::SerObjRef record, const wstring_t& name) {
  return ozo::Boundary(Locator(), "VynStatSender::SendNamed", [&] {
    const uint32_t stat_id = StatisticIdOf(record);
    StatRoute route;
    // Looked up before the service, so that one answer serves the service, membership and stream
    // questions alike.
    const StatRoute* answers = RouteOf(name, route);
    const string_t service = ServiceFor(name, answers);
    VYN_TRACE(Tracer(), ozo::kTraceDetail)
        << "Send Statistic 0x" << ozo::hex << stat_id << ozo::dec << " named as " << name
        << " for service " << service << " to VYN by VynStatSender::SendNamed...";
    SerializeAndSend(record, {stat_id, service, name, answers});
  });
}

ozo::ResultCode VynStatSender::SendBuff(uint32_t stat_id, const byte_range_t& bytes) {
  return ozo::Boundary(Locator(), "VynStatSender::SendBuff", [&] {
    // Checked before anything else, so a malformed range causes no policy question and no trace
    // line about sending.
    CheckBytes(bytes);
    const wstring_t key = PolicyKey(stat_id);
    const string_t service = kDefaultService;
    VYN_TRACE(Tracer(), ozo::kTraceDetail)
        << "Send Statistic " << key << " for service 'S' to VYN by VynStatSender::SendBuff...";
    StatRoute route;
    SendEnvelope(bytes, {stat_id, service, key, RouteOf(key, route)}, Delivery::kAsync);
  });
}

ozo::ResultCode VynStatSender::SendNamedBuff(uint32_t stat_id, const byte_range_t& bytes,
                                             const wstring_t& name) {
  return ozo::Boundary(Locator(), "VynStatSender::SendNamedBuff", [&] {
    CheckBytes(bytes);
    StatRoute route;
    const StatRoute* answers = RouteOf(name, route);
    const string_t service = ServiceFor(name, answers);
    VYN_TRACE(Tracer(), ozo::kTraceDetail)
        << "Send Statistic 0x" << ozo::hex << stat_id << ozo::dec << " named as " << name
        << " for service " << service << " to VYN by VynStatSender::SendNamedBuff...";
    SendEnvelope(bytes, {stat_id, service, name, answers}, Delivery::kAsync);
  });
}

ozo::ResultCode VynStatSender::SendNamedChecked(uint32_t stat_id, const byte_range_t& bytes,
                                                const wstring_t& name) {
  return ozo::Boundary(Locator(), "VynStatSender::SendNamedChecked", [&] {
    CheckBytes(bytes);
    StatRoute route;
    const StatRoute* answers = RouteOf(name, route);
    const string_t service = ServiceFor(name, answers);
    VYN_TRACE(Tracer(), ozo::kTraceDetail)
        << "Send Statistic 0x" << ozo::hex << stat_id << ozo::dec << " named as " << name
        << " for service " << service << " to VYN by VynStatSender::SendNamedChecked...";
    // Differs from SendNamedBuff in the delivery. The wait applies to a direct request; a
    // statistic with a persistent stream is still queued.
    SendEnvelope(bytes, {stat_id, service, name, answers}, Delivery::kSync);
  });
}

const StatRoute* VynStatSender::RouteOf(const wstring_t& policy_key, StatRoute& route) {
  // An answer other than rcOk counts as no route. The returned pointer is the caller's own
  // `route`, valid as long as that variable.
  return route_ && route_->GetStatRoute(policy_key, route) == ozo::rcOk ? &route : nullptr;
}

string_t VynStatSender::ServiceFor(const wstring_t& name, const StatRoute* route) {
  if (route != nullptr) {
    // When the route holds no service the default is used at once; the provider is not asked as a
    // second source.
    if (route->serviceResult == ozo::rcOk) {
      return route->service;
    }
  } else {
    ozo::ref_ptr<IVynStatInfoProvider> provider;
    if (ozo::Failed(ozo::GetService(Locator(), provider))) {
      VYN_TRACE(Tracer(), ozo::kTraceDetail) << "vyn::IVynStatInfoProvider is not supported";
      return kDefaultService;
    }
    string_t service;
    if (provider->GetStatService(name, service) == ozo::rcOk) {
      return service;
    }
  }
  VYN_TRACE(Tracer(), ozo::kTraceDetail)
      << "Can not find service for named statistic " << name << " Using 'S'";
  return kDefaultService;
}

void VynStatSender::SerializeAndSend(const ozo::SerObjRef& record, const Destination& to) {
  // Declared before `payload`, so it is destroyed after it and the bytes can still be freed.
  ozo::ref_ptr<ozo::IAllocator> allocator = Allocator();
  SerializedBytes payload(*allocator);
  // The record is serialized before the policy is asked, so this failure is reported even for a
  // statistic the policy would refuse. The serializer's own code is replaced by
  // rcUnspecifiedError.
  if (!payload.Fill(*serializer_, record)) {
    VYN_TRACE(Tracer(), ozo::kTraceError) << "Can not serialize statistic with id = " << to.stat_id;
    ozo::CheckResult(ozo::rcUnspecifiedError, u"Can not serialize statistic");
  }
  SendEnvelope(payload.Range(), to, Delivery::kAsync, allocator.get());
}

void VynStatSender::SendEnvelope(const byte_range_t& payload, const Destination& to,
                                 Delivery delivery, ozo::IAllocator* allocator) {
  const ozo::ResultCode membership =
      to.route != nullptr ? to.route->membershipResult : streams_->MembershipCheck(to.policy_key);
  // A refusal is not an error for the caller: the statistic is dropped and the public method
  // answers rcOk. Asking first also spares refused statistics the encryption and the envelope.
  if (membership != ozo::rcOk) {
    VYN_TRACE(Tracer(), ozo::kTraceError)
        << "Can not send statistic id = " << to.stat_id << ". User is not a member of VYN";
    return;
  }
  Statistics envelope;
  // Set before FillEnvelope, which chooses encryption by this id.
  envelope.statId_ = to.stat_id;
  FillEnvelope(envelope, payload);

  // Declared before `bytes` so that an allocator looked up here outlives the memory it has to
  // free.
  ozo::ref_ptr<ozo::IAllocator> looked_up;
  if (allocator == nullptr) {
    looked_up = Allocator();
    allocator = looked_up.get();
  }
  SerializedBytes bytes(*allocator);
  if (!bytes.Fill(*serializer_, ozo::MakeSerObjRef(envelope))) {
    VYN_TRACE(Tracer(), ozo::kTraceError)
        << "Can not serialize statistic shell structue for id = " << to.stat_id;
    ozo::CheckResult(ozo::rcUnspecifiedError, u"Can not serialize statistic");
  }
  const byte_range_t body = bytes.Range();
  // The stream comes first; a direct request is made just for statistics that it does not take.
  if (HandOverToStream(to, body)) {
    return;
  }
  if (delivery == Delivery::kSync) {
    // Receives the answer of the service, which is not looked at; the result code alone decides
    // success.
    ozo::SyncResponse response;
    ozo::CheckResult(
        sync_sender_->MakeSyncRequest(to.service, nullptr, &body, nullptr, &response, 0),
        u"MakeSyncRequest failed");
  } else {
    // No callback is passed, so a later failure at the service does not come back here. `body`
    // points into memory that is freed when this method returns.
    ozo::CheckResult(async_sender_->MakeAsyncRequest(to.service, nullptr, &body, nullptr, nullptr),
                     u"MakeAsyncRequest failed");
  }
}

void VynStatSender::FillEnvelope(Statistics& envelope, const byte_range_t& payload) {
  if (payload.empty()) {
    return;
  }
  // Takes both the one encrypted id and an encryptor; if either is absent the payload is scrambled
  // below.
  if (envelope.statId_ == kEncryptedStatisticId && encryptor_) {
    envelope.flags_ = kPayloadEncrypted;
    ozo::CheckResult(encryptor_->Encrypt(&payload, &envelope.buffer_,
                                         &envelope.aesKeyEncryptedWithRsa_, &envelope.rsaKeyId_),
                     u"Can not encrypt Statistic data");
    return;
  }
  envelope.flags_ = kPayloadScrambled;
  // Copied first because scrambling works in place and the caller's bytes are read-only.
  envelope.buffer_.assign(payload.begin(), payload.end());
  ScrambleStatistic(envelope.buffer_, scramble_key_);
}

bool VynStatSender::HandOverToStream(const Destination& to, const byte_range_t& envelope) {
  StreamInfo asked;
  const ozo::ResultCode found = to.route != nullptr
                                    ? to.route->streamResult
                                    : streams_->GetStatStreamInfo(to.policy_key, asked);
  // A failed lookup means the statistic has no persistent stream, so the caller goes on to a
  // direct request.
  if (ozo::Failed(found)) {
    return false;
  }
  const StreamInfo& stream = to.route != nullptr ? to.route->stream : asked;
  // Reported as handled, since false would make the caller send the statistic directly.
  if (stream.disabled) {
    return true;
  }
  const bool disable_on_failure = stream.overflowPolicy == 1;
  try {
    // Thrown inside the try block so that a missing queue sender disables the stream under the
    // same policy as a failed Send.
    if (!queue_sender_) {
      ozo::CheckResult(ozo::rcInterfaceNotSupported,
                       u"IPQueueSender interface is not available in SendPersistentStatistic!");
    }
    ozo::CheckResult(queue_sender_->Send(stream.id, envelope, disable_on_failure, stream.sizeLimit),
                     u"IPQueueSender::Send error");
  } catch (...) {
    if (disable_on_failure) {
      streams_->DisableStream(stream.id);
    }
    // The original failure goes on to the caller; there is no fallback to a direct request,
    // whether or not the stream was disabled.
    throw;
  }
  return true;
}

ozo::IObjectFactory* VynStatSenderFactory() {
  return ozo::ClassFactorySlot<VynStatSender>::Get();
}

}  // namespace vyn
