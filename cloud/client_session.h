// The cloud client's session object: a random 64-bit id that its requests carry. The packet
// headers set for the session are dropped when it goes away.
#ifndef CLOUD_CLIENT_SESSION_H_
#define CLOUD_CLIENT_SESSION_H_

#include <cstdint>
#include <memory>

#include "cloud/packet_headers.h"
#include "ozo/interface_table.h"
#include "vynclnt/session.h"

namespace cloud {

class ClientSession : public vyn::IVynSession {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<vyn::IVynSession, ozo::IObject, vyn::IVynSession>>;

  // A session with a fresh random id whose packet headers are kept in `headers` (may be empty).
  explicit ClientSession(std::weak_ptr<PacketHeaders> headers = {});
  // Drops the session's packet headers.
  ~ClientSession();
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  ozo::ResultCode GetId(uint64_t* id) override;

 private:
  uint64_t id_;
  std::weak_ptr<PacketHeaders> headers_;
};

// A random non-zero session id; raises std::runtime_error when no random bytes can be had.
uint64_t NewSessionId();

// The id of `session`, or `default_id` for a null session: rcOk, or rcInvalidArgument when
// `session` gives no id.
ozo::ResultCode SessionIdOf(vyn::IVynSession* session, uint64_t default_id, uint64_t& id);

}  // namespace cloud

#endif  // CLOUD_CLIENT_SESSION_H_
