// The file and line of a raise site, taken from the caller's default arguments.
// (std::source_location is not available to every supported compiler.)
#ifndef OZO_SOURCE_LOCATION_H_
#define OZO_SOURCE_LOCATION_H_

#include <cstdint>

namespace ozo {

struct SourceLocation {
  // The location of the call that evaluates the default arguments.
  static constexpr SourceLocation Current(const char* file = __builtin_FILE(),
                                          int32_t line = __builtin_LINE()) {
    return SourceLocation{file, line};
  }

  const char* file;
  int32_t line;
};

}  // namespace ozo

#endif  // OZO_SOURCE_LOCATION_H_
