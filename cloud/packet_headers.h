// The packet headers of the cloud client's asynchronous record requests: for each (service,
// session) the header record, already in binary form, that the requests queued after it carry.
//
// A session made by the client drops its headers when it goes away (ClientSession). Headers of
// sessions that never go away (the client's default session, sessions made elsewhere) stay, so
// the table holds at most kMaxEntries of them and refuses more instead of growing without bound.
// Every operation is thread safe.
#ifndef CLOUD_PACKET_HEADERS_H_
#define CLOUD_PACKET_HEADERS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "ozo/result.h"

namespace cloud {

class PacketHeaders {
 public:
  // Most (service, session) pairs that may have a header at once.
  static constexpr size_t kMaxEntries = 4096;

  // Sets the header of (`service`, `session`) to `header`, or clears it when `header` is empty:
  // rcOk; rcMoreThan when a new pair would exceed kMaxEntries (nothing changes then).
  ozo::ResultCode Set(std::string_view service, uint64_t session, std::string header);
  // The header of (`service`, `session`); empty when it has none.
  std::string Find(std::string_view service, uint64_t session) const;
  // Clears every header of `session`.
  void DropSession(uint64_t session);
  // Number of pairs that have a header.
  size_t size() const;

 private:
  using Key = std::pair<uint64_t, std::string>;

  mutable std::mutex mutex_;
  std::map<Key, std::string> headers_;
};

}  // namespace cloud

#endif  // CLOUD_PACKET_HEADERS_H_
