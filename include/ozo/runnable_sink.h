// RunnableSink<T>: an IRunnable embedded in its owner T that calls one member function of T.
//
//   ozo::AutoObject<ozo::RunnableSink<Owner>> sink_;   // a member: no reference counting
//   sink_.Bind(this, &Owner::OnTimer);                  // then hand &sink_ to a timer
#ifndef OZO_RUNNABLE_SINK_H_
#define OZO_RUNNABLE_SINK_H_

#include <functional>

#include "host/runnable.h"
#include "ozo/boundary.h"
#include "ozo/interface_table.h"
#include "ozo/rtl/objbase.h"

namespace ozo {

template <class T>
class RunnableSink : public ObjectRootEx<NoServiceStrategy>, public IRunnable {
 public:
  using Interfaces = ozo::Interfaces<Entry<IRunnable, IObject, IRunnable>>;
  using Method = void (T::*)();

  // Makes Run call `method` of `owner`.
  void Bind(T* owner, Method method) {
    owner_ = owner;
    method_ = method;
  }

  // Calls the bound member function; rcOk, or rcNotInitialized while nothing is bound.
  ResultCode Run() override {
    if (owner_ == nullptr) {
      return rcNotInitialized;
    }
    return Boundary(nullptr, "RunnableSink::Run", [this] { std::invoke(method_, owner_); });
  }

 private:
  T* owner_ = nullptr;
  Method method_ = nullptr;
};

}  // namespace ozo

#endif  // OZO_RUNNABLE_SINK_H_
