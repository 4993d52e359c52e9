#include "refhost/xml/xml_document.h"

#include <cstring>

#include "refhost/xml/xml_spelling.h"

namespace refhost {
namespace {

// Collects what pugixml writes.
class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string& text) : text_(text) {}
  void write(const void* data, size_t size) override {
    text_.append(static_cast<const char*>(data), size);
  }

 private:
  std::string& text_;
};

// True when `text` holds only XML blanks.
bool IsBlank(const char* text) {
  return text[std::strspn(text, " \t\r\n")] == 0;
}

// True when an element of `document` names one attribute twice (not well-formed XML, which
// the parser lets through).
bool HasRepeatedAttribute(const pugi::xml_document& document) {
  struct Finder : pugi::xml_tree_walker {
    bool found = false;
    bool for_each(pugi::xml_node& node) override {
      for (pugi::xml_attribute a = node.first_attribute(); a && !found; a = a.next_attribute()) {
        for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute()) {
          if (std::strcmp(a.name(), b.name()) == 0) {
            found = true;
            break;
          }
        }
      }
      return !found;
    }
  } finder;
  const_cast<pugi::xml_document&>(document).traverse(finder);
  return finder.found;
}

}  // namespace

ozo::ResultCode ParseDocument(std::string_view bytes, pugi::xml_document& document) {
  // As a fragment, text outside the document element is kept, so that it can be refused.
  pugi::xml_parse_result parsed = document.load_buffer(
      bytes.data(), bytes.size(), xml::kParseOptions | pugi::parse_fragment, pugi::encoding_auto);
  if (parsed.status == pugi::status_out_of_memory) {
    document.reset();
    return ozo::rcOutOfMemory;
  }
  int elements = 0;
  bool stray_text = false;
  for (pugi::xml_node child : document.children()) {
    elements += child.type() == pugi::node_element ? 1 : 0;
    stray_text = stray_text || child.type() == pugi::node_cdata ||
                 (child.type() == pugi::node_pcdata && !IsBlank(child.value()));
  }
  if (!parsed || elements != 1 || stray_text || HasRepeatedAttribute(document)) {
    document.reset();
    return ozo::rcInvalidType;
  }
  return ozo::rcOk;
}

std::string DocumentText(const pugi::xml_document& document) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  StringWriter writer(text);
  document.save(writer, "  ", pugi::format_indent | pugi::format_no_declaration,
                pugi::encoding_utf8);
  return text;
}

}  // namespace refhost
