/*
 * Range-checks before casting: 6 passes unchanged, while 7 and -1 raise std::runtime_error.
 */
#include "protocol/amask_type.h"

#include <stdexcept>

AmaskType ToAmaskType(int32_t value) {
  if (value < 0 || static_cast<uint32_t>(value) > kMaxAmaskType) {
    throw std::runtime_error("Int -> AmaskType conversion failure");
  }
  return static_cast<AmaskType>(value);
}
