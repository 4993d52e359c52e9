/*
 * Builds one trace line in a buffer obtained from the tracer. Accept notes the starting state, the
 * operators turn values into text, and Insert pads that text and appends it after Reserve has made
 * room. Finish then commits the line or discards it. Base, adjustment and fill stay set until
 * changed, while a width serves one insertion only.
 */
#include "ozo/trace.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "ozo/hex_text.h"
#include "ozo/text.h"

namespace ozo {
namespace {

// The bits of a group exclude each other, so a manipulator clears the whole group before it sets
// its own.
constexpr uint32_t kBaseFlags = kTraceDecimal | kTraceOctal | kTraceHex;
constexpr uint32_t kAdjustFlags = kTraceLeft | kTraceRight | kTraceInternal;

}  // namespace

// Returns a pointer into `path`, not a copy, so the result lives only as long as `path`. Both
// separators count on every platform, and a path that ends in one gives an empty name.
const char* TraceBaseName(const char* path) {
  if (path == nullptr) {
    return nullptr;
  }
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') {
      base = p + 1;
    }
  }
  return base;
}

// Remembers how many exceptions are already in flight, so that Finish reacts only to new ones.
// With no buffer yet the capacity is 0, and the first Reserve asks the tracer for one.
void TraceStream::Accept() {
  uncaught_ = std::uncaught_exceptions();
  active_ = true;
  capacity_ = buffer_ != nullptr ? kFirstBufferSize : 0;
}

void TraceStream::Finish() {
  // A line begun during unwinding, with one exception in flight, is still committed if the count
  // is 1 here; at 2 its own formatting has failed.
  if (std::uncaught_exceptions() > uncaught_) {
    tracer_->DiscardLine(buffer_);
  } else {
    tracer_->CommitLine(buffer_, length_);
  }
}

// Makes room for `n` more characters after length_. If the tracer refuses, the text so far is
// dropped, but the stream stays active and the next insertion asks again.
bool TraceStream::Reserve(uint64_t n) {
  if (!active_) {
    return false;
  }
  // The sum is taken in 64 bits, so a length beyond 32 bits is refused instead of wrapping.
  uint64_t needed = static_cast<uint64_t>(length_) + n;
  if (needed > std::numeric_limits<uint32_t>::max()) {
    return false;
  }
  if (needed <= capacity_ && buffer_ != nullptr) {
    return true;
  }
  // Doubling keeps the number of growths low; a larger need is asked for exactly. Capacity 512
  // with 600 needed gives 1024, with 3100 needed gives 3100.
  uint64_t grown = std::max<uint64_t>(2ull * capacity_, needed);
  uint32_t size =
      static_cast<uint32_t>(std::min<uint64_t>(grown, std::numeric_limits<uint32_t>::max()));
  if (tracer_->StartLine(kTraceGrowBuffer, &buffer_, size) == rcOk && buffer_ != nullptr) {
    capacity_ = size;
    return true;
  }
  length_ = 0;
  capacity_ = 0;
  return false;
}

void TraceStream::Insert(std::string_view prefix, std::string_view body) {
  uint64_t item = prefix.size() + body.size();
  // Prefix and body count together: width 8 with "0x" and "2a" leaves 4 fill characters.
  uint64_t pad = width_ > 0 && static_cast<uint64_t>(width_) > item ? width_ - item : 0;
  // Cleared before Reserve, so the width is used up even if the insertion fails.
  width_ = 0;
  if (!Reserve(item + pad)) {
    return;
  }
  char* out = buffer_ + length_;
  auto put = [&out](std::string_view part) {
    // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
    if (!part.empty()) {
      std::memcpy(out, part.data(), part.size());
      out += part.size();
    }
  };
  auto fill = [&out, this](uint64_t count) {
    std::memset(out, fill_, count);
    out += count;
  };
  uint32_t adjust = flags_ & kAdjustFlags;
  if (adjust == kTraceLeft) {
    put(prefix);
    put(body);
    fill(pad);
  } else if (adjust == kTraceInternal) {
    put(prefix);
    fill(pad);
    put(body);
  } else {
    fill(pad);
    put(prefix);
    put(body);
  }
  length_ = static_cast<uint32_t>(out - buffer_);
}

void TraceStream::InsertInteger(bool negative, uint64_t magnitude) {
  unsigned base = (flags_ & kTraceHex) ? 16 : (flags_ & kTraceOctal) ? 8 : 10;
  // As a standard stream writes it, show-base gives zero no prefix: it reads "0".
  bool show_base = (flags_ & kTraceShowBase) != 0 && magnitude != 0;
  char digits[32];
  // Digits are written backwards from the end. The longest case, 64 bits in octal, takes 22 of the
  // 32 places.
  char* end = digits + sizeof(digits);
  char* p = end;
  // The body runs at least once, so zero yields "0".
  do {
    *--p = kHexDigits[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  std::string_view prefix;
  if (base == 10 && negative) {
    prefix = "-";
  } else if (show_base && base == 16) {
    prefix = "0x";
  } else if (show_base && base == 8) {
    prefix = "0";
  }
  Insert(prefix, std::string_view(p, static_cast<size_t>(end - p)));
}

TraceStream& TraceStream::operator<<(const char* text) {
  return *this << std::string_view(text != nullptr ? text : "(null)");
}

TraceStream& TraceStream::operator<<(std::string_view text) {
  Insert({}, text);
  return *this;
}

TraceStream& TraceStream::operator<<(char c) {
  Insert({}, std::string_view(&c, 1));
  return *this;
}

TraceStream& TraceStream::operator<<(int32_t value) {
  return *this << static_cast<int64_t>(value);
}

TraceStream& TraceStream::operator<<(uint32_t value) {
  return *this << static_cast<uint64_t>(value);
}

TraceStream& TraceStream::operator<<(int64_t value) {
  bool decimal = !(flags_ & (kTraceHex | kTraceOctal));
  if (decimal) {
    // Negating after the cast is defined for the smallest int64_t too, where `-value` would
    // overflow.
    uint64_t magnitude =
        value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    InsertInteger(value < 0, magnitude);
  } else if (value >= std::numeric_limits<int32_t>::min() &&
             value <= std::numeric_limits<int32_t>::max()) {
    // In hex and octal a value that fits 32 bits shows its 32-bit pattern: -1 reads "ffffffff",
    // not sixteen f's.
    InsertInteger(false, static_cast<uint32_t>(static_cast<int32_t>(value)));
  } else {
    InsertInteger(false, static_cast<uint64_t>(value));
  }
  return *this;
}

TraceStream& TraceStream::operator<<(uint64_t value) {
  InsertInteger(false, value);
  return *this;
}

TraceStream& TraceStream::operator<<(const char16_t* text) {
  if (text == nullptr) {
    return *this << "(null)";
  }
  return *this << std::u16string_view(text);
}

TraceStream& TraceStream::operator<<(std::u16string_view text) {
  // An inactive stream would drop the text anyway, so the conversion is skipped.
  if (!active_) {
    return *this;
  }
  std::string narrow;
  AppendWideLossy(text, narrow);
  Insert({}, narrow);
  return *this;
}

TraceStream& TraceStream::operator<<(const Exception& e) {
  if (!active_) {
    return *this;
  }
  Insert({}, DisplayChain(e));
  return *this;
}

TraceStream& TraceStream::operator<<(TraceManip manip) {
  switch (manip) {
    case TraceManip::kHex:
      flags_ = (flags_ & ~kBaseFlags) | kTraceHex;
      break;
    case TraceManip::kDec:
      flags_ = (flags_ & ~kBaseFlags) | kTraceDecimal;
      break;
    case TraceManip::kOct:
      flags_ = (flags_ & ~kBaseFlags) | kTraceOctal;
      break;
    case TraceManip::kShowBase:
      flags_ |= kTraceShowBase;
      break;
    case TraceManip::kNoShowBase:
      flags_ &= ~kTraceShowBase;
      break;
    case TraceManip::kLeft:
      flags_ = (flags_ & ~kAdjustFlags) | kTraceLeft;
      break;
    case TraceManip::kRight:
      flags_ = (flags_ & ~kAdjustFlags) | kTraceRight;
      break;
    case TraceManip::kInternal:
      flags_ = (flags_ & ~kAdjustFlags) | kTraceInternal;
      break;
  }
  return *this;
}

TraceStream& TraceStream::operator<<(setw w) {
  width_ = w.width;
  return *this;
}

TraceStream& TraceStream::operator<<(setfill f) {
  fill_ = f.fill;
  return *this;
}

TraceStream& TraceStream::operator<<(TraceSource source) {
  // Goes through the ordinary operators, so a null file reads "(null)" and the line number follows
  // the current base: 42 becomes "2a" after hex.
  return *this << "vynhlp\t[" << TraceBaseName(source.file) << ':' << source.line << "] ";
}

}  // namespace ozo
