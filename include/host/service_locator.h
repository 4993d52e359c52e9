// The host's service locator: every service a module object uses comes from it by id.
#ifndef HOST_SERVICE_LOCATOR_H_
#define HOST_SERVICE_LOCATOR_H_

#include "ozo/object.h"
#include "ozo/ref_ptr.h"

namespace ozo {

struct IServiceLocator : IObject {
  static constexpr InterfaceId kId = 0x5E7A1C01;

  // Stores the service for `id` (the second word is 0 but for the file factory) or null with
  // a negative code when the host has none.
  virtual ResultCode GetService(InterfaceId id, uint32_t word, void** out) = 0;

 protected:
  ~IServiceLocator() = default;
};

// Second GetService word under which the file factory is registered.
inline constexpr uint32_t kFileFactoryServiceWord = 0x325E6BC8;

// Typed GetService: fills `out` with service I; a null locator answers rcInvalidArgument.
template <class I>
ResultCode GetService(IServiceLocator* locator, ref_ptr<I>& out, uint32_t word = 0) {
  if (locator == nullptr) {
    out.reset();
    return rcInvalidArgument;
  }
  return locator->GetService(I::kId, word, out.put_void());
}

// The service I, or null when the host has none.
template <class I>
ref_ptr<I> QueryService(IServiceLocator* locator, uint32_t word = 0) {
  ref_ptr<I> service;
  GetService(locator, service, word);
  return service;
}

}  // namespace ozo

#endif  // HOST_SERVICE_LOCATOR_H_
