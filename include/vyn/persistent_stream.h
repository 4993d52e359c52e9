// The persistent streams of the send policy: their descriptions, membership and disabling.
#ifndef VYN_PERSISTENT_STREAM_H_
#define VYN_PERSISTENT_STREAM_H_

#include "ozo/object.h"
#include "ozo/types/containers.h"
#include "vyn/stream_info.h"

namespace vyn {

struct IVynPersistentStream : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x6B8F57FD;

  // Slot 3: disables stream `stream_id` for good (kept across restarts): rcOk.
  virtual ozo::ResultCode DisableStream(const ozo::types::wstring_t& stream_id) = 0;
  // Slot 4: fills `info` for stream `stream_id`: rcOk; rcNotFound when the settings list no
  // such stream.
  virtual ozo::ResultCode GetStreamInfo(const ozo::types::wstring_t& stream_id,
                                        StreamInfo& info) = 0;
  // Slot 5: fills `info` for the stream of statistic `stat_id`: rcOk; rcNotFound when the
  // statistic has no entry or its stream is not listed.
  virtual ozo::ResultCode GetStatStreamInfo(const ozo::types::wstring_t& stat_id,
                                            StreamInfo& info) = 0;
  // Slot 6: rcOk when statistic `stat_id` needs no membership or the user is a member; rcFalse
  // when it needs membership the user lacks; rcNotFound when it has no entry.
  virtual ozo::ResultCode MembershipCheck(const ozo::types::wstring_t& stat_id) = 0;

 protected:
  ~IVynPersistentStream() = default;
};

}  // namespace vyn

#endif  // VYN_PERSISTENT_STREAM_H_
