#include "tests/support/refhost/reference_host_fixture.h"

namespace vyn_test {

ReferenceHostFixture::ReferenceHostFixture()
    : host_(data_.path(), ozo::ref_ptr<ozo::ITracer>(tracer())) {
  locator()->SetFallback(host_.locator());
}

}  // namespace vyn_test
