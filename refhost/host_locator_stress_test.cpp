// Threads ask the locator for a host service and a module object while it shuts down: each
// answer is a live object or rcInvalidState, and every object is released once the askers have
// given theirs back.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/host_object.h"
#include "refhost/host_locator.h"

namespace refhost {
namespace {

constexpr int kAlive = 42;

template <ozo::InterfaceId Id>
struct IProbe : ozo::IObject {
  static constexpr ozo::InterfaceId kId = Id;
  // kAlive until the object is destroyed.
  virtual int State() = 0;

 protected:
  ~IProbe() = default;
};

// Counts its destruction in `destroyed`.
template <ozo::InterfaceId Id>
class Probe : public IProbe<Id> {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<IProbe<Id>, ozo::IObject, IProbe<Id>>>;

  explicit Probe(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  ~Probe() {
    state_ = 0;
    ++*destroyed_;
  }
  int State() override { return state_; }

 private:
  std::atomic<int>* destroyed_;
  int state_ = kAlive;
};

constexpr ozo::InterfaceId kHostId = 0x7E57D001;
constexpr ozo::InterfaceId kModuleId = 0x7E57D002;

// What one request for interface `Id` got.
enum class Answer { kLive, kStopped, kWrong };

template <ozo::InterfaceId Id>
Answer Ask(HostLocator& locator) {
  void* found = nullptr;
  ozo::ResultCode rc = locator.GetService(Id, 0, &found);
  if (rc == ozo::rcInvalidState && found == nullptr) {
    return Answer::kStopped;
  }
  if (rc != ozo::rcOk || found == nullptr) {
    return Answer::kWrong;
  }
  auto* probe = static_cast<IProbe<Id>*>(found);
  Answer answer = probe->State() == kAlive ? Answer::kLive : Answer::kWrong;
  probe->Release();
  return answer;
}

TEST(HostLocatorStressTest, LookupsWhileShuttingDownGetLiveObjectsOrInvalidState) {
  std::atomic<int> destroyed{0};
  auto locator = ozo::MakeHostObject<HostLocator>();
  locator->AddService<IProbe<kHostId>>(ozo::MakeHostObject<Probe<kHostId>>(&destroyed));
  locator->AddModuleObject({kModuleId},
                           [&](ozo::IServiceLocator*, ozo::ref_ptr<ozo::IObject>& out) {
                             out = ozo::MakeHostObject<Probe<kModuleId>>(&destroyed);
                             return ozo::rcOk;
                           });
  std::atomic<int> ready{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> askers;
  for (int t = 0; t < 6; ++t) {
    askers.emplace_back([&] {
      bool counted = false;
      bool host_stopped = false;
      bool module_stopped = false;
      while (!host_stopped || !module_stopped) {
        Answer host = Ask<kHostId>(*locator);
        Answer module = Ask<kModuleId>(*locator);
        if (host == Answer::kWrong || module == Answer::kWrong ||
            (host_stopped && host != Answer::kStopped) ||
            (module_stopped && module != Answer::kStopped) ||
            (module == Answer::kLive && host == Answer::kStopped)) {
          ++wrong;
        }
        host_stopped = host == Answer::kStopped;
        module_stopped = module == Answer::kStopped;
        if (!counted && host == Answer::kLive && module == Answer::kLive) {
          counted = true;
          ++ready;
        }
      }
    });
  }
  // Every asker has had both objects once before the shutdown starts.
  while (ready.load() < 6) {
    std::this_thread::yield();
  }
  locator->Shutdown();
  for (std::thread& asker : askers) {
    asker.join();
  }
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(destroyed.load(), 2);
  EXPECT_EQ(Ask<kHostId>(*locator), Answer::kStopped);
}

}  // namespace
}  // namespace refhost
