/*
 * Turns the raw body of a record request into a P2PRequest, or throws a Refusal at the first check
 * that fails. Read splits the body, decodes the header and then the container, and looks the
 * subrequest's type id up in kShapes; the row found decides the expected request kind, the fields
 * ReadFields copies and whether a payload must be decrypted. Offers return as soon as their fields
 * are read, while uploads go on through the key, size and block checks. Decryption comes last, so
 * an upload that fails a cheaper check costs no private key operation.
 */
#include "service/p2p_request_reader.h"

#include <string>

#include "cloud/payload_decryptor.h"
#include "cloud/record_codec.h"
#include "ozo/hex_text.h"
#include "protocol/p2p_request.h"
#include "service/p2p_blocks.h"
#include "service/result_text.h"
#include "vynclnt/request_options.h"

namespace vynd {
namespace {

// Status of the refusals raised through Refuse; the size limit is the one case with its own.
constexpr int kBadRequest = 400;
constexpr int kPayloadTooLarge = 413;

// What the store makes of one subrequest record.
struct SubrequestShape {
  uint32_t type_id;
  // A string literal in each row, so P2PRequest::record can still point at it after Read returns.
  const char* name;
  P2PRequestType type;
  P2PObjectKind object;
  bool encrypted;
};

// ReadFields switches on the type and then on the object, so a row has to pair the two as the
// record's class requires: UploadCatFileBlockEncrypted is kUploadBlock with kCatalog and is read
// as an UploadCatFileBlock. With a wrong pair, As would refuse the request.
constexpr SubrequestShape kShapes[] = {
    {ozo::kRecordTypeId<HaveFileOzo>, "HaveFileOzo", P2PRequestType::kHaveFile,
     P2PObjectKind::kFile, false},
    {ozo::kRecordTypeId<HaveFileBlockOzo>, "HaveFileBlockOzo", P2PRequestType::kHaveFileBlock,
     P2PObjectKind::kFile, false},
    {ozo::kRecordTypeId<HaveAmaskOzo>, "HaveAmaskOzo", P2PRequestType::kHaveMask,
     P2PObjectKind::kMask, false},
    {ozo::kRecordTypeId<HaveCatFile>, "HaveCatFile", P2PRequestType::kHaveCatalog,
     P2PObjectKind::kCatalog, false},
    {ozo::kRecordTypeId<UploadFileOzo>, "UploadFileOzo", P2PRequestType::kUploadWhole,
     P2PObjectKind::kFile, false},
    {ozo::kRecordTypeId<UploadFileOzoEncrypted>, "UploadFileOzoEncrypted",
     P2PRequestType::kUploadWhole, P2PObjectKind::kFile, true},
    {ozo::kRecordTypeId<UploadFileBlockOzo>, "UploadFileBlockOzo", P2PRequestType::kUploadBlock,
     P2PObjectKind::kFile, false},
    {ozo::kRecordTypeId<UploadFileBlockOzoEncrypted>, "UploadFileBlockOzoEncrypted",
     P2PRequestType::kUploadBlock, P2PObjectKind::kFile, true},
    {ozo::kRecordTypeId<UploadAmaskOzo>, "UploadAmaskOzo", P2PRequestType::kUploadWhole,
     P2PObjectKind::kMask, false},
    {ozo::kRecordTypeId<UploadAmaskOzoEncrypted>, "UploadAmaskOzoEncrypted",
     P2PRequestType::kUploadWhole, P2PObjectKind::kMask, true},
    {ozo::kRecordTypeId<UploadCatFileBlock>, "UploadCatFileBlock", P2PRequestType::kUploadBlock,
     P2PObjectKind::kCatalog, false},
    {ozo::kRecordTypeId<UploadCatFileBlockEncrypted>, "UploadCatFileBlockEncrypted",
     P2PRequestType::kUploadBlock, P2PObjectKind::kCatalog, true},
};

// Raises a 400 refusal with `code` and `reason`.
[[noreturn]] void Refuse(ozo::ResultCode code, const std::string& reason) {
  throw Refusal(kBadRequest, code, reason);
}

// True for the offers, which the module sends in its synchronous exchange.
bool IsOffer(P2PRequestType type) {
  // Defined by exclusion: a type added to the enum counts as an offer until it is named here.
  return type != P2PRequestType::kUploadWhole && type != P2PRequestType::kUploadBlock;
}

// Decodes `bytes` into `record`; refuses with `what` when they are not one.
template <class Record>
void DecodeInto(ozo::IBinarySerializer& serializer, std::string_view bytes, Record& record,
                const char* what) {
  // An empty view may have a null data(), so the deserializer gets the address of a static byte
  // with length 0 instead.
  static constexpr uint8_t kNothing = 0;
  const auto* data = bytes.empty() ? &kNothing : reinterpret_cast<const uint8_t*>(bytes.data());
  ozo::SerObjRef target = ozo::MakeSerObjRef(record);
  ozo::ResultCode decoded = serializer.Deserialize(data, bytes.size(), &target, nullptr);
  if (ozo::Failed(decoded)) {
    Refuse(ozo::rcInvalidArgument,
           std::string("the ") + what + " does not decode: " + DescribeResult(decoded));
  }
}

// The digest in an object id of `type` and `value`, the field pair named `what`.
Md5Digest ObjectDigest(uint32_t type, const ozo::types::bytes_t& value, const char* what) {
  if (type != kObjectIdTypeMd5) {
    Refuse(ozo::rcNotSupported, std::string(what) + " type " + std::to_string(type) +
                                    " is not supported (only 0, an MD5 digest)");
  }
  Md5Digest digest{};
  // The copy below writes value.size() bytes into a 16-byte array, so a longer value would run
  // past its end.
  if (value.size() != digest.size()) {
    Refuse(ozo::rcInvalidArgument, std::string(what) + " value has " +
                                       std::to_string(value.size()) +
                                       " bytes, not the 16 of an MD5 digest");
  }
  std::copy(value.begin(), value.end(), digest.begin());
  return digest;
}

// The activity mask type `type`, refused unless the store knows it.
uint32_t MaskType(AmaskType type) {
  // Unsigned, one comparison is enough: a negative enum value would wrap to a large number and be
  // refused too. kMaxAmaskType itself is accepted.
  auto value = static_cast<uint32_t>(type);
  if (value > kMaxAmaskType) {
    Refuse(ozo::rcInvalidArgument, "activity mask type " + std::to_string(value) +
                                       " is not one of 0 to " + std::to_string(kMaxAmaskType));
  }
  return value;
}

// The held subrequest as `Record`; it was created for the type id that names `Record`.
template <class Record>
const Record& As(const Subrequest& subrequest) {
  // Checks the object actually held instead of relying on its type id. The cast also succeeds for
  // a class derived from Record, which is how ReadFields can read an encrypted upload through its
  // plain record.
  const auto* record = dynamic_cast<const Record*>(&subrequest);
  if (record == nullptr) {
    Refuse(ozo::rcInvalidArgument, "the subrequest is not the record its type id names");
  }
  return *record;
}

// Catalog requests name the file the catalog signs as well.
template <class Record>
void ReadOriginal(const Record& record, P2PRequest& request) {
  request.key.original_md5 =
      ObjectDigest(record.originalFileIdType, record.originalFileIdValue, "the original file id");
}

// The fields of `subrequest` of `shape` in `request`; returns its payload as sent (null for
// offers).
const ozo::types::bytes_t* ReadFields(const Subrequest& subrequest, const SubrequestShape& shape,
                                      P2PRequest& request) {
  request.key.kind = shape.object;
  request.key.md5 =
      ObjectDigest(subrequest.objectIdType, subrequest.objectIdValue, "the object id");
  request.from_file_sender = subrequest.requestSourceId == kRequestSourceFileSender;
  const bool mask = shape.object == P2PObjectKind::kMask;
  const bool catalog = shape.object == P2PObjectKind::kCatalog;
  switch (shape.type) {
    case P2PRequestType::kHaveFile:
      request.size = As<HaveFileOzo>(subrequest).fileSize;
      return nullptr;
    case P2PRequestType::kHaveFileBlock:
      request.size = As<HaveFileBlockOzo>(subrequest).fileSize;
      return nullptr;
    // A mask offer sets no size; the store answers it from the key alone.
    case P2PRequestType::kHaveMask:
      request.key.mask_type = MaskType(As<HaveAmaskOzo>(subrequest).activityMaskType);
      return nullptr;
    case P2PRequestType::kHaveCatalog: {
      const auto& offer = As<HaveCatFile>(subrequest);
      ReadOriginal(offer, request);
      request.size = offer.fileSize;
      return nullptr;
    }
    // request.size stays 0 here; Read sets it from the payload once the encryption overhead is
    // taken off. What is not a mask is a file, as kShapes has no whole catalog upload.
    case P2PRequestType::kUploadWhole: {
      if (!mask) {
        return &As<UploadFileOzo>(subrequest).fileContents;
      }
      const auto& upload = As<UploadAmaskOzo>(subrequest);
      request.key.mask_type = MaskType(upload.activityMaskType);
      return &upload.activityMask;
    }
    case P2PRequestType::kUploadBlock: {
      if (!catalog) {
        const auto& block = As<UploadFileBlockOzo>(subrequest);
        request.size = block.fileSize;
        request.block_number = block.blockNumber;
        return &block.blockData;
      }
      const auto& block = As<UploadCatFileBlock>(subrequest);
      ReadOriginal(block, request);
      request.size = block.fileSize;
      request.block_number = block.blockNumber;
      return &block.blockData;
    }
  }
  // Reached only for a type outside the enum, as each enumerator returns above.
  return nullptr;
}

}  // namespace

P2PRequestReader::P2PRequestReader(ozo::ref_ptr<ozo::IBinarySerializer> serializer,
                                   std::shared_ptr<const ServiceKey> key, uint64_t max_object)
    : serializer_(std::move(serializer)), key_(std::move(key)), max_object_(max_object) {}

P2PRequest P2PRequestReader::Read(uint32_t kind, std::span<const uint8_t> body) const {
  cloud::RecordRequestParts parts;
  if (!cloud::SplitRecordRequestBody(
          std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), parts)) {
    Refuse(ozo::rcInvalidArgument,
           "the body is not a record request: shorter than its length prefix, or the header "
           "length exceeds the body");
  }
  // An empty header can pass the split, so it is caught here with its own reason instead of as a
  // decoding failure.
  if (parts.header.empty()) {
    Refuse(ozo::rcInvalidArgument, "the request has no RequestHeader");
  }
  RequestHeader header;
  DecodeInto(*serializer_, parts.header, header, "packet header (a RequestHeader)");
  if (header.protocolVersion != kP2PProtocolVersion) {
    Refuse(ozo::rcNotSupported, "P2P protocol version " + std::to_string(header.protocolVersion) +
                                    " is not supported (only 1)");
  }
  RequestContainer container;
  DecodeInto(*serializer_, parts.request, container, "request (a Request container)");
  // The container keeps the record, and the payload pointer taken below points inside it, so the
  // container has to live until the payload is copied or decrypted.
  const Subrequest* subrequest = container.subreq.Get();
  if (subrequest == nullptr) {
    Refuse(ozo::rcInvalidArgument, "the request container holds no subrequest");
  }
  const SubrequestShape* shape = nullptr;
  for (const SubrequestShape& candidate : kShapes) {
    if (candidate.type_id == container.subreq.TypeId()) {
      shape = &candidate;
    }
  }
  if (shape == nullptr) {
    Refuse(ozo::rcNotSupported, "subrequest type " + ozo::HexNumber(container.subreq.TypeId()) +
                                    " is not one the P2P store answers");
  }
  // An upload sent with the request kind for offers is refused even when it is well formed, and
  // the other way round.
  const uint32_t expected_kind =
      IsOffer(shape->type) ? ozo::kRequestKindP2PExchange : ozo::kRequestKindP2PUpload;
  if (kind != expected_kind) {
    Refuse(ozo::rcInvalidArgument, std::string("a ") + shape->name + " comes with request kind " +
                                       std::to_string(expected_kind) + ", not " +
                                       std::to_string(kind));
  }

  P2PRequest request;
  request.type = shape->type;
  request.record = shape->name;
  request.encrypted = shape->encrypted;
  const ozo::types::bytes_t* payload = ReadFields(*subrequest, *shape, request);
  // Offers end here, before the size limit: one that is too large gets an answer from the store,
  // not a refusal.
  if (payload == nullptr) {
    return request;
  }

  const EncryptionInfo* encryption = nullptr;
  uint64_t length = payload->size();
  if (shape->encrypted) {
    encryption = dynamic_cast<const EncryptionInfo*>(subrequest);
    if (encryption == nullptr) {
      Refuse(ozo::rcInvalidArgument, "the subrequest is not the record its type id names");
    }
    // Comparing the ids first gives a payload meant for another key a clear reason, rather than a
    // failed decryption.
    if (!key_ || encryption->rsaKeyId != key_->id) {
      Refuse(ozo::rcNotFound, "the payload is encrypted for key id " +
                                  std::to_string(encryption->rsaKeyId) +
                                  ", which this service does not hold");
    }
    constexpr size_t kOverhead = cloud::kPayloadNonceSize + cloud::kPayloadTagSize;
    // Guards the unsigned subtraction below, which would otherwise wrap to a huge length. Exactly
    // kOverhead bytes pass and stand for empty content; 100 bytes more stand for 100 bytes of
    // content.
    if (length < kOverhead) {
      Refuse(ozo::rcInvalidSignature, "the encrypted payload of " + std::to_string(length) +
                                          " bytes is shorter than its nonce and tag");
    }
    length -= kOverhead;
  }
  if (request.type == P2PRequestType::kUploadWhole) {
    request.size = length;
  }
  // For a block, this is the declared size of the whole object, so even a small first block of an
  // object over the limit is refused. A size equal to the limit passes.
  if (request.size > max_object_) {
    throw Refusal(kPayloadTooLarge, ozo::rcInvalidSize,
                  "the object of " + std::to_string(request.size) +
                      " bytes is larger than the store's limit of " + std::to_string(max_object_) +
                      " bytes");
  }
  if (request.type == P2PRequestType::kUploadBlock) {
    // With block size 0 and no held blocks, PlaceBlock judges the block by itself. The store calls
    // it again with what it holds, so a block accepted here can still be refused there.
    BlockPlacement placement = PlaceBlock(request.size, 0, {}, request.block_number, length);
    if (!placement.refusal.empty()) {
      Refuse(ozo::rcInvalidSize, placement.refusal);
    }
  }

  if (encryption == nullptr) {
    request.payload.assign(payload->begin(), payload->end());
    return request;
  }
  try {
    // key_ is not null here: encryption is set only for encrypted shapes, and those have passed
    // the key check above.
    request.payload = cloud::DecryptPayload(key_->key, *payload, encryption->aes256EncryptedKey);
  } catch (const cloud::PayloadCryptoError& e) {
    Refuse(ozo::rcInvalidSignature,
           std::string("the encrypted payload does not decrypt: ") + e.what());
  }
  return request;
}

}  // namespace vynd
