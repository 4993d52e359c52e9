// The module's class table: each class id with the function that hands out its factory.
#ifndef MODULE_CLASS_TABLE_H_
#define MODULE_CLASS_TABLE_H_

#include <span>

#include "ozo/object_factory.h"

namespace vyn {

struct ClassTableEntry {
  ozo::ClassId id;
  // Hands out the class's factory; null while the class is not available in this build.
  ozo::IObjectFactory* (*factory)();
};

// The class table in the order in which ids are tested.
std::span<const ClassTableEntry> ClassTable();

// The factory of `class_id`, or null for an id that is unknown or not available.
ozo::IObjectFactory* FindClassFactory(ozo::ClassId class_id);

}  // namespace vyn

#endif  // MODULE_CLASS_TABLE_H_
