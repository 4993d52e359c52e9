// The reference host's execution mode: sending allowed or not, switchable at any time.
#ifndef REFHOST_CONFIG_HOST_EXECUTION_MODE_H_
#define REFHOST_CONFIG_HOST_EXECUTION_MODE_H_

#include <atomic>

#include "host/execution_mode_provider.h"
#include "ozo/interface_table.h"

namespace refhost {

class HostExecutionMode : public ozo::IExecutionModeProvider {
 public:
  using Interfaces = ozo::Interfaces<
      ozo::Entry<ozo::IExecutionModeProvider, ozo::IObject, ozo::IExecutionModeProvider>>;

  explicit HostExecutionMode(bool sending_allowed) : sending_allowed_(sending_allowed) {}

  // Allows or forbids sending from now on.
  void SetSendingAllowed(bool allowed) { sending_allowed_.store(allowed); }

  // rcOk while sending is allowed, rcFalse otherwise.
  ozo::ResultCode GetExecutionMode() override {
    return sending_allowed_.load() ? ozo::rcOk : ozo::rcFalse;
  }

 private:
  std::atomic<bool> sending_allowed_;
};

}  // namespace refhost

#endif  // REFHOST_CONFIG_HOST_EXECUTION_MODE_H_
