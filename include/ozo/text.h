// Narrow/wide text conversions. Wide text is UTF-16 in char16_t.
//
// The "current" conversions use the process's multibyte conversion (its locale), as trace and
// messages do; the module sets no locale itself. The UTF-8 conversions do not depend on the
// locale and are used where text crosses into the operating system (paths).
#ifndef OZO_TEXT_H_
#define OZO_TEXT_H_

#include <string>
#include <string_view>

#include "ozo/result.h"

namespace ozo {

// Converts narrow text with the current conversion; raises a std::bad_cast whose what() is
// "bad cast" on failure.
std::u16string NarrowToWide(std::string_view text);

// Converts UTF-16 text with the current conversion into `out`; rcInvalidArgument on the first
// code point that cannot be converted (`out` then holds what was converted before it).
ResultCode WideToNarrow(std::u16string_view text, std::string& out);

// Appends UTF-16 text converted with the current conversion; unconvertible code points
// (and unpaired surrogates) become '?'.
void AppendWideLossy(std::u16string_view text, std::string& out);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string FromUtf8(std::string_view text);

// ASCII text widened unit by unit (for literals and numbers).
std::u16string WidenAscii(std::string_view text);

}  // namespace ozo

#endif  // OZO_TEXT_H_
