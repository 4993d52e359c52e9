/*
 * Answers three yes-or-no checks from atomic flags that setters may flip from another thread, each
 * release store pairing with the acquire load in Answer.
 */
#include "cloud/switchable_checks.h"

namespace cloud {
namespace {

ozo::ResultCode Answer(const std::atomic<bool>& yes) {
  return yes.load(std::memory_order_acquire) ? ozo::rcOk : ozo::rcFalse;
}

}  // namespace

SwitchableChecks::SwitchableChecks(bool member, bool permitted, bool status_ok)
    : member_(member), permitted_(permitted), status_ok_(status_ok) {}

void SwitchableChecks::SetMember(bool member) {
  member_.store(member, std::memory_order_release);
}

void SwitchableChecks::SetPermitted(bool permitted) {
  permitted_.store(permitted, std::memory_order_release);
}

void SwitchableChecks::SetStatusOk(bool status_ok) {
  status_ok_.store(status_ok, std::memory_order_release);
}

ozo::ResultCode SwitchableChecks::IsMember() {
  return Answer(member_);
}

ozo::ResultCode SwitchableChecks::CheckPermissions(
    const ozo::types::vector_t<uint32_t>& permissions) {
  // An empty list asks for nothing, so it gives rcOk even while permitted_ is false; a non-empty
  // one gets the same answer whatever ids it holds.
  return permissions.empty() ? ozo::rcOk : Answer(permitted_);
}

ozo::ResultCode SwitchableChecks::CheckStatus() {
  return Answer(status_ok_);
}

}  // namespace cloud
