/*
 * Carries a raise site, a UTF-16 message and an optional owned inner exception, and turns them
 * into text. DisplayText joins class name, virtual description and raise site for one exception;
 * DisplayChain follows the Inner links and joins those texts into one narrow string. Copying
 * clones the inner exception, so source and copy own separate chains.
 */
#include "ozo/exception.h"

#include <cstdio>

#include "ozo/text.h"

namespace ozo {

Exception::Exception(const char* file, int32_t line, std::u16string message)
    : file_(file), line_(line), message_(std::move(message)) {}

Exception::Exception(const Exception& other)
    : std::exception(other),
      file_(other.file_),
      line_(other.line_),
      message_(other.message_),
      inner_(other.inner_ ? other.inner_->Clone() : nullptr) {}

Exception& Exception::operator=(const Exception& other) {
  if (this != &other) {
    file_ = other.file_;
    line_ = other.line_;
    message_ = other.message_;
    // Clone runs before reset frees the old inner exception, so `other` may itself be part of this
    // object's inner chain.
    inner_.reset(other.inner_ ? other.inner_->Clone() : nullptr);
  }
  return *this;
}

Exception::~Exception() = default;

std::u16string Exception::GetDescription() const {
  return message_;
}

void Exception::SetInner(const Exception& inner) {
  inner_.reset(inner.Clone());
}

ResultCodeException::ResultCodeException(ResultCode code, const char* file, int32_t line,
                                         std::u16string message)
    : ExceptionBase(file, line, std::move(message)), code_(code) {}

std::u16string ResultCodeException::GetDescription() const {
  std::u16string text = Message();
  // Without a message the code stands alone, as in "0x8000004c (Not found)".
  if (!text.empty()) {
    text += u": ";
  }
  char hex[16];
  std::snprintf(hex, sizeof(hex), "0x%08x", static_cast<uint32_t>(code_));
  text += WidenAscii(hex);
  text += u" (";
  text += GetResultCodeMessage(code_);
  text += u")";
  return text;
}

std::u16string DisplayText(const Exception& e) {
  std::u16string text = NarrowToWide(e.what());
  text += u" - ";
  text += e.GetDescription();
  text += u". At ";
  text += NarrowToWide(e.File() != nullptr ? e.File() : "(null)");
  text += u"(";
  text += WidenAscii(std::to_string(e.Line()));
  text += u") ";
  return text;
}

std::string DisplayChain(const Exception& e) {
  std::string chain;
  for (const Exception* item = &e; item != nullptr; item = item->Inner()) {
    if (item != &e) {
      chain += ";";
    }
    std::string narrow;
    bool converted = false;
    // A failed conversion replaces just this element, so the rest of the chain is still reported.
    try {
      converted = Succeeded(WideToNarrow(DisplayText(*item), narrow));
    } catch (const std::bad_cast&) {
      converted = false;
    }
    chain += converted ? narrow : "<Exception display text conversion error>";
  }
  return chain;
}

}  // namespace ozo
