/*
 * Compares the MD5 service with the md5sum command on generated files, which gives an independent
 * reference result. The fixture writes the files into a temporary directory and opens them as
 * streams. FailingStream stands in for a file where the test needs a read error and a record of
 * the calls made.
 */
#include "refhost/crypto/host_md5.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "host/host_object.h"
#include "ozo/file_io.h"
#include "ozo/hex_text.h"
#include "tests/support/common/temp_dir.h"

namespace refhost {
namespace {

// The digest md5sum prints for the file at `path`.
std::string Md5Sum(const std::string& path) {
  // The quotes keep a path with spaces as one shell argument.
  std::string command = "md5sum '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return "md5sum did not start";
  }
  char line[256] = {};
  std::string output = fgets(line, sizeof line, pipe) != nullptr ? line : "";
  pclose(pipe);
  // md5sum prints 32 hex digits before the file name. Empty output stays empty and therefore
  // matches no digest.
  return output.substr(0, 32);
}

// A stream whose reads fail after the first one.
class FailingStream : public ozo::IIO {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::IIO, ozo::IObject, ozo::IIO>>;
  ozo::ResultCode Read(void* buffer, uint32_t count, uint32_t* read) override {
    // Failed reads are counted as well, so reads_ is the total number of attempts.
    if (reads_++ > 0) {
      return ozo::rcMediaError;
    }
    // Fills the whole request, so the first read does not look like the end of the stream.
    std::fill_n(static_cast<char*>(buffer), count, 'a');
    *read = count;
    return ozo::rcOk;
  }
  ozo::ResultCode Write(const void*, uint32_t, uint32_t*) override { return ozo::rcNotSupported; }
  ozo::ResultCode Seek(uint32_t, int64_t offset, uint64_t* position) override {
    // Records the offset only; the origin argument is ignored.
    seeks_.push_back(offset);
    if (position != nullptr) {
      *position = static_cast<uint64_t>(offset);
    }
    return ozo::rcOk;
  }
  ozo::ResultCode GetPosition(uint64_t* position) override {
    *position = 7;
    // The fixed, nonzero position 7 makes a later seek back to it distinguishable from the seek to
    // the start.
    return ozo::rcOk;
  }
  ozo::ResultCode GetSize(uint64_t* size) override {
    *size = 0;
    return ozo::rcOk;
  }
  ozo::ResultCode SetSize(uint64_t) override { return ozo::rcNotSupported; }
  ozo::ResultCode Flush() override { return ozo::rcOk; }

  int reads_ = 0;
  std::vector<int64_t> seeks_;
};

class HostMd5Test : public ::testing::Test {
 protected:
  // Writes `size` pseudo-random bytes into `name` and returns its path.
  std::string WriteFile(const std::string& name, size_t size) {
    std::string path = dir_.NarrowPath(name);
    // The fixed seed produces the same bytes in every run.
    std::mt19937 random(42);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
      byte = static_cast<char>(random());
    }
    // The temporary stream is closed at the end of this statement, so the data is written out
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  ozo::ref_ptr<ozo::IIO> Open(const std::string& path) {
    ozo::ref_ptr<ozo::IIO> stream;
    // EXPECT is used because ASSERT needs a function returning void.
    EXPECT_EQ(ozo::CreateIOFromFile(ozo::FromUtf8(path), stream.put()), ozo::rcOk);
    return stream;
  }

  vyn_test::TempDir dir_;
  ozo::ref_ptr<ozo::HostObject<HostMd5>> md5_ = ozo::MakeHostObject<HostMd5>();
};

TEST_F(HostMd5Test, WholeStreamEqualsMd5sumAndKeepsThePosition) {
  // Several chunks and a partial one.
  std::string path = WriteFile("big.bin", 5 * HostMd5::kChunkSize + 12345);
  // The file has 5 * 1,048,576 + 12,345 = 5,255,225 bytes, so the last chunk is a short one.
  ozo::ref_ptr<ozo::IIO> stream = Open(path);
  // Starting at 1000 shows two things: the flag makes hashing begin at offset 0 regardless, and
  // the old position is put back afterwards.
  ASSERT_EQ(stream->Seek(ozo::kSeekFromStart, 1000, nullptr), ozo::rcOk);
  std::array<uint8_t, 16> digest{};
  ASSERT_EQ(md5_->CalculateMD5(stream.get(), ozo::kMd5WholeStream, digest.data()), ozo::rcOk);
  EXPECT_EQ(ozo::HexOfBytes(digest), Md5Sum(path));
  uint64_t position = 0;
  ASSERT_EQ(stream->GetPosition(&position), ozo::rcOk);
  EXPECT_EQ(position, 1000u);
}

// The expected value comes from a second file holding bytes 1000 to 2999 of the first, 2000 bytes
// in all.
TEST_F(HostMd5Test, WithoutTheFlagTheRestOfTheStreamIsHashed) {
  std::string whole = WriteFile("whole.bin", 3000);
  std::string tail = dir_.NarrowPath("tail.bin");
  {
    std::ifstream in(whole, std::ios::binary);
    in.seekg(1000);
    // The temporary output stream closes here, before md5sum reads the file.
    std::ofstream(tail, std::ios::binary) << in.rdbuf();
  }
  ozo::ref_ptr<ozo::IIO> stream = Open(whole);
  ASSERT_EQ(stream->Seek(ozo::kSeekFromStart, 1000, nullptr), ozo::rcOk);
  std::array<uint8_t, 16> digest{};
  ASSERT_EQ(md5_->CalculateMD5(stream.get(), 0, digest.data()), ozo::rcOk);
  EXPECT_EQ(ozo::HexOfBytes(digest), Md5Sum(tail));
}

TEST_F(HostMd5Test, EmptyStreamHasTheDigestOfNothing) {
  std::string path = WriteFile("empty.bin", 0);
  std::array<uint8_t, 16> digest{};
  ASSERT_EQ(md5_->CalculateMD5(Open(path).get(), ozo::kMd5WholeStream, digest.data()), ozo::rcOk);
  // This is the well-known MD5 of zero bytes, so md5sum is not needed here.
  EXPECT_EQ(ozo::HexOfBytes(digest), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(HostMd5Test, BadArgumentsAndFailingStreamsLeaveTheDigestAlone) {
  auto failing = ozo::MakeHostObject<FailingStream>();
  std::array<uint8_t, 16> digest{};
  // A fill pattern other than zero reveals any write to the buffer, even one that only clears it.
  digest.fill(0xEE);
  EXPECT_EQ(md5_->CalculateMD5(nullptr, ozo::kMd5WholeStream, digest.data()),
            ozo::rcInvalidArgument);
  EXPECT_EQ(md5_->CalculateMD5(failing.get(), ozo::kMd5WholeStream, nullptr),
            ozo::rcInvalidArgument);
  // The value 2 lies outside the accepted flag and must be refused.
  EXPECT_EQ(md5_->CalculateMD5(failing.get(), 2, digest.data()), ozo::rcInvalidArgument);
  // Bad arguments are turned down before the stream is read at all.
  EXPECT_EQ(failing->reads_, 0);

  EXPECT_EQ(md5_->CalculateMD5(failing.get(), ozo::kMd5WholeStream, digest.data()),
            ozo::rcMediaError);
  // The first read succeeds and the second reports the error, which ends the reading without a
  // retry.
  EXPECT_EQ(failing->reads_, 2);
  // Offset 0 is the rewind for the whole stream, and 7 is the position reported by GetPosition.
  EXPECT_EQ(failing->seeks_, (std::vector<int64_t>{0, 7})) << "position restored after a failure";
  for (uint8_t byte : digest) {
    EXPECT_EQ(byte, 0xEE);
  }
}

}  // namespace
}  // namespace refhost
