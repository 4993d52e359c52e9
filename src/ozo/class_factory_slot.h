// The static class factory of one class: built once, on first request, under its spin lock, and
// destroyed with the module's static data. A class's own source hands out its factory with
//
//   ozo::IObjectFactory* SendCheckerFactory() { return ozo::ClassFactorySlot<SendChecker>::Get(); }
//
// and the module's class table lists those functions. This header belongs to the framework's
// implementation (src/ozo), not to its public headers: it uses the port layer's spin lock.
#ifndef OZO_CLASS_FACTORY_SLOT_H_
#define OZO_CLASS_FACTORY_SLOT_H_

#include <mutex>
#include <optional>

#include "ozo/object_factory.h"
#include "platform/spin_lock.h"

namespace ozo {

template <class T>
class ClassFactorySlot {
 public:
  // The factory of T; the first call builds it. It is destroyed when the module is unloaded.
  static IObjectFactory* Get() {
    std::lock_guard guard(factory_lock_);
    if (!built_) {
      built_ = true;
      factory_.emplace();
    }
    IObjectFactory* factory = &*factory_;
    factory->AddRef();
    return factory;
  }

 private:
  static inline constinit platform::SpinLock factory_lock_;
  static inline constinit bool built_ = false;
  static inline std::optional<AutoObject<GenericObjectFactory<T>>> factory_;
};

}  // namespace ozo

#endif  // OZO_CLASS_FACTORY_SLOT_H_
