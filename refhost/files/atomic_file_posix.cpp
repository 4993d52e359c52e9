/*
 * Writes the new content under a temporary name in the target's own folder and then moves it into
 * place with one rename. The order is essential: permissions, content, flush and close all come
 * before the rename, and the flush of the folder comes after it. Each temporary name carries the
 * writer's process id, which is how a later call recognises and removes what a dead writer left.
 */
#include "refhost/files/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

#include "ozo/boundary.h"
#include "ozo/text.h"
#include "platform/win32_error.h"
#include "refhost/host_result.h"

namespace refhost {
namespace {

// Closes a descriptor when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the close's failure.
  int Close() {
    // Forgets the descriptor before closing it, so the destructor cannot close the same number
    // again after it may have been reused.
    int fd = fd_;
    fd_ = -1;
    return close(fd);
  }

 private:
  int fd_;
};

// The prefix of every temporary file of `name`: ".<name>.tmp.".
std::string TemporaryPrefix(const std::string& name) {
  return "." + name + ".tmp.";
}

// Removes the temporary files of `name` in `folder` whose writing process is gone. Their names
// are the prefix, the writer's process id, '.', and six random characters.
void RemoveStaleTemporaries(const std::string& folder, const std::string& name) {
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) {
    return;
  }
  const std::string prefix = TemporaryPrefix(name);
  while (const dirent* entry = readdir(listing)) {
    std::string_view file = entry->d_name;
    if (file.substr(0, prefix.size()) != prefix) {
      continue;
    }
    std::string_view rest = file.substr(prefix.size());
    long pid = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    // For "f.txt", the entry ".f.txt.tmp.123.abcdef" leaves "123.abcdef" and gives pid 123.
    // Reading `*end` is valid even at the end of the text, since d_name is zero-terminated. Zero
    // and negative ids are refused because kill() takes them as process groups, and this process's
    // own files may still be in use by another thread.
    if (error != std::errc() || end == rest.data() || *end != '.' || pid <= 0 ||
        pid == static_cast<long>(getpid())) {
      continue;
    }
    // Signal 0 delivers nothing and only tests for existence. Other errors, such as EPERM for
    // another user's process, mean the writer may live, so its file stays.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      unlinkat(dirfd(listing), entry->d_name, 0);
    }
  }
  closedir(listing);
}

// Writes all of `content` to `fd`.
bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t written = write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    // write() may take only part of the data; the rest goes out in the next round.
    content.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

ozo::ResultCode WriteFileAtomically(std::u16string_view path, std::string_view content) {
  return ozo::Boundary(ResultFromCurrentException, [&] {
    std::string target = ozo::ToUtf8(path);
    if (target.empty() || target.back() == '/') {
      return ozo::rcInvalidArgument;
    }
    // "f" gives folder "." and name "f", "/f" gives "/" and "f", and "/a/f" gives "/a" and "f".
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : target.substr(0, slash);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    RemoveStaleTemporaries(folder, name);

    std::string temporary =
        folder + "/" + TemporaryPrefix(name) + std::to_string(getpid()) + ".XXXXXX";
    // mkostemp replaces the X's in place, so from here on `temporary` holds the real file name.
    Descriptor file(mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0) {
      return ozo::ResultFromWin32Error(
          platform::LastWin32Error(platform::ErrnoContext::kDirectory));
    }
    // Takes the error as an argument because unlink() may overwrite errno.
    auto fail = [&temporary](int error) {
      unlink(temporary.c_str());
      return ozo::ResultFromWin32Error(platform::Win32ErrorFromErrno(error));
    };
    struct stat existing {};
    // The mode is set explicitly because mkostemp creates its file with 0600, whatever the old
    // file had.
    mode_t mode = stat(target.c_str(), &existing) == 0 ? existing.st_mode & 07777 : 0600;
    // Without the fsync, a crash after the rename could leave the new name on incomplete data.
    if (fchmod(file.get(), mode) != 0 || !WriteAll(file.get(), content) || fsync(file.get()) != 0) {
      return fail(errno);
    }
    // Some file systems report write errors only on close, so it is checked while the old file is
    // still in place.
    if (file.Close() != 0) {
      return fail(errno);
    }
    if (rename(temporary.c_str(), target.c_str()) != 0) {
      return fail(errno);
    }
    Descriptor directory(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0 || fsync(directory.get()) != 0) {
      // The new file is in place; only its durability across a power loss is in doubt.
      return ozo::ResultFromWin32Error(
          platform::LastWin32Error(platform::ErrnoContext::kDirectory));
    }
    return ozo::rcOk;
  });
}

}  // namespace refhost
