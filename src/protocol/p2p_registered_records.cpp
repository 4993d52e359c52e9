/*
 * Collects the descriptors of the P2P request and response records into one fixed table and
 * returns a read-only view of it.
 */
#include "protocol/p2p_registered_records.h"

#include <array>

#include "protocol/p2p_request.h"
#include "protocol/p2p_response.h"

std::span<const ozo::StructMetaInfo* const> RegisteredP2PRecords() {
  // Being static, the array is built once, on the first call, and outlives every returned span.
  // The size must match the list: an extra entry would not compile, while a missing one would
  // leave a null pointer at the end. Entry order is the registration order.
  static const std::array<const ozo::StructMetaInfo*, 22> kRecords{
      ozo::RecordMeta<UploadAmaskOzo>(),
      ozo::RecordMeta<UploadFileBlockOzo>(),
      ozo::RecordMeta<UploadFileOzo>(),
      ozo::RecordMeta<HaveAmaskOzo>(),
      ozo::RecordMeta<HaveFileBlockOzo>(),
      ozo::RecordMeta<HaveFileOzo>(),
      ozo::RecordMeta<Subrequest>(),
      ozo::RecordMeta<ResponseContainer>(),
      ozo::RecordMeta<Abandon>(),
      ozo::RecordMeta<NeedAmask>(),
      ozo::RecordMeta<NeedFileBlock>(),
      ozo::RecordMeta<NeedFile>(),
      ozo::RecordMeta<Response>(),
      ozo::RecordMeta<RequestContainer>(),
      ozo::RecordMeta<HaveCatFile>(),
      ozo::RecordMeta<UploadCatFileBlock>(),
      ozo::RecordMeta<NeedCatFileBlock>(),
      ozo::RecordMeta<EncryptionInfo>(),
      ozo::RecordMeta<UploadFileOzoEncrypted>(),
      ozo::RecordMeta<UploadFileBlockOzoEncrypted>(),
      ozo::RecordMeta<UploadAmaskOzoEncrypted>(),
      ozo::RecordMeta<UploadCatFileBlockEncrypted>(),
  };
  return kRecords;
}
