/*
 * Exercises CryptedIO over real files in a temporary directory. The fixture's Store scrambles a
 * plain file through the stream into the cache file, and the tests read that file back, raw or
 * through a new CryptedIO, with different read sizes and seeks. Scrambled computes the expected
 * bytes with one modulo per byte, apart from the run-based loop in the stream, so an error in the
 * key position shows up as a difference. Other tests cover failed calls, refused operations, and
 * the references and module locks that creation takes.
 */
#include "p2p_file_storage/crypted_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "ozo/file_io.h"
#include "ozo/module_lock.h"
#include "ozo/ref_ptr.h"
#include "tests/support/common/temp_dir.h"

namespace vyn {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kReadWrite = ozo::kAccessRead | ozo::kAccessWrite;

// A key of `length` bytes, none of them 0, so that every byte read changes.
CacheKey KeyOf(uint32_t length, uint8_t seed) {
  Bytes bytes(length);
  for (uint32_t i = 0; i < length; ++i) {
    // The cast cuts the sum to a byte before the low bit is set: seed 3 gives 3, 41, 77. Seeds 3
    // and 4 both give 41 as the second byte but differ in the first, 3 against 5.
    bytes[i] = static_cast<uint8_t>(seed + 37 * i) | 0x01;
  }
  return *CacheKey::FromBytes(bytes);
}

// `plain` as the cache holds it: byte p combined with key byte p mod L, computed directly.
Bytes Scrambled(const Bytes& plain, const CacheKey& key, uint64_t start = 0) {
  Bytes out(plain.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    // `start` is the stream position of plain[0]; with 17 key bytes and start 20 the first byte
    // takes key byte 3.
    out[i] = plain[i] ^ key.bytes()[(start + i) % key.size()];
  }
  return out;
}

// Bytes that repeat with no short period.
Bytes Pattern(size_t size) {
  Bytes bytes(size);
  // The fixed start value makes a shorter pattern the beginning of a longer one. The unsigned
  // product wraps at 32 bits, and bits 16 to 23 are taken because the lowest bits of such a
  // generator repeat quickly.
  uint32_t state = 12345;
  for (uint8_t& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 16);
  }
  return bytes;
}

// Returns void because ASSERT_TRUE can only leave such a function; a failure here does not by
// itself stop the calling test.
void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good()) << path;
}

ozo::ref_ptr<ozo::IIO> Open(const std::u16string& path, uint32_t mode = ozo::kOpenExisting,
                            uint32_t access = ozo::kReadSharedAccess) {
  ozo::ref_ptr<ozo::IIO> io;
  EXPECT_EQ(ozo::CreateIOFromFile(path, mode, access, io.put()), ozo::rcOk);
  return io;
}

// The returned stream holds its own reference to `inner`, so callers may pass the pointer of a
// temporary from Open.
ozo::ref_ptr<ozo::IIO> Crypted(ozo::IIO* inner, const CacheKey& key) {
  ozo::ref_ptr<ozo::IIO> io;
  EXPECT_EQ(CreateCryptedIO(nullptr, inner, key, io.put()), ozo::rcOk);
  return io;
}

// Everything `io` reads from its position to the end, in reads of `chunk` bytes.
Bytes ReadAll(ozo::IIO* io, uint32_t chunk) {
  Bytes all;
  Bytes buffer(chunk);
  for (;;) {
    // Reset on each pass: a failed CryptedIO read leaves `read` alone, and the 0 then ends the
    // loop.
    uint32_t read = 0;
    EXPECT_EQ(io->Read(buffer.data(), chunk, &read), ozo::rcOk);
    if (read == 0) {
      return all;
    }
    all.insert(all.end(), buffer.begin(), buffer.begin() + read);
  }
}

// `count` bytes that `io` reads from its position.
Bytes ReadCount(ozo::IIO* io, uint32_t count) {
  Bytes buffer(count);
  uint32_t read = 0;
  EXPECT_EQ(io->Read(buffer.data(), count, &read), ozo::rcOk);
  buffer.resize(read);
  return buffer;
}

class CryptedIOTest : public ::testing::Test {
 protected:
  // Stores `plain` as the cache file "cache" the way the storage does: the plain file read
  // through a CryptedIO in 32 KiB chunks and written out.
  void Store(const Bytes& plain, const CacheKey& key) {
    WriteBytes(dir_.NarrowPath("plain"), plain);
    ozo::ref_ptr<ozo::IIO> source = Crypted(Open(dir_.Path("plain")).get(), key);
    ozo::ref_ptr<ozo::IIO> target = Open(cache_, ozo::kCreateAlways, ozo::kAccessWrite);
    ASSERT_TRUE(source && target);
    ASSERT_EQ(source->Seek(ozo::kSeekFromStart, 0, nullptr), ozo::rcOk);
    // With a 17-byte key the second 32768-byte read starts at key byte 9, so the key position has
    // to carry across reads.
    Bytes chunk = ReadAll(source.get(), 32768);
    uint32_t written = 0;
    ASSERT_EQ(target->Write(chunk.data(), static_cast<uint32_t>(chunk.size()), &written),
              ozo::rcOk);
    ASSERT_EQ(written, chunk.size());
  }

  // Must be declared before cache_, whose initializer calls it.
  vyn_test::TempDir dir_;
  const std::u16string cache_ = dir_.Path("cache");
  const CacheKey key_ = KeyOf(17, 3);
  const Bytes plain_ = Pattern(70001);
};

TEST_F(CryptedIOTest, TheCacheFileHoldsEachByteCombinedWithTheKeyByteOfItsPosition) {
  Store(plain_, key_);
  // Read raw, without a CryptedIO, to see the stored bytes themselves.
  EXPECT_EQ(ReadAll(Open(cache_).get(), 4096), Scrambled(plain_, key_));
}

TEST_F(CryptedIOTest, ReadsOfAnySizeGiveThePlainBytes) {
  Store(plain_, key_);
  for (uint32_t chunk : {1u, 7u, 32768u, 70001u, 100000u}) {
    SCOPED_TRACE(chunk);
    ozo::ref_ptr<ozo::IIO> io = Crypted(Open(cache_).get(), key_);
    EXPECT_EQ(ReadAll(io.get(), chunk), plain_);
  }
}

TEST_F(CryptedIOTest, ReadsOfMixedOddSizesKeepTheKeyPosition) {
  Store(plain_, key_);
  ozo::ref_ptr<ozo::IIO> io = Crypted(Open(cache_).get(), key_);
  Bytes all;
  // The first two reads end exactly at the key's end, 1 + 16 = 17; the next covers the whole key,
  // and the one of 18 goes one byte past it.
  const uint32_t sizes[] = {1, 16, 17, 18, 3, 5000, 33, 1};
  for (size_t i = 0; all.size() < plain_.size(); ++i) {
    Bytes part = ReadCount(io.get(), sizes[i % std::size(sizes)]);
    // An early end of the stream would otherwise keep the loop running forever.
    ASSERT_FALSE(part.empty());
    all.insert(all.end(), part.begin(), part.end());
  }
  EXPECT_EQ(all, plain_);
}

TEST_F(CryptedIOTest, ASeekGivesTheBytesOfTheNewPosition) {
  Store(plain_, key_);
  struct Case {
    uint32_t origin;
    int64_t offset;
    uint64_t position;
  };
  const int64_t size = static_cast<int64_t>(plain_.size());
  // With 17 key bytes, offset 17 lands on key byte 0, 35 on 1 and 40000 on 16. The cases relative
  // to the current position start from 100: +9 gives 109 and -99 gives 1.
  const Case cases[] = {
      {ozo::kSeekFromStart, 0, 0},         {ozo::kSeekFromStart, 1, 1},
      {ozo::kSeekFromStart, 17, 17},       {ozo::kSeekFromStart, 35, 35},
      {ozo::kSeekFromStart, 40000, 40000}, {ozo::kSeekFromCurrent, 9, 109},
      {ozo::kSeekFromCurrent, -99, 1},     {ozo::kSeekFromEnd, -1, plain_.size() - 1},
      {ozo::kSeekFromEnd, -size + 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "origin " << c.origin << " offset " << c.offset);
    ozo::ref_ptr<ozo::IIO> io = Crypted(Open(cache_).get(), key_);
    // Reading first moves the key position away from the one the seek must set.
    ReadCount(io.get(), 100);
    uint64_t position = 0;
    ASSERT_EQ(io->Seek(c.origin, c.offset, &position), ozo::rcOk);
    EXPECT_EQ(position, c.position);
    Bytes expected(plain_.begin() + static_cast<ptrdiff_t>(c.position), plain_.end());
    EXPECT_EQ(ReadAll(io.get(), 1000), expected);
  }
}

TEST_F(CryptedIOTest, TheKeyPositionFollowsPositionsBeyondFourGiB) {
  // A sparse file of 5 GiB with bytes written just past 4 GiB. With a key of 17 bytes, the
  // remainder of the 64-bit position differs from that of its low 32 bits.
  const uint64_t at = (uint64_t{1} << 32) + 3;
  const Bytes written = Pattern(1000);
  {
    ozo::ref_ptr<ozo::IIO> file = Open(cache_, ozo::kCreateAlways, kReadWrite);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->SetSize(uint64_t{5} << 30), ozo::rcOk);
    ASSERT_EQ(file->Seek(ozo::kSeekFromStart, static_cast<int64_t>(at), nullptr), ozo::rcOk);
    uint32_t count = 0;
    ASSERT_EQ(file->Write(written.data(), 1000, &count), ozo::rcOk);
  }
  // Guards the test data: the full position leaves 4 and its low half 3, since 2^32 leaves 1 when
  // divided by 17.
  ASSERT_NE(at % key_.size(), (at & 0xFFFFFFFFu) % key_.size());

  ozo::ref_ptr<ozo::IIO> io = Crypted(Open(cache_).get(), key_);
  uint64_t position = 0;
  ASSERT_EQ(io->Seek(ozo::kSeekFromStart, static_cast<int64_t>(at), &position), ozo::rcOk);
  EXPECT_EQ(position, at);
  EXPECT_EQ(ReadCount(io.get(), 1000), Scrambled(written, key_, at));
  ASSERT_EQ(io->GetPosition(&position), ozo::rcOk);
  EXPECT_EQ(position, at + 1000);

  // Back by 501 from the current position and from the end: the same remainder rule.
  ASSERT_EQ(io->Seek(ozo::kSeekFromCurrent, -501, &position), ozo::rcOk);
  EXPECT_EQ(ReadCount(io.get(), 501),
            Scrambled(Bytes(written.begin() + 499, written.end()), key_, at + 499));
  // The offset is negative, 3 - 2^30, and counted from the 5 GiB end it leads to `at` again.
  const int64_t fromEnd = static_cast<int64_t>(at) - (int64_t{5} << 30);
  ASSERT_EQ(io->Seek(ozo::kSeekFromEnd, fromEnd, &position), ozo::rcOk);
  EXPECT_EQ(position, at);
  EXPECT_EQ(ReadCount(io.get(), 7),
            Scrambled(Bytes(written.begin(), written.begin() + 7), key_, at));
  uint64_t size = 0;
  ASSERT_EQ(io->GetSize(&size), ozo::rcOk);
  EXPECT_EQ(size, uint64_t{5} << 30);
}

TEST_F(CryptedIOTest, TheSameKeyGivesTheBytesBackAndAnotherKeyDoesNot) {
  Store(plain_, key_);
  const Bytes scrambled = ReadAll(Open(cache_).get(), 32768);
  EXPECT_NE(scrambled, plain_);
  EXPECT_EQ(ReadAll(Crypted(Open(cache_).get(), key_).get(), 32768), plain_);

  // The 16-byte key equals the first 16 bytes of key_, so those bytes still read back right and
  // the difference starts at byte 16.
  for (const CacheKey& other : {KeyOf(17, 4), KeyOf(16, 3), CacheKey::BuiltIn()}) {
    SCOPED_TRACE(other.size());
    Bytes read = ReadAll(Crypted(Open(cache_).get(), other).get(), 32768);
    EXPECT_NE(read, plain_);
    EXPECT_NE(read, scrambled);
    // Stored again with the other key, the file holds other bytes.
    Store(plain_, other);
    EXPECT_NE(ReadAll(Open(cache_).get(), 32768), scrambled);
    // Puts the cache file back for the next key.
    Store(plain_, key_);
  }
}

TEST_F(CryptedIOTest, AReadAtTheEndKeepsTheKeyPosition) {
  const Bytes head = Pattern(20);
  WriteBytes(dir_.NarrowPath("cache"), Scrambled(head, key_));
  ozo::ref_ptr<ozo::IIO> io = Crypted(Open(cache_).get(), key_);
  // The request for 100 bytes gets 20, which must move the key position by 20, to 3, and not by
  // the size asked.
  EXPECT_EQ(ReadCount(io.get(), 100), head);
  uint8_t byte = 0;
  // Starting from 99 shows that the end is reported by writing 0 with rcOk, not by leaving the
  // count alone.
  uint32_t read = 99;
  EXPECT_EQ(io->Read(&byte, 1, &read), ozo::rcOk);
  EXPECT_EQ(read, 0u);

  // Bytes appended afterwards are read with the key bytes of their positions.
  const Bytes tail = Pattern(30);
  {
    std::ofstream file(dir_.NarrowPath("cache"), std::ios::binary | std::ios::app);
    Bytes stored = Scrambled(tail, key_, head.size());
    file.write(reinterpret_cast<const char*>(stored.data()),
               static_cast<std::streamsize>(stored.size()));
  }
  EXPECT_EQ(ReadCount(io.get(), 100), tail);
}

TEST_F(CryptedIOTest, AFailedSeekKeepsTheKeyPositionAndTheCallersValue) {
  Store(plain_, key_);
  ozo::ref_ptr<ozo::IIO> io = Crypted(Open(cache_).get(), key_);
  EXPECT_EQ(ReadCount(io.get(), 5), Bytes(plain_.begin(), plain_.begin() + 5));
  uint64_t position = 777;
  EXPECT_EQ(io->Seek(3, 0, &position), ozo::rcInvalidArgument);
  EXPECT_EQ(position, 777u);
  // A position before the start is the file stream's negative-seek error.
  EXPECT_EQ(io->Seek(ozo::kSeekFromCurrent, -6, &position), ozo::rcPlatformUnspecified);
  EXPECT_EQ(position, 777u);
  // Reading goes on at position 5, so neither failed seek moved the key or the file.
  EXPECT_EQ(ReadCount(io.get(), 5), Bytes(plain_.begin() + 5, plain_.begin() + 10));
}

TEST_F(CryptedIOTest, AFailedReadLeavesTheBufferAsItWas) {
  WriteBytes(dir_.NarrowPath("cache"), plain_);
  ozo::ref_ptr<ozo::IIO> writeOnly = Open(cache_, ozo::kOpenExisting, ozo::kAccessWrite);
  ozo::ref_ptr<ozo::IIO> io = Crypted(writeOnly.get(), key_);
  // No key byte is 0, so a transform of this buffer would change the 0xEE bytes.
  Bytes buffer(8, 0xEE);
  uint32_t read = 42;
  EXPECT_EQ(io->Read(buffer.data(), 8, &read), ozo::rcAccessDenied);
  EXPECT_EQ(buffer, Bytes(8, 0xEE));
  EXPECT_EQ(read, 42u);
  // The null check comes before the inner call, hence this code and not rcAccessDenied.
  EXPECT_EQ(io->Read(buffer.data(), 8, nullptr), ozo::rcInvalidArgument);
}

TEST_F(CryptedIOTest, TwoStackedStreamsGiveTheInnerBytes) {
  Store(plain_, key_);
  ozo::ref_ptr<ozo::IIO> file = Open(cache_);
  ozo::ref_ptr<ozo::IIO> once = Crypted(file.get(), key_);
  // The first layer restores the plain bytes and the second scrambles them again. The seek passes
  // through both, and each sets its own key position to 3.
  ozo::ref_ptr<ozo::IIO> twice = Crypted(once.get(), key_);
  ASSERT_EQ(twice->Seek(ozo::kSeekFromStart, 3, nullptr), ozo::rcOk);
  EXPECT_EQ(ReadAll(twice.get(), 7), Scrambled(Bytes(plain_.begin() + 3, plain_.end()), key_, 3));
}

TEST_F(CryptedIOTest, OnlyReadingAndPositioningReachTheInnerStream) {
  Store(plain_, key_);
  ozo::ref_ptr<ozo::IIO> file = Open(cache_, ozo::kOpenExisting, kReadWrite);
  ozo::ref_ptr<ozo::IIO> io = Crypted(file.get(), key_);
  ASSERT_EQ(io->Seek(ozo::kSeekFromStart, 12, nullptr), ozo::rcOk);
  uint32_t written = 5;
  EXPECT_EQ(io->Write(plain_.data(), 10, &written), ozo::rcNotImplemented);
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(io->SetSize(3), ozo::rcNotImplemented);
  EXPECT_EQ(io->Flush(), ozo::rcNotImplemented);

  uint64_t position = 0;
  uint64_t size = 0;
  ASSERT_EQ(io->GetPosition(&position), ozo::rcOk);
  ASSERT_EQ(io->GetSize(&size), ozo::rcOk);
  EXPECT_EQ(position, 12u);
  EXPECT_EQ(size, plain_.size());
  uint64_t innerPosition = 0;
  ASSERT_EQ(file->GetPosition(&innerPosition), ozo::rcOk);
  EXPECT_EQ(innerPosition, 12u);
  // Both references must go to close this file stream, since `io` holds one of its own.
  io.reset();
  file.reset();
  EXPECT_EQ(ReadAll(Open(cache_).get(), 32768), Scrambled(plain_, key_));
}

TEST_F(CryptedIOTest, CreationHandsOutTheStreamInterfaceOnly) {
  WriteBytes(dir_.NarrowPath("cache"), plain_);
  ozo::ref_ptr<ozo::IIO> file = Open(cache_);
  const int32_t locks = ozo::ModuleLockCount().load();
  // A marker that is compared but never dereferenced, to show that a refused call leaves `out`
  // alone.
  ozo::IIO* const untouched = reinterpret_cast<ozo::IIO*>(uintptr_t{0x5EED});
  ozo::IIO* out = untouched;
  EXPECT_EQ(CreateCryptedIO(nullptr, nullptr, key_, &out), ozo::rcInvalidArgument);
  EXPECT_EQ(out, untouched);
  EXPECT_EQ(CreateCryptedIO(nullptr, file.get(), key_, nullptr), ozo::rcInvalidArgument);
  EXPECT_EQ(ozo::ModuleLockCount().load(), locks);

  ASSERT_EQ(CreateCryptedIO(nullptr, file.get(), key_, &out), ozo::rcOk);
  // Adopt takes over the reference that creation handed out without adding one; an extra count
  // would keep the module lock held at the end.
  ozo::ref_ptr<ozo::IIO> io = ozo::ref_ptr<ozo::IIO>::Adopt(out);
  EXPECT_EQ(ozo::ModuleLockCount().load(), locks + 1);
  for (ozo::InterfaceId id : {ozo::InterfaceId{0}, ozo::IIO::kId}) {
    SCOPED_TRACE(id);
    void* found = nullptr;
    ASSERT_EQ(io->QueryInterface(id, &found), ozo::rcOk);
    EXPECT_EQ(found, static_cast<void*>(io.get()));
    io->Release();
  }
  // Starts non-null, so the null below was written by the failing query.
  void* other = untouched;
  EXPECT_EQ(io->QueryInterface(11, &other), ozo::rcInterfaceNotSupported);
  EXPECT_EQ(other, nullptr);

  // The last reference releases the inner stream: the file can then be opened for writing.
  io.reset();
  EXPECT_EQ(ozo::ModuleLockCount().load(), locks);
  file.reset();
  EXPECT_TRUE(Open(cache_, ozo::kOpenExisting, ozo::kAccessWrite));
}

}  // namespace
}  // namespace vyn
