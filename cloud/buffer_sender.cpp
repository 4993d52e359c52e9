#include "cloud/buffer_sender.h"

#include <span>
#include <string>
#include <utility>

#include "cloud/client_session.h"
#include "cloud/queue_result.h"
#include "cloud/service_endpoint.h"
#include "host/host_object.h"
#include "ozo/trace.h"

namespace vynclnt {
namespace {

// True for a range whose ends are both null or both set and in order.
bool WellFormed(const ozo::types::byte_range_t& range) {
  if (range.begin_ == nullptr || range.end_ == nullptr) {
    return range.begin_ == range.end_;
  }
  return range.begin_ <= range.end_;
}

std::string_view Bytes(const ozo::types::byte_range_t& range) {
  return std::string_view(reinterpret_cast<const char*>(range.begin_), range.size());
}

}  // namespace

BufferSender::BufferSender(std::shared_ptr<HttpTransport> transport,
                           const RequestDispatcher::Settings& dispatch, size_t max_request_bytes,
                           std::unique_ptr<PayloadEncryptor> encryptor,
                           ozo::ref_ptr<ozo::ITracer> tracer)
    : transport_(std::move(transport)),
      max_request_bytes_(max_request_bytes),
      encryptor_(std::move(encryptor)),
      tracer_(std::move(tracer)),
      default_session_(NewSessionId()),
      dispatcher_(dispatch, [transport = transport_](const AsyncRequest& request) {
        return transport->Post(request.service, request.target, request.body,
                               std::chrono::milliseconds(0));
      }) {}

BufferSender::~BufferSender() {
  Shutdown();
}

void BufferSender::Shutdown() {
  stopped_.store(true, std::memory_order_release);
  transport_->AbortAll();
  dispatcher_.Shutdown();
}

ozo::ResultCode BufferSender::Check(const ozo::types::string_t& service, vyn::IVynSession* session,
                                    const ozo::types::byte_range_t* data,
                                    const ozo::RequestOptions* options, Checked& checked) const {
  if (stopped_.load(std::memory_order_acquire)) {
    return ozo::rcInvalidState;
  }
  ozo::ResultCode code = CheckServiceName(service);
  if (ozo::Failed(code)) {
    return code;
  }
  if (data == nullptr || !WellFormed(*data)) {
    return ozo::rcInvalidArgument;
  }
  if (data->size() > max_request_bytes_) {
    return ozo::rcInvalidSize;
  }
  code = SessionIdOf(session, default_session_, checked.session);
  if (ozo::Failed(code)) {
    return code;
  }
  checked.target = RequestTarget(transport_->endpoint(), service, checked.session,
                                 options != nullptr ? options->kind : 0);
  return ozo::rcOk;
}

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
    if (stopped_.load(std::memory_order_acquire)) {
      return ozo::rcInvalidState;
    }
    ozo::ResultCode code = CheckServiceName(service);
    if (ozo::Failed(code)) {
      return code;
    }
    uint64_t id = 0;
    code = SessionIdOf(session, default_session_, id);
    if (ozo::Failed(code)) {
      return code;
    }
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
    ozo::ResultCode code = Check(service, session, data, options, checked);
    if (ozo::Failed(code)) {
      return code;
    }
    AsyncRequest request;
    request.service = std::string(service);
    request.session = checked.session;
    request.target = std::move(checked.target);
    request.body = std::string(Bytes(*data));
    request.callback = callback;
    return dispatcher_.Enqueue(std::move(request));
  });
}

ozo::ResultCode BufferSender::MakeSyncRequest(ozo::types::string_t service,
                                              vyn::IVynSession* session,
                                              const ozo::types::byte_range_t* request,
                                              const ozo::RequestOptions* options,
                                              ozo::SyncResponse* response, uint32_t timeout_ms) {
  return ozo::Boundary(QueueFailure(tracer_, "BufferSender::MakeSyncRequest"), [&] {
    Checked checked;
    ozo::ResultCode code = Check(service, session, request, options, checked);
    if (ozo::Failed(code)) {
      return code;
    }
    ServiceAnswer answer = transport_->Post(service, checked.target, Bytes(*request),
                                            std::chrono::milliseconds(timeout_ms));
    if (response != nullptr) {
      response->result = answer.result;
      response->status = static_cast<uint32_t>(answer.status);
      response->data.assign(answer.body.begin(), answer.body.end());
    }
    return answer.result;
  });
}

ozo::ResultCode BufferSender::CreateSession(vyn::IVynSession** session) {
  return ozo::Boundary(QueueFailure(tracer_, "BufferSender::CreateSession"), [&] {
    if (session == nullptr) {
      return ozo::rcInvalidArgument;
    }
    *session = ozo::MakeHostObject<ClientSession>().detach();
    return ozo::rcOk;
  });
}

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
    encrypted->swap(data);
    key->swap(wrapped);
    *key_id = encryptor_->key_id();
    return ozo::rcOk;
  });
}

}  // namespace vynclnt
