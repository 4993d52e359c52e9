// The reference host's environment service: "%Name%" expansion from the host's variables
// (the configuration's Data, DataRoot and var.* entries) and then the process environment.
//
// Expansion, left to right in one pass: a '%' followed by a name and a closing '%' is replaced
// by the name's value when the name is defined (exactly, case-sensitive). Otherwise the '%' and
// the name are copied as written and the closing '%' is looked at again as a possible opening
// one, so "%Unknown%%Data%" keeps "%Unknown%" and expands "%Data%". A '%' with no closing '%',
// and the empty name of "%%", are copied as they stand. Values are not expanded again.
#ifndef REFHOST_CONFIG_HOST_ENVIRONMENT_H_
#define REFHOST_CONFIG_HOST_ENVIRONMENT_H_

#include <map>
#include <string>
#include <string_view>

#include "host/environment.h"
#include "ozo/interface_table.h"
#include "refhost/config/process_environment.h"

namespace refhost {

class HostEnvironment : public ozo::IEnvironment {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IEnvironment, ozo::IObject, ozo::IEnvironment>>;

  // Variables (UTF-8 names and values) looked up first, then `process`.
  explicit HostEnvironment(std::map<std::string, std::string> variables,
                           EnvironmentLookup process = ProcessEnvironment);

  // `text` with its variables expanded (the rule above).
  std::u16string Expand(std::u16string_view text) const;

  ozo::ResultCode ExpandEnvironmentString(const char16_t* text,
                                          ozo::types::wstring_t& result) override;

 private:
  // The value of `name`, or false when it is not defined.
  bool Lookup(std::u16string_view name, std::u16string& value) const;

  const std::map<std::string, std::string> variables_;
  const EnvironmentLookup process_;
};

}  // namespace refhost

#endif  // REFHOST_CONFIG_HOST_ENVIRONMENT_H_
