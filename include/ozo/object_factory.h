// Class factories and the two policies that decide where an object's memory comes from.
#ifndef OZO_OBJECT_FACTORY_H_
#define OZO_OBJECT_FACTORY_H_

#include <new>

#include "ozo/boundary.h"
#include "ozo/object_impl.h"
#include "ozo/rtl/objbase.h"

namespace ozo {

// Creates objects of one class (interface id 0x80077A33).
struct IObjectFactory : IObject {
  static constexpr InterfaceId kId = 0x80077A33;

  // Creates a new object with `locator` and stores its interface `id` in `out`.
  virtual ResultCode CreateInstance(IServiceLocator* locator, InterfaceId id, void** out) = 0;

 protected:
  ~IObjectFactory() = default;
};

// Memory from the host allocator of the locator; the constructor receives the locator.
struct LocatorObjectFactory {
  // The allocator the object's memory came from; it frees the object.
  using Memory = ref_ptr<IAllocator>;

  // Creates Object<T, LocatorObjectFactory> from `locator` (and `args` after it).
  template <class T, class... Args>
  static ResultCode Create(IServiceLocator* locator, Object<T, LocatorObjectFactory>** out,
                           Args&&... args) {
    *out = nullptr;
    ref_ptr<IAllocator> allocator;
    ResultCode rc = GetService(locator, allocator);
    if (Failed(rc)) {
      return rc;
    }
    using O = Object<T, LocatorObjectFactory>;
    try {
      void* memory = allocator->Alloc(sizeof(O));
      if (memory == nullptr) {
        throw std::bad_alloc();
      }
      try {
        *out = new (memory) O(allocator, locator, std::forward<Args>(args)...);
      } catch (...) {
        allocator->Free(memory);
        throw;
      }
    } catch (...) {
      allocator.reset();
      return ConstructionGuard(locator);
    }
    return rcOk;
  }

  // Runs FinalRelease and the destructor, then gives the memory back to its allocator.
  template <class T>
  static void Destroy(Object<T, LocatorObjectFactory>* object) {
    ref_ptr<IAllocator> allocator = object->TakeMemory();
    object->RunFinalRelease();
    object->~Object();
    allocator->Free(object);
  }
};

// Memory from the process heap; the constructor receives the creator's own arguments.
struct SimpleObjectFactory {
  struct Memory {};

  // Creates Object<T, SimpleObjectFactory> from `args`; failures are traced through
  // `creator_locator` when it is not null and mapped silently otherwise.
  template <class T, class... Args>
  static ResultCode Create(IServiceLocator* creator_locator, Object<T, SimpleObjectFactory>** out,
                           Args&&... args) {
    *out = nullptr;
    try {
      *out = new Object<T, SimpleObjectFactory>(Memory{}, std::forward<Args>(args)...);
    } catch (...) {
      return ConstructionGuard(creator_locator);
    }
    return rcOk;
  }

  // Runs FinalRelease, then deletes the object.
  template <class T>
  static void Destroy(Object<T, SimpleObjectFactory>* object) {
    object->RunFinalRelease();
    delete object;
  }
};

namespace detail {
// Writes "Failed to construct object; result = <hex>" through the locator's tracer.
void TraceConstructionFailure(IServiceLocator* locator, ResultCode code) noexcept;
}  // namespace detail

// The class factory of T: LocatorObjectFactory creation, FinalConstruct, QueryInterface.
template <class T>
class GenericObjectFactory : public ObjectRootEx<NoServiceStrategy>, public IObjectFactory {
 public:
  using Interfaces = ozo::Interfaces<Entry<IObjectFactory, IObject, IObjectFactory>>;

  ResultCode CreateInstance(IServiceLocator* locator, InterfaceId id, void** out) override {
    *out = nullptr;
    Object<T, LocatorObjectFactory>* object = nullptr;
    ResultCode rc = LocatorObjectFactory::Create<T>(locator, &object);
    if (Failed(rc)) {
      return rc;
    }
    if constexpr (HasFinalConstruct<T>) {
      rc = object->FinalConstruct();
      if (Failed(rc)) {
        detail::TraceConstructionFailure(locator, rc);
        object->Release();
        return rc;
      }
    }
    rc = object->QueryInterface(id, out);
    object->Release();
    return rc;
  }
};

}  // namespace ozo

#endif  // OZO_OBJECT_FACTORY_H_
