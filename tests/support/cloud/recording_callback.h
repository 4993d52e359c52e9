// A response callback for the tests of the cloud client: it counts its answers, keeps the last
// one and can run a hook inside OnResponse.
#ifndef TESTS_SUPPORT_CLOUD_RECORDING_CALLBACK_H_
#define TESTS_SUPPORT_CLOUD_RECORDING_CALLBACK_H_

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "host/host_object.h"
#include "ozo/interface_table.h"
#include "tests/support/cloud/scripted_service.h"
#include "vynclnt/response_callback.h"

namespace cloud_test {

class RecordingCallback : public vyn::IResponseBuffCallback {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<vyn::IResponseBuffCallback, ozo::IObject, IResponseBuffCallback>>;

  // Runs inside OnResponse, before the answer is recorded.
  void SetHook(std::function<void(ozo::ResultCode)> hook) { hook_ = std::move(hook); }

  void OnResponse(ozo::ResultCode result, const ozo::types::byte_range_t& data) override {
    if (hook_) {
      hook_(result);
    }
    std::lock_guard lock(mutex_);
    ++calls_;
    result_ = result;
    data_.assign(reinterpret_cast<const char*>(data.begin()), data.size());
    changed_.notify_all();
  }

  // Waits for the first answer; false after kTestPatience.
  bool WaitAnswered() const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kTestPatience, [&] { return calls_ > 0; });
  }
  // Number of OnResponse calls so far.
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Result and data of the last answer.
  ozo::ResultCode result() const {
    std::lock_guard lock(mutex_);
    return result_;
  }
  std::string data() const {
    std::lock_guard lock(mutex_);
    return data_;
  }

 private:
  std::function<void(ozo::ResultCode)> hook_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int calls_ = 0;
  ozo::ResultCode result_ = ozo::rcOk;
  std::string data_;
};

// A new recording callback.
inline ozo::ref_ptr<ozo::HostObject<RecordingCallback>> NewCallback() {
  return ozo::MakeHostObject<RecordingCallback>();
}

}  // namespace cloud_test

#endif  // TESTS_SUPPORT_CLOUD_RECORDING_CALLBACK_H_
