// Switchable answers of the status, membership and execution-mode services for the queue
// sender's tests.
#ifndef PQUEUE_SENDER_SWITCH_SERVICES_H_
#define PQUEUE_SENDER_SWITCH_SERVICES_H_

#include <atomic>

#include "host/execution_mode_provider.h"
#include "ozo/interface_table.h"
#include "vynclnt/membership_check.h"
#include "vynclnt/status_checker.h"

namespace vyn_test {

// The client's send status: rcOk (may send) until switched.
class SwitchStatus : public vyn::IVynStatusChecker {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<vyn::IVynStatusChecker, ozo::IObject, vyn::IVynStatusChecker>>;
  std::atomic<ozo::ResultCode> answer{ozo::rcOk};
  ozo::ResultCode CheckStatus() override { return answer.load(); }
};

// The user's membership: rcOk (member) until switched.
class SwitchMembership : public vyn::IVynMembershipCheck {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<vyn::IVynMembershipCheck, ozo::IObject, vyn::IVynMembershipCheck>>;
  std::atomic<ozo::ResultCode> answer{ozo::rcOk};
  ozo::ResultCode IsMember() override { return answer.load(); }
};

// The host's execution mode: rcOk (may send) until switched.
class SwitchExecutionMode : public ozo::IExecutionModeProvider {
 public:
  using Interfaces = ozo::Interfaces<
      ozo::Entry<ozo::IExecutionModeProvider, ozo::IObject, ozo::IExecutionModeProvider>>;
  std::atomic<ozo::ResultCode> answer{ozo::rcOk};
  ozo::ResultCode GetExecutionMode() override { return answer.load(); }
};

}  // namespace vyn_test

#endif  // PQUEUE_SENDER_SWITCH_SERVICES_H_
