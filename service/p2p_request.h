// One request to the service's P2P store as the store reads it out of the module's records
// (src/protocol/p2p_request.h): which object it is about, what it offers or uploads, and the
// payload in clear. P2PRequestReader makes one from a record request body; every field has been
// checked by then.
#ifndef SERVICE_P2P_REQUEST_H_
#define SERVICE_P2P_REQUEST_H_

#include <cstdint>
#include <string>
#include <vector>

#include "service/md5_hash.h"

namespace vynd {

// What kind of object the store keeps.
enum class P2PObjectKind : uint32_t {
  kFile = 0,
  // A catalog (CAT) file, kept together with the digest of the file it signs.
  kCatalog = 1,
  // An activity mask of a file, kept by the file's digest and the mask type.
  kMask = 2,
};

// "file", "catalog" or "mask".
const char* P2PObjectKindName(P2PObjectKind kind);

// Which object of the store a request is about.
struct P2PObjectKey {
  P2PObjectKind kind = P2PObjectKind::kFile;
  // A file's or catalog's content digest; for a mask, the digest of the file it belongs to.
  Md5Digest md5{};
  // A catalog: the digest of the file it signs; zeros otherwise.
  Md5Digest original_md5{};
  // A mask: its type (0 to kMaxAmaskType); 0 otherwise.
  uint32_t mask_type = 0;

  bool operator==(const P2PObjectKey&) const = default;
};

// What a request asks of the store.
enum class P2PRequestType {
  // HaveFileOzo: the module offers a whole file.
  kHaveFile,
  // HaveFileBlockOzo: the module offers a file block by block.
  kHaveFileBlock,
  // HaveAmaskOzo.
  kHaveMask,
  // HaveCatFile.
  kHaveCatalog,
  // UploadFileOzo, UploadAmaskOzo (and their encrypted forms): the whole object.
  kUploadWhole,
  // UploadFileBlockOzo, UploadCatFileBlock (and their encrypted forms): one block.
  kUploadBlock,
};

struct P2PRequest {
  P2PRequestType type = P2PRequestType::kHaveFile;
  // The record's name for log lines ("UploadFileBlockOzoEncrypted").
  const char* record = "";
  P2PObjectKey key;
  // Offers and blocks: the object's size as the request gives it ("File size"); whole uploads:
  // the payload's size.
  uint64_t size = 0;
  // Blocks: the 0-based block number.
  uint32_t block_number = 0;
  // "Request source id" 1: the module's file sender interface, which cannot upload single
  // blocks in answer to an offer.
  bool from_file_sender = false;
  // The payload came encrypted.
  bool encrypted = false;
  // Uploads: the payload in clear.
  std::vector<uint8_t> payload;
};

}  // namespace vynd

#endif  // SERVICE_P2P_REQUEST_H_
