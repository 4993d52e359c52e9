// The reasons the module gives in its trace when it does not send a statistic: the send
// policy's refusal (NeedToSend) and the statistics sender's drop (membership); and the readable
// name the policy's decision lines give the statistic.
#ifndef TOOLS_VYNHOST_DROP_REASONS_H_
#define TOOLS_VYNHOST_DROP_REASONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vynhost {

// How the policy's consent, its refusal and the sender's drop line begin.
inline constexpr std::string_view kPolicySendLine = "Need to send statistic: ";
inline constexpr std::string_view kPolicyRefusalLine = "No need to send statistic: ";
inline constexpr std::string_view kSenderDropLine = "Can not send statistic id = ";

// The reason in the policy's refusal line `line` for statistic `key`, whose settings give it
// the readable name `name` (may be empty); nullopt when `line` is no such line.
std::optional<std::string> PolicyRefusalReason(std::string_view line, std::string_view key,
                                               std::string_view name);
// The readable name that the policy's consent or refusal line `line` gives statistic `key`;
// empty when the settings give it none or `line` is no such line.
std::string PolicyDecisionName(std::string_view line, std::string_view key);
// The reason in the sender's drop line `line` for statistic id `stat_id`; nullopt when `line`
// is no such line.
std::optional<std::string> SenderDropReason(std::string_view line, uint32_t stat_id);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_DROP_REASONS_H_
