/*
 * Checks how one queue item is settled by taking it from queue "q", answering its callback by
 * hand, and then looking at what the queue still offers and at the byte counter. HandOut plays the
 * part of the send cycle and Answer that of the service, with no timer or sender involved. Each
 * test stores its items before HandOut, which expects one to be available.
 */
#include "pqueue_sender/buffer_response_callback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/runnable.h"
#include "tests/support/pqueue/pqueue_test_host.h"

namespace vyn {
namespace {

using Callback = PQueueSenderImpl::BufferResponseCallbackImpl;

class BufferResponseCallbackTest : public vyn_test::PQueueTestHost {
 protected:
  // The callback of the oldest item of queue "q", whose consumer only the callback keeps.
  ozo::ref_ptr<Callback> HandOut(std::string* data = nullptr) {
    ozo::ref_ptr<ozo::IAckConsumer> consumer;
    EXPECT_EQ(queues_->CreateAckConsumer(kPQueueOwner, "q", consumer.put()), ozo::rcOk);
    ozo::types::byte_range_t item{};
    uint64_t token = 0;
    EXPECT_EQ(consumer->GetNext(item, token), ozo::rcOk);
    if (data != nullptr) {
      data->assign(item.begin(), item.end());
    }
    ozo::Object<Callback, ozo::LocatorObjectFactory>* created = nullptr;
    EXPECT_EQ(
        ozo::LocatorObjectFactory::Create<Callback>(locator(), &created, consumer, token,
                                                    static_cast<uint32_t>(item.size()), &counters_),
        ozo::rcOk);
    // Adopt takes over the reference that Create handed out, so the reset in a test drops the last
    // one and runs the destructor.
    return ozo::ref_ptr<Callback>::Adopt(created);
  }
  void Answer(Callback* callback, ozo::ResultCode result) {
    static const unsigned char kBody[] = {1};
    callback->OnResponse(result, ozo::types::byte_range_t{kBody, kBody + 1});
  }

  // The callback holds a plain pointer to this, so it lives in the fixture, which outlasts the
  // callbacks local to a test body.
  PQueueSenderImpl::CycleCounters counters_;
};

TEST_F(BufferResponseCallbackTest, PositiveAnswerAcknowledgesAndCountsTheItemOnce) {
  StoreItems("q", {"first", "second"});
  std::string data;
  auto callback = HandOut(&data);
  EXPECT_EQ(data, "first");
  Answer(callback.get(), ozo::rcFalse);  // any result that is not a failure
  Answer(callback.get(), ozo::rcOk);     // a second answer changes nothing
  // "first" has five bytes; counting the second answer as well would give 10.
  EXPECT_EQ(counters_.acknowledged.load(), 5u);
  callback.reset();
  EXPECT_EQ(QueueItems("q"), std::vector<std::string>{"second"});
}

TEST_F(BufferResponseCallbackTest, NegativeAnswerRollsTheItemBack) {
  StoreItems("q", {"only"});
  auto callback = HandOut();
  Answer(callback.get(), ozo::rcOperationTimeout);
  EXPECT_EQ(counters_.acknowledged.load(), 0u);
  // Rolled back at once: a consumer gets it again while the callback still exists.
  EXPECT_EQ(QueueItems("q"), std::vector<std::string>{"only"});
}

TEST_F(BufferResponseCallbackTest, ItemWithoutAnswerIsRolledBackWhenTheCallbackGoes) {
  StoreItems("q", {"unanswered"});
  auto callback = HandOut();
  // QueueItems shows only what a consumer can still get, so a handed-out item is missing from it
  // without having been removed.
  EXPECT_TRUE(QueueItems("q").empty()) << "the item is handed out while the callback lives";
  callback.reset();
  EXPECT_EQ(QueueItems("q"), std::vector<std::string>{"unanswered"});
  EXPECT_EQ(counters_.acknowledged.load(), 0u);
}

TEST_F(BufferResponseCallbackTest, AnswersOnlyItsOwnInterface) {
  StoreItems("q", {"x"});
  auto callback = HandOut();
  ozo::ref_ptr<ozo::IObject> identity;
  ozo::ref_ptr<IResponseBuffCallback> response;
  ozo::ref_ptr<ozo::IRunnable> other;
  EXPECT_EQ(callback.As(identity), ozo::rcOk);
  EXPECT_EQ(callback.As(response), ozo::rcOk);
  // Both ids are mapped to the same base in Interfaces, so the two pointers must be one address.
  EXPECT_EQ(static_cast<void*>(identity.get()), static_cast<void*>(response.get()));
  EXPECT_EQ(callback.As(other), ozo::rcInterfaceNotSupported);
  // Its base IResponseCallback has no id of its own; no other id selects anything.
  for (ozo::InterfaceId id : {1u, 0x0000000Au, 0x5CCC5A9Au, 0x5CCC5A9Cu, 0xE8305A5Du, 0x80077A33u,
                              0xC439CE7Au, 0x152A241Eu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(testing::Message() << std::hex << "id 0x" << id);
    // Starts as a non-null value so that the check below proves a refused query clears the output.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(callback->QueryInterface(id, &out), ozo::rcInterfaceNotSupported);
    EXPECT_EQ(out, nullptr);
  }
}

}  // namespace
}  // namespace vyn
