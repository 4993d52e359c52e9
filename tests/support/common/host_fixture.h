// The small test host: a locator preloaded with a counting allocator and a recording tracer, for
// tests that name every service they need. ReferenceHostFixture (tests/support/refhost/) puts the
// same locator over the reference host's services.
//
//   class MyTest : public vyn_test::HostFixture {};
//   TEST_F(MyTest, Works) { locator()->Add<IFoo>(fake); ... EXPECT_TRUE(tracer()->Contains("x")); }
#ifndef TESTS_SUPPORT_COMMON_HOST_FIXTURE_H_
#define TESTS_SUPPORT_COMMON_HOST_FIXTURE_H_

#include <gtest/gtest.h>

#include "host/host_object.h"
#include "tests/support/common/counting_allocator.h"
#include "tests/support/common/recording_tracer.h"
#include "tests/support/common/test_locator.h"

namespace vyn_test {

class HostFixture : public ::testing::Test {
 protected:
  HostFixture();
  // Withdraws every service and checks that nothing allocated through the host is left.
  void TearDown() override;

  ozo::HostObject<TestLocator>* locator() const { return locator_.get(); }
  ozo::HostObject<CountingAllocator>* allocator() const { return allocator_.get(); }
  ozo::HostObject<RecordingTracer>* tracer() const { return tracer_.get(); }

  // Removes the allocator (or the tracer) from the locator.
  void WithoutAllocator();
  void WithoutTracer();

 private:
  ozo::ref_ptr<ozo::HostObject<TestLocator>> locator_;
  ozo::ref_ptr<ozo::HostObject<CountingAllocator>> allocator_;
  ozo::ref_ptr<ozo::HostObject<RecordingTracer>> tracer_;
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_COMMON_HOST_FIXTURE_H_
