/*
 * Turns the raw query of a listing request into a checked store filter, and the rows found into
 * one JSON text. Parameter names are checked before values, and a value that breaks its rule ends
 * the parse with TargetError, so a returned query holds only values in range. On the way out,
 * times and base64 payloads go through the two text helpers. The functions share no state and can
 * be called in any order.
 */
#include "service/statistics_listing.h"

#include <chrono>
#include <cstdio>

#include "ozo/hex_text.h"
#include "service/json_text.h"
#include "service/number_text.h"
#include "service/request_target.h"
#include "vyn/statistics_envelope.h"

namespace vynd {
namespace {}  // namespace

ListingQuery ParseListingQuery(std::string_view query) {
  auto params = ParseQuery(query);
  if (!params) {
    throw TargetError("the query is not percent-encoded correctly");
  }
  // A misspelled name is refused here; ignored, it would silently widen the listing.
  for (const auto& [name, value] : *params) {
    if (name != "service" && name != "stat_id" && name != "after" && name != "limit" &&
        name != "encoding") {
      throw TargetError(
          "unknown query parameter; known are service, stat_id, after, limit and encoding");
    }
  }
  ListingQuery parsed;
  parsed.filter.service = SingleValue(*params, "service");
  // An absent parameter leaves the filter's optional empty, which means no filtering, while a
  // present but empty "stat_id=" is refused.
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
    // The INT64_MAX bound above keeps this cast from turning negative.
    parsed.filter.after_id = static_cast<int64_t>(*after);
  }
  if (auto text = SingleValue(*params, "limit")) {
    auto limit = ParseUnsigned(*text, kMaxListLimit, true);
    // ParseUnsigned is given only an upper bound, so zero needs its own check.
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
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    size_t left = bytes.size() - i;
    // Bytes fill the 24-bit group from the top and absent ones stay zero. "fo" gives 0x666F00,
    // whose first three sextets 25, 38 and 60 write "Zm8", and '=' stands for the missing third
    // byte.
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

std::string UtcTimeText(int64_t ms) {
  using namespace std::chrono;
  sys_time<milliseconds> when{milliseconds(ms)};
  // floor rounds towards the past, so the time of day is never negative: -1 ms is 23:59:59.999 on
  // 1969-12-31.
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
  JsonDocument statistics = JsonDocument::array();
  for (const StoredStatistic& row : rows) {
    // A service name may hold bytes that are not UTF-8 and cannot appear unchanged in JSON text,
    // so service_hex carries them exactly.
    statistics.push_back({
        {"id", row.id},
        {"time", UtcTimeText(row.received_ms)},
        {"time_ms", row.received_ms},
        {"service", row.service},
        {"service_hex", ozo::HexOfBytes(row.service.data(), row.service.size())},
        {"session", row.session},
        {"kind", row.kind},
        {"stat_id", row.stat_id},
        {"stat_id_hex", ozo::HexNumber(row.stat_id)},
        {"form", vyn::PayloadFormName(row.form)},
        {"key_id", row.key_id},
        {"payload_size", row.payload.size()},
        {"payload", hex ? ozo::HexOfBytes(row.payload) : Base64Text(row.payload)},
    });
  }
  // The count covers the rows in this answer, not all that match in the store.
  return JsonText({{"count", rows.size()},
                   {"encoding", hex ? "hex" : "base64"},
                   {"statistics", std::move(statistics)}});
}

}  // namespace vynd
