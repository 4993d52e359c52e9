// Object base: the service strategies, ObjectRootEx and the allocator and tracer helpers.
#ifndef OZO_RTL_OBJBASE_H_
#define OZO_RTL_OBJBASE_H_

#include "host/allocator.h"
#include "host/service_locator.h"
#include "host/tracer.h"
#include "ozo/ref_ptr.h"

namespace ozo {

// The host allocator; raises RuntimeError "GetAllocator error: can't get interface".
ref_ptr<IAllocator> GetAllocator(IServiceLocator* locator);

// The host tracer; raises RuntimeError "GetTracer error: can't get interface".
ref_ptr<ITracer> GetTracer(IServiceLocator* locator);

// Keeps no host service.
class NoServiceStrategy {
 public:
  NoServiceStrategy() = default;
};

// Keeps the service locator (which may be null); other services are requested when needed.
class DirectServiceStrategy {
 public:
  explicit DirectServiceStrategy(IServiceLocator* locator) : locator_(locator) {}

  // The kept locator.
  IServiceLocator* Locator() const { return locator_.get(); }
  // The tracer, requested from the locator for each use (raises when the host has none).
  ref_ptr<ITracer> Tracer() const { return GetTracer(locator_.get()); }
  // The allocator, requested from the locator (raises when the host has none).
  ref_ptr<IAllocator> Allocator() const { return GetAllocator(locator_.get()); }

 private:
  ref_ptr<IServiceLocator> locator_;
};

// Keeps the locator, then the allocator, then the tracer, obtained at construction.
class StoreServiceStrategy : public DirectServiceStrategy {
 public:
  explicit StoreServiceStrategy(IServiceLocator* locator)
      : DirectServiceStrategy(locator),
        allocator_(GetAllocator(locator)),
        tracer_(GetTracer(locator)) {}

  // The kept tracer.
  const ref_ptr<ITracer>& Tracer() const { return tracer_; }
  // The kept allocator.
  const ref_ptr<IAllocator>& Allocator() const { return allocator_; }

 private:
  ref_ptr<IAllocator> allocator_;
  ref_ptr<ITracer> tracer_;
};

// Base of every class of the object model; holds what the strategy keeps.
template <class Strategy>
class ObjectRootEx : public Strategy {
 public:
  using Strategy::Strategy;
};

}  // namespace ozo

#endif  // OZO_RTL_OBJBASE_H_
