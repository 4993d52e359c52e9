// Reads arbitrary bytes as the host's persistent storage document, as a start of the host does.
// Opening must succeed (possibly setting a damaged document aside), every served node must
// read as the send policy's counters or fail cleanly, and what the storage then writes must
// open again undamaged with the same nodes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SendChecker/policy_counters.h"
#include "host/host_object.h"
#include "ozo/ser_obj_ref.h"
#include "ozo/text.h"
#include "refhost/persistent/host_persistent_storage.h"
#include "refhost/xml/host_storage_serializer.h"

namespace {

// Stops the run: libFuzzer keeps the input as a finding.
void Require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// The names of the served nodes, in order.
std::vector<std::string> NodeNames(ozo::IPersistentStorage& storage) {
  uint32_t count = 0;
  Require(storage.GetNodeCount(&count) == ozo::rcOk);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < count; ++i) {
    ozo::types::string_t name;
    Require(storage.GetNodeName(i, name) == ozo::rcOk);
    names.emplace_back(name.data(), name.size());
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The scratch folder of this process, removed when the fuzzer exits.
  static const struct Scratch {
    Scratch() {
      // Memory-backed when the machine has it: every run writes and flushes the document.
      std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                       ? "/dev/shm"
                                       : std::filesystem::temp_directory_path();
      path = base / ("persistent_storage_fuzz." + std::to_string(getpid()));
    }
    ~Scratch() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::string path;
  } scratch;
  const std::string& folder = scratch.path;
  static auto serializer =
      ozo::MakeHostObject<refhost::HostStorageSerializer>(nullptr, nullptr, nullptr);
  const std::string path = folder + "/state.xml";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), size);

  auto storage = ozo::MakeHostObject<refhost::HostPersistentStorage>(ozo::FromUtf8(path));
  ozo::ResultCode opened = storage->Open();
  Require(opened == ozo::rcOk || opened == ozo::rcFalse || opened == ozo::rcInvalidSize);
  if (opened == ozo::rcInvalidSize) {
    return 0;
  }
  std::vector<std::string> names = NodeNames(*storage);
  for (const std::string& name : names) {
    ozo::ref_ptr<ozo::IStorageNode> node;
    Require(storage->GetNode(name.c_str(), node.put()) == ozo::rcOk);
    vyn::StatisticStorage counters;
    ozo::SerObjRef target = ozo::MakeSerObjRef(counters);
    serializer->Deserialize(node.get(), &target, ozo::RecordMeta<vyn::StatisticStorage>());
  }
  Require(storage->Flush() == ozo::rcOk);

  auto again = ozo::MakeHostObject<refhost::HostPersistentStorage>(ozo::FromUtf8(path));
  Require(again->Open() == ozo::rcOk);
  Require(NodeNames(*again) == names);
  return 0;
}
