#include "tools/vynhost/demo_files.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "ozo/text.h"
#include "p2p_file_storage/storage_limits.h"

namespace vynhost {
namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;

DemoFile File(std::string name, uint64_t size, uint32_t seed) {
  DemoFile file;
  file.name = std::move(name);
  file.size = size;
  file.seed = seed;
  return file;
}

std::array<DemoFile, 7> BuildFiles() {
  // Small, uploaded whole.
  DemoFile notes = File("notes.txt", 12 * kKiB + 34, 1);
  // Over 1 MiB: uploaded in blocks.
  DemoFile photo = File("photo.raw", 2 * kMiB + 512 * kKiB + 7, 2);
  // One byte over the cache's default file limit (the demo's settings give the storage no
  // parameters).
  DemoFile archive = File("archive.bin", uint64_t{vyn::kDefaultMaxFileSize} + 1, 3);
  // Stored in the first run and again after the restart: the cache knows it already.
  DemoFile report = File("report.doc", 300 * kKiB + 1, 4);
  report.stored_twice = true;
  // Needs the user's confirmation: offered, read and removed by the user's side.
  DemoFile contract = File("contract.pdf", 180 * kKiB + 99, 5);
  contract.confirmation = true;
  // The send checker's rules drop temporary files.
  DemoFile scratch = File("scratch.tmp", 40 * kKiB, 6);
  // Beside a licence file: the P2P sender's Send passes it over, the storage's road has no
  // such rule.
  DemoFile setup = File("setup.exe", 700 * kKiB + 3, 7);
  setup.folder = "product";
  setup.beside_licence = true;
  return {notes, photo, archive, report, contract, scratch, setup};
}

// Writes `size` bytes drawn from `seed` to `path`.
void WriteFile(const std::string& path, uint64_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    c = static_cast<char>(random());
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush()) {
    throw std::runtime_error("cannot write the demo file " + path);
  }
}

}  // namespace

std::span<const DemoFile> DemoFiles() {
  static const std::array<DemoFile, 7> files = BuildFiles();
  return files;
}

std::string DemoFilePath(const std::string& folder, const DemoFile& file) {
  std::filesystem::path path(folder);
  if (!file.folder.empty()) {
    path /= file.folder;
  }
  return (path / file.name).string();
}

void WriteDemoFiles(const std::string& folder) {
  for (const DemoFile& file : DemoFiles()) {
    std::string path = DemoFilePath(folder, file);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFile(path, file.size, file.seed);
    if (file.beside_licence) {
      std::string licence = (std::filesystem::path(path).parent_path() / kDemoLicenceName).string();
      std::ofstream out(licence, std::ios::trunc);
      if (!(out << "Licensed to the vynhost demo; not for redistribution.\n") || !out.flush()) {
        throw std::runtime_error("cannot write the demo file " + licence);
      }
    }
  }
}

refhost::P2PSendRules DemoP2PRules() {
  refhost::P2PSendRules rules;
  rules.rules[10] = refhost::ParseP2PSendRule("drop name=*.tmp");
  rules.rules[20] = refhost::ParseP2PSendRule("hold confirmation=yes in_cache=no");
  rules.default_verdict = refhost::P2PVerdict::kProceed;
  return rules;
}

vyn::StatisticItem DemoStorageItem() {
  vyn::StatisticItem item;
  const std::u16string_view id = kStorageStatisticId;
  item.id.assign(id.begin(), id.end());
  item.probability = 100;
  item.checkVyn = true;
  item.name = "P2P file storage";
  return item;
}

FileFate ExpectedFate(const DemoFile& file, uint32_t limit, const refhost::P2PSendRules& rules,
                      bool storing_allowed) {
  if (!storing_allowed) {
    return FileFate::kRefusedByPolicy;
  }
  if (file.size > limit) {
    return FileFate::kTooLarge;
  }
  auto verdict = [&](bool in_cache) {
    refhost::P2PSendObject object{ozo::FromUtf8(file.name), file.size, in_cache, file.confirmation};
    std::optional<uint32_t> rule = rules.FirstMatch(object);
    return rule ? rules.rules.at(*rule).verdict : rules.default_verdict;
  };
  if (verdict(false) == refhost::P2PVerdict::kDrop || verdict(true) == refhost::P2PVerdict::kDrop) {
    return FileFate::kDropped;
  }
  return file.confirmation ? FileFate::kReviewed : FileFate::kUploaded;
}

const char* FileFateName(FileFate fate) {
  switch (fate) {
    case FileFate::kUploaded:
      return "uploaded";
    case FileFate::kTooLarge:
      return "too_large";
    case FileFate::kDropped:
      return "dropped";
    case FileFate::kReviewed:
      return "reviewed";
    case FileFate::kRefusedByPolicy:
      return "refused_by_policy";
  }
  return "unknown";
}

}  // namespace vynhost
