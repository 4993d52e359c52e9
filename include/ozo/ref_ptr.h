// Counted smart pointer: the only place where references are taken and dropped by hand.
#ifndef OZO_REF_PTR_H_
#define OZO_REF_PTR_H_

#include <cstddef>
#include <type_traits>
#include <utility>

#include "ozo/object.h"

namespace ozo {

template <class T>
class ref_ptr {
 public:
  // Out-parameter adapter for operations that store an untyped interface pointer.
  class VoidOut {
   public:
    explicit VoidOut(ref_ptr& target) : target_(target) {}
    ~VoidOut() { target_.ptr_ = static_cast<T*>(value_); }
    VoidOut(const VoidOut&) = delete;
    VoidOut& operator=(const VoidOut&) = delete;
    operator void**() { return &value_; }

   private:
    ref_ptr& target_;
    void* value_ = nullptr;
  };

  ref_ptr() noexcept = default;
  ref_ptr(std::nullptr_t) noexcept {}
  // Shares `ptr`: takes a reference of its own.
  ref_ptr(T* ptr) noexcept : ptr_(ptr) {
    if (ptr_ != nullptr) {
      ptr_->AddRef();
    }
  }
  ref_ptr(const ref_ptr& other) noexcept : ref_ptr(other.ptr_) {}
  ref_ptr(ref_ptr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  template <class U>
  requires std::is_convertible_v<U*, T*> ref_ptr(const ref_ptr<U>& other)
  noexcept : ref_ptr(other.get()) {}
  template <class U>
  requires std::is_convertible_v<U*, T*> ref_ptr(ref_ptr<U>&& other)
  noexcept : ptr_(other.detach()) {}
  ~ref_ptr() { reset(); }

  ref_ptr& operator=(ref_ptr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }

  // Takes over a reference the caller already owns.
  static ref_ptr Adopt(T* ptr) noexcept {
    ref_ptr result;
    result.ptr_ = ptr;
    return result;
  }

  T* get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  T& operator*() const noexcept { return *ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  // Drops the held reference, if any.
  void reset() noexcept {
    if (T* old = std::exchange(ptr_, nullptr)) {
      old->Release();
    }
  }
  // Gives up the held reference without releasing it.
  [[nodiscard]] T* detach() noexcept { return std::exchange(ptr_, nullptr); }
  // Empties the pointer and returns its address for a typed out parameter.
  T** put() noexcept {
    reset();
    return &ptr_;
  }
  // Empties the pointer and returns an adapter for a `void**` out parameter.
  VoidOut put_void() noexcept {
    reset();
    return VoidOut(*this);
  }

  // Queries the held object for interface I.
  template <class I>
  ResultCode As(ref_ptr<I>& out) const {
    if (ptr_ == nullptr) {
      out.reset();
      return rcInvalidArgument;
    }
    return ptr_->QueryInterface(I::kId, out.put_void());
  }

  friend bool operator==(const ref_ptr& a, const ref_ptr& b) { return a.ptr_ == b.ptr_; }
  friend bool operator==(const ref_ptr& a, std::nullptr_t) { return a.ptr_ == nullptr; }

 private:
  T* ptr_ = nullptr;
};

}  // namespace ozo

#endif  // OZO_REF_PTR_H_
