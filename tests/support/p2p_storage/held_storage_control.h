// A storage control for the send task's tests: each upload pass counts itself, waits while the
// test holds the passes, and answers the code the test set. Nothing is stored or sent.
//
//   auto storage = ozo::MakeHostObject<vyn_test::HeldStorageControl>();
//   storage->Hold();                    // passes from now on wait ...
//   ... task->Start(nullptr, sink) ...  // ... here, inside SendAllFiles
//   EXPECT_TRUE(storage->AwaitPasses(1));
//   storage->Let();                     // the waiting pass and later ones go on
#ifndef TESTS_SUPPORT_P2P_STORAGE_HELD_STORAGE_CONTROL_H_
#define TESTS_SUPPORT_P2P_STORAGE_HELD_STORAGE_CONTROL_H_

#include <condition_variable>
#include <mutex>

#include "ozo/interface_table.h"
#include "vyn/p2p_storage_control.h"

namespace vyn_test {

class HeldStorageControl : public vyn::IP2PStorageControl {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<vyn::IP2PStorageControl, ozo::IObject, vyn::IP2PStorageControl>>;

  // Makes the passes that begin from now on wait until Let is called.
  void Hold();
  // Lets the waiting passes go on; later passes do not wait.
  void Let();
  // SendAllFiles answers `rc` from now on (at first rcOk).
  void SetResult(ozo::ResultCode rc);
  // Waits until at least `count` passes have begun; false when that took over 10 seconds.
  bool AwaitPasses(int count) const;
  // Passes begun so far.
  int Passes() const;
  // Passes waiting at the hold now.
  int Waiting() const;
  // Most passes in progress at the same time so far.
  int MostAtOnce() const;

  // Counts the pass, waits while held, answers the set code.
  ozo::ResultCode SendAllFiles() override;
  // Not used by the task: rcNotImplemented.
  ozo::ResultCode RemoveObject(const uint8_t* md5) override;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool held_ = false;
  ozo::ResultCode result_ = ozo::rcOk;
  int passes_ = 0;
  int waiting_ = 0;
  int running_ = 0;
  int most_at_once_ = 0;
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_P2P_STORAGE_HELD_STORAGE_CONTROL_H_
