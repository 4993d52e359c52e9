// The reference host's P2P send checker (ozo::IP2PSendChecker): the verdict on an object comes
// from the rule list of the host settings (refhost/p2p/p2p_send_rules.h). The name the rules
// match is the file name of the stream when it answers ozo::IFileDescriptor, else the object's
// description; the size is the stream's. Every verdict is a level-700 trace line naming the rule
// that gave it.
//
//   locator->AddService<ozo::IP2PSendChecker>(
//       ozo::MakeHostObject<refhost::HostP2PSendChecker>(config.p2p, tracer));
#ifndef REFHOST_P2P_HOST_P2P_SEND_CHECKER_H_
#define REFHOST_P2P_HOST_P2P_SEND_CHECKER_H_

#include "host/p2p_send_checker.h"
#include "host/tracer.h"
#include "ozo/interface_table.h"
#include "ozo/ref_ptr.h"
#include "refhost/p2p/p2p_send_rules.h"

namespace refhost {

class HostP2PSendChecker : public ozo::IP2PSendChecker {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IP2PSendChecker, ozo::IObject, ozo::IP2PSendChecker>>;

  // A checker of `rules`; `tracer` may be empty.
  HostP2PSendChecker(P2PSendRules rules, ozo::ref_ptr<ozo::ITracer> tracer);

  // The verdict of the first matching rule, or the default verdict, into `*answer`: rcOk;
  // rcInvalidArgument for a null stream, digest or answer or an unknown flag bit; the stream's
  // failure when its path or size cannot be read (then a level-300 line). `time` and the digest
  // are not looked at, nor is the stream's content or position.
  ozo::ResultCode GetFileStatus(ozo::IIO* stream, const ozo::types::wstring_t& description,
                                uint64_t time, uint32_t flags, const uint8_t* md5,
                                uint32_t* answer) override;

 private:
  const P2PSendRules rules_;
  const ozo::ref_ptr<ozo::ITracer> tracer_;
};

}  // namespace refhost

#endif  // REFHOST_P2P_HOST_P2P_SEND_CHECKER_H_
