// A cloud-client session with a fixed id, for test senders that hand out sessions.
#ifndef TESTS_SUPPORT_COMMON_SCRIPTED_SESSION_H_
#define TESTS_SUPPORT_COMMON_SCRIPTED_SESSION_H_

#include <cstdint>

#include "host/host_object.h"
#include "vynclnt/session.h"

namespace vyn_test {

class ScriptedSession : public vyn::IVynSession {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<vyn::IVynSession, ozo::IObject, vyn::IVynSession>>;

  // A session that answers `id`.
  explicit ScriptedSession(uint64_t id) : id_(id) {}

  // Writes the session's id.
  ozo::ResultCode GetId(uint64_t* id) override {
    if (id == nullptr) {
      return ozo::rcInvalidArgument;
    }
    *id = id_;
    return ozo::rcOk;
  }

 private:
  uint64_t id_;
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_COMMON_SCRIPTED_SESSION_H_
