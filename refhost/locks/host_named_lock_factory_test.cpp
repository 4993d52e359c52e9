/*
 * Checks the named locks through their interfaces over a fresh temporary folder: which names are
 * accepted, exclusion and repeated acquisition between lock objects of one process, waiting on
 * another thread, and exclusion between processes with and without a wait limit. Inside one
 * process the lock objects share one open file, so the holder field and the condition variable
 * decide; in the forked tests the child builds its own factory, so flock decides. Parent and child
 * keep step with single bytes over pipes, which fixes the order of the steps without sleeps.
 */
#include "refhost/locks/host_named_lock_factory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>

#include "host/host_object.h"
#include "ozo/text.h"
#include "tests/support/common/temp_dir.h"

namespace refhost {
namespace {

class HostNamedLockFactoryTest : public ::testing::Test {
 protected:
  ozo::ref_ptr<ozo::INamedLock> Open(const char16_t* name) {
    // A failed open is reported but does not end the test, so the caller may get an empty pointer
    // back.
    ozo::ref_ptr<ozo::INamedLock> lock;
    EXPECT_EQ(factory_->OpenNamedLock(name, lock.put()), ozo::rcOk);
    return lock;
  }

  vyn_test::TempDir dir_;
  // Two levels that do not exist yet, so a test can see both that a refused name creates nothing
  // and that an accepted one creates the parents. The members below depend on this order: each
  // initializer uses the one before it.
  std::string folder_ = dir_.NarrowPath("root/locks");
  ozo::ref_ptr<ozo::HostObject<HostNamedLockFactory>> factory_ =
      ozo::MakeHostObject<HostNamedLockFactory>(folder_);
};

// Writes one byte to `fd`; false when it could not.
bool Send(int fd, char c) {
  return write(fd, &c, 1) == 1;
}

// Reads one byte from `fd`; 0 when the other end went away.
char Receive(int fd) {
  char c = 0;
  // End of file and a read error both give 0, which is no message here, so comparing with the
  // expected letter covers them too.
  return read(fd, &c, 1) == 1 ? c : 0;
}

TEST_F(HostNamedLockFactoryTest, NamesThatAreNotPlainFileNamesAreRefused) {
  // The last name is an unpaired surrogate followed by an x. It passes the check of each character
  // and is refused because its UTF-8 form does not read back as the same name.
  const char16_t* refused[] = {u"",     u".",         u"..",         u"../VYN", u"a/b",
                               u"a\\b", u"tab\there", u"line\nfeed", u"/abs",   u"\xD800x"};
  for (const char16_t* name : refused) {
    ozo::ref_ptr<ozo::INamedLock> lock;
    EXPECT_EQ(factory_->OpenNamedLock(name, lock.put()), ozo::rcInvalidArgument)
        << ozo::ToUtf8(name);
    EXPECT_EQ(lock, nullptr);
  }
  ozo::ref_ptr<ozo::INamedLock> lock;
  EXPECT_EQ(factory_->OpenNamedLock(nullptr, lock.put()), ozo::rcInvalidArgument);
  // 201 bytes in UTF-8, one more than the limit of 200.
  EXPECT_EQ(factory_->OpenNamedLock(std::u16string(201, u'n').c_str(), lock.put()),
            ozo::rcInvalidArgument);
  // Has to come before the accepted names, since the first successful open creates the folder and
  // its parent.
  EXPECT_FALSE(std::filesystem::exists(dir_.NarrowPath("root"))) << "nothing was created";

  // Dots are refused only when they are the whole name. The last name has 8 characters but 11
  // bytes in UTF-8, and the limit counts bytes.
  for (const char16_t* name : {u"VYN", u"a..b", u".hidden", u"Zähler ✓"}) {
    ozo::ref_ptr<ozo::INamedLock> accepted = Open(name);
    ASSERT_NE(accepted, nullptr);
    ozo::types::wstring_t opened_name;
    EXPECT_EQ(accepted->GetName(opened_name), ozo::rcOk);
    EXPECT_EQ(std::u16string(opened_name.begin(), opened_name.end()), name);
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/" + ozo::ToUtf8(name) + ".lock"));
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            1)
      << "lock files stay inside the lock folder";
}

TEST_F(HostNamedLockFactoryTest, LockObjectsOfOneNameExcludeEachOtherAndAreReentrant) {
  ozo::ref_ptr<ozo::INamedLock> first = Open(u"VYN");
  // Shares the open file of `first`, which keeps the registry entry alive. The holder is the lock
  // object and not the thread, so one thread can play both sides.
  ozo::ref_ptr<ozo::INamedLock> second = Open(u"VYN");
  ozo::ref_ptr<ozo::INamedLock> other = Open(u"Other");
  EXPECT_EQ(second->ReleaseLock(), ozo::rcNotLocked);

  ASSERT_EQ(first->Acquire(), ozo::rcOk);
  // A try is a wait whose deadline is now: the same busy outcome becomes rcFalse here and
  // rcOperationTimeout in the timed call below.
  EXPECT_EQ(second->TryAcquire(), ozo::rcFalse);
  EXPECT_EQ(second->AcquireFor(5), ozo::rcOperationTimeout);
  EXPECT_EQ(other->TryAcquire(), ozo::rcOk) << "another name is another lock";

  // The depth goes from 1 to 2, and the release after it brings it back to 1, so the file stays
  // locked. The next release reaches 0 and unlocks it, and the one after that finds no holder.
  EXPECT_EQ(first->TryAcquire(), ozo::rcOk) << "the holder may acquire again";
  EXPECT_EQ(first->ReleaseLock(), ozo::rcOk);
  EXPECT_EQ(second->TryAcquire(), ozo::rcFalse) << "still held once";
  EXPECT_EQ(second->ReleaseLock(), ozo::rcNotLocked);
  EXPECT_EQ(first->ReleaseLock(), ozo::rcOk);
  EXPECT_EQ(first->ReleaseLock(), ozo::rcNotLocked);

  EXPECT_EQ(second->AcquireFor(1000), ozo::rcOk);
  EXPECT_EQ(first->TryAcquire(), ozo::rcFalse);
  // `first` still keeps the shared file open, so no descriptor is closed here; the lock comes free
  // because the destructor releases it.
  second.reset();
  EXPECT_EQ(first->TryAcquire(), ozo::rcOk) << "a destroyed holder gives the lock up";
  EXPECT_EQ(first->ReleaseLock(), ozo::rcOk);
  EXPECT_EQ(other->ReleaseLock(), ozo::rcOk);
}

TEST_F(HostNamedLockFactoryTest, AcquireWaitsForTheHolderOnAnotherThread) {
  ozo::ref_ptr<ozo::INamedLock> held = Open(u"VYN");
  ozo::ref_ptr<ozo::INamedLock> waiting = Open(u"VYN");
  ASSERT_EQ(held->Acquire(), ozo::rcOk);
  std::atomic<bool> released{false};
  // Tells that the thread runs, not that it already waits in Acquire; the results are the same
  // either way.
  std::promise<void> started;
  auto acquirer = std::async(std::launch::async, [&] {
    started.set_value();
    ozo::ResultCode rc = waiting->Acquire();
    EXPECT_TRUE(released.load()) << "acquired while the other object held the lock";
    return rc;
  });
  started.get_future().wait();
  // Set before the release: the other way round, the waiter could wake and still read false.
  released = true;
  ASSERT_EQ(held->ReleaseLock(), ozo::rcOk);
  EXPECT_EQ(acquirer.get(), ozo::rcOk);
  EXPECT_EQ(held->TryAcquire(), ozo::rcFalse);
  // Acquired on the other thread and released on this one, which works because ownership belongs
  // to the object.
  EXPECT_EQ(waiting->ReleaseLock(), ozo::rcOk);
}

TEST_F(HostNamedLockFactoryTest, LockIsHostWideAcrossProcesses) {
  int to_child[2];
  int to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens the lock through a factory of its own over the same folder.
    close(to_child[1]);
    // Each side closes the pipe ends it does not use; a write end left open in the reader would
    // keep Receive from seeing that the other side has gone.
    close(to_parent[0]);
    auto factory = ozo::MakeHostObject<HostNamedLockFactory>(folder_);
    ozo::ref_ptr<ozo::INamedLock> lock;
    // The steps run strictly in order and stop at the first failure. The child holds the lock at
    // H, gives it up after R, reports that with F, and after T tries again while the parent holds
    // it, sending B for busy.
    bool ok = factory->OpenNamedLock(u"VYN", lock.put()) == ozo::rcOk &&
              lock->Acquire() == ozo::rcOk && Send(to_parent[1], 'H') &&
              Receive(to_child[0]) == 'R' && lock->ReleaseLock() == ozo::rcOk &&
              Send(to_parent[1], 'F') && Receive(to_child[0]) == 'T' &&
              Send(to_parent[1], lock->TryAcquire() == ozo::rcFalse ? 'B' : 'X') &&
              Receive(to_child[0]) == 'E';
    // Leaves without returning to the test runner or running exit handlers in the copied process;
    // the exit code carries the result to the parent.
    _exit(ok ? 0 : 1);
  }
  close(to_child[0]);
  close(to_parent[1]);
  // Opened after the fork, so the child inherits no descriptor of it and flock sees two separate
  // opens.
  ozo::ref_ptr<ozo::INamedLock> lock = Open(u"VYN");

  ASSERT_EQ(Receive(to_parent[0]), 'H');
  EXPECT_EQ(lock->TryAcquire(), ozo::rcFalse) << "the child holds it";
  // No object of this process holds the name, so the wait is spent polling flock: pauses of about
  // 1, 2, 4 and 8 ms, then what is left of the 20.
  EXPECT_EQ(lock->AcquireFor(20), ozo::rcOperationTimeout);
  ASSERT_TRUE(Send(to_child[1], 'R'));
  EXPECT_EQ(lock->Acquire(), ozo::rcOk) << "acquired once the child released it";
  ASSERT_EQ(Receive(to_parent[0]), 'F');
  ASSERT_TRUE(Send(to_child[1], 'T'));
  EXPECT_EQ(Receive(to_parent[0]), 'B') << "the child cannot take it while the parent holds it";
  EXPECT_EQ(lock->ReleaseLock(), ozo::rcOk);
  ASSERT_TRUE(Send(to_child[1], 'E'));

  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  close(to_child[1]);
  close(to_parent[0]);
}

}  // namespace
// With a wait limit, Acquire gives up on a holder that never lets go (here a child process that
// holds the lock until it is killed) instead of waiting for ever, and still takes a free lock.
TEST_F(HostNamedLockFactoryTest, ALimitedAcquireGivesUpOnAHolderThatHangs) {
  int to_parent[2];
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(to_parent[0]);
    auto factory = ozo::MakeHostObject<HostNamedLockFactory>(folder_);
    ozo::ref_ptr<ozo::INamedLock> lock;
    if (factory->OpenNamedLock(u"VYN", lock.put()) != ozo::rcOk || lock->Acquire() != ozo::rcOk ||
        !Send(to_parent[1], 'H')) {
      _exit(1);
    }
    // The child stays here holding the lock until SIGKILL ends it, so its own code never releases.
    pause();
    _exit(0);
  }
  close(to_parent[1]);
  auto limited = ozo::MakeHostObject<HostNamedLockFactory>(folder_, 50);
  ozo::ref_ptr<ozo::INamedLock> lock;
  EXPECT_EQ(limited->OpenNamedLock(u"VYN", lock.put()), ozo::rcOk);
  // A plain condition instead of an assertion, because leaving the test here would skip the kill
  // below and leave the child hanging.
  if (Receive(to_parent[0]) == 'H' && lock) {
    EXPECT_EQ(lock->Acquire(), ozo::rcOperationTimeout);
  } else {
    ADD_FAILURE() << "the child did not take the lock";
  }
  kill(child, SIGKILL);
  int status = 0;
  // Once the child is reaped its descriptors are closed, and its flock went with them, so the
  // Acquire below cannot race with its end.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(to_parent[0]);
  ASSERT_TRUE(lock);
  EXPECT_EQ(lock->Acquire(), ozo::rcOk) << "the killed holder's lock is free again";
  EXPECT_EQ(lock->ReleaseLock(), ozo::rcOk);
}

}  // namespace refhost
