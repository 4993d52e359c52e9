#include "service/statistics_listing.h"

#include <chrono>
#include <cstdio>

#include "ozo/hex_text.h"
#include "service/number_text.h"
#include "service/request_target.h"
#include "vyn/statistics_envelope.h"

namespace vynd {
namespace {

// Length of the valid UTF-8 sequence at the start of `text`, or 0.
size_t Utf8SequenceLength(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  auto continuation = [&](size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  unsigned char lead = byte(0);
  if (lead < 0x80) {
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    return continuation(1) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2)) {
      return 0;
    }
    // No overlong forms and no surrogates.
    if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F)) {
      return 0;
    }
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) {
      return 0;
    }
    if ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) > 0x8F)) {
      return 0;
    }
    return 4;
  }
  return 0;
}

// The bytes of `text`.
std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

ListingQuery ParseListingQuery(std::string_view query) {
  auto params = ParseQuery(query);
  if (!params) {
    throw TargetError("the query is not percent-encoded correctly");
  }
  for (const auto& [name, value] : *params) {
    if (name != "service" && name != "stat_id" && name != "after" && name != "limit" &&
        name != "encoding") {
      throw TargetError(
          "unknown query parameter; known are service, stat_id, after, limit and encoding");
    }
  }
  ListingQuery parsed;
  parsed.filter.service = SingleValue(*params, "service");
  if (auto text = SingleValue(*params, "stat_id")) {
    auto id = ParseUnsigned(*text, UINT32_MAX, true);
    if (!id) {
      throw TargetError("stat_id must be a number from 0 to 0xFFFFFFFF");
    }
    parsed.filter.stat_id = static_cast<uint32_t>(*id);
  }
  if (auto text = SingleValue(*params, "after")) {
    auto after = ParseUnsigned(*text, INT64_MAX, true);
    if (!after) {
      throw TargetError("after must be a row id from 0 to 9223372036854775807");
    }
    parsed.filter.after_id = static_cast<int64_t>(*after);
  }
  if (auto text = SingleValue(*params, "limit")) {
    auto limit = ParseUnsigned(*text, kMaxListLimit, true);
    if (!limit || *limit == 0) {
      throw TargetError("limit must be a number from 1 to " + std::to_string(kMaxListLimit));
    }
    parsed.filter.limit = static_cast<uint32_t>(*limit);
  }
  if (auto text = SingleValue(*params, "encoding")) {
    if (*text == "hex") {
      parsed.encoding = PayloadEncoding::kHex;
    } else if (*text == "base64") {
      parsed.encoding = PayloadEncoding::kBase64;
    } else {
      throw TargetError("encoding must be hex or base64");
    }
  }
  return parsed;
}

std::string Base64Text(std::span<const uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    size_t left = bytes.size() - i;
    uint32_t group = uint32_t{bytes[i]} << 16;
    if (left > 1) {
      group |= uint32_t{bytes[i + 1]} << 8;
    }
    if (left > 2) {
      group |= bytes[i + 2];
    }
    text += kAlphabet[(group >> 18) & 0x3F];
    text += kAlphabet[(group >> 12) & 0x3F];
    text += left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    text += left > 2 ? kAlphabet[group & 0x3F] : '=';
  }
  return text;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    size_t length = Utf8SequenceLength(text);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
      continue;
    }
    char c = text.front();
    if (length > 1) {
      out.append(text.substr(0, length));
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += c;
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

std::string UtcTimeText(int64_t ms) {
  using namespace std::chrono;
  sys_time<milliseconds> when{milliseconds(ms)};
  sys_days day = floor<days>(when);
  year_month_day date(day);
  hh_mm_ss<milliseconds> time(when - day);
  char text[40];
  std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}

std::string ListingJson(const std::vector<StoredStatistic>& rows, PayloadEncoding encoding) {
  const bool hex = encoding == PayloadEncoding::kHex;
  std::string out = "{\"count\":" + std::to_string(rows.size()) +
                    ",\"encoding\":" + JsonString(hex ? "hex" : "base64") + ",\"statistics\":[";
  bool first = true;
  for (const StoredStatistic& row : rows) {
    if (!first) {
      out += ',';
    }
    first = false;
    out += "{\"id\":" + std::to_string(row.id);
    out += ",\"time\":" + JsonString(UtcTimeText(row.received_ms));
    out += ",\"time_ms\":" + std::to_string(row.received_ms);
    out += ",\"service\":" + JsonString(row.service);
    out += ",\"service_hex\":" + JsonString(ozo::HexOfBytes(AsBytes(row.service)));
    out += ",\"session\":" + JsonString(row.session);
    out += ",\"kind\":" + std::to_string(row.kind);
    out += ",\"stat_id\":" + std::to_string(row.stat_id);
    out += ",\"stat_id_hex\":" + JsonString(ozo::HexNumber(row.stat_id));
    out += ",\"form\":" + JsonString(vyn::PayloadFormName(row.form));
    out += ",\"key_id\":" + std::to_string(row.key_id);
    out += ",\"payload_size\":" + std::to_string(row.payload.size());
    out +=
        ",\"payload\":" + JsonString(hex ? ozo::HexOfBytes(row.payload) : Base64Text(row.payload));
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace vynd
