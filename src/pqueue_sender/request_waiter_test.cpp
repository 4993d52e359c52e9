/*
 * Runs RequestWaiter against a scripted sender whose answers come during the flush, on another
 * thread, on demand or not at all. The fixture shares one sender, one session and a count of live
 * inner callbacks among a test's objects, while each test makes its own waiter. A request goes
 * from AddRequest to the sender, and its answer comes back through the request callback to a
 * RecordingCallback before the waiter counts it. Results are read once the answer has been
 * delivered, and TearDown joins the answer threads before it checks that no inner callback is
 * still alive.
 */
#include "pqueue_sender/request_waiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/runnable.h"
#include "ozo/module_lock.h"
#include "tests/support/common/host_fixture.h"
#include "tests/support/pqueue/scripted_async_sender.h"

namespace vyn {
namespace {

using Waiter = RequestWaiter<ozo::IAsyncBufferSender>;

// A seam that runs the test's action once, inside Wait right after the event was reset.
struct ActOnceAfterReset {
  // Static because the waiter calls its seam through the type and holds no seam object; one action
  // is therefore shared by all waiters using this seam.
  static inline std::function<void()> action;
  static void EventReset() {
    // The exchange empties the action before running it, so a second Wait runs nothing, and an
    // empty action afterwards proves that the seam was reached.
    if (std::function<void()> run = std::exchange(action, nullptr)) {
      run();
    }
  }
};

// An inner callback that records its answers; it may block inside OnResponse until released.
class RecordingCallback : public IResponseBuffCallback {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<IResponseBuffCallback, ozo::IObject, IResponseBuffCallback>>;
  // The count goes up here and down in the destructor; a reference kept by a request callback or
  // the sender therefore shows up as a non-zero count in TearDown.
  explicit RecordingCallback(std::atomic<int>* alive) : alive_(alive) { ++*alive_; }
  ~RecordingCallback() { --*alive_; }

  // Makes the next OnResponse report `entered` and wait for `release`.
  void BlockIn(std::latch* entered, std::latch* release) {
    // Plain pointers without a lock: call this before the request is sent, and keep both latches
    // alive until the answer has returned.
    entered_ = entered;
    release_ = release;
  }
  // Takes no lock, so an answer must not be in progress on another thread when this is called.
  std::vector<ozo::ResultCode> results() const { return results_; }

  void OnResponse(ozo::ResultCode result, const ozo::types::byte_range_t& data) override {
    EXPECT_EQ(std::string(data.begin(), data.end()), "ok");
    if (entered_ != nullptr) {
      // Reporting comes before waiting: once the test sees the latch, the answer is inside the
      // inner callback and the waiter has not yet counted it.
      entered_->count_down();
      release_->wait();
    }
    // Recorded only after the release, so a result in the list means that the delivery was not cut
    // short.
    results_.push_back(result);
  }

 private:
  std::atomic<int>* alive_;
  std::latch* entered_ = nullptr;
  std::latch* release_ = nullptr;
  std::vector<ozo::ResultCode> results_;
};

class RequestWaiterTest : public vyn_test::HostFixture {
 protected:
  RequestWaiterTest() : sender_(ozo::MakeHostObject<vyn_test::ScriptedAsyncSender>()) {
    EXPECT_EQ(sender_->CreateSession(session_.put()), ozo::rcOk);
    options_.kind = ozo::kRequestKindQueuedRecord;
  }
  void TearDown() override {
    // Joining comes first, because a thread still delivering an answer could hold a callback or
    // use the sender while they are being released and counted.
    sender_->JoinAnswerThreads();
    session_.reset();
    sender_.reset();
    EXPECT_EQ(alive_, 0) << "inner callbacks were not released";
    HostFixture::TearDown();
  }

  std::unique_ptr<Waiter> MakeWaiter() {
    return std::make_unique<Waiter>(locator(), sender_.get(), session_.get(), "S");
  }
  ozo::ref_ptr<ozo::HostObject<RecordingCallback>> Callback() {
    return ozo::MakeHostObject<RecordingCallback>(&alive_);
  }
  static ozo::types::byte_range_t Bytes(const std::string& text) {
    return ozo::types::ByteRange(text);
  }

  std::atomic<int> alive_{0};
  ozo::ref_ptr<ozo::HostObject<vyn_test::ScriptedAsyncSender>> sender_;
  ozo::ref_ptr<IVynSession> session_;
  ozo::RequestOptions options_;
};

TEST_F(RequestWaiterTest, RefusesAMissingLocatorOrSender) {
  auto message = [](auto make) -> std::string {
    try {
      make();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "nothing raised";
  };
  // Both checks run in the constructor body. As a constructor that raises never reaches its own
  // destructor, CancelAll is not called with the missing sender.
  EXPECT_EQ(message([&] { Waiter w(nullptr, sender_.get(), session_.get(), "S"); }), "sl is NULL");
  EXPECT_EQ(message([&] { Waiter w(locator(), nullptr, session_.get(), "S"); }), "sender is NULL");
}

TEST_F(RequestWaiterTest, AnswersBeforeTheWaitAreCountedAndPassedOnOnce) {
  sender_->SetScript([](const std::string& data) {
    return data == "bad" ? vyn_test::Answer::kNegative : vyn_test::Answer::kPositive;
  });
  auto good = Callback();
  auto bad = Callback();
  auto waiter = MakeWaiter();
  std::string one = "one";
  std::string two = "bad";
  ASSERT_TRUE(waiter->AddRequest(good.get(), Bytes(one), options_));
  ASSERT_TRUE(waiter->AddRequest(bad.get(), Bytes(two), options_));
  // Accepting a request does not answer it here: both stay counted until Wait flushes the queue.
  EXPECT_EQ(waiter->Pending(), 2);

  // Within the flush every answer arrives, so the wait returns the flush's result at once.
  EXPECT_EQ(waiter->Wait(), ozo::rcOk);
  EXPECT_EQ(waiter->Pending(), 0);
  EXPECT_EQ(good->results(), std::vector<ozo::ResultCode>{ozo::rcOk});
  // A negative answer is still an answer: it lowers the count like a positive one, and its failure
  // code reaches only the callback of its own request.
  EXPECT_EQ(bad->results(), std::vector<ozo::ResultCode>{ozo::rcUnspecifiedError});

  std::vector<vyn_test::SentRequest> sent = sender_->Requests();
  ASSERT_EQ(sent.size(), 2u);
  for (const vyn_test::SentRequest& request : sent) {
    EXPECT_EQ(request.service, "S");
    EXPECT_EQ(request.session, session_.get());
    EXPECT_EQ(request.kind, 0x42u);
  }
  EXPECT_EQ(sent[0].data, "one");
  EXPECT_EQ(sent[1].data, "bad");
}

TEST_F(RequestWaiterTest, AnswerOnAnotherThreadEndsTheWait) {
  sender_->SetDelivery(vyn_test::Delivery::kOnAnswerThread);
  auto callback = Callback();
  auto waiter = MakeWaiter();
  std::string data = "item";
  ASSERT_TRUE(waiter->AddRequest(callback.get(), Bytes(data), options_));
  ozo::ResultCode rc = ozo::rcFalse;
  // At most five slices, so a lost answer fails the test after about five seconds instead of
  // hanging it. An answer that beats the first check ends the loop too, with the flush's rcOk.
  for (int slice = 0; slice < 5 && (rc = waiter->Wait()) == ozo::rcFalse; ++slice) {
  }
  EXPECT_EQ(rc, ozo::rcOk);
  EXPECT_EQ(waiter->Pending(), 0);
  // Wait can return while the answering thread is still removing its entry in Answered; the join
  // lets it finish.
  sender_->JoinAnswerThreads();
  EXPECT_EQ(callback->results(), std::vector<ozo::ResultCode>{ozo::rcOk});
}

TEST_F(RequestWaiterTest, AnswerBetweenTheResetAndTheSecondCheckEndsTheWaitAtOnce) {
  sender_->SetScript([](const std::string&) { return vyn_test::Answer::kHeld; });
  auto callback = Callback();
  RequestWaiter<ozo::IAsyncBufferSender, ActOnceAfterReset> waiter(locator(), sender_.get(),
                                                                   session_.get(), "S");
  std::string data = "item";
  ASSERT_TRUE(waiter.AddRequest(callback.get(), Bytes(data), options_));
  // The answer has been counted before the wait is announced, so it signals nothing: only the
  // second look at the count can see it.
  ActOnceAfterReset::action = [&] {
    // At this point wait_state_ is still 0, so the exchange from 1 to 2 in Answered fails and the
    // event stays reset. The join makes sure that this has happened before Wait goes on to store
    // 1.
    EXPECT_EQ(sender_->AnswerHeld(ozo::rcOk), 1);
    sender_->JoinAnswerThreads();
    EXPECT_EQ(waiter.Pending(), 0);
  };
  // Without the second look at the count, Wait would sleep through the whole slice and return
  // rcFalse.
  EXPECT_EQ(waiter.Wait(), ozo::rcOk);
  EXPECT_FALSE(ActOnceAfterReset::action) << "the answer was not given inside the wait";
  // The action captures this test's locals by reference, so one that did not run must not stay
  // behind for a later Wait.
  ActOnceAfterReset::action = nullptr;
  EXPECT_EQ(callback->results(), std::vector<ozo::ResultCode>{ozo::rcOk});
}

TEST_F(RequestWaiterTest, MissingAnswerTimesOutEachSliceUntilCancelled) {
  sender_->SetScript([](const std::string&) { return vyn_test::Answer::kNever; });
  auto callback = Callback();
  auto waiter = MakeWaiter();
  std::string data = "lost";
  ASSERT_TRUE(waiter->AddRequest(callback.get(), Bytes(data), options_));

  EXPECT_EQ(waiter->Wait(), ozo::rcFalse);  // one real slice of a second
  // A timeout gives nothing up: the request stays counted and could still be answered in a later
  // slice.
  EXPECT_EQ(waiter->Pending(), 1);
  waiter->CancelAll();
  EXPECT_EQ(sender_->Cancelled(), 1);
  EXPECT_EQ(sender_->Outstanding(), 0);

  std::string more = "more";
  // The cancel mark is permanent, so AddRequest returns before it makes a callback, and the
  // sender's record stays at one request.
  EXPECT_FALSE(waiter->AddRequest(callback.get(), Bytes(more), options_));
  EXPECT_EQ(sender_->Requests().size(), 1u);
  // The destructor calls CancelAll again, but the request is already marked and is not cancelled
  // twice.
  waiter.reset();
  EXPECT_TRUE(callback->results().empty());
}

TEST_F(RequestWaiterTest, RefusedRequestIsNotCountedAndGetsNoAnswer) {
  sender_->SetRequestResult(ozo::rcInvalidState);
  auto callback = Callback();
  auto waiter = MakeWaiter();
  std::string data = "x";
  EXPECT_FALSE(waiter->AddRequest(callback.get(), Bytes(data), options_));
  // AddRequest counts the request before sending it, so a refusal has to take the count back;
  // otherwise Wait would run out its slice for an answer that never comes.
  EXPECT_EQ(waiter->Pending(), 0);
  EXPECT_EQ(waiter->Wait(), ozo::rcOk);
  waiter.reset();
  // The refused request was erased from the list, which leaves the destructor nothing to cancel.
  EXPECT_EQ(sender_->Cancelled(), 0);
  EXPECT_TRUE(callback->results().empty());
}

TEST_F(RequestWaiterTest, DestructionCancelsEveryOutstandingRequest) {
  sender_->SetScript([](const std::string& data) {
    return data == "held" ? vyn_test::Answer::kHeld : vyn_test::Answer::kNever;
  });
  auto callback = Callback();
  // Taken as a baseline, since the fixture's own objects may be counted already; only the two
  // request callbacks made below should add to it.
  int32_t module_objects = ozo::ModuleLockCount().load();
  {
    auto waiter = MakeWaiter();
    std::string held = "held";
    std::string never = "never";
    ASSERT_TRUE(waiter->AddRequest(callback.get(), Bytes(held), options_));
    ASSERT_TRUE(waiter->AddRequest(callback.get(), Bytes(never), options_));
    EXPECT_EQ(ozo::ModuleLockCount().load(), module_objects + 2);
  }
  EXPECT_EQ(sender_->Cancelled(), 2);
  EXPECT_EQ(sender_->Outstanding(), 0);
  EXPECT_EQ(sender_->AnswerHeld(ozo::rcOk), 0) << "a cancelled request could still be answered";
  // Back at the baseline, neither the waiter's list nor the sender holds a request callback any
  // more.
  EXPECT_EQ(ozo::ModuleLockCount().load(), module_objects);
  EXPECT_TRUE(callback->results().empty());
}

TEST_F(RequestWaiterTest, AnswerBeingDeliveredWhileTheWaiterGoesIsWaitedFor) {
  sender_->SetScript([](const std::string&) { return vyn_test::Answer::kHeld; });
  auto callback = Callback();
  std::latch entered(1);
  std::latch release(1);
  callback->BlockIn(&entered, &release);
  // The destroying thread lets the answer go on only once it is inside CancelRequest.
  sender_->SetCancelHook([&] { release.count_down(); });
  auto waiter = MakeWaiter();
  std::string data = "late";
  ASSERT_TRUE(waiter->AddRequest(callback.get(), Bytes(data), options_));
  ASSERT_EQ(sender_->AnswerHeld(ozo::rcOk), 1);
  // From here the answer is held inside the inner callback, its request still listed and unmarked,
  // so the destructor will find it and call CancelRequest.
  entered.wait();
  waiter.reset();  // must not end before the answer has left the waiter
  sender_->JoinAnswerThreads();
  EXPECT_EQ(callback->results(), std::vector<ozo::ResultCode>{ozo::rcOk});
  // The answer was already on its way, so CancelRequest waited for it and the sender counted no
  // cancellation.
  EXPECT_EQ(sender_->Cancelled(), 0);
}

TEST_F(RequestWaiterTest, RequestCallbackAnswersOnlyItsOwnInterface) {
  ozo::Object<Waiter::RequestCallBack, ozo::LocatorObjectFactory>* created = nullptr;
  ASSERT_EQ(ozo::LocatorObjectFactory::Create<Waiter::RequestCallBack>(locator(), &created),
            ozo::rcOk);
  // Adopt takes over the reference that came with the new object; adding another one would leak
  // it.
  auto request = ozo::ref_ptr<Waiter::RequestCallBack>::Adopt(created);
  ozo::ref_ptr<ozo::IObject> identity;
  ozo::ref_ptr<IResponseBuffCallback> callback;
  ozo::ref_ptr<ozo::IRunnable> other;
  EXPECT_EQ(request.As(identity), ozo::rcOk);
  EXPECT_EQ(request.As(callback), ozo::rcOk);
  // Both ids lead to the same address, as the interface table serves IObject through
  // IResponseBuffCallback.
  EXPECT_EQ(static_cast<void*>(identity.get()), static_cast<void*>(callback.get()));
  EXPECT_EQ(request.As(other), ozo::rcInterfaceNotSupported);
  EXPECT_EQ(other, nullptr);
  // Its base IResponseCallback has no id of its own; no other id selects anything.
  for (ozo::InterfaceId id : {1u, 0x0000000Au, 0x5CCC5A9Au, 0x5CCC5A9Cu, 0xE8305A5Du, 0x80077A33u,
                              0xC439CE7Au, 0x152A241Eu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(testing::Message() << std::hex << "id 0x" << id);
    // Starts as a non-null value, so the null check below proves that a refused query clears the
    // output.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(request->QueryInterface(id, &out), ozo::rcInterfaceNotSupported);
    EXPECT_EQ(out, nullptr);
  }
}

}  // namespace
}  // namespace vyn
