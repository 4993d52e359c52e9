// A tracer that keeps every committed line, with per-level switches and per-slot call counts.
#ifndef TESTS_SUPPORT_COMMON_RECORDING_TRACER_H_
#define TESTS_SUPPORT_COMMON_RECORDING_TRACER_H_

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/tracer.h"
#include "ozo/interface_table.h"

namespace vyn_test {

class RecordingTracer : public ozo::ITracer {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::ITracer, ozo::IObject, ozo::ITracer>>;

  struct Line {
    int32_t level;
    std::string text;
  };

  ~RecordingTracer();

  // Switches recording of `level` on or off (all levels are on at first).
  void SetLevel(int32_t level, bool enabled);
  // Makes requests for a larger buffer fail.
  void SetRefuseGrowth(bool refuse);
  // The committed lines, oldest first.
  std::vector<Line> Lines() const;
  // The texts of the committed lines at `level`.
  std::vector<std::string> Texts(int32_t level) const;
  // The texts of the committed lines at `level` that start with `prefix`, once there are at
  // least `count` of them or `wait` has passed (lines written by another thread after an answer
  // was sent, such as a server's log, arrive a moment later).
  std::vector<std::string> AwaitTexts(int32_t level, std::string_view prefix, size_t count,
                                      std::chrono::milliseconds wait) const;
  // True when some committed line contains `fragment`.
  bool Contains(const std::string& fragment) const;
  // Forgets the committed lines and the call counts.
  void Clear();

  // Calls of StartLine that start a line.
  int StartCalls() const;
  // Calls of StartLine with the grow level, and the sizes asked for.
  int GrowCalls() const;
  std::vector<uint32_t> GrowSizes() const;
  // Calls of CommitLine and DiscardLine.
  int CommitCalls() const;
  int DiscardCalls() const;
  // Buffers handed out and not given back.
  int OpenBuffers() const;

  ozo::ResultCode StartLine(int32_t level, char** buffer, uint32_t size) override;
  ozo::ResultCode CommitLine(char* buffer, uint32_t length) override;
  ozo::ResultCode DiscardLine(char* buffer) override;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable committed_;
  std::set<int32_t> disabled_;
  bool refuse_growth_ = false;
  std::map<char*, int32_t> open_;
  std::vector<Line> lines_;
  int start_calls_ = 0;
  int commit_calls_ = 0;
  int discard_calls_ = 0;
  std::vector<uint32_t> grow_sizes_;
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_COMMON_RECORDING_TRACER_H_
