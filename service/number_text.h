// Numbers written as text in targets, modes and options.
#ifndef SERVICE_NUMBER_TEXT_H_
#define SERVICE_NUMBER_TEXT_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace vynd {

// The unsigned number from 0 to `max` that fills `text`: decimal digits or, when `allow_hex`,
// also "0x"/"0X" and hexadecimal digits; no sign, no blanks. nullopt for anything else.
std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t max, bool allow_hex);

}  // namespace vynd

#endif  // SERVICE_NUMBER_TEXT_H_
