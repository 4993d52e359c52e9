/*
 * Hands out line buffers, keeps a copy of a finished line when it contains a wanted fragment, and
 * then writes the line to an inner tracer. StartLine allocates a buffer and records its level, and
 * CommitLine or DiscardLine ends it. The map of open buffers is the ownership record: a pointer
 * that is not in it is refused and never freed. One mutex guards that map and the kept lines. The
 * kept list only grows, so an index into it stays valid as a mark for the later queries.
 */
#include "tools/vynhost/line_capture_tracer.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace vynhost {

LineCaptureTracer::LineCaptureTracer(ozo::ref_ptr<ozo::ITracer> inner,
                                     std::vector<std::string> fragments)
    : inner_(std::move(inner)), fragments_(std::move(fragments)) {}

LineCaptureTracer::~LineCaptureTracer() {
  // Buffers of lines that were started but neither committed nor discarded are still owned here.
  for (auto& [buffer, level] : open_) {
    std::free(buffer);
  }
}

std::vector<std::string> LineCaptureTracer::Captured() const {
  std::lock_guard guard(mutex_);
  return captured_;
}

size_t LineCaptureTracer::CountSince(size_t mark, std::string_view fragment) const {
  std::lock_guard guard(mutex_);
  size_t count = 0;
  // A mark at or past the end skips the loop and gives 0.
  for (size_t i = mark; i < captured_.size(); ++i) {
    count += captured_[i].find(fragment) != std::string::npos ? 1 : 0;
  }
  return count;
}

std::optional<std::string> LineCaptureTracer::LastSince(size_t mark,
                                                        std::string_view fragment) const {
  std::lock_guard guard(mutex_);
  // The counter runs one above the index, so the unsigned value never has to pass below zero: with
  // 3 kept lines and mark 1 it looks at index 2, then at index 1.
  for (size_t i = captured_.size(); i > mark; --i) {
    if (captured_[i - 1].find(fragment) != std::string::npos) {
      return captured_[i - 1];
    }
  }
  return std::nullopt;
}

ozo::ResultCode LineCaptureTracer::StartLine(int32_t level, char** buffer, uint32_t size) {
  if (buffer == nullptr) {
    return ozo::rcInvalidArgument;
  }
  std::lock_guard guard(mutex_);
  if (level == ozo::kTraceGrowBuffer) {
    auto open = open_.find(*buffer);
    if (open == open_.end()) {
      return ozo::rcInvalidArgument;
    }
    char* grown = static_cast<char*>(std::realloc(*buffer, size));
    if (grown == nullptr) {
      return ozo::rcOutOfMemory;
    }
    // Re-keyed in place: no allocation that could fail after the realloc.
    auto node = open_.extract(open);
    // The map is ordered by address, so a moved buffer needs a new key, or a later commit or
    // discard would not find it. The level stays in the node.
    node.key() = grown;
    open_.insert(std::move(node));
    *buffer = grown;
    return ozo::rcOk;
  }
  // malloc(0) may return null, which would look like a lack of memory, so at least one byte is
  // requested.
  char* fresh = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
  if (fresh == nullptr) {
    *buffer = nullptr;
    return ozo::rcOutOfMemory;
  }
  try {
    open_.emplace(fresh, level);
  } catch (...) {
    // The map did not take the buffer, so nothing else would free it.
    std::free(fresh);
    *buffer = nullptr;
    return ozo::rcOutOfMemory;
  }
  *buffer = fresh;
  return ozo::rcOk;
}

ozo::ResultCode LineCaptureTracer::CommitLine(char* buffer, uint32_t length) {
  int32_t level = 0;
  std::unique_ptr<char, decltype(&std::free)> owned(nullptr, &std::free);
  {
    std::lock_guard guard(mutex_);
    auto open = open_.find(buffer);
    if (open == open_.end()) {
      return ozo::rcInvalidArgument;
    }
    level = open->second;
    // Ownership passes from the map to `owned` under the lock. The buffer is then freed on every
    // return below, and a second commit of the same pointer is refused.
    owned.reset(buffer);
    open_.erase(open);
  }
  try {
    std::string_view text(buffer, length);
    // The search runs without the lock, since the fragments are const and the buffer now belongs
    // to this call. The lock is taken just for the append.
    for (const std::string& fragment : fragments_) {
      if (text.find(fragment) != std::string_view::npos) {
        std::lock_guard guard(mutex_);
        captured_.emplace_back(text);
        // A line that matches several fragments is kept once.
        break;
      }
    }
  } catch (...) {
    return ozo::rcOutOfMemory;
  }
  char* line = nullptr;
  // No lock is held while the inner tracer runs. It supplies its own buffer, so the text is
  // copied, under the level given to StartLine. If it refuses the line, the commit still succeeds.
  if (inner_ && inner_->StartLine(level, &line, length) == ozo::rcOk && line != nullptr) {
    std::memcpy(line, buffer, length);
    inner_->CommitLine(line, length);
  }
  return ozo::rcOk;
}

ozo::ResultCode LineCaptureTracer::DiscardLine(char* buffer) {
  std::lock_guard guard(mutex_);
  auto open = open_.find(buffer);
  if (open == open_.end()) {
    return ozo::rcInvalidArgument;
  }
  open_.erase(open);
  std::free(buffer);
  return ozo::rcOk;
}

}  // namespace vynhost
