/*
 * Puts a repeating-key XOR between a caller and the stream it reads from. Read passes the request
 * on and transforms the received bytes in the caller's buffer. keyPosition_ ties the calls
 * together: Transform advances it by the bytes handled, and Seek sets it from the new absolute
 * position. Calls that would change the inner stream are refused without reaching it.
 */
#include "p2p_file_storage/crypted_io.h"

#include <algorithm>
#include <utility>

#include "ozo/object_factory.h"

namespace vyn {

CryptedIO::CryptedIO(ozo::ref_ptr<ozo::IIO> inner, CacheKey key)
    : inner_(std::move(inner)), key_(std::move(key)) {}

ozo::ResultCode CryptedIO::Read(void* buffer, uint32_t count, uint32_t* read) noexcept {
  if (read == nullptr) {
    return ozo::rcInvalidArgument;
  }
  // The count goes to a local first, so a failed inner read leaves the caller's *read unchanged.
  uint32_t done = 0;
  ozo::ResultCode rc = inner_->Read(buffer, count, &done);
  if (ozo::Failed(rc)) {
    return rc;
  }
  // An inner stream that claims more than it was asked for is not followed past the buffer.
  done = std::min(done, count);
  Transform(static_cast<uint8_t*>(buffer), done);
  *read = done;
  return rc;
}

void CryptedIO::Transform(uint8_t* bytes, uint32_t count) noexcept {
  const uint8_t* key = key_.bytes().data();
  const uint32_t length = key_.size();
  uint32_t at = keyPosition_;
  // Runs up to the end of the key, so that the inner loop has no wrap-around.
  while (count > 0) {
    // With a 17-byte key at position 15, 5 bytes take a run of 2, wrap to 0, then a run of 3.
    uint32_t run = std::min(count, length - at);
    for (uint32_t i = 0; i < run; ++i) {
      bytes[i] ^= key[at + i];
    }
    bytes += run;
    count -= run;
    at += run;
    if (at == length) {
      at = 0;
    }
  }
  keyPosition_ = at;
}

ozo::ResultCode CryptedIO::Write(const void*, uint32_t, uint32_t*) noexcept {
  return ozo::rcNotImplemented;
}

ozo::ResultCode CryptedIO::Seek(uint32_t origin, int64_t offset, uint64_t* position) noexcept {
  uint64_t at = 0;
  ozo::ResultCode rc = inner_->Seek(origin, offset, &at);
  if (ozo::Failed(rc)) {
    return rc;
  }
  // The remainder is taken in 64 bits before narrowing: position 2^32 + 3 with a 17-byte key gives
  // 4, not the 3 of its low half.
  keyPosition_ = static_cast<uint32_t>(at % key_.size());
  if (position != nullptr) {
    *position = at;
  }
  return rc;
}

ozo::ResultCode CryptedIO::GetPosition(uint64_t* position) noexcept {
  return inner_->GetPosition(position);
}

ozo::ResultCode CryptedIO::GetSize(uint64_t* size) noexcept {
  return inner_->GetSize(size);
}

ozo::ResultCode CryptedIO::SetSize(uint64_t) noexcept {
  return ozo::rcNotImplemented;
}

ozo::ResultCode CryptedIO::Flush() noexcept {
  return ozo::rcNotImplemented;
}

ozo::ResultCode CreateCryptedIO(ozo::IServiceLocator* locator, ozo::IIO* inner, const CacheKey& key,
                                ozo::IIO** out) {
  if (inner == nullptr || out == nullptr) {
    return ozo::rcInvalidArgument;
  }
  ozo::Object<CryptedIO, ozo::SimpleObjectFactory>* stream = nullptr;
  ozo::ResultCode rc = ozo::SimpleObjectFactory::Create<CryptedIO>(
      locator, &stream, ozo::ref_ptr<ozo::IIO>(inner), key);
  if (ozo::Failed(rc)) {
    return rc;
  }
  void* io = nullptr;
  rc = stream->QueryInterface(ozo::IIO::kId, &io);
  // Drops the creation reference; the one from QueryInterface goes to the caller, and if the query
  // failed this frees the stream.
  stream->Release();
  if (ozo::Succeeded(rc)) {
    *out = static_cast<ozo::IIO*>(io);
  }
  return rc;
}

}  // namespace vyn
