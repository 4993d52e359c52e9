// The registered P2P records on the wire: the reference host's binary serializer over a registry
// that knows only what the P2P sender registers writes every request and response as the field
// tables say and reads it back.
#include "protocol/p2p_registered_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "ozo/record.h"
#include "ozo/ser_obj_ref.h"
#include "protocol/p2p_request.h"
#include "protocol/p2p_response.h"
#include "refhost/binary/host_binary_serializer.h"
#include "refhost/binary/host_record_registry.h"
#include "tests/support/common/host_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRequestContainerId = 0xDFE60C03;
constexpr uint32_t kResponseContainerId = 0xC9F16C09;
constexpr uint32_t kRequestHeaderId = 0x6E69E321;

// Expected encodings, built field by field: little-endian numbers, counted sequences and texts.
class Wire {
 public:
  // The 8-byte header of an encoded record of type `typeId`.
  Wire& Header(uint32_t typeId) {
    bytes_.insert(bytes_.end(), {'V', 'Y', 'B', 1});
    return U32(typeId);
  }
  // Numbers of 1, 2, 4 and 8 bytes.
  Wire& U8(uint8_t value) { return Number(value, 1); }
  Wire& U16(uint16_t value) { return Number(value, 2); }
  Wire& U32(uint32_t value) { return Number(value, 4); }
  Wire& U64(uint64_t value) { return Number(value, 8); }
  // A byte sequence: its count, then its bytes.
  Wire& Seq(const Bytes& values) {
    U32(static_cast<uint32_t>(values.size()));
    return Raw(values);
  }
  // A narrow text: its length, then its bytes.
  Wire& Text(std::string_view text) { return Seq(Bytes(text.begin(), text.end())); }
  // `bytes` as they are.
  Wire& Raw(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // Everything added so far.
  Bytes Done() const { return bytes_; }

 private:
  // The low `width` bytes of `value`, least significant first.
  Wire& Number(uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
      bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    return *this;
  }

  Bytes bytes_;
};

// 16 bytes counting up from `first`, standing in for an MD5 digest.
Bytes Digest(uint8_t first) {
  Bytes digest(16);
  for (uint8_t i = 0; i < 16; ++i) {
    digest[i] = static_cast<uint8_t>(first + i);
  }
  return digest;
}

// `bytes` as a record's byte sequence.
ozo::types::bytes_t Seq(const Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

constexpr std::string_view kSignatureId = "signature id beyond the inline buffer";

// `record` with its Subrequest part filled as the sender fills it for the file sender interface.
template <class R>
R Offered(R record) {
  record.objectIdType = 0;
  record.objectIdValue = Seq(Digest(0x10));
  record.signatureId = ozo::types::string_t(kSignatureId);
  record.requestSourceId = 1;
  return record;
}

// The encoding of that Subrequest part.
Bytes OfferedPart() {
  return Wire().U32(0).Seq(Digest(0x10)).Text(kSignatureId).U32(1).Done();
}

// One record in a container's holder: what is written, and how to recognise it read back.
template <class Base>
struct HeldCase {
  std::string label;
  // Points `holder` at the record (or the part of it) that is sent.
  std::function<void(ozo::RecordHolder<Base>& holder)> point;
  // True when `held` is exactly the part that was sent.
  std::function<bool(const Base& held)> matches;
  // The container's whole encoding.
  Bytes encoding;
};

// A case sending the `Sent` part of `full` from a container of type id `containerId`, whose
// holder writes `heldId` and then `body`.
template <class Sent, class Full>
auto Sending(std::string label, Full full, uint32_t containerId, uint32_t heldId, Bytes body) {
  using Base = std::conditional_t<std::is_base_of_v<Subrequest, Full>, Subrequest, Response>;
  auto record = std::make_shared<Full>(std::move(full));
  return HeldCase<Base>{
      std::move(label),
      [record](ozo::RecordHolder<Base>& holder) { holder.Point(static_cast<Sent&>(*record)); },
      [record](const Base& held) {
        return typeid(held) == typeid(Sent) &&
               static_cast<const Sent&>(held) == static_cast<const Sent&>(*record);
      },
      Wire().Header(containerId).U32(heldId).Raw(body).Done()};
}

// A request case: the `Sent` part of `full`, held under `heldId`, its own fields encoded `own`.
template <class Sent, class Full>
HeldCase<Subrequest> Req(std::string label, Full full, uint32_t heldId, const Wire& own) {
  return Sending<Sent>(std::move(label), Offered(std::move(full)), kRequestContainerId, heldId,
                       Wire().Raw(OfferedPart()).Raw(own.Done()).Done());
}

// A response case: `response` held under `heldId`, its fields encoded `own`.
template <class R>
HeldCase<Response> Resp(std::string label, R response, uint32_t heldId, const Wire& own) {
  return Sending<R>(std::move(label), std::move(response), kResponseContainerId, heldId,
                    own.Done());
}

// `record` with an encrypted payload's EncryptionInfo, encoded as kSealing.
template <class R>
R Sealed(R record) {
  record.aes256EncryptedKey = Seq({0xE1, 0xE2, 0xE3});
  record.rsaKeyId = 0x0BADCAFE;
  return record;
}
const Wire kSealing = Wire().Seq({0xE1, 0xE2, 0xE3}).U32(0x0BADCAFE);

// `record` with the own fields of a file block upload, encoded as kFileBlock.
template <class R>
R FileBlock(R record) {
  record.fileSize = 3145728;
  record.blockNumber = 2;
  record.blockData = Seq({0xB0, 0xB1, 0xB2, 0xB3});
  return record;
}
const Wire kFileBlock = Wire().U64(3145728).U32(2).Seq({0xB0, 0xB1, 0xB2, 0xB3});

// `record` with the own fields of an activity mask upload, encoded as kMask.
template <class R>
R Mask(R record) {
  record.activityMaskType = ToAmaskType(6);
  record.activityMask = Seq({0xF0, 0x0F});
  return record;
}
const Wire kMask = Wire().U32(6).Seq({0xF0, 0x0F});

// `record` with the own field of a whole file upload, encoded as kContents.
template <class R>
R Contents(R record) {
  record.fileContents = Seq({1, 2, 3});
  return record;
}
const Wire kContents = Wire().Seq({1, 2, 3});

// `record` with the own fields both catalog records share, encoded as kCatalog; an original id
// type other than 0 is passed through.
template <class R>
R Catalog(R record) {
  record.originalFileIdType = 3;
  record.originalFileIdValue = Seq(Digest(0x40));
  record.fileSize = 70000;
  return record;
}
const Wire kCatalog = Wire().U32(3).Seq(Digest(0x40)).U64(70000);

// A catalog block upload's own fields, encoded as kCatBlock.
UploadCatFileBlock CatBlock() {
  UploadCatFileBlock block = Catalog(UploadCatFileBlock{});
  block.blockNumber = 1;
  block.blockData = Seq({9, 8, 7});
  return block;
}
const Wire kCatBlock = Wire().Raw(kCatalog.Done()).U32(1).Seq({9, 8, 7});

// Every subrequest kind, and each encrypted upload sent unencrypted.
std::vector<HeldCase<Subrequest>> RequestCases() {
  HaveFileOzo haveFile;
  haveFile.fileSize = 0x0102030405060708;
  haveFile.storageTime = 3600;
  HaveFileBlockOzo haveBlock;
  haveBlock.fileSize = 5000000;
  HaveAmaskOzo haveMask;
  haveMask.activityMaskType = ToAmaskType(4);
  UploadCatFileBlockEncrypted sealedCatBlock;
  static_cast<UploadCatFileBlock&>(sealedCatBlock) = CatBlock();
  sealedCatBlock = Sealed(sealedCatBlock);
  return {
      Req<HaveFileOzo>("HaveFileOzo", haveFile, 0x9A00B5DB,
                       Wire().U64(0x0102030405060708).U32(3600)),
      Req<HaveFileBlockOzo>("HaveFileBlockOzo", haveBlock, 0x12FC5D18, Wire().U64(5000000)),
      Req<HaveAmaskOzo>("HaveAmaskOzo", haveMask, 0xC2BD90DD, Wire().U32(4)),
      Req<HaveCatFile>("HaveCatFile", Catalog(HaveCatFile{}), 0x956B81AE, kCatalog),
      Req<UploadFileOzo>("UploadFileOzo", Contents(UploadFileOzo{}), 0xB27A9654, kContents),
      Req<UploadFileBlockOzo>("UploadFileBlockOzo", FileBlock(UploadFileBlockOzo{}), 0x97F639A7,
                              kFileBlock),
      Req<UploadAmaskOzo>("UploadAmaskOzo", Mask(UploadAmaskOzo{}), 0xBF92744F, kMask),
      Req<UploadCatFileBlock>("UploadCatFileBlock", CatBlock(), 0xFFC87543, kCatBlock),
      Req<UploadFileOzoEncrypted>("UploadFileOzoEncrypted",
                                  Sealed(Contents(UploadFileOzoEncrypted{})), 0x5E464860,
                                  Wire().Raw(kContents.Done()).Raw(kSealing.Done())),
      Req<UploadFileBlockOzoEncrypted>("UploadFileBlockOzoEncrypted",
                                       Sealed(FileBlock(UploadFileBlockOzoEncrypted{})), 0xFE128C99,
                                       Wire().Raw(kFileBlock.Done()).Raw(kSealing.Done())),
      Req<UploadAmaskOzoEncrypted>("UploadAmaskOzoEncrypted",
                                   Sealed(Mask(UploadAmaskOzoEncrypted{})), 0xE92F8F7D,
                                   Wire().Raw(kMask.Done()).Raw(kSealing.Done())),
      Req<UploadCatFileBlockEncrypted>("UploadCatFileBlockEncrypted", sealedCatBlock, 0xCD1018C6,
                                       Wire().Raw(kCatBlock.Done()).Raw(kSealing.Done())),
      // Not encrypted: the encrypted record in memory, sent as its plain part.
      Req<UploadFileOzo>("UploadFileOzoEncrypted as plain",
                         Sealed(Contents(UploadFileOzoEncrypted{})), 0xB27A9654, kContents),
      Req<UploadFileBlockOzo>("UploadFileBlockOzoEncrypted as plain",
                              Sealed(FileBlock(UploadFileBlockOzoEncrypted{})), 0x97F639A7,
                              kFileBlock),
      Req<UploadAmaskOzo>("UploadAmaskOzoEncrypted as plain",
                          Sealed(Mask(UploadAmaskOzoEncrypted{})), 0xBF92744F, kMask),
      Req<UploadCatFileBlock>("UploadCatFileBlockEncrypted as plain", sealedCatBlock, 0xFFC87543,
                              kCatBlock),
  };
}

// Every response kind.
std::vector<HeldCase<Response>> ResponseCases() {
  NeedFile needFile;
  needFile.fileBlockSize = 300000;
  NeedFileBlock needBlock;
  needBlock.fileBlockSize = 7;
  needBlock.fileBlockNum = 9;
  NeedCatFileBlock needCatBlock;
  needCatBlock.fileBlockSize = 0x10000;
  needCatBlock.fileBlockNum = 3;
  Abandon abandon;
  abandon.clientCanDeleteFile = true;
  return {
      Resp("NeedFile", needFile, 0x0AB61D32, Wire().U32(300000)),
      Resp("NeedFileBlock", needBlock, 0x744D2282, Wire().U32(7).U32(9)),
      Resp("NeedAmask", NeedAmask{}, 0x84A82A8F, Wire()),
      Resp("NeedCatFileBlock", needCatBlock, 0x8E34DEA4, Wire().U32(0x10000).U32(3)),
      Resp("Abandon", abandon, 0x95F2167B, Wire().U8(1)),
      Resp("Abandon, client keeps the file", Abandon{}, 0x95F2167B, Wire().U8(0)),
  };
}

class P2PWireTest : public vyn_test::HostFixture {
 protected:
  // The serializer over a registry holding only the records the sender registers.
  P2PWireTest()
      : registry_(ozo::MakeHostObject<refhost::HostRecordRegistry>(
            refhost::HostRecordRegistry::BinaryRecords::kExclude)),
        serializer_(ozo::MakeHostObject<refhost::HostBinarySerializer>(registry_, allocator())) {
    for (const ozo::StructMetaInfo* meta : RegisteredP2PRecords()) {
      EXPECT_EQ(registry_->Register(meta), ozo::rcOk);
    }
  }

  // The registry the serializer finds held and base records in.
  refhost::HostRecordRegistry* registry() const { return registry_.get(); }

  // The encoding of `record`; empty (and a test failure) when Serialize fails.
  template <class T>
  Bytes Encode(T& record) {
    ozo::SerObjRef ref = ozo::MakeSerObjRef(record);
    uint8_t* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(serializer_->Serialize(&ref, allocator(), &data, &size, 0), ozo::rcOk);
    Bytes bytes(data, data + size);
    allocator()->Free(data);
    return bytes;
  }
  // Deserialize of `bytes` into `target`.
  template <class T>
  ozo::ResultCode Decode(const Bytes& bytes, T& target) {
    ozo::SerObjRef ref = ozo::MakeSerObjRef(target);
    return serializer_->Deserialize(bytes.data(), bytes.size(), &ref, allocator());
  }

  // Sends each case in a new `Container` through its holder `holder`, checks the bytes, reads
  // them into another container and checks that it owns an equal record of the sent type.
  template <class Container, class Base>
  void ExpectRoundTrips(const std::vector<HeldCase<Base>>& cases,
                        ozo::RecordHolder<Base> Container::*holder) {
    for (const HeldCase<Base>& c : cases) {
      SCOPED_TRACE(c.label);
      Container sent;
      c.point(sent.*holder);
      Bytes bytes = Encode(sent);
      EXPECT_EQ(bytes, c.encoding);

      Container received;
      ASSERT_EQ(Decode(bytes, received), ozo::rcOk);
      const ozo::RecordHolder<Base>& held = received.*holder;
      EXPECT_EQ(held.TypeId(), (sent.*holder).TypeId());
      EXPECT_EQ(held.Owner(), allocator());
      ASSERT_NE(held.Get(), nullptr);
      EXPECT_TRUE(c.matches(*held.Get()));
    }
  }

 private:
  ozo::ref_ptr<ozo::HostObject<refhost::HostRecordRegistry>> registry_;
  ozo::ref_ptr<ozo::HostObject<refhost::HostBinarySerializer>> serializer_;
};

TEST_F(P2PWireTest, EveryRecordButTheHeaderIsRegisteredInTheSendersOrder) {
  const uint32_t order[] = {
      0xBF92744F,  // UploadAmaskOzo
      0x97F639A7,  // UploadFileBlockOzo
      0xB27A9654,  // UploadFileOzo
      0xC2BD90DD,  // HaveAmaskOzo
      0x12FC5D18,  // HaveFileBlockOzo
      0x9A00B5DB,  // HaveFileOzo
      0xDF502D97,  // Subrequest
      0xC9F16C09,  // ResponseContainer
      0x95F2167B,  // Abandon
      0x84A82A8F,  // NeedAmask
      0x744D2282,  // NeedFileBlock
      0x0AB61D32,  // NeedFile
      0x9A77D4AF,  // Response
      0xDFE60C03,  // RequestContainer
      0x956B81AE,  // HaveCatFile
      0xFFC87543,  // UploadCatFileBlock
      0x8E34DEA4,  // NeedCatFileBlock
      0x40A2AD72,  // EncryptionInfo
      0x5E464860,  // UploadFileOzoEncrypted
      0xFE128C99,  // UploadFileBlockOzoEncrypted
      0xE92F8F7D,  // UploadAmaskOzoEncrypted
      0xCD1018C6,  // UploadCatFileBlockEncrypted
  };
  std::span<const ozo::StructMetaInfo* const> records = RegisteredP2PRecords();
  ASSERT_EQ(records.size(), std::size(order));
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(records[i], nullptr);
    EXPECT_EQ(records[i]->typeId, order[i]);
  }
  EXPECT_EQ(registry()->RegisteredCount(), std::size(order));
  const ozo::StructMetaInfo* header = nullptr;
  EXPECT_LT(registry()->Find(kRequestHeaderId, &header), 0);
}

TEST_F(P2PWireTest, ARequestContainerCarriesEachSubrequestKindUnderItsTypeId) {
  ExpectRoundTrips(RequestCases(), &RequestContainer::subreq);
}

TEST_F(P2PWireTest, AResponseContainerCarriesEachResponseKindAndOwnsItWhenRead) {
  ExpectRoundTrips(ResponseCases(), &ResponseContainer::response);
}

TEST_F(P2PWireTest, EmptyContainersCarryTheNoneTypeIdAndNothingElse) {
  RequestContainer request;
  Bytes bytes = Encode(request);
  EXPECT_EQ(bytes, Wire().Header(kRequestContainerId).U32(0xFFFFFFFF).Done());
  HaveFileOzo earlier;
  RequestContainer requestRead;
  requestRead.subreq.Point(earlier);
  ASSERT_EQ(Decode(bytes, requestRead), ozo::rcOk);
  EXPECT_TRUE(requestRead.subreq.Empty());

  ResponseContainer response;
  bytes = Encode(response);
  EXPECT_EQ(bytes, Wire().Header(kResponseContainerId).U32(0xFFFFFFFF).Done());
  ResponseContainer responseRead;
  ASSERT_EQ(Decode(bytes, responseRead), ozo::rcOk);
  EXPECT_TRUE(responseRead.response.Empty());
}

TEST_F(P2PWireTest, TheHeaderCarriesProtocolVersionOne) {
  RequestHeader header;
  Bytes bytes = Encode(header);
  EXPECT_EQ(bytes, Wire().Header(kRequestHeaderId).U16(1).Done());
  RequestHeader read;
  read.protocolVersion = 0;
  ASSERT_EQ(Decode(bytes, read), ozo::rcOk);
  EXPECT_EQ(read.protocolVersion, 1u);
}

}  // namespace
