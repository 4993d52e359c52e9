// The scrambling of a statistic's payload (envelope flag kPayloadScrambled). The same function
// scrambles and unscrambles: applied twice with one key it gives the bytes back.
#ifndef STATSENDER_STAT_SCRAMBLER_H_
#define STATSENDER_STAT_SCRAMBLER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vyn {

// Combines byte i of the n bytes with (n - i) XOR (i + 1) XOR `key`, all modulo 256, in place.
void ScrambleStatistic(std::span<uint8_t> bytes, uint8_t key);

// Reads a scrambling key setting: a decimal number or "0x"/"0X" and hexadecimal digits, from 0
// to 255, nothing else around it; nullopt for any other text.
std::optional<uint8_t> ParseStatScrambleKey(std::u16string_view text);

}  // namespace vyn

#endif  // STATSENDER_STAT_SCRAMBLER_H_
