// The statistics sender (class id 0xB280667A): wraps each statistic in the Statistics envelope,
// asks the send policy whether and where it goes, and hands it to the persistent queue sender or
// to the cloud client.
#ifndef STATSENDER_VYN_STAT_SENDER_H_
#define STATSENDER_VYN_STAT_SENDER_H_

#include <cstdint>

#include "host/binary_serializer.h"
#include "ozo/object_factory.h"
#include "vyn/persistent_stream.h"
#include "vyn/pqueue_sender.h"
#include "vyn/stat_route.h"
#include "vyn/stat_sender.h"
#include "vyn/statistics_envelope.h"
#include "vynclnt/async_buffer_sender.h"
#include "vynclnt/session_encryptor.h"
#include "vynclnt/sync_buffer_sender.h"

namespace vyn {

class VynStatSender : public ozo::ObjectRootEx<ozo::DirectServiceStrategy>,
                      public IVynStatSenderEx,
                      public IVynStatSenderBuff2 {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<IVynStatSenderEx, ozo::IObject, IVynStatSender, IVynStatSenderEx>,
                      ozo::Entry<IVynStatSenderBuff2, IVynStatSenderBuff, IVynStatSenderBuff2>>;

  // Keeps `locator`; the services come in FinalConstruct.
  explicit VynStatSender(ozo::IServiceLocator* locator);

  // Obtains the senders, the serializer, the policy (and its IVynStatRoute when it has one),
  // the queue sender and the encryptor, and reads the scrambling key.
  ozo::ResultCode FinalConstruct();

  ozo::ResultCode Send(ozo::SerObjRef record) override;
  ozo::ResultCode SendNamed(ozo::SerObjRef record, const ozo::types::wstring_t& name) override;
  ozo::ResultCode SendBuff(uint32_t stat_id, const ozo::types::byte_range_t& bytes) override;
  ozo::ResultCode SendNamedBuff(uint32_t stat_id, const ozo::types::byte_range_t& bytes,
                                const ozo::types::wstring_t& name) override;
  ozo::ResultCode SendNamedChecked(uint32_t stat_id, const ozo::types::byte_range_t& bytes,
                                   const ozo::types::wstring_t& name) override;

 private:
  // Whether a direct send waits for the service.
  enum class Delivery { kAsync, kSync };

  // Where one statistic goes: its id, the service that receives it, its key in the policy and
  // the policy's answers about it (null: the policy is asked one question at a time).
  struct Destination {
    uint32_t stat_id;
    const ozo::types::string_t& service;
    const ozo::types::wstring_t& policy_key;
    const StatRoute* route;
  };

  // The policy's answers about `policy_key` in `route`, found with one lookup; null when the
  // policy offers no IVynStatRoute or does not answer.
  const StatRoute* RouteOf(const ozo::types::wstring_t& policy_key, StatRoute& route);
  // The service the policy names for `name` (in `route` when given), or "S".
  ozo::types::string_t ServiceFor(const ozo::types::wstring_t& name, const StatRoute* route);
  // Serializes `record` and sends its bytes asynchronously.
  void SerializeAndSend(const ozo::SerObjRef& record, const Destination& to);
  // Sends an envelope of `payload` unless the policy refuses the statistic; the envelope's bytes
  // come from `allocator` (held by the caller), or when null from the host allocator, looked up
  // once the policy lets the statistic go.
  void SendEnvelope(const ozo::types::byte_range_t& payload, const Destination& to,
                    Delivery delivery, ozo::IAllocator* allocator = nullptr);
  // Fills `envelope` with `payload`: nothing, encrypted or scrambled.
  void FillEnvelope(Statistics& envelope, const ozo::types::byte_range_t& payload);
  // Gives the envelope bytes to the queue sender when the statistic has a persistent stream;
  // true when they need no direct send (queued, or dropped for a disabled stream).
  bool HandOverToStream(const Destination& to, const ozo::types::byte_range_t& envelope);

  ozo::ref_ptr<ozo::IAsyncBufferSender> async_sender_;
  ozo::ref_ptr<ozo::ISyncBufferSender> sync_sender_;
  ozo::ref_ptr<ozo::IBinarySerializer> serializer_;
  ozo::ref_ptr<IVynPersistentStream> streams_;
  ozo::ref_ptr<IVynStatRoute> route_;
  ozo::ref_ptr<IPQueueSender> queue_sender_;
  ozo::ref_ptr<IVynSessionEncryptor> encryptor_;
  uint8_t scramble_key_ = kDefaultStatScrambleKey;
};

// The class factory, built on first request.
ozo::IObjectFactory* VynStatSenderFactory();

}  // namespace vyn

#endif  // STATSENDER_VYN_STAT_SENDER_H_
