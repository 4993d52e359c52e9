// A small JSON writer for the CLI's --json output.
#ifndef TOOLS_VYNHOST_JSON_WRITER_H_
#define TOOLS_VYNHOST_JSON_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vynhost {

class JsonWriter {
 public:
  // Opens an object or array; the key is used inside an object and ignored at the top.
  JsonWriter& BeginObject(std::string_view key = {});
  JsonWriter& EndObject();
  JsonWriter& BeginArray(std::string_view key = {});
  JsonWriter& EndArray();
  // Writes one member (inside an object) or element (inside an array, key empty).
  JsonWriter& Value(std::string_view key, std::string_view text);
  JsonWriter& Value(std::string_view key, const char* text) { return Value(key, std::string_view(text)); }
  JsonWriter& Value(std::string_view key, int64_t number);
  JsonWriter& Value(std::string_view key, bool flag);
  // The document written so far.
  const std::string& str() const { return out_; }

 private:
  void Key(std::string_view key);
  void Escaped(std::string_view text);

  std::string out_;
  bool first_ = true;
  int depth_ = 0;
};

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_JSON_WRITER_H_
