/*
 * Gives a data folder without settings a plain settings file that holds one statistic. It expands
 * the folder through the host's environment, looks for both file names there, and only when
 * neither exists fills in the settings and hands them to the writer.
 */
#include "tools/vynhost/storage_settings.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "SendChecker/policy_settings.h"
#include "SendChecker/settings_file.h"
#include "host/environment.h"
#include "ozo/text.h"
#include "refhost/config/settings_writer.h"

namespace vynhost {

std::string WriteDefaultStorageSettings(ozo::IServiceLocator* locator) {
  ozo::ref_ptr<ozo::IEnvironment> environment = ozo::QueryService<ozo::IEnvironment>(locator);
  ozo::types::wstring_t folder;
  if (!environment || ozo::Failed(environment->ExpandEnvironmentString(u"%Data%/", folder))) {
    throw std::runtime_error("the host's environment does not name the data folder");
  }
  // The expanded text keeps the slash of "%Data%/", so file names are appended to it directly.
  const std::string base = ozo::ToUtf8(std::u16string_view(folder.data(), folder.size()));
  std::error_code ec;
  for (const std::u16string& name : {vyn::PackedSettingsFileName(environment.get()),
                                     vyn::PlainSettingsFileName(environment.get())}) {
    // Either name ends the call before anything is written: a plain file written beside a packed
    // one would be passed over by the policy, and an existing plain one would be replaced.
    if (std::filesystem::exists(base + ozo::ToUtf8(name), ec)) {
      return {};
    }
  }
  vyn::StatisticSettings settings;
  vyn::StatisticItem item;
  const std::u16string_view id = u"P2PStorSend";
  item.id.assign(id.begin(), id.end());
  item.probability = 100;
  item.checkVyn = true;
  item.name = "P2P file storage (written by vynhost cache)";
  settings.items.push_back(std::move(item));
  const std::string path = base + ozo::ToUtf8(vyn::PlainSettingsFileName(environment.get()));
  refhost::WriteSettingsFile(locator, path, settings);
  return path;
}

}  // namespace vynhost
