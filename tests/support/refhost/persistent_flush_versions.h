// Tests: the two versions of a node that persistent_flush_child writes in turn.
#ifndef TESTS_SUPPORT_REFHOST_PERSISTENT_FLUSH_VERSIONS_H_
#define TESTS_SUPPORT_REFHOST_PERSISTENT_FLUSH_VERSIONS_H_

#include <string>

#include "ozo/text.h"
#include "tests/support/refhost/test_settings_records.h"

namespace refhost_test {

// The node the versions are written to.
inline constexpr char kFlushNode[] = "send_checker_root";

// Version 0 has 400 items, version 1 has 900 with other ids, so that any mixture is seen.
inline StatisticSettings VersionSettings(int version) {
  StatisticSettings settings;
  int count = version == 0 ? 400 : 900;
  for (int i = 0; i < count; ++i) {
    StatisticItem& item = settings.items.emplace_back();
    std::u16string id = ozo::WidenAscii("v" + std::to_string(version) + "-" + std::to_string(i));
    item.id.assign(id.begin(), id.end());
    item.probability = static_cast<uint16_t>(i % 101);
    std::string params = "version " + std::to_string(version);
    item.params.assign(params.data(), params.size());
  }
  return settings;
}

}  // namespace refhost_test

#endif  // TESTS_SUPPORT_REFHOST_PERSISTENT_FLUSH_VERSIONS_H_
