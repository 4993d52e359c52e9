// Storing a 5 MiB file in the P2P file storage (SendInfo into a fresh cache: the MD5 digest, the
// send checker's question and the scrambled copy) against `md5sum FILE` plus `cp FILE DEST` on
// the same file. Both read a file in the page cache; the shell commands include the start of
// two processes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/p2p_send_checker.h"
#include "ozo/file_io.h"
#include "ozo/text.h"
#include "p2p_file_storage/p2p_file_storage_impl.h"
#include "tests/support/common/temp_dir.h"
#include "tests/support/common/test_locator.h"
#include "tests/support/p2p_storage/scripted_file_sender.h"
#include "tests/support/p2p_storage/scripted_send_checker.h"
#include "tests/support/refhost/test_reference_host.h"

namespace {

constexpr size_t kFileSize = 5u << 20;

// Stops the run when `ok` is false.
void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "storage_send_info_bench: %s failed\n", what);
    std::exit(1);
  }
}

// A data folder with the source file of kFileSize bytes, removed at exit.
class BenchFolder {
 public:
  BenchFolder() {
    std::string bytes(kFileSize, '\0');
    uint32_t state = 1;
    for (char& b : bytes) {
      state = state * 1103515245u + 12345u;
      b = static_cast<char>(state >> 16);
    }
    std::ofstream(Source(), std::ios::binary).write(bytes.data(), kFileSize);
    Require(std::filesystem::file_size(Source()) == kFileSize, "writing the source file");
  }
  const std::string& Root() const { return dir_.path(); }
  std::string Source() const { return dir_.NarrowPath("source.bin"); }
  std::string CacheDir() const { return dir_.NarrowPath("p2p_cache"); }

 private:
  vyn_test::TempDir dir_;
};

const BenchFolder& Folder() {
  static const BenchFolder folder;
  return folder;
}

// The size of the largest file in `dir`.
uintmax_t CachedBytes(const std::string& dir) {
  uintmax_t largest = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    largest = std::max(largest, entry.file_size());
  }
  return largest;
}

void BM_StorageSendInfo(benchmark::State& state) {
  const BenchFolder& folder = Folder();
  vyn_test::TestReferenceHost host(folder.Root());
  auto locator = ozo::MakeHostObject<vyn_test::TestLocator>();
  auto checker = ozo::MakeHostObject<vyn_test::ScriptedSendChecker>();
  auto sender = ozo::MakeHostObject<vyn_test::ScriptedFileSender>();
  locator->SetFallback(host.locator());
  locator->Add<ozo::IP2PSendChecker>(checker.get());
  locator->Add<vyn::IP2PFileSender>(sender.get());
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(folder.CacheDir());
    ozo::ref_ptr<vyn::IPersistentP2PFileWithInfoSender> storage;
    Require(ozo::Succeeded(vyn::P2PFileStorageFactory()->CreateInstance(
                locator.get(), vyn::IPersistentP2PFileWithInfoSender::kId, storage.put_void())),
            "creating the storage");
    ozo::ref_ptr<ozo::IIO> source;
    Require(ozo::Succeeded(ozo::CreateIOFromFile(ozo::FromUtf8(folder.Source()), source.put())),
            "opening the source");
    state.ResumeTiming();
    Require(storage->SendInfo(source.get(), {}, false) == ozo::rcOk, "SendInfo");
    state.PauseTiming();
    Require(CachedBytes(folder.CacheDir()) == kFileSize, "the cache file");
    checker->ClearRequests();
    storage.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
  locator->Clear();
}
BENCHMARK(BM_StorageSendInfo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Md5sumAndCp(benchmark::State& state) {
  const BenchFolder& folder = Folder();
  const std::string copy = folder.Root() + "/copy.bin";
  // The paths lie in the bench's own temporary folder; quoted for the shell.
  const std::string command =
      "md5sum '" + folder.Source() + "' >/dev/null && cp '" + folder.Source() + "' '" + copy + "'";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(copy);
    state.ResumeTiming();
    Require(std::system(command.c_str()) == 0, "md5sum and cp");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}
// Real time: the CPU time of the shell and its commands is not the bench's own.
BENCHMARK(BM_Md5sumAndCp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
