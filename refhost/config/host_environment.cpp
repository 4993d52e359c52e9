/*
 * Replaces %NAME% references in UTF-16 text with their values. ExpandEnvironmentString rejects
 * null and runs Expand inside ozo::Boundary; Expand asks Lookup about each name it finds between
 * two percent signs. Lookup works on UTF-8 keys and consults the map before the process callback,
 * so the map shadows it.
 */
#include "refhost/config/host_environment.h"

#include <utility>

#include "ozo/boundary.h"
#include "ozo/text.h"
#include "refhost/host_result.h"

namespace refhost {

HostEnvironment::HostEnvironment(std::map<std::string, std::string> variables,
                                 EnvironmentLookup process)
    : variables_(std::move(variables)), process_(std::move(process)) {}

// Leaves `value` unwritten when it returns false. A variable whose value is empty still counts as
// found.
bool HostEnvironment::Lookup(std::u16string_view name, std::u16string& value) const {
  std::string narrow = ozo::ToUtf8(name);
  auto variable = variables_.find(narrow);
  if (variable != variables_.end()) {
    value = ozo::FromUtf8(variable->second);
    return true;
  }
  if (process_) {
    if (std::optional<std::string> found = process_(narrow)) {
      value = ozo::FromUtf8(*found);
      return true;
    }
  }
  return false;
}

std::u16string HostEnvironment::Expand(std::u16string_view text) const {
  std::u16string result;
  result.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find(u'%', i);
    if (open == std::u16string_view::npos) {
      result.append(text.substr(i));
      break;
    }
    result.append(text.substr(i, open - i));
    size_t close = text.find(u'%', open + 1);
    if (close == std::u16string_view::npos) {
      result.append(text.substr(open));
      break;
    }
    std::u16string_view name = text.substr(open + 1, close - open - 1);
    std::u16string value;
    if (!name.empty() && Lookup(name, value)) {
      // The inserted value is not scanned again, so a value that itself holds %NAME% stays literal
      // and expansion cannot recurse.
      result.append(value);
      i = close + 1;
    } else {
      // The closing percent is left out here because it may open the next reference: "%%Data%"
      // emits "%" and then expands %Data%.
      result.append(text.substr(open, close - open));
      i = close;
    }
  }
  return result;
}

ozo::ResultCode HostEnvironment::ExpandEnvironmentString(const char16_t* text,
                                                         ozo::types::wstring_t& result) {
  if (text == nullptr) {
    return ozo::rcInvalidArgument;
  }
  return ozo::Boundary(ResultFromCurrentException, [&] {
    std::u16string expanded = Expand(text);
    // Assigned only after Expand has finished, so an exception there leaves `result` as it was.
    result.assign(expanded.begin(), expanded.end());
    return ozo::rcOk;
  });
}

}  // namespace refhost
