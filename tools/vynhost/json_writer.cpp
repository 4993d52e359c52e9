/*
 * Appends JSON to one string as the calls come in. first_ tells whether the next item needs a
 * comma before it, and depth_ whether a key may be written. Nothing records which kind of
 * container is open, so the caller must pair the Begin and End calls, give keys inside objects and
 * leave them empty inside arrays.
 */
#include "tools/vynhost/json_writer.h"

#include <cstdio>

namespace vynhost {

// For members a = 1 and b = true, the first call writes "a": and clears first_, so the second puts
// a comma before "b":.
void JsonWriter::Key(std::string_view key) {
  if (!first_) {
    out_ += ',';
  }
  first_ = false;
  if (depth_ > 0 && !key.empty()) {
    Escaped(key);
    out_ += ':';
  }
}

void JsonWriter::Escaped(std::string_view text) {
  out_ += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\t':
        out_ += "\\t";
        break;
      case '\r':
        out_ += "\\r";
        break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would be negative and be
        // escaped as control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof(escape), "\\u%04x", c);
          out_ += escape;
        } else {
          out_ += c;
        }
    }
  }
  out_ += '"';
}

JsonWriter& JsonWriter::BeginObject(std::string_view key) {
  Key(key);
  out_ += '{';
  first_ = true;
  ++depth_;
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  out_ += '}';
  // The closed container is itself an item of its parent, so whatever follows needs a comma, even
  // if the container was empty.
  first_ = false;
  --depth_;
  return *this;
}

JsonWriter& JsonWriter::BeginArray(std::string_view key) {
  Key(key);
  out_ += '[';
  first_ = true;
  ++depth_;
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  out_ += ']';
  first_ = false;
  --depth_;
  return *this;
}

JsonWriter& JsonWriter::Value(std::string_view key, std::string_view text) {
  Key(key);
  Escaped(text);
  return *this;
}

JsonWriter& JsonWriter::Value(std::string_view key, int64_t number) {
  Key(key);
  out_ += std::to_string(number);
  return *this;
}

JsonWriter& JsonWriter::Value(std::string_view key, bool flag) {
  Key(key);
  out_ += flag ? "true" : "false";
  return *this;
}

}  // namespace vynhost
