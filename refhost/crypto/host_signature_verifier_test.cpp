// The signature verifier over real files in a temporary folder, with keys and signatures made by
// OpenSSL's APIs (as `openssl dgst -sha256 -sign` makes them) and, once, by the documented
// commands themselves.
#include "refhost/crypto/host_signature_verifier.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/file_descriptor.h"
#include "host/host_object.h"
#include "refhost/files/host_file_factory.h"
#include "refhost/files/memory_io.h"
#include "tests/support/common/recording_tracer.h"
#include "tests/support/common/temp_dir.h"

namespace refhost {
namespace {

// The deleter is a type of its own, so a Pkey can be built from a bare pointer, as NewKey does,
// without passing a free function each time.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A new key pair: "EC" on P-256 or "RSA" of 2048 bits.
Pkey NewKey(const char* type) {
  // The function is variadic and reads its last argument by key type: a curve name for EC, a
  // size_t bit count for RSA. The count must therefore be written as size_t{2048}, since a plain
  // int would be read with the wrong type. Any type other than "EC" gives an RSA key.
  EVP_PKEY* key = std::string(type) == "EC"
                      ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                      : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048});
  // EXPECT is used in the helpers that return a value, because ASSERT needs a function returning
  // void.
  EXPECT_NE(key, nullptr) << type;
  return Pkey(key);
}

// The PEM text of `key`'s public key ("BEGIN PUBLIC KEY").
std::string PublicPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  EXPECT_EQ(PEM_write_bio_PUBKEY(bio.get(), key), 1);
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied into a string before the
  // BIO is freed on return.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// The signature of `bytes` by `key` over their SHA-256 digest, as `openssl dgst -sha256 -sign`.
std::string Sign(EVP_PKEY* key, const std::string& bytes) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  size_t size = 0;
  EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key), 1);
  // With a null output this call only reports the largest possible signature size, which the
  // buffer below is made for.
  EXPECT_EQ(EVP_DigestSign(ctx.get(), nullptr, &size,
                           reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
            1);
  std::string signature(size, '\0');
  EXPECT_EQ(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                           reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
            1);
  // The second call stores the real length in size. An ECDSA signature is DER encoded and varies
  // in length: on P-256 up to 72 bytes are reserved but often 70 or 71 are used, and the unused
  // tail must not end up in the .sig file.
  signature.resize(size);
  return signature;
}

// The SHA-256 digest of `bytes` in lower-case hexadecimal, as sha256sum prints it.
std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr), 1);
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    // The high half of the byte comes first: 0xA7 becomes "a" and then "7".
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 0xF];
  }
  return text;
}

void Write(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes can be read back as
  // soon as the function returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Narrow(const ozo::types::wstring_t& text) {
  return ozo::ToUtf8(std::u16string_view(text.data(), text.size()));
}

// Gives each test its own folder, tracer and verifier, so that files and trace lines do not carry
// over, while the three key pairs are shared by the suite because generating RSA keys is slow. The
// public halves of trusted_ec_ and trusted_rsa_ are written to the key folder; that of stranger_
// is not, so its signatures are well formed but untrusted until a test adds the key.
class SignatureVerifierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The static members are raw pointers, so release() hands ownership to TearDownTestSuite,
    // which frees the keys.
    trusted_ec_ = NewKey("EC").release();
    trusted_rsa_ = NewKey("RSA").release();
    stranger_ = NewKey("EC").release();
  }
  static void TearDownTestSuite() {
    for (EVP_PKEY* key : {trusted_ec_, trusted_rsa_, stranger_}) {
      EVP_PKEY_free(key);
    }
  }

  SignatureVerifierTest() {
    std::filesystem::create_directories(keys_);
    std::filesystem::create_directories(catalogs_);
    Write(keys_ + "/ec.pem", PublicPem(trusted_ec_));
    Write(keys_ + "/rsa.pem", PublicPem(trusted_rsa_));
  }

  // A file `name` with `bytes` in the folder; its path.
  std::string File(const std::string& name, const std::string& bytes) {
    std::string path = dir_.NarrowPath(name);
    Write(path, bytes);
    return path;
  }
  // A catalog `name`.cat listing `lines`, signed by `signer` (none when null).
  std::string Catalog(const std::string& name, const std::string& lines, EVP_PKEY* signer) {
    // The path is put together as the verifier reports it, folder, "/" and file name, so tests can
    // compare it directly with catalog_path.
    std::string path = catalogs_ + "/" + name + ".cat";
    Write(path, lines);
    if (signer != nullptr) {
      Write(path + ".sig", Sign(signer, lines));
    }
    return path;
  }
  ozo::ResultCode ByName(const std::string& path, ozo::VerificationResult& result) {
    std::u16string wide = ozo::FromUtf8(path);
    // An options object is passed here and null in ByHostStream; both must work, since the
    // verifier does not read the options.
    ozo::VerificationOptions options;
    return verifier_->VerifySignatureByFilename(wide.c_str(), &options, &result);
  }
  // Verifies the file at `path` opened by the host's file factory.
  ozo::ResultCode ByHostStream(const std::string& path, ozo::VerificationResult& result) {
    // A stream from this factory has to lead the verifier to the file's path, or the .sig beside
    // it would not be found. Tests that want a stream without a path use MemoryIO instead.
    auto factory = ozo::MakeHostObject<HostFileFactory>();
    std::u16string wide = ozo::FromUtf8(path);
    ozo::ref_ptr<ozo::IIO> stream;
    EXPECT_EQ(factory->CreateFileIO(wide.c_str(), 1, 1, 4, 0, stream.put()), ozo::rcOk);
    return verifier_->VerifySignatureByIo(stream.get(), nullptr, &result);
  }

  static EVP_PKEY* trusted_ec_;
  static EVP_PKEY* trusted_rsa_;
  static EVP_PKEY* stranger_;

  // Members are initialised in the order of declaration: the folder must exist before the paths
  // inside it are formed, and the paths and the tracer before the verifier that receives them.
  vyn_test::TempDir dir_;
  std::string keys_ = dir_.NarrowPath("trusted_keys");
  std::string catalogs_ = dir_.NarrowPath("catalogs");
  ozo::ref_ptr<ozo::HostObject<vyn_test::RecordingTracer>> tracer_ =
      ozo::MakeHostObject<vyn_test::RecordingTracer>();
  ozo::ref_ptr<ozo::HostObject<HostSignatureVerifier>> verifier_ =
      ozo::MakeHostObject<HostSignatureVerifier>(SignatureVerifierSettings{keys_, catalogs_},
                                                 ozo::ref_ptr<ozo::ITracer>(tracer_.get()));
};

EVP_PKEY* SignatureVerifierTest::trusted_ec_ = nullptr;
EVP_PKEY* SignatureVerifierTest::trusted_rsa_ = nullptr;
EVP_PKEY* SignatureVerifierTest::stranger_ = nullptr;

TEST_F(SignatureVerifierTest, DetachedSignaturesByFileNameAndByHostStream) {
  const std::string bytes = "program bytes\n";
  // The stored and the signed bytes are separate so that they can differ: "tampered file" stores
  // "program bytes!\n" beside a signature made for "program bytes\n" and must give rcFalse. The
  // empty file still has a non-empty signature, so its .sig is written and verifies.
  struct Case {
    const char* name;
    std::string stored;  // what the file holds
    EVP_PKEY* signer;    // null: `signature` is written as it is (none when empty)
    std::string signed_bytes;
    std::string signature;
    ozo::ResultCode expected;
    const char* key;
  } cases[] = {
      {"trusted EC key", bytes, trusted_ec_, bytes, "", ozo::rcOk, "ec.pem"},
      {"trusted RSA key", bytes, trusted_rsa_, bytes, "", ozo::rcOk, "rsa.pem"},
      {"untrusted key", bytes, stranger_, bytes, "", ozo::rcFalse, ""},
      {"no signature", bytes, nullptr, "", "", ozo::rcFalse, ""},
      {"tampered file", "program bytes!\n", trusted_ec_, bytes, "", ozo::rcFalse, ""},
      {"garbage signature", bytes, nullptr, "", "not a signature", ozo::rcFalse, ""},
      {"empty file", "", trusted_rsa_, "", "", ozo::rcOk, "rsa.pem"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The number follows the row order, so file0.bin is the trusted EC case and file3.bin the one
    // without signature. The trace checks after the loop rely on this; a row inserted before them
    // changes the names.
    std::string path = File("file" + std::to_string(index++) + ".bin", c.stored);
    std::string signature = c.signer != nullptr ? Sign(c.signer, c.signed_bytes) : c.signature;
    if (!signature.empty()) {
      Write(path + ".sig", signature);
    }
    for (bool by_stream : {false, true}) {
      ozo::VerificationResult result;
      // Stale values go in so that a verification which fails to empty the result is noticed,
      // above all in the rcFalse rows, where no flag is set afterwards.
      result.flags = 0xFFFF;
      result.catalog_path = u"stale";
      EXPECT_EQ(by_stream ? ByHostStream(path, result) : ByName(path, result), c.expected)
          << (by_stream ? "by stream" : "by name");
      // The whole value is compared, not one bit: the catalog folder is empty here, so the catalog
      // flag must stay clear.
      EXPECT_EQ(result.flags, c.expected == ozo::rcOk ? ozo::kVerifiedBySignature : 0u);
      EXPECT_EQ(Narrow(result.signer), c.key);
      EXPECT_TRUE(result.catalog_path.empty());
    }
  }
  EXPECT_TRUE(tracer_->Contains("file0.bin: trusted, signed by the trusted key ec.pem"));
  EXPECT_TRUE(tracer_->Contains("file3.bin: not trusted, no signature file"));
}

TEST_F(SignatureVerifierTest, AFileListedInATrustedCatalogReportsTheCatalog) {
  const std::string bytes = "driver bytes";
  std::string path = File("driver.sys", bytes);
  // The wanted digest is on the second line and in the "*" form, so the search has to pass a valid
  // line for another file first.
  std::string lines = Sha256Hex("other") + "  other.sys\n" + Sha256Hex(bytes) + " *driver.sys\n";
  std::string catalog = Catalog("drivers", lines, trusted_rsa_);

  ozo::VerificationResult result;
  EXPECT_EQ(ByName(path, result), ozo::rcOk);
  EXPECT_EQ(result.flags, ozo::kVerifiedByCatalog);
  EXPECT_EQ(Narrow(result.catalog_path), catalog);
  // The file has no .sig of its own. The key that signed the catalog appears in the trace line
  // only and is not copied into signer.
  EXPECT_TRUE(result.signer.empty());

  // The catalog vouches for the bytes, so a stream without a file gets the same answer.
  auto memory = ozo::MakeHostObject<MemoryIO>(bytes);
  // The stream is moved to offset 3 before verification. Hashing only from there would give the
  // digest of "ver bytes", which no catalog lists, so the match below also shows that the whole
  // content is read.
  ASSERT_EQ(memory->Seek(ozo::kSeekFromStart, 3, nullptr), ozo::rcOk);
  EXPECT_EQ(verifier_->VerifySignatureByIo(memory.get(), nullptr, &result), ozo::rcOk);
  EXPECT_EQ(result.flags, ozo::kVerifiedByCatalog);
  EXPECT_EQ(Narrow(result.catalog_path), catalog);
  uint64_t position = 0;
  ASSERT_EQ(memory->GetPosition(&position), ozo::rcOk);
  EXPECT_EQ(position, 3u) << "the stream's position is restored";

  // A signature of its own as well: both flags.
  Write(path + ".sig", Sign(trusted_ec_, bytes));
  EXPECT_EQ(ByHostStream(path, result), ozo::rcOk);
  // Finding the signature first does not end the verification, so the catalog flag is set beside
  // it.
  EXPECT_EQ(result.flags, ozo::kVerifiedBySignature | ozo::kVerifiedByCatalog);
  EXPECT_EQ(Narrow(result.signer), "ec.pem");
}

TEST_F(SignatureVerifierTest, UntrustedCatalogsAreIgnored) {
  const std::string bytes = "library bytes";
  std::string path = File("lib.so", bytes);
  std::string lines = Sha256Hex(bytes) + "  lib.so\n";
  // All three catalogs list the right digest, so each gets as far as the signature check and is
  // turned down there: one signed by a stranger, one without signature, one changed after signing.
  std::string foreign = Catalog("a_foreign", lines, stranger_);
  std::string unsigned_catalog = Catalog("b_unsigned", lines, nullptr);
  std::string tampered = Catalog("c_tampered", lines, trusted_ec_);
  // Only the .cat file is rewritten. Its .sig still belongs to the shorter text, so the catalog
  // goes on listing the digest but no longer verifies.
  Write(tampered, lines + Sha256Hex("more") + "  more.so\n");

  ozo::VerificationResult result;
  EXPECT_EQ(ByName(path, result), ozo::rcFalse);
  EXPECT_EQ(result.flags, 0u);
  EXPECT_TRUE(result.catalog_path.empty());
  EXPECT_TRUE(
      tracer_->Contains("the catalog " + foreign + " is not signed by a trusted key; ignored"));
  // A catalog without signature is reported as a problem, whereas a verified file without one is
  // merely described in the outcome line.
  EXPECT_TRUE(tracer_->Contains(unsigned_catalog + ".sig cannot be read (result 0x80010102)"));
  EXPECT_TRUE(
      tracer_->Contains("the catalog " + tampered + " is not signed by a trusted key; ignored"));

  // A trusted catalog after them, in name order, is found.
  std::string good = Catalog("d_good", lines, trusted_ec_);
  // Turning down a catalog moves the search on to the next one; were it to stop at the first that
  // lists the digest, a_foreign.cat would hide this one.
  EXPECT_EQ(ByName(path, result), ozo::rcOk);
  EXPECT_EQ(Narrow(result.catalog_path), good);
}

TEST_F(SignatureVerifierTest, FailuresAndStreamsWithoutFile) {
  ozo::VerificationResult result;
  // The result is emptied before the file is opened, so these flags must be gone even though the
  // call fails.
  result.flags = 7;
  EXPECT_EQ(ByName(dir_.NarrowPath("missing.bin"), result), ozo::rcPlatformFileNotFound);
  EXPECT_EQ(result.flags, 0u);
  EXPECT_TRUE(tracer_->Contains("missing.bin cannot be opened (result 0x80010102)"));

  auto memory = ozo::MakeHostObject<MemoryIO>(std::string("unlisted"));
  // With no path and no catalog match there is no outcome text, so the trace line holds just the
  // name and the verdict.
  EXPECT_EQ(verifier_->VerifySignatureByIo(memory.get(), nullptr, &result), ozo::rcFalse);
  EXPECT_EQ(result.flags, 0u);
  EXPECT_TRUE(tracer_->Contains("a stream without file: not trusted"));

  EXPECT_EQ(verifier_->VerifySignatureByFilename(nullptr, nullptr, &result),
            ozo::rcInvalidArgument);
  EXPECT_EQ(verifier_->VerifySignatureByFilename(u"", nullptr, &result), ozo::rcInvalidArgument);
  // The path is acceptable in form, so the null result alone must cause the refusal, before any
  // attempt to open the file.
  EXPECT_EQ(verifier_->VerifySignatureByFilename(u"/x", nullptr, nullptr), ozo::rcInvalidArgument);
  EXPECT_EQ(verifier_->VerifySignatureByIo(nullptr, nullptr, &result), ozo::rcInvalidArgument);
  EXPECT_EQ(verifier_->VerifySignatureByIo(memory.get(), nullptr, nullptr), ozo::rcInvalidArgument);
}

TEST_F(SignatureVerifierTest, OnlyPublicKeysOfTheFolderAreTrusted) {
  const std::string bytes = "signed";
  std::string path = File("signed.bin", bytes);
  Write(path + ".sig", Sign(stranger_, bytes));
  ozo::VerificationResult result;
  // The signature itself is correct; it fails only because the key folder does not hold the
  // stranger's public key. The steps below change that folder and nothing else.
  EXPECT_EQ(ByName(path, result), ozo::rcFalse);

  // A private key, a text and a key file under another extension are not trusted keys.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // This is the private half of the very key that signed the file, so accepting private keys would
  // turn the next verification into rcOk. The null cipher leaves the PEM unencrypted.
  ASSERT_EQ(PEM_write_bio_PrivateKey(bio.get(), stranger_, nullptr, nullptr, 0, nullptr, nullptr),
            1);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  Write(keys_ + "/private.pem", std::string(data, static_cast<size_t>(size)));
  Write(keys_ + "/notes.pem", "hello");
  // The content is a valid public key for this signature, so the extension alone keeps it out.
  Write(keys_ + "/stranger.pub", PublicPem(stranger_));
  EXPECT_EQ(ByName(path, result), ozo::rcFalse);
  EXPECT_TRUE(tracer_->Contains(keys_ + "/private.pem holds no PEM public key"));
  EXPECT_TRUE(tracer_->Contains(keys_ + "/notes.pem holds no PEM public key"));

  // Keys are read at every verification: a key added now is trusted at once.
  Write(keys_ + "/stranger.pem", PublicPem(stranger_));
  // The unusable files are still in the folder, which shows that they do not stop a good key from
  // being loaded.
  EXPECT_EQ(ByName(path, result), ozo::rcOk);
  EXPECT_EQ(Narrow(result.signer), "stranger.pem");

  // Without the folder no key is trusted.
  std::filesystem::remove_all(keys_);
  // The file and its .sig are unchanged, so the verdict turns solely on the missing keys, and a
  // missing folder gives rcFalse, not an error.
  EXPECT_EQ(ByName(path, result), ozo::rcFalse);
}

TEST_F(SignatureVerifierTest, TheDocumentedCommandsMakeTrustedFilesAndCatalogs) {
  const std::string work = dir_.path();
  std::string file = File("tool.bin", "tool bytes\n");
  std::string listed = File("listed.bin", "listed bytes\n");
  // "set -e" makes the shell stop at the first failing command, so the status checked below covers
  // them all and not just the last. The relative names work because of the cd, and trusted_keys
  // and catalogs are the folders the fixture has made. The catalog must be written before it is
  // signed, since its signature covers the finished text.
  std::string script =
      "set -e; cd '" + work +
      "'; "
      "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out key.pem 2>/dev/null; "
      "openssl pkey -in key.pem -pubout -out trusted_keys/tool_key.pem; "
      "openssl dgst -sha256 -sign key.pem -out tool.bin.sig tool.bin; "
      "sha256sum listed.bin > catalogs/listed.cat; "
      "openssl dgst -sha256 -sign key.pem -out catalogs/listed.cat.sig catalogs/listed.cat";
  ASSERT_EQ(std::system(script.c_str()), 0) << script;

  ozo::VerificationResult result;
  EXPECT_EQ(ByName(file, result), ozo::rcOk);
  EXPECT_EQ(Narrow(result.signer), "tool_key.pem");
  // listed.bin has no .sig, so its trust can come only from the catalog, which is signed with the
  // same key as tool.bin.
  EXPECT_EQ(ByName(listed, result), ozo::rcOk);
  EXPECT_EQ(result.flags, ozo::kVerifiedByCatalog);
  EXPECT_EQ(Narrow(result.catalog_path), catalogs_ + "/listed.cat");
  // The first 64 characters of the line are the digest. Comparing them ties Sha256Hex, which the
  // other tests build their catalogs with, to what sha256sum really writes.
  EXPECT_EQ(ReadAll(catalogs_ + "/listed.cat").substr(0, 64), Sha256Hex("listed bytes\n"));
}

}  // namespace
}  // namespace refhost
