// Writes the seed corpus of binary_decoder_fuzz: real encodings of records of every shape,
// one file each, into the directory given as the only argument.
#include <cstdio>
#include <fstream>
#include <string>

#include "host/host_object.h"
#include "refhost/binary/host_binary_serializer.h"
#include "refhost/binary/host_record_registry.h"
#include "refhost/host_allocator.h"
#include "tests/support/refhost/binary_test_records.h"

namespace {

using namespace binser_test;

// Keeps one serializer and its allocator for the whole run. Both methods take an encoded buffer
// from that allocator, copy it out and give it back with Free.
class CorpusWriter {
 public:
  explicit CorpusWriter(std::string dir) : dir_(std::move(dir)) {}

  // Encodes `record` into the file `name`; false on failure.
  template <class T>
  bool Write(const std::string& name, T& record) {
    ozo::SerObjRef ref = ozo::MakeSerObjRef(record);
    uint8_t* data = nullptr;
    size_t size = 0;
    if (serializer_->Serialize(&ref, allocator_.get(), &data, &size, 0) != ozo::rcOk) {
      std::fprintf(stderr, "cannot encode %s\n", name.c_str());
      return false;
    }
    // The stream does not create the directory, so a missing one makes the open fail. trunc
    // replaces a file from an earlier run.
    std::ofstream out(dir_ + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    allocator_->Free(data);
    // A failed open or write leaves the stream in a failed state and flush pushes out buffered
    // bytes, so this one test covers all three.
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write %s/%s\n", dir_.c_str(), name.c_str());
      return false;
    }
    return true;
  }
  // The encoding of `record` as bytes.
  template <class T>
  bytes_t Bytes(T& record) {
    ozo::SerObjRef ref = ozo::MakeSerObjRef(record);
    uint8_t* data = nullptr;
    size_t size = 0;
    bytes_t bytes;
    if (serializer_->Serialize(&ref, allocator_.get(), &data, &size, 0) == ozo::rcOk) {
      bytes.assign(data, data + size);
    }
    allocator_->Free(data);
    return bytes;
  }

 private:
  std::string dir_;
  // Declared before serializer_, since members are initialized in declaration order and
  // serializer_ takes this allocator in its initializer.
  ozo::ref_ptr<ozo::HostObject<refhost::HostAllocator>> allocator_ =
      ozo::MakeHostObject<refhost::HostAllocator>();
  ozo::ref_ptr<ozo::HostObject<refhost::HostBinarySerializer>> serializer_ =
      ozo::MakeHostObject<refhost::HostBinarySerializer>(
          ozo::MakeHostObject<refhost::HostRecordRegistry>(), allocator_);
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  CorpusWriter writer(argv[1]);

  Sample sample;
  sample.byte = 7;
  sample.small = -2;
  sample.word = 0xCAFE;
  // Needs 41 bits: a decoder that kept only the low 32 would read 0.
  sample.big = 1ull << 40;
  sample.when = 133000000000000000;
  sample.flag = true;
  sample.name = "n\u00e4me";
  // U+1F600 does not fit in 16 bits and becomes a surrogate pair, so title holds three char16_t
  // units for two characters.
  sample.title = u"t\U0001F600";
  sample.digest[3] = 0x33;
  sample.triple = {1, 2, 3};
  sample.bits[1] = true;
  sample.blob = {1, 2, 3};
  sample.numbers = {-1, 1};
  sample.sizes = {5};
  sample.tags = {"a", ""};
  sample.aliases = {u"w"};
  sample.notes = {Note{u"note", true}};
  sample.main = Note{u"main", false};

  Statistics statistics;
  statistics.statId_ = 0x1B94B70B;
  statistics.flags_ = 1;
  statistics.buffer_.assign(200, 0x5A);
  Statistics wrapped;
  wrapped.statId_ = ozo::kRecordTypeId<Sample>;
  wrapped.flags_ = 2;
  // Nests one encoding in another: statId_ names the type and buffer_ holds its bytes. The fields
  // of sample must be set by now, as later changes would not reach these bytes.
  wrapped.buffer_ = writer.Bytes(sample);
  wrapped.rsaKeyId_ = 9;
  wrapped.aesKeyEncryptedWithRsa_.assign(32, 0xA5);

  SealedUpload upload;
  upload.source = 1;
  upload.object.assign(16, 0x11);
  upload.contents = {1, 2, 3, 4};
  upload.key = {0x55};
  upload.keyId = 4;
  Envelope sealed;
  sealed.version = 1;
  sealed.request.Point(upload);
  Envelope plain;
  plain.version = 1;
  // The same object seen through its base type, so Point gets an Upload instead of a SealedUpload.
  plain.request.Point(static_cast<Upload&>(upload));
  Envelope empty;

  Accept accept;
  accept.blockSize = 1 << 20;
  AnswerBox accepted;
  accepted.answer.Point(accept);
  // links[0] leads to links[1] and that to links[2], whose next stays unset and ends the chain.
  Chain links[3];
  AnswerBox chained;
  chained.answer.Point(links[0]);
  links[0].next.Point(links[1]);
  links[1].next.Point(links[2]);
  links[2].level = 3;

  Markers markers;
  markers.marks.resize(3);

  // The && chain stops at the first failure, so the files after it are not written and the exit
  // status is 1.
  bool ok =
      writer.Write("sample.bin", sample) && writer.Write("statistics.bin", statistics) &&
      writer.Write("statistics_wrapping_sample.bin", wrapped) &&
      writer.Write("envelope_sealed.bin", sealed) && writer.Write("envelope_plain.bin", plain) &&
      writer.Write("envelope_empty.bin", empty) && writer.Write("answer_accept.bin", accepted) &&
      writer.Write("answer_chain.bin", chained) && writer.Write("markers.bin", markers);
  return ok ? 0 : 1;
}
