/*
 * Hands out heap buffers for trace lines and keeps the text of those committed. StartLine files
 * each new buffer with its level in open_; CommitLine copies the text into lines_ and frees the
 * buffer, while DiscardLine only frees it. A StartLine call at the grow level resizes an open
 * buffer instead. One mutex guards all this state, and each successful commit wakes AwaitTexts.
 */
#include "tests/support/common/recording_tracer.h"

#include <cstdlib>
#include <cstring>

namespace vyn_test {

RecordingTracer::~RecordingTracer() {
  // Buffers neither committed nor discarded are still owned here.
  for (auto& [buffer, level] : open_) {
    std::free(buffer);
  }
}

void RecordingTracer::SetLevel(int32_t level, bool enabled) {
  std::lock_guard guard(mutex_);
  if (enabled) {
    disabled_.erase(level);
  } else {
    disabled_.insert(level);
  }
}

void RecordingTracer::SetRefuseGrowth(bool refuse) {
  std::lock_guard guard(mutex_);
  refuse_growth_ = refuse;
}

std::vector<RecordingTracer::Line> RecordingTracer::Lines() const {
  std::lock_guard guard(mutex_);
  return lines_;
}

std::vector<std::string> RecordingTracer::Texts(int32_t level) const {
  std::lock_guard guard(mutex_);
  std::vector<std::string> texts;
  for (const Line& line : lines_) {
    if (line.level == level) {
      texts.push_back(line.text);
    }
  }
  return texts;
}

std::vector<std::string> RecordingTracer::AwaitTexts(int32_t level, std::string_view prefix,
                                                     size_t count,
                                                     std::chrono::milliseconds wait) const {
  std::unique_lock lock(mutex_);
  std::vector<std::string> texts;
  auto collect = [&] {
    // The predicate runs again on each wake-up, so it starts from empty to avoid duplicates.
    texts.clear();
    for (const Line& line : lines_) {
      if (line.level == level && std::string_view(line.text).starts_with(prefix)) {
        texts.push_back(line.text);
      }
    }
    return texts.size() >= count;
  };
  // The predicate is tested before the first wait, so enough lines already present return at once.
  // The wait releases mutex_, which lets other threads commit; after a timeout, texts holds the
  // matches found so far, perhaps fewer than count.
  committed_.wait_for(lock, wait, collect);
  return texts;
}

bool RecordingTracer::Contains(const std::string& fragment) const {
  std::lock_guard guard(mutex_);
  for (const Line& line : lines_) {
    if (line.text.find(fragment) != std::string::npos) {
      return true;
    }
  }
  return false;
}

void RecordingTracer::Clear() {
  // Open buffers, disabled levels and the growth switch are kept, so a line started before Clear
  // can still be committed after it.
  std::lock_guard guard(mutex_);
  lines_.clear();
  start_calls_ = commit_calls_ = discard_calls_ = 0;
  grow_sizes_.clear();
}

int RecordingTracer::StartCalls() const {
  std::lock_guard guard(mutex_);
  return start_calls_;
}

int RecordingTracer::GrowCalls() const {
  std::lock_guard guard(mutex_);
  return static_cast<int>(grow_sizes_.size());
}

std::vector<uint32_t> RecordingTracer::GrowSizes() const {
  std::lock_guard guard(mutex_);
  return grow_sizes_;
}

int RecordingTracer::CommitCalls() const {
  std::lock_guard guard(mutex_);
  return commit_calls_;
}

int RecordingTracer::DiscardCalls() const {
  std::lock_guard guard(mutex_);
  return discard_calls_;
}

int RecordingTracer::OpenBuffers() const {
  std::lock_guard guard(mutex_);
  return static_cast<int>(open_.size());
}

ozo::ResultCode RecordingTracer::StartLine(int32_t level, char** buffer, uint32_t size) {
  std::lock_guard guard(mutex_);
  if (level == ozo::kTraceGrowBuffer) {
    // Noted before any refusal, so GrowCalls and GrowSizes include failed requests.
    grow_sizes_.push_back(size);
    auto it = open_.find(*buffer);
    if (refuse_growth_ || it == open_.end()) {
      return ozo::rcOutOfMemory;
    }
    int32_t line_level = it->second;
    char* grown = static_cast<char*>(std::realloc(*buffer, size));
    // When realloc fails the old block stays valid and its entry is untouched, so the caller can
    // still commit or discard it.
    if (grown == nullptr) {
      return ozo::rcOutOfMemory;
    }
    open_.erase(it);
    // The buffer is filed again under its new address with the line's own level, since level holds
    // only the grow marker here.
    open_[grown] = line_level;
    *buffer = grown;
    return ozo::rcOk;
  }
  ++start_calls_;
  // A disabled level still counts as a start call, but *buffer is left unwritten and there is
  // nothing to give back.
  if (disabled_.count(level) != 0) {
    return ozo::rcFalse;
  }
  char* fresh = static_cast<char*>(std::malloc(size));
  if (fresh == nullptr) {
    return ozo::rcOutOfMemory;
  }
  open_[fresh] = level;
  *buffer = fresh;
  return ozo::rcOk;
}

ozo::ResultCode RecordingTracer::CommitLine(char* buffer, uint32_t length) {
  std::lock_guard guard(mutex_);
  ++commit_calls_;
  auto it = open_.find(buffer);
  if (it == open_.end()) {
    return ozo::rcInvalidArgument;
  }
  // Copies exactly length bytes, so the buffer needs no terminator; the level is the one given
  // when the line was started.
  lines_.push_back({it->second, std::string(buffer, length)});
  committed_.notify_all();
  open_.erase(it);
  std::free(buffer);
  return ozo::rcOk;
}

ozo::ResultCode RecordingTracer::DiscardLine(char* buffer) {
  std::lock_guard guard(mutex_);
  ++discard_calls_;
  auto it = open_.find(buffer);
  if (it == open_.end()) {
    return ozo::rcInvalidArgument;
  }
  open_.erase(it);
  std::free(buffer);
  return ozo::rcOk;
}

}  // namespace vyn_test
