// Test helper of host_persistent_storage_test: flushes the persistent storage at argv[1] again
// and again, alternating the two versions of its node "send_checker_root" (VersionSettings),
// and writes one byte to its standard output before each flush. It runs until it is killed.
#include <unistd.h>

#include "host/host_object.h"
#include "ozo/text.h"
#include "refhost/persistent/host_persistent_storage.h"
#include "refhost/xml/host_storage_serializer.h"
#include "tests/support/refhost/persistent_flush_versions.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    return 2;
  }
  auto storage = ozo::MakeHostObject<refhost::HostPersistentStorage>(ozo::FromUtf8(argv[1]));
  auto serializer = ozo::MakeHostObject<refhost::HostStorageSerializer>(nullptr, nullptr, nullptr);
  if (ozo::Failed(storage->Open())) {
    return 1;
  }
  refhost_test::StatisticSettings versions[2] = {refhost_test::VersionSettings(0),
                                                 refhost_test::VersionSettings(1)};
  for (uint64_t round = 0;; ++round) {
    refhost_test::StatisticSettings& version = versions[round % 2];
    storage->RemoveNode(refhost_test::kFlushNode);
    ozo::ref_ptr<ozo::IStorageNode> node;
    ozo::SerObjRef ref = ozo::MakeSerObjRef(version);
    if (ozo::Failed(storage->AddNode(refhost_test::kFlushNode, node.put())) ||
        ozo::Failed(serializer->Serialize(node.get(), &ref,
                                          ozo::RecordMeta<refhost_test::StatisticSettings>()))) {
      return 1;
    }
    if (write(STDOUT_FILENO, "x", 1) != 1 || ozo::Failed(storage->Flush())) {
      return 1;
    }
  }
}
