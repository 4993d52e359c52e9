// The reference host's named locks: one lock file per name in a lock folder, held with flock.
//
// A lock file "<folder>/<name>.lock" is created on first use and never deleted (deleting it
// could let two holders lock different files of the same name). flock conflicts between
// separate opens of a file, across processes and within one; inside a process the lock objects
// of one name share one open file and wait for each other on a condition variable, so only the
// holding object ever blocks in flock. A name must be a plain file name: not empty, at most 200
// bytes of UTF-8, no '/', '\\' or control characters, not "." or "..".
#ifndef REFHOST_LOCKS_HOST_NAMED_LOCK_FACTORY_H_
#define REFHOST_LOCKS_HOST_NAMED_LOCK_FACTORY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/named_lock_factory.h"
#include "ozo/interface_table.h"

namespace refhost {

class HostNamedLockFactory : public ozo::INamedLockFactory {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::INamedLockFactory, ozo::IObject, ozo::INamedLockFactory>>;

  // Lock files live in `folder` (absolute), which is created with its parents when needed.
  // Acquire waits at most `wait_limit_ms` and then answers rcOperationTimeout (a holder that
  // hangs cannot hang its waiters); 0 waits without end.
  explicit HostNamedLockFactory(std::string folder, uint32_t wait_limit_ms = 0);
  ~HostNamedLockFactory();

  // A new lock object of `name` (include/host/named_lock_factory.h).
  ozo::ResultCode OpenNamedLock(const char16_t* name, ozo::INamedLock** out) override;

  // The lock file of `name`, or an empty text when the name is not acceptable.
  std::string LockFilePath(std::u16string_view name) const;

 private:
  // The open lock files of this process, by path.
  struct Registry;

  const std::string folder_;
  const uint32_t wait_limit_ms_;
  const std::shared_ptr<Registry> registry_;
};

}  // namespace refhost

#endif  // REFHOST_LOCKS_HOST_NAMED_LOCK_FACTORY_H_
