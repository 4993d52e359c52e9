// A scripted cloud client for the P2P sender's tests: the synchronous and the asynchronous
// record sender, the session factory and, when the test sets one, the session encryptor, all on
// one object, as the real client offers them.
//
// Every offer and upload is written with the reference host's binary serializer, as the real
// client does, and recorded with its type id, session and options; Decode<T> reads a recorded
// message back as the subrequest record T. The answer to an offer is the test's: a response
// that travels through the same serializer into the module's response container (so the
// module must have registered the response records), an empty container, a failure, or a
// record placed into the container directly.
//
//   sender->SetAnswer(vyn_test::SyncAnswer::Respond(NeedFile{}));
//   ... p2p->Send(stream, nullptr, vyn::kP2PFullFile) ...
//   auto block = sender->Decode<UploadFileBlockOzo>(sender->Uploads()[0]);
#ifndef TESTS_SUPPORT_P2P_SCRIPTED_P2P_SENDER_H_
#define TESTS_SUPPORT_P2P_SCRIPTED_P2P_SENDER_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/allocator.h"
#include "host/binary_serializer.h"
#include "host/struct_meta_info_registry.h"
#include "ozo/interface_table.h"
#include "ozo/record_description.h"
#include "ozo/ref_ptr.h"
#include "ozo/ser_obj_ref.h"
#include "protocol/p2p_request.h"
#include "protocol/p2p_response.h"
#include "vynclnt/async_serializable_sender.h"
#include "vynclnt/session_encryptor.h"
#include "vynclnt/session_factory.h"
#include "vynclnt/sync_serializable_sender.h"

namespace vyn_test {

class ScriptedP2PSender;

// What the service answers to one offer.
class SyncAnswer {
 public:
  // Fills the caller's response container `target`; the call's result.
  using Fill =
      std::function<ozo::ResultCode(ScriptedP2PSender& sender, const ozo::SerObjRef& target)>;

  // The response `response`, written with the binary serializer and read into the caller's
  // container.
  template <class R>
  static SyncAnswer Respond(R response);
  // rcOk with nothing put into the container.
  static SyncAnswer Nothing();
  // The call fails with `rc`.
  static SyncAnswer Fail(ozo::ResultCode rc);
  // rcOk with a copy of `record` (of any held type) put straight into the container, as a
  // client that does not check the held type would do.
  template <class R>
  static SyncAnswer Place(R record);

  // Runs the answer for `target`.
  ozo::ResultCode operator()(ScriptedP2PSender& sender, const ozo::SerObjRef& target) const {
    return fill_(sender, target);
  }

 private:
  explicit SyncAnswer(Fill fill) : fill_(std::move(fill)) {}

  Fill fill_;
};

// One request as the client received it.
struct P2PMessage {
  enum class Kind { kOffer, kUpload };
  Kind kind = Kind::kOffer;
  std::string service;
  // Id of the request's session; 0 when it had none.
  uint64_t session = 0;
  // The first member of the request options; 0xFFFFFFFF when there were none.
  uint32_t options_kind = 0;
  // Type id under which the container held its subrequest.
  uint32_t type_id = 0;
  // "Protocol version" of the header sent with the request (for an upload: the packet header
  // set last for its session); 0 when there was none.
  uint16_t header_version = 0;
  // The request container as the binary serializer wrote it.
  std::vector<uint8_t> bytes;
};

class ScriptedP2PSender : public vyn::ISyncSerializableSender,
                          public vyn::IAsyncSerializableSender,
                          public vyn::ISessionFactory {
 public:
  // Answers the encryptor's id only while the test has set an encryptor.
  struct EncryptorEntry {
    template <class T>
    static bool Match(T* self, ozo::InterfaceId id, void** out) {
      return id == vyn::IVynSessionEncryptor::kId && self->ShareEncryptor(out);
    }
  };
  using Interfaces = ozo::Interfaces<
      ozo::Entry<vyn::ISyncSerializableSender, ozo::IObject, vyn::ISyncSerializableSender>,
      ozo::Entry<vyn::IAsyncSerializableSender, vyn::IAsyncSerializableSender>,
      ozo::Entry<vyn::ISessionFactory, vyn::ISessionFactory>, EncryptorEntry>;

  // Writes and reads records with the types of `registry` (where the module registers its
  // records) in memory of `allocator`.
  ScriptedP2PSender(ozo::ref_ptr<ozo::IStructMetaInfoRegistry> registry,
                    ozo::ref_ptr<ozo::IAllocator> allocator);

  // The answer to every following offer (rcOk with no response at first).
  void SetAnswer(SyncAnswer answer);
  // Makes MakeRequest call number `n` (from 1) answer `rc` without queueing its request.
  void FailMakeRequest(int n, ozo::ResultCode rc);
  // Offers `encryptor` (null: none) to QueryInterface.
  void SetEncryptor(ozo::ref_ptr<vyn::IVynSessionEncryptor> encryptor);

  // Every request, oldest first; the offers alone; the uploads alone.
  std::vector<P2PMessage> Messages() const;
  std::vector<P2PMessage> Offers() const;
  std::vector<P2PMessage> Uploads() const;
  // The names of the calls made on this object, oldest first ("CreateSession",
  // "MakeSyncRequest", "SetPacketHeader", "MakeRequest", "FlushQueue", …).
  std::vector<std::string> Calls() const;
  // Forgets the messages and calls recorded so far.
  void Clear();

  // The subrequest of `message` read back as record T; a failure of the test when the bytes do
  // not read or hold another type.
  template <class T>
  T Decode(const P2PMessage& message) const {
    RequestContainer container;
    ozo::SerObjRef target = ozo::MakeSerObjRef(container);
    const ozo::ResultCode rc =
        reader_->Deserialize(message.bytes.data(), message.bytes.size(), &target, nullptr);
    const T* held = dynamic_cast<const T*>(container.subreq.Get());
    if (ozo::Failed(rc) || held == nullptr) {
      ADD_FAILURE() << "the request does not read as the expected record; result " << std::hex
                    << rc;
      return T{};
    }
    return *held;
  }

  // Writes `answer` with the binary serializer and reads it into `target`.
  ozo::ResultCode Transfer(ResponseContainer& answer, const ozo::SerObjRef& target);
  // The allocator of the held records.
  ozo::IAllocator* allocator() const { return allocator_.get(); }
  // Stores the encryptor in `out` with a reference; false when there is none.
  bool ShareEncryptor(void** out);

  ozo::ResultCode MakeSyncRequest(ozo::types::string_t service, vyn::IVynSession* session,
                                  const ozo::SerObjRef* request, const ozo::SerObjRef* response,
                                  const ozo::RequestOptions* options,
                                  const ozo::SerObjRef* header) override;
  ozo::ResultCode CancelRequest(vyn::IResponseBuffCallback* callback) override;
  ozo::ResultCode FlushQueue(ozo::types::string_t service, vyn::IVynSession* session) override;
  ozo::ResultCode MakeRequest(ozo::types::string_t service, vyn::IVynSession* session,
                              const ozo::SerObjRef* request, vyn::IResponseBuffCallback* callback,
                              const ozo::RequestOptions* options) override;
  ozo::ResultCode SetPacketHeader(ozo::types::string_t service, vyn::IVynSession* session,
                                  const ozo::SerObjRef* header) override;
  ozo::ResultCode CreateSession(vyn::IVynSession** session) override;

 private:
  // Writes `request` into a new message of `kind`: rcOk, or the serializer's failure.
  ozo::ResultCode Encode(P2PMessage::Kind kind, const std::string& service,
                         vyn::IVynSession* session, const ozo::SerObjRef* request,
                         const ozo::RequestOptions* options, P2PMessage& message);
  // The messages of `kind`.
  std::vector<P2PMessage> MessagesOf(P2PMessage::Kind kind) const;

  const ozo::ref_ptr<ozo::IAllocator> allocator_;
  // Writes requests and answers with the registry the module fills.
  const ozo::ref_ptr<ozo::IBinarySerializer> serializer_;
  // Reads recorded requests with every record type of the binary, registered or not.
  const ozo::ref_ptr<ozo::IBinarySerializer> reader_;
  mutable std::mutex mutex_;
  SyncAnswer answer_ = SyncAnswer::Nothing();
  int make_request_calls_ = 0;
  int fail_make_request_at_ = 0;
  ozo::ResultCode make_request_failure_ = ozo::rcOk;
  ozo::ref_ptr<vyn::IVynSessionEncryptor> encryptor_;
  uint64_t next_session_ = 1;
  // The packet header version last set per session id.
  std::vector<std::pair<uint64_t, uint16_t>> headers_;
  std::vector<P2PMessage> messages_;
  std::vector<std::string> calls_;
};

template <class R>
SyncAnswer SyncAnswer::Respond(R response) {
  return SyncAnswer([response](ScriptedP2PSender& sender, const ozo::SerObjRef& target) mutable {
    ResponseContainer answer;
    answer.response.Point(response);
    return sender.Transfer(answer, target);
  });
}

template <class R>
SyncAnswer SyncAnswer::Place(R record) {
  return SyncAnswer([record](ScriptedP2PSender& sender, const ozo::SerObjRef& target) {
    auto* container = static_cast<ResponseContainer*>(target.record);
    const ozo::ResultCode rc =
        container->response.Emplace(ozo::RecordMeta<R>(), sender.allocator());
    if (ozo::Succeeded(rc)) {
      *static_cast<R*>(container->response.Record()) = record;
    }
    return rc;
  });
}

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_P2P_SCRIPTED_P2P_SENDER_H_
