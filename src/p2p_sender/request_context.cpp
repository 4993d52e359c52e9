/*
 * Turns the service's response into uploads queued on the owner. Either constructor settles the
 * file's digest and size first and opens the session last. OnNeedFile sends the file in one piece
 * or loops over OnNeedFileBlock; both block handlers meet in UploadBlock, and every payload passes
 * through Upload, which picks the encrypted or the plain record. Reads share the stream's
 * position, so each one seeks first and blocks may be asked for in any order.
 */
#include "p2p_sender/request_context.h"

#include <algorithm>
#include <utility>

#include "ozo/exception.h"
#include "ozo/trace.h"
#include "p2p_sender/file_blocks.h"
#include "vynclnt/session_factory.h"

namespace vyn {
namespace {

using ozo::types::bytes_t;

// `length` bytes of `stream` from `offset`, fewer when the stream ends sooner. Reads nothing
// for an empty block.
bytes_t ReadAt(ozo::IIO& stream, uint64_t offset, uint32_t length) {
  bytes_t buffer(length);
  if (length == 0) {
    return buffer;
  }
  ozo::CheckResult(stream.Seek(ozo::kSeekFromStart, static_cast<int64_t>(offset), nullptr),
                   u"Can not Seek");
  uint32_t read = 0;
  ozo::CheckResult(stream.Read(buffer.data(), length, &read), u"Can not Read");
  // `read` may be below `length` at the end of the stream, and the unused tail must not be
  // uploaded. The minimum keeps resize from growing the buffer with zero bytes should a stream
  // report more than was asked.
  buffer.resize(std::min(read, length));
  return buffer;
}

}  // namespace

P2PImpl::RequestContext::RequestContext(P2PImpl& owner, ozo::IIO* stream, const bytes_t* mask,
                                        int32_t mask_type, const char* signature_id)
    : owner_(owner), file_stream_(stream), activity_mask_(mask), mask_type_(mask_type) {
  // A null id leaves the string empty; assigning a null pointer to a string would be undefined.
  if (signature_id != nullptr) {
    signature_id_ = signature_id;
  }
  ozo::CheckResult(owner_.md5_->CalculateMD5(stream, ozo::kMd5WholeStream, file_md5_.data()),
                   u"Can not calculate MD5");
  if (stream == nullptr) {
    ozo::CheckResult(ozo::rcInvalidArgument, u"Can not get IIO size");
  }
  ozo::CheckResult(stream->GetSize(&file_size_), u"Can not get IIO size");
  OpenSession();
}

P2PImpl::RequestContext::RequestContext(P2PImpl& owner, ozo::IIO* stream, const uint8_t* md5,
                                        uint64_t file_size, uint32_t storage_time,
                                        uint32_t block_size)
    : owner_(owner),
      file_stream_(stream),
      file_size_(file_size),
      storage_time_(storage_time),
      block_size_(block_size),
      from_file_sender_(true) {
  // Reads 16 bytes at `md5`, so the pointer must not be null. The digest is copied and the
  // caller's buffer may go afterwards. The stream is not touched here: digest and size are taken
  // as given.
  std::copy_n(md5, file_md5_.size(), file_md5_.begin());
  OpenSession();
}

void P2PImpl::RequestContext::OpenSession() {
  ozo::ref_ptr<ISessionFactory> factory;
  ozo::CheckResult(owner_.sync_sender_.As(factory), u"Can not get ISessionFactory interface");
  ozo::CheckResult(factory->CreateSession(session_.put()), u"Can not create VYN session");
}

void P2PImpl::RequestContext::FillSubrequest(Subrequest& subrequest) const {
  subrequest.objectIdType = kObjectIdTypeMd5;
  subrequest.objectIdValue.assign(file_md5_.begin(), file_md5_.end());
  subrequest.signatureId = signature_id_;
  subrequest.requestSourceId = from_file_sender_ ? kRequestSourceFileSender : kRequestSourceOther;
}

void P2PImpl::RequestContext::AttachCatFile(ozo::ref_ptr<ozo::IIO> stream, uint64_t size,
                                            const Digest& md5) {
  cat_file_stream_ = std::move(stream);
  cat_file_size_ = size;
  cat_file_md5_ = md5;
}

// The block size and the answer are stored before the null check, so a caller without a stream
// still learns that the service wants the file and in what block size.
void P2PImpl::RequestContext::OnNeedFile(const NeedFile& response) {
  block_size_ = response.fileBlockSize;
  answer_ = kP2PAnswerSendFile;
  if (file_stream_ == nullptr) {
    return;
  }
  if (file_size_ > kWholeFileLimit) {
    SendFileByChunks();
    return;
  }
  // The size is at most kWholeFileLimit from here on, so the cast to 32 bits below loses nothing.
  // An empty file is still uploaded, with empty contents.
  VYN_TRACE(owner_.Trace(), ozo::kTraceDetail) << "P2P Send file";
  UploadFileOzoEncrypted upload;
  FillSubrequest(upload);
  Upload(upload, &UploadFileOzo::fileContents,
         ReadAt(*file_stream_, 0, static_cast<uint32_t>(file_size_)));
}

void P2PImpl::RequestContext::SendFileByChunks() {
  VYN_TRACE(owner_.Trace(), ozo::kTraceDetail) << "P2P Send file by chunks";
  const uint32_t size = ChunkSize(block_size_);
  const uint64_t count = BlockCount(file_size_, size);
  for (uint64_t number = 0; number < count; ++number) {
    NeedFileBlock block;
    block.fileBlockSize = size;
    block.fileBlockNum = static_cast<uint32_t>(number);
    OnNeedFileBlock(block);
  }
}

void P2PImpl::RequestContext::OnNeedFileBlock(const NeedFileBlock& response) {
  VYN_TRACE(owner_.Trace(), ozo::kTraceDetail) << "P2P Send block size = " << response.fileBlockSize
                                               << " number = " << response.fileBlockNum;
  // A zero block size describes no block. SendFileByChunks replaces zero before it calls, so this
  // concerns requests that come straight from the service.
  if (response.fileBlockSize == 0 || file_stream_ == nullptr) {
    return;
  }
  UploadFileBlockOzoEncrypted upload;
  FillSubrequest(upload);
  UploadBlock<UploadFileBlockOzo>(upload, *file_stream_, file_size_, response.fileBlockSize,
                                  response.fileBlockNum);
}

void P2PImpl::RequestContext::OnNeedCatFileBlock(const NeedCatFileBlock& response) {
  VYN_TRACE(owner_.Trace(), ozo::kTraceDetail)
      << "P2P Send Cat file block size = " << response.fileBlockSize
      << " number = " << response.fileBlockNum;
  // Without a preceding AttachCatFile there is no catalog to read, and the request is passed over
  // without an upload.
  if (response.fileBlockSize == 0 || !cat_file_stream_) {
    return;
  }
  UploadCatFileBlockEncrypted upload;
  FillSubrequest(upload);
  // Must follow FillSubrequest, which put the file's own digest here. The catalog is the object
  // being uploaded, and the file's digest moves to the original file's id to link the two.
  upload.objectIdValue.assign(cat_file_md5_.begin(), cat_file_md5_.end());
  upload.originalFileIdType = kObjectIdTypeMd5;
  upload.originalFileIdValue.assign(file_md5_.begin(), file_md5_.end());
  UploadBlock<UploadCatFileBlock>(upload, *cat_file_stream_, cat_file_size_, response.fileBlockSize,
                                  response.fileBlockNum);
}

void P2PImpl::RequestContext::OnNeedAmask(const NeedAmask&) {
  VYN_TRACE(owner_.Trace(), ozo::kTraceDetail) << "P2P Send activity mask";
  if (activity_mask_ == nullptr) {
    return;
  }
  UploadAmaskOzoEncrypted upload;
  FillSubrequest(upload);
  upload.activityMaskType = ToAmaskType(mask_type_);
  // Upload consumes its bytes, and the mask belongs to the caller, so a copy is passed.
  Upload(upload, &UploadAmaskOzo::activityMask,
         bytes_t(activity_mask_->begin(), activity_mask_->end()));
}

void P2PImpl::RequestContext::OnAbandon(const Abandon& response) {
  // Without the delete permission the answer keeps its earlier value.
  if (response.clientCanDeleteFile) {
    answer_ = kP2PAnswerCanDelete;
  }
  VYN_TRACE(owner_.Trace(), ozo::kTraceDetail) << "P2P request abandoned by server";
}

// `fileSize` carries the size of the whole file, not of the block. Block numbers start at 0: block
// 2 of 400 bytes in a file of 1000 starts at offset 800 and holds the remaining 200.
template <class Plain, class Encrypted>
void P2PImpl::RequestContext::UploadBlock(Encrypted& upload, ozo::IIO& stream, uint64_t file_size,
                                          uint32_t size, uint32_t number) {
  upload.fileSize = file_size;
  upload.blockNumber = number;
  const uint64_t offset = BlockOffset(number, size);
  Upload(upload, &Plain::blockData, ReadAt(stream, offset, BlockLength(file_size, offset, size)));
}

// `payload` points to a member of Plain, which Encrypted inherits, so one pointer serves both
// branches. The encryptor is held by reference count until the upload is queued.
template <class Plain, class Encrypted>
void P2PImpl::RequestContext::Upload(Encrypted& upload, bytes_t Plain::*payload, bytes_t plain) {
  if (const ozo::ref_ptr<IVynSessionEncryptor> encryptor = owner_.Encryptor()) {
    // The range refers to the bytes of `plain`, which must stay unchanged until Encrypt returns.
    const ozo::types::byte_range_t range = ozo::types::ByteRange(plain);
    ozo::CheckResult(encryptor->Encrypt(&range, &(upload.*payload), &upload.aes256EncryptedKey,
                                        &upload.rsaKeyId),
                     u"Can not encrypt P2P data");
    owner_.QueueUpload(upload, *this);
    return;
  }
  upload.*payload = std::move(plain);
  // The cast to the base selects the plain record, leaving the key fields of the encrypted one out
  // of the upload.
  owner_.QueueUpload(static_cast<Plain&>(upload), *this);
}

}  // namespace vyn
