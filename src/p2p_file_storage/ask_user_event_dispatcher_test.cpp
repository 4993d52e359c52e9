/*
 * Creates the dispatcher through its factory and uses it from both sides: sinks come and go
 * through the subscription interface, and events called on the events interface are passed on to
 * them in order of subscription. The sinks write each event and their own destruction into one
 * journal, so a single comparison covers delivery, order and lifetime. The fixture's allocator and
 * tracer show what the dispatcher allocates and which errors it reports.
 */
#include "p2p_file_storage/ask_user_event_dispatcher.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "ozo/module_lock.h"
#include "tests/support/common/host_fixture.h"

namespace vyn {
namespace {

// A sink that writes its name and the event into a shared journal.
class JournalSink : public IPersistentConfirmedAskUserEvents {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<IPersistentConfirmedAskUserEvents, ozo::IObject,
                                                IPersistentConfirmedAskUserEvents>>;
  JournalSink(std::string name, std::vector<std::string>* journal, ozo::ResultCode answer)
      : name_(std::move(name)), journal_(journal), answer_(answer) {}
  // Marks the moment the last reference goes, which lets tests see who still keeps a sink alive.
  ~JournalSink() { journal_->push_back(name_ + " released"); }

  ozo::ResultCode OnObjectAdded(const uint8_t* md5) override {
    // The first byte is enough to recognise the hash: the fixture's value reads "added 7".
    journal_->push_back(name_ + " added " + std::to_string(md5[0]));
    return answer_;
  }
  ozo::ResultCode OnObjectRemoved(const uint8_t* md5) override {
    journal_->push_back(name_ + " removed " + std::to_string(md5[0]));
    return answer_;
  }

 private:
  std::string name_;
  // Not owned; the journal must outlive the sink, whose destructor still writes to it.
  std::vector<std::string>* journal_;
  ozo::ResultCode answer_;
};

// A sink that (against the rules) lets an exception out of its event.
class RaisingSink : public IPersistentConfirmedAskUserEvents {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<IPersistentConfirmedAskUserEvents, ozo::IObject,
                                                IPersistentConfirmedAskUserEvents>>;
  // Raises on one event only, so the other can show that the dispatcher still works afterwards.
  ozo::ResultCode OnObjectAdded(const uint8_t*) override { throw std::runtime_error("sink broke"); }
  ozo::ResultCode OnObjectRemoved(const uint8_t*) override { return ozo::rcOk; }
};

class AskUserEventDispatcherTest : public vyn_test::HostFixture {
 protected:
  void SetUp() override {
    ozo::IObjectFactory* factory = nullptr;
    ASSERT_EQ(ozoGetObjectFactoryForTest(&factory), ozo::rcOk);
    ASSERT_EQ(factory->CreateInstance(locator(), 0, subscription_.put_void()), ozo::rcOk);
    // Both references lead to the same object, so the fixture holds two counts on it.
    ASSERT_EQ(subscription_.As(events_), ozo::rcOk);
  }
  void TearDown() override {
    // Both references go first, so the dispatcher and its sink list, which uses the host
    // allocator's memory, can be gone before the base class's teardown runs.
    events_.reset();
    subscription_.reset();
    HostFixture::TearDown();
  }
  // Turns the factory pointer into a result code, so that SetUp can assert on it like on the other
  // calls.
  static ozo::ResultCode ozoGetObjectFactoryForTest(ozo::IObjectFactory** factory) {
    *factory = AskUserEventDispatcherFactory();
    return *factory != nullptr ? ozo::rcOk : ozo::rcNotImplemented;
  }
  ozo::ref_ptr<ozo::HostObject<JournalSink>> Sink(const std::string& name,
                                                  ozo::ResultCode answer = ozo::rcOk) {
    // The reference returned belongs to the test; a subscription takes another one, so a sink
    // lives until both are gone.
    return ozo::MakeHostObject<JournalSink>(name, &journal_, answer);
  }

  // Sets the first byte to 7 and the other fifteen to zero.
  std::array<uint8_t, 16> md5_{7};
  // Declared before the references below: members are destroyed in reverse order, so a sink
  // released late still finds the journal.
  std::vector<std::string> journal_;
  ozo::ref_ptr<IPersistentConfirmedAskUserEventsSubscription> subscription_;
  ozo::ref_ptr<IPersistentConfirmedAskUserEvents> events_;
};

TEST_F(AskUserEventDispatcherTest, SubscribingTwiceKeepsOneEntry) {
  auto s1 = Sink("S1");
  EXPECT_EQ(subscription_->Subscribe(s1.get()), ozo::rcOk);
  EXPECT_EQ(subscription_->Subscribe(s1.get()), ozo::rcOk);
  EXPECT_EQ(events_->OnObjectAdded(md5_.data()), ozo::rcOk);
  // A second entry for the same sink would have written the line twice. S1 is still held here, so
  // no release is recorded.
  EXPECT_EQ(journal_, std::vector<std::string>{"S1 added 7"});
}

TEST_F(AskUserEventDispatcherTest, UnsubscribeKeepsTheOrderOfTheOthers) {
  auto s1 = Sink("S1");
  auto s2 = Sink("S2");
  auto s3 = Sink("S3");
  for (auto* sink : {s1.get(), s2.get(), s3.get()}) {
    subscription_->Subscribe(sink);
  }
  EXPECT_EQ(subscription_->Unsubscribe(s2.get()), ozo::rcOk);
  // Unsubscribing has already dropped the dispatcher's reference, so this one is the last and "S2
  // released" comes first in the journal.
  s2.reset();
  EXPECT_EQ(events_->OnObjectRemoved(md5_.data()), ozo::rcOk);
  EXPECT_EQ(journal_, (std::vector<std::string>{"S2 released", "S1 removed 7", "S3 removed 7"}));
}

TEST_F(AskUserEventDispatcherTest, FailingSinkDoesNotStopTheFanOut) {
  auto s1 = Sink("S1", ozo::rcAccessDenied);
  auto s2 = Sink("S2");
  subscription_->Subscribe(s1.get());
  subscription_->Subscribe(s2.get());
  // The code a sink answers is not passed back: S1's rcAccessDenied neither reaches the caller nor
  // keeps the event from S2.
  EXPECT_EQ(events_->OnObjectAdded(md5_.data()), ozo::rcOk);
  EXPECT_EQ(journal_, (std::vector<std::string>{"S1 added 7", "S2 added 7"}));
}

TEST_F(AskUserEventDispatcherTest, EventsWithoutSubscribersAndUnknownUnsubscribeSucceed) {
  EXPECT_EQ(events_->OnObjectAdded(md5_.data()), ozo::rcOk);
  auto stranger = Sink("X");
  // Removing a sink that was never added is a success, whereas subscribing null is an invalid
  // argument.
  EXPECT_EQ(subscription_->Unsubscribe(stranger.get()), ozo::rcOk);
  EXPECT_EQ(subscription_->Subscribe(nullptr), ozo::rcInvalidArgument);
  EXPECT_TRUE(journal_.empty());
}

TEST_F(AskUserEventDispatcherTest,
       SubscribeWithoutMemoryAnswersTheBoundaryCodeAndKeepsNoReference) {
  auto s1 = Sink("S1");
  auto s2 = Sink("S2");
  ASSERT_EQ(subscription_->Subscribe(s1.get()), ozo::rcOk);
  // Counted after the first subscription, so the block that holds S1 is part of the baseline.
  int blocks = allocator()->LiveBlocks();
  allocator()->SetFailing(true);  // the sink list cannot grow for a second sink
  // The std::bad_alloc must not leave the interface call: it is traced and answered as
  // rcUnspecifiedError.
  EXPECT_EQ(subscription_->Subscribe(s2.get()), ozo::rcUnspecifiedError);
  allocator()->SetFailing(false);
  EXPECT_EQ(allocator()->LiveBlocks(), blocks);
  EXPECT_EQ(tracer()->Texts(ozo::kTraceError),
            std::vector<std::string>{
                "vynhlp\tEventDispatcherEx::Subscribe() std::exception std::bad_alloc"});
  // The failed growth has left the old list intact, so S1 still gets its event.
  EXPECT_EQ(events_->OnObjectAdded(md5_.data()), ozo::rcOk);
  // S2 dies at once, which proves that the failed call kept no reference to it.
  s2.reset();
  EXPECT_EQ(journal_, (std::vector<std::string>{"S1 added 7", "S2 released"}));
  auto s3 = Sink("S3");
  // Subscribing works again once memory is back.
  EXPECT_EQ(subscription_->Subscribe(s3.get()), ozo::rcOk);
}

TEST_F(AskUserEventDispatcherTest, ASinkThatRaisesEndsTheEventAtItsBoundary) {
  auto raising = ozo::MakeHostObject<RaisingSink>();
  ASSERT_EQ(subscription_->Subscribe(raising.get()), ozo::rcOk);
  // Unlike a failing answer, an exception does change the result, and it is traced under the name
  // of the firing routine.
  EXPECT_EQ(events_->OnObjectAdded(md5_.data()), ozo::rcUnspecifiedError);
  EXPECT_EQ(
      tracer()->Texts(ozo::kTraceError),
      std::vector<std::string>{"vynhlp\tEventDispatcherEx::Fire() std::exception sink broke"});
  // The raised exception has not left the dispatcher unusable: the next event succeeds.
  EXPECT_EQ(events_->OnObjectRemoved(md5_.data()), ozo::rcOk);
}

TEST_F(AskUserEventDispatcherTest, TheSinkListLivesInTheHostAllocatorsMemory) {
  int blocks = allocator()->LiveBlocks();
  auto s1 = Sink("S1");
  ASSERT_EQ(subscription_->Subscribe(s1.get()), ozo::rcOk);
  // The first sink costs exactly one block of host memory.
  EXPECT_EQ(allocator()->LiveBlocks(), blocks + 1);
  EXPECT_EQ(subscription_->Unsubscribe(s1.get()), ozo::rcOk);
}

TEST_F(AskUserEventDispatcherTest, ReleasingTheDispatcherReleasesEverySinkOnce) {
  auto s1 = Sink("S1");
  auto s2 = Sink("S2");
  subscription_->Subscribe(s1.get());
  subscription_->Subscribe(s2.get());
  s1.reset();
  s2.reset();
  // The test's own references are gone, so only the dispatcher keeps the sinks alive.
  EXPECT_TRUE(journal_.empty());
  // Read while dispatcher and sinks all exist. Two sinks and the dispatcher then go, yet the count
  // falls by one: the dispatcher holds a module lock and these sinks do not.
  int32_t before = ozo::ModuleLockCount().load();
  events_.reset();
  // The second of the two references; dropping it destroys the dispatcher, which lets its sinks go
  // in order of subscription.
  subscription_.reset();
  EXPECT_EQ(journal_, (std::vector<std::string>{"S1 released", "S2 released"}));
  EXPECT_EQ(ozo::ModuleLockCount().load(), before - 1);
}

TEST_F(AskUserEventDispatcherTest, BothSidesReportTheSameIdentity) {
  ozo::ref_ptr<ozo::IObject> from_events;
  ozo::ref_ptr<ozo::IObject> from_subscription;
  ASSERT_EQ(events_.As(from_events), ozo::rcOk);
  ASSERT_EQ(subscription_.As(from_subscription), ozo::rcOk);
  // Callers may compare IObject pointers to learn whether two interfaces belong to one object, so
  // either side must give the same one.
  EXPECT_EQ(from_events.get(), from_subscription.get());
  EXPECT_EQ(static_cast<void*>(from_subscription.get()), static_cast<void*>(subscription_.get()));
  ozo::ref_ptr<IPersistentConfirmedAskUserEvents> events_again;
  ASSERT_EQ(subscription_.As(events_again), ozo::rcOk);
  // Asking again from the other side gives the same pointer, not a new object.
  EXPECT_EQ(events_again.get(), events_.get());
}

TEST_F(AskUserEventDispatcherTest, BothSidesRefuseEveryOtherIdAndStoreNull) {
  // Includes the dispatcher's class id, 0x0F09CF1C, which names the class to create and is not an
  // interface to ask for.
  const ozo::InterfaceId foreign[] = {
      1,          0x0000000A, 0x80077A33, 0xE8305A5D, 0x31A6D1B2, 0x31A6D1B4,
      0x15A563BC, 0x15A563BE, 0x0F09CF1C, 0x12345678, 0xFFFFFFFF,
  };
  for (ozo::IObject* side : {static_cast<ozo::IObject*>(subscription_.get()),
                             static_cast<ozo::IObject*>(events_.get())}) {
    for (ozo::InterfaceId id : foreign) {
      SCOPED_TRACE(testing::Message() << std::hex << "id 0x" << id);
      // Starts out non-null, so the check below proves that a refusal stores null.
      void* out = reinterpret_cast<void*>(1);
      EXPECT_EQ(side->QueryInterface(id, &out), ozo::rcInterfaceNotSupported);
      EXPECT_EQ(out, nullptr);
    }
  }
  // A refused query takes no reference: one more and one less leave the count as it was.
  EXPECT_EQ(subscription_->AddRef(), 3u);
  // The two left are subscription_ and events_, which share one count.
  EXPECT_EQ(subscription_->Release(), 2u);
}

TEST_F(AskUserEventDispatcherTest, CreationWithoutTracerFailsAsUnhandledException) {
  WithoutTracer();
  void* out = reinterpret_cast<void*>(1);
  // Here the failure comes while the object is being created, and the factory answers another code
  // than the event calls do, with no object handed out.
  EXPECT_EQ(AskUserEventDispatcherFactory()->CreateInstance(locator(), 0, &out),
            ozo::rcUnhandledException);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace vyn
