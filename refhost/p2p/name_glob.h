// Matching of a name against a glob pattern of the host's settings: `*` stands for any run of
// characters (also none, also '/'), `?` for exactly one character, every other character for
// itself (letter case matters). There is no escape and no character class.
#ifndef REFHOST_P2P_NAME_GLOB_H_
#define REFHOST_P2P_NAME_GLOB_H_

#include <string_view>

namespace refhost {

// True when the UTF-16 `name` matches the UTF-16 `pattern` as a whole; characters are code
// points, so `?` matches a surrogate pair as one character. Time grows with the product of the
// two lengths at most.
bool MatchesGlob(std::u16string_view pattern, std::u16string_view name);

}  // namespace refhost

#endif  // REFHOST_P2P_NAME_GLOB_H_
