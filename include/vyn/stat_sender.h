// The statistics sender's interfaces (class vyn::VynStatSender, id 0xB280667A).
//
// Every operation returns rcOk when it ran to its end, whether the statistic was delivered,
// queued or dropped by the send policy; a failure returns its code.
#ifndef VYN_STAT_SENDER_H_
#define VYN_STAT_SENDER_H_

#include <cstdint>

#include "ozo/object.h"
#include "ozo/ser_obj_ref.h"
#include "ozo/types/containers.h"

namespace vyn {

// Sends statistic records (any described record) under service "S".
struct IVynStatSender : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x2702A491;

  // Slot 3: serializes `record` and sends it asynchronously as the statistic of its type id.
  virtual ozo::ResultCode Send(ozo::SerObjRef record) = 0;

 protected:
  ~IVynStatSender() = default;
};

// Adds named statistic records, whose service the send policy names.
struct IVynStatSenderEx : IVynStatSender {
  static constexpr ozo::InterfaceId kId = 0x2BE8AB19;

  // Slot 4: as Send, with `name` as the statistic's key in the send policy.
  virtual ozo::ResultCode SendNamed(ozo::SerObjRef record, const ozo::types::wstring_t& name) = 0;

 protected:
  ~IVynStatSenderEx() = default;
};

// Sends ready statistic bytes with their 32-bit statistic id.
struct IVynStatSenderBuff : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x7A28F295;

  // Slot 3: sends `bytes` asynchronously as statistic `stat_id` under service "S".
  virtual ozo::ResultCode SendBuff(uint32_t stat_id, const ozo::types::byte_range_t& bytes) = 0;
  // Slot 4: sends `bytes` asynchronously with `name` as the statistic's key in the send policy.
  virtual ozo::ResultCode SendNamedBuff(uint32_t stat_id, const ozo::types::byte_range_t& bytes,
                                        const ozo::types::wstring_t& name) = 0;

 protected:
  ~IVynStatSenderBuff() = default;
};

// Adds the synchronous send of ready bytes.
struct IVynStatSenderBuff2 : IVynStatSenderBuff {
  static constexpr ozo::InterfaceId kId = 0x4093CB38;

  // Slot 5: as SendNamedBuff, but waits until the service has answered a direct request.
  virtual ozo::ResultCode SendNamedChecked(uint32_t stat_id, const ozo::types::byte_range_t& bytes,
                                           const ozo::types::wstring_t& name) = 0;

 protected:
  ~IVynStatSenderBuff2() = default;
};

}  // namespace vyn

#endif  // VYN_STAT_SENDER_H_
