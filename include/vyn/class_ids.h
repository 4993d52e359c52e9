// The module's seven classes: their ids and names, in the order of the class table.
#ifndef VYN_CLASS_IDS_H_
#define VYN_CLASS_IDS_H_

#include <array>

#include "ozo/object.h"

namespace vyn {

inline constexpr ozo::ClassId kSendCheckerClassId = 0xB231FC19;
inline constexpr ozo::ClassId kVynStatSenderClassId = 0xB280667A;
inline constexpr ozo::ClassId kP2PImplClassId = 0xB7A1360E;
inline constexpr ozo::ClassId kPQueueSenderImplClassId = 0x6FF4CDCF;
inline constexpr ozo::ClassId kP2PFileStorageImplClassId = 0x27A23364;
inline constexpr ozo::ClassId kAskUserEventDispatcherClassId = 0x0F09CF1C;
inline constexpr ozo::ClassId kP2PFileStorageAiTaskImplClassId = 0x5E3A8A58;

// A class of the module as a host names it.
struct ClassInfo {
  ozo::ClassId id;
  const char* name;
};

inline constexpr std::array<ClassInfo, 7> kClasses = {{
    {kSendCheckerClassId, "vyn::SendChecker"},
    {kVynStatSenderClassId, "vyn::VynStatSender"},
    {kP2PImplClassId, "vyn::P2PImpl"},
    {kPQueueSenderImplClassId, "vyn::PQueueSenderImpl"},
    {kP2PFileStorageImplClassId, "vyn::P2PFileStorageImpl"},
    {kAskUserEventDispatcherClassId, "vyn::PersistentConfirmedAskUserEventDispactcher"},
    {kP2PFileStorageAiTaskImplClassId, "vyn::P2PFileStorageAiTaskImpl"},
}};

}  // namespace vyn

#endif  // VYN_CLASS_IDS_H_
