// The root interface of the object model and the id types that name classes and interfaces.
#ifndef OZO_OBJECT_H_
#define OZO_OBJECT_H_

#include <cstdint>

#include "ozo/result.h"

namespace ozo {

// 32-bit constant that selects an interface in QueryInterface and GetService.
using InterfaceId = uint32_t;

// 32-bit constant that names a class across the module boundary.
using ClassId = uint32_t;

// Root of every interface: slots 0 to 2. Objects are never deleted through an interface.
struct IObject {
  static constexpr InterfaceId kId = 0;

  // Adds a reference and returns the new count.
  virtual uint32_t AddRef() = 0;
  // Drops a reference, destroying the object at zero, and returns the new count.
  virtual uint32_t Release() = 0;
  // Stores the sub-object for `id` (adding a reference) or null with rcInterfaceNotSupported.
  virtual ResultCode QueryInterface(InterfaceId id, void** out) = 0;

 protected:
  ~IObject() = default;
};

// Marker base of event sink interfaces; it has no operations and no id of its own.
struct IEvents : IObject {
 protected:
  ~IEvents() = default;
};

}  // namespace ozo

#endif  // OZO_OBJECT_H_
