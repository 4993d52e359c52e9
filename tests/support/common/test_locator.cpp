/*
 * Looks services up by interface id and word in its own map, then in an optional fallback. An
 * entry without a holder marks a withdrawn service and ends the search, so the fallback is not
 * asked.
 */
#include "tests/support/common/test_locator.h"

#include <utility>

namespace vyn_test {

void TestLocator::SetFallback(ozo::IServiceLocator* fallback) {
  // After the swap this holds the old fallback, which is released once the guard, declared later,
  // has unlocked.
  ozo::ref_ptr<ozo::IServiceLocator> previous(fallback);
  std::lock_guard guard(mutex_);
  std::swap(fallback_, previous);
}

void TestLocator::AddRaw(ozo::InterfaceId id, uint32_t word, ozo::IObject* holder, void* pointer) {
  Service service{ozo::ref_ptr<ozo::IObject>(holder), pointer};
  std::lock_guard guard(mutex_);
  services_[{id, word}] = std::move(service);
}

void TestLocator::Remove(ozo::InterfaceId id, uint32_t word) {
  Service removed;
  std::lock_guard guard(mutex_);
  // The index operator creates an empty entry even for a service never added here, and that entry
  // is what hides the fallback's.
  std::swap(removed, services_[{id, word}]);
}

void TestLocator::Clear() {
  std::map<std::pair<ozo::InterfaceId, uint32_t>, Service> removed;
  ozo::ref_ptr<ozo::IServiceLocator> fallback;
  std::lock_guard guard(mutex_);
  // Withdrawn markers go too, while the request counts stay.
  removed.swap(services_);
  std::swap(fallback, fallback_);
}

int TestLocator::Requests(ozo::InterfaceId id) const {
  std::lock_guard guard(mutex_);
  auto it = requests_.find(id);
  return it != requests_.end() ? it->second : 0;
}

ozo::ResultCode TestLocator::GetService(ozo::InterfaceId id, uint32_t word, void** out) {
  ozo::ref_ptr<ozo::IServiceLocator> fallback;
  {
    std::lock_guard guard(mutex_);
    ++requests_[id];
    auto it = services_.find({id, word});
    if (it != services_.end() && it->second.holder) {
      // The caller's reference is taken under the lock, so a concurrent Remove cannot release the
      // service first.
      it->second.holder->AddRef();
      *out = it->second.pointer;
      return ozo::rcOk;
    }
    // For a withdrawn service fallback stays null, which leads to rcNotFound below.
    if (it == services_.end()) {
      fallback = fallback_;
    }
  }
  // Not under the lock: the fallback may create a module object, which asks for services.
  if (fallback) {
    return fallback->GetService(id, word, out);
  }
  *out = nullptr;
  return ozo::rcNotFound;
}

}  // namespace vyn_test
