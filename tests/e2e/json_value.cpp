/*
 * Parses JSON text by recursive descent into a tree of JsonValue nodes, and hands the nodes out
 * through accessors that throw when the kind is wrong. Parse runs a Reader over the text: Document
 * reads one value and rejects anything but blanks after it, while Value calls itself for nested
 * arrays and objects and String for keys and texts. They share the offset at_, which only moves
 * forward and which Fail puts into the error message.
 */
#include "tests/e2e/json_value.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vyn_e2e {

// Nested in JsonValue so that it can fill the private fields directly. It holds only a view, so
// the text must outlive it; Parse uses it as a temporary within one call.
class JsonValue::Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  JsonValue Document() {
    JsonValue value = Value(0);
    SkipBlanks();
    if (at_ != text_.size()) {
      Fail("text after the document");
    }
    return value;
  }

 private:
  // The outermost value has depth 0, so 65 nested brackets pass and the 66th fails. The limit
  // bounds the recursion of Value and with it the stack.
  static constexpr int kMaxDepth = 64;

  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(at_));
  }

  void SkipBlanks() {
    // std::isspace is undefined for negative values, which bytes from 0x80 up would be where char
    // is signed; hence the cast.
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) {
      ++at_;
    }
  }

  bool Take(char c) {
    SkipBlanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  void Expect(char c) {
    if (!Take(c)) {
      Fail(std::string("expected '") + c + "'");
    }
  }

  // Does not look at what follows the word: "truex" yields true and leaves the "x" for the caller
  // to reject. At the end of the text substr gives an empty view, which matches no word.
  bool TakeWord(std::string_view word) {
    if (text_.substr(at_, word.size()) == word) {
      at_ += word.size();
      return true;
    }
    return false;
  }

  JsonValue Value(int depth) {
    if (depth > kMaxDepth) {
      Fail("nesting too deep");
    }
    SkipBlanks();
    JsonValue value;
    if (Take('{')) {
      value.kind_ = Kind::kObject;
      // The empty object is handled before the loop, so a comma must be followed by another
      // member: {"a":1,} fails in String.
      if (!Take('}')) {
        do {
          SkipBlanks();
          std::string key = String();
          Expect(':');
          // Assigns rather than inserts, so a repeated key keeps its last value: {"a":1,"a":2}
          // gives 2.
          value.members_[key] = Value(depth + 1);
        } while (Take(','));
        Expect('}');
      }
    } else if (Take('[')) {
      value.kind_ = Kind::kArray;
      if (!Take(']')) {
        do {
          value.items_.push_back(Value(depth + 1));
        } while (Take(','));
        Expect(']');
      }
    } else if (at_ < text_.size() && text_[at_] == '"') {
      value.kind_ = Kind::kString;
      value.text_ = String();
    } else if (TakeWord("true")) {
      value.kind_ = Kind::kBool;
      value.flag_ = true;
    } else if (TakeWord("false")) {
      value.kind_ = Kind::kBool;
    } else if (TakeWord("null")) {
      value.kind_ = Kind::kNull;
    } else {
      value.kind_ = Kind::kNumber;
      const char* begin = text_.data() + at_;
      // Reads a decimal int64_t. For 12.5 it stops after 12, and the caller then fails on the
      // ".5". A number out of range, a stray character and the end of the text all set ec.
      auto [end, ec] = std::from_chars(begin, text_.data() + text_.size(), value.number_);
      if (ec != std::errc()) {
        Fail("expected a value");
      }
      at_ += static_cast<size_t>(end - begin);
    }
    return value;
  }

  std::string String() {
    if (at_ >= text_.size() || text_[at_] != '"') {
      Fail("expected a string");
    }
    ++at_;
    std::string out;
    while (at_ < text_.size() && text_[at_] != '"') {
      char c = text_[at_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) {
        Fail("unfinished escape");
      }
      char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'u': {
          unsigned code = 0;
          auto [end, ec] = std::from_chars(
              text_.data() + at_, text_.data() + std::min(at_ + 4, text_.size()), code, 16);
          if (ec != std::errc() || end != text_.data() + at_ + 4 || code >= 0x80) {
            Fail("unsupported \\u escape");
          }
          at_ += 4;
          out += static_cast<char>(code);
          break;
        }
        default:
          Fail("unknown escape");
      }
    }
    if (at_ >= text_.size()) {
      Fail("unfinished string");
    }
    ++at_;
    return out;
  }

  std::string_view text_;
  size_t at_ = 0;
};

JsonValue JsonValue::Parse(std::string_view text) {
  return Reader(text).Document();
}

namespace {

[[noreturn]] void WrongKind(const char* wanted) {
  throw std::runtime_error(std::string("JSON: the value is not ") + wanted);
}

}  // namespace

bool JsonValue::AsBool() const {
  if (kind_ != Kind::kBool) {
    WrongKind("a boolean");
  }
  return flag_;
}

int64_t JsonValue::AsInt() const {
  if (kind_ != Kind::kNumber) {
    WrongKind("a number");
  }
  return number_;
}

const std::string& JsonValue::AsString() const {
  if (kind_ != Kind::kString) {
    WrongKind("a string");
  }
  return text_;
}

const std::vector<JsonValue>& JsonValue::AsArray() const {
  if (kind_ != Kind::kArray) {
    WrongKind("an array");
  }
  return items_;
}

const std::map<std::string, JsonValue>& JsonValue::AsObject() const {
  if (kind_ != Kind::kObject) {
    WrongKind("an object");
  }
  return members_;
}

const JsonValue& JsonValue::operator[](const std::string& key) const {
  // AsObject throws for a value of another kind before the lookup starts, and find, unlike the
  // map's own operator[], adds no member for an unknown key.
  const auto& members = AsObject();
  auto it = members.find(key);
  if (it == members.end()) {
    throw std::runtime_error("JSON: no member \"" + key + "\"");
  }
  return it->second;
}

}  // namespace vyn_e2e
