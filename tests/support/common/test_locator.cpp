#include "tests/support/common/test_locator.h"

namespace vyn_test {

void TestLocator::AddRaw(ozo::InterfaceId id, uint32_t word, ozo::IObject* holder,
                         void* pointer) {
  Service service{ozo::ref_ptr<ozo::IObject>(holder), pointer};
  std::lock_guard guard(mutex_);
  services_[{id, word}] = std::move(service);
}

void TestLocator::Remove(ozo::InterfaceId id, uint32_t word) {
  Service removed;
  std::lock_guard guard(mutex_);
  auto it = services_.find({id, word});
  if (it != services_.end()) {
    removed = std::move(it->second);
    services_.erase(it);
  }
}

void TestLocator::Clear() {
  std::map<std::pair<ozo::InterfaceId, uint32_t>, Service> removed;
  std::lock_guard guard(mutex_);
  removed.swap(services_);
}

int TestLocator::Requests(ozo::InterfaceId id) const {
  std::lock_guard guard(mutex_);
  auto it = requests_.find(id);
  return it != requests_.end() ? it->second : 0;
}

ozo::ResultCode TestLocator::GetService(ozo::InterfaceId id, uint32_t word, void** out) {
  std::lock_guard guard(mutex_);
  ++requests_[id];
  auto it = services_.find({id, word});
  if (it == services_.end()) {
    *out = nullptr;
    return ozo::rcNotFound;
  }
  it->second.holder->AddRef();
  *out = it->second.pointer;
  return ozo::rcOk;
}

}  // namespace vyn_test
