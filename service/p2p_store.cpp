/*
 * Keeps uploaded objects on disk and tells the module what to send next. SQLite rows say what is
 * held; the bytes lie in files, complete objects under objects/ and single blocks under partial/,
 * in a folder named by the row's id. Answer compares an offer with the row and asks for the object
 * or a missing block; Take stores a whole upload at once or files a block, and Assemble joins the
 * blocks when they are all in. Files are written before the rows that vouch for them, so a stop in
 * between leaves no row for content never written.
 */
#include "service/p2p_store.h"

#include <algorithm>
#include <optional>

#include "cloud/sqlite_db.h"
#include "cloud/sqlite_schema.h"
#include "ozo/hex_text.h"
#include "ozo/trace.h"
#include "service/content_files.h"
#include "service/md5_hash.h"
#include "service/refusal.h"
#include "service/wall_clock.h"

namespace vynd {
namespace {

constexpr int kBadRequest = 400;

// An object is named by its kind, its digest and, for catalogs and masks, the second part of
// its id: the file the catalog signs (16 bytes, zeros otherwise) and the mask type (0
// otherwise). Digests are blobs, compared byte by byte.
constexpr cloud::SqliteSchema kSchema = {
    .what = "P2P database",
    .reader = "service",
    .tables = R"sql(
CREATE TABLE IF NOT EXISTS p2p_objects(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind INTEGER NOT NULL,
  md5 BLOB NOT NULL,
  original_md5 BLOB NOT NULL,
  mask_type INTEGER NOT NULL,
  size INTEGER NOT NULL,
  block_size INTEGER NOT NULL,
  complete INTEGER NOT NULL,
  md5_verified INTEGER NOT NULL,
  encrypted INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL,
  UNIQUE(kind, md5, original_md5, mask_type));
CREATE TABLE IF NOT EXISTS p2p_blocks(
  object_id INTEGER NOT NULL,
  number INTEGER NOT NULL,
  length INTEGER NOT NULL,
  PRIMARY KEY(object_id, number)) WITHOUT ROWID;
)sql",
    .version = 1,
};

// Row::From reads these by position, so a new order here needs the same change there. The list
// statement appends its block count after them, at index 11.
constexpr const char* kObjectColumns =
    "id, kind, md5, original_md5, mask_type, size, block_size, complete, md5_verified, "
    "encrypted, updated_ms";

// The digest as 32 lower-case hexadecimal digits.
std::string Hex(const Md5Digest& digest) {
  return ozo::HexOfBytes(digest.data(), digest.size());
}

// The digest's bytes, for binding.
ozo::types::byte_range_t Range(const Md5Digest& digest) {
  return {digest.data(), digest.data() + digest.size()};
}

// The digest in a column (zeros where it is short).
Md5Digest DigestOf(ozo::types::byte_range_t bytes) {
  Md5Digest digest{};
  // The bound keeps a blob longer than 16 bytes from being written past the array.
  std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), digest.size()), digest.begin());
  return digest;
}

// The block size an answer asks for: the configured one, or the module's when that is 0.
uint32_t AskedBlockSize(const P2PStoreConfig& config) {
  return config.block_size != 0 ? config.block_size : kModuleBlockSize;
}

}  // namespace

std::string DescribeP2PObject(const P2PObjectKey& key) {
  switch (key.kind) {
    case P2PObjectKind::kFile:
      return "file " + Hex(key.md5);
    case P2PObjectKind::kCatalog:
      return "catalog " + Hex(key.md5) + " of file " + Hex(key.original_md5);
    case P2PObjectKind::kMask:
      return "mask " + std::to_string(key.mask_type) + " of file " + Hex(key.md5);
  }
  // Reached for a kind outside the enum, which is possible because Row::From casts the stored
  // number as it is.
  return "object " + Hex(key.md5);
}

// One record of p2p_objects in memory. An id of 0 stands for no row: AUTOINCREMENT ids start at 1,
// and Find returns a default Row when nothing matches. A block_size of 0 in an incomplete row
// means the blocks taken so far do not settle it.
struct P2PStore::Row {
  int64_t id = 0;
  P2PObjectKey key;
  uint64_t size = 0;
  uint64_t block_size = 0;
  bool complete = false;
  bool md5_verified = false;
  bool encrypted = false;
  int64_t updated_ms = 0;

  // Reads the columns kObjectColumns names from the row `run` is on.
  static Row From(const cloud::SqliteStatement::Scope& run) {
    Row row;
    row.id = run.Int(0);
    row.key.kind = static_cast<P2PObjectKind>(run.Int(1));
    row.key.md5 = DigestOf(run.Blob(2));
    row.key.original_md5 = DigestOf(run.Blob(3));
    row.key.mask_type = static_cast<uint32_t>(run.Int(4));
    row.size = static_cast<uint64_t>(run.Int(5));
    row.block_size = static_cast<uint64_t>(run.Int(6));
    row.complete = run.Int(7) != 0;
    row.md5_verified = run.Int(8) != 0;
    row.encrypted = run.Int(9) != 0;
    row.updated_ms = run.Int(10);
    return row;
  }
};

// The statements are shared by the store's methods and carry bound values while they run, so they
// are used under mutex_, except by the constructor's call to Tidy.
struct P2PStore::Statements {
  // The UNIQUE constraint covers the four columns find tests, so it yields one row at most.
  // Ordering list by id gives the order of insertion. A block sent again replaces its row through
  // put_block instead of failing on the primary key.
  explicit Statements(cloud::SqliteDb& db)
      : find(db, (std::string("SELECT ") + kObjectColumns +
                  " FROM p2p_objects WHERE kind = ?1 AND md5 = ?2 AND original_md5 = ?3 AND "
                  "mask_type = ?4")
                     .c_str()),
        list(db, (std::string("SELECT ") + kObjectColumns +
                  ", (SELECT COUNT(*) FROM p2p_blocks WHERE object_id = p2p_objects.id) "
                  "FROM p2p_objects ORDER BY id")
                     .c_str()),
        partial_ids(db, "SELECT id FROM p2p_objects WHERE complete = 0"),
        insert(db,
               "INSERT INTO p2p_objects(kind, md5, original_md5, mask_type, size, block_size, "
               "complete, md5_verified, encrypted, updated_ms) "
               "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"),
        update(db,
               "UPDATE p2p_objects SET size = ?2, block_size = ?3, complete = ?4, "
               "md5_verified = ?5, encrypted = ?6, updated_ms = ?7 WHERE id = ?1"),
        remove(db, "DELETE FROM p2p_objects WHERE id = ?1"),
        blocks(db, "SELECT number, length FROM p2p_blocks WHERE object_id = ?1 ORDER BY number"),
        put_block(db,
                  "INSERT OR REPLACE INTO p2p_blocks(object_id, number, length) "
                  "VALUES(?1, ?2, ?3)"),
        remove_block(db, "DELETE FROM p2p_blocks WHERE object_id = ?1 AND number = ?2"),
        remove_blocks(db, "DELETE FROM p2p_blocks WHERE object_id = ?1"),
        transaction(db) {}

  // Inserts `row` and returns its id.
  int64_t Insert(cloud::SqliteDb& db, const Row& row) {
    cloud::SqliteStatement::Scope run(insert);
    run.Bind(1, static_cast<int64_t>(row.key.kind))
        .Bind(2, Range(row.key.md5))
        .Bind(3, Range(row.key.original_md5))
        .Bind(4, int64_t{row.key.mask_type})
        .Bind(5, static_cast<int64_t>(row.size))
        .Bind(6, static_cast<int64_t>(row.block_size))
        .Bind(7, int64_t{row.complete})
        .Bind(8, int64_t{row.md5_verified})
        .Bind(9, int64_t{row.encrypted})
        .Bind(10, row.updated_ms);
    run.Run();
    // This is the id of the connection's latest insert, so no other insert may come in between;
    // callers hold mutex_ for that.
    return db.LastInsertId();
  }
  // Writes the state of `row` to its existing row.
  void Update(const Row& row) {
    // The key columns are left out: an object's identity does not change once its row exists.
    cloud::SqliteStatement::Scope run(update);
    run.Bind(1, row.id)
        .Bind(2, static_cast<int64_t>(row.size))
        .Bind(3, static_cast<int64_t>(row.block_size))
        .Bind(4, int64_t{row.complete})
        .Bind(5, int64_t{row.md5_verified})
        .Bind(6, int64_t{row.encrypted})
        .Bind(7, row.updated_ms);
    run.Run();
  }
  // Runs `statement` with the object id `id` (and a block number).
  static void RunFor(cloud::SqliteStatement& statement, int64_t id,
                     std::optional<uint32_t> number = std::nullopt) {
    cloud::SqliteStatement::Scope run(statement);
    run.Bind(1, id);
    // Of the statements run through here, only remove_block takes a number.
    if (number) {
      run.Bind(2, int64_t{*number});
    }
    run.Run();
  }
  // Enters block `number` of `length` bytes of the object `id`.
  void PutBlock(int64_t id, uint32_t number, uint64_t length) {
    cloud::SqliteStatement::Scope run(put_block);
    run.Bind(1, id).Bind(2, int64_t{number}).Bind(3, static_cast<int64_t>(length));
    run.Run();
  }

  cloud::SqliteStatement find;
  cloud::SqliteStatement list;
  cloud::SqliteStatement partial_ids;
  cloud::SqliteStatement insert;
  cloud::SqliteStatement update;
  cloud::SqliteStatement remove;
  cloud::SqliteStatement blocks;
  cloud::SqliteStatement put_block;
  cloud::SqliteStatement remove_block;
  cloud::SqliteStatement remove_blocks;
  cloud::SqliteTransactionStatements transaction;
};

P2PStore::P2PStore(const P2PStoreConfig& config, ozo::ref_ptr<ozo::ITracer> tracer)
    : config_(config), tracer_(std::move(tracer)) {
  // The folders come first because SQLite creates a database file but not the directory it lies
  // in. Tidy runs the statements, so it comes last.
  MakeContentFolder(config_.folder);
  MakeContentFolder(config_.folder + "/objects");
  MakeContentFolder(config_.folder + "/partial");
  db_ = cloud::OpenSqliteDatabase(config_.folder + "/p2p.db", kSchema);
  statements_ = std::make_unique<Statements>(*db_);
  Tidy();
}

// Defined here, where Statements is complete, as deleting it requires.
P2PStore::~P2PStore() = default;

std::string P2PStore::ContentPath(const P2PObjectKey& key) const {
  // The kind is part of the name because a mask is keyed by its file's digest: without it, the two
  // names would differ only by the mask type at the end. Changing a kind's word would make the
  // store miss the files already written.
  std::string name = std::string(P2PObjectKindName(key.kind)) + "-" + Hex(key.md5);
  if (key.kind == P2PObjectKind::kCatalog) {
    name += "-" + Hex(key.original_md5);
  } else if (key.kind == P2PObjectKind::kMask) {
    name += "-" + std::to_string(key.mask_type);
  }
  return config_.folder + "/objects/" + name;
}

std::string P2PStore::PartialFolder(int64_t id) const {
  // AUTOINCREMENT does not hand out an id twice, so a folder left over from a discarded object
  // cannot be taken for that of a later one with the same key.
  return config_.folder + "/partial/" + std::to_string(id);
}

std::string P2PStore::BlockPath(int64_t id, uint32_t number) const {
  return PartialFolder(id) + "/" + std::to_string(number);
}

// Clears what a stop in the middle of an operation left behind. A folder under partial/ that is
// not named by the id of an incomplete row belongs to an object since completed or discarded. With
// incomplete rows 3 and 7, folder 5 is removed, while 3 and 7 lose only stale temporaries. Block
// rows without a file are not looked for here; Assemble finds them.
void P2PStore::Tidy() {
  RemoveStaleTemporaries(config_.folder + "/objects");
  std::vector<std::string> partial;
  {
    cloud::SqliteStatement::Scope run(statements_->partial_ids);
    while (run.Step()) {
      partial.push_back(std::to_string(run.Int(0)));
    }
  }
  const std::string folder = config_.folder + "/partial";
  for (const std::string& name : ContentFolderEntries(folder)) {
    if (std::find(partial.begin(), partial.end(), name) == partial.end()) {
      RemoveContent(folder + "/" + name);
    } else {
      RemoveStaleTemporaries(folder + "/" + name);
    }
  }
}

// Parts of the key that a kind does not use still take part in the match, with the zeros they were
// stored with. Callers test the result by id != 0.
P2PStore::Row P2PStore::Find(const P2PObjectKey& key) const {
  cloud::SqliteStatement::Scope run(statements_->find);
  run.Bind(1, static_cast<int64_t>(key.kind))
      .Bind(2, Range(key.md5))
      .Bind(3, Range(key.original_md5))
      .Bind(4, int64_t{key.mask_type});
  return run.Step() ? Row::From(run) : Row{};
}

HeldBlocks P2PStore::Blocks(int64_t id) const {
  HeldBlocks held;
  cloud::SqliteStatement::Scope run(statements_->blocks);
  run.Bind(1, id);
  while (run.Step()) {
    held[static_cast<uint32_t>(run.Int(0))] = static_cast<uint64_t>(run.Int(1));
  }
  return held;
}

// Forgets an object. Both kinds of rows go in one transaction before the files, so a stop in
// between leaves a partial folder without a row, which Tidy removes at the next start. The
// caller's copy of the row is stale afterwards.
void P2PStore::Discard(const Row& row, const std::string& why) {
  {
    cloud::SqliteTransaction transaction(statements_->transaction);
    Statements::RunFor(statements_->remove_blocks, row.id);
    Statements::RunFor(statements_->remove, row.id);
    transaction.Commit();
  }
  RemoveContent(PartialFolder(row.id));
  if (row.complete) {
    RemoveContent(ContentPath(row.key));
  }
  OZO_TRACE_LINE(tracer_, ozo::kTraceError)
      << "vynd\tP2P " << DescribeP2PObject(row.key) << " discarded: " << why;
}

// Compares the size only, without hashing the content again. After a false result the row is
// already deleted, so callers must reset their copy or look it up again.
bool P2PStore::ContentPresent(const Row& row) {
  if (ContentFileSize(ContentPath(row.key)) == row.size) {
    return true;
  }
  Discard(row, "its content file is missing or has another size");
  return false;
}

P2PAnswer P2PStore::Answer(const P2PRequest& offer) {
  std::lock_guard lock(mutex_);
  Row row = Find(offer.key);
  if (row.id != 0 && row.complete && !ContentPresent(row)) {
    row = Row{};
  }
  // Masks are uploaded whole and never in blocks, so a row that exists is a complete one and there
  // is nothing to resume.
  if (offer.type == P2PRequestType::kHaveMask) {
    if (row.id != 0) {
      return {.type = P2PAnswerType::kAbandon, .client_can_delete = true};
    }
    return {.type = P2PAnswerType::kNeedAmask};
  }
  // The store will not take this object, so the client is not told that it may delete its copy.
  if (offer.size > config_.max_object) {
    return {.type = P2PAnswerType::kAbandon, .client_can_delete = false};
  }
  if (row.id != 0 && row.complete) {
    return {.type = P2PAnswerType::kAbandon, .client_can_delete = true};
  }
  // A partial object of another size is not the one offered; its first upload replaces it.
  const bool resumable = row.id != 0 && row.size == offer.size && row.block_size != 0;
  // A resumable file that does not come from the file sender falls through to the block answer
  // although it was offered whole, so that only missing blocks are asked for. A configured block
  // size of 0 goes out unchanged here, while the block answers replace it.
  if (offer.type == P2PRequestType::kHaveFile && (!resumable || offer.from_file_sender)) {
    // The file sender interface cannot upload a single block in answer to an offer; it uploads
    // every block, and those held already are taken without a write.
    return {.type = P2PAnswerType::kNeedFile,
            .block_size = resumable ? static_cast<uint32_t>(row.block_size) : config_.block_size};
  }
  const P2PAnswerType block_answer = offer.type == P2PRequestType::kHaveCatalog
                                         ? P2PAnswerType::kNeedCatFileBlock
                                         : P2PAnswerType::kNeedFileBlock;
  // A row whose block size is still 0 lands here too, since the missing block cannot be worked out
  // without it.
  if (!resumable) {
    return {.type = block_answer, .block_size = AskedBlockSize(config_), .block_number = 0};
  }
  // Every block held, but never assembled (the service stopped in between): asking for the last
  // one again assembles it.
  std::optional<uint32_t> missing = FirstMissingBlock(row.size, row.block_size, Blocks(row.id));
  // With a block count of 3 and blocks 0 to 2 all held, missing is empty and number becomes 2.
  uint32_t number =
      missing ? *missing : static_cast<uint32_t>(BlockCount(row.size, row.block_size) - 1);
  return {.type = block_answer,
          .block_size = static_cast<uint32_t>(row.block_size),
          .block_number = number};
}

void P2PStore::Take(const P2PRequest& upload) {
  std::lock_guard lock(mutex_);
  Row row = Find(upload.key);
  // A repeated upload ends quietly, not as an error. If the content was missing, ContentPresent
  // has deleted the row, which is why TakeWhole and TakeBlock call Find again instead of being
  // handed this one.
  if (row.id != 0 && row.complete && ContentPresent(row)) {
    OZO_TRACE_LINE(tracer_, ozo::kTraceDetail)
        << "vynd\tP2P " << upload.record << " for " << DescribeP2PObject(upload.key)
        << ", which is held complete already";
    return;
  }
  if (upload.type == P2PRequestType::kUploadWhole) {
    TakeWhole(upload);
  } else {
    TakeBlock(upload);
  }
}

void P2PStore::TakeWhole(const P2PRequest& upload) {
  // A mask's key holds the digest of the file it belongs to, which says nothing about the mask's
  // own bytes, so md5_verified stays false for it.
  const bool verify = upload.key.kind != P2PObjectKind::kMask;
  if (verify) {
    Md5Digest digest = Md5Of(upload.payload);
    if (digest != upload.key.md5) {
      throw Refusal(kBadRequest, ozo::rcInvalidSignature,
                    "the content of " + DescribeP2PObject(upload.key) + " has the MD5 digest " +
                        Hex(digest) + "; it is discarded");
    }
  }
  // A stop after this line leaves content that no complete row mentions, and the next offer asks
  // for it again. The other order could leave a row marked complete without a file.
  WriteContentFile(ContentPath(upload.key), upload.payload);
  Row row = Find(upload.key);
  // Take has dealt with complete rows, so a row found here is a partial one that this upload
  // overtakes.
  const bool had_blocks = row.id != 0;
  row.key = upload.key;
  row.size = upload.payload.size();
  // A whole upload counts as a single block; empty content therefore gives a complete row with
  // block size 0.
  row.block_size = row.size;
  row.complete = true;
  row.md5_verified = verify;
  // One encrypted upload marks the whole object, whatever came before it or follows.
  row.encrypted = row.encrypted || upload.encrypted;
  row.updated_ms = NowMs();
  {
    cloud::SqliteTransaction transaction(statements_->transaction);
    if (had_blocks) {
      statements_->Update(row);
      Statements::RunFor(statements_->remove_blocks, row.id);
    } else {
      row.id = statements_->Insert(*db_, row);
    }
    transaction.Commit();
  }
  // Once committed, the id is no longer among the incomplete ones, so Tidy finishes a removal that
  // was cut short.
  if (had_blocks) {
    RemoveContent(PartialFolder(row.id));
  }
  OZO_TRACE_LINE(tracer_, ozo::kTraceDetail)
      << "vynd\tP2P stored " << DescribeP2PObject(row.key) << " whole ("
      << static_cast<uint64_t>(row.size) << " bytes, " << (upload.encrypted ? "encrypted" : "plain")
      << ")";
}

void P2PStore::TakeBlock(const P2PRequest& upload) {
  // Take has answered for a complete object already.
  Row row = Find(upload.key);
  // The held blocks were cut from an object of another size, so none is kept: with 5000 bytes on
  // record and 6000 in the upload, the object starts again from this block.
  if (row.id != 0 && row.size != upload.size) {
    Discard(row, "a block upload gives its size as " + std::to_string(upload.size) +
                     " bytes, the held blocks were for " + std::to_string(row.size));
    row = Row{};
  }
  HeldBlocks held = row.id != 0 ? Blocks(row.id) : HeldBlocks{};
  const uint64_t length = upload.payload.size();
  // Settles the block size, the held blocks that contradict it, whether this block is a repeat and
  // whether it completes the object, before the block is stored. A new object passes block size 0
  // and no held blocks.
  BlockPlacement placement =
      PlaceBlock(upload.size, row.block_size, held, upload.block_number, length);
  if (!placement.refusal.empty()) {
    throw Refusal(kBadRequest, ozo::rcInvalidSize,
                  DescribeP2PObject(upload.key) + ": " + placement.refusal);
  }

  row.key = upload.key;
  row.size = upload.size;
  row.block_size = placement.block_size;
  row.encrypted = row.encrypted || upload.encrypted;
  row.updated_ms = NowMs();
  // The id names the folder for block files, so a new object needs its row before the first write.
  // A stop after this leaves a row without blocks, which later uploads can add to.
  if (row.id == 0) {
    cloud::SqliteTransaction transaction(statements_->transaction);
    row.id = statements_->Insert(*db_, row);
    transaction.Commit();
  }
  // If the service stops before the transaction below, a row names a block whose file is gone;
  // Assemble drops that row when it cannot read the file.
  for (uint32_t number : placement.misfits) {
    RemoveContent(BlockPath(row.id, number));
    held.erase(number);
  }
  if (!placement.held_already) {
    MakeContentFolder(PartialFolder(row.id));
    WriteContentFile(BlockPath(row.id, upload.block_number), upload.payload);
  }
  {
    // Block rows and the object's block size change together, so rows of dropped blocks cannot
    // remain under a new block size.
    cloud::SqliteTransaction transaction(statements_->transaction);
    for (uint32_t number : placement.misfits) {
      Statements::RunFor(statements_->remove_block, row.id, number);
    }
    if (!placement.held_already) {
      statements_->PutBlock(row.id, upload.block_number, length);
    }
    statements_->Update(row);
    transaction.Commit();
  }
  for (uint32_t number : placement.misfits) {
    OZO_TRACE_LINE(tracer_, ozo::kTraceError)
        << "vynd\tP2P " << DescribeP2PObject(row.key) << ": held block " << number
        << " does not fit its blocks of " << static_cast<uint64_t>(row.block_size)
        << " bytes; it is dropped";
  }
  // From here on held serves only the count in the trace line; a repeated block overwrites its own
  // entry.
  held[upload.block_number] = length;
  const uint64_t count = BlockCount(row.size, row.block_size);
  OZO_TRACE_LINE(tracer_, ozo::kTraceDetail)
      << "vynd\tP2P took block " << upload.block_number << " of " << DescribeP2PObject(row.key)
      << " (" << static_cast<uint64_t>(length) << " bytes, "
      << (upload.encrypted ? "encrypted" : "plain") << "), " << static_cast<uint64_t>(held.size())
      << (count != 0 ? " of " + std::to_string(count) + " held"
                     : " held, the block size not known yet");
  if (placement.completes) {
    Assemble(row);
  }
}

// Joins the block files by number and hashes them on the way, with one block in memory at a time.
// It ends stored, given up quietly over an unreadable block, or discarded with a Refusal over a
// wrong digest; only the first way reaches content.Commit().
void P2PStore::Assemble(const Row& partial) {
  const uint64_t count = BlockCount(partial.size, partial.block_size);
  const std::string target = ContentPath(partial.key);
  PendingFile content(target);
  Md5Hash hash;
  std::vector<uint8_t> block;
  for (uint64_t number = 0; number < count; ++number) {
    const auto index = static_cast<uint32_t>(number);
    if (!ReadContentFile(BlockPath(partial.id, index),
                         BlockLength(partial.size, partial.block_size, number), block)) {
      // Only this block's row goes, the others stay held. The upload is not refused, and further
      // missing files come to light in later attempts.
      Statements::RunFor(statements_->remove_block, partial.id, index);
      OZO_TRACE_LINE(tracer_, ozo::kTraceError)
          << "vynd\tP2P " << DescribeP2PObject(partial.key) << ": the file of block " << index
          << " is missing or has another size; the block is asked for again";
      return;
    }
    hash.Update(block);
    content.Append(block);
  }
  Md5Digest digest = hash.Finish();
  // The digest covers the whole object and cannot tell which block is bad, so all of them are
  // dropped and the next offer starts from nothing.
  if (digest != partial.key.md5) {
    Discard(partial, "its assembled content has the MD5 digest " + Hex(digest));
    throw Refusal(kBadRequest, ozo::rcInvalidSignature,
                  "the assembled content of " + DescribeP2PObject(partial.key) +
                      " has the MD5 digest " + Hex(digest) + "; it is discarded");
  }
  // A stop between this and the transaction leaves an incomplete row with all blocks held, the
  // case in which Answer asks for the last block again.
  content.Commit();
  Row row = partial;
  row.complete = true;
  row.md5_verified = true;
  row.updated_ms = NowMs();
  {
    cloud::SqliteTransaction transaction(statements_->transaction);
    statements_->Update(row);
    Statements::RunFor(statements_->remove_blocks, row.id);
    transaction.Commit();
  }
  RemoveContent(PartialFolder(row.id));
  OZO_TRACE_LINE(tracer_, ozo::kTraceDetail)
      << "vynd\tP2P stored " << DescribeP2PObject(row.key) << " complete ("
      << static_cast<uint64_t>(row.size) << " bytes in " << count << " blocks, MD5 verified)";
}

std::vector<P2PObjectInfo> P2PStore::List() const {
  std::lock_guard lock(mutex_);
  std::vector<P2PObjectInfo> objects;
  cloud::SqliteStatement::Scope run(statements_->list);
  while (run.Step()) {
    Row row = Row::From(run);
    P2PObjectInfo& info = objects.emplace_back();
    info.id = row.id;
    info.key = row.key;
    info.size = row.size;
    info.block_size = row.block_size;
    info.blocks_total = BlockCount(row.size, row.block_size);
    // A complete object has no block rows left, so the count in column 11 would be 0; all its
    // blocks are reported as held instead.
    info.blocks_held = row.complete ? info.blocks_total : static_cast<uint64_t>(run.Int(11));
    info.complete = row.complete;
    info.md5_verified = row.md5_verified;
    info.encrypted = row.encrypted;
    info.updated_ms = row.updated_ms;
    // The path is left empty for a partial object. For a complete one it is derived from the key,
    // without a check that the file is still there.
    if (row.complete) {
      info.content_path = ContentPath(row.key);
    }
  }
  return objects;
}

}  // namespace vynd
