#include "refhost/xml/xml_document.h"

#include <cstring>
#include <string>

#include "host/xml_storage_factory.h"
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

// What is wrong with the attributes of `element`: it names one attribute twice (not well-formed
// XML, and the parser lets it through); empty when nothing is.
std::string AttributeProblem(pugi::xml_node element) {
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
    for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute()) {
      if (std::strcmp(a.name(), b.name()) == 0) {
        return std::string("an element names the attribute '") + a.name() + "' twice";
      }
    }
  }
  return {};
}

// What is wrong with `top` and the tree under it that the parser let through: an element
// whose attributes are unsound, or elements nested deeper than kMaxElementDepth counted from
// the document element (so that an element of a document is judged as the whole document
// would judge it); empty when nothing is.
std::string TreeProblem(pugi::xml_node top) {
  // The document depth of top's children: traverse counts from 0 there.
  int offset = 0;
  for (pugi::xml_node above = top; above.type() == pugi::node_element; above = above.parent()) {
    ++offset;
  }
  struct Finder : pugi::xml_tree_walker {
    explicit Finder(int offset) : offset(offset) {}
    const int offset;
    std::string problem;
    bool for_each(pugi::xml_node& node) override {
      if (depth() + offset >= kMaxElementDepth) {
        problem = "elements nest deeper than " + std::to_string(kMaxElementDepth);
        return false;
      }
      problem = AttributeProblem(node);
      return problem.empty();
    }
  } finder(offset);
  std::string problem = AttributeProblem(top);
  if (!problem.empty()) {
    return problem;
  }
  top.traverse(finder);
  return finder.problem;
}

}  // namespace

ozo::ResultCode ParseDocument(std::string_view bytes, pugi::xml_document& document,
                              std::string* problem) {
  // As a fragment, text outside the document element is kept, so that it can be refused.
  pugi::xml_parse_result parsed = document.load_buffer(
      bytes.data(), bytes.size(), xml::kParseOptions | pugi::parse_fragment, pugi::encoding_auto);
  if (parsed.status == pugi::status_out_of_memory) {
    document.reset();
    return ozo::rcOutOfMemory;
  }
  std::string found;
  if (!parsed) {
    found = std::string(parsed.description()) + " at byte " + std::to_string(parsed.offset);
  } else {
    int elements = 0;
    bool stray_text = false;
    for (pugi::xml_node child : document.children()) {
      elements += child.type() == pugi::node_element ? 1 : 0;
      stray_text = stray_text || child.type() == pugi::node_cdata ||
                   (child.type() == pugi::node_pcdata && !IsBlank(child.value()));
    }
    found = elements != 1 ? std::to_string(elements) + " document elements"
            : stray_text  ? std::string("text outside the document element")
                          : TreeProblem(document);
  }
  if (!found.empty()) {
    document.reset();
    if (problem != nullptr) {
      *problem = std::move(found);
    }
    return ozo::rcInvalidType;
  }
  return ozo::rcOk;
}

bool IsSoundElement(pugi::xml_node element) {
  return element.type() == pugi::node_element && TreeProblem(element).empty();
}

ozo::ResultCode DocumentText(const pugi::xml_document& document, TextLayout layout,
                             std::string& text) {
  text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  StringWriter writer(text);
  document.save(writer, layout == TextLayout::kIndented ? "  " : "",
                pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  if (text.size() > ozo::kXmlStorageMaxDocument) {
    text.clear();
    return ozo::rcInvalidSize;
  }
  return ozo::rcOk;
}

}  // namespace refhost
