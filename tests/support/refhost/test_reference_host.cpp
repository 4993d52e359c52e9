#include "tests/support/refhost/test_reference_host.h"

#include <stdexcept>
#include <utility>

#include "host/service_locator.h"

namespace vyn_test {
namespace {

// The configuration of a test host over `folder`: nothing traced by the host's own tracer.
refhost::HostConfig FolderConfig(const std::string& folder) {
  refhost::HostConfig config;
  config.data_root = folder;
  config.data_folder = folder;
  config.trace_level = 0;
  return config;
}

}  // namespace

TestReferenceHost::TestReferenceHost(const std::string& folder, ozo::ref_ptr<ozo::ITracer> tracer)
    : ReferenceHost(FolderConfig(folder),
                    [tracer = std::move(tracer)](auto own) { return tracer ? tracer : own; }) {
  auto mode = ozo::QueryService<ozo::IExecutionModeProvider>(locator());
  execution_mode_ = dynamic_cast<refhost::HostExecutionMode*>(mode.get());
  if (execution_mode_ == nullptr) {
    throw std::logic_error("the reference host offers no switchable execution mode");
  }
}

}  // namespace vyn_test
