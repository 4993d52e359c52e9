/*
 * Plays the cloud client in memory. An offer arrives through MakeSyncRequest, is serialized by
 * Encode, recorded, and then answered by the current SyncAnswer, which may use Transfer to fill
 * the caller's container. An upload arrives through MakeRequest and is serialized and recorded
 * without an answer, taking its header version from earlier SetPacketHeader calls for the same
 * session. One mutex guards the script and the recordings, and it is not held while records are
 * serialized or an answer runs.
 */
#include "tests/support/p2p/scripted_p2p_sender.h"

#include <utility>

#include "host/host_object.h"
#include "refhost/binary/host_binary_serializer.h"
#include "refhost/binary/host_record_registry.h"
#include "tests/support/common/scripted_session.h"

namespace vyn_test {
namespace {

// The id of `session`, or 0.
uint64_t SessionId(vyn::IVynSession* session) {
  uint64_t id = 0;
  if (session != nullptr) {
    session->GetId(&id);
  }
  return id;
}

// The protocol version of the header record `header` refers to, or 0.
uint16_t HeaderVersion(const ozo::SerObjRef* header) {
  // The cast below is unchecked, so the record's type has to be compared first. A record of
  // another type counts as no header.
  if (header == nullptr || header->record == nullptr ||
      header->meta != ozo::RecordMeta<RequestHeader>()) {
    return 0;
  }
  return static_cast<const RequestHeader*>(header->record)->protocolVersion;
}

}  // namespace

SyncAnswer SyncAnswer::Nothing() {
  return SyncAnswer([](ScriptedP2PSender&, const ozo::SerObjRef&) { return ozo::rcOk; });
}

SyncAnswer SyncAnswer::Fail(ozo::ResultCode rc) {
  return SyncAnswer([rc](ScriptedP2PSender&, const ozo::SerObjRef&) { return rc; });
}

ScriptedP2PSender::ScriptedP2PSender(ozo::ref_ptr<ozo::IStructMetaInfoRegistry> registry,
                                     ozo::ref_ptr<ozo::IAllocator> allocator)
    : allocator_(allocator),
      serializer_(ozo::MakeHostObject<refhost::HostBinarySerializer>(registry, allocator)),
      reader_(ozo::MakeHostObject<refhost::HostBinarySerializer>(
          ozo::MakeHostObject<refhost::HostRecordRegistry>(), allocator)) {}

void ScriptedP2PSender::SetAnswer(SyncAnswer answer) {
  std::lock_guard guard(mutex_);
  answer_ = std::move(answer);
}

// `n` counts from construction, because neither this method nor Clear() resets the counter. After
// three calls, n = 4 fails the next one and n = 2 never fires. A second call here replaces the
// earlier setting.
void ScriptedP2PSender::FailMakeRequest(int n, ozo::ResultCode rc) {
  std::lock_guard guard(mutex_);
  fail_make_request_at_ = n;
  make_request_failure_ = rc;
}

void ScriptedP2PSender::SetEncryptor(ozo::ref_ptr<vyn::IVynSessionEncryptor> encryptor) {
  std::lock_guard guard(mutex_);
  encryptor_ = std::move(encryptor);
}

bool ScriptedP2PSender::ShareEncryptor(void** out) {
  std::lock_guard guard(mutex_);
  if (!encryptor_) {
    return false;
  }
  // The reference is added while the lock is held; otherwise SetEncryptor on another thread could
  // drop the last one before the caller owns its own.
  encryptor_->AddRef();
  *out = encryptor_.get();
  return true;
}

std::vector<P2PMessage> ScriptedP2PSender::Messages() const {
  std::lock_guard guard(mutex_);
  return messages_;
}

std::vector<P2PMessage> ScriptedP2PSender::MessagesOf(P2PMessage::Kind kind) const {
  std::vector<P2PMessage> found;
  // Messages() takes the lock and returns a copy, so this method must not be called with `mutex_`
  // held: the mutex is not recursive.
  for (const P2PMessage& message : Messages()) {
    if (message.kind == kind) {
      found.push_back(message);
    }
  }
  return found;
}

std::vector<P2PMessage> ScriptedP2PSender::Offers() const {
  return MessagesOf(P2PMessage::Kind::kOffer);
}

std::vector<P2PMessage> ScriptedP2PSender::Uploads() const {
  return MessagesOf(P2PMessage::Kind::kUpload);
}

// Only the recordings go. The scripted answer, the packet headers, the session numbering and the
// MakeRequest count carry on.
void ScriptedP2PSender::Clear() {
  std::lock_guard guard(mutex_);
  messages_.clear();
  calls_.clear();
}

std::vector<std::string> ScriptedP2PSender::Calls() const {
  std::lock_guard guard(mutex_);
  return calls_;
}

ozo::ResultCode ScriptedP2PSender::Encode(P2PMessage::Kind kind, const std::string& service,
                                          vyn::IVynSession* session, const ozo::SerObjRef* request,
                                          const ozo::RequestOptions* options, P2PMessage& message) {
  // Only a RequestContainer gets through, since its type id is read below through an unchecked
  // cast.
  if (request == nullptr || request->meta != ozo::RecordMeta<RequestContainer>()) {
    return ozo::rcInvalidArgument;
  }
  message.kind = kind;
  message.service = service;
  message.session = SessionId(session);
  message.options_kind = options != nullptr ? options->kind : 0xFFFFFFFF;
  message.type_id = static_cast<const RequestContainer*>(request->record)->subreq.TypeId();
  uint8_t* data = nullptr;
  size_t size = 0;
  const ozo::ResultCode rc = serializer_->Serialize(request, allocator_.get(), &data, &size, 0);
  if (ozo::Succeeded(rc)) {
    // The bytes are copied so that the message outlives the serializer's buffer, which goes back
    // to the allocator that Serialize was given.
    message.bytes.assign(data, data + size);
    allocator_->Free(data);
  }
  return rc;
}

ozo::ResultCode ScriptedP2PSender::Transfer(ResponseContainer& answer,
                                            const ozo::SerObjRef& target) {
  const ozo::SerObjRef source = ozo::MakeSerObjRef(answer);
  uint8_t* data = nullptr;
  size_t size = 0;
  ozo::ResultCode rc = serializer_->Serialize(&source, allocator_.get(), &data, &size, 0);
  if (ozo::Failed(rc)) {
    return rc;
  }
  rc = serializer_->Deserialize(data, size, &target, allocator_.get());
  // Freed before the result is returned, so a failed read does not leave the buffer behind.
  allocator_->Free(data);
  return rc;
}

ozo::ResultCode ScriptedP2PSender::MakeSyncRequest(ozo::types::string_t service,
                                                   vyn::IVynSession* session,
                                                   const ozo::SerObjRef* request,
                                                   const ozo::SerObjRef* response,
                                                   const ozo::RequestOptions* options,
                                                   const ozo::SerObjRef* header) {
  P2PMessage message;
  const ozo::ResultCode rc =
      Encode(P2PMessage::Kind::kOffer, std::string(service), session, request, options, message);
  message.header_version = HeaderVersion(header);
  SyncAnswer answer = SyncAnswer::Nothing();
  {
    std::lock_guard guard(mutex_);
    calls_.push_back("MakeSyncRequest");
    // A request that could not be encoded shows up in Calls() but not in Offers(), and the
    // scripted answer does not run.
    if (ozo::Failed(rc)) {
      return rc;
    }
    messages_.push_back(std::move(message));
    // The answer is copied so that it can run after the lock is released. It receives this object
    // and may call locking methods such as SetAnswer, which would deadlock under the lock.
    answer = answer_;
  }
  // Checked after recording, so an offer with an unusable response container still appears in
  // Offers().
  if (response == nullptr || response->meta != ozo::RecordMeta<ResponseContainer>()) {
    return ozo::rcInvalidArgument;
  }
  return answer(*this, *response);
}

ozo::ResultCode ScriptedP2PSender::CancelRequest(vyn::IResponseBuffCallback*) {
  std::lock_guard guard(mutex_);
  calls_.push_back("CancelRequest");
  return ozo::rcOk;
}

ozo::ResultCode ScriptedP2PSender::FlushQueue(ozo::types::string_t, vyn::IVynSession*) {
  std::lock_guard guard(mutex_);
  calls_.push_back("FlushQueue");
  return ozo::rcOk;
}

ozo::ResultCode ScriptedP2PSender::MakeRequest(ozo::types::string_t service,
                                               vyn::IVynSession* session,
                                               const ozo::SerObjRef* request,
                                               vyn::IResponseBuffCallback* callback,
                                               const ozo::RequestOptions* options) {
  {
    std::lock_guard guard(mutex_);
    calls_.push_back("MakeRequest");
    // The counter rises before the comparison, so the first call compares as 1 and the initial
    // target 0 does not match it. A call failed here still counts, so a retry is the next number
    // and goes on normally.
    if (++make_request_calls_ == fail_make_request_at_) {
      return make_request_failure_;
    }
  }
  // Uploads are expected to pass no callback; one that does fails the running test and is not
  // recorded as a message.
  if (callback != nullptr) {
    ADD_FAILURE() << "P2P uploads read no answer";
    return ozo::rcInvalidArgument;
  }
  P2PMessage message;
  const ozo::ResultCode rc =
      Encode(P2PMessage::Kind::kUpload, std::string(service), session, request, options, message);
  if (ozo::Failed(rc)) {
    return rc;
  }
  std::lock_guard guard(mutex_);
  // There is no early exit, so the last match wins: versions 1 and then 2 set for one session give
  // 2. The version is fixed when the upload is recorded, and a header set later does not change
  // it.
  for (const auto& [id, version] : headers_) {
    if (id == message.session) {
      message.header_version = version;
    }
  }
  messages_.push_back(std::move(message));
  return ozo::rcOk;
}

ozo::ResultCode ScriptedP2PSender::SetPacketHeader(ozo::types::string_t, vyn::IVynSession* session,
                                                   const ozo::SerObjRef* header) {
  std::lock_guard guard(mutex_);
  calls_.push_back("SetPacketHeader");
  // Appended rather than replaced; MakeRequest relies on this order to find the newest version.
  headers_.emplace_back(SessionId(session), HeaderVersion(header));
  return ozo::rcOk;
}

ozo::ResultCode ScriptedP2PSender::CreateSession(vyn::IVynSession** session) {
  if (session == nullptr) {
    return ozo::rcInvalidArgument;
  }
  // Numbering starts at 1, apart from the 0 that SessionId gives for a null session. The caller
  // receives the new session's reference through detach() and has to release it.
  std::lock_guard guard(mutex_);
  calls_.push_back("CreateSession");
  *session = ozo::MakeHostObject<ScriptedSession>(next_session_++).detach();
  return ozo::rcOk;
}

}  // namespace vyn_test
