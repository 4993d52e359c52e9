// Declarative interface tables: a class names its sub-objects and the ids that select each.
//
//   using Interfaces = ozo::Interfaces<
//       ozo::Entry<IVynCheckerEx, ozo::IObject, IVynChecker, IVynCheckerEx>,
//       ozo::Entry<IVynSendInfoUpdater, IVynSendInfoUpdater>>;
//
// The first entry is the object's identity. Object<T, Factory> and AutoObject<T> answer
// QueryInterface from this table; no class writes AddRef, Release or QueryInterface itself.
#ifndef OZO_INTERFACE_TABLE_H_
#define OZO_INTERFACE_TABLE_H_

#include "ozo/object.h"

namespace ozo {

// One sub-object `Sub` of the class and the interfaces whose ids select it.
template <class Sub, class... Ids>
struct Entry {
  // Stores the sub-object of `self` for `id` and adds a reference; false when no id matches.
  template <class T>
  static bool Match(T* self, InterfaceId id, void** out) {
    if (!((id == Ids::kId) || ...)) {
      return false;
    }
    Sub* sub = static_cast<Sub*>(self);
    *out = sub;
    sub->AddRef();
    return true;
  }
};

// The whole table of a class, in sub-object order.
template <class... Entries>
struct Interfaces {
  // QueryInterface over the table.
  template <class T>
  static ResultCode Query(T* self, InterfaceId id, void** out) {
    if ((Entries::Match(self, id, out) || ...)) {
      return rcOk;
    }
    *out = nullptr;
    return rcInterfaceNotSupported;
  }
};

}  // namespace ozo

#endif  // OZO_INTERFACE_TABLE_H_
