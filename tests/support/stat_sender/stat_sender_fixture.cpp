#include "tests/support/stat_sender/stat_sender_fixture.h"

#include "vyn/persistent_stream.h"
#include "vyn/pqueue_sender.h"
#include "vyn/stat_info_provider.h"

namespace vyn_test {

void StatSenderFixture::SetUp() {
  locator()->Add<ozo::IAsyncBufferSender>(cloud_.get());
  locator()->Add<ozo::ISyncBufferSender>(cloud_.get());
  locator()->Add<ozo::IBinarySerializer>(serializer_);
  locator()->Add<vyn::IVynPersistentStream>(policy_.get());
  locator()->Add<vyn::IVynStatInfoProvider>(policy_.get());
  locator()->Add<vyn::IPQueueSender>(queue_.get());
}

}  // namespace vyn_test
