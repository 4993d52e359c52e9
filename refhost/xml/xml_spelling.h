// How records are spelled in the host's XML storage (docs/formats.md, "XML storage"): the tags
// and attributes with a fixed meaning, element names of records and fields, and the text forms
// of numbers, booleans, texts and bytes. The record writer and reader share these.
#ifndef REFHOST_XML_XML_SPELLING_H_
#define REFHOST_XML_XML_SPELLING_H_

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "ozo/result.h"

namespace refhost::xml {

// Tags with a fixed meaning: a sequence element, a field or record whose name cannot be a tag,
// a base record part.
inline constexpr char kItemTag[] = "item";
inline constexpr char kFieldTag[] = "field";
inline constexpr char kRecordTag[] = "record";
inline constexpr char kBaseTag[] = "base";
// Attributes: the name of a "field" or "record" element; the record name of a base part or a
// held record; the type id of a held record; the encoding of a text or byte value.
inline constexpr char kNameAttribute[] = "name";
inline constexpr char kRecordAttribute[] = "record";
inline constexpr char kTypeAttribute[] = "type";
inline constexpr char kEncodingAttribute[] = "encoding";
inline constexpr char kHexEncoding[] = "hex";

// Parse options of every document the host reads: standard XML (escapes, line ends); a text
// of blanks alone in its element is kept (a text value), blanks between elements are not.
inline constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

// Raised inside the writer and reader: a result code, what went wrong (in English) and where,
// as the path of element names from the record down.
class SpellingError : public std::exception {
 public:
  SpellingError(ozo::ResultCode code, std::string reason)
      : code_(code), reason_(std::move(reason)) {}
  const char* what() const noexcept override { return reason_.c_str(); }
  // The result code the operation answers.
  ozo::ResultCode Code() const { return code_; }
  // Puts `step` (an element name) in front of the path.
  void Within(std::string_view step) {
    where_.insert(0, where_.empty() ? std::string(step) : std::string(step) + "/");
  }
  // The path and the reason: "items/item[2]/probability: 'abc' is not a number".
  std::string Message() const { return where_.empty() ? reason_ : where_ + ": " + reason_; }

 private:
  ozo::ResultCode code_;
  std::string reason_;
  std::string where_;
};

// Raises SpellingError(code, reason).
[[noreturn]] void Fail(ozo::ResultCode code, std::string reason);

// True when `name` is written as a tag itself: ASCII letters, digits, '_', '-' and '.', not
// beginning with a digit, '-', '.' or "xml" (any case), and none of the fixed tags.
bool IsPlainName(std::string_view name);

// True when `text` is valid UTF-8 holding only characters an XML 1.0 text keeps as they are
// (a carriage return would become a line feed, so it is excluded).
bool IsXmlText(std::string_view text);

// True when `text` (UTF-16) has no unpaired surrogate and only characters IsXmlText accepts.
bool IsXmlText(std::u16string_view text);

// Appends an element under `parent` for a field or record named `name`: the name as its tag
// when plain, else `generic_tag` with a name attribute. Raises std::bad_alloc when the document
// has no memory, SpellingError(rcBasesCorrupted) when the name is empty or not XML text.
pugi::xml_node AppendNamed(pugi::xml_node parent, const char* generic_tag, std::string_view name);

// Appends an element `tag` under `parent`; raises std::bad_alloc when the document has no memory.
pugi::xml_node AppendElement(pugi::xml_node parent, const char* tag);

// Sets an attribute; raises std::bad_alloc when the document has no memory.
void SetAttribute(pugi::xml_node element, const char* name, std::string_view value);

// The name that `element` stands for: its name attribute when its tag is `generic_tag`, else
// its tag.
std::string_view NameOf(pugi::xml_node element, const char* generic_tag);

// The text content of a value element (all its text and CDATA parts); SpellingError
// (rcInvalidType) when it holds elements.
std::string ValueText(pugi::xml_node element);

// Writes `text` (narrow) as the element's text: as it is when IsXmlText, else two hex digits
// per byte with encoding="hex".
void SetNarrowText(pugi::xml_node element, std::string_view text);
// Writes `text` (UTF-16) as the element's text: as UTF-8 when IsXmlText, else four hex digits
// per code unit with encoding="hex".
void SetWideText(pugi::xml_node element, std::u16string_view text);
// Reads the text SetNarrowText wrote; rcInvalidType for bad hex or another encoding.
std::string NarrowTextOf(pugi::xml_node element);
// Reads the text SetWideText wrote; rcInvalidType for bad hex or another encoding. Invalid
// UTF-8 becomes U+FFFD.
std::u16string WideTextOf(pugi::xml_node element);

// Bytes from hex digits (either case; blanks around are ignored); rcInvalidType for an odd
// count or a character that is not a hex digit.
std::string BytesOfHex(std::string_view text);

// The `size` bytes (1, 2, 4 or 8) at `value` as an unsigned decimal number.
std::string FormatNumber(const void* value, size_t size);
// Stores the decimal number `text` (blanks around are ignored, a leading '-' allowed) in the
// `size` bytes at `value`, two's complement for negatives. rcInvalidType when it is not a
// number; rcMoreThan above the unsigned maximum of `size` bytes; rcLessThan below the signed
// minimum.
void ParseNumber(std::string_view text, size_t size, void* value);
// "true" or "false".
const char* FormatBool(bool value);
// "true"/"1" or "false"/"0" (blanks around are ignored); rcInvalidType otherwise.
bool ParseBool(std::string_view text);

// The type id ozo::HexNumber wrote ("0x" with one to eight hex digits, either case);
// rcInvalidType otherwise.
uint32_t ParseTypeId(std::string_view text);

}  // namespace refhost::xml

#endif  // REFHOST_XML_XML_SPELLING_H_
