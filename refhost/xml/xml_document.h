// XML documents of the host's storages: parsed and checked, and written as indented UTF-8.
#ifndef REFHOST_XML_XML_DOCUMENT_H_
#define REFHOST_XML_XML_DOCUMENT_H_

#include <pugixml.hpp>

#include <string>
#include <string_view>

#include "ozo/result.h"

namespace refhost {

// Parses `bytes` into `document`: rcInvalidType unless it is well-formed XML with exactly one
// document element and no text outside it (the document is then empty).
ozo::ResultCode ParseDocument(std::string_view bytes, pugi::xml_document& document);

// The document as UTF-8 text with an XML declaration, indented by two blanks.
std::string DocumentText(const pugi::xml_document& document);

}  // namespace refhost

#endif  // REFHOST_XML_XML_DOCUMENT_H_
