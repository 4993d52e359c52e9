// Locating and reading the send policy's settings file: the packed file first, then the plain
// one, each failure traced and the fallback taken.
#ifndef SENDCHECKER_SETTINGS_FILE_H_
#define SENDCHECKER_SETTINGS_FILE_H_

#include <string>
#include <string_view>

#include "SendChecker/policy_settings.h"
#include "host/environment.h"
#include "host/service_locator.h"
#include "host/tracer.h"
#include "ozo/ref_ptr.h"

namespace vyn {

// Default names of the packed and the plain settings file.
inline constexpr std::u16string_view kDefaultPackedSettingsName = u"vyn_helper.xms";
inline constexpr std::u16string_view kDefaultPlainSettingsName = u"vyn_helper.xml";

// The folder of the settings file: the expansion of "%Data%/", or empty when the environment
// service is missing or the expansion fails.
std::u16string SettingsDataFolder(ozo::IServiceLocator* locator);

// The expansion of "%VynHlpPackedFileName%", or the default name when `environment` is null,
// the expansion fails or the variable is not defined.
std::u16string PackedSettingsFileName(ozo::IEnvironment* environment);

// The expansion of "%VynHlpFileName%", with the same fallback to its default name.
std::u16string PlainSettingsFileName(ozo::IEnvironment* environment);

// Reads the settings file in `folder` (empty, or ending in a path separator) into a fresh
// record and moves it to `settings`. False when no settings could be read; `settings` is then
// untouched. Every attempt and failure is traced through `tracer` (which may be null).
bool ReadSettingsFile(ozo::IServiceLocator* locator, const ozo::ref_ptr<ozo::ITracer>& tracer,
                      std::u16string_view folder, StatisticSettings& settings);

}  // namespace vyn

#endif  // SENDCHECKER_SETTINGS_FILE_H_
