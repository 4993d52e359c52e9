// The module's statistics scrambling key, a setting of the host environment.
#ifndef STATSENDER_STAT_SCRAMBLE_KEY_H_
#define STATSENDER_STAT_SCRAMBLE_KEY_H_

#include <cstdint>

#include "host/service_locator.h"

namespace vyn {

// The key of "%VynStatScrambleKey%" as the locator's ozo::IEnvironment expands it, or
// kDefaultStatScrambleKey when there is no environment or the variable is not defined (a level-700
// line says so) or its value is not a number from 0 to 255 (a level-300 line, without the value).
// A host without a tracer only loses the line.
uint8_t ReadStatScrambleKey(ozo::IServiceLocator* locator);

}  // namespace vyn

#endif  // STATSENDER_STAT_SCRAMBLE_KEY_H_
