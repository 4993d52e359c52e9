#include "tools/vynhost/upload_pass_driver.h"

#include "vyn/p2p_storage_control.h"

namespace vynhost {

UploadPassResult RunUploadPass(const ModuleHost& host) {
  UploadPassResult pass;
  pass.runner = "SendAllFiles on the caller's thread";
  pass.result =
      host.Require<vyn::IP2PStorageControl>("the module's P2P file storage")->SendAllFiles();
  return pass;
}

}  // namespace vynhost
