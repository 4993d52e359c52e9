// Tests: an update sink that records what it is told and lets a test wait for it.
#ifndef TESTS_SUPPORT_REFHOST_UPDATE_EVENTS_TEST_SINK_H_
#define TESTS_SUPPORT_REFHOST_UPDATE_EVENTS_TEST_SINK_H_

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_object.h"
#include "host/update_events.h"
#include "ozo/text.h"

namespace refhost_test {

class RecordingUpdateSink : public updater::IUpdateEvents {
 public:
  using Interfaces = ozo::Interfaces<
      ozo::Entry<updater::IUpdateEvents, ozo::IObject, ozo::IEvents, updater::IUpdateEvents>>;

  // One call as text: "started VYN", "update VYN a.xml b.xml", "failed VYN 8000004c".
  std::vector<std::string> Calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
  }
  // Waits at most 10 s until some call satisfies `match`.
  bool WaitFor(const std::function<bool(const std::string&)>& match) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const std::string& call : calls_) {
        if (match(call)) {
          return true;
        }
      }
      return false;
    });
  }
  // Runs in every OnUpdate, after it is recorded.
  std::function<void()> on_update;

  ozo::ResultCode OnUpdateStarted(const ozo::types::wstring_t& component) override {
    Record("started " + Narrow(component));
    return ozo::rcOk;
  }
  ozo::ResultCode OnUpdate(const updater::UpdateInfo& info) override {
    std::string call = "update " + Narrow(info.component);
    for (const updater::FileInfo& file : info.files) {
      call += " " + Narrow(file.filename);
    }
    Record(call);
    if (on_update) {
      on_update();
    }
    return ozo::rcOk;
  }
  ozo::ResultCode OnUpdateFailed(const ozo::types::wstring_t& component,
                                 ozo::ResultCode code) override {
    char hex[16];
    snprintf(hex, sizeof(hex), "%08x", static_cast<uint32_t>(code));
    Record("failed " + Narrow(component) + " " + hex);
    return ozo::rcOk;
  }

 private:
  static std::string Narrow(const ozo::types::wstring_t& text) {
    return ozo::ToUtf8(std::u16string_view(text));
  }
  void Record(std::string call) {
    std::lock_guard guard(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
};

}  // namespace refhost_test

#endif  // TESTS_SUPPORT_REFHOST_UPDATE_EVENTS_TEST_SINK_H_
