// The service's P2P store: the objects the module uploads, kept by MD5 digest, and the answers
// to its offers. The metadata lives in an SQLite database ("p2p.db", write-ahead logging, schema
// version 1) in the store's folder, the content in files beside it:
//
//   <folder>/p2p.db                          objects and the blocks held of partial ones
//   <folder>/objects/file-<md5>              a complete file
//   <folder>/objects/catalog-<md5>-<md5>     a complete catalog file, and the file it signs
//   <folder>/objects/mask-<md5>-<type>       an activity mask of a file
//   <folder>/partial/<object id>/<number>    the blocks held of an object not yet complete
//
// Every file is written under a temporary name and renamed into place (service/content_files.h).
// A file or catalog is complete when all its blocks are held; it is then assembled, its MD5
// digest checked against its id (a mismatch discards it) and its blocks removed. Every call
// may come from any thread; they run one at a time. docs/service.md describes the answers.
#ifndef SERVICE_P2P_STORE_H_
#define SERVICE_P2P_STORE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/tracer.h"
#include "ozo/ref_ptr.h"
#include "service/p2p_answer.h"
#include "service/p2p_blocks.h"
#include "service/p2p_request.h"

namespace cloud {
class SqliteDb;
}

namespace vynd {

// Largest object the store takes by default.
inline constexpr uint64_t kDefaultMaxP2PObject = uint64_t{1} << 30;
// Largest object limit the store accepts.
inline constexpr uint64_t kMaxP2PObjectLimit = uint64_t{1} << 50;
// Largest block size the store asks for.
inline constexpr uint32_t kMaxP2PBlockSize = uint32_t{64} << 20;

struct P2PStoreConfig {
  // The store's folder, created (mode 0700) when missing; its parent must exist.
  std::string folder;
  // Block size that NeedFile asks for; 0 leaves the choice to the module (1 MiB). Offers of
  // single blocks ask for blocks of this size, or of 1 MiB when it is 0.
  uint32_t block_size = kModuleBlockSize;
  // Largest object the store takes: larger offers are answered Abandon(false), larger uploads
  // refused.
  uint64_t max_object = kDefaultMaxP2PObject;
};

// One object the store holds, complete or in part.
struct P2PObjectInfo {
  int64_t id = 0;
  P2PObjectKey key;
  // The object's size (of a partial one: as its blocks give it).
  uint64_t size = 0;
  // 0 while no block has told it.
  uint64_t block_size = 0;
  uint64_t blocks_held = 0;
  // 0 while the block size is not known.
  uint64_t blocks_total = 0;
  bool complete = false;
  // The content's MD5 digest was found equal to the object id (files and catalogs).
  bool md5_verified = false;
  // Some of its content came encrypted.
  bool encrypted = false;
  // Last change, milliseconds since 1970-01-01 UTC.
  int64_t updated_ms = 0;
  // The content file of a complete object; empty otherwise.
  std::string content_path;
};

class P2PStore {
 public:
  // Opens the store in `config.folder`; writes a level-300 line to `tracer` for everything it
  // drops on its own, a level-700 line for everything it stores. Raises ozo::SystemException
  // when the database cannot be opened or has another schema, std::system_error when the
  // folders cannot be made.
  P2PStore(const P2PStoreConfig& config, ozo::ref_ptr<ozo::ITracer> tracer);
  ~P2PStore();
  P2PStore(const P2PStore&) = delete;
  P2PStore& operator=(const P2PStore&) = delete;

  // The answer to the offer `offer` (kHaveFile, kHaveFileBlock, kHaveMask, kHaveCatalog).
  // Raises ozo::SystemException or std::system_error when the database or a file fails.
  P2PAnswer Answer(const P2PRequest& offer);
  // Stores the upload `upload` (kUploadWhole, kUploadBlock). Raises Refusal (400) for a block
  // that does not fit the object's blocks and for content whose MD5 digest is not the object
  // id (it is discarded); ozo::SystemException or std::system_error when the database or a file
  // fails.
  void Take(const P2PRequest& upload);
  // Every object, oldest first; raises ozo::SystemException.
  std::vector<P2PObjectInfo> List() const;

 private:
  struct Statements;
  struct Row;

  // The row of `key`, or one with id 0.
  Row Find(const P2PObjectKey& key) const;
  // True when the content file of the complete `row` is in place; forgets the row otherwise.
  bool ContentPresent(const Row& row);
  // The blocks held of the partial object `id`.
  HeldBlocks Blocks(int64_t id) const;
  // Removes the row `row`, its blocks and their files, logging `why`.
  void Discard(const Row& row, const std::string& why);
  // Take of a whole object, and of one block.
  void TakeWhole(const P2PRequest& upload);
  void TakeBlock(const P2PRequest& upload);
  // Assembles the partial `row` holding every block, checks its digest and completes it.
  void Assemble(const Row& row);
  // Removes temporary files of writers that died and block folders of no partial object.
  void Tidy();
  // The content file of the object `key`.
  std::string ContentPath(const P2PObjectKey& key) const;
  // The folder of the blocks of the partial object `id`, and the file of its block `number`.
  std::string PartialFolder(int64_t id) const;
  std::string BlockPath(int64_t id, uint32_t number) const;

  const P2PStoreConfig config_;
  ozo::ref_ptr<ozo::ITracer> tracer_;
  mutable std::mutex mutex_;
  std::unique_ptr<cloud::SqliteDb> db_;
  std::unique_ptr<Statements> statements_;
};

// "file <md5>", "catalog <md5> of file <md5>", "mask 3 of file <md5>".
std::string DescribeP2PObject(const P2PObjectKey& key);

}  // namespace vynd

#endif  // SERVICE_P2P_STORE_H_
