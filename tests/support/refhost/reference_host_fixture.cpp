/*
 * Puts the test's locator over a reference host built in the temporary folder, then swaps in an
 * environment holding only chosen variables.
 */
#include "tests/support/refhost/reference_host_fixture.h"

#include <optional>
#include <utility>

#include "refhost/config/host_environment.h"

namespace vyn_test {

ReferenceHostFixture::ReferenceHostFixture()
    : host_(data_.path(), ozo::ref_ptr<ozo::ITracer>(tracer())) {
  locator()->SetFallback(host_.locator());
  SetVariables({});
}

void ReferenceHostFixture::SetVariables(std::map<std::string, std::string> variables) {
  // Both folders are written after the caller's map arrives, so a test cannot override them.
  variables["Data"] = data_.path();
  variables["DataRoot"] = data_.path();
  locator()->Add<ozo::IEnvironment>(ozo::MakeHostObject<refhost::HostEnvironment>(
      std::move(variables), [](const std::string&) { return std::optional<std::string>(); }));
}

}  // namespace vyn_test
