// The cloud client's sender object: the asynchronous and the synchronous buffer sender, the
// session factory and, when the client has the service's public key, the session encryptor.
#ifndef CLOUD_BUFFER_SENDER_H_
#define CLOUD_BUFFER_SENDER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "cloud/http_transport.h"
#include "cloud/payload_encryptor.h"
#include "cloud/request_dispatcher.h"
#include "host/tracer.h"
#include "ozo/interface_table.h"
#include "vynclnt/async_buffer_sender.h"
#include "vynclnt/session_encryptor.h"
#include "vynclnt/session_factory.h"
#include "vynclnt/sync_buffer_sender.h"

namespace cloud {

class BufferSender : public ozo::IAsyncBufferSender,
                     public ozo::ISyncBufferSender,
                     public vyn::ISessionFactory,
                     public vyn::IVynSessionEncryptor {
 public:
  // The encryptor's table entry: it answers only when the sender has an encryptor.
  struct EncryptorEntry {
    template <class T>
    static bool Match(T* self, ozo::InterfaceId id, void** out) {
      return self->has_encryptor() &&
             ozo::Entry<vyn::IVynSessionEncryptor, vyn::IVynSessionEncryptor>::Match(self, id, out);
    }
  };
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IAsyncBufferSender, ozo::IObject, ozo::IAsyncBufferSender>,
                      ozo::Entry<ozo::ISyncBufferSender, ozo::ISyncBufferSender>,
                      ozo::Entry<vyn::ISessionFactory, vyn::ISessionFactory>, EncryptorEntry>;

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

 private:
  // What a request is made of once its arguments are checked.
  struct Checked {
    uint64_t session = 0;
    std::string target;
  };
  // Checks the common arguments of a request and builds its target: rcOk or the code of the
  // first bad argument.
  ozo::ResultCode Check(const ozo::types::string_t& service, vyn::IVynSession* session,
                        const ozo::types::byte_range_t* data, const ozo::RequestOptions* options,
                        Checked& checked) const;

  std::shared_ptr<HttpTransport> transport_;
  size_t max_request_bytes_;
  std::unique_ptr<PayloadEncryptor> encryptor_;
  ozo::ref_ptr<ozo::ITracer> tracer_;
  uint64_t default_session_;
  std::atomic<bool> stopped_{false};
  RequestDispatcher dispatcher_;
};

}  // namespace cloud

#endif  // CLOUD_BUFFER_SENDER_H_
