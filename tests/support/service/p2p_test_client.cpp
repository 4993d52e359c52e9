/*
 * Builds P2P records and drives them through a real cloud client in two ways. Offers go out as
 * blocking requests whose response is reduced to a plain answer value; uploads are queued, flushed
 * and awaited through a callback. Both paths share the session created in the constructor, where
 * the queue's packet header is also set, so uploads depend on that setup. Request bodies can also
 * be encoded directly, without a client or session.
 */
#include "tests/support/service/p2p_test_client.h"

#include <gtest/gtest.h>

#include "cloud/record_codec.h"
#include "host/host_object.h"
#include "refhost/binary/host_binary_serializer.h"
#include "refhost/binary/host_record_registry.h"
#include "refhost/host_allocator.h"
#include "tests/support/cloud/recording_callback.h"
#include "vynclnt/request_options.h"
#include "vynclnt/session_factory.h"

namespace vynd_test {
namespace {

// The reference host's serializer over a registry that knows the records of this binary.
ozo::ref_ptr<ozo::IBinarySerializer> Serializer(ozo::ref_ptr<ozo::IAllocator> allocator) {
  return ozo::MakeHostObject<refhost::HostBinarySerializer>(
      ozo::MakeHostObject<refhost::HostRecordRegistry>(), std::move(allocator));
}

}  // namespace

std::vector<uint8_t> TestContent(size_t size, uint32_t seed) {
  std::vector<uint8_t> content(size);
  // The multiplier is odd, so distinct seeds give distinct starting states modulo 2^32; adding 1
  // keeps seed 0 from starting at zero.
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t& byte : content) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    // With seed 0 the state goes from 1 to 1015568748, which gives 60 as the first byte.
    byte = static_cast<uint8_t>(state >> 24);
  }
  return content;
}

ozo::types::bytes_t DigestField(const vynd::Md5Digest& digest) {
  return ozo::types::bytes_t(digest.begin(), digest.end());
}

UploadFileBlockOzoEncrypted FileBlock(const std::vector<uint8_t>& content, uint64_t block_size,
                                      uint32_t number) {
  // The digest covers the whole content, not this block, so every block of one file names the same
  // object.
  auto block = AboutObject<UploadFileBlockOzoEncrypted>(vynd::Md5Of(content));
  block.fileSize = content.size();
  block.blockNumber = number;
  // Clamping both ends allows short and out-of-range blocks. For 10 bytes in blocks of 4, block 2
  // covers bytes 8 to 10 and block 3 is empty. The product is computed in 64 bits because
  // block_size is.
  uint64_t start = std::min<uint64_t>(number * block_size, content.size());
  uint64_t end = std::min<uint64_t>(start + block_size, content.size());
  block.blockData.assign(content.begin() + static_cast<ptrdiff_t>(start),
                         content.begin() + static_cast<ptrdiff_t>(end));
  return block;
}

std::optional<vynd::P2PAnswer> AnswerOf(const ResponseContainer& container) {
  using vynd::P2PAnswerType;
  // An empty holder gives a null pointer, which fails each cast below and ends in nullopt, as does
  // a response of a type not listed here.
  const Response* response = container.response.Get();
  if (const auto* need = dynamic_cast<const NeedFile*>(response)) {
    return vynd::P2PAnswer{.type = P2PAnswerType::kNeedFile, .block_size = need->fileBlockSize};
  }
  if (const auto* need = dynamic_cast<const NeedFileBlock*>(response)) {
    return vynd::P2PAnswer{.type = P2PAnswerType::kNeedFileBlock,
                           .block_size = need->fileBlockSize,
                           .block_number = need->fileBlockNum};
  }
  if (dynamic_cast<const NeedAmask*>(response) != nullptr) {
    return vynd::P2PAnswer{.type = P2PAnswerType::kNeedAmask};
  }
  if (const auto* need = dynamic_cast<const NeedCatFileBlock*>(response)) {
    return vynd::P2PAnswer{.type = P2PAnswerType::kNeedCatFileBlock,
                           .block_size = need->fileBlockSize,
                           .block_number = need->fileBlockNum};
  }
  if (const auto* abandon = dynamic_cast<const Abandon*>(response)) {
    return vynd::P2PAnswer{.type = P2PAnswerType::kAbandon,
                           .client_can_delete = abandon->clientCanDeleteFile};
  }
  return std::nullopt;
}

std::string RequestBody(RequestContainer& container, const RequestHeader* header) {
  auto allocator = ozo::MakeHostObject<refhost::HostAllocator>();
  cloud::RecordCodec codec(Serializer(allocator), allocator);
  // Stays empty when there is no header, and EncodeRequest still receives it.
  std::string header_bytes;
  if (header != nullptr) {
    // The record reference is made from a mutable copy because the caller's header is const.
    RequestHeader copy = *header;
    EXPECT_EQ(codec.Encode(ozo::MakeSerObjRef(copy), header_bytes), ozo::rcOk);
  }
  std::string body;
  EXPECT_EQ(codec.EncodeRequest(header_bytes, ozo::MakeSerObjRef(container), body), ozo::rcOk);
  return body;
}

P2PTestClient::P2PTestClient(const std::string& base_url, const TestKeyPair& keys)
    : client_(StartClient(base_url, keys)) {
  auto allocator = ozo::MakeHostObject<refhost::HostAllocator>();
  // The serializer and its allocator are installed before the sender is fetched and any record is
  // sent.
  client_->UseRecordSerializer(Serializer(allocator), allocator);
  sync_ = client_->sync_serializable_sender();
  // The queueing sender and the session factory are obtained from the synchronous sender as
  // further interfaces.
  EXPECT_EQ(sync_.As(async_), ozo::rcOk);
  ozo::ref_ptr<vyn::ISessionFactory> factory;
  EXPECT_EQ(sync_.As(factory), ozo::rcOk);
  EXPECT_EQ(factory->CreateSession(session_.put()), ozo::rcOk);
  RequestHeader header;
  ozo::SerObjRef header_ref = ozo::MakeSerObjRef(header);
  // Queued uploads pass no header of their own, so this one must be set for the same queue name
  // and session before the first upload.
  EXPECT_EQ(async_->SetPacketHeader(ozo::types::string_t("P2P"), session_.get(), &header_ref),
            ozo::rcOk);
}

P2PTestClient::~P2PTestClient() {
  // The session and both senders are released before the client they came from shuts down.
  session_.reset();
  async_.reset();
  sync_.reset();
  client_->Shutdown();
}

void P2PTestClient::Encrypt(ozo::types::bytes_t& payload, EncryptionInfo& info) {
  ozo::types::byte_range_t range = ozo::types::ByteRange(payload);
  ozo::types::bytes_t encrypted;
  // On failure the assertion returns from here, so the payload keeps its plain bytes; the caller
  // carries on with a recorded test failure.
  ASSERT_EQ(
      EncryptorOf(*client_)->Encrypt(&range, &encrypted, &info.aes256EncryptedKey, &info.rsaKeyId),
      ozo::rcOk);
  payload = std::move(encrypted);
}

ozo::ResultCode P2PTestClient::Exchange(RequestContainer& container, vynd::P2PAnswer& answer) {
  // Unlike queued uploads, each synchronous request carries its own header.
  RequestHeader header;
  ResponseContainer response;
  ozo::SerObjRef request_ref = ozo::MakeSerObjRef(container);
  ozo::SerObjRef response_ref = ozo::MakeSerObjRef(response);
  ozo::SerObjRef header_ref = ozo::MakeSerObjRef(header);
  ozo::RequestOptions options;
  options.kind = ozo::kRequestKindP2PExchange;
  ozo::ResultCode rc = sync_->MakeSyncRequest(ozo::types::string_t("P2P"), session_.get(),
                                              &request_ref, &response_ref, &options, &header_ref);
  if (ozo::Succeeded(rc)) {
    std::optional<vynd::P2PAnswer> held = AnswerOf(response);
    EXPECT_TRUE(held) << "the answer holds no response";
    // A successful request without a recognised response fails the test and yields a default
    // answer; a failed request leaves the caller's answer untouched.
    answer = held.value_or(vynd::P2PAnswer{});
  }
  return rc;
}

ozo::ResultCode P2PTestClient::Queue(RequestContainer& container) {
  auto callback = cloud_test::NewCallback();
  ozo::SerObjRef request_ref = ozo::MakeSerObjRef(container);
  ozo::RequestOptions options;
  options.kind = ozo::kRequestKindP2PUpload;
  ozo::ResultCode rc = async_->MakeRequest(ozo::types::string_t("P2P"), session_.get(),
                                           &request_ref, callback.get(), &options);
  // A request that was not queued returns here, before the flush and the wait for its callback.
  if (ozo::Failed(rc)) {
    return rc;
  }
  EXPECT_EQ(async_->FlushQueue(ozo::types::string_t("P2P"), session_.get()), ozo::rcOk);
  // Waiting also keeps the caller's container alive while the upload is pending, since Send passes
  // a temporary that dies once this method returns.
  EXPECT_TRUE(callback->WaitAnswered());
  return callback->result();
}

}  // namespace vynd_test
