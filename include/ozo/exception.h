// The framework's exception family: a result code or a message with the raise site.
#ifndef OZO_EXCEPTION_H_
#define OZO_EXCEPTION_H_

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "ozo/result.h"
#include "ozo/source_location.h"

namespace ozo {

// Common base: source file, line, wide message and an optional owned inner exception.
class Exception : public std::exception {
 public:
  Exception(const char* file, int32_t line, std::u16string message = {});
  Exception(const Exception& other);
  Exception& operator=(const Exception& other);
  ~Exception() override;

  // Wide description: the message (result-code exceptions add the code).
  virtual std::u16string GetDescription() const;
  // Raises a copy of this exception as its concrete class.
  virtual void Rethrow() const = 0;
  // A new heap copy of this exception as its concrete class.
  virtual Exception* Clone() const = 0;

  // Path of the source file where the exception was raised.
  const char* File() const { return file_; }
  // Line within File().
  int32_t Line() const { return line_; }
  // The wide message, possibly empty.
  const std::u16string& Message() const { return message_; }
  // The inner exception, or null.
  const Exception* Inner() const { return inner_.get(); }
  // Attaches a copy of `inner` as the inner exception.
  void SetInner(const Exception& inner);

 private:
  const char* file_;
  int32_t line_;
  std::u16string message_;
  std::unique_ptr<Exception> inner_;
};

// Supplies Rethrow and Clone for the concrete class D deriving from B.
template <class D, class B>
class ExceptionBase : public B {
 public:
  using B::B;

  void Rethrow() const override { throw static_cast<const D&>(*this); }
  Exception* Clone() const override { return new D(static_cast<const D&>(*this)); }
};

// A failure described by a message only.
class RuntimeError : public ExceptionBase<RuntimeError, Exception> {
 public:
  using ExceptionBase::ExceptionBase;
  const char* what() const noexcept override { return "RuntimeError"; }
};

// A failure that carries a result code.
class ResultCodeException : public ExceptionBase<ResultCodeException, Exception> {
 public:
  ResultCodeException(ResultCode code, const char* file, int32_t line, std::u16string message = {});
  const char* what() const noexcept override { return "ResultCodeException"; }
  std::u16string GetDescription() const override;
  // The carried code.
  ResultCode Code() const { return code_; }

 private:
  ResultCode code_;
};

// A failed operation raised by CheckResult.
class SystemException : public ExceptionBase<SystemException, ResultCodeException> {
 public:
  using ExceptionBase::ExceptionBase;
  const char* what() const noexcept override { return "SystemException"; }
};

// A failed lock operation.
class CheckResultFailedException
    : public ExceptionBase<CheckResultFailedException, ResultCodeException> {
 public:
  using ExceptionBase::ExceptionBase;
  const char* what() const noexcept override { return "CheckResultFailedException"; }
};

namespace contract {

// Broken precondition; recognised by the boundaries, never raised by the module.
class RequireViolation : public ExceptionBase<RequireViolation, Exception> {
 public:
  using ExceptionBase::ExceptionBase;
};
// Broken invariant; recognised by the boundaries, never raised by the module.
class InvariantViolation : public ExceptionBase<InvariantViolation, Exception> {
 public:
  using ExceptionBase::ExceptionBase;
};
// Broken postcondition; recognised by the boundaries, never raised by the module.
class EnsureViolation : public ExceptionBase<EnsureViolation, Exception> {
 public:
  using ExceptionBase::ExceptionBase;
};

}  // namespace contract

// Raises SystemException with `code` and `message` when `code` is negative.
inline void CheckResult(ResultCode code, std::u16string_view message = {},
                        SourceLocation where = SourceLocation::Current()) {
  if (Failed(code)) {
    throw SystemException(code, where.file, where.line, std::u16string(message));
  }
}

// Display text of one exception: what(), " - ", description, ". At ", file "(" line ") ".
std::u16string DisplayText(const Exception& e);

// Display text of the exception and its inner chain, narrow, elements separated by ";".
std::string DisplayChain(const Exception& e);

}  // namespace ozo

#endif  // OZO_EXCEPTION_H_
