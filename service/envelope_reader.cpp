/*
 * Turns a request body into a clear payload or throws a Refusal with status 400. Read first
 * decodes the body into a local envelope, then lets the envelope's flags_ choose how the payload
 * is filled. It changes no member, and a throw leaves the caller without a partial result.
 */
#include "service/envelope_reader.h"

#include "StatSender/stat_scrambler.h"
#include "cloud/payload_decryptor.h"
#include "service/result_text.h"
#include "vyn/statistics_envelope.h"

namespace vynd {
namespace {

constexpr int kBadRequest = 400;

}  // namespace

EnvelopeReader::EnvelopeReader(ozo::ref_ptr<ozo::IBinarySerializer> serializer,
                               uint8_t scramble_key, std::shared_ptr<const ServiceKey> key)
    : serializer_(std::move(serializer)), scramble_key_(scramble_key), key_(std::move(key)) {}

ReadStatistic EnvelopeReader::Read(std::span<const uint8_t> body) const {
  vyn::Statistics envelope;
  ozo::SerObjRef target = ozo::MakeSerObjRef(envelope);
  ozo::ResultCode decoded = serializer_->Deserialize(body.data(), body.size(), &target, nullptr);
  if (ozo::Failed(decoded)) {
    throw Refusal(kBadRequest, ozo::rcInvalidArgument,
                  "the body is not a Statistics envelope: " + DescribeResult(decoded));
  }

  ReadStatistic read;
  read.stat_id = envelope.statId_;
  read.form = envelope.flags_;
  switch (envelope.flags_) {
    case vyn::kPayloadNone:
      read.payload.assign(envelope.buffer_.begin(), envelope.buffer_.end());
      break;
    case vyn::kPayloadScrambled:
      read.payload.assign(envelope.buffer_.begin(), envelope.buffer_.end());
      // Works in place on the copy. Nothing here can detect a wrong scramble key: it gives other
      // bytes, not a refusal.
      vyn::ScrambleStatistic(read.payload, scramble_key_);
      break;
    case vyn::kPayloadEncrypted:
      // key_ is tested for null before its id is read; both cases get the same refusal, before any
      // decryption is tried.
      if (!key_ || envelope.rsaKeyId_ != key_->id) {
        throw Refusal(kBadRequest, ozo::rcNotFound,
                      "the payload is encrypted for key id " + std::to_string(envelope.rsaKeyId_) +
                          ", which this service does not hold");
      }
      try {
        read.payload =
            cloud::DecryptPayload(key_->key, envelope.buffer_, envelope.aesKeyEncryptedWithRsa_);
      } catch (const cloud::PayloadCryptoError& e) {
        // Only PayloadCryptoError becomes a refusal; other exceptions pass through unchanged.
        throw Refusal(kBadRequest, ozo::rcInvalidSignature,
                      std::string("the encrypted payload does not decrypt: ") + e.what());
      }
      read.key_id = envelope.rsaKeyId_;
      break;
    default:
      throw Refusal(kBadRequest, ozo::rcInvalidArgument,
                    "unknown payload form " + std::to_string(envelope.flags_));
  }
  return read;
}

}  // namespace vynd
