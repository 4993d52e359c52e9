// The host's environment: expansion of "%Name%" variables in a text.
#ifndef HOST_ENVIRONMENT_H_
#define HOST_ENVIRONMENT_H_

#include "ozo/object.h"
#include "ozo/types/containers.h"

namespace ozo {

struct IEnvironment : IObject {
  static constexpr InterfaceId kId = 0x6DD4BCBB;

  // Stores in `result` the null-terminated `text` with every "%Name%" of a defined variable
  // replaced by its value; undefined names and a '%' that opens no variable stay as written.
  // rcInvalidArgument for a null text.
  virtual ResultCode ExpandEnvironmentString(const char16_t* text, types::wstring_t& result) = 0;

 protected:
  ~IEnvironment() = default;
};

}  // namespace ozo

#endif  // HOST_ENVIRONMENT_H_
