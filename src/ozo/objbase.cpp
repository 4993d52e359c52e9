#include "ozo/rtl/objbase.h"

#include "ozo/exception.h"

namespace ozo {
namespace {

// The raise sites of the two helpers, as the framework's header records them.
constexpr const char* kObjbaseSource = "include/ozo/rtl/objbase";

}  // namespace

ref_ptr<IAllocator> GetAllocator(IServiceLocator* locator) {
  ref_ptr<IAllocator> allocator;
  if (Failed(GetService(locator, allocator)) || !allocator) {
    throw RuntimeError(kObjbaseSource, 130, u"GetAllocator error: can't get interface");
  }
  return allocator;
}

ref_ptr<ITracer> GetTracer(IServiceLocator* locator) {
  ref_ptr<ITracer> tracer;
  if (Failed(GetService(locator, tracer)) || !tracer) {
    throw RuntimeError(kObjbaseSource, 138, u"GetTracer error: can't get interface");
  }
  return tracer;
}

}  // namespace ozo
