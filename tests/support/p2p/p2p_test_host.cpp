/*
 * Builds the services the module looks up, puts them into the locator, and gives tests helpers for
 * files, digests and trace lines. The constructor has to fill the locator before CreateSender
 * passes it to the module's class factory. Tests then script and inspect the same service objects
 * through the fixture's members.
 */
#include "tests/support/p2p/p2p_test_host.h"

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "refhost/crypto/host_md5.h"
#include "refhost/files/host_file_factory.h"
#include "vyn/class_ids.h"
#include "vyn/module_exports.h"

namespace vyn_test {
namespace {

// The text of a module trace line after its "vynhlp\t[file:line] " prefix.
std::string WithoutPrefix(const std::string& line) {
  const size_t end = line.find("] ");
  // The cut is made after the first "] ", so later brackets in the message survive:
  // "vynhlp\t[a.cpp:12] sent [1] ok" becomes "sent [1] ok". A line without the marker is returned
  // whole.
  return end == std::string::npos ? line : line.substr(end + 2);
}

}  // namespace

// Members are built in declaration order, so `registry_` exists by the time `sender_` takes it.
// The locator gets that same registry, so what the module registers there is what the scripted
// client serializes with.
P2PTestHost::P2PTestHost()
    : registry_(ozo::MakeHostObject<refhost::HostRecordRegistry>(
          refhost::HostRecordRegistry::BinaryRecords::kExclude)),
      sender_(ozo::MakeHostObject<ScriptedP2PSender>(registry_, allocator())),
      verifier_(ozo::MakeHostObject<ScriptedVerifier>()),
      membership_(ozo::MakeHostObject<cloud::SwitchableChecks>(true, true, true)) {
  locator()->Add<ozo::IStructMetaInfoRegistry>(registry_.get());
  locator()->Add<ozo::IHashMD5>(ozo::MakeHostObject<refhost::HostMd5>());
  locator()->Add<ozo::IFileFactory>(ozo::MakeHostObject<refhost::HostFileFactory>(),
                                    ozo::kFileFactoryServiceWord);
  locator()->Add<vyn::ISyncSerializableSender>(sender_.get());
  locator()->Add<ozo::IFileSignatureVerifier>(verifier_.get());
  locator()->Add<vyn::IVynMembershipCheck>(membership_.get());
}

ozo::ref_ptr<vyn::IP2PSender> P2PTestHost::CreateSender(ozo::ResultCode* rc) {
  ozo::IObjectFactory* factory = nullptr;
  ozo::ResultCode result = ozoGetObjectFactory(locator(), vyn::kP2PImplClassId, &factory);
  ozo::ref_ptr<vyn::IP2PSender> sender;
  // `factory` is used only after the lookup succeeded. If either step fails, `result` keeps that
  // step's code for `rc`.
  if (ozo::Succeeded(result)) {
    result = factory->CreateInstance(locator(), vyn::IP2PSender::kId, sender.put_void());
  }
  if (rc != nullptr) {
    *rc = result;
  }
  return sender;
}

std::u16string P2PTestHost::WriteFile(std::string_view name,
                                      const std::vector<uint8_t>& bytes) const {
  const std::string path = dir_.NarrowPath(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A stream that failed to open stays failed through write(), so this check catches a bad path
  // too, such as a folder that was not made.
  if (!out) {
    throw std::runtime_error("cannot write the test file " + path);
  }
  return dir_.Path(name);
}

void P2PTestHost::MakeFolder(std::string_view name) const {
  std::filesystem::create_directories(dir_.NarrowPath(name));
}

ozo::ref_ptr<ozo::HostObject<ObservedFile>> P2PTestHost::OpenFile(const std::u16string& path,
                                                                  bool names_file) {
  return ozo::MakeHostObject<ObservedFile>(path, names_file);
}

std::vector<uint8_t> P2PTestHost::Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    // The first term repeats every 256 bytes; the second adds one every 4093 bytes, so aligned
    // blocks do not come out equal. Byte 0 is 0, byte 256 is 0 again, but byte 4096 is 1 and byte
    // 8192 is 2.
    bytes[i] = static_cast<uint8_t>((i * 131 + i / 4093) & 0xFF);
  }
  return bytes;
}

std::array<uint8_t, ozo::kMd5Size> P2PTestHost::Md5Of(const std::vector<uint8_t>& bytes) {
  std::array<uint8_t, ozo::kMd5Size> digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 failed");
  }
  return digest;
}

std::vector<std::string> P2PTestHost::DetailLines() const {
  std::vector<std::string> lines;
  for (const std::string& line : tracer()->Texts(ozo::kTraceDetail)) {
    lines.push_back(WithoutPrefix(line));
  }
  return lines;
}

std::vector<std::string> P2PTestHost::ErrorLines() const {
  return tracer()->Texts(ozo::kTraceError);
}

}  // namespace vyn_test
