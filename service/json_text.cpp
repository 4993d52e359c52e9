/*
 * Dumps without indentation; the replace handler keeps invalid UTF-8 from raising an exception.
 */
#include "service/json_text.h"

namespace vynd {

std::string JsonText(const JsonDocument& document) {
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vynd
