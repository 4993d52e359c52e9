#include "cloud/packet_headers.h"

namespace cloud {

ozo::ResultCode PacketHeaders::Set(std::string_view service, uint64_t session, std::string header) {
  Key key(session, std::string(service));
  std::lock_guard lock(mutex_);
  auto found = headers_.find(key);
  if (header.empty()) {
    if (found != headers_.end()) {
      headers_.erase(found);
    }
    return ozo::rcOk;
  }
  if (found != headers_.end()) {
    found->second = std::move(header);
    return ozo::rcOk;
  }
  if (headers_.size() >= kMaxEntries) {
    return ozo::rcMoreThan;
  }
  headers_.emplace(std::move(key), std::move(header));
  return ozo::rcOk;
}

std::string PacketHeaders::Find(std::string_view service, uint64_t session) const {
  Key key(session, std::string(service));
  std::lock_guard lock(mutex_);
  auto found = headers_.find(key);
  return found != headers_.end() ? found->second : std::string();
}

void PacketHeaders::DropSession(uint64_t session) {
  std::lock_guard lock(mutex_);
  auto first = headers_.lower_bound(Key(session, std::string()));
  auto last = first;
  while (last != headers_.end() && last->first.first == session) {
    ++last;
  }
  headers_.erase(first, last);
}

size_t PacketHeaders::size() const {
  std::lock_guard lock(mutex_);
  return headers_.size();
}

}  // namespace cloud
