// AmaskType: the kind of an activity mask that the module offers to and uploads into the
// service's P2P store. Its values 0 to 6 are the service's to interpret; the module passes them
// through and refuses every other integer before it reaches a request.
#ifndef PROTOCOL_AMASK_TYPE_H_
#define PROTOCOL_AMASK_TYPE_H_

#include <cstdint>

// An activity mask type, 0 to kMaxAmaskType.
enum class AmaskType : uint32_t {};

// The largest activity mask type the service knows.
inline constexpr uint32_t kMaxAmaskType = 6;

// The activity mask type `value`; raises std::runtime_error "Int -> AmaskType conversion
// failure" when `value` is negative or above kMaxAmaskType.
AmaskType ToAmaskType(int32_t value);

#endif  // PROTOCOL_AMASK_TYPE_H_
