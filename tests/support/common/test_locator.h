// A service locator whose services each test can add, remove or replace, optionally over a
// fallback locator (the reference host's): what it does not hold itself comes from there, so a
// test host swaps a few services and keeps the rest.
//
//   locator->SetFallback(host.locator());
//   locator->Add<ozo::ITimer>(manual_timer);    // instead of the host's timer
//   locator->Remove(ozo::IEnvironment::kId);    // hides the host's environment too
#ifndef TESTS_SUPPORT_COMMON_TEST_LOCATOR_H_
#define TESTS_SUPPORT_COMMON_TEST_LOCATOR_H_

#include <map>
#include <mutex>
#include <utility>

#include "host/host_object.h"
#include "host/service_locator.h"

namespace vyn_test {

class TestLocator : public ozo::IServiceLocator {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::IServiceLocator, ozo::IObject>>;

  // Answers the requests for services it does not hold from `fallback` (null: none).
  void SetFallback(ozo::IServiceLocator* fallback);
  // Offers `service` as interface I (replacing an earlier one or the fallback's) under `word`.
  template <class I>
  void Add(I* service, uint32_t word = 0) {
    AddRaw(I::kId, word, service, service);
  }
  template <class I>
  void Add(const ozo::ref_ptr<I>& service, uint32_t word = 0) {
    Add<I>(service.get(), word);
  }
  // Offers an untyped interface pointer under `id`; `holder` keeps it alive.
  void AddRaw(ozo::InterfaceId id, uint32_t word, ozo::IObject* holder, void* pointer);
  // Withdraws the service `id`, also the fallback's.
  void Remove(ozo::InterfaceId id, uint32_t word = 0);
  // Withdraws every service and drops the fallback (breaks cycles between services and the
  // locator).
  void Clear();
  // Number of GetService calls for `id`.
  int Requests(ozo::InterfaceId id) const;

  ozo::ResultCode GetService(ozo::InterfaceId id, uint32_t word, void** out) override;

 private:
  // An offered service; a withdrawn one has no holder and hides the fallback's.
  struct Service {
    ozo::ref_ptr<ozo::IObject> holder;
    void* pointer = nullptr;
  };
  mutable std::mutex mutex_;
  ozo::ref_ptr<ozo::IServiceLocator> fallback_;
  std::map<std::pair<ozo::InterfaceId, uint32_t>, Service> services_;
  std::map<ozo::InterfaceId, int> requests_;
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_COMMON_TEST_LOCATOR_H_
