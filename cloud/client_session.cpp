/*
 * Draws random session ids and resolves a session pointer to the id its requests carry. A session
 * drops its packet headers when destroyed.
 */
#include "cloud/client_session.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <utility>

namespace cloud {

ClientSession::ClientSession(std::weak_ptr<PacketHeaders> headers)
    : id_(NewSessionId()), headers_(std::move(headers)) {}

ClientSession::~ClientSession() {
  // The lock fails once the headers themselves are gone, and then nothing is left to drop.
  if (std::shared_ptr<PacketHeaders> headers = headers_.lock()) {
    headers->DropSession(id_);
  }
}

ozo::ResultCode ClientSession::GetId(uint64_t* id) {
  if (id == nullptr) {
    return ozo::rcInvalidArgument;
  }
  *id = id_;
  return ozo::rcOk;
}

uint64_t NewSessionId() {
  uint64_t id = 0;
  // Zero is drawn again because SessionIdOf takes it for a missing id.
  while (id == 0) {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof(id)) != 1) {
      throw std::runtime_error("no random bytes for a session id");
    }
  }
  return id;
}

ozo::ResultCode SessionIdOf(vyn::IVynSession* session, uint64_t default_id, uint64_t& id) {
  if (session == nullptr) {
    id = default_id;
    return ozo::rcOk;
  }
  // Read into a local first, so a failing session leaves the caller's id unchanged.
  uint64_t given = 0;
  if (ozo::Failed(session->GetId(&given)) || given == 0) {
    return ozo::rcInvalidArgument;
  }
  id = given;
  return ozo::rcOk;
}

}  // namespace cloud
