// The sink of the host updater's notifications.
#ifndef HOST_UPDATE_EVENTS_H_
#define HOST_UPDATE_EVENTS_H_

#include "host/update_info.h"
#include "ozo/object.h"
#include "ozo/types/containers.h"

namespace updater {

// The updater calls a sink on a thread of its own, one notification at a time; a sink's result
// is ignored. For one update the order is OnUpdateStarted, then OnUpdate or OnUpdateFailed.
struct IUpdateEvents : ozo::IEvents {
  static constexpr ozo::InterfaceId kId = 0xBA5FAFC2;

  // Slot 3: an update of `component` begins.
  virtual ozo::ResultCode OnUpdateStarted(const ozo::types::wstring_t& component) = 0;
  // Slot 4: an update placed or changed the files `info` lists.
  virtual ozo::ResultCode OnUpdate(const UpdateInfo& info) = 0;
  // Slot 5: an update of `component` did not complete (`code` says why); which of its files
  // changed is not known.
  virtual ozo::ResultCode OnUpdateFailed(const ozo::types::wstring_t& component,
                                         ozo::ResultCode code) = 0;

 protected:
  ~IUpdateEvents() = default;
};

}  // namespace updater

#endif  // HOST_UPDATE_EVENTS_H_
