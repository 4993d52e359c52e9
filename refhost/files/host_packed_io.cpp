#include "refhost/files/host_packed_io.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/host_object.h"
#include "ozo/boundary.h"
#include "ozo/ref_ptr.h"
#include "refhost/files/memory_io.h"
#include "refhost/files/stream_bytes.h"
#include "refhost/host_result.h"

namespace refhost {
namespace {

// Size of one read or write of packed bytes.
constexpr uint32_t kChunk = 64 * 1024;
// zlib window bits for the gzip wrapper.
constexpr int kGzipWindow = 15 + 16;
// The first two bytes of a gzip member.
constexpr unsigned char kGzipMagic[2] = {0x1F, 0x8B};

// Writes all `count` bytes to `target`.
ozo::ResultCode WriteAll(ozo::IIO* target, const unsigned char* data, size_t count) {
  while (count != 0) {
    auto part = static_cast<uint32_t>(std::min<size_t>(count, kChunk));
    uint32_t written = 0;
    ozo::ResultCode rc = target->Write(data, part, &written);
    if (ozo::Failed(rc)) {
      return rc;
    }
    if (written == 0 || written > part) {
      return ozo::rcMediaError;
    }
    data += written;
    count -= written;
  }
  return ozo::rcOk;
}

// A write-only stream that deflates into a target stream in gzip format.
class SqueezedIO : public ozo::IIO {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::IIO, ozo::IObject, ozo::IIO>>;

  explicit SqueezedIO(ozo::ref_ptr<ozo::IIO> target) : target_(std::move(target)) {}
  ~SqueezedIO() {
    if (started_) {
      deflateEnd(&stream_);
    }
  }
  SqueezedIO(const SqueezedIO&) = delete;
  SqueezedIO& operator=(const SqueezedIO&) = delete;

  // Prepares the compressor: rcOutOfMemory when zlib has no memory.
  ozo::ResultCode Start() {
    if (deflateInit2(&stream_, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindow, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      return ozo::rcOutOfMemory;
    }
    started_ = true;
    return ozo::rcOk;
  }

  ozo::ResultCode Read(void*, uint32_t, uint32_t*) override { return ozo::rcNotSupported; }

  ozo::ResultCode Write(const void* buffer, uint32_t count, uint32_t* written) override {
    if ((buffer == nullptr && count != 0) || written == nullptr) {
      return ozo::rcInvalidArgument;
    }
    if (finished_) {
      return ozo::rcInvalidState;
    }
    stream_.next_in = static_cast<Bytef*>(const_cast<void*>(buffer));
    stream_.avail_in = count;
    ozo::ResultCode rc = Pump(Z_NO_FLUSH);
    if (ozo::Failed(rc)) {
      return rc;
    }
    size_ += count;
    *written = count;
    return ozo::rcOk;
  }

  // Only a move to where the stream already is (so that writers that begin with a seek to the
  // start can write a fresh stream).
  ozo::ResultCode Seek(uint32_t origin, int64_t offset, uint64_t* position) override {
    bool here = offset == 0
                    ? origin != ozo::kSeekFromStart || size_ == 0
                    : origin == ozo::kSeekFromStart && static_cast<uint64_t>(offset) == size_;
    if (origin > ozo::kSeekFromEnd || !here) {
      return ozo::rcNotSupported;
    }
    if (position != nullptr) {
      *position = size_;
    }
    return ozo::rcOk;
  }

  ozo::ResultCode GetPosition(uint64_t* position) override { return GetSize(position); }

  ozo::ResultCode GetSize(uint64_t* size) override {
    if (size == nullptr) {
      return ozo::rcInvalidArgument;
    }
    *size = size_;
    return ozo::rcOk;
  }

  // Only the size the stream has.
  ozo::ResultCode SetSize(uint64_t size) override {
    return size == size_ ? ozo::rcOk : ozo::rcNotSupported;
  }

  // Ends the packed data (once) and flushes the target.
  ozo::ResultCode Flush() override {
    if (!finished_) {
      stream_.next_in = nullptr;
      stream_.avail_in = 0;
      ozo::ResultCode rc = Pump(Z_FINISH);
      if (ozo::Failed(rc)) {
        return rc;
      }
      finished_ = true;
    }
    return target_->Flush();
  }

 private:
  // Deflates the pending input with `flush` and writes what comes out.
  ozo::ResultCode Pump(int flush) {
    unsigned char out[kChunk];
    for (;;) {
      stream_.next_out = out;
      stream_.avail_out = sizeof(out);
      int z = deflate(&stream_, flush);
      if (z == Z_STREAM_ERROR) {
        return ozo::rcUnexpected;
      }
      ozo::ResultCode rc = WriteAll(target_.get(), out, sizeof(out) - stream_.avail_out);
      if (ozo::Failed(rc)) {
        return rc;
      }
      bool done =
          flush == Z_FINISH ? z == Z_STREAM_END : stream_.avail_in == 0 && stream_.avail_out != 0;
      if (done) {
        return ozo::rcOk;
      }
    }
  }

  const ozo::ref_ptr<ozo::IIO> target_;
  z_stream stream_{};
  bool started_ = false;
  bool finished_ = false;
  uint64_t size_ = 0;
};

// Most packed bytes read for `limit` unpacked bytes: deflate never grows data by more than a
// few bytes per 16 KiB block, plus the member headers.
uint64_t PackedLimit(uint64_t limit) {
  return limit + limit / 256 + 4096;
}

// Unpacks the gzip members in `packed` into `out`, at most `limit` bytes.
ozo::ResultCode Unsqueeze(std::string_view packed, uint64_t limit, std::string& out) {
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindow) != Z_OK) {
    return ozo::rcOutOfMemory;
  }
  std::unique_ptr<z_stream, decltype(&inflateEnd)> end(&stream, &inflateEnd);
  std::vector<unsigned char> buffer(kChunk);
  size_t position = 0;
  do {
    // Each member begins with the magic; anything else, also after a member, is refused.
    if (packed.size() - position < sizeof(kGzipMagic) ||
        std::memcmp(packed.data() + position, kGzipMagic, sizeof(kGzipMagic)) != 0) {
      return position == 0 ? ozo::rcInvalidSignature : ozo::rcBasesCorrupted;
    }
    if (inflateReset(&stream) != Z_OK) {
      return ozo::rcUnexpected;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data() + position));
    stream.avail_in = static_cast<uInt>(packed.size() - position);
    int z = Z_OK;
    while (z != Z_STREAM_END) {
      stream.next_out = buffer.data();
      stream.avail_out = kChunk;
      z = inflate(&stream, Z_NO_FLUSH);
      size_t produced = kChunk - stream.avail_out;
      if (produced > limit - out.size()) {
        return ozo::rcInvalidSize;
      }
      out.append(reinterpret_cast<const char*>(buffer.data()), produced);
      if (z == Z_MEM_ERROR) {
        return ozo::rcOutOfMemory;
      }
      // Z_BUF_ERROR: no progress because the input ended inside the member.
      if (z != Z_OK && z != Z_STREAM_END) {
        return ozo::rcBasesCorrupted;
      }
    }
    position = packed.size() - stream.avail_in;
  } while (position < packed.size());
  return ozo::rcOk;
}

}  // namespace

ozo::ResultCode HostPackedIOFactory::CreateSqueezedIo(ozo::IIO* target, ozo::IIO** out) {
  if (out == nullptr) {
    return ozo::rcInvalidArgument;
  }
  *out = nullptr;
  if (target == nullptr) {
    return ozo::rcInvalidArgument;
  }
  return ozo::Boundary(ResultFromCurrentException, [&] {
    auto stream = ozo::MakeHostObject<SqueezedIO>(ozo::ref_ptr<ozo::IIO>(target));
    ozo::ResultCode rc = stream->Start();
    if (ozo::Failed(rc)) {
      return rc;
    }
    *out = stream.detach();
    return ozo::rcOk;
  });
}

ozo::ResultCode HostPackedIOFactory::Squeeze(ozo::IIO* source, ozo::IIO* target) {
  if (source == nullptr || target == nullptr) {
    return ozo::rcInvalidArgument;
  }
  return ozo::Boundary(ResultFromCurrentException, [&] {
    ozo::ref_ptr<ozo::IIO> packer;
    ozo::ResultCode rc = CreateSqueezedIo(target, packer.put());
    std::vector<unsigned char> chunk(kChunk);
    while (ozo::Succeeded(rc)) {
      uint32_t read = 0;
      rc = source->Read(chunk.data(), kChunk, &read);
      if (ozo::Failed(rc) || read == 0) {
        break;
      }
      uint32_t written = 0;
      rc = packer->Write(chunk.data(), std::min(read, kChunk), &written);
    }
    return ozo::Failed(rc) ? rc : packer->Flush();
  });
}

ozo::ResultCode HostPackedIOFactory::CreateUnsqueezedIo(ozo::IIO* packed, ozo::IIO** out) {
  if (out == nullptr) {
    return ozo::rcInvalidArgument;
  }
  *out = nullptr;
  if (packed == nullptr) {
    return ozo::rcInvalidArgument;
  }
  return ozo::Boundary(ResultFromCurrentException, [&] {
    std::string input;
    ozo::ResultCode rc = ReadStream(packed, PackedLimit(max_unsqueezed_), input);
    std::string bytes;
    if (ozo::Succeeded(rc)) {
      rc = Unsqueeze(input, max_unsqueezed_, bytes);
    }
    if (ozo::Failed(rc)) {
      return rc;
    }
    *out = ozo::MakeHostObject<MemoryIO>(std::move(bytes)).detach();
    return ozo::rcOk;
  });
}

}  // namespace refhost
