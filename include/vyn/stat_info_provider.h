// What the send policy knows about a statistic besides the decision.
#ifndef VYN_STAT_INFO_PROVIDER_H_
#define VYN_STAT_INFO_PROVIDER_H_

#include "ozo/object.h"
#include "ozo/types/containers.h"

namespace vyn {

struct IVynStatInfoProvider : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0xCCB43873;

  // Slot 3: stores the service name of statistic `id`: rcOk; rcFalse when the statistic has no
  // entry or names no service (the caller then uses its default).
  virtual ozo::ResultCode GetStatService(const ozo::types::wstring_t& id,
                                         ozo::types::string_t& service) = 0;
  // Slot 4: rcOk when statistic `id` has a sampling rule (probability, amount window or share
  // of machines); rcFalse when it has none or no entry.
  virtual ozo::ResultCode HasSendRestrictions(const ozo::types::wstring_t& id) = 0;

 protected:
  ~IVynStatInfoProvider() = default;
};

}  // namespace vyn

#endif  // VYN_STAT_INFO_PROVIDER_H_
