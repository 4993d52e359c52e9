// How the CLI has the P2P file storage run one upload pass and waits for its result: the
// module's storage send task runs it on its worker thread, started on demand by the reference
// host's task manager (ModuleHost::RunStoragePassNow).
#ifndef TOOLS_VYNHOST_UPLOAD_PASS_DRIVER_H_
#define TOOLS_VYNHOST_UPLOAD_PASS_DRIVER_H_

#include <cstdint>
#include <string>

#include "ozo/result.h"
#include "vynhost/module_host.h"

namespace vynhost {

// The outcome of one pass.
struct UploadPassResult {
  // What the pass returned (SendAllFiles), or why it could not run.
  ozo::ResultCode result = ozo::rcOk;
  // Who ran it, in words.
  std::string runner;
  // The task manager's count of completed runs once this one had ended.
  uint64_t run = 0;
};

// Runs one upload pass of the storage `host` offers and returns once it has ended; raises
// ModuleHostError when the host is shut down or the module offers no storage send task.
UploadPassResult RunUploadPass(ModuleHost& host);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_UPLOAD_PASS_DRIVER_H_
