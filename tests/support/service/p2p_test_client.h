// The module's side of the P2P exchange for the service's tests: its records filled as the P2P
// sender fills them, sent by the real cloud client's record senders (offers synchronously with
// kind 20, uploads through the queue with kind 22, both behind a RequestHeader of version 1),
// encrypted by the client's session encryptor, and record request bodies made by the reference
// host's binary serializer for requests the module would never send.
#ifndef SERVICE_P2P_TEST_CLIENT_H_
#define SERVICE_P2P_TEST_CLIENT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_client.h"
#include "protocol/p2p_request.h"
#include "protocol/p2p_response.h"
#include "service/md5_hash.h"
#include "service/p2p_answer.h"
#include "tests/support/service/test_envelopes.h"
#include "vynclnt/async_serializable_sender.h"
#include "vynclnt/session.h"
#include "vynclnt/sync_serializable_sender.h"

namespace vynd_test {

// `size` bytes of content that differ for every `seed`.
std::vector<uint8_t> TestContent(size_t size, uint32_t seed);

// `digest` as a record's byte sequence.
ozo::types::bytes_t DigestField(const vynd::Md5Digest& digest);

// A record `R` whose Subrequest part names the object `md5`, as the module fills it.
template <class R>
R AboutObject(const vynd::Md5Digest& md5, uint32_t source = kRequestSourceOther) {
  R record;
  record.objectIdType = kObjectIdTypeMd5;
  record.objectIdValue = DigestField(md5);
  record.requestSourceId = source;
  return record;
}

// Block `number` of `content` in blocks of `block_size` bytes, as an upload record.
UploadFileBlockOzoEncrypted FileBlock(const std::vector<uint8_t>& content, uint64_t block_size,
                                      uint32_t number);

// The answer held by `container`; nullopt when it holds none.
std::optional<vynd::P2PAnswer> AnswerOf(const ResponseContainer& container);

// The record request body of `container` behind `header` (none: H = 0), written by the
// reference host's binary serializer.
std::string RequestBody(RequestContainer& container, const RequestHeader* header);

// A RequestContainer pointing at `subrequest` under the type id of `R`.
template <class R>
std::unique_ptr<RequestContainer> ContainerOf(R& subrequest) {
  auto container = std::make_unique<RequestContainer>();
  container->subreq.Point(subrequest);
  return container;
}

class P2PTestClient {
 public:
  // A client of the service at `base_url` that encrypts with the public key of `keys`.
  P2PTestClient(const std::string& base_url, const TestKeyPair& keys);
  // Shuts the client down.
  ~P2PTestClient();

  // Offers `offer`; the request's result, and in `answer` what the service answered.
  template <class Record>
  ozo::ResultCode Offer(Record& offer, vynd::P2PAnswer& answer) {
    return Exchange(*ContainerOf(offer), answer);
  }
  // Uploads `upload` under the type id of `Record` and waits for the answer; its result.
  template <class Record>
  ozo::ResultCode Send(Record& upload) {
    return Queue(*ContainerOf(upload));
  }
  // Replaces `payload` with its encryption by the client's session encryptor and fills `info`.
  void Encrypt(ozo::types::bytes_t& payload, EncryptionInfo& info);

 private:
  // The synchronous round trip of `container` (kind 20).
  ozo::ResultCode Exchange(RequestContainer& container, vynd::P2PAnswer& answer);
  // The queued upload of `container` (kind 22), waited for.
  ozo::ResultCode Queue(RequestContainer& container);

  std::unique_ptr<cloud::CloudClient> client_;
  ozo::ref_ptr<vyn::ISyncSerializableSender> sync_;
  ozo::ref_ptr<vyn::IAsyncSerializableSender> async_;
  ozo::ref_ptr<vyn::IVynSession> session_;
};

}  // namespace vynd_test

#endif  // SERVICE_P2P_TEST_CLIENT_H_
