/*
 * Holds one table of statistics that drives both sides of the demo: DemoRun makes and sends
 * records from it, and DemoSettings turns the same entries into the policy's rules. Each entry
 * carries a pointer to its maker function, which derives the record from the sequence and run
 * numbers alone, so repeated demos send equal content. A rule changed in the table therefore
 * changes the settings, while the outcome still depends on the machine id and the number of runs.
 */
#include "tools/vynhost/demo_plan.h"

#include <array>

#include "ozo/text.h"
#include "tools/vynhost/demo_files.h"
#include "tools/vynhost/demo_records.h"

namespace vynhost {
namespace {

// Copies unit by unit without converting, so a surrogate pair stays two elements.
ozo::types::wstring_t Wide(std::u16string_view text) {
  return ozo::types::wstring_t(text.begin(), text.end());
}

// The build tells the runs apart: 4101 in run 1, 4102 in run 2. The sequence goes on across the
// restart, so firstRun is true for one launch only; run 2 starts at sequence 30.
DemoRecord MakeLaunch(uint32_t sequence, uint32_t run) {
  AppLaunch launch;
  launch.product = Wide(u"vynhost demo");
  launch.build = 4100 + run;
  launch.sequence = sequence;
  launch.firstRun = sequence == 0;
  return DemoRecord::Of(std::move(launch));
}

DemoRecord MakeFeatureUse(uint32_t sequence, uint32_t) {
  static constexpr std::array<std::u16string_view, 4> kFeatures = {u"search", u"export", u"sync",
                                                                   u"préférences"};
  FeatureUse use;
  // The names repeat every four records: sequence 5 gives index 1, "export", with a duration of
  // 5017 ms.
  use.feature = Wide(kFeatures[sequence % kFeatures.size()]);
  use.sequence = sequence;
  use.durationMs = 1000ull * sequence + 17;
  return DemoRecord::Of(std::move(use));
}

DemoRecord MakeError(uint32_t sequence, uint32_t) {
  ErrorReport error;
  // Sequence 5 gives code 0x80070005 and, being odd, the component "scanner".
  error.code = 0x80070000u + sequence;
  error.sequence = sequence;
  error.component = sequence % 2 == 0 ? "updater" : "scanner";
  return DemoRecord::Of(std::move(error));
}

DemoRecord MakeSurvey(uint32_t sequence, uint32_t) {
  RegionalSurvey survey;
  survey.region = "north-" + std::to_string(sequence % 3);
  survey.sequence = sequence;
  return DemoRecord::Of(std::move(survey));
}

DemoRecord MakeQueuedEvent(uint32_t sequence, uint32_t run) {
  QueuedEvent event;
  event.sequence = sequence;
  event.run = run;
  std::u16string text =
      ozo::FromUtf8("queued event " + std::to_string(sequence) + " of run " + std::to_string(run));
  event.text = Wide(text);
  return DemoRecord::Of(std::move(event));
}

DemoRecord MakeSecret(uint32_t sequence, uint32_t) {
  SecretReport secret;
  secret.account = Wide(ozo::FromUtf8("account-" + std::to_string(1000 + sequence)));
  secret.sequence = sequence;
  for (uint32_t i = 0; i < 16; ++i) {
    // The cast keeps the low eight bits: for sequence 9 and i 15 the sum is 279 + 105 = 384,
    // stored as 128.
    secret.digest.push_back(static_cast<uint8_t>(sequence * 31 + i * 7));
  }
  return DemoRecord::Of(std::move(secret));
}

DemoRecord MakeProbe(uint32_t sequence, uint32_t) {
  UnlistedProbe probe;
  probe.sequence = sequence;
  return DemoRecord::Of(std::move(probe));
}

// Sets what every statistic needs; the other fields keep the defaults of DemoStatistic (listed,
// named path, probability 100), so BuildStatistics states only the differences.
DemoStatistic Statistic(std::u16string key, std::string name, uint32_t stat_id,
                        uint32_t records_per_run, DemoRecord (*make)(uint32_t, uint32_t)) {
  DemoStatistic statistic;
  statistic.key = std::move(key);
  statistic.name = std::move(name);
  statistic.stat_id = stat_id;
  statistic.records_per_run = records_per_run;
  statistic.make = make;
  return statistic;
}

// The array size must match the list returned at the end: a larger size would compile and leave an
// entry whose make is null.
std::array<DemoStatistic, 7> BuildStatistics() {
  // Every record of every launch, from half of the machines (this one included).
  DemoStatistic launch =
      Statistic(u"DemoLaunch", "Product launches", ozo::kRecordTypeId<AppLaunch>, 30, &MakeLaunch);
  // The share is in thousandths of a percent: 50000 is 50 %, which takes in the demo machine at
  // 15.21 %, while the survey's 10000 (10 %) does not.
  launch.users_percent = 50000;
  // Sampling: half of the records pass the random draw; sent under a service of their own.
  DemoStatistic feature = Statistic(u"DemoFeature", "Feature use (sampled)",
                                    ozo::kRecordTypeId<FeatureUse>, 40, &MakeFeatureUse);
  feature.probability = 50;
  feature.service = kDemoFeatureService;
  // A window: at most 20 records in 24 hours, counted across the restart.
  DemoStatistic error = Statistic(u"DemoError", "Error reports (20 a day)",
                                  ozo::kRecordTypeId<ErrorReport>, 15, &MakeError);
  // Two runs make 30 records: the 15 of run 1 fit, then 5 of run 2 reach the limit and the last 10
  // are refused.
  error.amount = 20;
  error.hours = 24;
  // A share of machines that leaves this one out.
  DemoStatistic survey = Statistic(u"DemoRegional", "Regional survey (10% of machines)",
                                   ozo::kRecordTypeId<RegionalSurvey>, 10, &MakeSurvey);
  survey.users_percent = 10000;
  // The encrypted statistic, sent by its id.
  DemoStatistic secret = Statistic(u"0x1b94b70b", "Encrypted report",
                                   ozo::kRecordTypeId<SecretReport>, 10, &MakeSecret);
  // Send takes no name, so the key has to spell the record's type id in hex; if that id changes,
  // the key must follow.
  secret.path = DemoSendPath::kUnnamed;
  // Not in the settings: the sender drops it even when nobody asks the policy first.
  DemoStatistic probe = Statistic(u"DemoUnlisted", "Unlisted probe",
                                  ozo::kRecordTypeId<UnlistedProbe>, 5, &MakeProbe);
  probe.listed = false;
  probe.path = DemoSendPath::kUnasked;
  // The persistent stream: through the queues, across the restart.
  DemoStatistic queued = Statistic(u"DemoQueued", "Queued events (persistent stream)",
                                   ozo::kRecordTypeId<QueuedEvent>, 60, &MakeQueuedEvent);
  // A stream id moves these records to the second pass of a run, after the direct ones were waited
  // for, and lets the delivery check accept repeats.
  queued.stream_id = kDemoStreamId;
  return {launch, feature, error, survey, secret, probe, queued};
}

}  // namespace

std::span<const DemoStatistic> DemoStatistics() {
  // Built on the first call and kept until the program ends: the span returned and the pointers
  // DemoRun stores in its outcomes refer to these elements.
  static const std::array<DemoStatistic, 7> statistics = BuildStatistics();
  return statistics;
}

vyn::StatisticSettings DemoSettings() {
  vyn::StatisticSettings settings;
  for (const DemoStatistic& statistic : DemoStatistics()) {
    if (!statistic.listed) {
      continue;
    }
    vyn::StatisticItem item;
    // The same key is passed to NeedToSend, which ties a record to this item.
    item.id = Wide(statistic.key);
    item.probability = statistic.probability;
    item.amount = statistic.amount;
    item.time = statistic.hours;
    item.usersPercent = statistic.users_percent;
    item.service = ozo::types::string_t(statistic.service);
    item.name = ozo::types::string_t(statistic.name);
    item.streamId = Wide(statistic.stream_id);
    settings.items.push_back(std::move(item));
  }
  // The P2P file storage stores a file only when the policy lets its statistic go.
  settings.items.push_back(DemoStorageItem());
  vyn::StatisticStreamItem stream;
  // The id must equal the streamId of the DemoQueued item above, which is how that statistic names
  // its stream.
  stream.id = Wide(kDemoStreamId);
  stream.sizeLimit = 1024;
  stream.overflowPolicy = 1;
  // DemoRun expects stream records under this service name, so both must change together.
  stream.service = "S";
  stream.checkVyn = true;
  settings.streamItems.push_back(std::move(stream));
  return settings;
}

}  // namespace vynhost
