// The module's two exports; everything else in the module is hidden.
#include "module/class_table.h"
#include "ozo/module_lock.h"
#include "vyn/module_exports.h"

#define VYN_EXPORT __attribute__((visibility("default")))

extern "C" {

VYN_EXPORT ozo::ResultCode ozoGetObjectFactory(ozo::IServiceLocator* /*locator*/,
                                               ozo::ClassId class_id,
                                               ozo::IObjectFactory** factory) {
  *factory = vyn::FindClassFactory(class_id);
  // The out pointer was written first, so a failed request leaves null there instead of the
  // caller's old value.
  return *factory != nullptr ? ozo::rcOk : ozo::rcNotImplemented;
}

VYN_EXPORT ozo::ResultCode ozoCanUnloadModule() {
  // The relaxed load reads the count alone and orders no other memory; a nonzero count gives
  // rcFalse.
  return ozo::ModuleLockCount().load(std::memory_order_relaxed) == 0 ? ozo::rcOk : ozo::rcFalse;
}
}
