/*
 * Counts each membership and permission query, then lets the base class SwitchableChecks give the
 * answer.
 */
#include "tests/support/common/counting_checks.h"

namespace vyn_test {

CountingChecks::CountingChecks() : SwitchableChecks(true, true, true) {}

std::vector<uint32_t> CountingChecks::LastPermissions() const {
  std::lock_guard guard(mutex_);
  return last_permissions_;
}

ozo::ResultCode CountingChecks::IsMember() {
  ++membership_calls_;
  return SwitchableChecks::IsMember();
}

ozo::ResultCode CountingChecks::CheckPermissions(
    const ozo::types::vector_t<uint32_t>& permissions) {
  ++permission_calls_;
  {
    // The inner scope ends the lock before the base class is called, so mutex_ covers only the
    // copy of the numbers.
    std::lock_guard guard(mutex_);
    last_permissions_.assign(permissions.begin(), permissions.end());
  }
  return SwitchableChecks::CheckPermissions(permissions);
}

}  // namespace vyn_test
