// A host of the vynhelper module in one file, built against the installed SDK: it loads the
// module, wires the reference host and the cloud client from a host settings file
// (vynhost::ModuleHost), asks the send policy whether statistic NAME may be sent, sends the bytes
// of TEXT under statistic id ID to the service of the settings (service_url) and reports the
// statistic sent to the policy, as a host component does.
//
//   example_host SETTINGS NAME ID TEXT [MODULE]
//
// The settings file is the reference host's (docs/host.md); the send policy's settings file
// vyn_helper.xml lies in its data folder. Exit status 0 when the service took the statistic, 1
// when the policy refused it or the service did not take it, 2 for wrong arguments.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "ozo/hex_text.h"
#include "ozo/result.h"
#include "ozo/text.h"
#include "refhost/config/host_config.h"
#include "vyn/send_info_updater.h"
#include "vyn/stat_sender.h"
#include "vyn/version.h"
#include "vyn/vyn_checker.h"
#include "vynhost/module_host.h"
#include "vynhost/module_library.h"

namespace {

// The statistic id of `text`: decimal or 0x-hexadecimal, at most 0xFFFFFFFF; false otherwise.
bool ParseStatId(const std::string& text, uint32_t& id) {
  if (text.empty()) {
    return false;
  }
  char* end = nullptr;
  unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (*end != '\0' || text[0] == '-' || value > UINT32_MAX) {
    return false;
  }
  id = static_cast<uint32_t>(value);
  return true;
}

// Sends the statistic; the exit status.
int Run(const std::string& settings, const std::string& name, uint32_t stat_id,
        const std::string& text, const std::string& module_path) {
  std::string error;
  std::unique_ptr<vynhost::ModuleLibrary> module = vynhost::ModuleLibrary::Load(module_path, error);
  if (!module) {
    std::fprintf(stderr, "example_host: %s\n", error.c_str());
    return 1;
  }
  refhost::HostConfig config = refhost::LoadHostConfig(settings);
  vynhost::ModuleHost host(*module, config, {});
  std::printf("example_host %s: module %s, service %s\n", vyn::kVersion, module->path().c_str(),
              host.service_url().c_str());

  std::u16string wide = ozo::FromUtf8(name);
  ozo::types::wstring_t stat_name(wide.begin(), wide.end());
  std::vector<uint8_t> payload(text.begin(), text.end());
  ozo::ResultCode result = ozo::rcOk;
  {
    // Every object from the locator or the module is released before the host shuts down.
    auto checker = host.Require<vyn::IVynChecker>("the send policy");
    ozo::ResultCode decision = checker->NeedToSend(stat_name);
    if (decision != ozo::rcOk) {
      std::printf("the send policy does not let \"%s\" through (result %s)\n", name.c_str(),
                  ozo::HexNumber(static_cast<uint32_t>(decision)).c_str());
      return 1;
    }
    auto sender = host.CreateStatSender();
    ozo::ref_ptr<vyn::IVynStatSenderBuff2> buffers;
    if (ozo::Failed(sender.As(buffers)) || !buffers) {
      std::fprintf(stderr, "example_host: the statistics sender has no buffer interface\n");
      return 1;
    }
    result = buffers->SendNamedChecked(stat_id, ozo::types::ByteRange(payload), stat_name);
    if (result == ozo::rcOk) {
      host.Require<vyn::IVynSendInfoUpdater>("the send policy")->DataSent(stat_name);
    }
  }
  host.Shutdown();
  std::printf("statistic \"%s\" (id %s, %zu bytes): service answered %s (%s)\n", name.c_str(),
              ozo::HexNumber(stat_id).c_str(), payload.size(),
              ozo::HexNumber(static_cast<uint32_t>(result)).c_str(),
              ozo::ToUtf8(ozo::GetResultCodeMessage(result)).c_str());
  return result == ozo::rcOk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t stat_id = 0;
  if ((argc != 5 && argc != 6) || !ParseStatId(argv[3], stat_id)) {
    std::fprintf(stderr, "usage: example_host SETTINGS NAME ID TEXT [MODULE]\n");
    return 2;
  }
  std::string module = argc == 6 ? argv[5] : EXAMPLE_MODULE_PATH;
  try {
    return Run(argv[1], argv[2], stat_id, argv[4], module);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "example_host: %s\n", e.what());
    return 1;
  }
}
