// Reading a cache file of 8 MiB through CryptedIO against plain reads of the same file with the
// file stream, in the chunk sizes the storage uses (32 KiB) and smaller ones. The file is in the
// page cache after the first pass, so the difference is the cost of the transformation.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ozo/file_io.h"
#include "ozo/ref_ptr.h"
#include "ozo/text.h"
#include "p2p_file_storage/cache_key.h"
#include "p2p_file_storage/crypted_io.h"

namespace {

constexpr size_t kFileSize = 8u << 20;

// Stops the run when `ok` is false.
void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "crypted_io_bench: %s failed\n", what);
    std::exit(1);
  }
}

// A temporary file of kFileSize bytes, removed at exit.
class CacheFile {
 public:
  CacheFile() {
    std::string name = "/tmp/vyn_crypted_io_bench.XXXXXX";
    int fd = ::mkstemp(name.data());
    Require(fd >= 0, "mkstemp");
    path_ = name;
    std::vector<uint8_t> bytes(kFileSize);
    uint32_t state = 1;
    for (uint8_t& b : bytes) {
      state = state * 1103515245u + 12345u;
      b = static_cast<uint8_t>(state >> 16);
    }
    Require(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write");
    ::close(fd);
  }
  ~CacheFile() { std::remove(path_.c_str()); }
  std::u16string Path() const { return ozo::FromUtf8(path_); }

 private:
  std::string path_;
};

const CacheFile& File() {
  static const CacheFile file;
  return file;
}

// Reads `io` from its position to the end in reads of the buffer's size; the bytes read.
uint64_t ReadToEnd(ozo::IIO* io, std::vector<uint8_t>& buffer) {
  uint64_t total = 0;
  for (;;) {
    uint32_t read = 0;
    Require(ozo::Succeeded(io->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &read)),
            "Read");
    if (read == 0) {
      return total;
    }
    benchmark::DoNotOptimize(buffer.data());
    total += read;
  }
}

// One pass over the file per iteration, opened afresh as the storage does, through `wrap`.
template <class Wrap>
void ReadFile(benchmark::State& state, Wrap wrap) {
  std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)));
  const std::u16string path = File().Path();
  for (auto _ : state) {
    ozo::ref_ptr<ozo::IIO> file;
    Require(ozo::Succeeded(ozo::CreateIOFromFile(path, file.put())), "CreateIOFromFile");
    ozo::ref_ptr<ozo::IIO> io = wrap(file);
    Require(ozo::Succeeded(io->Seek(ozo::kSeekFromStart, 0, nullptr)), "Seek");
    Require(ReadToEnd(io.get(), buffer) == kFileSize, "reading the whole file");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_PlainRead(benchmark::State& state) {
  ReadFile(state, [](const ozo::ref_ptr<ozo::IIO>& file) { return file; });
}

void BM_CryptedRead(benchmark::State& state) {
  const vyn::CacheKey key = vyn::CacheKey::BuiltIn();
  ReadFile(state, [&](const ozo::ref_ptr<ozo::IIO>& file) {
    ozo::ref_ptr<ozo::IIO> io;
    Require(ozo::Succeeded(vyn::CreateCryptedIO(nullptr, file.get(), key, io.put())),
            "CreateCryptedIO");
    return io;
  });
}

BENCHMARK(BM_PlainRead)->Arg(4096)->Arg(32768);
BENCHMARK(BM_CryptedRead)->Arg(4096)->Arg(32768);

}  // namespace
