// The test host on the reference host: HostFixture's locator over a TestReferenceHost in a fresh
// data folder. A test has every host service; swapped in on that locator are the counting
// allocator, the recording tracer (which the host's services trace into as well), an environment
// of the test's variables alone, and what else the test adds. What it removes is gone from the
// host's services too.
//
//   class MyTest : public vyn_test::ReferenceHostFixture {};
//   TEST_F(MyTest, X) { locator()->Add<ozo::ITimer>(timer); ... data_.NarrowPath("a.xml") ... }
#ifndef TESTS_SUPPORT_REFHOST_REFERENCE_HOST_FIXTURE_H_
#define TESTS_SUPPORT_REFHOST_REFERENCE_HOST_FIXTURE_H_

#include <map>
#include <string>

#include "tests/support/common/host_fixture.h"
#include "tests/support/common/temp_dir.h"
#include "tests/support/refhost/test_reference_host.h"

namespace vyn_test {

class ReferenceHostFixture : public HostFixture {
 protected:
  // Builds the host in `data_` under the locator.
  ReferenceHostFixture();

  // Offers an environment with Data and DataRoot = the data folder and `variables` besides, and
  // none of the process's variables.
  void SetVariables(std::map<std::string, std::string> variables);

  // The host's data root and data folder (%DataRoot% and %Data%).
  TempDir data_;
  // The reference host whose services the locator offers unless a test swaps them.
  TestReferenceHost host_;
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_REFHOST_REFERENCE_HOST_FIXTURE_H_
