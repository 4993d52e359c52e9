// What the send policy tells the statistics sender about one statistic before it is sent: the
// answers of IVynStatInfoProvider::GetStatService, IVynPersistentStream::MembershipCheck and
// IVynPersistentStream::GetStatStreamInfo, found with one lookup of the statistic.
#ifndef VYN_STAT_ROUTE_H_
#define VYN_STAT_ROUTE_H_

#include "ozo/object.h"
#include "ozo/types/containers.h"
#include "vyn/stream_info.h"

namespace vyn {

struct StatRoute {
  // GetStatService's answer (rcOk or rcFalse) and, on rcOk, the service.
  ozo::ResultCode serviceResult = ozo::rcFalse;
  ozo::types::string_t service;
  // MembershipCheck's answer.
  ozo::ResultCode membershipResult = ozo::rcNotFound;
  // GetStatStreamInfo's answer and, on rcOk, the stream.
  ozo::ResultCode streamResult = ozo::rcNotFound;
  StreamInfo stream;
};

struct IVynStatRoute : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x5D7A31C4;

  // Slot 3: fills `route` for statistic `id` with the three answers as the policy gives them
  // now: rcOk.
  virtual ozo::ResultCode GetStatRoute(const ozo::types::wstring_t& id, StatRoute& route) = 0;

 protected:
  ~IVynStatRoute() = default;
};

}  // namespace vyn

#endif  // VYN_STAT_ROUTE_H_
