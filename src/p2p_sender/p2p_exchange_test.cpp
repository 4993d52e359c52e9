// The exchange of one offer: what the service's answer makes the sender upload, read from real
// files and written with the host's binary serializer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol/p2p_request.h"
#include "protocol/p2p_response.h"
#include "tests/support/p2p/p2p_test_host.h"
#include "tests/support/p2p/test_session_encryptor.h"
#include "vyn/cat_file_sender.h"
#include "vyn/p2p_construct.h"
#include "vyn/p2p_file_sender.h"
#include "vyn/p2p_sender.h"

namespace vyn {
namespace {

using Bytes = std::vector<uint8_t>;
using vyn_test::P2PMessage;
using vyn_test::SyncAnswer;

constexpr uint32_t kMiB = 0x100000;

Bytes ToBytes(const ozo::types::bytes_t& bytes) {
  return Bytes(bytes.begin(), bytes.end());
}

// Precondition: offset + length lies within `bytes`, since the iterators are not checked.
Bytes Slice(const Bytes& bytes, size_t offset, size_t length) {
  return Bytes(bytes.begin() + offset, bytes.begin() + offset + length);
}

// Compares whole lines, so "number = 2" does not match a line that ends in "number = 20".
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

NeedFile NeedFileOf(uint32_t block_size) {
  NeedFile need;
  need.fileBlockSize = block_size;
  return need;
}

// NeedFileBlock and NeedCatFileBlock have the same two members, so one helper builds either.
template <class R>
R NeedBlockOf(uint32_t size, uint32_t number) {
  R need;
  need.fileBlockSize = size;
  need.fileBlockNum = number;
  return need;
}

Abandon AbandonOf(bool can_delete) {
  Abandon abandon;
  abandon.clientCanDeleteFile = can_delete;
  return abandon;
}

// Gives each test a sender of its own on the recording host, which keeps offers, uploads and trace
// lines for the checks.
class P2PExchangeTest : public vyn_test::P2PTestHost {
 protected:
  void SetUp() override {
    p2p_ = CreateSender();
    ASSERT_TRUE(p2p_);
  }
  void TearDown() override {
    // The sender goes before the host whose services it was created with.
    p2p_.reset();
    P2PTestHost::TearDown();
  }

  // Writes `content` as "program.bin" and opens it.
  ozo::ref_ptr<ozo::HostObject<vyn_test::ObservedFile>> FileOf(const Bytes& content) {
    return OpenFile(WriteFile("program.bin", content));
  }
  // Checks that every upload went out as an upload in the offer's session.
  void ExpectUploadsInSession(uint64_t session) {
    // An empty list passes, so the tests check the number of uploads themselves.
    for (const P2PMessage& upload : sender_->Uploads()) {
      EXPECT_EQ(upload.service, "P2P");
      // Uploads go out under options kind 22, offers under 20, which tells the queued path from
      // the synchronous one.
      EXPECT_EQ(upload.options_kind, 22u);
      EXPECT_EQ(upload.header_version, 1);
      EXPECT_EQ(upload.session, session);
    }
  }

  ozo::ref_ptr<IP2PSender> p2p_;
};

// The service asks for the file and the size decides how it goes. Exactly 1048576 bytes still go
// whole; one byte more makes blocks, either of the default size or of the size the service chose.
TEST_F(P2PExchangeTest, NeedFileSendsUpToOneMebibyteWholeAndLargerFilesInBlocks) {
  struct Case {
    uint32_t file_size;
    uint32_t block_size;
    std::vector<uint32_t> blocks;  // empty: sent whole
  };
  // With block size 0 the default of 1 MiB applies and leaves a block of one byte. With 300000,
  // three blocks cover 900000 bytes and the fourth carries the remaining 148577.
  const Case cases[] = {
      {kMiB, 0, {}},
      {kMiB + 1, 0, {kMiB, 1}},
      {kMiB + 1, 300000, {300000, 300000, 300000, 148577}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file_size << " bytes, block size " << c.block_size);
    // Both recorders are emptied, or the messages and lines of the previous case would be counted
    // again.
    sender_->Clear();
    tracer()->Clear();
    const Bytes content = Pattern(c.file_size);
    auto file = FileOf(content);
    sender_->SetAnswer(SyncAnswer::Respond(NeedFileOf(c.block_size)));
    // kP2PFullFile makes Send offer the file as a whole with HaveFileOzo; without the flag it
    // offers single blocks.
    ASSERT_EQ(p2p_->Send(file.get(), "sig-7", kP2PFullFile), ozo::rcOk);

    ASSERT_EQ(sender_->Offers().size(), 1u);
    const P2PMessage offer = sender_->Offers()[0];
    EXPECT_EQ(offer.type_id, 0x9A00B5DBu);
    EXPECT_EQ(offer.options_kind, 20u);
    EXPECT_EQ(offer.header_version, 1);
    const HaveFileOzo have = sender_->Decode<HaveFileOzo>(offer);
    EXPECT_EQ(have.fileSize, c.file_size);
    // Send has no parameter for a storage time, so the offer reports 0.
    EXPECT_EQ(have.storageTime, 0u);
    const auto digest = Md5Of(content);
    EXPECT_EQ(ToBytes(have.objectIdValue), Bytes(digest.begin(), digest.end()));
    EXPECT_EQ(have.signatureId, "sig-7");
    // Offers made through Send carry source 0; those made through IP2PFileSender carry 1.
    EXPECT_EQ(have.requestSourceId, 0u);
    ExpectUploadsInSession(offer.session);

    const std::vector<P2PMessage> uploads = sender_->Uploads();
    if (c.blocks.empty()) {
      EXPECT_TRUE(Contains(DetailLines(), "P2P Send file"));
      ASSERT_EQ(uploads.size(), 1u);
      EXPECT_EQ(uploads[0].type_id, 0xB27A9654u);
      const UploadFileOzo whole = sender_->Decode<UploadFileOzo>(uploads[0]);
      EXPECT_EQ(ToBytes(whole.fileContents), content);
      // The upload names the file by the same digest as the offer.
      EXPECT_EQ(whole.objectIdValue, have.objectIdValue);
      EXPECT_EQ(whole.signatureId, "sig-7");
      continue;
    }
    EXPECT_TRUE(Contains(DetailLines(), "P2P Send file by chunks"));
    ASSERT_EQ(uploads.size(), c.blocks.size());
    // Advances by the expected lengths, so a gap or an overlap between blocks shows up as wrong
    // content.
    size_t offset = 0;
    for (uint32_t number = 0; number < uploads.size(); ++number) {
      EXPECT_EQ(uploads[number].type_id, 0x97F639A7u);
      const UploadFileBlockOzo block = sender_->Decode<UploadFileBlockOzo>(uploads[number]);
      // Block numbers begin at 0 and follow the order of sending.
      EXPECT_EQ(block.blockNumber, number);
      EXPECT_EQ(block.fileSize, c.file_size);
      EXPECT_EQ(ToBytes(block.blockData), Slice(content, offset, c.blocks[number]));
      offset += c.blocks[number];
    }
  }
}

// The caller has already settled that the file is wanted, so the uploads go out without any offer.
// The block size of 0 selects 1 MiB, and three times that gives three full blocks and no empty
// fourth.
TEST_F(P2PExchangeTest, SendFileInBlocksUploadsWithoutAnOffer) {
  const Bytes content = Pattern(3 * kMiB);
  auto file = FileOf(content);
  auto files = View<IP2PFileSender>(p2p_);
  ASSERT_EQ(files->SendFileInBlocks(Md5Of(content).data(), content.size(), 0, file.get()),
            ozo::rcOk);
  EXPECT_TRUE(sender_->Offers().empty());
  const std::vector<P2PMessage> uploads = sender_->Uploads();
  ASSERT_EQ(uploads.size(), 3u);
  for (uint32_t number = 0; number < 3; ++number) {
    const UploadFileBlockOzo block = sender_->Decode<UploadFileBlockOzo>(uploads[number]);
    EXPECT_EQ(block.blockNumber, number);
    EXPECT_EQ(block.requestSourceId, 1u);
    EXPECT_EQ(ToBytes(block.blockData), Slice(content, number * kMiB, kMiB));
  }
  // There is no offer to take the session from, so the first upload sets it for the others.
  ExpectUploadsInSession(uploads[0].session);
}

// The service asks for one block by size and number, and the sender works out its place in a file
// of 10000 bytes. Block 2 of 4000 begins at 8000 and has 2000 bytes left.
TEST_F(P2PExchangeTest, NeedFileBlockSendsTheBlockAskedForAndNothingPastTheEnd) {
  struct Case {
    uint32_t size;
    uint32_t number;
    bool uploads;
    size_t offset;
    size_t length;
  };
  const Case cases[] = {
      {4000, 0, true, 0, 4000},
      {4000, 2, true, 8000, 2000},  // the short last block
      {4000, 3, true, 10000, 0},    // at the end: empty block data
      {0, 1, false, 0, 0},          // size 0: nothing
  };
  const Bytes content = Pattern(10000);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.number << " of " << c.size);
    sender_->Clear();
    tracer()->Clear();
    auto file = FileOf(content);
    sender_->SetAnswer(SyncAnswer::Respond(NeedBlockOf<NeedFileBlock>(c.size, c.number)));
    // Flags of 0 select the block offer, and a null signature is accepted.
    ASSERT_EQ(p2p_->Send(file.get(), nullptr, 0), ozo::rcOk);
    ASSERT_EQ(sender_->Offers().size(), 1u);
    EXPECT_EQ(sender_->Offers()[0].type_id, 0x12FC5D18u);
    EXPECT_EQ(sender_->Decode<HaveFileBlockOzo>(sender_->Offers()[0]).fileSize, 10000u);
    // Traced for every case, also for size 0, where no upload follows.
    EXPECT_TRUE(Contains(DetailLines(), "P2P Send block size = " + std::to_string(c.size) +
                                            " number = " + std::to_string(c.number)));
    const std::vector<P2PMessage> uploads = sender_->Uploads();
    ASSERT_EQ(uploads.size(), c.uploads ? 1u : 0u);
    if (c.uploads) {
      const UploadFileBlockOzo block = sender_->Decode<UploadFileBlockOzo>(uploads[0]);
      EXPECT_EQ(block.blockNumber, c.number);
      EXPECT_EQ(block.fileSize, 10000u);
      // Block 3 of 4000 would begin at 12000, past the end. The case says 10000 instead, so that
      // Slice stays inside the content while it takes no bytes.
      EXPECT_EQ(ToBytes(block.blockData), Slice(content, c.offset, c.length));
    }
  }
}

TEST_F(P2PExchangeTest, HugeBlockSizesReadOnlyWhatTheFileHolds) {
  // A block size chosen by the service never sizes a buffer beyond the rest of the file.
  const Bytes large = Pattern(kMiB + 1);
  auto file = FileOf(large);
  auto files = View<IP2PFileSender>(p2p_);
  // 1048577 bytes fit into one block of 0xFFFFFFFF, so the count is 1 and the length is cut to
  // what the file holds.
  ASSERT_EQ(files->SendFileInBlocks(Md5Of(large).data(), large.size(), 0xFFFFFFFF, file.get()),
            ozo::rcOk);
  ASSERT_EQ(sender_->Uploads().size(), 1u);
  EXPECT_EQ(ToBytes(sender_->Decode<UploadFileBlockOzo>(sender_->Uploads()[0]).blockData), large);
  // The whole block is fetched with a single read of exactly its length, not of the block size.
  EXPECT_EQ(file->LargestRead(), kMiB + 1);

  sender_->Clear();
  const Bytes small = Pattern(10);
  auto small_file = OpenFile(WriteFile("small.bin", small));
  sender_->SetAnswer(SyncAnswer::Respond(NeedBlockOf<NeedFileBlock>(0xFFFFFFFF, 0)));
  ASSERT_EQ(p2p_->Send(small_file.get(), nullptr, 0), ozo::rcOk);
  ASSERT_EQ(sender_->Uploads().size(), 1u);
  EXPECT_EQ(ToBytes(sender_->Decode<UploadFileBlockOzo>(sender_->Uploads()[0]).blockData), small);
  // Send computes the MD5 itself, so reads of up to 1 MiB are expected here besides the one for
  // the block.
  EXPECT_LE(small_file->LargestRead(), kMiB) << "only the MD5 service reads in 1 MiB chunks";
}

// The declared 150 bytes are below the limit for whole files, so even SendFileInBlocks sends one
// piece. The file yields 100 bytes, and the upload holds those, without padding up to the declared
// size.
TEST_F(P2PExchangeTest, AWholeFileShorterThanItsDeclaredSizeIsSentAsItIs) {
  const Bytes content = Pattern(100);
  auto file = FileOf(content);
  auto files = View<IP2PFileSender>(p2p_);
  ASSERT_EQ(files->SendFileInBlocks(Md5Of(content).data(), 150, 0, file.get()), ozo::rcOk);
  ASSERT_EQ(sender_->Uploads().size(), 1u);
  EXPECT_EQ(ToBytes(sender_->Decode<UploadFileOzo>(sender_->Uploads()[0]).fileContents), content);
}

// The file is offered by its catalog, and the service asks for a block of that catalog. Block 2 of
// 3000 begins at 6000 and carries the last 1000 of 7000 bytes; the largest block size gives the
// whole catalog.
TEST_F(P2PExchangeTest, NeedCatFileBlockSendsABlockOfTheCatalog) {
  struct Case {
    uint32_t size;
    uint32_t number;
    bool uploads;
    size_t offset;
    size_t length;
  };
  const Case cases[] = {
      {3000, 2, true, 6000, 1000},
      {0xFFFFFFFF, 0, true, 0, 7000},
      {0, 0, false, 0, 0},
  };
  const Bytes content = Pattern(5000);
  Bytes catalog = Pattern(7000);
  // Reversed so that the catalog does not begin like the program file; a block read from the wrong
  // one would be noticed.
  std::reverse(catalog.begin(), catalog.end());
  const std::u16string path = WriteFile("program.bin", content);
  // The sender learns the catalog's path from the verifier, so this answer has to be in place
  // before the call.
  verifier_->SetAnswer(ozo::rcOk, ozo::kVerifiedByCatalog, WriteFile("program.cat", catalog));
  const auto file_md5 = Md5Of(content);
  const auto cat_md5 = Md5Of(catalog);
  auto cat_sender = View<ICatFileSender>(p2p_);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "catalog block " << c.number << " of " << c.size);
    sender_->Clear();
    tracer()->Clear();
    sender_->SetAnswer(SyncAnswer::Respond(NeedBlockOf<NeedCatFileBlock>(c.size, c.number)));
    ASSERT_EQ(cat_sender->SendCatFileFor(path.c_str()), ozo::rcOk);

    ASSERT_EQ(sender_->Offers().size(), 1u);
    EXPECT_EQ(sender_->Offers()[0].type_id, 0x956B81AEu);
    const HaveCatFile have = sender_->Decode<HaveCatFile>(sender_->Offers()[0]);
    // The object offered is the catalog, so its digest is the object id, and the program's digest
    // is sent as the original file's.
    EXPECT_EQ(ToBytes(have.objectIdValue), Bytes(cat_md5.begin(), cat_md5.end()));
    EXPECT_EQ(ToBytes(have.originalFileIdValue), Bytes(file_md5.begin(), file_md5.end()));
    EXPECT_EQ(have.originalFileIdType, 0u);
    EXPECT_EQ(have.fileSize, 7000u);
    EXPECT_TRUE(Contains(DetailLines(), "P2P SendHaveCatFile"));
    EXPECT_TRUE(Contains(DetailLines(), "P2P Send Cat file block size = " + std::to_string(c.size) +
                                            " number = " + std::to_string(c.number)));
    const std::vector<P2PMessage> uploads = sender_->Uploads();
    // Size 0 is traced like the others but uploads nothing.
    ASSERT_EQ(uploads.size(), c.uploads ? 1u : 0u);
    if (c.uploads) {
      EXPECT_EQ(uploads[0].type_id, 0xFFC87543u);
      const UploadCatFileBlock block = sender_->Decode<UploadCatFileBlock>(uploads[0]);
      // The block repeats both digests of the offer, which tie it to the catalog and to the
      // program.
      EXPECT_EQ(block.objectIdValue, have.objectIdValue);
      EXPECT_EQ(block.originalFileIdValue, have.originalFileIdValue);
      EXPECT_EQ(block.fileSize, 7000u);
      EXPECT_EQ(block.blockNumber, c.number);
      EXPECT_EQ(ToBytes(block.blockData), Slice(catalog, c.offset, c.length));
    }
  }
}

// The mask travels as the caller passed it, bytes and type, once the service asks for it. Without
// a mask the offer still goes out, but there is nothing to upload.
TEST_F(P2PExchangeTest, NeedAmaskUploadsTheCallersMask) {
  auto file = FileOf(Pattern(500));
  const ozo::types::bytes_t mask = {1, 2, 3, 250};
  sender_->SetAnswer(SyncAnswer::Respond(NeedAmask{}));
  ASSERT_EQ(p2p_->SendMask(file.get(), "sig", &mask, 6), ozo::rcOk);
  EXPECT_TRUE(Contains(DetailLines(), "P2P Send activity mask"));
  ASSERT_EQ(sender_->Uploads().size(), 1u);
  EXPECT_EQ(sender_->Uploads()[0].type_id, 0xBF92744Fu);
  const UploadAmaskOzo upload = sender_->Decode<UploadAmaskOzo>(sender_->Uploads()[0]);
  // The number 6 given to SendMask arrives as the enumeration value with the same number.
  EXPECT_EQ(upload.activityMaskType, AmaskType{6});
  EXPECT_EQ(upload.activityMask, mask);
  EXPECT_EQ(upload.signatureId, "sig");

  sender_->Clear();
  ASSERT_EQ(p2p_->SendMask(file.get(), nullptr, nullptr, 2), ozo::rcOk);
  EXPECT_EQ(sender_->Offers().size(), 1u);
  EXPECT_TRUE(sender_->Uploads().empty()) << "no mask, no upload";
}

// HaveFile asks the service and hands its decision back to the caller instead of acting on it, so
// even a "need file" answer leads to no upload. An answer to abandon gives block size 0 and tells
// the caller whether the file may be deleted.
TEST_F(P2PExchangeTest, HaveFileReportsTheServiceAnswerAndUploadsNothing) {
  struct Case {
    const char* name;
    SyncAnswer answer;
    uint32_t block_size;
    uint32_t decision;
  };
  const Case cases[] = {
      {"need file", SyncAnswer::Respond(NeedFileOf(4096)), 4096, kP2PAnswerSendFile},
      {"abandon, may delete", SyncAnswer::Respond(AbandonOf(true)), 0, kP2PAnswerCanDelete},
      {"abandon, keep", SyncAnswer::Respond(AbandonOf(false)), 0, kP2PAnswerNone},
  };
  // Only the digest is passed on: HaveFile takes no stream, so size and storage time are whatever
  // the caller declares.
  const auto digest = Md5Of(Pattern(64));
  auto files = View<IP2PFileSender>(p2p_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sender_->Clear();
    tracer()->Clear();
    sender_->SetAnswer(c.answer);
    // 99 is none of the expected results, so an output that was not written would be seen.
    uint32_t block_size = 99;
    uint32_t decision = 99;
    ASSERT_EQ(files->HaveFile(digest.data(), 123456, 77, &block_size, &decision), ozo::rcOk);
    EXPECT_EQ(block_size, c.block_size);
    EXPECT_EQ(decision, c.decision);
    EXPECT_TRUE(sender_->Uploads().empty());
    ASSERT_EQ(sender_->Offers().size(), 1u);
    const HaveFileOzo have = sender_->Decode<HaveFileOzo>(sender_->Offers()[0]);
    EXPECT_EQ(ToBytes(have.objectIdValue), Bytes(digest.begin(), digest.end()));
    EXPECT_EQ(have.fileSize, 123456u);
    EXPECT_EQ(have.storageTime, 77u);
    EXPECT_EQ(have.requestSourceId, 1u);
    // The line is expected for both kinds of abandon, whether or not the file may be deleted.
    EXPECT_EQ(Contains(DetailLines(), "P2P request abandoned by server"),
              c.decision != kP2PAnswerSendFile);
  }
  // The transport fails this time, so there is no answer to derive outputs from, and the code is
  // returned as it came.
  sender_->SetAnswer(SyncAnswer::Fail(ozo::rcOperationTimeout));
  uint32_t block_size = 99;
  uint32_t decision = 99;
  EXPECT_EQ(files->HaveFile(digest.data(), 1, 0, &block_size, &decision), ozo::rcOperationTimeout);
  EXPECT_EQ(block_size, 99u) << "outputs are written only on success";
  EXPECT_EQ(decision, 99u);
}

// Runs four kinds of upload twice with the same sender, first plain and then with an encryptor,
// and compares the type ids. Each kind has a separate id for its encrypted form, so the receiver
// can tell the two apart.
TEST_F(P2PExchangeTest, UploadsGoUnderTheEncryptedTypeIdsOnlyWithAnEncryptor) {
  struct Case {
    const char* name;
    // Sets the service's answer and makes the call that leads to exactly one upload.
    std::function<void()> run;
    uint32_t plain_id;
    uint32_t encrypted_id;
  };
  const Bytes content = Pattern(6000);
  // Three of the cases share this stream, and both rounds use it again, so an upload cannot rely
  // on where the last read ended.
  auto file = FileOf(content);
  const std::u16string path = WriteFile("program.bin", content);
  // rcFalse instead of rcOk: a catalog reported with this code is offered as well.
  verifier_->SetAnswer(ozo::rcFalse, ozo::kVerifiedByCatalog,
                       WriteFile("program.cat", Pattern(50)));
  const ozo::types::bytes_t mask = {9, 8, 7};
  const Case cases[] = {
      {"whole file",
       [&] {
         sender_->SetAnswer(SyncAnswer::Respond(NeedFileOf(0)));
         EXPECT_EQ(p2p_->Send(file.get(), nullptr, kP2PFullFile), ozo::rcOk);
       },
       0xB27A9654, 0x5E464860},
      {"file block",
       [&] {
         sender_->SetAnswer(SyncAnswer::Respond(NeedBlockOf<NeedFileBlock>(1000, 1)));
         EXPECT_EQ(p2p_->Send(file.get(), nullptr, 0), ozo::rcOk);
       },
       0x97F639A7, 0xFE128C99},
      {"activity mask",
       [&] {
         sender_->SetAnswer(SyncAnswer::Respond(NeedAmask{}));
         EXPECT_EQ(p2p_->SendMask(file.get(), nullptr, &mask, 3), ozo::rcOk);
       },
       0xBF92744F, 0xE92F8F7D},
      {"catalog block",
       [&] {
         // Block 2 of 20 begins at 40 in a catalog of 50 bytes, so this upload is a short last
         // block.
         sender_->SetAnswer(SyncAnswer::Respond(NeedBlockOf<NeedCatFileBlock>(20, 2)));
         EXPECT_EQ(View<ICatFileSender>(p2p_)->SendCatFileFor(path.c_str()), ozo::rcOk);
       },
       0xFFC87543, 0xCD1018C6},
  };
  auto encryptor = ozo::MakeHostObject<vyn_test::TestSessionEncryptor>();
  // Plain comes first, because the encryptor, once set, stays with the sender for the rest of the
  // test.
  for (bool encrypted : {false, true}) {
    if (encrypted) {
      sender_->SetEncryptor(encryptor);
      // Construct(true) is called after the encryptor has been set on the sender.
      ASSERT_EQ(View<IP2pConstruct>(p2p_)->Construct(true), ozo::rcOk);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (encrypted ? ", encrypted" : ", plain"));
      sender_->Clear();
      c.run();
      ASSERT_EQ(sender_->Uploads().size(), 1u);
      EXPECT_EQ(sender_->Uploads()[0].type_id, encrypted ? c.encrypted_id : c.plain_id);
    }
  }
  // One call for each of the four uploads of the second round and none from the plain round.
  EXPECT_EQ(encryptor->Calls(), 4);
}

// Follows one block through encryption and back. Block 4 of 1000 covers bytes 4000 to 4999, and
// what the upload carries has to decrypt to just those bytes.
TEST_F(P2PExchangeTest, AnEncryptedBlockCarriesTheKeyTheEncryptorReturned) {
  const Bytes content = Pattern(6000);
  auto file = FileOf(content);
  auto encryptor = ozo::MakeHostObject<vyn_test::TestSessionEncryptor>();
  sender_->SetEncryptor(encryptor);
  ASSERT_EQ(View<IP2pConstruct>(p2p_)->Construct(true), ozo::rcOk);
  sender_->SetAnswer(SyncAnswer::Respond(NeedBlockOf<NeedFileBlock>(1000, 4)));
  ASSERT_EQ(p2p_->Send(file.get(), nullptr, 0), ozo::rcOk);
  ASSERT_EQ(sender_->Uploads().size(), 1u);
  const auto block = sender_->Decode<UploadFileBlockOzoEncrypted>(sender_->Uploads()[0]);
  // Number and key id stay readable in the message; the block data is what gets encrypted.
  EXPECT_EQ(block.blockNumber, 4u);
  EXPECT_EQ(block.rsaKeyId, vyn_test::TestSessionEncryptor::kKeyId);
  // Without this check, an encryptor that changed nothing would pass the round trip below.
  EXPECT_NE(ToBytes(block.blockData), Slice(content, 4000, 1000));
  // Uses the key sent along with the block, so data and key have to come from the same encryption.
  EXPECT_EQ(encryptor->Decrypt(ToBytes(block.blockData), ToBytes(block.aes256EncryptedKey)),
            Slice(content, 4000, 1000));
}

// A block run stops at the first request that fails, and its code becomes the result of the call.
// Blocks sent before it stay sent.
TEST_F(P2PExchangeTest, AFailingMakeRequestEndsTheBlockRun) {
  const Bytes content = Pattern(1500000);  // five blocks of 300000
  auto file = FileOf(content);
  // The third request fails, which is block number 2, as the numbers begin at 0.
  sender_->FailMakeRequest(3, ozo::rcOperationTimeout);
  auto files = View<IP2PFileSender>(p2p_);
  EXPECT_EQ(files->SendFileInBlocks(Md5Of(content).data(), content.size(), 300000, file.get()),
            ozo::rcOperationTimeout);
  const std::vector<P2PMessage> uploads = sender_->Uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(sender_->Decode<UploadFileBlockOzo>(uploads[0]).blockNumber, 0u);
  EXPECT_EQ(sender_->Decode<UploadFileBlockOzo>(uploads[1]).blockNumber, 1u);
  // The trace line is written before the request is made, so the failing block appears in it and
  // the one after it does not.
  EXPECT_TRUE(Contains(DetailLines(), "P2P Send block size = 300000 number = 2"));
  EXPECT_FALSE(Contains(DetailLines(), "P2P Send block size = 300000 number = 3"));
  EXPECT_EQ(sender_->Calls().back(), "MakeRequest") << "no flush follows the failed request";
  ASSERT_EQ(ErrorLines().size(), 1u);
  // rfind with position 0 matches at the start or not at all, so this is a prefix check. It stops
  // at "At " because the source position that follows is not fixed.
  EXPECT_EQ(ErrorLines()[0].rfind("vynhlp\tP2P-sender::SendFileInBlocks() SystemException - "
                                  "Can not MakeRequest: 0x80000221 (Operation timeout). At ",
                                  0),
            0u)
      << ErrorLines()[0];
}

// 2^32 + 1 bytes in blocks of one byte need one number more than the 32-bit field has. The count
// is taken before the first block, so the call fails without a message or a read, although the
// stream holds just 10 bytes.
TEST_F(P2PExchangeTest, MoreBlocksThanABlockNumberCountsFailBeforeAnyUpload) {
  auto file = FileOf(Pattern(10));
  const auto digest = Md5Of(Pattern(10));
  auto files = View<IP2PFileSender>(p2p_);
  EXPECT_EQ(files->SendFileInBlocks(digest.data(), (uint64_t{1} << 32) + 1, 1, file.get()),
            ozo::rcInvalidSize);
  EXPECT_TRUE(sender_->Messages().empty());
  // The digest comes from the caller, so not even an MD5 pass touches the stream.
  EXPECT_EQ(file->Operations(), 0);
  EXPECT_FALSE(Contains(DetailLines(), "P2P Send block size = 1 number = 0"));
  ASSERT_EQ(ErrorLines().size(), 1u);
  EXPECT_NE(ErrorLines()[0].find("File has more blocks than a block number can count"),
            std::string::npos);
}

// Covers the two ways in which the round trip succeeds but yields nothing to dispatch. Both end in
// the same error, raised before any handler runs.
TEST_F(P2PExchangeTest, AnAnswerWithoutAResponseFailsTheOperation) {
  struct Case {
    const char* name;
    SyncAnswer answer;
  };
  const Case cases[] = {
      {"empty container", SyncAnswer::Nothing()},
      {"a record that is not a response", SyncAnswer::Place(HaveFileOzo{})},
  };
  auto file = FileOf(Pattern(100));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sender_->Clear();
    tracer()->Clear();
    sender_->SetAnswer(c.answer);
    // The exception raised inside the exchange does not leave Send; its code is returned and one
    // error line is traced.
    EXPECT_EQ(p2p_->Send(file.get(), nullptr, kP2PFullFile), ozo::rcUnexpected);
    EXPECT_TRUE(sender_->Uploads().empty());
    ASSERT_EQ(ErrorLines().size(), 1u);
    EXPECT_NE(ErrorLines()[0].find("P2P server answer holds no response"), std::string::npos);
  }
}

// When the transport fails there is no answer to look at, so no upload starts. The caller gets the
// transport's own code, and the error line names the step that failed.
TEST_F(P2PExchangeTest, AFailedRoundTripDispatchesNothing) {
  auto file = FileOf(Pattern(100));
  sender_->SetAnswer(SyncAnswer::Fail(ozo::rcPlatformSharingViolation));
  EXPECT_EQ(p2p_->Send(file.get(), nullptr, kP2PFullFile), ozo::rcPlatformSharingViolation);
  EXPECT_TRUE(sender_->Uploads().empty());
  ASSERT_EQ(ErrorLines().size(), 1u);
  EXPECT_NE(ErrorLines()[0].find("P2P-sender::Send() SystemException - Can not send message to "
                                 "P2P server: 0x80010104 (Sharing violation)"),
            std::string::npos);
}

}  // namespace
}  // namespace vyn
