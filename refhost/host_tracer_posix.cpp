/*
 * Hands out heap buffers for trace text and writes each committed one as a single line to a file
 * or to standard error. A record begins with StartLine, may be enlarged by further StartLine
 * calls, and ends with one CommitLine or DiscardLine, which frees the buffer. Its level travels in
 * a header hidden in front of the text, so a commit needs only the text pointer. Lines are built
 * without a lock; only the writing is serialised.
 */
#include "refhost/host_tracer.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "ozo/boundary.h"
#include "platform/win32_error.h"

namespace refhost {
namespace {

// Every buffer handed out is preceded by this header, which remembers the record's level.
struct alignas(std::max_align_t) BufferHeader {
  int32_t level;
};

// The text part of a buffer.
char* TextOf(BufferHeader* header) {
  return reinterpret_cast<char*>(header + 1);
}

// The header in front of a text part.
BufferHeader* HeaderOf(char* text) {
  return reinterpret_cast<BufferHeader*>(text) - 1;
}

// "2025-03-01T09:15:02.114Z " followed by the thread id and the level.
std::string LinePrefix(int32_t level) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  char text[96];
  // strftime returns the length written, and the next call continues there. Nanoseconds are cut to
  // milliseconds: 114999999 gives 114.
  size_t used = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  snprintf(text + used, sizeof text - used, ".%03ldZ %ld %d ", now.tv_nsec / 1000000L,
           static_cast<long>(gettid()), level);
  return text;
}

// Writes `line` whole to `fd`; the errno of a failure, else 0.
int WriteAll(int fd, const std::string& line) {
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t written = write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    // write may take only part of the data, so the loop goes on with the rest.
    data += written;
    left -= static_cast<size_t>(written);
  }
  return 0;
}

}  // namespace

HostTracer::HostTracer(int32_t max_level)
    : fd_(STDERR_FILENO), owns_fd_(false), max_level_(max_level) {}

HostTracer::HostTracer(int32_t max_level, const std::string& path, bool echo)
    : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)),
      owns_fd_(true),
      echo_(echo),
      max_level_(max_level) {
  // A constructor that throws runs no destructor, and there is no descriptor to close here.
  if (fd_ < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot open trace file " + path);
  }
}

HostTracer::~HostTracer() {
  // Standard error belongs to the process and stays open.
  if (owns_fd_) {
    close(fd_);
  }
}

ozo::ResultCode HostTracer::StartLine(int32_t level, char** buffer, uint32_t size) {
  if (buffer == nullptr) {
    return ozo::rcInvalidArgument;
  }
  if (level == ozo::kTraceGrowBuffer) {
    if (*buffer == nullptr) {
      return ozo::rcInvalidArgument;
    }
    // The header moves with the text, so the level survives. On failure the old block and
    // `*buffer` stay valid, and the caller can still commit or discard.
    void* grown = std::realloc(HeaderOf(*buffer), sizeof(BufferHeader) + size);
    if (grown == nullptr) {
      return ozo::rcOutOfMemory;
    }
    *buffer = TextOf(static_cast<BufferHeader*>(grown));
    return ozo::rcOk;
  }
  *buffer = nullptr;
  // With a maximum of 300, both 700 and 0 end here, with a null buffer.
  if (level <= 0 || level > MaxLevel()) {
    return ozo::rcFalse;
  }
  auto* header = static_cast<BufferHeader*>(std::malloc(sizeof(BufferHeader) + size));
  if (header == nullptr) {
    return ozo::rcOutOfMemory;
  }
  header->level = level;
  *buffer = TextOf(header);
  return ozo::rcOk;
}

ozo::ResultCode HostTracer::CommitLine(char* buffer, uint32_t length) {
  if (buffer == nullptr) {
    return ozo::rcInvalidArgument;
  }
  BufferHeader* header = HeaderOf(buffer);
  // Only building the line in memory can fail.
  auto out_of_memory = []() noexcept {
    return ozo::ResultFromWin32Error(platform::Win32ErrorFromErrno(ENOMEM));
  };
  ozo::ResultCode rc = ozo::Boundary(out_of_memory, [&] {
    std::string line = LinePrefix(header->level);
    line.reserve(line.size() + length + 1);
    for (uint32_t i = 0; i < length; ++i) {
      char c = buffer[i];
      // Keeps one record on one line: "two\nparts\r" becomes "two parts ".
      line.push_back(c == '\n' || c == '\r' ? ' ' : c);
    }
    line.push_back('\n');
    int error = WriteLine(line);
    return error == 0 ? ozo::rcOk : ozo::ResultFromWin32Error(platform::Win32ErrorFromErrno(error));
  });
  // Placed after the boundary so that the buffer is freed even when building or writing the line
  // failed.
  std::free(header);
  return rc;
}

ozo::ResultCode HostTracer::DiscardLine(char* buffer) {
  if (buffer == nullptr) {
    return ozo::rcInvalidArgument;
  }
  std::free(HeaderOf(buffer));
  return ozo::rcOk;
}

int HostTracer::WriteLine(const std::string& line) {
  // One lock covers file and echo, so lines stay whole and in the same order in both.
  std::lock_guard guard(write_mutex_);
  int error = WriteAll(fd_, line);
  if (echo_) {
    WriteAll(STDERR_FILENO, line);  // the file is the record; the echo is only a view
  }
  return error;
}

}  // namespace refhost
