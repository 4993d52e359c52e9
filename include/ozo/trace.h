// TraceStream: one trace line, formatted only after the host has accepted its level.
//
//   VYN_TRACE(Tracer(), ozo::kTraceDetail) << "Sending " << name << " of " << size << " bytes";
//
// VYN_TRACE writes the module's prefix "vynhlp\t[file:line] "; OZO_TRACE_LINE writes none.
// A refused level costs exactly one tracer call: the insertions are not evaluated. A line borrows
// a tracer reference that the caller holds (it must outlive the line, as a member or a local
// does) and keeps a temporary one, so that no reference is counted for a line of a held tracer.
#ifndef OZO_TRACE_H_
#define OZO_TRACE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "host/tracer.h"
#include "ozo/exception.h"
#include "ozo/ref_ptr.h"

namespace ozo {

// Formatting flags with the standard stream meanings.
enum TraceFlags : uint32_t {
  kTraceSkipBlanks = 0x1,
  kTraceShowBase = 0x8,
  kTraceLeft = 0x40,
  kTraceRight = 0x80,
  kTraceInternal = 0x100,
  kTraceDecimal = 0x200,
  kTraceOctal = 0x400,
  kTraceHex = 0x800,
};

// Manipulators that change the flags of a line.
enum class TraceManip { kHex, kDec, kOct, kShowBase, kNoShowBase, kLeft, kRight, kInternal };
inline constexpr TraceManip hex = TraceManip::kHex;
inline constexpr TraceManip dec = TraceManip::kDec;
inline constexpr TraceManip oct = TraceManip::kOct;
inline constexpr TraceManip showbase = TraceManip::kShowBase;
inline constexpr TraceManip noshowbase = TraceManip::kNoShowBase;
inline constexpr TraceManip left = TraceManip::kLeft;
inline constexpr TraceManip right = TraceManip::kRight;
inline constexpr TraceManip internal = TraceManip::kInternal;

// Minimum width of the next insertion.
struct setw {
  constexpr explicit setw(int32_t w) : width(w) {}
  int32_t width;
};
// Character used to reach the width.
struct setfill {
  constexpr explicit setfill(char c) : fill(c) {}
  char fill;
};

// The module's line prefix: "vynhlp\t[" base name ":" line "] ".
struct TraceSource {
  constexpr TraceSource(const char* file_name, int32_t line_number)
      : file(file_name), line(line_number) {}
  const char* file;
  int32_t line;
};

// Base name of a source path: the part after the last '/' or '\', or the whole path.
const char* TraceBaseName(const char* path);

class TraceStream {
 public:
  // Starts a line at `level` through the tracer `tracer` holds, which must outlive the line;
  // inactive when there is no tracer or the level is off.
  TraceStream(const ref_ptr<ITracer>& tracer, int32_t level) : tracer_(tracer.get()) {
    Start(level);
  }
  // Starts a line at `level` through a tracer reference the line keeps (a temporary).
  TraceStream(ref_ptr<ITracer>&& tracer, int32_t level)
      : owned_(std::move(tracer)), tracer_(owned_.get()) {
    Start(level);
  }
  // Commits the line, or gives the buffer back when an exception is leaving the writer.
  ~TraceStream() {
    if (buffer_ != nullptr) {
      Finish();
    }
  }
  TraceStream(const TraceStream&) = delete;
  TraceStream& operator=(const TraceStream&) = delete;

  // True when the host accepted the level.
  explicit operator bool() const { return active_; }

  TraceStream& operator<<(const char* text);
  TraceStream& operator<<(std::string_view text);
  TraceStream& operator<<(const std::string& text) { return *this << std::string_view(text); }
  TraceStream& operator<<(char c);
  TraceStream& operator<<(int32_t value);
  TraceStream& operator<<(uint32_t value);
  TraceStream& operator<<(int64_t value);
  TraceStream& operator<<(uint64_t value);
  TraceStream& operator<<(const char16_t* text);
  TraceStream& operator<<(std::u16string_view text);
  TraceStream& operator<<(const std::u16string& text) { return *this << std::u16string_view(text); }
  TraceStream& operator<<(const Exception& e);
  TraceStream& operator<<(TraceManip manip);
  TraceStream& operator<<(setw w);
  TraceStream& operator<<(setfill f);
  TraceStream& operator<<(TraceSource source);

  // Current formatting flags.
  uint32_t flags() const { return flags_; }
  // Bytes written so far.
  uint32_t length() const { return length_; }
  // Precision of the line (kept for the stream layout; no insertion uses it).
  int32_t precision() const { return precision_; }
  // Size of the buffer in bytes.
  uint32_t capacity() const { return capacity_; }

 private:
  // Size of the buffer asked for when a line starts.
  static constexpr uint32_t kFirstBufferSize = 512;

  // Asks the tracer for a line at `level`: the one call a refused level costs.
  void Start(int32_t level) {
    if (tracer_ != nullptr && tracer_->StartLine(level, &buffer_, kFirstBufferSize) == rcOk) {
      Accept();
    } else {
      buffer_ = nullptr;
      tracer_ = nullptr;
    }
  }
  // Makes the line active after the tracer accepted its level.
  void Accept();
  // Commits or discards the line (the destructor's work for an accepted line).
  void Finish();
  // Makes room for `n` more bytes; false drops the insertion.
  bool Reserve(uint64_t n);
  // Inserts `body` padded to the width, `prefix` before any internal padding.
  void Insert(std::string_view prefix, std::string_view body);
  void InsertInteger(bool negative, uint64_t magnitude);

  // The reference of a temporary; a held tracer is borrowed.
  ref_ptr<ITracer> owned_;
  ITracer* tracer_;
  char* buffer_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
  uint32_t flags_ = kTraceSkipBlanks | kTraceDecimal;
  int32_t precision_ = 6;
  int32_t width_ = 0;
  char fill_ = ' ';
  bool active_ = false;
  int uncaught_ = 0;
};

}  // namespace ozo

#define OZO_TRACE_LINE(tracer, level)                                            \
  if (::ozo::TraceStream ozo_trace_line_((tracer), (level)); !ozo_trace_line_) { \
  } else                                                                         \
    ozo_trace_line_

#define VYN_TRACE(tracer, level) \
  OZO_TRACE_LINE(tracer, level) << ::ozo::TraceSource(__FILE__, __LINE__)

#endif  // OZO_TRACE_H_
