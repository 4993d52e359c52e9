// A tracer that keeps the lines containing given fragments and passes every line on to another
// tracer, which decides as usual whether the line is written. It accepts every level, so the
// lines it keeps are seen whatever the other tracer's level is.
#ifndef TOOLS_VYNHOST_LINE_CAPTURE_TRACER_H_
#define TOOLS_VYNHOST_LINE_CAPTURE_TRACER_H_

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/tracer.h"
#include "ozo/interface_table.h"
#include "ozo/ref_ptr.h"

namespace vynhost {

class LineCaptureTracer : public ozo::ITracer {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::ITracer, ozo::IObject, ozo::ITracer>>;

  // Keeps the lines that contain one of `fragments`; passes all lines to `inner` (may be null).
  LineCaptureTracer(ozo::ref_ptr<ozo::ITracer> inner, std::vector<std::string> fragments);
  ~LineCaptureTracer();
  LineCaptureTracer(const LineCaptureTracer&) = delete;
  LineCaptureTracer& operator=(const LineCaptureTracer&) = delete;

  // The kept lines, oldest first.
  std::vector<std::string> Captured() const;
  // How many kept lines from index `mark` on contain `fragment`.
  size_t CountSince(size_t mark, std::string_view fragment) const;
  // The newest kept line from index `mark` on that contains `fragment`, if any.
  std::optional<std::string> LastSince(size_t mark, std::string_view fragment) const;

  ozo::ResultCode StartLine(int32_t level, char** buffer, uint32_t size) override;
  ozo::ResultCode CommitLine(char* buffer, uint32_t length) override;
  ozo::ResultCode DiscardLine(char* buffer) override;

 private:
  const ozo::ref_ptr<ozo::ITracer> inner_;
  const std::vector<std::string> fragments_;
  mutable std::mutex mutex_;
  // The level of each started line, by its buffer.
  std::map<char*, int32_t> open_;
  std::vector<std::string> captured_;
};

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_LINE_CAPTURE_TRACER_H_
