/*
 * Moves whole contents between streams and strings in chunks of at most 64 KiB. ReadFile opens a
 * file and passes it to ReadStream, which keeps the size bound; WriteStream replaces what a stream
 * holds.
 */
#include "refhost/files/stream_bytes.h"

#include <algorithm>

#include "ozo/file_io.h"
#include "ozo/ref_ptr.h"

namespace refhost {
namespace {

// Size of one read from or write to a stream.
constexpr uint32_t kChunk = 64 * 1024;

}  // namespace

ozo::ResultCode ReadStream(ozo::IIO* stream, uint64_t limit, std::string& bytes) {
  if (stream == nullptr) {
    return ozo::rcInvalidArgument;
  }
  bytes.clear();
  for (;;) {
    size_t start = bytes.size();
    bytes.resize(start + kChunk);
    uint32_t read = 0;
    ozo::ResultCode rc = stream->Read(bytes.data() + start, kChunk, &read);
    if (ozo::Failed(rc)) {
      bytes.clear();
      return rc;
    }
    bytes.resize(start + std::min(read, kChunk));
    if (read == 0) {
      return ozo::rcOk;
    }
    // Tested after each chunk, so at most one chunk beyond the limit is held: with limit 100, 100
    // bytes pass and 101 fail.
    if (bytes.size() > limit) {
      bytes.clear();
      return ozo::rcInvalidSize;
    }
  }
}

ozo::ResultCode ReadFile(std::u16string_view path, uint64_t limit, std::string& bytes) {
  ozo::ref_ptr<ozo::IIO> stream;
  ozo::ResultCode rc = ozo::CreateIOFromFile(path, stream.put());
  if (ozo::Failed(rc)) {
    return rc;
  }
  uint64_t size = 0;
  // Refuses a large file before reading it; if the size cannot be had, the bound in ReadStream
  // still holds.
  if (ozo::Succeeded(stream->GetSize(&size)) && size > limit) {
    return ozo::rcInvalidSize;
  }
  return ReadStream(stream.get(), limit, bytes);
}

ozo::ResultCode WriteStream(ozo::IIO* stream, std::string_view text) {
  if (stream == nullptr) {
    return ozo::rcInvalidArgument;
  }
  ozo::ResultCode rc = stream->Seek(ozo::kSeekFromStart, 0, nullptr);
  while (ozo::Succeeded(rc) && !text.empty()) {
    uint32_t count = static_cast<uint32_t>(std::min<size_t>(text.size(), kChunk));
    uint32_t written = 0;
    rc = stream->Write(text.data(), count, &written);
    // A count of 0 would repeat the loop for ever, and one above the request would take unwritten
    // bytes off text.
    if (ozo::Succeeded(rc) && (written == 0 || written > count)) {
      rc = ozo::rcMediaError;
    }
    if (ozo::Succeeded(rc)) {
      text.remove_prefix(written);
    }
  }
  if (ozo::Succeeded(rc)) {
    // Writing 3 bytes over 10 old ones leaves 7 behind, so the stream is cut at the position after
    // the text.
    uint64_t end = 0;
    rc = stream->GetPosition(&end);
    if (ozo::Succeeded(rc)) {
      rc = stream->SetSize(end);
    }
  }
  return ozo::Succeeded(rc) ? stream->Flush() : rc;
}

}  // namespace refhost
