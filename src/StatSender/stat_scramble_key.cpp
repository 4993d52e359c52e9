/*
 * Asks the host's environment service to expand the key variable and hands the text to
 * ParseStatScrambleKey; each step that fails falls back to the default key, so the caller has no
 * error to handle.
 */
#include "StatSender/stat_scramble_key.h"

#include <optional>
#include <string_view>

#include "StatSender/stat_scrambler.h"
#include "host/environment.h"
#include "ozo/trace.h"
#include "vyn/statistics_envelope.h"

namespace vyn {

uint8_t ReadStatScrambleKey(ozo::IServiceLocator* locator) {
  ozo::ref_ptr<ozo::IEnvironment> environment;
  if (ozo::Failed(ozo::GetService(locator, environment))) {
    VYN_TRACE(ozo::QueryService<ozo::ITracer>(locator), ozo::kTraceDetail)
        << "ozo::IEnvironment is not available; the default statistics scrambling key is used";
    return kDefaultStatScrambleKey;
  }
  ozo::types::wstring_t value;
  // An undefined variable can come back as its own unexpanded text. That counts as not set; passed
  // on to the parser it would be traced as an error instead of a detail line.
  if (ozo::Failed(environment->ExpandEnvironmentString(kStatScrambleKeyVariable, value)) ||
      std::u16string_view(value) == kStatScrambleKeyVariable) {
    VYN_TRACE(ozo::QueryService<ozo::ITracer>(locator), ozo::kTraceDetail)
        << "VynStatScrambleKey is not set; the default statistics scrambling key is used";
    return kDefaultStatScrambleKey;
  }
  std::optional<uint8_t> key = ParseStatScrambleKey(value);
  if (!key) {
    VYN_TRACE(ozo::QueryService<ozo::ITracer>(locator), ozo::kTraceError)
        << "VynStatScrambleKey is not a number from 0 to 255; the default statistics "
           "scrambling key is used";
    return kDefaultStatScrambleKey;
  }
  return *key;
}

}  // namespace vyn
