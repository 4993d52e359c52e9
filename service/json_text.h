// JSON documents as the service and the CLI write them: nlohmann-json documents that keep their
// members in the order they were set, written as compact text. A string member may hold any
// bytes (a service name is any bytes): what is not valid UTF-8 is written as U+FFFD (one for
// each invalid byte, one for a cut sequence), so the text is always valid JSON.
#ifndef SERVICE_JSON_TEXT_H_
#define SERVICE_JSON_TEXT_H_

#include <nlohmann/json.hpp>
#include <string>

namespace vynd {

// A JSON document whose object members keep the order they were set in.
using JsonDocument = nlohmann::ordered_json;

// The compact text of `document`, without a line end.
std::string JsonText(const JsonDocument& document);

}  // namespace vynd

#endif  // SERVICE_JSON_TEXT_H_
