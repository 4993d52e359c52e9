// The sender object: its interfaces, its construction and registration, the VYN usage gate, the
// rules of Send, the catalog operations and the switch to encrypted uploads.
#include "p2p_sender/p2p_impl.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/file_signature_verifier.h"
#include "ozo/text.h"
#include "protocol/p2p_registered_records.h"
#include "protocol/p2p_request.h"
#include "protocol/p2p_response.h"
#include "tests/support/p2p/p2p_test_host.h"
#include "tests/support/p2p/test_session_encryptor.h"
#include "vyn/cat_file_sender.h"
#include "vyn/p2p_construct.h"
#include "vyn/p2p_file_sender.h"

namespace vyn {
namespace {

using vyn_test::SyncAnswer;

// Matches substrings, so a caller can name just the telling part of a longer trace line; an empty
// list gives false.
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The host's registry, recording the order of registrations.
class OrderRecordingRegistry : public ozo::IStructMetaInfoRegistry {
 public:
  using Interfaces = ozo::Interfaces<
      ozo::Entry<ozo::IStructMetaInfoRegistry, ozo::IObject, ozo::IStructMetaInfoRegistry>>;

  // Wraps the fixture's registry instead of replacing it: calls are forwarded to `real`, so the
  // records really are registered there and its RegisteredCount stays meaningful.
  explicit OrderRecordingRegistry(ozo::ref_ptr<ozo::IStructMetaInfoRegistry> real)
      : real_(std::move(real)) {}

  // Returned by value, so a test compares a snapshot that later registrations cannot change.
  std::vector<uint32_t> Registered() const { return registered_; }
  std::vector<uint32_t> Unregistered() const { return unregistered_; }

  ozo::ResultCode Find(uint32_t type_id, const ozo::StructMetaInfo** meta) override {
    return real_->Find(type_id, meta);
  }
  ozo::ResultCode IsDerivedFrom(uint32_t type_id, uint32_t base_type_id) override {
    return real_->IsDerivedFrom(type_id, base_type_id);
  }
  // The id is noted before the call is forwarded, so the attempt is recorded whatever the real
  // registry answers.
  ozo::ResultCode Register(const ozo::StructMetaInfo* meta) override {
    registered_.push_back(meta->typeId);
    return real_->Register(meta);
  }
  ozo::ResultCode Unregister(uint32_t type_id) override {
    unregistered_.push_back(type_id);
    return real_->Unregister(type_id);
  }

 private:
  ozo::ref_ptr<ozo::IStructMetaInfoRegistry> real_;
  std::vector<uint32_t> registered_;
  std::vector<uint32_t> unregistered_;
};

class P2PImplTest : public vyn_test::P2PTestHost {
 protected:
  // A sender that must be created.
  ozo::ref_ptr<IP2PSender> Sender() {
    ozo::ResultCode rc = ozo::rcOk;
    auto sender = CreateSender(&rc);
    // EXPECT is used because a fatal gtest assertion cannot stand in a function that returns a
    // value; callers therefore follow up with ASSERT_TRUE on the pointer.
    EXPECT_EQ(rc, ozo::rcOk);
    return sender;
  }
};

TEST_F(P2PImplTest, AnswersItsFourInterfacesInTableOrder) {
  auto p2p = Sender();
  ASSERT_TRUE(p2p);
  void* out = nullptr;
  // Id 0 yields the object's first view, here the same address as the IP2PSender pointer already
  // held.
  ASSERT_EQ(p2p->QueryInterface(0, &out), ozo::rcOk);
  EXPECT_EQ(out, static_cast<void*>(p2p.get()));
  // The query handed out a counted reference through a raw pointer, so it has to be given back by
  // hand.
  p2p->Release();
  struct Case {
    ozo::InterfaceId id;
    bool supported;
  };
  const Case cases[] = {{0x00775386, true}, {0x16563F4E, true},  {0x623B81F3, true},
                        {0x3F82A2AA, true}, {0x80077A33, false}, {0x12345678, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id);
    // Starts as a non-null dummy, so the later null check proves that a refused query clears the
    // output and does not merely leave it alone.
    void* view = reinterpret_cast<void*>(1);
    EXPECT_EQ(p2p->QueryInterface(c.id, &view),
              c.supported ? ozo::rcOk : ozo::rcInterfaceNotSupported);
    EXPECT_EQ(view != nullptr, c.supported);
    if (view != nullptr) {
      // Balances the reference that a successful query added; without it the sender would not be
      // destroyed at the end of the test.
      static_cast<ozo::IObject*>(view)->Release();
    }
  }
}

TEST_F(P2PImplTest, RegistersTheRecordsInOrderForItsLifetime) {
  // The recorder must be in the locator before Sender() runs, since FinalConstruct fetches the
  // registry only once.
  auto recording = ozo::MakeHostObject<OrderRecordingRegistry>(registry_);
  locator()->Add<ozo::IStructMetaInfoRegistry>(recording.get());
  std::vector<uint32_t> expected;
  for (const ozo::StructMetaInfo* record : RegisteredP2PRecords()) {
    expected.push_back(record->typeId);
  }
  // `expected` is built from the same list that the sender walks, so comparing the two would not
  // notice a changed list. The fixed count and the two end ids pin the list itself.
  ASSERT_EQ(expected.size(), 22u);
  EXPECT_EQ(expected.front(), 0xBF92744Fu) << "UploadAmaskOzo first";
  EXPECT_EQ(expected.back(), 0xCD1018C6u) << "UploadCatFileBlockEncrypted last";

  auto p2p = Sender();
  ASSERT_TRUE(p2p);
  EXPECT_EQ(recording->Registered(), expected);
  EXPECT_EQ(registry_->RegisteredCount(), 22u);
  // Dropping the last reference runs FinalRelease. The ids leave in the order they came, not
  // reversed, and the count falls from 22 to 0.
  p2p.reset();
  EXPECT_EQ(recording->Unregistered(), expected);
  EXPECT_EQ(registry_->RegisteredCount(), 0u);
}

// Each round takes one required service away, expects creation to fail with that service's own
// message, and puts the service back for the next round.
TEST_F(P2PImplTest, CreationFailsWithoutARequiredService) {
  struct Case {
    ozo::InterfaceId id;
    uint32_t word;
    const char* message;
  };
  const Case cases[] = {
      {ISyncSerializableSender::kId, 0, "Can not get ISyncSerializableSender"},
      {ozo::IHashMD5::kId, 0, "Can not get IHashMD5"},
      {ozo::IFileFactory::kId, ozo::kFileFactoryServiceWord, "Can not get ozo::IFileFactory"},
      {ozo::IStructMetaInfoRegistry::kId, 0, "Can not get ozo::IStructMetaInfoRegistry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    tracer()->Clear();
    void* kept = nullptr;
    // Fetched before the removal so that the service survives it: `service` adopts the reference
    // that this call added, while `kept` remains the exact interface pointer that AddRaw needs
    // later.
    ASSERT_EQ(locator()->GetService(c.id, c.word, &kept), ozo::rcOk);
    ozo::ref_ptr<ozo::IObject> service =
        ozo::ref_ptr<ozo::IObject>::Adopt(static_cast<ozo::IObject*>(kept));
    locator()->Remove(c.id, c.word);
    ozo::ResultCode rc = ozo::rcOk;
    EXPECT_FALSE(CreateSender(&rc));
    EXPECT_EQ(rc, ozo::rcNotFound);
    EXPECT_TRUE(
        Contains(ErrorLines(), std::string("P2P-sender-FinalConstruct() SystemException - ") +
                                   c.message + ": 0x8000004c (Not found)"));
    EXPECT_TRUE(Contains(ErrorLines(), "Failed to construct object; result = 8000004c"));
    // Holds in every round because the registry is obtained last: whichever service is missing,
    // registration has not begun.
    EXPECT_EQ(registry_->RegisteredCount(), 0u);
    // Puts the same object back under the same id and word, so the next round lacks only its own
    // service.
    locator()->AddRaw(c.id, c.word, service.get(), kept);
  }
  EXPECT_TRUE(Sender()) << "every service is back";
}

TEST_F(P2PImplTest, MembershipIsOptional) {
  // Removed before Sender(), as a sender already built would go on holding the service.
  locator()->Remove(IVynMembershipCheck::kId);
  auto p2p = Sender();
  ASSERT_TRUE(p2p);
  auto file = OpenFile(WriteFile("a.bin", Pattern(10)));
  // The offer needs an answer with one response in it, because the round trip raises when there is
  // none.
  sender_->SetAnswer(SyncAnswer::Respond(Abandon{}));
  EXPECT_EQ(p2p->Send(file.get(), nullptr, kP2PFullFile), ozo::rcOk);
  EXPECT_EQ(sender_->Offers().size(), 1u);
}

TEST_F(P2PImplTest, EveryOperationStopsAtTheGateForNonMembers) {
  auto p2p = Sender();
  ASSERT_TRUE(p2p);
  const auto content = Pattern(10);
  const std::u16string path = WriteFile("a.bin", content);
  auto file = OpenFile(path);
  const ozo::types::bytes_t mask = {1};
  const auto digest = Md5Of(content);
  uint32_t block_size = 0;
  uint32_t answer = 0;
  // `entry` and `gate` are the two trace lines expected from `run`, in that order. A null `entry`
  // marks the operation whose line contains the path, which is known only at run time.
  struct Case {
    std::function<ozo::ResultCode()> run;
    const char* entry;
    const char* gate;
  };
  const Case cases[] = {
      {[&] { return p2p->Send(file.get(), nullptr, kP2PFullFile); },
       "P2P Send called for full file", "P2P Send canceled due to VYN usage flag"},
      {[&] { return p2p->SendMask(file.get(), nullptr, &mask, 3); }, "P2P SendMask called for 3",
       "P2P SendMask canceled due to VYN usage flag"},
      {[&] {
         return View<IP2PFileSender>(p2p)->HaveFile(digest.data(), 10, 0, &block_size, &answer);
       },
       "P2P HaveFile called", "P2P HaveFile canceled due to VYN usage flag"},
      {[&] {
         return View<IP2PFileSender>(p2p)->SendFileInBlocks(digest.data(), 10, 0, file.get());
       },
       "P2P SendFileInBlocks called", "P2P SendFileInBlocks canceled due to VYN usage flag"},
      {[&] { return View<ICatFileSender>(p2p)->SendCatFileFor(path.c_str()); }, nullptr,
       "P2P SendCatFile canceled due to VYN usage flag"},
      {[&] { return View<ICatFileSender>(p2p)->SendCatFileForIO(file.get()); },
       "P2P SendCatFileForIO called", "P2P SendCatFileForIO canceled due to VYN usage flag"},
  };
  // Changed after the sender was built: the gate asks the membership service on each call, so an
  // existing sender is refused at once.
  membership_->SetMember(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gate);
    tracer()->Clear();
    EXPECT_EQ(c.run(), ozo::rcProhibited);
    // The path is UTF-16 in the call but UTF-8 in the trace, so the expected line is converted.
    const std::string entry =
        c.entry != nullptr ? c.entry : "P2P SendCatFile called for " + ozo::ToUtf8(path);
    // The whole list is compared, so a third line, written by a body that should not have run,
    // would fail the case.
    EXPECT_EQ(DetailLines(), (std::vector<std::string>{entry, c.gate}));
    EXPECT_TRUE(ErrorLines().empty());
  }
  // Checked once after all the cases: none of the six operations reached the client, the verifier
  // or the stream.
  EXPECT_TRUE(sender_->Calls().empty());
  EXPECT_TRUE(verifier_->Requests().empty());
  EXPECT_EQ(file->Operations(), 0);
}

// Covers the choice Send makes before it offers anything: a skipped file gives rcFalse and no
// offer, any other case here gives rcOk and exactly one offer.
TEST_F(P2PImplTest, SendSkipsFilesBesideLicencesOrWithTrustedSignatures) {
  struct Case {
    const char* name;
    const char* licence;  // entry beside the file, or null
    bool licence_is_folder;
    // When false, the stream does not name its file, so a licence lying beside it cannot be found
    // and Send falls through to the verifier.
    bool names_file;
    bool verifier;
    ozo::ResultCode verdict;
    uint32_t flags;
    ozo::ResultCode result;
    // Whether the verifier is expected to be asked. It is false where a licence file settled the
    // matter first, where kP2PForceSend skipped both tests and where there is no verifier. It is
    // true for the failing verifier, because the request is recorded even though it ends in an
    // error.
    bool verified;
    const char* line;  // a trace line the case writes, or null
  };
  // The last two rows show that an absent verifier and one that fails with rcMediaError both count
  // as no signature, so the file is still offered. In the ForceSend row the verdict rcOk would
  // have stopped the file if it had been asked for.
  const Case cases[] = {
      {"eula.txt beside", "eula.txt", false, true, true, ozo::rcFalse, kP2PFullFile, ozo::rcFalse,
       false, nullptr},
      {"licence.txt beside", "licence.txt", false, true, true, ozo::rcFalse, 0, ozo::rcFalse, false,
       nullptr},
      {"a folder license.txt beside", "license.txt", true, true, true, ozo::rcFalse, 0,
       ozo::rcFalse, false, nullptr},
      {"ForceSend beside eula.txt", "eula.txt", false, true, true, ozo::rcOk,
       kP2PForceSend | kP2PFullFile, ozo::rcOk, false, nullptr},
      {"a stream that names no file", "eula.txt", false, false, true, ozo::rcFalse, 0, ozo::rcOk,
       true, "P2P SignatureExist(). Signature verified but not present or untrusted"},
      {"a trusted signature", nullptr, false, true, true, ozo::rcOk, 0, ozo::rcFalse, true,
       "P2P SignatureExist(). Signature successfully verified and it`s trusted"},
      {"no verifier", nullptr, false, true, false, ozo::rcOk, 0, ozo::rcOk, false,
       "P2P-sender-SignatureExist() SystemException - IFileSignatureVerifier interface is not "
       "supported: 0x8000004c (Not found)"},
      {"a failing verifier", nullptr, false, true, true, ozo::rcMediaError, 0, ozo::rcOk, true,
       "P2P-sender-SignatureExist() SystemException - Can not VerifySignatureByIo: 0x80000059 "
       "(Media error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder named after it, so a licence file written for one case is not beside
    // the program.bin of another.
    const std::string name = std::string(c.name);
    MakeFolder(name);
    if (c.licence != nullptr && c.licence_is_folder) {
      MakeFolder(name + "/" + c.licence);
    } else if (c.licence != nullptr) {
      WriteFile(name + "/" + c.licence, {'x'});
    }
    auto file = OpenFile(WriteFile(name + "/program.bin", Pattern(100)), c.names_file);
    // A new verifier for each case starts with no requests, so the count checked below belongs to
    // this case alone.
    auto checker = ozo::MakeHostObject<vyn_test::ScriptedVerifier>();
    checker->SetAnswer(c.verdict);
    if (c.verifier) {
      locator()->Add<ozo::IFileSignatureVerifier>(checker.get());
    } else {
      locator()->Remove(ozo::IFileSignatureVerifier::kId);
    }
    sender_->Clear();
    tracer()->Clear();
    sender_->SetAnswer(SyncAnswer::Respond(Abandon{}));
    auto p2p = Sender();
    ASSERT_TRUE(p2p);
    EXPECT_EQ(p2p->Send(file.get(), nullptr, c.flags), c.result);
    // One offer goes with rcOk and none with rcFalse, which ties the result code to what was
    // really sent.
    EXPECT_EQ(sender_->Offers().size(), c.result == ozo::rcOk ? 1u : 0u);
    const std::vector<vyn_test::Verification> asked = checker->Requests();
    ASSERT_EQ(asked.size(), c.verified ? 1u : 0u);
    if (c.verified) {
      EXPECT_EQ(asked[0].kind, "ByIo");
      EXPECT_EQ(asked[0].stream, static_cast<ozo::IIO*>(file.get()));
      // SignatureExist passes default-constructed options, and these checks fix that all three
      // fields reach the verifier as zero.
      EXPECT_EQ(asked[0].options_flags, 0u);
      EXPECT_EQ(asked[0].options_reserved, 0u);
      EXPECT_EQ(asked[0].options_extra, 0u);
    }
    if (c.line != nullptr) {
      // Either list will do, because a verdict is traced as detail while a raised failure is
      // traced as an error.
      EXPECT_TRUE(Contains(DetailLines(), c.line) || Contains(ErrorLines(), c.line));
    }
  }
}

TEST_F(P2PImplTest, SendOffersTheWholeFileOrItsBlocksWithTheSignatureId) {
  struct Case {
    uint32_t flags;
    const char* signature_id;
    const char* entry;
    uint32_t offer_id;
    const char* step;
  };
  // kP2PFullFile selects the whole-file offer and flags 0 the block offer; each has its own type
  // id, which is what tells them apart in the recorded request.
  const Case cases[] = {
      {kP2PFullFile, "sig-1", "P2P Send called for full file", 0x9A00B5DB, "P2P SendHaveFile"},
      {0, nullptr, "P2P Send called for block", 0x12FC5D18, "P2P SendHaveFileBlock"},
  };
  auto p2p = Sender();
  ASSERT_TRUE(p2p);
  auto file = OpenFile(WriteFile("a.bin", Pattern(10)));
  sender_->SetAnswer(SyncAnswer::Respond(Abandon{}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    sender_->Clear();
    tracer()->Clear();
    // Neither row forces the send, so rcOk also depends on there being no licence file beside
    // a.bin and no trusted signature from the fixture's verifier.
    EXPECT_EQ(p2p->Send(file.get(), c.signature_id, c.flags), ozo::rcOk);
    ASSERT_EQ(sender_->Offers().size(), 1u);
    EXPECT_EQ(sender_->Offers()[0].type_id, c.offer_id);
    // A null signature id is expected to arrive as an empty string, not as a missing field.
    const std::string expected_id = c.signature_id != nullptr ? c.signature_id : "";
    // The payload has to be decoded as the type its id names; converting to Subrequest afterwards
    // lets both rows share the signatureId check.
    const Subrequest offer =
        c.offer_id == 0x9A00B5DB
            ? Subrequest(sender_->Decode<HaveFileOzo>(sender_->Offers()[0]))
            : Subrequest(sender_->Decode<HaveFileBlockOzo>(sender_->Offers()[0]));
    EXPECT_EQ(std::string(offer.signatureId), expected_id);
    // The entry line comes first because Guarded writes it ahead of the gate and the offer step.
    EXPECT_EQ(DetailLines().front(), c.entry);
    EXPECT_TRUE(Contains(DetailLines(), c.step));
  }
}

TEST_F(P2PImplTest, SendMaskAcceptsMaskTypesUpToSix) {
  auto p2p = Sender();
  ASSERT_TRUE(p2p);
  auto file = OpenFile(WriteFile("a.bin", Pattern(10)));
  const ozo::types::bytes_t mask = {1, 2};
  sender_->SetAnswer(SyncAnswer::Respond(Abandon{}));
  // 6 is the highest type accepted and 7, tried below, the first one refused, so the two calls pin
  // both sides of the limit.
  EXPECT_EQ(p2p->SendMask(file.get(), nullptr, &mask, 6), ozo::rcOk);
  ASSERT_EQ(sender_->Offers().size(), 1u);
  EXPECT_EQ(sender_->Offers()[0].type_id, 0xC2BD90DDu);
  EXPECT_EQ(sender_->Decode<HaveAmaskOzo>(sender_->Offers()[0]).activityMaskType, AmaskType{6});

  sender_->Clear();
  // The conversion raises a std::exception inside the body, which comes back as rcUnspecifiedError
  // with nothing offered. The entry line is still there, as it was written before the body ran.
  EXPECT_EQ(p2p->SendMask(file.get(), nullptr, &mask, 7), ozo::rcUnspecifiedError);
  EXPECT_TRUE(sender_->Offers().empty());
  EXPECT_TRUE(Contains(DetailLines(), "P2P SendMask called for 7"));
  EXPECT_TRUE(Contains(
      ErrorLines(), "P2P-sender::SendMask() std::exception Int -> AmaskType conversion failure"));
}

TEST_F(P2PImplTest, CatalogOperationsNeedACatalogSignature) {
  auto p2p = Sender();
  ASSERT_TRUE(p2p);
  auto cat = View<ICatFileSender>(p2p);
  const std::u16string path = WriteFile("a.bin", Pattern(10));
  auto file = OpenFile(path);
  // Verification succeeds but its flags are 0, so it is the missing catalog bit that stops both
  // operations, not a failed verifier.
  verifier_->SetAnswer(ozo::rcOk, 0, u"");
  struct Case {
    const char* name;
    std::function<ozo::ResultCode()> run;
    const char* kind;
  };
  const Case cases[] = {
      {"by path", [&] { return cat->SendCatFileFor(path.c_str()); }, "ByFilename"},
      {"by stream", [&] { return cat->SendCatFileForIO(file.get()); }, "ByIo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tracer()->Clear();
    // Requests pile up over both cases, so the count is compared with its value just before the
    // call: 0 then 1, and 1 then 2.
    const size_t asked = verifier_->Requests().size();
    EXPECT_EQ(c.run(), ozo::rcUnspecifiedError);
    ASSERT_EQ(verifier_->Requests().size(), asked + 1);
    EXPECT_EQ(verifier_->Requests().back().kind, c.kind);
    EXPECT_TRUE(Contains(ErrorLines(),
                         "No CAT file found for specified file: 0x8000004b "
                         "(Unspecified error)"));
  }
  // The first request came from the path case and must carry the caller's path unchanged.
  EXPECT_EQ(verifier_->Requests().front().path, path);
  EXPECT_TRUE(sender_->Calls().empty()) << "nothing is sent, no session is opened";

  tracer()->Clear();
  // Opening the file comes before verification, so a null path fails there with rcInvalidArgument;
  // the entry line prints a placeholder for the null pointer.
  EXPECT_EQ(cat->SendCatFileFor(nullptr), ozo::rcInvalidArgument);
  EXPECT_EQ(DetailLines().front(), "P2P SendCatFile called for (null)");
  EXPECT_TRUE(Contains(ErrorLines(), "Can not create IO from file"));
}

TEST_F(P2PImplTest, ConstructSwitchesEncryptionOnlyWhenTheClientHasAnEncryptor) {
  auto p2p = Sender();
  ASSERT_TRUE(p2p);
  auto construct = View<IP2pConstruct>(p2p);
  // Succeeds although the client has no encryptor yet, because a request for plain uploads returns
  // before looking for one.
  EXPECT_EQ(construct->Construct(false), ozo::rcOk);
  EXPECT_EQ(DetailLines(), std::vector<std::string>{"P2P Construct called. Encrypt data = false"});

  tracer()->Clear();
  // The refusal is an ordinary return with its own error line, not a raised exception.
  EXPECT_EQ(construct->Construct(true), ozo::rcInterfaceNotSupported);
  EXPECT_EQ(DetailLines(), std::vector<std::string>{"P2P Construct called. Encrypt data = true"});
  EXPECT_TRUE(Contains(ErrorLines(), "IVynSessionEncryptor is not available!"));

  // Given to the client after the sender was built. Construct queries the client on each call that
  // asks for encryption, so the same sender that was refused above now succeeds.
  sender_->SetEncryptor(ozo::MakeHostObject<vyn_test::TestSessionEncryptor>());
  tracer()->Clear();
  EXPECT_EQ(construct->Construct(true), ozo::rcOk);
  EXPECT_TRUE(ErrorLines().empty());
}

}  // namespace
}  // namespace vyn
