/*
 * Checks the arguments of a call, builds the request's target and body, and then either posts it
 * in the caller's thread or queues it with the dispatcher, which posts through the same transport.
 * Record calls first encode their records with the current codec and then pass the same checks as
 * byte calls. CheckQueue turns requests away once Shutdown has set the stop flag. The codec is
 * shared between threads under its own mutex, and the packet headers are shared with the sessions
 * created here.
 */
#include "cloud/buffer_sender.h"

#include <span>
#include <string>
#include <utility>

#include "cloud/client_session.h"
#include "cloud/queue_result.h"
#include "cloud/service_endpoint.h"
#include "host/host_object.h"
#include "ozo/trace.h"

namespace cloud {
namespace {

// True for a range whose ends are both null or both set and in order.
bool WellFormed(const ozo::types::byte_range_t& range) {
  if (range.begin_ == nullptr || range.end_ == nullptr) {
    return range.begin_ == range.end_;
  }
  return range.begin_ <= range.end_;
}

// A view without a copy: the caller's buffer must outlive it. The synchronous call can post it
// directly, while the asynchronous one has to copy.
std::string_view Bytes(const ozo::types::byte_range_t& range) {
  return std::string_view(reinterpret_cast<const char*>(range.begin_), range.size());
}

// Writes the level-300 line "vynclnt\t<operation>() <what> for service <service>; result <code>".
void TraceRecordFailure(const ozo::ref_ptr<ozo::ITracer>& tracer, const char* operation,
                        std::string_view what, std::string_view service, ozo::ResultCode code) {
  ozo::TraceStream line(tracer, ozo::kTraceError);
  if (line) {
    // The name is percent-encoded because it may not have passed CheckServiceName yet: the
    // synchronous record call encodes its records before it checks the service.
    line << "vynclnt\t" << operation << "() " << what << " for service " << PercentEncode(service)
         << "; result " << ozo::hex << ozo::showbase << static_cast<uint32_t>(code);
  }
}

}  // namespace

// Members are initialized in the order of their declaration, so the lambda copies the member
// transport_, already filled, and not the moved-from parameter. The dispatcher is declared last
// and therefore destroyed first, while the other members still exist. The lambda's own reference
// keeps the transport alive as long as the dispatcher holds the function.
BufferSender::BufferSender(std::shared_ptr<HttpTransport> transport,
                           const RequestDispatcher::Settings& dispatch, size_t max_request_bytes,
                           std::unique_ptr<PayloadEncryptor> encryptor,
                           ozo::ref_ptr<ozo::ITracer> tracer)
    : transport_(std::move(transport)),
      max_request_bytes_(max_request_bytes),
      encryptor_(std::move(encryptor)),
      tracer_(std::move(tracer)),
      default_session_(NewSessionId()),
      headers_(std::make_shared<PacketHeaders>()),
      dispatcher_(dispatch, [transport = transport_](const AsyncRequest& request) {
        return transport->Post(request.service, request.target, request.body,
                               std::chrono::milliseconds(0));
      }) {}

BufferSender::~BufferSender() {
  Shutdown();
}

// The order matters: the flag stops new calls in CheckQueue, the abort then ends the waits of
// posts in progress, and the dispatcher comes last, so that it need not sit out a slow answer. The
// flag is read only during the checks, so a call already past them still goes on to the aborted
// transport or the stopped dispatcher.
void BufferSender::Shutdown() {
  stopped_.store(true, std::memory_order_release);
  transport_->AbortAll();
  dispatcher_.Shutdown();
}

// A null codec switches the record calls back to rcNotSupported.
void BufferSender::UseRecordCodec(std::shared_ptr<const RecordCodec> codec) {
  std::lock_guard lock(codec_mutex_);
  codec_ = std::move(codec);
}

bool BufferSender::has_record_codec() const {
  return record_codec() != nullptr;
}

// Returns a counted reference, so a codec replaced during a call lives until that call is done
// with it.
std::shared_ptr<const RecordCodec> BufferSender::record_codec() const {
  std::lock_guard lock(codec_mutex_);
  return codec_;
}

// The id is written only on success. A null session stands for default_session_, so callers
// without a session share one id within this sender.
ozo::ResultCode BufferSender::CheckQueue(const ozo::types::string_t& service,
                                         vyn::IVynSession* session, uint64_t& id) const {
  if (stopped_.load(std::memory_order_acquire)) {
    return ozo::rcInvalidState;
  }
  ozo::ResultCode code = CheckServiceName(service);
  if (ozo::Failed(code)) {
    return code;
  }
  return SessionIdOf(session, default_session_, id);
}

ozo::ResultCode BufferSender::Check(const ozo::types::string_t& service, vyn::IVynSession* session,
                                    const ozo::types::byte_range_t* data,
                                    const ozo::RequestOptions* options, Body body,
                                    Checked& checked) const {
  ozo::ResultCode code = CheckQueue(service, session, checked.session);
  if (ozo::Failed(code)) {
    return code;
  }
  // The ends are checked before size() is used, since a length taken from reversed or half-null
  // ends means nothing. Two null ends pass as an empty body.
  if (data == nullptr || !WellFormed(*data)) {
    return ozo::rcInvalidArgument;
  }
  // The limit itself is allowed: with a maximum of 1000, a body of 1000 bytes passes and one of
  // 1001 gives rcInvalidSize.
  if (data->size() > max_request_bytes_) {
    return ozo::rcInvalidSize;
  }
  // Missing options count as kind 0.
  uint32_t kind = options != nullptr ? options->kind : 0;
  checked.target =
      body == Body::kBytes
          ? RequestTarget(transport_->endpoint(), service, checked.session, kind)
          : RecordRequestTarget(transport_->endpoint(), service, checked.session, kind);
  return ozo::rcOk;
}

// Does not look at the stop flag, so a cancel is still passed on to the dispatcher after Shutdown.
ozo::ResultCode BufferSender::CancelRequest(vyn::IResponseBuffCallback* callback) {
  return ozo::Boundary(QueueFailure(tracer_, "BufferSender::CancelRequest"), [&] {
    if (callback == nullptr) {
      return ozo::rcInvalidArgument;
    }
    return dispatcher_.Cancel(callback);
  });
}

ozo::ResultCode BufferSender::FlushQueue(ozo::types::string_t service, vyn::IVynSession* session) {
  return ozo::Boundary(QueueFailure(tracer_, "BufferSender::FlushQueue"), [&] {
    uint64_t id = 0;
    ozo::ResultCode code = CheckQueue(service, session, id);
    if (ozo::Failed(code)) {
      return code;
    }
    // Service and session id are the same pair that queued requests carry, so a null session here
    // reaches the requests made with a null session.
    return dispatcher_.Flush(std::string(service), id);
  });
}

ozo::ResultCode BufferSender::MakeAsyncRequest(ozo::types::string_t service,
                                               vyn::IVynSession* session,
                                               const ozo::types::byte_range_t* data,
                                               vyn::IResponseBuffCallback* callback,
                                               const ozo::RequestOptions* options) {
  return ozo::Boundary(QueueFailure(tracer_, "BufferSender::MakeAsyncRequest"), [&] {
    Checked checked;
    ozo::ResultCode code = Check(service, session, data, options, Body::kBytes, checked);
    if (ozo::Failed(code)) {
      return code;
    }
    AsyncRequest request;
    request.service = std::string(service);
    request.session = checked.session;
    request.target = std::move(checked.target);
    // Copied because the request is sent after this call has returned, when the caller may have
    // reused the buffer.
    request.body = std::string(Bytes(*data));
    request.callback = callback;
    // The code tells whether the request was queued, not how the service answered.
    return dispatcher_.Enqueue(std::move(request));
  });
}

// Posts in the caller's thread and bypasses the dispatcher, so it keeps no order with requests
// already queued for the same session.
ozo::ResultCode BufferSender::MakeSyncRequest(ozo::types::string_t service,
                                              vyn::IVynSession* session,
                                              const ozo::types::byte_range_t* request,
                                              const ozo::RequestOptions* options,
                                              ozo::SyncResponse* response, uint32_t timeout_ms) {
  return ozo::Boundary(QueueFailure(tracer_, "BufferSender::MakeSyncRequest"), [&] {
    Checked checked;
    ozo::ResultCode code = Check(service, session, request, options, Body::kBytes, checked);
    if (ozo::Failed(code)) {
      return code;
    }
    ServiceAnswer answer = transport_->Post(service, checked.target, Bytes(*request),
                                            std::chrono::milliseconds(timeout_ms));
    // Filled for failed answers too, so the caller can see their status and body. When a check
    // fails before the post, the response stays untouched.
    if (response != nullptr) {
      response->result = answer.result;
      response->status = static_cast<uint32_t>(answer.status);
      response->data.assign(answer.body.begin(), answer.body.end());
    }
    return answer.result;
  });
}

// The session holds only a weak reference to the headers, so it may outlive the sender. The
// detached reference belongs to the caller.
ozo::ResultCode BufferSender::CreateSession(vyn::IVynSession** session) {
  return ozo::Boundary(QueueFailure(tracer_, "BufferSender::CreateSession"), [&] {
    if (session == nullptr) {
      return ozo::rcInvalidArgument;
    }
    *session = ozo::MakeHostObject<ClientSession>(std::weak_ptr<PacketHeaders>(headers_)).detach();
    return ozo::rcOk;
  });
}

// Relies on EncryptorEntry, which gives this interface only when encryptor_ is set; the pointer is
// not tested here.
ozo::ResultCode BufferSender::Encrypt(const ozo::types::byte_range_t* payload,
                                      ozo::types::bytes_t* encrypted, ozo::types::bytes_t* key,
                                      uint32_t* key_id) {
  return ozo::Boundary(QueueFailure(tracer_, "BufferSender::Encrypt"), [&] {
    if (payload == nullptr || !WellFormed(*payload) || encrypted == nullptr || key == nullptr ||
        key_id == nullptr) {
      return ozo::rcInvalidArgument;
    }
    EncryptedPayload result;
    try {
      result = encryptor_->Encrypt(std::span<const uint8_t>(payload->begin_, payload->size()));
    } catch (const PayloadCryptoError& e) {
      // Caught here and not left to the boundary, so that an encryption error gets its own trace
      // line and a fixed result code.
      ozo::TraceStream line(tracer_, ozo::kTraceError);
      if (line) {
        line << "vynclnt\tBufferSender::Encrypt() " << e.what();
      }
      return ozo::rcUnspecifiedError;
    }
    // Built beside the outputs, with their allocators, so that a failure leaves them unchanged.
    ozo::types::bytes_t data(result.data.begin(), result.data.end(), encrypted->get_allocator());
    ozo::types::bytes_t wrapped(result.wrapped_key.begin(), result.wrapped_key.end(),
                                key->get_allocator());
    // The swaps only exchange buffers, so no allocation can fail once the first output has
    // changed.
    encrypted->swap(data);
    key->swap(wrapped);
    *key_id = encryptor_->key_id();
    return ozo::rcOk;
  });
}

ozo::ResultCode BufferSender::MakeSyncRequest(ozo::types::string_t service,
                                              vyn::IVynSession* session,
                                              const ozo::SerObjRef* request,
                                              const ozo::SerObjRef* response,
                                              const ozo::RequestOptions* options,
                                              const ozo::SerObjRef* header) {
  constexpr const char* kOperation = "BufferSender::MakeSyncRequest";
  return ozo::Boundary(QueueFailure(tracer_, kOperation), [&] {
    // One reference serves the whole call, so the request is encoded and the answer decoded by the
    // same codec even if UseRecordCodec runs in between.
    std::shared_ptr<const RecordCodec> codec = record_codec();
    if (!codec) {
      return ozo::rcNotSupported;
    }
    // The response is checked before anything is sent: found later, a bad argument would fail a
    // call that the service had already received.
    if (request == nullptr ||
        (response != nullptr && (response->record == nullptr || response->meta == nullptr))) {
      return ozo::rcInvalidArgument;
    }
    std::string header_bytes;
    std::string body;
    // Without a header the bytes stay empty. Headers stored by SetPacketHeader are not consulted
    // here; only MakeRequest uses them.
    ozo::ResultCode code = header != nullptr ? codec->Encode(*header, header_bytes) : ozo::rcOk;
    if (ozo::Succeeded(code)) {
      code = codec->EncodeRequest(header_bytes, *request, body);
    }
    if (ozo::Failed(code)) {
      TraceRecordFailure(tracer_, kOperation, "cannot write the request records", service, code);
      return code;
    }
    Checked checked;
    ozo::types::byte_range_t range = ozo::types::ByteRange(body);
    // Comes after the encoding because the size limit applies to the encoded body, whose length is
    // not known earlier.
    code = Check(service, session, &range, options, Body::kRecords, checked);
    if (ozo::Failed(code)) {
      return code;
    }
    ServiceAnswer answer =
        transport_->Post(service, checked.target, body, std::chrono::milliseconds(0));
    // A failed answer is returned without decoding, which leaves the response record alone.
    if (ozo::Failed(answer.result) || response == nullptr) {
      return answer.result;
    }
    code = codec->Decode(answer.body, *response);
    if (ozo::Failed(code)) {
      TraceRecordFailure(tracer_, kOperation,
                         "the answer (" + std::to_string(answer.body.size()) +
                             " bytes) does not decode into the response record",
                         service, code);
      return code;
    }
    // Passes on the transport's own code, so a success code other than rcOk is not lost.
    return answer.result;
  });
}

ozo::ResultCode BufferSender::MakeRequest(ozo::types::string_t service, vyn::IVynSession* session,
                                          const ozo::SerObjRef* request,
                                          vyn::IResponseBuffCallback* callback,
                                          const ozo::RequestOptions* options) {
  constexpr const char* kOperation = "BufferSender::MakeRequest";
  return ozo::Boundary(QueueFailure(tracer_, kOperation), [&] {
    std::shared_ptr<const RecordCodec> codec = record_codec();
    if (!codec) {
      return ozo::rcNotSupported;
    }
    if (request == nullptr) {
      return ozo::rcInvalidArgument;
    }
    uint64_t id = 0;
    // Needed before the encoding, because the stored header is found by session id. Check repeats
    // these tests afterwards and so notices a shutdown that came while the record was being
    // encoded.
    ozo::ResultCode code = CheckQueue(service, session, id);
    if (ozo::Failed(code)) {
      return code;
    }
    std::string body;
    // The header is taken at this moment: a later SetPacketHeader does not change requests already
    // queued.
    code = codec->EncodeRequest(headers_->Find(service, id), *request, body);
    if (ozo::Failed(code)) {
      TraceRecordFailure(tracer_, kOperation, "cannot write the request record", service, code);
      return code;
    }
    Checked checked;
    ozo::types::byte_range_t range = ozo::types::ByteRange(body);
    code = Check(service, session, &range, options, Body::kRecords, checked);
    if (ozo::Failed(code)) {
      return code;
    }
    AsyncRequest queued;
    queued.service = std::string(service);
    queued.session = checked.session;
    queued.target = std::move(checked.target);
    // Moved only after Check, because range points into body.
    queued.body = std::move(body);
    queued.callback = callback;
    return dispatcher_.Enqueue(std::move(queued));
  });
}

ozo::ResultCode BufferSender::SetPacketHeader(ozo::types::string_t service,
                                              vyn::IVynSession* session,
                                              const ozo::SerObjRef* header) {
  constexpr const char* kOperation = "BufferSender::SetPacketHeader";
  return ozo::Boundary(QueueFailure(tracer_, kOperation), [&] {
    std::shared_ptr<const RecordCodec> codec = record_codec();
    if (!codec) {
      return ozo::rcNotSupported;
    }
    uint64_t id = 0;
    ozo::ResultCode code = CheckQueue(service, session, id);
    if (ozo::Failed(code)) {
      return code;
    }
    std::string bytes;
    // The header is encoded now and only its bytes are kept, so the caller's record is not needed
    // after the call. A null header stores empty bytes.
    if (header != nullptr) {
      code = codec->Encode(*header, bytes);
      if (ozo::Failed(code)) {
        TraceRecordFailure(tracer_, kOperation, "cannot write the packet header", service, code);
        return code;
      }
    }
    return headers_->Set(service, id, std::move(bytes));
  });
}

}  // namespace cloud
