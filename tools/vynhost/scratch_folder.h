// Fresh folders under the system's temporary folder, for commands that need a data root of
// their own.
#ifndef TOOLS_VYNHOST_SCRATCH_FOLDER_H_
#define TOOLS_VYNHOST_SCRATCH_FOLDER_H_

#include <string>

namespace vynhost {

// Creates a new folder named `prefix` and six random characters (mode 0700) and returns its
// path; raises std::system_error.
std::string MakeScratchFolder(const std::string& prefix);

// A scratch folder that is removed with everything in it when the object goes.
class ScratchFolder {
 public:
  // Creates the folder; raises like MakeScratchFolder.
  explicit ScratchFolder(const std::string& prefix) : path_(MakeScratchFolder(prefix)) {}
  // Removes the folder.
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The folder's path.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_SCRATCH_FOLDER_H_
