// The service as the module's P2P store, driven over loopback by the real cloud client's record
// senders and, for what the module would never send, by bodies from the real binary serializer.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/host_object.h"
#include "ozo/hex_text.h"
#include "service/p2p_listing.h"
#include "service/vynd_service.h"
#include "tests/support/cloud/scripted_service.h"
#include "tests/support/common/recording_tracer.h"
#include "tests/support/common/temp_dir.h"
#include "tests/support/service/p2p_test_client.h"

namespace vynd {
namespace {

using vynd_test::AboutObject;
using vynd_test::ContainerOf;
using vynd_test::FileBlock;
using vynd_test::RequestBody;
using vynd_test::TestContent;

// 1048576 bytes, the block size the tests expect in answers when the configuration leaves it at
// its default. An object already begun in another block size is asked for in that size instead.
constexpr uint32_t kMiB = uint32_t{1} << 20;
// The session in the query of the requests that HostileRequestsAreRefusedWithNothingWritten posts
// by hand, past the client.
const std::string kSession = "0123456789abcdef";

// Expected answers name the fields that matter and leave the others at their defaults. A block
// size of 0 stands for the module's own choice.
P2PAnswer NeedFileAnswer(uint32_t block_size) {
  return {.type = P2PAnswerType::kNeedFile, .block_size = block_size};
}
P2PAnswer NeedBlockAnswer(uint32_t block_size, uint32_t number) {
  return {.type = P2PAnswerType::kNeedFileBlock, .block_size = block_size, .block_number = number};
}
// True is what the tests expect for an object the store holds complete, false for one above its
// size limit, which the client has to keep.
P2PAnswer AbandonAnswer(bool client_can_delete) {
  return {.type = P2PAnswerType::kAbandon, .client_can_delete = client_can_delete};
}

// The bytes of the file at `path`.
std::vector<uint8_t> FileBytes(const std::string& path) {
  // Reads raw bytes up to the end, whitespace included. A file that cannot be opened yields an
  // empty vector, so a comparison with content fails instead of crashing.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a fresh fixture with its own folder, tracer, service and client; the key pair is
// shared by the suite. A test calls Start before anything else, because service_ and client_ are
// null until then, and may call it again to play a restart on the same database and store.
class VyndP2PTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keys_ = new vynd_test::TestKeyPair(); }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }

  // The paths lie in the test's temporary folder and stay the same between calls, which is why a
  // second Start(Config()) finds what the first one stored. The port is not set; tests ask the
  // running service for it.
  ServiceConfig Config() const {
    ServiceConfig config;
    config.database_path = dir_.NarrowPath("vynd.db");
    config.private_key_path = keys_->files().private_key;
    config.key_id = vynd_test::kTestKeyId;
    return config;
  }
  void Start(const ServiceConfig& config) {
    // The old client goes before the service it talks to, and the old service is gone before the
    // new one opens the same database and folder. The tracer stays, so messages from before a
    // restart are still found afterwards.
    client_.reset();
    service_.reset();
    service_ = Service::Start(config, ozo::ref_ptr<ozo::ITracer>(tracer_.get()));
    client_ = std::make_unique<vynd_test::P2PTestClient>(service_->base_url(), *keys_);
  }

  // Offers `offer` and returns the answer; a failed request fails the test.
  template <class Offer>
  P2PAnswer Ask(Offer offer) {
    // EXPECT does not leave the function, so after a failed request the default answer is returned
    // and the caller's comparison usually fails as well.
    P2PAnswer answer;
    EXPECT_EQ(client_->Offer(offer, answer), ozo::rcOk);
    return answer;
  }
  // The source decides how a partly held file is answered, with one block or with the whole file;
  // ResumesAnInterruptedUploadAtTheFirstMissingBlock shows both.
  HaveFileOzo HaveFile(const std::vector<uint8_t>& content,
                       uint32_t source = kRequestSourceFileSender) {
    auto offer = AboutObject<HaveFileOzo>(Md5Of(content), source);
    offer.fileSize = content.size();
    return offer;
  }
  HaveFileBlockOzo HaveBlocks(const std::vector<uint8_t>& content) {
    auto offer = AboutObject<HaveFileBlockOzo>(Md5Of(content));
    offer.fileSize = content.size();
    return offer;
  }
  // Uploads block `number` of `content` in plain form.
  ozo::ResultCode SendBlock(const std::vector<uint8_t>& content, uint64_t block_size,
                            uint32_t number) {
    // FileBlock returns the encrypted kind of record with its data still in clear. The cast to the
    // base class hands it to Send as the plain record, so the service takes it as unencrypted.
    UploadFileBlockOzoEncrypted block = FileBlock(content, block_size, number);
    return client_->Send(static_cast<UploadFileBlockOzo&>(block));
  }

  httplib::Client Http() const {
    httplib::Client http("127.0.0.1", service_->port());
    http.set_connection_timeout(cloud_test::kTestPatience);
    http.set_read_timeout(cloud_test::kTestPatience);
    return http;
  }
  std::string Listing() const { return Http().Get("/v1/p2p/objects")->body; }
  // The files under the store's folder but its database, sorted.
  std::vector<std::string> StoredFiles() const {
    std::vector<std::string> files;
    // Directories are skipped, and the prefix test leaves out the database together with files
    // SQLite puts beside it under the same name, such as a journal. Iteration order is
    // unspecified, so the names are sorted to make them comparable.
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(service_->p2p_folder())) {
      std::string name = entry.path().lexically_relative(service_->p2p_folder()).string();
      if (entry.is_regular_file() && !name.starts_with("p2p.db")) {
        files.push_back(name);
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  }
  // The server logs a refusal after its answer has gone out: wait up to 5 s for `expected`.
  std::vector<std::string> Refusals(size_t expected = 0) const {
    return tracer_->AwaitTexts(ozo::kTraceError, "vynd\tRefused ", expected,
                               std::chrono::seconds(5));
  }

  // A pointer and not an object, so that the keys are made in SetUpTestSuite and freed in
  // TearDownTestSuite rather than during static initialization.
  static vynd_test::TestKeyPair* keys_;
  // Members are destroyed in reverse order: the client first, then the service, then the tracer,
  // and the folder last, when nothing has files open in it any more.
  vyn_test::TempDir dir_;
  ozo::ref_ptr<ozo::HostObject<vyn_test::RecordingTracer>> tracer_ =
      ozo::MakeHostObject<vyn_test::RecordingTracer>();
  std::unique_ptr<Service> service_;
  std::unique_ptr<vynd_test::P2PTestClient> client_;
};

vynd_test::TestKeyPair* VyndP2PTest::keys_ = nullptr;

TEST_F(VyndP2PTest, ReassemblesShuffledBlocksAndAbandonsTheSameOfferAgain) {
  Start(Config());
  // Three full blocks of 1 MiB, 3145728 bytes, with no shorter one at the end. The second argument
  // of TestContent is varied so that contents differ between and within tests.
  const std::vector<uint8_t> content = TestContent(3 * kMiB, 1);
  EXPECT_EQ(Ask(HaveFile(content)), NeedFileAnswer(kMiB));
  // Block 1 alone could be a full block or the last one; block 2 tells the block size.
  for (uint32_t number : {1u, 2u, 0u}) {
    SCOPED_TRACE(number);
    ASSERT_EQ(SendBlock(content, kMiB, number), ozo::rcOk);
    std::vector<P2PObjectInfo> objects = service_->ListP2PObjects();
    ASSERT_EQ(objects.size(), 1u);
    // Block 0 is sent last, so it completes the object; after blocks 1 and 2 it has to be listed
    // as incomplete.
    EXPECT_EQ(objects[0].complete, number == 0);
  }

  std::vector<P2PObjectInfo> objects = service_->ListP2PObjects();
  ASSERT_EQ(objects.size(), 1u);
  // Refers into the local list, a snapshot taken right after assembly. Its updated_ms is compared
  // further down with a newly read one to show that a repeated block leaves the entry alone.
  const P2PObjectInfo& object = objects[0];
  EXPECT_EQ(object.key.kind, P2PObjectKind::kFile);
  EXPECT_EQ(object.key.md5, Md5Of(content));
  EXPECT_EQ(object.size, content.size());
  EXPECT_EQ(object.block_size, kMiB);
  EXPECT_EQ(object.blocks_held, 3u);
  EXPECT_EQ(object.blocks_total, 3u);
  EXPECT_TRUE(object.complete);
  EXPECT_TRUE(object.md5_verified);
  EXPECT_FALSE(object.encrypted);
  EXPECT_EQ(FileBytes(object.content_path), content);
  // One file under the digest's name and nothing else: the separate block files have to be removed
  // after assembly.
  EXPECT_EQ(StoredFiles(),
            std::vector<std::string>{"objects/file-" + ozo::HexOfBytes(object.key.md5)})
      << "the blocks are gone once assembled";

  // The same offer, whole or in blocks, from either sender interface: the client may delete.
  EXPECT_EQ(Ask(HaveFile(content)), AbandonAnswer(true));
  EXPECT_EQ(Ask(HaveFile(content, kRequestSourceOther)), AbandonAnswer(true));
  EXPECT_EQ(Ask(HaveBlocks(content)), AbandonAnswer(true));
  // A block of it again changes nothing.
  EXPECT_EQ(SendBlock(content, kMiB, 1), ozo::rcOk);
  EXPECT_EQ(service_->ListP2PObjects()[0].updated_ms, object.updated_ms);
  EXPECT_TRUE(Refusals().empty());
  EXPECT_TRUE(tracer_->Contains("vynd\tP2P stored file " + ozo::HexOfBytes(object.key.md5) +
                                " complete (3145728 bytes in 3 blocks, MD5 verified)"));
  EXPECT_TRUE(tracer_->Contains("vynd\tP2P HaveFileOzo for file " +
                                ozo::HexOfBytes(object.key.md5) +
                                " (3145728 bytes) answered NeedFile(1048576)"));
}

TEST_F(VyndP2PTest, ResumesAnInterruptedUploadAtTheFirstMissingBlock) {
  Start(Config());
  // Two full blocks and one of 5 bytes, so blocks_total is 3 although the store has seen just the
  // first.
  const std::vector<uint8_t> content = TestContent(2 * kMiB + 5, 2);
  ASSERT_EQ(SendBlock(content, kMiB, 0), ozo::rcOk);
  // The service restarts in between: what it holds is kept.
  Start(Config());
  std::vector<P2PObjectInfo> objects = service_->ListP2PObjects();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_FALSE(objects[0].complete);
  EXPECT_EQ(objects[0].blocks_held, 1u);
  EXPECT_EQ(objects[0].blocks_total, 3u);

  EXPECT_EQ(Ask(HaveBlocks(content)), NeedBlockAnswer(kMiB, 1));
  // Send uploads the one block asked for; the file sender interface uploads every block, so it
  // is asked for the whole file in the held block size.
  EXPECT_EQ(Ask(HaveFile(content, kRequestSourceOther)), NeedBlockAnswer(kMiB, 1));
  EXPECT_EQ(Ask(HaveFile(content, kRequestSourceFileSender)), NeedFileAnswer(kMiB));
  ASSERT_EQ(SendBlock(content, kMiB, 1), ozo::rcOk);
  // Blocks 0 and 1 are held by now, so the first gap has moved from 1 to 2.
  EXPECT_EQ(Ask(HaveBlocks(content)), NeedBlockAnswer(kMiB, 2));
  // The file sender's upload of every block: those held are taken again without a write.
  for (uint32_t number : {0u, 1u, 2u}) {
    ASSERT_EQ(SendBlock(content, kMiB, number), ozo::rcOk);
  }
  objects = service_->ListP2PObjects();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_TRUE(objects[0].complete);
  EXPECT_EQ(FileBytes(objects[0].content_path), content);
  EXPECT_EQ(Ask(HaveBlocks(content)), AbandonAnswer(true));
  EXPECT_TRUE(Refusals().empty());
}

TEST_F(VyndP2PTest, RestartTidiesWhatACrashLeftAndForgetsLostContent) {
  Start(Config());
  // One object stays unfinished, with block 0 of 4096 bytes held and 904 bytes to come; the other
  // is complete. They are listed in the order they were stored, hence index 1 for the lost one
  // below.
  const std::vector<uint8_t> kept = TestContent(5000, 20);
  const std::vector<uint8_t> lost = TestContent(100, 21);
  ASSERT_EQ(SendBlock(kept, 4096, 0), ozo::rcOk);
  auto whole = AboutObject<UploadFileOzo>(Md5Of(lost));
  whole.fileContents.assign(lost.begin(), lost.end());
  ASSERT_EQ(client_->Send(whole), ozo::rcOk);
  // Sorted, so before[0] is the complete file under objects/ and before[1] the held block under
  // partial/. The later comparison with before[1] depends on this order.
  const std::vector<std::string> before = StoredFiles();
  ASSERT_EQ(before.size(), 2u);
  // The folder and the path of the content are read while the service still runs; after the reset
  // below there is nothing left to ask.
  const std::string folder = service_->p2p_folder();
  const std::string lost_file = service_->ListP2PObjects()[1].content_path;
  // The damage is done with no service running, so the cleanup checked below can come only from
  // the next Start.
  client_.reset();
  service_.reset();
  // What a crash leaves: a temporary file of a writer that is gone (no process has the highest
  // id) and the blocks of an object the database never entered; and a content file went lost.
  const std::string temporary = folder + "/objects/.file-x.tmp.2147483647.AbCdEf";
  // The unnamed stream is closed at the end of the statement, so the text is on disk before the
  // service starts.
  std::ofstream(temporary) << "half";
  std::filesystem::create_directory(folder + "/partial/999");
  std::ofstream(folder + "/partial/999/0") << "orphan";
  std::filesystem::remove(lost_file);

  Start(Config());
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_FALSE(std::filesystem::exists(folder + "/partial/999"));
  EXPECT_EQ(StoredFiles(), std::vector<std::string>{before[1]}) << "the held block stays";
  // The answer names 4096, the size of the held block, and not the 1 MiB of the configuration:
  // progress has survived the restart.
  EXPECT_EQ(Ask(HaveBlocks(kept)), NeedBlockAnswer(4096, 1));
  // The entry without its content is forgotten, so the file is asked for like an unknown one. Had
  // the entry stayed, the client would be told it may delete the last copy.
  EXPECT_EQ(Ask(HaveFile(lost)), NeedFileAnswer(kMiB));
  EXPECT_TRUE(tracer_->Contains("vynd\tP2P file " + ozo::HexOfBytes(Md5Of(lost).data(), 16) +
                                " discarded: its content file is missing or has another size"));
  EXPECT_EQ(service_->ListP2PObjects().size(), 1u);
}

TEST_F(VyndP2PTest, EncryptedUploadsAreStoredInClear) {
  Start(Config());
  // A whole file.
  const std::vector<uint8_t> small = TestContent(1000, 3);
  // The object id is the digest of the clear content. Encrypt then replaces the content in place
  // and fills in the key fields of the record, so it has to come after the content is set and
  // before Send.
  auto whole = AboutObject<UploadFileOzoEncrypted>(Md5Of(small));
  whole.fileContents.assign(small.begin(), small.end());
  client_->Encrypt(whole.fileContents, whole);
  ASSERT_EQ(client_->Send(whole), ozo::rcOk);
  // A file in two blocks of 4096 bytes.
  const std::vector<uint8_t> large = TestContent(5000, 4);
  // 5000 bytes make a block of 4096 and one of 904. Each is encrypted on its own, so the store can
  // decrypt them one at a time.
  for (uint32_t number : {0u, 1u}) {
    UploadFileBlockOzoEncrypted block = FileBlock(large, 4096, number);
    client_->Encrypt(block.blockData, block);
    ASSERT_EQ(client_->Send(block), ozo::rcOk);
  }
  // An activity mask.
  auto mask = AboutObject<UploadAmaskOzoEncrypted>(Md5Of(large));
  mask.activityMaskType = static_cast<AmaskType>(6);
  mask.activityMask = {1, 2, 3};
  client_->Encrypt(mask.activityMask, mask);
  ASSERT_EQ(client_->Send(mask), ozo::rcOk);
  // A catalog file of the small file, in one block.
  const std::vector<uint8_t> catalog = TestContent(300, 5);
  // A catalog carries two digests: its own as the object id and that of the file it belongs to. It
  // fits in one block, whose number is left at its default.
  auto catalog_block = AboutObject<UploadCatFileBlockEncrypted>(Md5Of(catalog));
  catalog_block.originalFileIdValue = vynd_test::DigestField(Md5Of(small));
  catalog_block.fileSize = catalog.size();
  catalog_block.blockData.assign(catalog.begin(), catalog.end());
  client_->Encrypt(catalog_block.blockData, catalog_block);
  ASSERT_EQ(client_->Send(catalog_block), ozo::rcOk);

  std::vector<P2PObjectInfo> objects = service_->ListP2PObjects();
  ASSERT_EQ(objects.size(), 4u);
  const std::vector<uint8_t> mask_content = {1, 2, 3};
  // In the order of the uploads above, which is also the order of the list; the size assertion
  // before it keeps the index within both.
  const std::vector<uint8_t>* contents[] = {&small, &large, &mask_content, &catalog};
  for (size_t i = 0; i < objects.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(objects[i].complete);
    EXPECT_TRUE(objects[i].encrypted);
    EXPECT_EQ(FileBytes(objects[i].content_path), *contents[i]);
  }
  EXPECT_EQ(objects[2].key.kind, P2PObjectKind::kMask);
  EXPECT_EQ(objects[2].key.mask_type, 6u);
  EXPECT_FALSE(objects[2].md5_verified) << "a mask carries its file's digest, not its own";
  EXPECT_EQ(objects[3].key.kind, P2PObjectKind::kCatalog);
  EXPECT_EQ(objects[3].key.original_md5, Md5Of(small));
  EXPECT_TRUE(objects[3].md5_verified);
  EXPECT_TRUE(Refusals().empty());
}

TEST_F(VyndP2PTest, MasksAndCatalogsAreKeptByTheirWholeIdAndListed) {
  Start(Config());
  const std::vector<uint8_t> file = TestContent(100, 6);
  auto have_mask = AboutObject<HaveAmaskOzo>(Md5Of(file));
  // The mask type belongs to the key. After type 2 is stored, an offer with type 3 and the same
  // digest still has to be answered with a request for the mask.
  have_mask.activityMaskType = static_cast<AmaskType>(2);
  EXPECT_EQ(Ask(have_mask), P2PAnswer{.type = P2PAnswerType::kNeedAmask});
  auto mask = AboutObject<UploadAmaskOzo>(Md5Of(file));
  mask.activityMaskType = static_cast<AmaskType>(2);
  mask.activityMask = {9, 8, 7, 6};
  ASSERT_EQ(client_->Send(mask), ozo::rcOk);
  EXPECT_EQ(Ask(have_mask), AbandonAnswer(true));
  have_mask.activityMaskType = static_cast<AmaskType>(3);
  EXPECT_EQ(Ask(have_mask), P2PAnswer{.type = P2PAnswerType::kNeedAmask}) << "another mask type";

  // A catalog of 2.5 blocks of 1 MiB, uploaded as the module answers NeedCatFileBlock.
  const std::vector<uint8_t> catalog = TestContent(2 * kMiB + kMiB / 2, 7);
  auto have_catalog = AboutObject<HaveCatFile>(Md5Of(catalog));
  have_catalog.originalFileIdValue = vynd_test::DigestField(Md5Of(file));
  have_catalog.fileSize = catalog.size();
  // Each round offers the catalog, expects the next missing number and sends that block, so the
  // loop works only if every upload moves the answer on by one.
  for (uint32_t number = 0; number < 3; ++number) {
    P2PAnswer answer = Ask(have_catalog);
    ASSERT_EQ(answer, (P2PAnswer{.type = P2PAnswerType::kNeedCatFileBlock,
                                 .block_size = kMiB,
                                 .block_number = number}));
    // FileBlock serves just to cut the right bytes out of the catalog; they are copied into a
    // record of the catalog's own type, with both digests.
    UploadFileBlockOzoEncrypted piece = FileBlock(catalog, answer.block_size, number);
    auto block = AboutObject<UploadCatFileBlock>(Md5Of(catalog));
    block.originalFileIdValue = have_catalog.originalFileIdValue;
    block.fileSize = catalog.size();
    block.blockNumber = number;
    block.blockData = piece.blockData;
    ASSERT_EQ(client_->Send(block), ozo::rcOk);
  }
  EXPECT_EQ(Ask(have_catalog), AbandonAnswer(true));
  // The same catalog signing another file is another object.
  have_catalog.originalFileIdValue = vynd_test::DigestField(Md5Of(catalog));
  EXPECT_EQ(Ask(have_catalog).type, P2PAnswerType::kNeedCatFileBlock);
  // An empty file is one empty object.
  const std::vector<uint8_t> empty;
  // An empty file is not taken for one already held: it is asked for, and after an upload without
  // content the offer is answered as complete.
  EXPECT_EQ(Ask(HaveFile(empty)), NeedFileAnswer(kMiB));
  auto upload = AboutObject<UploadFileOzo>(Md5Of(empty));
  ASSERT_EQ(client_->Send(upload), ozo::rcOk);
  EXPECT_EQ(Ask(HaveBlocks(empty)), AbandonAnswer(true));

  std::vector<P2PObjectInfo> objects = service_->ListP2PObjects();
  // The mask, the catalog and the empty file. The offers of mask type 3 and of the catalog for
  // another file left no entry: an offer alone stores nothing.
  ASSERT_EQ(objects.size(), 3u);
  httplib::Result listing = Http().Get("/v1/p2p/objects");
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->status, 200);
  EXPECT_EQ(listing->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(listing->body, P2PListingJson(objects));
  const std::string md5 = ozo::HexOfBytes(Md5Of(file).data(), 16);
  // The expected text ends where the time value starts, because that differs from run to run. The
  // mask of 4 bytes is listed as a single block of size 4.
  EXPECT_NE(listing->body.find(R"({"id":1,"kind":"mask","md5":")" + md5 +
                               R"(","mask_type":2,"size":4,"block_size":4,"blocks_held":1,)"
                               R"("blocks_total":1,"complete":true,"md5_verified":false,)"
                               R"("form":"plain","time":")"),
            std::string::npos)
      << listing->body;
  EXPECT_NE(listing->body.find(R"("kind":"catalog","md5":")" +
                               ozo::HexOfBytes(Md5Of(catalog).data(), 16) +
                               R"(","original_md5":")" + md5 +
                               R"(","size":2621440,"block_size":1048576,"blocks_held":3,)"
                               R"("blocks_total":3,"complete":true,"md5_verified":true,)"),
            std::string::npos)
      << listing->body;
  // Position 1 is right after the opening brace, so the count and the list have to be the first
  // members.
  EXPECT_EQ(listing->body.find(R"("count":3,"objects":[)"), 1u);
  // The listing takes no query; a parameter is refused with 400 and not ignored.
  EXPECT_EQ(Http().Get("/v1/p2p/objects?kind=file")->status, 400);
  EXPECT_EQ(FileBytes(objects[0].content_path), std::vector<uint8_t>({9, 8, 7, 6}));
}

TEST_F(VyndP2PTest, ContentOfAnotherDigestIsDiscarded) {
  Start(Config());
  const std::vector<uint8_t> content = TestContent(3000, 8);
  const std::vector<uint8_t> other = TestContent(3000, 9);
  // Whole: the upload of other content under the digest of `content`.
  auto whole = AboutObject<UploadFileOzo>(Md5Of(content));
  whole.fileContents.assign(other.begin(), other.end());
  EXPECT_EQ(client_->Send(whole), ozo::rcInvalidSignature);
  // In blocks: the last block comes from other content.
  ASSERT_EQ(SendBlock(content, 1024, 0), ozo::rcOk);
  ASSERT_EQ(SendBlock(content, 1024, 1), ozo::rcOk);
  UploadFileBlockOzoEncrypted wrong = FileBlock(other, 1024, 2);
  // FileBlock set the digest of the other content. Without this replacement the block would start
  // a second object rather than spoil the first.
  wrong.objectIdValue = vynd_test::DigestField(Md5Of(content));
  EXPECT_EQ(client_->Send(static_cast<UploadFileBlockOzo&>(wrong)), ozo::rcInvalidSignature);

  EXPECT_TRUE(service_->ListP2PObjects().empty());
  EXPECT_TRUE(StoredFiles().empty());
  const std::string md5 = ozo::HexOfBytes(Md5Of(content).data(), 16);
  const std::string other_md5 = ozo::HexOfBytes(Md5Of(other).data(), 16);
  // The match starts at the status, leaving out the start of the line. The whole upload has
  // exactly the digest of the other content, so the text can be checked in full.
  EXPECT_TRUE(tracer_->Contains(": 400 the content of file " + md5 + " has the MD5 digest " +
                                other_md5 + "; it is discarded"));
  // The assembled content mixes blocks of both contents, so its digest equals neither, and the
  // match stops before it.
  EXPECT_TRUE(tracer_->Contains("vynd\tP2P file " + md5 +
                                " discarded: its assembled content has the MD5 digest "));
  // It can be uploaded again from the start.
  EXPECT_EQ(Ask(HaveBlocks(content)), NeedBlockAnswer(kMiB, 0));
}

TEST_F(VyndP2PTest, ObjectsAboveTheLimitAreRefusedAndTheBlockSizeIsConfigurable) {
  ServiceConfig config = Config();
  config.p2p_max_object = 2000;
  config.p2p_block_size = 0;
  config.p2p_folder = dir_.NarrowPath("store");
  // The mode refuses a single request, so the offer below has to be the first one sent. It uses it
  // up, and the later answers come from the store itself.
  config.mode = ServiceMode::RefuseNext(1);
  Start(config);
  EXPECT_EQ(service_->p2p_folder(), dir_.NarrowPath("store"));
  // The limit is inclusive: 2000 bytes are taken, 2001 are not.
  const std::vector<uint8_t> fits = TestContent(2000, 10);
  const std::vector<uint8_t> too_large = TestContent(2001, 11);
  P2PAnswer answer;
  HaveFileOzo refused = HaveFile(fits);
  EXPECT_EQ(client_->Offer(refused, answer), ozo::rcNotReady)
      << "the mode refuses P2P requests as well";

  EXPECT_EQ(Ask(HaveFile(too_large)), AbandonAnswer(false));
  EXPECT_EQ(Ask(HaveBlocks(too_large)), AbandonAnswer(false));
  auto have_catalog = AboutObject<HaveCatFile>(Md5Of(too_large));
  have_catalog.originalFileIdValue = vynd_test::DigestField(Md5Of(fits));
  have_catalog.fileSize = too_large.size();
  EXPECT_EQ(Ask(have_catalog), AbandonAnswer(false));
  // An upload can come without an offer before it, so the limit has to hold for blocks and whole
  // files as well. Both are refused with a size error and leave no entry.
  EXPECT_EQ(SendBlock(too_large, 1024, 0), ozo::rcInvalidSize);
  auto whole = AboutObject<UploadFileOzo>(Md5Of(too_large));
  whole.fileContents.assign(too_large.begin(), too_large.end());
  EXPECT_EQ(client_->Send(whole), ozo::rcInvalidSize);
  EXPECT_TRUE(service_->ListP2PObjects().empty());

  // Block size 0: NeedFile leaves the choice to the module, single blocks are asked in 1 MiB.
  EXPECT_EQ(Ask(HaveFile(fits)), NeedFileAnswer(0));
  EXPECT_EQ(Ask(HaveBlocks(fits)), NeedBlockAnswer(kMiB, 0));
  whole = AboutObject<UploadFileOzo>(Md5Of(fits));
  whole.fileContents.assign(fits.begin(), fits.end());
  ASSERT_EQ(client_->Send(whole), ozo::rcOk);
  EXPECT_EQ(Ask(HaveFile(fits)), AbandonAnswer(true));
  EXPECT_TRUE(
      tracer_->Contains(": 413 the object of 2001 bytes is larger than the store's limit "
                        "of 2000 bytes"));
}

// Posts `body` as a P2P request of `kind`.
struct HostileCase {
  const char* name;
  std::string body;
  uint32_t kind = ozo::kRequestKindP2PUpload;
  int status = 400;
  ozo::ResultCode code = ozo::rcInvalidArgument;
  std::string service = "P2P";
};

TEST_F(VyndP2PTest, HostileRequestsAreRefusedWithNothingWritten) {
  ServiceConfig config = Config();
  // Statistics may be larger, so the P2P body limit is the service's own check.
  config.max_body_bytes = 2 * kMiB;
  Start(config);
  const std::vector<uint8_t> content = TestContent(3000, 12);
  const vynd::Md5Digest md5 = Md5Of(content);
  // The store holds block 0 of blocks of 1000 bytes; no refusal below may change that.
  ASSERT_EQ(SendBlock(content, 1000, 0), ozo::rcOk);
  // The files and the listing are recorded after the valid block and compared again after the last
  // case, so a trace left by any refusal shows up.
  const std::vector<std::string> files = StoredFiles();
  const std::string listing = Listing();
  ASSERT_EQ(files.size(), 1u);

  const RequestHeader header;
  // The body of an upload of block `number` with `data` of an object of `size` bytes.
  auto block_body = [&](uint32_t number, std::vector<uint8_t> data, uint64_t size) {
    auto block = AboutObject<UploadFileBlockOzo>(md5);
    block.fileSize = size;
    block.blockNumber = number;
    block.blockData.assign(data.begin(), data.end());
    return RequestBody(*ContainerOf(block), &header);
  };
  // A block the store would take: number 1, 1000 bytes, right total size. Several cases change one
  // thing about it or send it to the wrong place, so the refusal has a single cause.
  const std::string good = block_body(1, std::vector<uint8_t>(1000, 7), content.size());
  // The held type id follows the length prefix, the header and the container's own header.
  const size_t held_type_at = 4 + (good[0] & 0xFF) + ozo::kBinaryHeaderSize;
  std::string unknown_type = good;
  unknown_type[held_type_at] = 0x78;
  unknown_type[held_type_at + 1] = 0x56;
  std::string too_long_header = good;
  // The two low bytes of the length now read 0x7FE8, a header of 32744 bytes in a body that
  // carries 1000 bytes of data.
  too_long_header[0] = static_cast<char>(0xE8);
  too_long_header[1] = 0x7F;
  auto offer = AboutObject<HaveFileOzo>(md5);
  offer.fileSize = content.size();
  RequestHeader version2;
  version2.protocolVersion = 2;
  auto short_digest = AboutObject<HaveFileOzo>(md5);
  // Leaves 15 of the 16 bytes of an MD5 digest.
  short_digest.objectIdValue.pop_back();
  auto id_type = AboutObject<HaveFileOzo>(md5);
  id_type.objectIdType = 1;
  auto bad_mask = AboutObject<HaveAmaskOzo>(md5);
  bad_mask.activityMaskType = static_cast<AmaskType>(7);
  auto bare = AboutObject<Subrequest>(md5);
  RequestContainer empty_container;
  auto stranger = AboutObject<UploadFileOzoEncrypted>(md5);
  stranger.fileContents.assign(content.begin(), content.end());
  client_->Encrypt(stranger.fileContents, stranger);
  // Copied before the key id is changed below, so the tampered record still names the right key
  // and can fail only in decryption. The stranger stays intact but names a key the service was not
  // given.
  auto tampered = stranger;
  tampered.fileContents[40] ^= 1;
  stranger.rsaKeyId = vynd_test::kTestKeyId + 1;
  // The encrypted key and the key id are valid, taken from a properly encrypted record, so the
  // length of the content is the one thing wrong.
  auto short_cipher = AboutObject<UploadFileOzoEncrypted>(md5);
  short_cipher.fileContents.assign(27, 0);
  short_cipher.aes256EncryptedKey = tampered.aes256EncryptedKey;
  short_cipher.rsaKeyId = vynd_test::kTestKeyId;
  auto catalog_digest = AboutObject<UploadCatFileBlock>(md5);
  catalog_digest.originalFileIdValue = {1, 2, 3};
  catalog_digest.fileSize = 10;
  catalog_digest.blockData = {1};

  // The object has 3000 bytes in blocks of 1000, so numbers 0 to 2 exist and 3 is the first past
  // the end; 1001 bytes are one too many for a block. A huge total size is above the store's limit
  // and gives 413 instead of 400. The last body has 1048576 + 65536 + 1 = 1114113 bytes: below the
  // 2 MiB allowed for statistics, one byte above what a P2P request may have.
  HostileCase cases[] = {
      {"block number past the end", block_body(3, std::vector<uint8_t>(1000, 7), content.size()),
       ozo::kRequestKindP2PUpload, 400, ozo::rcInvalidSize},
      {"block number far past the end", block_body(UINT32_MAX, {1}, content.size()),
       ozo::kRequestKindP2PUpload, 400, ozo::rcInvalidSize},
      {"block longer than its object's blocks",
       block_body(1, std::vector<uint8_t>(1001, 7), content.size()), ozo::kRequestKindP2PUpload,
       400, ozo::rcInvalidSize},
      {"block longer than the file", block_body(0, std::vector<uint8_t>(11, 7), 10),
       ozo::kRequestKindP2PUpload, 400, ozo::rcInvalidSize},
      {"empty block of a file", block_body(1, {}, content.size()), ozo::kRequestKindP2PUpload, 400,
       ozo::rcInvalidSize},
      {"total size huge", block_body(0, {1}, UINT64_MAX), ozo::kRequestKindP2PUpload, 413,
       ozo::rcInvalidSize},
      {"truncated body", good.substr(0, good.size() - 1)},
      {"body shorter than its prefix", std::string("\x01\x00", 2)},
      {"H too large", too_long_header},
      {"unknown record id", unknown_type},
      {"no header", RequestBody(*ContainerOf(offer), nullptr), ozo::kRequestKindP2PExchange},
      {"protocol version 2", RequestBody(*ContainerOf(offer), &version2),
       ozo::kRequestKindP2PExchange, 400, ozo::rcNotSupported},
      {"an offer as an upload", RequestBody(*ContainerOf(offer), &header)},
      {"an upload as an offer", good, ozo::kRequestKindP2PExchange},
      {"another request kind", good, 21, 400, ozo::rcNotSupported},
      {"another service", good, ozo::kRequestKindP2PUpload, 400, ozo::rcNotSupported, "S"},
      {"digest of 15 bytes", RequestBody(*ContainerOf(short_digest), &header),
       ozo::kRequestKindP2PExchange},
      {"object id type 1", RequestBody(*ContainerOf(id_type), &header),
       ozo::kRequestKindP2PExchange, 400, ozo::rcNotSupported},
      {"original file digest of 3 bytes", RequestBody(*ContainerOf(catalog_digest), &header)},
      {"mask type 7", RequestBody(*ContainerOf(bad_mask), &header), ozo::kRequestKindP2PExchange},
      {"a bare Subrequest", RequestBody(*ContainerOf(bare), &header), ozo::kRequestKindP2PUpload,
       400, ozo::rcNotSupported},
      {"no subrequest", RequestBody(empty_container, &header)},
      {"a key id the service does not hold", RequestBody(*ContainerOf(stranger), &header),
       ozo::kRequestKindP2PUpload, 400, ozo::rcNotFound},
      {"a ciphertext that does not decrypt", RequestBody(*ContainerOf(tampered), &header),
       ozo::kRequestKindP2PUpload, 400, ozo::rcInvalidSignature},
      {"a ciphertext shorter than nonce and tag", RequestBody(*ContainerOf(short_cipher), &header),
       ozo::kRequestKindP2PUpload, 400, ozo::rcInvalidSignature},
      {"body above the limit", std::string(kMiB + (64 << 10) + 1, 'x'), ozo::kRequestKindP2PUpload,
       413, ozo::rcInvalidSize},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The target is built by hand because the client would not send such requests. The session is
    // valid throughout, so it is not the cause of a refusal.
    std::string target =
        "/v1/records/" + c.service + "?session=" + kSession + "&kind=" + std::to_string(c.kind);
    httplib::Result result = Http().Post(target, c.body, "application/octet-stream");
    // Even a broken body has to get an answer: a closed connection ends the test here.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status) << result->body;
    EXPECT_EQ(result->get_header_value("X-Vyn-Result"), std::to_string(c.code)) << result->body;
  }
  // The number of cases is passed on so that the call waits for the log lines that are still to
  // come. The count has to match exactly, so a refusal logged twice fails as well.
  EXPECT_EQ(Refusals(std::size(cases)).size(), std::size(cases)) << "one line each";
  EXPECT_EQ(StoredFiles(), files);
  EXPECT_EQ(Listing(), listing);
  // The store still answers and takes what fits.
  EXPECT_EQ(Ask(HaveBlocks(content)), NeedBlockAnswer(1000, 1));
  // The block refused above in altered forms is accepted unaltered, so the refusals have not
  // locked the object.
  EXPECT_EQ(SendBlock(content, 1000, 1), ozo::rcOk);
}

}  // namespace
}  // namespace vynd
