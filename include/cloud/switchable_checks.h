// Membership, permission and send-status answers of the cloud client, taken from settings and
// switchable while the host runs. Every setter and answer may be used from any thread.
#ifndef CLOUD_SWITCHABLE_CHECKS_H_
#define CLOUD_SWITCHABLE_CHECKS_H_

#include <atomic>

#include "ozo/interface_table.h"
#include "vynclnt/membership_check.h"
#include "vynclnt/permission_provider.h"
#include "vynclnt/status_checker.h"

namespace cloud {

class SwitchableChecks : public vyn::IVynMembershipCheck,
                         public vyn::IVynPermissionProvider,
                         public vyn::IVynStatusChecker {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<vyn::IVynMembershipCheck, ozo::IObject, vyn::IVynMembershipCheck>,
                      ozo::Entry<vyn::IVynPermissionProvider, vyn::IVynPermissionProvider>,
                      ozo::Entry<vyn::IVynStatusChecker, vyn::IVynStatusChecker>>;

  // Starts with the given answers.
  SwitchableChecks(bool member, bool permitted, bool status_ok);

  // Whether the user takes part in VYN.
  void SetMember(bool member);
  // Whether the product permits every feature asked about.
  void SetPermitted(bool permitted);
  // Whether sending may proceed now (the status check's answer).
  void SetStatusOk(bool status_ok);

  ozo::ResultCode IsMember() override;
  ozo::ResultCode CheckPermissions(const ozo::types::vector_t<uint32_t>& permissions) override;
  ozo::ResultCode CheckStatus() override;

 private:
  std::atomic<bool> member_;
  std::atomic<bool> permitted_;
  std::atomic<bool> status_ok_;
};

}  // namespace cloud

#endif  // CLOUD_SWITCHABLE_CHECKS_H_
