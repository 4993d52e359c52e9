// The cloud client's sender object: the asynchronous and the synchronous buffer sender, the
// session factory, when the client has the service's public key the session encryptor, and when
// it has a record codec (the host's binary serializer) the synchronous and the asynchronous
// record sender. Requests of records go to the service's record path (docs/formats.md, "Record
// requests"); the asynchronous ones share the queues of the buffer sender, so FlushQueue and
// CancelRequest serve both.
#ifndef CLOUD_BUFFER_SENDER_H_
#define CLOUD_BUFFER_SENDER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "cloud/http_transport.h"
#include "cloud/packet_headers.h"
#include "cloud/payload_encryptor.h"
#include "cloud/record_codec.h"
#include "cloud/request_dispatcher.h"
#include "host/tracer.h"
#include "ozo/interface_table.h"
#include "vynclnt/async_buffer_sender.h"
#include "vynclnt/async_serializable_sender.h"
#include "vynclnt/session_encryptor.h"
#include "vynclnt/session_factory.h"
#include "vynclnt/sync_buffer_sender.h"
#include "vynclnt/sync_serializable_sender.h"

namespace cloud {

class BufferSender : public ozo::IAsyncBufferSender,
                     public ozo::ISyncBufferSender,
                     public vyn::ISessionFactory,
                     public vyn::IVynSessionEncryptor,
                     public vyn::ISyncSerializableSender,
                     public vyn::IAsyncSerializableSender {
 public:
  // The encryptor's table entry: it answers only when the sender has an encryptor.
  struct EncryptorEntry {
    template <class T>
    static bool Match(T* self, ozo::InterfaceId id, void** out) {
      return self->has_encryptor() &&
             ozo::Entry<vyn::IVynSessionEncryptor, vyn::IVynSessionEncryptor>::Match(self, id, out);
    }
  };
  // A record sender's table entry: it answers only when the sender has a record codec.
  template <class I>
  struct RecordEntry {
    template <class T>
    static bool Match(T* self, ozo::InterfaceId id, void** out) {
      return self->has_record_codec() && ozo::Entry<I, I>::Match(self, id, out);
    }
  };
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IAsyncBufferSender, ozo::IObject, ozo::IAsyncBufferSender>,
                      ozo::Entry<ozo::ISyncBufferSender, ozo::ISyncBufferSender>,
                      ozo::Entry<vyn::ISessionFactory, vyn::ISessionFactory>, EncryptorEntry,
                      RecordEntry<vyn::ISyncSerializableSender>,
                      RecordEntry<vyn::IAsyncSerializableSender>>;

  // Sends through `transport` and answers asynchronous requests with a dispatcher of
  // `dispatch`; refuses request bodies above `max_request_bytes`; `encryptor` may be null.
  BufferSender(std::shared_ptr<HttpTransport> transport,
               const RequestDispatcher::Settings& dispatch, size_t max_request_bytes,
               std::unique_ptr<PayloadEncryptor> encryptor, ozo::ref_ptr<ozo::ITracer> tracer);
  // Shuts down.
  ~BufferSender();

  // Refuses new requests, stops those in progress and answers the queued ones with
  // rcOperationCancelled (see RequestDispatcher::Shutdown). A second call does nothing.
  void Shutdown();
  // True when QueryInterface gives the session encryptor.
  bool has_encryptor() const { return encryptor_ != nullptr; }
  // Lets the sender write and read records with `codec` from now on (replacing the one before),
  // so that QueryInterface gives the record senders.
  void UseRecordCodec(std::shared_ptr<const RecordCodec> codec);
  // True when QueryInterface gives the record senders.
  bool has_record_codec() const;

  ozo::ResultCode CancelRequest(vyn::IResponseBuffCallback* callback) override;
  ozo::ResultCode FlushQueue(ozo::types::string_t service, vyn::IVynSession* session) override;
  ozo::ResultCode MakeAsyncRequest(ozo::types::string_t service, vyn::IVynSession* session,
                                   const ozo::types::byte_range_t* data,
                                   vyn::IResponseBuffCallback* callback,
                                   const ozo::RequestOptions* options) override;
  ozo::ResultCode MakeSyncRequest(ozo::types::string_t service, vyn::IVynSession* session,
                                  const ozo::types::byte_range_t* request,
                                  const ozo::RequestOptions* options, ozo::SyncResponse* response,
                                  uint32_t timeout_ms) override;
  ozo::ResultCode CreateSession(vyn::IVynSession** session) override;
  ozo::ResultCode Encrypt(const ozo::types::byte_range_t* payload, ozo::types::bytes_t* encrypted,
                          ozo::types::bytes_t* key, uint32_t* key_id) override;
  ozo::ResultCode MakeSyncRequest(ozo::types::string_t service, vyn::IVynSession* session,
                                  const ozo::SerObjRef* request, const ozo::SerObjRef* response,
                                  const ozo::RequestOptions* options,
                                  const ozo::SerObjRef* header) override;
  ozo::ResultCode MakeRequest(ozo::types::string_t service, vyn::IVynSession* session,
                              const ozo::SerObjRef* request, vyn::IResponseBuffCallback* callback,
                              const ozo::RequestOptions* options) override;
  ozo::ResultCode SetPacketHeader(ozo::types::string_t service, vyn::IVynSession* session,
                                  const ozo::SerObjRef* header) override;

 private:
  // What a request carries: ready bytes, or records (a different request target).
  enum class Body { kBytes, kRecords };
  // What a request is made of once its arguments are checked.
  struct Checked {
    uint64_t session = 0;
    std::string target;
  };
  // Checks what names a queue (the sender runs, a usable service name, a session that gives its
  // id) and stores the session id in `id`: rcOk or the code of the first failed check.
  ozo::ResultCode CheckQueue(const ozo::types::string_t& service, vyn::IVynSession* session,
                             uint64_t& id) const;
  // Checks the common arguments of a request and builds its target: rcOk or the code of the
  // first bad argument.
  ozo::ResultCode Check(const ozo::types::string_t& service, vyn::IVynSession* session,
                        const ozo::types::byte_range_t* data, const ozo::RequestOptions* options,
                        Body body, Checked& checked) const;
  // The record codec; null while the sender has none.
  std::shared_ptr<const RecordCodec> record_codec() const;

  std::shared_ptr<HttpTransport> transport_;
  size_t max_request_bytes_;
  std::unique_ptr<PayloadEncryptor> encryptor_;
  ozo::ref_ptr<ozo::ITracer> tracer_;
  uint64_t default_session_;
  std::atomic<bool> stopped_{false};
  mutable std::mutex codec_mutex_;
  std::shared_ptr<const RecordCodec> codec_;
  std::shared_ptr<PacketHeaders> headers_;
  RequestDispatcher dispatcher_;
};

}  // namespace cloud

#endif  // CLOUD_BUFFER_SENDER_H_
