// The reference cloud client's switchable checks, counting the membership and permission calls
// they answer and keeping the permissions of the last one: for tests that check how often, and
// about what, the module asks.
//
//   auto checks = ozo::MakeHostObject<vyn_test::CountingChecks>();
//   locator()->Add<vyn::IVynMembershipCheck>(checks.get());
//   ... checks->SetMember(false); ... EXPECT_EQ(checks->MembershipCalls(), 2);
#ifndef TESTS_SUPPORT_COMMON_COUNTING_CHECKS_H_
#define TESTS_SUPPORT_COMMON_COUNTING_CHECKS_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "cloud/switchable_checks.h"

namespace vyn_test {

class CountingChecks : public cloud::SwitchableChecks {
 public:
  // Answers yes to every check until switched.
  CountingChecks();

  // Calls of IsMember, and of CheckPermissions, so far.
  int MembershipCalls() const { return membership_calls_; }
  int PermissionCalls() const { return permission_calls_; }
  // The permission numbers of the last CheckPermissions call.
  std::vector<uint32_t> LastPermissions() const;

  // The switchable answers, counted.
  ozo::ResultCode IsMember() override;
  ozo::ResultCode CheckPermissions(const ozo::types::vector_t<uint32_t>& permissions) override;

 private:
  std::atomic<int> membership_calls_{0};
  std::atomic<int> permission_calls_{0};
  mutable std::mutex mutex_;
  std::vector<uint32_t> last_permissions_;
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_COMMON_COUNTING_CHECKS_H_
