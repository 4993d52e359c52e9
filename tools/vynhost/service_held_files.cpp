/*
 * Turns the store's listing into a map keyed by hexadecimal object id and hashes the stored
 * content from disk. HeldFiles skips objects that are not whole files and calls FileMd5 only for
 * complete ones that have a content path.
 */
#include "tools/vynhost/service_held_files.h"

#include <fstream>
#include <vector>

#include "ozo/hex_text.h"
#include "service/md5_hash.h"

namespace vynhost {
namespace {

constexpr size_t kChunk = size_t{1} << 16;

}  // namespace

std::string FileMd5(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return {};
  }
  vynd::Md5Hash hash;
  std::vector<uint8_t> chunk(kChunk);
  // The last read usually comes up short and ends the loop, but gcount still gives its bytes to
  // the hash: 70000 bytes go in as 65536 and then 4464.
  while (in) {
    in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    hash.Update(std::span<const uint8_t>(chunk.data(), static_cast<size_t>(in.gcount())));
  }
  // A read error also ends the loop; the digest would then cover only part of the file, so none is
  // returned.
  if (!in.eof()) {
    return {};
  }
  vynd::Md5Digest digest = hash.Finish();
  return ozo::HexOfBytes(digest.data(), digest.size());
}

std::map<std::string, HeldFile> HeldFiles(const vynd::Service& service) {
  std::map<std::string, HeldFile> files;
  for (const vynd::P2PObjectInfo& object : service.ListP2PObjects()) {
    if (object.key.kind != vynd::P2PObjectKind::kFile) {
      continue;
    }
    HeldFile file;
    file.size = object.size;
    file.blocks = object.blocks_total;
    file.complete = object.complete;
    file.md5_verified = object.md5_verified;
    if (object.complete && !object.content_path.empty()) {
      file.content_md5 = FileMd5(object.content_path);
    }
    files[ozo::HexOfBytes(object.key.md5.data(), object.key.md5.size())] = file;
  }
  return files;
}

}  // namespace vynhost
