// The module's two exported functions, as a host declares them.
#ifndef VYN_MODULE_EXPORTS_H_
#define VYN_MODULE_EXPORTS_H_

#include "host/service_locator.h"
#include "ozo/object_factory.h"

extern "C" {

// Hands out the class factory of `class_id`; rcNotImplemented and null for unknown ids.
ozo::ResultCode ozoGetObjectFactory(ozo::IServiceLocator* locator, ozo::ClassId class_id,
                                    ozo::IObjectFactory** factory);

// rcOk when no object of the module is alive, rcFalse otherwise.
ozo::ResultCode ozoCanUnloadModule();

// Pointer types for hosts that resolve the exports with dlsym.
using OzoGetObjectFactoryFn = decltype(&ozoGetObjectFactory);
using OzoCanUnloadModuleFn = decltype(&ozoCanUnloadModule);
}

#endif  // VYN_MODULE_EXPORTS_H_
