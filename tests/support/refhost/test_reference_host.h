// The reference host that every test host builds on: each service of host/ as the reference host
// builds it from a configuration over one folder (its data root and data folder), so that a
// service added to the reference host reaches every test host. Test hosts swap services over it
// with a TestLocator whose fallback is this host's locator.
//
//   vyn_test::TestReferenceHost host(dir.path(), tracer);
//   locator->SetFallback(host.locator());
//   locator->Add<ozo::ITimer>(manual_timer);
#ifndef TESTS_SUPPORT_REFHOST_TEST_REFERENCE_HOST_H_
#define TESTS_SUPPORT_REFHOST_TEST_REFERENCE_HOST_H_

#include <string>

#include "host/tracer.h"
#include "ozo/ref_ptr.h"
#include "refhost/config/host_execution_mode.h"
#include "refhost/reference_host.h"

namespace vyn_test {

class TestReferenceHost : public refhost::ReferenceHost {
 public:
  // Builds the host over the existing `folder`. The host offers `tracer`, which its own services
  // trace into as well; without one it offers its own tracer, which traces nothing. Raises what
  // ReferenceHost raises.
  explicit TestReferenceHost(const std::string& folder, ozo::ref_ptr<ozo::ITracer> tracer = {});

  // The execution mode the host offers; a test switches it.
  refhost::HostExecutionMode& execution_mode() const { return *execution_mode_; }

 private:
  refhost::HostExecutionMode* execution_mode_ = nullptr;
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_REFHOST_TEST_REFERENCE_HOST_H_
