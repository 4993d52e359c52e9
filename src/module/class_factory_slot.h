// The static class factory of one class: built once, on first request, under its spin lock.
#ifndef MODULE_CLASS_FACTORY_SLOT_H_
#define MODULE_CLASS_FACTORY_SLOT_H_

#include <mutex>
#include <optional>

#include "ozo/object_factory.h"
#include "platform/spin_lock.h"

namespace vyn {

template <class T>
class ClassFactorySlot {
 public:
  // The factory of T; the first call builds it. It is destroyed when the module is unloaded.
  static ozo::IObjectFactory* Get() {
    std::lock_guard guard(factory_lock_);
    if (!built_) {
      built_ = true;
      factory_.emplace();
    }
    ozo::IObjectFactory* factory = &*factory_;
    factory->AddRef();
    return factory;
  }

 private:
  static inline constinit platform::SpinLock factory_lock_;
  static inline constinit bool built_ = false;
  static inline std::optional<ozo::AutoObject<ozo::GenericObjectFactory<T>>> factory_;
};

}  // namespace vyn

#endif  // MODULE_CLASS_FACTORY_SLOT_H_
