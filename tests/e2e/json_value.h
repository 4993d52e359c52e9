// A small JSON reader for the e2e tests, which check the CLI's --json output: objects, arrays,
// strings (with escapes; \u escapes below U+0080 only, which is all the CLI writes), integers,
// booleans and null.
#ifndef TESTS_E2E_JSON_VALUE_H_
#define TESTS_E2E_JSON_VALUE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vyn_e2e {

class JsonValue {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  // Reads one JSON document; raises std::runtime_error naming the offset of a syntax error.
  static JsonValue Parse(std::string_view text);

  // The kind of the value.
  Kind kind() const { return kind_; }
  // The value as each kind; raises std::runtime_error when it is of another kind.
  bool AsBool() const;
  int64_t AsInt() const;
  const std::string& AsString() const;
  const std::vector<JsonValue>& AsArray() const;
  // The member `key` of an object; raises when there is none.
  const JsonValue& operator[](const std::string& key) const;
  // The members of an object.
  const std::map<std::string, JsonValue>& AsObject() const;

 private:
  class Reader;

  Kind kind_ = Kind::kNull;
  bool flag_ = false;
  int64_t number_ = 0;
  std::string text_;
  std::vector<JsonValue> items_;
  std::map<std::string, JsonValue> members_;
};

}  // namespace vyn_e2e

#endif  // TESTS_E2E_JSON_VALUE_H_
