// Cost of one send decision (NeedToSend) with 10 and with 1,000 statistics in the settings,
// asked for every statistic in turn, on the reference host's services.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "SendChecker/send_checker.h"
#include "ozo/text.h"
#include "tests/support/common/temp_dir.h"
#include "tests/support/refhost/test_reference_host.h"

namespace {

// Writes a settings file of `count` statistics that pass every check into `folder`.
void WriteSettings(const vyn_test::TempDir& folder, int count) {
  std::ofstream file(folder.NarrowPath("vyn_helper.xml"));
  file << "<StatisticSettings><items>";
  for (int i = 0; i < count; ++i) {
    file << "<item><id>Statistic" << i << "</id><probability>100</probability><amount>1000"
         << "</amount><time>24</time><checkVyn>false</checkVyn><name>Statistic number " << i
         << "</name></item>";
  }
  file << "</items><streamItems/></StatisticSettings>";
}

void BM_NeedToSend(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  vyn_test::TempDir data;
  WriteSettings(data, count);
  {
    vyn_test::TestReferenceHost host(data.path());
    ozo::ref_ptr<vyn::IVynChecker> policy;
    if (vyn::SendCheckerFactory()->CreateInstance(host.locator(), vyn::IVynChecker::kId,
                                                  policy.put_void()) != ozo::rcOk) {
      state.SkipWithError("the send policy could not be created");
      return;
    }
    std::vector<ozo::types::wstring_t> ids;
    for (int i = 0; i < count; ++i) {
      std::u16string id = ozo::FromUtf8("Statistic" + std::to_string(i));
      ids.emplace_back(id.begin(), id.end());
    }
    size_t next = 0;
    for (auto _ : state) {
      benchmark::DoNotOptimize(policy->NeedToSend(ids[next]));
      next = next + 1 == ids.size() ? 0 : next + 1;
    }
  }
  state.SetLabel(std::to_string(count) + " statistics");
}
BENCHMARK(BM_NeedToSend)->Arg(10)->Arg(1000);

}  // namespace
