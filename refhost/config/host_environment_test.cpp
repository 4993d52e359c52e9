/*
 * Checks reference expansion on three levels: Expand with a fixed map and a fake process callback,
 * ExpandEnvironmentString with a caller-supplied allocator, and an environment built from a loaded
 * configuration file. The first two use FakeProcess to stay independent of the real environment,
 * while the last sets real process variables and removes them at the end.
 */
#include "refhost/config/host_environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>

#include "host/host_object.h"
#include "ozo/text.h"
#include "refhost/config/host_config.h"
#include "refhost/host_allocator.h"
#include "tests/support/common/temp_dir.h"

namespace refhost {
namespace {

// The returned callback owns the map, so it stays valid after the argument is gone. A missing name
// gives nullopt, which is distinct from an empty value.
EnvironmentLookup FakeProcess(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    auto value = values.find(name);
    if (value == values.end()) {
      return std::nullopt;
    }
    return value->second;
  };
}

// Data exists in both sources with different values, so "/d" in the results proves that the map
// wins; HOME is only in the process source.
TEST(HostEnvironmentTest, ExpandsKnownNamesAndKeepsEverythingElseAsWritten) {
  auto environment = ozo::MakeHostObject<HostEnvironment>(
      std::map<std::string, std::string>{
          {"Data", "/d"}, {"DataRoot", "/r"}, {"Empty", ""}, {"Loop", "%Data%"}, {"Ünï", "wert ✓"}},
      FakeProcess({{"HOME", "/home/u"}, {"Data", "/from/process"}}));
  struct Case {
    std::u16string text;
    std::u16string expanded;
  };
  // In "50% of %Data%" the first two percent signs enclose " of ", which is unknown; that text is
  // kept and the second sign then opens %Data%. Names are case-sensitive, so %data% stays as
  // written.
  const Case cases[] = {
      {u"%Data%/", u"/d/"},
      {u"%DataRoot%/p2p_cache/", u"/r/p2p_cache/"},
      {u"a%Data%b%DataRoot%c", u"a/db/rc"},
      {u"%PCID%", u"%PCID%"},
      {u"%data%", u"%data%"},
      {u"%HOME%", u"/home/u"},
      {u"%Empty%x", u"x"},
      {u"%Loop%", u"%Data%"},
      {u"%Ünï%", u"wert ✓"},
      {u"", u""},
      {u"100%", u"100%"},
      {u"%", u"%"},
      {u"%%", u"%%"},
      {u"%%Data%", u"%/d"},
      {u"%Unknown%%Data%", u"%Unknown%/d"},
      {u"50% of %Data%", u"50% of /d"},
      {u"%Data", u"%Data"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(environment->Expand(c.text), c.expanded)
        << "text: " << ozo::ToUtf8(c.text) << " got: " << ozo::ToUtf8(environment->Expand(c.text));
  }
}

TEST(HostEnvironmentTest, SlotFillsTheCallersStringFromItsAllocator) {
  auto allocator = ozo::MakeHostObject<HostAllocator>();
  auto environment = ozo::MakeHostObject<HostEnvironment>(
      std::map<std::string, std::string>{{"DataRoot", "/var/lib/vyn"}}, FakeProcess({}));
  {
    // The inner scope destroys the string before the final count of live blocks, which must then
    // be zero.
    ozo::types::wstring_t result{ozo::types::Allocator<char16_t>(allocator.get())};
    ASSERT_EQ(
        environment->ExpandEnvironmentString(u"%DataRoot%/p2p_cache/ and a long tail", result),
        ozo::rcOk);
    EXPECT_EQ(std::u16string(result.begin(), result.end()),
              u"/var/lib/vyn/p2p_cache/ and a long tail");
    // A live block here shows that the characters came from the allocator given to the string.
    EXPECT_GT(allocator->LiveBlocks(), 0);
    EXPECT_EQ(environment->ExpandEnvironmentString(nullptr, result), ozo::rcInvalidArgument);
  }
  EXPECT_EQ(allocator->LiveBlocks(), 0);
}

TEST(HostEnvironmentTest, ConfigurationVariablesComeFirstThenTheProcessEnvironment) {
  vyn_test::TempDir dir;
  std::string settings = dir.NarrowPath("host.conf");
  {
    FILE* file = fopen(settings.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("data_root = /srv/vyn/\nvar.PCID = machine-7\nvar.VYNHOST_TEST_SHADOWED = file\n", file);
    // Closing flushes the buffered text, so the loader below reads the complete file.
    fclose(file);
  }
  ASSERT_EQ(setenv("VYNHOST_TEST_SHADOWED", "process", 1), 0);
  ASSERT_EQ(setenv("VYNHOST_TEST_ONLY_PROCESS", "from process", 1), 0);
  HostConfig config = LoadHostConfig(settings, FakeProcess({}));
  // No callback is passed here, yet a variable set only with setenv is found below: the default
  // source reads the process environment.
  auto environment = ozo::MakeHostObject<HostEnvironment>(config.EnvironmentVariables());
  // The trailing slash of data_root is dropped: %DataRoot% yields /srv/vyn, and %Data% is the data
  // directory below it.
  EXPECT_EQ(environment->Expand(u"%Data%/|%DataRoot%/|%PCID%"),
            u"/srv/vyn/data/|/srv/vyn/|machine-7");
  EXPECT_EQ(environment->Expand(u"%VYNHOST_TEST_SHADOWED% %VYNHOST_TEST_ONLY_PROCESS%"),
            u"file from process");
  // setenv changes the whole test process, so both names are removed for later tests.
  unsetenv("VYNHOST_TEST_SHADOWED");
  unsetenv("VYNHOST_TEST_ONLY_PROCESS");
}

}  // namespace
}  // namespace refhost
