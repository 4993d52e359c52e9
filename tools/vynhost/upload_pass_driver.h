// How the CLI has the P2P file storage run one upload pass and waits for its result. Today the
// pass is asked of the storage directly (IP2PStorageControl::SendAllFiles) on the caller's
// thread; this is the one place to point at the host's task manager, whose storage send task
// runs the same pass on its worker thread.
#ifndef TOOLS_VYNHOST_UPLOAD_PASS_DRIVER_H_
#define TOOLS_VYNHOST_UPLOAD_PASS_DRIVER_H_

#include <string>

#include "ozo/result.h"
#include "tools/vynhost/module_host.h"

namespace vynhost {

// The outcome of one pass.
struct UploadPassResult {
  ozo::ResultCode result = ozo::rcOk;
  // Who ran it: "SendAllFiles on the caller's thread" or the task manager's words.
  std::string runner;
};

// Runs one upload pass of the storage `host` offers and returns once it has ended; raises
// ModuleHostError when the host offers no storage.
UploadPassResult RunUploadPass(const ModuleHost& host);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_UPLOAD_PASS_DRIVER_H_
