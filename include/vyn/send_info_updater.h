// The report that a statistic record was sent, which the send policy counts.
#ifndef VYN_SEND_INFO_UPDATER_H_
#define VYN_SEND_INFO_UPDATER_H_

#include "ozo/object.h"
#include "ozo/types/containers.h"

namespace vyn {

struct IVynSendInfoUpdater : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x4C28270D;

  // Slot 3: counts one record of statistic `id` in its current time window: rcOk.
  virtual ozo::ResultCode DataSent(ozo::types::wstring_t id) = 0;

 protected:
  ~IVynSendInfoUpdater() = default;
};

}  // namespace vyn

#endif  // VYN_SEND_INFO_UPDATER_H_
