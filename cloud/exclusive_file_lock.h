// An exclusive lock on a lock file, held for the object's lifetime; it excludes other holders in
// this process and in other processes alike.
#ifndef CLOUD_EXCLUSIVE_FILE_LOCK_H_
#define CLOUD_EXCLUSIVE_FILE_LOCK_H_

#include <filesystem>

namespace cloud {

class ExclusiveFileLock {
 public:
  // Creates `path` when missing and takes its lock without waiting; raises rcLocked when
  // another holder has it, or the mapped error when the file cannot be opened.
  explicit ExclusiveFileLock(const std::filesystem::path& path);
  // Gives the lock up.
  ~ExclusiveFileLock();
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace cloud

#endif  // CLOUD_EXCLUSIVE_FILE_LOCK_H_
