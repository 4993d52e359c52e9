// The send policy's test host: the reference host in a fresh data folder, with counting
// membership and permission checks and a fixed clock.
//
//   class MyTest : public vyn_test::PolicyHostFixture {};
//   TEST_F(MyTest, X) { WritePlainSettings(Settings({Item({{"id", "S"}})})); auto p = Create(); }
#ifndef TESTS_SUPPORT_POLICY_POLICY_TEST_HOST_H_
#define TESTS_SUPPORT_POLICY_POLICY_TEST_HOST_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "SendChecker/policy_counters.h"
#include "host/host_object.h"
#include "refhost/persistent/host_persistent_storage.h"
#include "refhost/update_events/host_update_events.h"
#include "tests/support/common/counting_checks.h"
#include "tests/support/refhost/reference_host_fixture.h"
#include "vyn/persistent_stream.h"
#include "vyn/vyn_checker.h"

namespace vyn_test {

// Replaces the file time source by a clock the test sets, for the life of the object.
class FixedClock {
 public:
  explicit FixedClock(uint64_t now);
  ~FixedClock();
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

  void Set(uint64_t now);
  void Advance(uint64_t delta);
  uint64_t Now() const;
};

// One element of the settings file: <tag>text</tag> children in order (text is escaped).
using XmlFields = std::vector<std::pair<std::string, std::string>>;
// An <item> with `fields`.
std::string Item(const XmlFields& fields);
// A StatisticSettings document with the given <item> texts of `items` and `streams`.
std::string Settings(const std::vector<std::string>& items,
                     const std::vector<std::string>& streams = {});

class PolicyHostFixture : public ReferenceHostFixture {
 protected:
  // A file time in the middle of 2022.
  static constexpr uint64_t kStartTime = 133'000'000'000'000'000ull;

  PolicyHostFixture();
  void TearDown() override;

  // The data folder as %Data% gives it, with the trailing '/'.
  std::string DataFolder() const { return data_.path() + "/"; }
  // Writes `text` to `name` in the data folder (vyn_helper.xml by default).
  void WritePlainSettings(std::string_view text, std::string_view name = "vyn_helper.xml");
  // Writes `text` gzip-packed (through the host's packer) to `name` in the data folder.
  void WritePackedSettings(std::string_view text, std::string_view name = "vyn_helper.xms");
  // Writes raw bytes to `name` in the data folder.
  void WriteDataFile(std::string_view name, std::string_view bytes);
  // Removes `name` from the data folder.
  void RemoveDataFile(std::string_view name);

  // Creates the send policy through its class factory; the result code of CreateInstance.
  ozo::ResultCode Create(ozo::ref_ptr<vyn::IVynCheckerEx>& out);
  // Creates the send policy and expects it to succeed.
  ozo::ref_ptr<vyn::IVynCheckerEx> Create();
  // Drops the persistent storage in memory and opens its document again, as after a restart.
  void ReopenPersistentStorage();
  // The counters node as the persistent storage document holds it on disk, or an empty record
  // when there is none; `found` tells which.
  vyn::StatisticStorage SavedCounters(bool* found = nullptr);
  // The path of the persistent storage document.
  std::string PersistentStoragePath() const {
    return data_.NarrowPath(refhost::ReferenceHost::kPersistentStorageFile);
  }

  // The module's trace lines written by source file `file` (a base name such as
  // "settings_file.cpp"), each as "<level> <text after the prefix>", oldest first.
  std::vector<std::string> Messages(std::string_view file) const;
  // True when a line "<level> <text>" of any source file was written.
  bool Traced(int32_t level, std::string_view text) const;

  // Queries interface I of `policy`.
  template <class I, class P>
  static ozo::ref_ptr<I> As(const ozo::ref_ptr<P>& policy) {
    ozo::ref_ptr<I> out;
    EXPECT_EQ(policy.As(out), ozo::rcOk);
    return out;
  }

  FixedClock clock_{kStartTime};
  // The membership and permission checks the locator offers.
  ozo::ref_ptr<ozo::HostObject<CountingChecks>> checks_;
  // The persistent storage the locator offers: the host's until ReopenPersistentStorage.
  ozo::ref_ptr<ozo::HostObject<refhost::HostPersistentStorage>> storage_;
  // The host's update notifications.
  ozo::ref_ptr<ozo::HostObject<refhost::HostUpdateEvents>> updates_;
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_POLICY_POLICY_TEST_HOST_H_
