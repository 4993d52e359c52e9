// The P2P commands as a user meets them: `vynhost p2p send`, `have`, `cat` and `mask` through the
// module's P2P sender and the cloud client to a reference service on a loopback port of the
// test's own, whose P2P store listing ("GET /v1/p2p/objects") and content files show what
// arrived.
#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ozo/hex_text.h"
#include "service/key_files.h"
#include "service/vynd_service.h"
#include "tests/e2e/process_runner.h"
#include "tests/e2e/test_files.h"
#include "tests/support/common/temp_dir.h"

namespace vyn_e2e {
namespace {

// Runs the command-line program as a child process against an in-process service and checks the
// result from both ends: the program's exit code and output, and what the service then stores. A
// test usually writes a pseudo-random file, passes a command line to P2P, reads the reply with
// Json, then looks the upload up by MD5 with Object and compares bytes with Content. GoogleTest
// builds a new fixture for each test, so each starts with its own folders, keys and service.
// Object counts and "already held" answers therefore depend only on earlier commands in the same
// test.
constexpr size_t kMiB = size_t{1} << 20;
// Goes into the key pair, the service's configuration and the client's VYNHOST_PUBLIC_KEY_ID, so
// all three agree on the key in use.
constexpr uint32_t kKeyId = 7;

// The MD5 digest of `bytes` as 32 hexadecimal digits.
class P2PCliTest : public ::testing::Test {
 protected:
  // The order matters: the key files must exist before the configuration names the private one,
  // and the base URL is known only once the service has started. The public key's path is only
  // remembered here; a test that wants encryption passes it to the client itself.
  void SetUp() override {
    vynd::KeyFiles keys = vynd::WriteKeyPair(dir_.NarrowPath("keys"), 2048, kKeyId);
    public_key_ = keys.public_key;
    vynd::ServiceConfig config;
    config.database_path = dir_.NarrowPath("vynd.db");
    config.private_key_path = keys.private_key;
    config.key_id = kKeyId;
    service_ = vynd::Service::Start(config, {});
    url_ = service_->base_url();
  }

  // Writes `size` pseudo-random bytes to `name` in the files folder; returns its path.
  std::string MakeFile(const std::string& name, size_t size, uint32_t seed) {
    std::string path = files_.NarrowPath(name);
    // Tests give each file a seed of its own, so that files of equal size, such as the two of 5000
    // bytes in the catalog test, still differ in content and MD5.
    WriteRandomFile(path, size, seed);
    return path;
  }

  // Runs `vynhost p2p ARGUMENTS` against the test's service with `environment` and no trace.
  ProcessResult P2P(const std::string& arguments, const std::string& environment = "") {
    // The line is run by a shell, so arguments and environment go in as they are and callers must
    // quote paths. As `environment` comes after the defaults, an assignment there to the same
    // variable wins.
    return RunCommand("VYNHOST_TRACE_LEVEL=0 VYNHOST_SERVICE_URL=" + url_ + " " + environment +
                      " " + CliWithModule() + " p2p " + arguments);
  }
  // The JSON document on the first line of the output.
  static nlohmann::json Json(const ProcessResult& result) {
    // Without a newline, find returns npos and substr takes the whole output. Text that is not
    // JSON makes parse throw, which fails the test, so callers check the exit code first to get
    // the output shown.
    return nlohmann::json::parse(result.output.substr(0, result.output.find('\n')));
  }
  // The store's listing as the service serves it.
  nlohmann::json Listing() const {
    httplib::Client client("127.0.0.1", service_->port());
    httplib::Result result = client.Get("/v1/p2p/objects");
    // ASSERT_TRUE cannot be used in a function that returns a value. After a failed request the
    // null document is returned, and at() on it throws in the caller.
    EXPECT_TRUE(result && result->status == 200);
    return result ? nlohmann::json::parse(result->body) : nlohmann::json();
  }
  // The listing's object of `kind` and `md5`, or null.
  nlohmann::json Object(const std::string& kind, const std::string& md5) const {
    // The listing needs a name: looping directly over Listing().at("objects") would leave a
    // reference into a temporary destroyed before the first pass.
    nlohmann::json listing = Listing();
    for (const nlohmann::json& object : listing.at("objects")) {
      // The MD5 alone does not identify an entry. The mask test ends with a "mask" and a "file"
      // object under the same MD5, that of app.exe.
      if (object.at("kind") == kind && object.at("md5") == md5) {
        return object;
      }
    }
    // Converts to a JSON null. Callers test is_null() before reading fields, since at() on null
    // throws.
    return nullptr;
  }
  // The content the store keeps of the complete object `md5`.
  std::string Content(const std::string& md5) const {
    for (const vynd::P2PObjectInfo& object : service_->ListP2PObjects()) {
      // The key holds the digest as raw bytes, so it is turned into hexadecimal to match the text
      // from Md5Hex. Partial objects are passed over, and the kind is not compared.
      if (ozo::HexOfBytes(object.key.md5.data(), object.key.md5.size()) == md5 && object.complete) {
        return ReadAll(object.content_path);
      }
    }
    // An empty string stands for "not held complete", so comparing it with a non-empty source file
    // fails as it should.
    return {};
  }

  vyn_test::TempDir dir_;
  // Separate from dir_, so the database and keys do not lie beside the files offered: a
  // neighbouring file can change what send does, as license.txt shows in the mask test.
  vyn_test::TempDir files_;
  std::string public_key_;
  // Declared after the folders because members are destroyed in reverse order: the service goes
  // before the folders holding its database and keys.
  std::unique_ptr<vynd::Service> service_;
  std::string url_;
};

// The size is an exact multiple of the block size, so there are three full blocks and no short
// one. With --full a single offer, answered NeedFile, covers blocks 0, 1 and 2.
TEST_F(P2PCliTest, AWholeFileOfThreeMiBIsUploadedInBlocksAndTheSameOfferIsThenAbandoned) {
  std::string path = MakeFile("data.bin", 3 * kMiB, 1);
  std::string md5 = Md5Hex(ReadAll(path));

  ProcessResult send = P2P("send " + ShellQuote(path) + " --full --json");
  ASSERT_EQ(send.exit_code, 0) << send.output;
  nlohmann::json sent = Json(send);
  EXPECT_EQ(sent.at("outcome"), "uploaded");
  EXPECT_EQ(sent.at("md5"), md5);
  EXPECT_EQ(sent.at("offers").size(), 1u);
  EXPECT_EQ(sent.at("offers").at(0).at("answer"), "NeedFile");
  EXPECT_EQ(sent.at("uploaded_blocks"), nlohmann::json::array({0, 1, 2}));

  nlohmann::json object = Object("file", md5);
  ASSERT_FALSE(object.is_null()) << Listing();
  EXPECT_EQ(object.at("size"), 3 * kMiB);
  EXPECT_EQ(object.at("blocks_total"), 3);
  EXPECT_EQ(object.at("complete"), true);
  EXPECT_EQ(object.at("md5_verified"), true);
  EXPECT_EQ(object.at("form"), "plain");
  EXPECT_EQ(Content(md5), ReadAll(path));

  // Only the MD5 and size are given, not the file, so the answer rests on what the store already
  // holds.
  ProcessResult have = P2P("have " + md5 + " " + std::to_string(3 * kMiB) + " --json");
  ASSERT_EQ(have.exit_code, 0) << have.output;
  // The top-level answer is a number, while each entry of "offers" names it: here 2 and "Abandon".
  EXPECT_EQ(Json(have).at("answer"), 2);
  EXPECT_EQ(Json(have).at("client_can_delete"), true);
  EXPECT_EQ(Json(have).at("offers").at(0).at("answer"), "Abandon");

  ProcessResult again = P2P("send " + ShellQuote(path) + " --full");
  ASSERT_EQ(again.exit_code, 0) << again.output;
  EXPECT_NE(again.output.find("the service abandoned the offer: nothing uploaded; the service "
                              "holds it complete, MD5 verified."),
            std::string::npos)
      << again.output;
  // Still one object: repeating the offer added no second entry.
  EXPECT_EQ(Listing().at("count"), 1);
}

// The size is 3145628 bytes, so blocks 0 and 1 are full and block 2 has 1048476 bytes. Without
// --full each offer brings one block: the first run stops after block 0, and the second needs two
// offers for blocks 1 and 2.
TEST_F(P2PCliTest, AnUploadCutOffAfterItsFirstBlockIsResumedByALaterOffer) {
  std::string path = MakeFile("resume.bin", 3 * kMiB - 100, 2);
  std::string md5 = Md5Hex(ReadAll(path));

  ProcessResult first = P2P("send " + ShellQuote(path) + " --max-offers 1 --json");
  ASSERT_EQ(first.exit_code, 0) << first.output;
  // Stopping at the offer limit is not an error: the exit code is 0 and only the outcome tells
  // that blocks are still due.
  EXPECT_EQ(Json(first).at("outcome"), "partial");
  EXPECT_EQ(Json(first).at("uploaded_blocks"), nlohmann::json::array({0}));
  nlohmann::json partial = Object("file", md5);
  ASSERT_FALSE(partial.is_null()) << Listing();
  EXPECT_EQ(partial.at("blocks_held"), 1);
  EXPECT_EQ(partial.at("complete"), false);

  ProcessResult rest = P2P("send " + ShellQuote(path));
  ASSERT_EQ(rest.exit_code, 0) << rest.output;
  EXPECT_NE(rest.output.find("the service asked for blocks 1 and 2 of 1 MiB in 2 offers: "
                             "uploaded; the service holds it complete, MD5 verified."),
            std::string::npos)
      << rest.output;
  nlohmann::json complete = Object("file", md5);
  EXPECT_EQ(complete.at("complete"), true);
  EXPECT_EQ(complete.at("md5_verified"), true);
  EXPECT_EQ(Content(md5), ReadAll(path));
}

TEST_F(P2PCliTest, EncryptedUploadsAreDecryptedByTheService) {
  std::string key = "VYNHOST_PUBLIC_KEY_PATH=" + ShellQuote(public_key_) +
                    " VYNHOST_PUBLIC_KEY_ID=" + std::to_string(kKeyId);
  struct Case {
    std::string name;
    size_t size;
    std::string flags;
  };
  // 200000 bytes fit in one block; kMiB + 1 leaves a second block of a single byte. That size runs
  // both with --full and offer by offer, as the two take different paths.
  const Case cases[] = {
      {"whole.bin", 200000, "--full"},
      {"blocks.bin", kMiB + 1, "--full"},
      {"offers.bin", kMiB + 1, ""},
  };
  uint32_t seed = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.flags);
    std::string path = MakeFile(c.name, c.size, ++seed);
    std::string md5 = Md5Hex(ReadAll(path));
    ProcessResult send = P2P("send " + ShellQuote(path) + " --encrypt --json " + c.flags, key);
    ASSERT_EQ(send.exit_code, 0) << send.output;
    EXPECT_EQ(Json(send).at("encrypted"), true);
    nlohmann::json object = Object("file", md5);
    ASSERT_FALSE(object.is_null()) << Listing();
    EXPECT_EQ(object.at("form"), "encrypted");
    EXPECT_EQ(object.at("md5_verified"), true);
    // The object is found by the MD5 of the plain file and its stored bytes equal that file,
    // although "form" records an encrypted upload.
    EXPECT_EQ(Content(md5), ReadAll(path));
  }
  // Without the service's key the cloud client cannot encrypt: nothing is offered.
  std::string path = MakeFile("plain.bin", 10, 99);
  ProcessResult refused = P2P("send " + ShellQuote(path) + " --encrypt");
  EXPECT_EQ(refused.exit_code, 1) << refused.output;
  EXPECT_NE(refused.output.find("cannot encrypt the uploads"), std::string::npos) << refused.output;
  EXPECT_TRUE(Object("file", Md5Hex(ReadAll(path))).is_null());
}

// Trust runs in a chain: the public key in the trusted folder verifies product.cat.sig, the
// signature covers product.cat, and that lists the SHA-256 of listed.exe. The private key stays
// outside the trusted folder.
TEST_F(P2PCliTest, TheCatalogThatATrustedCatalogIsForAFileIsUploaded) {
  std::string keys = dir_.NarrowPath("trusted");
  std::string catalogs = dir_.NarrowPath("catalogs");
  std::string signer = dir_.NarrowPath("signer.pem");
  std::string listed = MakeFile("listed.exe", 5000, 21);
  std::string unlisted = MakeFile("unlisted.exe", 5000, 22);
  std::string catalog = catalogs + "/product.cat";
  // `set -e` stops at the first failing command; otherwise the exit code would be that of the last
  // one alone. The catalog is written before it is signed, as the signature covers its exact
  // bytes.
  ProcessResult made = RunCommand(
      "set -e; mkdir -p " + ShellQuote(keys) + " " + ShellQuote(catalogs) +
      "; openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
      ShellQuote(signer) + " 2>&1; openssl pkey -in " + ShellQuote(signer) + " -pubout -out " +
      ShellQuote(keys + "/signer.pem") + "; sha256sum " + ShellQuote(listed) + " > " +
      ShellQuote(catalog) + "; openssl dgst -sha256 -sign " + ShellQuote(signer) + " -out " +
      ShellQuote(catalog + ".sig") + " " + ShellQuote(catalog));
  ASSERT_EQ(made.exit_code, 0) << made.output;
  std::string settings = "VYNHOST_TRUSTED_KEYS_FOLDER=" + ShellQuote(keys) +
                         " VYNHOST_CATALOG_FOLDER=" + ShellQuote(catalogs);

  ProcessResult cat = P2P("cat " + ShellQuote(listed) + " --json", settings);
  ASSERT_EQ(cat.exit_code, 0) << cat.output;
  EXPECT_EQ(Json(cat).at("outcome"), "uploaded");
  EXPECT_EQ(Json(cat).at("offers").at(0).at("answer"), "NeedCatFileBlock");
  std::string catalog_md5 = Md5Hex(ReadAll(catalog));
  nlohmann::json object = Object("catalog", catalog_md5);
  ASSERT_FALSE(object.is_null()) << Listing();
  // The entry is stored under the catalog's own MD5 and points back to the listed file through
  // original_md5.
  EXPECT_EQ(object.at("original_md5"), Md5Hex(ReadAll(listed)));
  EXPECT_EQ(object.at("complete"), true);
  EXPECT_EQ(object.at("md5_verified"), true);
  EXPECT_EQ(object.at("size"), ReadAll(catalog).size());

  ProcessResult none = P2P("cat " + ShellQuote(unlisted), settings);
  EXPECT_EQ(none.exit_code, 1) << none.output;
  EXPECT_NE(none.output.find("no trusted catalog lists the file"), std::string::npos)
      << none.output;
  // The catalog is the only object: neither executable was uploaded, and the refused command added
  // nothing.
  EXPECT_EQ(Listing().at("count"), 1);
}

TEST_F(P2PCliTest, AnActivityMaskIsUploadedOnceAndTheRulesOfSendHold) {
  std::string path = MakeFile("app.exe", 1000, 31);
  std::string mask = MakeFile("mask.bin", 64, 32);
  ProcessResult sent =
      P2P("mask " + ShellQuote(path) + " --type 3 --mask-file " + ShellQuote(mask) + " --json");
  ASSERT_EQ(sent.exit_code, 0) << sent.output;
  EXPECT_EQ(Json(sent).at("offers").at(0).at("answer"), "NeedAmask");
  // A mask is filed under the MD5 of the program it belongs to, not its own, while the size of 64
  // is that of the mask file.
  nlohmann::json object = Object("mask", Md5Hex(ReadAll(path)));
  ASSERT_FALSE(object.is_null()) << Listing();
  EXPECT_EQ(object.at("mask_type"), 3);
  EXPECT_EQ(object.at("size"), 64);
  ProcessResult again =
      P2P("mask " + ShellQuote(path) + " --type 3 --mask-file " + ShellQuote(mask) + " --json");
  ASSERT_EQ(again.exit_code, 0) << again.output;
  EXPECT_EQ(Json(again).at("offers").at(0).at("answer"), "Abandon");
  EXPECT_EQ(Json(again).at("outcome"), "held");

  // A file beside a licence file is not offered unless forced.
  std::ofstream(files_.NarrowPath("license.txt")) << "terms";
  ProcessResult skipped = P2P("send " + ShellQuote(path) + " --json");
  EXPECT_EQ(skipped.exit_code, 1) << skipped.output;
  EXPECT_EQ(Json(skipped).at("outcome"), "skipped");
  EXPECT_TRUE(Object("file", Md5Hex(ReadAll(path))).is_null());
  ProcessResult forced = P2P("send " + ShellQuote(path) + " --force --json");
  ASSERT_EQ(forced.exit_code, 0) << forced.output;
  EXPECT_EQ(Object("file", Md5Hex(ReadAll(path))).at("complete"), true);
}

TEST_F(P2PCliTest, BadInputGetsAClearErrorAndExitCode) {
  std::string path = MakeFile("some.bin", 10, 41);
  struct Case {
    std::string arguments;
    int exit_code;
    std::string message;
  };
  // Exit code 2 marks arguments that are wrong in themselves, 1 a well-formed command that fails
  // on the file. The second MD5 has the right length but ends in "g", so it tests the digits where
  // the first tests the length.
  const Case cases[] = {
      {"", 2, "A subcommand is required"},
      {"send", 2, "file is required"},
      {"have 0123 10", 2, "MD5 must be 32 hexadecimal digits"},
      {"have 0123456789abcdef0123456789abcdeg 10", 2, "MD5 must be 32 hexadecimal digits"},
      {"have 0123456789abcdef0123456789abcdef -1", 2, "SIZE must be a decimal number"},
      {"mask " + ShellQuote(path) + " --type 7 --mask-file " + ShellQuote(path), 2,
       "--type: Value 7 not in range"},
      {"mask " + ShellQuote(path) + " --type 1", 2, "--mask-file is required"},
      {"mask " + ShellQuote(path) + " --type 1 --mask-file " + ShellQuote(files_.path()), 1,
       "no such regular file"},
      {"send " + ShellQuote(files_.NarrowPath("missing.bin")), 1, "no such file"},
      {"send " + ShellQuote(files_.path()), 1, "not a regular file"},
      {"send " + ShellQuote(path) + " --max-offers x", 2, "--max-offers"},
      {"send " + ShellQuote(path) + " --service-url ftp://127.0.0.1", 2,
       "option --service-url: service_url: cloud client base URL \"ftp://127.0.0.1\": must start "
       "with http://"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ProcessResult result = P2P(c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  }
  // A service that cannot be reached, named by --service-url over the setting.
  const Case down_cases[] = {
      {"send " + ShellQuote(path), 1,
       "cannot read http://127.0.0.1:1/v1/p2p/objects: Connection (the service cannot be reached"},
      {"have 0123456789abcdef0123456789abcdef 10", 1,
       "the offer failed: the module failed with result 0x80000063"},
      {"have 0123456789abcdef0123456789abcdef 10 --json", 1, "\"result\":\"0x80000063\""},
  };
  for (const Case& c : down_cases) {
    SCOPED_TRACE(c.arguments);
    ProcessResult down = P2P(c.arguments + " --service-url http://127.0.0.1:1");
    EXPECT_EQ(down.exit_code, c.exit_code) << down.output;
    EXPECT_NE(down.output.find(c.message), std::string::npos) << down.output;
  }
  for (const char* command : {"send", "have", "cat", "mask"}) {
    SCOPED_TRACE(command);
    ProcessResult help = P2P(std::string(command) + " --help");
    EXPECT_EQ(help.exit_code, 0) << help.output;
    EXPECT_NE(help.output.find("--service-url"), std::string::npos) << help.output;
  }
}

}  // namespace
}  // namespace vyn_e2e
