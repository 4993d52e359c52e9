// Writes the seed corpus of p2p_request_fuzz: the record request bodies of every subrequest the
// P2P store answers, as the module's records and the cloud client's codec make them (encrypted
// payloads under a throwaway key of id 7), one file each, into the directory given as the only
// argument.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "cloud/payload_encryptor.h"
#include "cloud/record_codec.h"
#include "host/host_object.h"
#include "protocol/p2p_request.h"
#include "refhost/binary/host_binary_serializer.h"
#include "refhost/binary/host_record_registry.h"
#include "refhost/host_allocator.h"

namespace {

// Equals kFuzzKeyId in p2p_request_fuzz.cpp, so the encrypted seeds carry the key id that the
// reader there is set up with.
constexpr uint32_t kKeyId = 7;

// Write puts a subrequest into a RequestContainer, encodes it through codec_ and stores the body.
// R is deduced from the static type of the argument, so a cast to a base class at the call selects
// the record type that is written.
class CorpusWriter {
 public:
  explicit CorpusWriter(std::string dir) : dir_(std::move(dir)) {}

  // Writes the body of `subrequest` behind a RequestHeader (none when `with_header` is false)
  // into the file `name`; false on failure.
  template <class R>
  bool Write(const std::string& name, R& subrequest, bool with_header = true) {
    RequestContainer container;
    container.subreq.Point(subrequest);
    RequestHeader header;
    std::string header_bytes;
    std::string body;
    // Without a header the first half is skipped and header_bytes stays empty, but EncodeRequest
    // still runs. With one, a failed header encoding ends the test before EncodeRequest is called.
    if ((with_header && codec_.Encode(ozo::MakeSerObjRef(header), header_bytes) != ozo::rcOk) ||
        codec_.EncodeRequest(header_bytes, ozo::MakeSerObjRef(container), body) != ozo::rcOk) {
      std::fprintf(stderr, "cannot encode %s\n", name.c_str());
      return false;
    }
    std::ofstream out(dir_ + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    // Also catches a failed open, such as a missing directory, which the stream does not create.
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write %s/%s\n", dir_.c_str(), name.c_str());
      return false;
    }
    return true;
  }

 private:
  std::string dir_;
  ozo::ref_ptr<ozo::HostObject<refhost::HostAllocator>> allocator_ =
      ozo::MakeHostObject<refhost::HostAllocator>();
  // Must stay below allocator_, which its initializer uses: the serializer and the codec share
  // that one allocator.
  cloud::RecordCodec codec_{ozo::MakeHostObject<refhost::HostBinarySerializer>(
                                ozo::MakeHostObject<refhost::HostRecordRegistry>(), allocator_),
                            allocator_};
};

// A record `R` about the object with the digest bytes 0, 1, ..., 15.
template <class R>
R About() {
  // Fields that belong to one kind of subrequest keep their defaults until the caller sets them.
  R record;
  for (uint8_t i = 0; i < 16; ++i) {
    record.objectIdValue.push_back(i);
  }
  record.signatureId = "sig";
  record.requestSourceId = kRequestSourceFileSender;
  return record;
}

// Replaces `payload` with its encryption by `encryptor` and fills `info`.
void Encrypt(const cloud::PayloadEncryptor& encryptor, ozo::types::bytes_t& payload,
             EncryptionInfo& info) {
  // In main, payload and info belong to the same record: its data is replaced in place, and the
  // wrapped key and key id that go with it are filled in beside it.
  cloud::EncryptedPayload sealed = encryptor.Encrypt(payload);
  payload.assign(sealed.data.begin(), sealed.data.end());
  info.aes256EncryptedKey.assign(sealed.wrapped_key.begin(), sealed.wrapped_key.end());
  info.rsaKeyId = encryptor.key_id();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  // The key pair is new on each run, so the encrypted seeds differ from run to run.
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (key == nullptr) {
    std::fprintf(stderr, "cannot make a key\n");
    return 1;
  }
  cloud::PayloadEncryptor encryptor(cloud::RsaKey(key), kKeyId);
  CorpusWriter writer(argv[1]);
  bool ok = true;

  auto have_file = About<HaveFileOzo>();
  have_file.fileSize = 3 << 20;
  have_file.storageTime = 86400;
  // Write stands before the && so that it runs even after an earlier failure: the other files
  // still get written, while ok stays false to the end.
  ok = writer.Write("have_file.bin", have_file) && ok;
  ok = writer.Write("have_file_without_header.bin", have_file, false) && ok;
  auto have_blocks = About<HaveFileBlockOzo>();
  have_blocks.fileSize = 1000;
  ok = writer.Write("have_file_block.bin", have_blocks) && ok;
  auto have_mask = About<HaveAmaskOzo>();
  have_mask.activityMaskType = static_cast<AmaskType>(3);
  ok = writer.Write("have_amask.bin", have_mask) && ok;
  auto have_catalog = About<HaveCatFile>();
  have_catalog.originalFileIdValue = have_catalog.objectIdValue;
  have_catalog.fileSize = 4096;
  ok = writer.Write("have_cat_file.bin", have_catalog) && ok;

  auto whole = About<UploadFileOzoEncrypted>();
  whole.fileContents = {'c', 'o', 'n', 't', 'e', 'n', 't'};
  // The plain form goes out first, cast to the base record, because Encrypt then overwrites
  // fileContents; in the other order this seed would hold encrypted bytes. The three upload
  // records below keep the same order.
  ok = writer.Write("upload_file.bin", static_cast<UploadFileOzo&>(whole)) && ok;
  Encrypt(encryptor, whole.fileContents, whole);
  ok = writer.Write("upload_file_encrypted.bin", whole) && ok;

  auto block = About<UploadFileBlockOzoEncrypted>();
  block.fileSize = 10;
  block.blockNumber = 2;
  block.blockData = {7, 8, 9};
  ok = writer.Write("upload_file_block.bin", static_cast<UploadFileBlockOzo&>(block)) && ok;
  Encrypt(encryptor, block.blockData, block);
  ok = writer.Write("upload_file_block_encrypted.bin", block) && ok;

  auto mask = About<UploadAmaskOzoEncrypted>();
  mask.activityMaskType = static_cast<AmaskType>(6);
  mask.activityMask = {0xFF, 0x00, 0x0F};
  ok = writer.Write("upload_amask.bin", static_cast<UploadAmaskOzo&>(mask)) && ok;
  Encrypt(encryptor, mask.activityMask, mask);
  ok = writer.Write("upload_amask_encrypted.bin", mask) && ok;

  auto catalog = About<UploadCatFileBlockEncrypted>();
  catalog.originalFileIdValue = catalog.objectIdValue;
  // Matches the five bytes of blockData, so this single block is as large as the whole file.
  catalog.fileSize = 5;
  catalog.blockData = {1, 2, 3, 4, 5};
  ok = writer.Write("upload_cat_file_block.bin", static_cast<UploadCatFileBlock&>(catalog)) && ok;
  Encrypt(encryptor, catalog.blockData, catalog);
  ok = writer.Write("upload_cat_file_block_encrypted.bin", catalog) && ok;
  return ok ? 0 : 1;
}
