// The files of the P2P store's content. A file is written under a temporary name beside its
// target (".<name>.tmp.<pid>.<random>", mode 0600), flushed to the device and only then renamed
// over the target, and the folder is flushed: a reader or a crash sees the whole file or none.
// Failures raise std::system_error naming the path.
#ifndef SERVICE_CONTENT_FILES_H_
#define SERVICE_CONTENT_FILES_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vynd {

// A file being written; it appears at its target only when committed.
class PendingFile {
 public:
  // Creates the temporary file beside `target`.
  explicit PendingFile(std::string target);
  // Removes the temporary file unless it was committed.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Appends `bytes`.
  void Append(std::span<const uint8_t> bytes);
  // Flushes the file, renames it over the target and flushes the folder.
  void Commit();

 private:
  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  bool committed_ = false;
};

// Writes `bytes` as the whole content of `target` through a PendingFile.
void WriteContentFile(const std::string& target, std::span<const uint8_t> bytes);

// The size of the file at `path`; nullopt when there is none.
std::optional<uint64_t> ContentFileSize(const std::string& path);

// Reads the file at `path` into `bytes` when it has exactly `size` bytes (it is not read
// otherwise); false when it is missing or has another size.
bool ReadContentFile(const std::string& path, uint64_t size, std::vector<uint8_t>& bytes);

// Creates the folder `path` with mode 0700 when missing (its parent must exist).
void MakeContentFolder(const std::string& path);

// Removes the file or folder tree at `path`; a missing one is fine.
void RemoveContent(const std::string& path);

// The names of the entries of the folder `path`, without "." and "..".
std::vector<std::string> ContentFolderEntries(const std::string& path);

// Removes the temporary files in the folder `path` whose writing process is gone; nothing when
// `path` is not a folder.
void RemoveStaleTemporaries(const std::string& path);

}  // namespace vynd

#endif  // SERVICE_CONTENT_FILES_H_
