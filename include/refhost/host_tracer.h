// The reference host's tracer: one line per record on standard error or appended to a file.
//
// Each line reads "<UTC time> <thread id> <level> <text>", for example
//   2025-03-01T09:15:02.114Z 48211 700 vynhlp\t[send_checker.cpp:88] Construct SendChecker...
// Records of levels 1 to the maximum level are written; the maximum can change at any time.
// Line breaks inside a record are written as blanks, so every record stays one line.
#ifndef REFHOST_HOST_TRACER_H_
#define REFHOST_HOST_TRACER_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "host/tracer.h"
#include "ozo/interface_table.h"

namespace refhost {

class HostTracer : public ozo::ITracer {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::ITracer, ozo::IObject, ozo::ITracer>>;

  // Writes to standard error.
  explicit HostTracer(int32_t max_level);
  // Appends to the file at `path`, created when missing with mode 0600 (the trace may quote
  // payloads), and with `echo` also writes every line to standard error; raises
  // std::system_error naming the file.
  HostTracer(int32_t max_level, const std::string& path, bool echo = false);
  ~HostTracer();
  HostTracer(const HostTracer&) = delete;
  HostTracer& operator=(const HostTracer&) = delete;

  // Records levels 1 to `max_level` from now on; 0 records nothing.
  void SetMaxLevel(int32_t max_level) { max_level_.store(max_level, std::memory_order_relaxed); }
  // The current maximum level.
  int32_t MaxLevel() const { return max_level_.load(std::memory_order_relaxed); }

  // A fresh buffer of `size` bytes for a record of `level` (rcFalse and null when the level is
  // off), or with ozo::kTraceGrowBuffer `*buffer` enlarged to `size` bytes, its content kept.
  ozo::ResultCode StartLine(int32_t level, char** buffer, uint32_t size) override;
  // Writes the first `length` bytes of `buffer` as one line and frees the buffer.
  ozo::ResultCode CommitLine(char* buffer, uint32_t length) override;
  // Frees the buffer of an abandoned record.
  ozo::ResultCode DiscardLine(char* buffer) override;

 private:
  // Writes `line` whole, under the write lock; the errno of a failure, else 0.
  int WriteLine(const std::string& line);

  int fd_;
  bool owns_fd_;
  bool echo_ = false;
  std::atomic<int32_t> max_level_;
  std::mutex write_mutex_;
};

}  // namespace refhost

#endif  // REFHOST_HOST_TRACER_H_
