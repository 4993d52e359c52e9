#include "refhost/locks/host_named_lock_factory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "host/host_object.h"
#include "ozo/boundary.h"
#include "ozo/text.h"
#include "platform/win32_error.h"
#include "refhost/host_result.h"

namespace refhost {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxNameBytes = 200;

// The lock file of one name as this process holds it open, shared by its lock objects.
struct LockFile {
  explicit LockFile(int descriptor) : fd(descriptor) {}
  ~LockFile() { close(fd); }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  const int fd;
  std::mutex mutex;
  std::condition_variable released;
  // The lock object that holds the name in this process (or is taking the file lock), and
  // how often it acquired it.
  const void* holder = nullptr;
  uint32_t depth = 0;
};

// Takes the flock of `fd`: waits without end when `deadline` is empty, else tries until it;
// `busy` is set when the deadline passed with the file held elsewhere.
ozo::ResultCode LockFileUntil(int fd, const std::optional<Clock::time_point>& deadline,
                              bool& busy) {
  if (!deadline) {
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        return ozo::ResultFromWin32Error(platform::LastWin32Error());
      }
    }
    return ozo::rcOk;
  }
  // flock has no timed form: poll, starting fast and backing off to 50 ms between attempts.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return ozo::rcOk;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      return ozo::ResultFromWin32Error(platform::LastWin32Error());
    }
    Clock::time_point now = Clock::now();
    if (now >= *deadline) {
      busy = true;
      return ozo::rcOk;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, *deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

class NamedLock : public ozo::INamedLock {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::INamedLock, ozo::IObject, ozo::INamedLock>>;

  NamedLock(std::u16string name, std::shared_ptr<LockFile> file, uint32_t wait_limit_ms)
      : name_(std::move(name)), file_(std::move(file)), wait_limit_ms_(wait_limit_ms) {}

  // Gives up what this object still holds.
  ~NamedLock() {
    std::lock_guard guard(file_->mutex);
    if (file_->holder == this && file_->depth > 0) {
      file_->depth = 1;
      ReleaseLocked();
    }
  }

  ozo::ResultCode GetName(ozo::types::wstring_t& name) override {
    return ozo::Boundary(ResultFromCurrentException, [&] {
      name.assign(name_.begin(), name_.end());
      return ozo::rcOk;
    });
  }

  ozo::ResultCode Acquire() override {
    if (wait_limit_ms_ != 0) {
      return AcquireFor(wait_limit_ms_);
    }
    bool busy = false;
    return Take(std::nullopt, busy);
  }

  ozo::ResultCode TryAcquire() override {
    bool busy = false;
    ozo::ResultCode rc = Take(Clock::now(), busy);
    return busy ? ozo::rcFalse : rc;
  }

  ozo::ResultCode AcquireFor(uint32_t timeout_ms) override {
    bool busy = false;
    ozo::ResultCode rc = Take(Clock::now() + std::chrono::milliseconds(timeout_ms), busy);
    return busy ? ozo::rcOperationTimeout : rc;
  }

  ozo::ResultCode ReleaseLock() override {
    std::lock_guard guard(file_->mutex);
    if (file_->holder != this || file_->depth == 0) {
      return ozo::rcNotLocked;
    }
    ReleaseLocked();
    return ozo::rcOk;
  }

 private:
  // Acquires once, waiting for the other lock objects of this process and then for the file
  // lock, until `deadline` when there is one.
  ozo::ResultCode Take(const std::optional<Clock::time_point>& deadline, bool& busy) {
    std::unique_lock lock(file_->mutex);
    auto free_for_me = [this] {
      return file_->holder == nullptr || (file_->holder == this && file_->depth > 0);
    };
    if (!deadline) {
      file_->released.wait(lock, free_for_me);
    } else if (!file_->released.wait_until(lock, *deadline, free_for_me)) {
      busy = true;
      return ozo::rcOk;
    }
    if (file_->holder == this) {
      ++file_->depth;
      return ozo::rcOk;
    }
    file_->holder = this;
    lock.unlock();
    ozo::ResultCode rc = LockFileUntil(file_->fd, deadline, busy);
    lock.lock();
    if (ozo::Failed(rc) || busy) {
      file_->holder = nullptr;
      file_->released.notify_one();
      return rc;
    }
    file_->depth = 1;
    return ozo::rcOk;
  }

  // Undoes one acquisition; at the last one unlocks the file and wakes a waiter. Called with
  // the file's mutex held by the holder.
  void ReleaseLocked() {
    if (--file_->depth > 0) {
      return;
    }
    flock(file_->fd, LOCK_UN);
    file_->holder = nullptr;
    file_->released.notify_one();
  }

  const std::u16string name_;
  const std::shared_ptr<LockFile> file_;
  // Longest wait of Acquire; 0 waits without end.
  const uint32_t wait_limit_ms_;
};

// True for a name that addresses a file inside the lock folder and nothing else.
bool IsPlainName(std::u16string_view name, const std::string& utf8) {
  if (name.empty() || name == u"." || name == u".." || utf8.size() > kMaxNameBytes) {
    return false;
  }
  for (char16_t c : name) {
    if (c < 0x20 || c == 0x7F || c == u'/' || c == u'\\') {
      return false;
    }
  }
  // Unpaired surrogates would turn into U+FFFD and let two names share one file.
  return ozo::FromUtf8(utf8) == name;
}

}  // namespace

struct HostNamedLockFactory::Registry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<LockFile>> files;
};

HostNamedLockFactory::HostNamedLockFactory(std::string folder, uint32_t wait_limit_ms)
    : folder_(std::move(folder)),
      wait_limit_ms_(wait_limit_ms),
      registry_(std::make_shared<Registry>()) {}

HostNamedLockFactory::~HostNamedLockFactory() = default;

std::string HostNamedLockFactory::LockFilePath(std::u16string_view name) const {
  std::string utf8 = ozo::ToUtf8(name);
  if (!IsPlainName(name, utf8)) {
    return {};
  }
  return folder_ + "/" + utf8 + ".lock";
}

ozo::ResultCode HostNamedLockFactory::OpenNamedLock(const char16_t* name, ozo::INamedLock** out) {
  if (out == nullptr) {
    return ozo::rcInvalidArgument;
  }
  *out = nullptr;
  if (name == nullptr) {
    return ozo::rcInvalidArgument;
  }
  return ozo::Boundary(ResultFromCurrentException, [&] {
    std::u16string wide(name);
    std::string path = LockFilePath(wide);
    if (path.empty()) {
      return ozo::rcInvalidArgument;
    }
    std::shared_ptr<LockFile> file;
    {
      std::lock_guard guard(registry_->mutex);
      std::erase_if(registry_->files, [](const auto& entry) { return entry.second.expired(); });
      file = registry_->files[path].lock();
      if (!file) {
        std::error_code error;
        std::filesystem::create_directories(folder_, error);
        if (error) {
          return ozo::ResultFromWin32Error(
              platform::Win32ErrorFromErrno(error.value(), platform::ErrnoContext::kDirectory));
        }
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
          return ozo::ResultFromWin32Error(platform::LastWin32Error());
        }
        file = std::make_shared<LockFile>(fd);
        registry_->files[path] = file;
      }
    }
    *out =
        ozo::MakeHostObject<NamedLock>(std::move(wide), std::move(file), wait_limit_ms_).detach();
    return ozo::rcOk;
  });
}

}  // namespace refhost
