// The small statistic records the demo sends: one record type per statistic, so that the
// statistic id the service stores (the record's type id) tells the statistics apart.
#ifndef TOOLS_VYNHOST_DEMO_RECORDS_H_
#define TOOLS_VYNHOST_DEMO_RECORDS_H_

#include <cstdint>

#include "ozo/record.h"
#include "ozo/types/containers.h"
#include "vyn/statistics_envelope.h"

namespace vynhost {

// A start of the product.
struct AppLaunch {
  ozo::types::wstring_t product;
  uint32_t build = 0;
  uint32_t sequence = 0;
  bool firstRun = false;
};
OZO_RECORD(AppLaunch, 0x5D7E0A01, "AppLaunch",
           ozo::Field(&AppLaunch::product, "product", ozo::kTypeWideString, ozo::kFlagNone),
           ozo::Field(&AppLaunch::build, "build", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&AppLaunch::sequence, "sequence", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&AppLaunch::firstRun, "firstRun", ozo::kTypeBool, ozo::kFlagNone));

// One use of a feature.
struct FeatureUse {
  ozo::types::wstring_t feature;
  uint32_t sequence = 0;
  uint64_t durationMs = 0;
};
OZO_RECORD(FeatureUse, 0x5D7E0A02, "FeatureUse",
           ozo::Field(&FeatureUse::feature, "feature", ozo::kTypeWideString, ozo::kFlagNone),
           ozo::Field(&FeatureUse::sequence, "sequence", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&FeatureUse::durationMs, "durationMs", ozo::kTypeInt64, ozo::kFlagNone));

// An error the product met.
struct ErrorReport {
  uint32_t code = 0;
  uint32_t sequence = 0;
  ozo::types::string_t component;
};
OZO_RECORD(ErrorReport, 0x5D7E0A03, "ErrorReport",
           ozo::Field(&ErrorReport::code, "code", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&ErrorReport::sequence, "sequence", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&ErrorReport::component, "component", ozo::kTypeString, ozo::kFlagNone));

// An answer to a survey shown on part of the machines only.
struct RegionalSurvey {
  ozo::types::string_t region;
  uint32_t sequence = 0;
};
OZO_RECORD(RegionalSurvey, 0x5D7E0A04, "RegionalSurvey",
           ozo::Field(&RegionalSurvey::region, "region", ozo::kTypeString, ozo::kFlagNone),
           ozo::Field(&RegionalSurvey::sequence, "sequence", ozo::kTypeInt32, ozo::kFlagNone));

// An event that must reach the service even across restarts (a persistent stream).
struct QueuedEvent {
  uint32_t sequence = 0;
  uint32_t run = 0;
  ozo::types::wstring_t text;
};
OZO_RECORD(QueuedEvent, 0x5D7E0A05, "QueuedEvent",
           ozo::Field(&QueuedEvent::sequence, "sequence", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&QueuedEvent::run, "run", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&QueuedEvent::text, "text", ozo::kTypeWideString, ozo::kFlagNone));

// The statistic whose payload is encrypted: its type id is the encrypted statistic id.
struct SecretReport {
  ozo::types::wstring_t account;
  uint32_t sequence = 0;
  ozo::types::bytes_t digest;
};
OZO_RECORD(SecretReport, vyn::kEncryptedStatisticId, "SecretReport",
           ozo::Field(&SecretReport::account, "account", ozo::kTypeWideString, ozo::kFlagNone),
           ozo::Field(&SecretReport::sequence, "sequence", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&SecretReport::digest, "digest", ozo::kTypeByte, ozo::kFlagVector));

// A statistic the settings do not list.
struct UnlistedProbe {
  uint32_t sequence = 0;
};
OZO_RECORD(UnlistedProbe, 0x5D7E0A06, "UnlistedProbe",
           ozo::Field(&UnlistedProbe::sequence, "sequence", ozo::kTypeInt32, ozo::kFlagNone));

// A free text sent by `vynhost send --text`.
struct OperatorNote {
  ozo::types::wstring_t text;
};
OZO_RECORD(OperatorNote, 0x5D7E0A07, "OperatorNote",
           ozo::Field(&OperatorNote::text, "text", ozo::kTypeWideString, ozo::kFlagNone));

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_DEMO_RECORDS_H_
