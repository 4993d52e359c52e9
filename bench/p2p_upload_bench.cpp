// An upload of 100 files of 1 MiB through the module's P2P sender (Send with FullFile: one
// synchronous offer, answered NeedFile, and the whole file queued to the cloud client) to an
// embedded reference service, until its store holds them all, MD5 verified; against `curl`
// posting the same bytes to the same server in one run of its own (POST /v1/records/P2P, which
// reads each body and refuses it). "ratio" is the module's time over curl's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/file_factory.h"
#include "host/service_locator.h"
#include "ozo/text.h"
#include "tools/vynhost/data_root_config.h"
#include "tools/vynhost/embedded_service.h"
#include "tools/vynhost/scratch_folder.h"
#include "vyn/p2p_sender.h"
#include "vynhost/module_host.h"
#include "vynhost/module_library.h"

namespace {

constexpr int kFiles = 100;
constexpr size_t kFileSize = size_t{1} << 20;
// Longest wait for the store to hold every upload.
constexpr std::chrono::seconds kWaitLimit{30};

// Stops the run when `ok` is false.
void Require(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "p2p_upload_bench: %s failed\n", what.c_str());
    std::exit(1);
  }
}

// Writes kFiles files of kFileSize random bytes into `folder`; returns their paths.
std::vector<std::string> MakeFiles(const std::string& folder, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::string> paths;
  std::string bytes(kFileSize, '\0');
  for (int i = 0; i < kFiles; ++i) {
    for (char& c : bytes) {
      c = static_cast<char>(random());
    }
    paths.push_back(folder + "/file" + std::to_string(i) + ".bin");
    std::ofstream(paths.back(), std::ios::binary) << bytes;
  }
  return paths;
}

// The number of complete, MD5-verified objects of the store.
size_t HeldObjects(const vynd::Service& service) {
  size_t held = 0;
  for (const vynd::P2PObjectInfo& object : service.ListP2PObjects()) {
    held += object.complete && object.md5_verified ? 1 : 0;
  }
  return held;
}

// Offers every file of `paths` with Send(FullFile) and waits until the store holds `expected`.
void UploadThroughModule(const vynhost::ModuleHost& host, const vynd::Service& service,
                         const std::vector<std::string>& paths, size_t expected) {
  ozo::ref_ptr<vyn::IP2PSender> sender = host.Require<vyn::IP2PSender>("the P2P sender");
  ozo::ref_ptr<ozo::IFileFactory> files =
      host.Require<ozo::IFileFactory>("a file factory", ozo::kFileFactoryServiceWord);
  for (const std::string& path : paths) {
    std::u16string wide = ozo::FromUtf8(path);
    ozo::ref_ptr<ozo::IIO> stream;
    Require(ozo::Succeeded(files->CreateFileIO(wide.c_str(), ozo::kFileRead, ozo::kFileRead, 4, 0,
                                               stream.put())),
            "opening " + path);
    Require(
        sender->Send(stream.get(), nullptr, vyn::kP2PFullFile | vyn::kP2PForceSend) == ozo::rcOk,
        "Send of " + path);
  }
  auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (HeldObjects(service) < expected) {
    Require(std::chrono::steady_clock::now() < deadline, "waiting for the store");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Posts every file of `paths` to `url` with one curl run (one connection).
void PostWithCurl(const std::string& url, const std::vector<std::string>& paths) {
  std::string command = "curl -s -o /dev/null";
  for (size_t i = 0; i < paths.size(); ++i) {
    command += std::string(i == 0 ? "" : " --next -s -o /dev/null") + " --data-binary @" +
               paths[i] + " -H 'Content-Type: application/octet-stream' " + url + "/v1/records/P2P";
  }
  Require(std::system(command.c_str()) == 0, "curl");
}

void BM_P2PUploadAgainstCurl(benchmark::State& state) {
  vynhost::ScratchFolder scratch("vyn-p2p-bench");
  vynhost::ScratchFolder service_folder("vyn-p2p-bench-service");
  vynhost::EmbeddedService embedded =
      vynhost::StartEmbeddedService(service_folder.path(), vynd::ServiceMode::Accept(), {});
  std::string error;
  std::unique_ptr<vynhost::ModuleLibrary> module =
      vynhost::ModuleLibrary::Load(VYN_MODULE_PATH, error);
  Require(module != nullptr, "loading the module: " + error);
  refhost::HostConfig config = vynhost::DataRootConfig(scratch.path());
  config.trace_level = 0;
  vynhost::ModuleHost host(*module, config, embedded.endpoint);

  uint32_t seed = 1;
  size_t expected = 0;
  double module_seconds = 0;
  double curl_seconds = 0;
  for (auto _ : state) {
    // New content every round, so that the store wants every file.
    vynhost::ScratchFolder files("vyn-p2p-bench-files");
    std::vector<std::string> paths = MakeFiles(files.path(), seed++);
    expected += paths.size();

    auto start = std::chrono::steady_clock::now();
    UploadThroughModule(host, *embedded.service, paths, expected);
    auto middle = std::chrono::steady_clock::now();
    PostWithCurl(embedded.service->base_url(), paths);
    auto end = std::chrono::steady_clock::now();

    double module_round = std::chrono::duration<double>(middle - start).count();
    module_seconds += module_round;
    curl_seconds += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(module_round);
  }
  state.counters["module_s"] = module_seconds / static_cast<double>(state.iterations());
  state.counters["curl_s"] = curl_seconds / static_cast<double>(state.iterations());
  state.counters["ratio"] = module_seconds / curl_seconds;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles *
                          static_cast<int64_t>(kFileSize));
  host.Shutdown();
}
BENCHMARK(BM_P2PUploadAgainstCurl)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
