// The state of one P2P exchange and the processor of its one response.
//
// A sender operation builds a context on its stack, either from a file stream (the file is
// hashed and measured) or from values its caller knows (digest, size, storage time, block
// size), runs one offer step of the owner, and reads blockSize() and answer() afterwards. The
// response handlers upload what the service asks for: the whole file (at most 1 MiB), every
// block in order, one block, one catalog block or the activity mask, each read from the stream
// right before its upload and never beyond the file's end. The context opens its own session
// of the cloud client and releases it, and the catalog stream it may have opened, when it goes.
#ifndef P2P_SENDER_REQUEST_CONTEXT_H_
#define P2P_SENDER_REQUEST_CONTEXT_H_

#include <array>
#include <cstdint>

#include "host/hash_md5.h"
#include "ozo/io.h"
#include "ozo/ref_ptr.h"
#include "ozo/types/containers.h"
#include "p2p_sender/p2p_impl.h"
#include "protocol/p2p_request.h"
#include "protocol/p2p_response.h"
#include "protocol/response_processor.h"
#include "vynclnt/session.h"

namespace vyn {

class P2PImpl::RequestContext : public ResponseProcessor {
 public:
  // 16 bytes of an MD5 digest.
  using Digest = std::array<uint8_t, ozo::kMd5Size>;

  // A context for the file of `stream` (not owned): hashes it ("Can not calculate MD5"),
  // measures it ("Can not get IIO size") and opens the session. `mask` (not owned) and
  // `mask_type` are SendMask's; `signature_id` may be null.
  RequestContext(P2PImpl& owner, ozo::IIO* stream, const ozo::types::bytes_t* mask,
                 int32_t mask_type, const char* signature_id);
  // A context for a file the caller describes: the digest at `md5`, `file_size` bytes, kept
  // `storage_time` seconds, cut into `block_size` blocks; `stream` (not owned) may be null,
  // and then nothing is uploaded. Requests are marked as coming from the file sender.
  RequestContext(P2PImpl& owner, ozo::IIO* stream, const uint8_t* md5, uint64_t file_size,
                 uint32_t storage_time, uint32_t block_size);
  ~RequestContext() override = default;
  RequestContext(const RequestContext&) = delete;
  RequestContext& operator=(const RequestContext&) = delete;

  // The response handlers (protocol/response_processor.h).
  void OnAbandon(const Abandon& response) override;
  void OnNeedCatFileBlock(const NeedCatFileBlock& response) override;
  void OnNeedAmask(const NeedAmask& response) override;
  void OnNeedFileBlock(const NeedFileBlock& response) override;
  void OnNeedFile(const NeedFile& response) override;

  // Fills the part common to every subrequest: the file's digest, the signature id and the
  // request source.
  void FillSubrequest(Subrequest& subrequest) const;
  // Keeps the opened catalog file of `size` bytes with digest `md5` for its block uploads.
  void AttachCatFile(ozo::ref_ptr<ozo::IIO> stream, uint64_t size, const Digest& md5);

  // The session all calls of this exchange use.
  IVynSession* session() const { return session_.get(); }
  // The file's digest, size and storage time, and SendMask's mask type.
  const Digest& fileMd5() const { return file_md5_; }
  uint64_t fileSize() const { return file_size_; }
  uint32_t storageTime() const { return storage_time_; }
  int32_t maskType() const { return mask_type_; }
  // The block size the service asked for, and the exchange's answer (kP2PAnswer…).
  uint32_t blockSize() const { return block_size_; }
  uint32_t answer() const { return answer_; }

 private:
  // Opens the session: "Can not get ISessionFactory interface", "Can not create VYN session".
  void OpenSession();
  // Uploads every block of the file in order, in blocks of the service's size (1 MiB for 0).
  void SendFileByChunks();
  // Fills `upload` with block `number` of `size` bytes of the file of `stream` (`file_size`
  // bytes) and uploads it.
  template <class Plain, class Encrypted>
  void UploadBlock(Encrypted& upload, ozo::IIO& stream, uint64_t file_size, uint32_t size,
                   uint32_t number);
  // Puts `plain` into `upload`'s payload field, encrypted when the owner holds an encryptor,
  // and queues it under the encrypted or the plain record's type id.
  template <class Plain, class Encrypted>
  void Upload(Encrypted& upload, ozo::types::bytes_t Plain::*payload, ozo::types::bytes_t plain);

  P2PImpl& owner_;
  ozo::IIO* file_stream_ = nullptr;
  const ozo::types::bytes_t* activity_mask_ = nullptr;
  int32_t mask_type_ = 0;
  ozo::types::string_t signature_id_;
  Digest file_md5_{};
  ozo::ref_ptr<IVynSession> session_;
  uint64_t file_size_ = 0;
  uint32_t storage_time_ = 0;
  uint32_t block_size_ = 0;
  uint32_t answer_ = kP2PAnswerNone;
  Digest cat_file_md5_{};
  uint64_t cat_file_size_ = 0;
  ozo::ref_ptr<ozo::IIO> cat_file_stream_;
  bool from_file_sender_ = false;
};

}  // namespace vyn

#endif  // P2P_SENDER_REQUEST_CONTEXT_H_
