#include "cloud/switchable_checks.h"

namespace vynclnt {
namespace {

ozo::ResultCode Answer(const std::atomic<bool>& yes) {
  return yes.load(std::memory_order_acquire) ? ozo::rcOk : ozo::rcFalse;
}

}  // namespace

SwitchableChecks::SwitchableChecks(bool member, bool permitted, bool sending_allowed)
    : member_(member), permitted_(permitted), sending_allowed_(sending_allowed) {}

void SwitchableChecks::SetMember(bool member) {
  member_.store(member, std::memory_order_release);
}

void SwitchableChecks::SetPermitted(bool permitted) {
  permitted_.store(permitted, std::memory_order_release);
}

void SwitchableChecks::SetSendingAllowed(bool allowed) {
  sending_allowed_.store(allowed, std::memory_order_release);
}

ozo::ResultCode SwitchableChecks::IsMember() {
  return Answer(member_);
}

ozo::ResultCode SwitchableChecks::CheckPermissions(
    const ozo::types::vector_t<uint32_t>& permissions) {
  return permissions.empty() ? ozo::rcOk : Answer(permitted_);
}

ozo::ResultCode SwitchableChecks::CheckStatus() {
  return Answer(sending_allowed_);
}

}  // namespace vynclnt
