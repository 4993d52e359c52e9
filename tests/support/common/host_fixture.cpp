/*
 * Builds a locator that offers a counting allocator and a recording tracer, and checks at teardown
 * that neither has anything outstanding.
 */
#include "tests/support/common/host_fixture.h"

namespace vyn_test {

HostFixture::HostFixture()
    : locator_(ozo::MakeHostObject<TestLocator>()),
      allocator_(ozo::MakeHostObject<CountingAllocator>()),
      tracer_(ozo::MakeHostObject<RecordingTracer>()) {
  locator_->Add<ozo::IAllocator>(allocator_.get());
  locator_->Add<ozo::ITracer>(tracer_.get());
}

void HostFixture::TearDown() {
  // Clearing comes first so that services kept alive only by the locator are released before the
  // counts are read.
  locator_->Clear();
  EXPECT_EQ(allocator_->LiveBlocks(), 0) << "blocks of the host allocator were not freed";
  EXPECT_EQ(tracer_->OpenBuffers(), 0) << "trace buffers were not given back";
}

void HostFixture::WithoutAllocator() {
  locator_->Remove(ozo::IAllocator::kId);
}

void HostFixture::WithoutTracer() {
  locator_->Remove(ozo::ITracer::kId);
}

}  // namespace vyn_test
