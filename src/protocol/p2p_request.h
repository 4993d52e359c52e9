// The P2P request records: what the module tells the service's P2P store. Every message is one
// RequestContainer holding exactly one subrequest, sent together with one RequestHeader.
//
// A subrequest is an offer (HaveFileOzo, HaveFileBlockOzo, HaveAmaskOzo, HaveCatFile) or an
// upload (UploadFileOzo, UploadFileBlockOzo, UploadAmaskOzo, UploadCatFileBlock); each begins
// with the Subrequest part that names the object. An upload is always built as its encrypted
// record (the plain record followed by EncryptionInfo) and sent under the plain record's type id
// when the payload is not encrypted, so that only the plain part is written:
//
//   UploadFileOzoEncrypted upload;
//   RequestContainer request;
//   request.subreq.Point(static_cast<UploadFileOzo&>(upload));  // or Point(upload) if encrypted
//
// The container points at the subrequest without owning it and refuses to be copied or assigned.
// The byte encoding is the host binary serializer's, driven by the descriptors declared here.
#ifndef PROTOCOL_P2P_REQUEST_H_
#define PROTOCOL_P2P_REQUEST_H_

#include <cstdint>

#include "ozo/record.h"
#include "ozo/types/containers.h"
#include "protocol/amask_type.h"

// "Object ID type" of an object named by the MD5 digest of its content, the only kind the
// module sends.
inline constexpr uint32_t kObjectIdTypeMd5 = 0;

// "Request source id" of requests made through the file sender interface, and of all others.
inline constexpr uint32_t kRequestSourceFileSender = 1;
inline constexpr uint32_t kRequestSourceOther = 0;

// "Protocol version" of every message the module sends.
inline constexpr uint16_t kP2PProtocolVersion = 1;

// The part common to every subrequest: which object it is about and who asks.
struct Subrequest : ozo::HeldRecord {
  uint32_t objectIdType = kObjectIdTypeMd5;
  // The object id: the 16-byte MD5 digest of the file (of the catalog file in the CAT records).
  ozo::types::bytes_t objectIdValue;
  // The signature id text the caller gave; empty when none was given.
  ozo::types::string_t signatureId;
  uint32_t requestSourceId = kRequestSourceOther;

  bool operator==(const Subrequest&) const = default;
};
OZO_RECORD(Subrequest, 0xDF502D97, "Subrequest",
           ozo::Field(&Subrequest::objectIdType, "Object ID type", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&Subrequest::objectIdValue, "Object ID value", ozo::kTypeByte,
                      ozo::kFlagVector),
           ozo::Field(&Subrequest::signatureId, "Signature ID", ozo::kTypeString, ozo::kFlagNone),
           ozo::Field(&Subrequest::requestSourceId, "Request source id", ozo::kTypeInt32,
                      ozo::kFlagNone));

// Offers the whole file.
struct HaveFileOzo : Subrequest {
  uint64_t fileSize = 0;
  // Seconds the caller has kept the file; 0 when the caller gives none.
  uint32_t storageTime = 0;

  bool operator==(const HaveFileOzo&) const = default;
};
OZO_RECORD(HaveFileOzo, 0x9A00B5DB, "Have file request", ozo::BaseRecord<Subrequest>(),
           ozo::Field(&HaveFileOzo::fileSize, "File size", ozo::kTypeInt64, ozo::kFlagNone),
           ozo::Field(&HaveFileOzo::storageTime, "Storage time", ozo::kTypeInt32, ozo::kFlagNone));

// Offers the file block by block.
struct HaveFileBlockOzo : Subrequest {
  uint64_t fileSize = 0;

  bool operator==(const HaveFileBlockOzo&) const = default;
};
OZO_RECORD(HaveFileBlockOzo, 0x12FC5D18, "Have file block request", ozo::BaseRecord<Subrequest>(),
           ozo::Field(&HaveFileBlockOzo::fileSize, "File size", ozo::kTypeInt64, ozo::kFlagNone));

// Offers an activity mask.
struct HaveAmaskOzo : Subrequest {
  AmaskType activityMaskType{};

  bool operator==(const HaveAmaskOzo&) const = default;
};
OZO_RECORD(HaveAmaskOzo, 0xC2BD90DD, "Have activity mask request", ozo::BaseRecord<Subrequest>(),
           ozo::Field(&HaveAmaskOzo::activityMaskType, "Activity mask type", ozo::kTypeInt32,
                      ozo::kFlagNone));

// Uploads the whole file.
struct UploadFileOzo : Subrequest {
  // The file, or its encrypted form in UploadFileOzoEncrypted.
  ozo::types::bytes_t fileContents;

  bool operator==(const UploadFileOzo&) const = default;
};
OZO_RECORD(UploadFileOzo, 0xB27A9654, "Upload file request", ozo::BaseRecord<Subrequest>(),
           ozo::Field(&UploadFileOzo::fileContents, "File contents", ozo::kTypeByte,
                      ozo::kFlagVector));

// Uploads one block of the file.
struct UploadFileBlockOzo : Subrequest {
  // Size of the whole file.
  uint64_t fileSize = 0;
  // 0-based.
  uint32_t blockNumber = 0;
  ozo::types::bytes_t blockData;

  bool operator==(const UploadFileBlockOzo&) const = default;
};
OZO_RECORD(
    UploadFileBlockOzo, 0x97F639A7, "Upload file block request", ozo::BaseRecord<Subrequest>(),
    ozo::Field(&UploadFileBlockOzo::fileSize, "File size", ozo::kTypeInt64, ozo::kFlagNone),
    ozo::Field(&UploadFileBlockOzo::blockNumber, "Block number", ozo::kTypeInt32, ozo::kFlagNone),
    ozo::Field(&UploadFileBlockOzo::blockData, "Block data", ozo::kTypeByte, ozo::kFlagVector));

// Uploads an activity mask.
struct UploadAmaskOzo : Subrequest {
  AmaskType activityMaskType{};
  ozo::types::bytes_t activityMask;

  bool operator==(const UploadAmaskOzo&) const = default;
};
OZO_RECORD(UploadAmaskOzo, 0xBF92744F, "Upload activity mask request",
           ozo::BaseRecord<Subrequest>(),
           ozo::Field(&UploadAmaskOzo::activityMaskType, "Activity mask type", ozo::kTypeInt32,
                      ozo::kFlagNone),
           ozo::Field(&UploadAmaskOzo::activityMask, "Activity mask", ozo::kTypeByte,
                      ozo::kFlagVector));

// Offers the catalog (CAT) file of a file. The inherited object id is the catalog file's digest.
struct HaveCatFile : Subrequest {
  uint32_t originalFileIdType = kObjectIdTypeMd5;
  // MD5 digest of the file whose catalog this is.
  ozo::types::bytes_t originalFileIdValue;
  // Size of the catalog file.
  uint64_t fileSize = 0;

  bool operator==(const HaveCatFile&) const = default;
};
OZO_RECORD(HaveCatFile, 0x956B81AE, "Have CAT file request", ozo::BaseRecord<Subrequest>(),
           ozo::Field(&HaveCatFile::originalFileIdType, "Original file ID type", ozo::kTypeInt32,
                      ozo::kFlagNone),
           ozo::Field(&HaveCatFile::originalFileIdValue, "Original file ID value", ozo::kTypeByte,
                      ozo::kFlagVector),
           ozo::Field(&HaveCatFile::fileSize, "File size", ozo::kTypeInt64, ozo::kFlagNone));

// Uploads one block of a catalog file. The inherited object id is the catalog file's digest.
struct UploadCatFileBlock : Subrequest {
  uint32_t originalFileIdType = kObjectIdTypeMd5;
  // MD5 digest of the file whose catalog this is.
  ozo::types::bytes_t originalFileIdValue;
  // Size of the catalog file.
  uint64_t fileSize = 0;
  // 0-based.
  uint32_t blockNumber = 0;
  ozo::types::bytes_t blockData;

  bool operator==(const UploadCatFileBlock&) const = default;
};
OZO_RECORD(
    UploadCatFileBlock, 0xFFC87543, "Upload CAT file block request", ozo::BaseRecord<Subrequest>(),
    ozo::Field(&UploadCatFileBlock::originalFileIdType, "Original file ID type", ozo::kTypeInt32,
               ozo::kFlagNone),
    ozo::Field(&UploadCatFileBlock::originalFileIdValue, "Original file ID value", ozo::kTypeByte,
               ozo::kFlagVector),
    ozo::Field(&UploadCatFileBlock::fileSize, "File size", ozo::kTypeInt64, ozo::kFlagNone),
    ozo::Field(&UploadCatFileBlock::blockNumber, "Block number", ozo::kTypeInt32, ozo::kFlagNone),
    ozo::Field(&UploadCatFileBlock::blockData, "Block data", ozo::kTypeByte, ozo::kFlagVector));

// How an encrypted payload's key travels, as the session encryptor returned it.
struct EncryptionInfo {
  // The payload's key, itself encrypted with the key `rsaKeyId`.
  ozo::types::bytes_t aes256EncryptedKey;
  uint32_t rsaKeyId = 0;

  bool operator==(const EncryptionInfo&) const = default;
};
OZO_RECORD(EncryptionInfo, 0x40A2AD72, "EncryptionInfo",
           ozo::Field(&EncryptionInfo::aes256EncryptedKey, "aes256_encrypted_key", ozo::kTypeByte,
                      ozo::kFlagVector),
           ozo::Field(&EncryptionInfo::rsaKeyId, "rsa_key_id", ozo::kTypeInt32, ozo::kFlagNone));

// The encrypted uploads: the plain record with the encrypted payload, then its EncryptionInfo.
struct UploadFileOzoEncrypted : UploadFileOzo, EncryptionInfo {
  bool operator==(const UploadFileOzoEncrypted&) const = default;
};
OZO_RECORD(UploadFileOzoEncrypted, 0x5E464860, "UploadFileOzoEncrypted",
           ozo::BaseRecord<UploadFileOzo>(), ozo::BaseRecord<EncryptionInfo>());

struct UploadFileBlockOzoEncrypted : UploadFileBlockOzo, EncryptionInfo {
  bool operator==(const UploadFileBlockOzoEncrypted&) const = default;
};
OZO_RECORD(UploadFileBlockOzoEncrypted, 0xFE128C99, "UploadFileBlockOzoEncrypted",
           ozo::BaseRecord<UploadFileBlockOzo>(), ozo::BaseRecord<EncryptionInfo>());

struct UploadAmaskOzoEncrypted : UploadAmaskOzo, EncryptionInfo {
  bool operator==(const UploadAmaskOzoEncrypted&) const = default;
};
OZO_RECORD(UploadAmaskOzoEncrypted, 0xE92F8F7D, "UploadAmaskOzoEncrypted",
           ozo::BaseRecord<UploadAmaskOzo>(), ozo::BaseRecord<EncryptionInfo>());

struct UploadCatFileBlockEncrypted : UploadCatFileBlock, EncryptionInfo {
  bool operator==(const UploadCatFileBlockEncrypted&) const = default;
};
OZO_RECORD(UploadCatFileBlockEncrypted, 0xCD1018C6, "UploadCatFileBlockEncrypted",
           ozo::BaseRecord<UploadCatFileBlock>(), ozo::BaseRecord<EncryptionInfo>());

// The class root of request containers; not described to the serializers.
struct Request {
  virtual ~Request() = default;

 protected:
  Request() = default;
  Request(const Request&) = default;
  Request& operator=(const Request&) = default;
};

// One message: the holder of its one subrequest, which it points at without owning.
struct RequestContainer : Request {
  ozo::RecordHolder<Subrequest> subreq;

  // An empty container: no subrequest.
  RequestContainer() = default;
  // Refuses: raises SystemException(rcUnexpected) "Calling constructor of RequestContainer is
  // not allowed".
  RequestContainer(const RequestContainer& other);
  // Refuses: raises SystemException(rcUnexpected) "Calling assignment operator of
  // RequestContainer is not allowed", leaving this container as it was.
  RequestContainer& operator=(const RequestContainer& other);
};
OZO_RECORD(RequestContainer, 0xDFE60C03, "Request container",
           ozo::Field(&RequestContainer::subreq, "Subreq", ozo::kRecordTypeId<Subrequest>,
                      ozo::kFlagHolder));

// Sent with every message; only ever written.
struct RequestHeader {
  uint16_t protocolVersion = kP2PProtocolVersion;

  bool operator==(const RequestHeader&) const = default;
};
OZO_RECORD(RequestHeader, 0x6E69E321, "RequestHeader",
           ozo::Field(&RequestHeader::protocolVersion, "Protocol version", ozo::kTypeInt16,
                      ozo::kFlagNone));

#endif  // PROTOCOL_P2P_REQUEST_H_
