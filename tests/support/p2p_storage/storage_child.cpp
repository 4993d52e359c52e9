// A second process for the storage's kill test. Over the data folder ROOT it builds the P2P file
// storage on the reference host with a scripted send checker and file sender, and stores files
// until it is killed (at most COUNT):
//
//   storage_child ROOT SEED COUNT
//
// Each round stores file number i (killed_store_content.h) with the checker answering Proceed,
// then runs an upload pass in which the checker holds every object, so that the pass writes the
// catalog; then it prints "S i" on standard output.
//
// Exit code 0 when COUNT files were stored, 1 on a failure (the reason goes to stderr), 2 on bad
// usage.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/p2p_send_checker.h"
#include "ozo/file_io.h"
#include "ozo/text.h"
#include "p2p_file_storage/p2p_file_storage_impl.h"
#include "tests/support/common/test_locator.h"
#include "tests/support/p2p_storage/killed_store_content.h"
#include "tests/support/p2p_storage/scripted_file_sender.h"
#include "tests/support/p2p_storage/scripted_send_checker.h"
#include "tests/support/refhost/test_reference_host.h"

namespace {

// Ends the process with exit code 1 and `reason` on stderr.
[[noreturn]] void Fail(const char* reason) {
  std::fprintf(stderr, "storage_child: %s\n", reason);
  std::exit(1);
}

// Writes one report line; a short write ends the process, the parent sees it.
void Report(int index) {
  const std::string line = "S " + std::to_string(index) + "\n";
  if (write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    _exit(1);
  }
}

int Run(const std::string& root, unsigned seed, int count) {
  vyn_test::TestReferenceHost host(root);
  auto locator = ozo::MakeHostObject<vyn_test::TestLocator>();
  auto checker = ozo::MakeHostObject<vyn_test::ScriptedSendChecker>();
  auto sender = ozo::MakeHostObject<vyn_test::ScriptedFileSender>();
  locator->SetFallback(host.locator());
  locator->Add<ozo::IP2PSendChecker>(checker.get());
  locator->Add<vyn::IP2PFileSender>(sender.get());
  ozo::ref_ptr<vyn::IP2PStorageControl> storage;
  if (ozo::Failed(vyn::P2PFileStorageFactory()->CreateInstance(
          locator.get(), vyn::IP2PStorageControl::kId, storage.put_void()))) {
    Fail("cannot create the storage");
  }
  ozo::ref_ptr<vyn::IPersistentP2PFileWithInfoSender> files;
  if (ozo::Failed(storage.As(files))) {
    Fail("the storage takes no files");
  }
  const std::string source = root + "/child_source";
  for (int index = 0; index < count; ++index) {
    const std::string content = vyn_test::KilledStoreContent(seed, index);
    std::ofstream(source, std::ios::binary | std::ios::trunc)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    ozo::ref_ptr<ozo::IIO> stream;
    if (ozo::Failed(ozo::CreateIOFromFile(ozo::FromUtf8(source), stream.put()))) {
      Fail("cannot open the source file");
    }
    checker->SetAnswer(ozo::kP2PProceed);
    if (files->SendInfo(stream.get(), {}, false) != ozo::rcOk) {
      Fail("SendInfo failed");
    }
    checker->SetAnswer(ozo::kP2PHold);
    if (storage->SendAllFiles() != ozo::rcOk) {
      Fail("SendAllFiles failed");
    }
    checker->ClearRequests();
    Report(index);
  }
  storage.reset();
  files.reset();
  locator->Clear();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: storage_child ROOT SEED COUNT\n");
    return 2;
  }
  const int count = std::atoi(argv[3]);
  if (count <= 0) {
    std::fprintf(stderr, "storage_child: COUNT must be a positive number\n");
    return 2;
  }
  return Run(argv[1], static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)), count);
}
