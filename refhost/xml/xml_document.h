// XML documents of the host's storages: parsed and checked, and written as UTF-8 with one
// element per line.
#ifndef REFHOST_XML_XML_DOCUMENT_H_
#define REFHOST_XML_XML_DOCUMENT_H_

#include <pugixml.hpp>

#include <string>
#include <string_view>

#include "ozo/result.h"

namespace refhost {

// Deepest nesting of elements a document may have (the document element is at depth 0): the
// deepest record the storage serializer writes (ozo::kStorageMaxDepth levels of at most three
// elements each) fits, with room for the elements around it.
inline constexpr int kMaxElementDepth = 100;

// Parses `bytes` into `document`: rcInvalidType unless it is well-formed XML with exactly one
// document element, no text outside it and no deeper nesting than kMaxElementDepth (the
// document is then empty and `problem`, when given, says what is wrong and where).
ozo::ResultCode ParseDocument(std::string_view bytes, pugi::xml_document& document,
                              std::string* problem = nullptr);

// True when `element` is an element that ParseDocument would accept, its own attributes and
// subtree, at the depth where it stands in its document.
bool IsSoundElement(pugi::xml_node element);

// How DocumentText lays out elements: one per line, indented by two blanks per level (for
// documents that people read and write), or without indentation (for the host's own state,
// whose size must not grow with the square of its nesting).
enum class TextLayout { kIndented, kFlat };

// Writes into `text` the document as UTF-8 text with an XML declaration, one element per line:
// rcInvalidSize when the text is larger than ozo::kXmlStorageMaxDocument, which ParseDocument's
// callers would refuse to read back (`text` is then empty).
ozo::ResultCode DocumentText(const pugi::xml_document& document, TextLayout layout,
                             std::string& text);

}  // namespace refhost

#endif  // REFHOST_XML_XML_DOCUMENT_H_
