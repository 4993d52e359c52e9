/*
 * Defines how names, texts, numbers, booleans and type ids are spelled in XML and read back. Names
 * and texts that XML can carry are written as they are; others fall back to a generic tag with a
 * name attribute or to hex digits marked by an encoding attribute, and the reading functions
 * recognize the form by that tag or attribute. Input that breaks the rules ends in Fail, which
 * throws SpellingError, while failed pugixml allocations become std::bad_alloc. The functions
 * share no state.
 */
#include "refhost/xml/xml_spelling.h"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>

#include "ozo/hex_text.h"
#include "ozo/text.h"

namespace refhost::xml {
namespace {

// True for the characters XML 1.0 allows in a document, without the carriage return.
bool IsXmlCharacter(char32_t c) {
  // The carriage return is left out because XML parsers turn it into a line feed, so it would not
  // come back unchanged. Surrogates, U+FFFE and U+FFFF lie outside the ranges.
  return c == 0x9 || c == 0xA || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// `text` without the XML blanks (space, tab, line feed, carriage return) around it.
std::string_view Trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r";
  size_t first = text.find_first_not_of(kBlanks);
  // Text of blanks alone gives an empty view; without this test the substr below would start at
  // npos and throw. For " 42\n" the first and last positions are 1 and 2, giving two characters,
  // "42".
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The text of a value as quoted in a reason, cut to a readable length.
std::string Quote(std::string_view text) {
  constexpr size_t kShown = 40;
  std::string quoted = "'";
  // substr stops at the end of a shorter text, so only texts of more than 40 bytes are cut and
  // marked with dots.
  quoted.append(text.substr(0, kShown));
  if (text.size() > kShown) {
    quoted.append("...");
  }
  quoted.push_back('\'');
  return quoted;
}

// The encoding attribute of a value element: false for none, true for hex; another one fails.
bool IsHexEncoded(pugi::xml_node element) {
  pugi::xml_attribute encoding = element.attribute(kEncodingAttribute);
  if (!encoding) {
    return false;
  }
  // The comparison is exact. An unknown encoding is refused because its digits or symbols would
  // otherwise be stored as if they were the text itself.
  if (std::strcmp(encoding.value(), kHexEncoding) != 0) {
    Fail(ozo::rcInvalidType, "unknown encoding " + Quote(encoding.value()));
  }
  return true;
}

}  // namespace

// Does not return. Functions such as ParseBool rely on this and have no return statement after the
// call.
void Fail(ozo::ResultCode code, std::string reason) {
  throw SpellingError(code, std::move(reason));
}

// Decides whether a name can serve as an element's tag. The four generic tags are excluded because
// a field with such a name would be mistaken for an item, base part or generic element on reading.
bool IsPlainName(std::string_view name) {
  if (name.empty() || name == kItemTag || name == kFieldTag || name == kRecordTag ||
      name == kBaseTag) {
    return false;
  }
  char first = name.front();
  // An XML name cannot start with a digit, a hyphen or a dot.
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_')) {
    return false;
  }
  // XML reserves names that begin with "xml" in any mix of cases. Setting bit 0x20 turns an ASCII
  // capital into its small letter, so 'X' (0x58) becomes 'x' (0x78).
  if (name.size() >= 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' &&
      (name[2] | 0x20) == 'l') {
    return false;
  }
  // XML allows more characters than these, but a name using others is simply written through the
  // name attribute instead.
  for (char c : name) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-' || c == '.';
    if (!allowed) {
      return false;
    }
  }
  return true;
}

bool IsXmlText(std::string_view text) {
  // Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
  for (size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    // The leading bits give the number of bytes that follow: 0xE2 shifted right by 4 is 0xE, so
    // two follow. The value 4 marks a byte that cannot start a character, such as a continuation
    // byte.
    size_t extra = lead < 0x80           ? 0
                   : (lead >> 5) == 0x6  ? 1
                   : (lead >> 4) == 0xE  ? 2
                   : (lead >> 3) == 0x1E ? 3
                                         : 4;
    // The second test refuses a sequence cut off by the end of the text, and so keeps the loop
    // below within bounds.
    if (extra == 4 || text.size() - i <= extra) {
      return false;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // following bytes. For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC.
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      c = (c << 6) | (next & 0x3F);
    }
    constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    // A value below the minimum for its length is an overlong form: C0 80 decodes to 0, which is
    // less than 0x80. Surrogates and values above U+10FFFF fail in IsXmlCharacter.
    if (c < kMinimum[extra] || !IsXmlCharacter(c)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

bool IsXmlText(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate needs a low one right after it. A low surrogate standing alone skips this
      // branch and is refused by IsXmlCharacter.
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
        return false;
      }
      // Joins the pair and steps over its second half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (!IsXmlCharacter(c)) {
      return false;
    }
  }
  return true;
}

pugi::xml_node AppendElement(pugi::xml_node parent, const char* tag) {
  pugi::xml_node element = parent.append_child(tag);
  if (!element) {
    throw std::bad_alloc();
  }
  return element;
}

void SetAttribute(pugi::xml_node element, const char* name, std::string_view value) {
  // pugixml wants a zero-terminated string, which a view does not promise. The attribute is
  // appended without looking for one of the same name, so set each name once per element;
  // ParseDocument refuses duplicates.
  std::string copy(value);
  pugi::xml_attribute attribute = element.append_attribute(name);
  if (!attribute || !attribute.set_value(copy.c_str())) {
    throw std::bad_alloc();
  }
}

// Uses the name as the tag when IsPlainName allows it, else `generic_tag` with a name attribute. A
// name that fits neither is refused before anything is appended, so `parent` stays unchanged.
pugi::xml_node AppendNamed(pugi::xml_node parent, const char* generic_tag, std::string_view name) {
  if (IsPlainName(name)) {
    return AppendElement(parent, std::string(name).c_str());
  }
  if (name.empty() || !IsXmlText(name)) {
    Fail(ozo::rcBasesCorrupted, "the name " + Quote(name) + " cannot be written in XML");
  }
  pugi::xml_node element = AppendElement(parent, generic_tag);
  SetAttribute(element, kNameAttribute, name);
  return element;
}

// Reverses AppendNamed. A generic element without a name attribute yields an empty view; the
// result points into the document and lasts only as long as the string there.
std::string_view NameOf(pugi::xml_node element, const char* generic_tag) {
  if (std::strcmp(element.name(), generic_tag) == 0) {
    return element.attribute(kNameAttribute).value();
  }
  return element.name();
}

// Joins all text and CDATA parts, because a comment kept in the tree splits a text in two: 12 and
// 34 around it read as "1234". Blanks are kept, since they may belong to a text; the number,
// boolean and hex parsers trim for themselves.
std::string ValueText(pugi::xml_node element) {
  std::string text;
  for (pugi::xml_node part : element.children()) {
    switch (part.type()) {
      case pugi::node_pcdata:
      case pugi::node_cdata:
        text.append(part.value());
        break;
      case pugi::node_element:
        // An element inside a value is refused rather than skipped, so misplaced content does not
        // vanish unnoticed.
        Fail(ozo::rcInvalidType, std::string("a value holds the element <") + part.name() + ">");
      default:
        break;
    }
  }
  return text;
}

void SetNarrowText(pugi::xml_node element, std::string_view text) {
  // An empty text leaves the element without content or encoding attribute, and NarrowTextOf reads
  // that as empty again.
  if (text.empty()) {
    return;
  }
  std::string value;
  // IsXmlText also refuses zero characters, so the C string passed to pugixml below is not cut
  // short; a text containing one is written in hex.
  if (IsXmlText(text)) {
    value.assign(text);
  } else {
    SetAttribute(element, kEncodingAttribute, kHexEncoding);
    value = ozo::HexOfBytes(text.data(), text.size());
  }
  if (!element.text().set(value.c_str())) {
    throw std::bad_alloc();
  }
}

void SetWideText(pugi::xml_node element, std::u16string_view text) {
  if (text.empty()) {
    return;
  }
  std::string value;
  if (IsXmlText(text)) {
    value = ozo::ToUtf8(text);
  } else {
    SetAttribute(element, kEncodingAttribute, kHexEncoding);
    value.reserve(text.size() * 4);
    for (char16_t unit : text) {
      // Writes four digits per code unit, highest first: 0x0041 becomes "0041". WideTextOf relies
      // on this order.
      for (int shift = 12; shift >= 0; shift -= 4) {
        value.push_back(ozo::kHexDigits[(unit >> shift) & 0xF]);
      }
    }
  }
  if (!element.text().set(value.c_str())) {
    throw std::bad_alloc();
  }
}

std::string NarrowTextOf(pugi::xml_node element) {
  bool hex = IsHexEncoded(element);
  std::string text = ValueText(element);
  return hex ? BytesOfHex(text) : text;
}

std::u16string WideTextOf(pugi::xml_node element) {
  bool hex = IsHexEncoded(element);
  std::string text = ValueText(element);
  if (!hex) {
    return ozo::FromUtf8(text);
  }
  std::string bytes = BytesOfHex(text);
  // Each code unit takes two bytes, so the six digits "004100", which are three bytes, are
  // refused.
  if (bytes.size() % 2 != 0) {
    Fail(ozo::rcInvalidType, "a hex wide text needs four digits per code unit");
  }
  std::u16string wide(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i) {
    // Rebuilds the unit with the high byte first: bytes 0x00 and 0x41 give 0x0041. The casts to
    // unsigned char keep bytes from 0x80 up from being sign-extended into the other half.
    wide[i] = static_cast<char16_t>((static_cast<unsigned char>(bytes[2 * i]) << 8) |
                                    static_cast<unsigned char>(bytes[2 * i + 1]));
  }
  return wide;
}

// Blanks around the digits are accepted, blanks between them are not. Empty text gives no bytes.
std::string BytesOfHex(std::string_view text) {
  text = Trim(text);
  if (text.size() % 2 != 0) {
    Fail(ozo::rcInvalidType, "hex bytes need two digits each");
  }
  std::string bytes(text.size() / 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    int high = ozo::HexDigitValue(text[2 * i]);
    int low = ozo::HexDigitValue(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      Fail(ozo::rcInvalidType, Quote(text) + " is not hex");
    }
    // The first digit is the high half: "1F" gives 1 * 16 + 15 = 31.
    bytes[i] = static_cast<char>((high << 4) | low);
  }
  return bytes;
}

// Writes the bits as an unsigned number whatever the field's signedness, so a 16-bit -1 is written
// as "65535", which ParseNumber turns back into the same bits. Sizes other than 1, 2 and 4 copy 8
// bytes, so `value` must then have that many. memcpy spares the wider values any alignment
// requirement.
std::string FormatNumber(const void* value, size_t size) {
  uint64_t number = 0;
  switch (size) {
    case 1:
      number = *static_cast<const uint8_t*>(value);
      break;
    case 2: {
      uint16_t v;
      std::memcpy(&v, value, sizeof(v));
      number = v;
      break;
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, value, sizeof(v));
      number = v;
      break;
    }
    default:
      std::memcpy(&number, value, sizeof(number));
      break;
  }
  return std::to_string(number);
}

// Accepts signed and unsigned spellings for the same width, because only the size is known: one
// byte takes -128 to 255. Nothing is stored until all checks have passed.
void ParseNumber(std::string_view text, size_t size, void* value) {
  std::string_view digits = Trim(text);
  bool negative = !digits.empty() && digits.front() == '-';
  if (negative) {
    digits.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // On overflow from_chars still points past the last digit, so a number that is too long counts
  // as digits and is reported as out of range, not as something other than a number.
  bool all_digits = !digits.empty() && end == digits.data() + digits.size();
  for (char c : digits) {
    all_digits = all_digits && c >= '0' && c <= '9';
  }
  if (!all_digits) {
    Fail(ozo::rcInvalidType, Quote(text) + " is not a number");
  }
  // For 8 bytes the shift would be by 64, which is undefined, hence the separate case. For 1 byte
  // the limits are 255 and, below, a magnitude of 128.
  uint64_t unsigned_max =
      size >= 8 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << (8 * size)) - 1;
  uint64_t negative_max = uint64_t{1} << (8 * size - 1);  // magnitude of the signed minimum
  // Has to come before the width check: after an overflow from_chars leaves the magnitude at 0,
  // which would pass as fitting.
  if (error == std::errc::result_out_of_range) {
    Fail(negative ? ozo::rcLessThan : ozo::rcMoreThan, Quote(text) + " is out of range");
  }
  if (negative ? magnitude > negative_max : magnitude > unsigned_max) {
    Fail(negative ? ozo::rcLessThan : ozo::rcMoreThan,
         Quote(text) + " does not fit " + std::to_string(size * 8) + " bits");
  }
  // Negation modulo 2^64 gives the two's complement bits, and the narrowing casts keep the low
  // ones: -1 in one byte becomes 255.
  uint64_t bits = negative ? uint64_t{0} - magnitude : magnitude;
  switch (size) {
    case 1:
      *static_cast<uint8_t*>(value) = static_cast<uint8_t>(bits);
      break;
    case 2: {
      auto v = static_cast<uint16_t>(bits);
      std::memcpy(value, &v, sizeof(v));
      break;
    }
    case 4: {
      auto v = static_cast<uint32_t>(bits);
      std::memcpy(value, &v, sizeof(v));
      break;
    }
    default:
      std::memcpy(value, &bits, sizeof(bits));
      break;
  }
}

const char* FormatBool(bool value) {
  return value ? "true" : "false";
}

// Also takes 1 and 0, which FormatBool does not write. Case matters, so "True" is refused.
bool ParseBool(std::string_view text) {
  std::string_view word = Trim(text);
  if (word == "true" || word == "1") {
    return true;
  }
  if (word == "false" || word == "0") {
    return false;
  }
  Fail(ozo::rcInvalidType, Quote(text) + " is not a boolean (true or false)");
}

uint32_t ParseTypeId(std::string_view text) {
  std::string_view digits = Trim(text);
  // Ten characters are "0x" and eight digits, exactly 32 bits, so the loop below cannot lose high
  // digits; three are the shortest with a digit at all.
  if (digits.size() < 3 || digits.size() > 10 || digits[0] != '0' ||
      (digits[1] != 'x' && digits[1] != 'X')) {
    Fail(ozo::rcInvalidType, Quote(text) + " is not a type id (0x and hex digits)");
  }
  uint32_t id = 0;
  for (char c : digits.substr(2)) {
    int v = ozo::HexDigitValue(c);
    if (v < 0) {
      Fail(ozo::rcInvalidType, Quote(text) + " is not a type id (0x and hex digits)");
    }
    // Each digit moves the earlier ones up by four bits: "0x1F" goes from 1 to 16 + 15 = 31.
    id = (id << 4) | static_cast<uint32_t>(v);
  }
  return id;
}

}  // namespace refhost::xml
