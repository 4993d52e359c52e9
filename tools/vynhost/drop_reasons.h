// The reasons the module gives in its trace when it does not send a statistic: the send
// policy's refusal (NeedToSend) and the statistics sender's drop (membership); the readable
// name the policy's decision lines give the statistic; and why the cloud client's request
// failed, with the service's reason for a refusal.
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
// How the cloud client's line about a request begins, and what follows the service's name in
// one about a failed request.
inline constexpr std::string_view kRequestFailedLine = "vynclnt\tRequest to service ";
inline constexpr std::string_view kRequestFailedFragment = " failed: ";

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
// Why the request of the cloud client's failure line `line` failed ("HTTP status 400: <the
// service's reason>", "cannot connect"); nullopt when `line` is no such line.
std::optional<std::string> RequestFailureReason(std::string_view line);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_DROP_REASONS_H_
