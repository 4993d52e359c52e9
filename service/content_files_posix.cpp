/*
 * Replaces files whole and cleans up what interrupted writers leave behind. A PendingFile goes
 * through its constructor, its Append calls and one Commit; leaving its scope before the rename,
 * by an exception too, drops the temporary file. A process that dies earlier leaves that file in
 * the folder, and the process id in its name lets RemoveStaleTemporaries, through WriterOf, tell
 * it from one still being written. Fail takes the error number as an argument, so errno has to be
 * picked up before another call changes it.
 */
#include "service/content_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <utility>

namespace vynd {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp.";

// Raises the failure `error` of `what` on `path`.
[[noreturn]] void Fail(int error, const std::string& what, const std::string& path) {
  throw std::system_error(error, std::generic_category(), "cannot " + what + " " + path);
}

// The folder part of `path` ("." when it has none).
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Flushes the folder `folder` to the device, so that a rename in it survives a crash.
void FlushFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    Fail(errno, "open the folder", folder);
  }
  int result = fsync(fd);
  int error = errno;
  close(fd);
  if (result != 0) {
    Fail(error, "flush the folder", folder);
  }
}

// The process id in a temporary file name ".<name>.tmp.<pid>.<random>", or 0.
long WriterOf(std::string_view name) {
  if (!name.starts_with('.')) {
    return 0;
  }
  // The last mark counts, as the target's own name may hold one too: ".a.tmp.b.tmp.4711.Xy12Za"
  // leaves "4711.Xy12Za" and gives 4711.
  size_t mark = name.rfind(kTemporaryMark);
  if (mark == std::string_view::npos) {
    return 0;
  }
  std::string_view rest = name.substr(mark + kTemporaryMark.size());
  long pid = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (error != std::errc() || end == rest.data() || end == rest.data() + rest.size() ||
      *end != '.') {
    return 0;
  }
  return pid;
}

}  // namespace

PendingFile::PendingFile(std::string target) : target_(std::move(target)) {
  size_t slash = target_.rfind('/');
  std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  // The temporary file shares the target's folder because rename does not work across file
  // systems; mkostemp replaces the six X in place.
  temporary_ = FolderOf(target_) + "/." + name + std::string(kTemporaryMark) +
               std::to_string(getpid()) + ".XXXXXX";
  // mkostemp creates the file with mode 0600.
  fd_ = mkostemp(temporary_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    Fail(errno, "create a temporary file for", target_);
  }
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) {
    close(fd_);
  }
  if (!committed_) {
    unlink(temporary_.c_str());
  }
}

void PendingFile::Append(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than offered: when it takes 4 of 10, the next round offers the
    // other 6.
    ssize_t written = write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      Fail(errno, "write", temporary_);
    }
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
}

void PendingFile::Commit() {
  // The content must be on the device before the rename, or a crash could leave the target's name
  // on incomplete content.
  if (fsync(fd_) != 0) {
    Fail(errno, "flush", temporary_);
  }
  // fd_ is cleared before close, so that the destructor does not close the same number again when
  // close fails.
  int fd = std::exchange(fd_, -1);
  if (close(fd) != 0) {
    Fail(errno, "close", temporary_);
  }
  if (rename(temporary_.c_str(), target_.c_str()) != 0) {
    Fail(errno, "rename the temporary file to", target_);
  }
  // Set before the folder flush: if that raises, the target is already replaced and no temporary
  // file is left to remove.
  committed_ = true;
  FlushFolder(FolderOf(target_));
}

void WriteContentFile(const std::string& target, std::span<const uint8_t> bytes) {
  PendingFile file(target);
  file.Append(bytes);
  file.Commit();
}

std::optional<uint64_t> ContentFileSize(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return std::nullopt;
    }
    Fail(errno, "read the status of", path);
  }
  if (!S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(status.st_size);
}

bool ReadContentFile(const std::string& path, uint64_t size, std::vector<uint8_t>& bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      return false;
    }
    Fail(errno, "open", path);
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  // The status comes from the open descriptor, so it belongs to the file being read even if
  // another is renamed over the path meanwhile.
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    Fail(errno, "read the status of", path);
  }
  if (!S_ISREG(status.st_mode) || static_cast<uint64_t>(status.st_size) != size) {
    return false;
  }
  bytes.resize(size);
  size_t done = 0;
  while (done < size) {
    ssize_t got = read(fd, bytes.data() + done, size - done);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      Fail(errno, "read", path);
    }
    // The file shrank after fstat; `bytes` already has its new size here, so its content must not
    // be used on false.
    if (got == 0) {
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

void MakeContentFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    Fail(errno, "create the folder", path);
  }
  // EEXIST also comes when a plain file has the name, hence this check; stat follows links, so a
  // link to a folder passes.
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    Fail(ENOTDIR, "use the folder", path);
  }
}

void RemoveContent(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) {
    Fail(error.value(), "remove", path);
  }
}

std::vector<std::string> ContentFolderEntries(const std::string& path) {
  DIR* listing = opendir(path.c_str());
  if (listing == nullptr) {
    Fail(errno, "list the folder", path);
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  closedir(listing);
  return names;
}

void RemoveStaleTemporaries(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return;
  }
  for (const std::string& name : ContentFolderEntries(path)) {
    long pid = WriterOf(name);
    // from_chars accepts a minus sign, and kill takes ids of 0 or below as process groups. This
    // process may still be writing its own files.
    if (pid <= 0 || pid == static_cast<long>(getpid())) {
      continue;
    }
    // Signal 0 only tests whether the process exists; EPERM means that it does, so only ESRCH lets
    // the file go.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      unlink((path + "/" + name).c_str());
    }
  }
}

}  // namespace vynd
