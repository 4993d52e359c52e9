/*
 * Runs the pass through the host first and reads the completed-run count afterwards, so that a
 * finished pass is included.
 */
#include "tools/vynhost/upload_pass_driver.h"

namespace vynhost {

UploadPassResult RunUploadPass(ModuleHost& host) {
  UploadPassResult pass;
  pass.runner = "the storage send task, started by the task manager";
  pass.result = host.RunStoragePassNow();
  pass.run = host.storage_tasks().runs().completed;
  return pass;
}

}  // namespace vynhost
