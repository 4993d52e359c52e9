/*
 * Drives the queue sender through a fake host and checks what the caller, the timer and the
 * service see of it. A test calls Send, which keeps the record in memory, and then fires the timer
 * by hand; that cycle moves pending records into one persistent queue per stream and passes queued
 * items to the scripted service. An acknowledged item leaves its queue, a refused or cancelled one
 * goes back. Services are swapped through the locator, and the mandatory ones must be in place
 * before CreateSender. The final release stores what is still pending.
 */
#include "pqueue_sender/pqueue_sender_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ozo/module_lock.h"
#include "tests/support/pqueue/pqueue_test_host.h"
#include "vyn/class_ids.h"
#include "vyn/module_exports.h"

namespace vyn {
namespace {

using vyn_test::Answer;

// The client's send status, which always allows sending and runs the test's action once, inside
// the next cycle that asks it.
class StatusWithAction : public IVynStatusChecker {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<IVynStatusChecker, ozo::IObject, IVynStatusChecker>>;
  std::function<void()> action;
  ozo::ResultCode CheckStatus() override {
    // The exchange empties the member before the call, so a check made from inside the action, or
    // by a later cycle, finds nothing to run and just allows sending.
    if (std::function<void()> run = std::exchange(action, nullptr)) {
      run();
    }
    return ozo::rcOk;
  }
};

class PQueueSenderTest : public vyn_test::PQueueTestHost {
 protected:
  // Sends `data` for `stream` and runs one cycle.
  void SendAndCycle(IPQueueSender* sender, const std::u16string& stream, const std::string& data) {
    // A failed ASSERT returns from this helper alone; the calling test records the failure and
    // goes on with its next line.
    ASSERT_EQ(Send(sender, stream, data), ozo::rcOk);
    ASSERT_TRUE(timer_->Fire());
  }
};

TEST_F(PQueueSenderTest, ModuleHandsOutTheClassAndItsInterfaces) {
  ozo::IObjectFactory* factory = nullptr;
  ASSERT_EQ(ozoGetObjectFactory(nullptr, kPQueueSenderImplClassId, &factory), ozo::rcOk);
  ozo::ref_ptr<ozo::IObject> object;
  // The object comes out as a plain IObject; the other interfaces are then queried from it.
  ASSERT_EQ(factory->CreateInstance(locator(), 0, object.put_void()), ozo::rcOk);
  ozo::ref_ptr<IPQueueSender> sender;
  ozo::ref_ptr<IPQueueSenderConstruct> construct;
  ozo::ref_ptr<ozo::IRunnable> runnable;
  EXPECT_EQ(object.As(sender), ozo::rcOk);
  // The test demands one address for both interfaces, so a query must not hand out a separate
  // object.
  EXPECT_EQ(static_cast<void*>(sender.get()), static_cast<void*>(object.get()));
  EXPECT_EQ(sender.As(construct), ozo::rcOk);
  EXPECT_EQ(object.As(runnable), ozo::rcInterfaceNotSupported);
  EXPECT_TRUE(tracer()->Contains("PQueueSenderImpl::FinalConstruct called"));
}

// Each pass takes one mandatory service out of the locator, tries to construct, and puts the
// service back, so the next pass lacks just its own one.
TEST_F(PQueueSenderTest, ConstructionFailsWithoutAMandatoryService) {
  struct Case {
    ozo::InterfaceId missing;
    const char* message;
    std::function<void()> restore;
  };
  const Case cases[] = {
      {ozo::ITimer::kId, "ITimer not available",
       [&] { locator()->Add<ozo::ITimer>(timer_.get()); }},
      {ozo::IQueueFactory::kId, "IQueueFactory not available",
       [&] { locator()->Add<ozo::IQueueFactory>(queues_.get()); }},
      {IVynPersistentStream::kId, "Can not get IVynPersistentStream interface",
       [&] { locator()->Add<IVynPersistentStream>(policy_.get()); }},
      {ozo::IAsyncBufferSender::kId, "Can not get IAsyncBufferSender interface",
       [&] { locator()->Add<ozo::IAsyncBufferSender>(sender_.get()); }},
  };
  // The count before the failures. A failed construction that left an object alive would keep it
  // higher.
  int32_t live = ozo::ModuleLockCount().load();
  for (const Case& c : cases) {
    tracer()->Clear();
    locator()->Remove(c.missing);
    ozo::ResultCode rc = ozo::rcOk;
    EXPECT_EQ(CreateSender(&rc), nullptr) << c.message;
    EXPECT_EQ(rc, ozo::rcNotFound) << c.message;
    EXPECT_TRUE(tracer()->Contains(std::string("PQueueSenderImpl::FinalConstruct() ") +
                                   "SystemException - " + c.message))
        << c.message;
    EXPECT_TRUE(tracer()->Contains("Failed to construct object; result = 8000004c"));
    EXPECT_EQ(ozo::ModuleLockCount().load(), live);
    c.restore();
  }
}

TEST_F(PQueueSenderTest, MissingOptionalServicesAreTracedOnly) {
  locator()->Remove(IVynMembershipCheck::kId);
  locator()->Remove(ozo::IExecutionModeProvider::kId);
  auto sender = CreateSender();
  ASSERT_NE(sender, nullptr);
  // A snapshot of the error lines written up to here; those of the cycle below are not in it.
  std::vector<std::string> failures = tracer()->Texts(ozo::kTraceError);
  auto has = [&](const std::string& text) {
    for (const std::string& line : failures) {
      if (line.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(has("IVynMembershipCheck interface is not available!"));
  EXPECT_TRUE(has("IExecutionModeProvider interface is not available!"));

  // Without the execution mode and membership services the records still go out.
  policy_->AddStream(u"alpha", "S", /*check_vyn=*/true);
  // The stream asks for the membership check, so the record would stay in its queue if a missing
  // service were treated like the answer "not a member".
  SendAndCycle(sender.get(), u"alpha", "record");
  EXPECT_EQ(sender_->SentData(), std::vector<std::string>{"record"});
}

TEST_F(PQueueSenderTest, QuickSendsArmTheTimerOnceAndGoIdleAfterAnEmptyCycle) {
  policy_->AddStream(u"alpha", "alpha-service");
  auto sender = CreateSender();
  ASSERT_EQ(Send(sender.get(), u"alpha", "one"), ozo::rcOk);
  ASSERT_EQ(Send(sender.get(), u"alpha", "two"), ozo::rcOk);
  // The second Send finds the timer armed and leaves it alone. A restart for each Send would push
  // the cycle back as long as records keep coming.
  EXPECT_EQ(timer_->StartCalls(), 1);
  EXPECT_EQ(timer_->Interval(), 1000u);
  // Send only keeps the records in memory.
  EXPECT_TRUE(QueueNames().empty());
  EXPECT_EQ(queues_->ProducersCreated(), 0);

  ASSERT_TRUE(timer_->Fire());
  std::vector<vyn_test::SentRequest> sent = sender_->Requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].data, "one");
  EXPECT_EQ(sent[1].data, "two");
  EXPECT_EQ(sent[0].service, "alpha-service");
  EXPECT_EQ(sent[0].kind, 0x42u);
  EXPECT_NE(sent[0].session, nullptr);
  // Both records go through one session instead of opening one each.
  EXPECT_EQ(sent[0].session, sent[1].session);
  EXPECT_TRUE(QueueItems("alpha").empty());
  // The cycle sent something, so another follows after the short delay, and the producer stays
  // alive for it.
  EXPECT_TRUE(timer_->Armed());
  EXPECT_EQ(timer_->Interval(), 1000u);
  EXPECT_EQ(queues_->ProducersAlive(), 1);

  // Nothing left: the timer stops and the producers are released.
  ASSERT_TRUE(timer_->Fire());
  EXPECT_FALSE(timer_->Armed());
  EXPECT_EQ(timer_->StopCalls(), 1);
  EXPECT_EQ(queues_->ProducersAlive(), 0);
  EXPECT_EQ(sender_->Requests().size(), 2u);

  // The next Send arms the timer again and makes a new producer.
  SendAndCycle(sender.get(), u"alpha", "three");
  // The first cycle's producer was released when the timer stopped, and this cycle made another: 2
  // created in total.
  EXPECT_EQ(queues_->ProducersCreated(), 2);
  EXPECT_EQ(sender_->SentData().back(), "three");
}

TEST_F(PQueueSenderTest, SendDuringACycleWithNothingToSendKeepsTheTimerArmed) {
  policy_->AddStream(u"alpha", "S");
  // Registered under the checker's interface before the sender exists; the test keeps its own
  // reference to set the action later.
  auto status = ozo::MakeHostObject<StatusWithAction>();
  locator()->Add<IVynStatusChecker>(status.get());
  auto sender = CreateSender();
  SendAndCycle(sender.get(), u"alpha", "first");
  // The next cycle finds the queue empty; a record arrives while it runs.
  status->action = [&] { EXPECT_EQ(Send(sender.get(), u"alpha", "during"), ozo::rcOk); };
  ASSERT_TRUE(timer_->Fire());
  // Shows that the cycle did ask the checker, so the Send really fell inside it.
  ASSERT_FALSE(status->action);
  EXPECT_EQ(sender_->SentData(), std::vector<std::string>{"first"});
  // An empty cycle otherwise stops the timer. The late record has to prevent that, since without a
  // further Send no cycle would come for it.
  EXPECT_TRUE(timer_->Armed()) << "the record would wait in memory until the release";
  EXPECT_EQ(timer_->Interval(), 1000u);
  EXPECT_EQ(timer_->StopCalls(), 0);
  EXPECT_EQ(queues_->ProducersAlive(), 1);

  ASSERT_TRUE(timer_->Fire());
  EXPECT_EQ(sender_->SentData(), (std::vector<std::string>{"first", "during"}));
  EXPECT_TRUE(QueueItems("alpha").empty());
}

// The host's parts a case of the delay test may change.
struct CaseHost {
  vyn_test::TestLocator* locator;
  vyn_test::ScriptedStreamPolicy* policy;
  vyn_test::ScriptedAsyncSender* sender;
  cloud::SwitchableChecks* checks;
  refhost::HostExecutionMode* execution_mode;
};

// One case of the delay that follows a cycle.
struct DelayCase {
  const char* name;
  // Runs after the sender is constructed and before the record is sent, so a service removed here
  // is missing in the cycle, not at construction.
  std::function<void(const CaseHost&, IPQueueSender*)> setup;
  bool sent;                      // the record reached the service
  bool kept;                      // the record is still in its queue afterwards
  std::optional<uint32_t> delay;  // the next cycle's delay; nothing: the timer is idle
  const char* trace;              // a line the cycle writes, or null
};

// Names the case in test output.
void PrintTo(const DelayCase& c, std::ostream* os) {
  *os << c.name;
}

class NextCycleDelayTest : public vyn_test::PQueueTestHost,
                           public ::testing::WithParamInterface<DelayCase> {};

// The delay has three outcomes: 1000 after an acknowledged item; 600000, or the period given to
// SetSendPeriod, when the item is refused or sending is not allowed at the moment; and an idle
// timer when the cycle ends in an exception. In the last two the record must still be in its
// queue.
TEST_P(NextCycleDelayTest, FollowsWhatTheCycleAchieved) {
  const DelayCase& c = GetParam();
  policy_->AddStream(u"alpha", "S");
  auto sender = CreateSender();
  c.setup({locator(), policy_.get(), sender_.get(), checks_.get(), &execution_mode()},
          sender.get());
  ASSERT_EQ(Send(sender.get(), u"alpha", "record"), ozo::rcOk);
  ASSERT_TRUE(timer_->Fire());
  // A failing AddRequest leaves Requests() empty, so the case RequestRefused counts as not sent.
  EXPECT_EQ(!sender_->Requests().empty(), c.sent);
  EXPECT_EQ(QueueItems("alpha"),
            c.kept ? std::vector<std::string>{"record"} : std::vector<std::string>{});
  EXPECT_EQ(timer_->Armed(), c.delay.has_value());
  if (c.delay) {
    EXPECT_EQ(timer_->Interval(), *c.delay);
  }
  if (c.trace != nullptr) {
    EXPECT_TRUE(tracer()->Contains(std::string("PQueueSenderImpl::OnSendTimeout() ") +
                                   "SystemException - " + c.trace));
  }
}

// The refused item returns to its queue and ends the cycle, which leads to the long delay.
void RefuseAll(const CaseHost& host) {
  host.sender->SetScript([](const std::string&) { return Answer::kNegative; });
}

// The last argument takes the test names from the cases. gtest wants these unique and made of
// letters, digits and underscores, so a new case needs such a name too.
INSTANTIATE_TEST_SUITE_P(
    Cycles, NextCycleDelayTest,
    ::testing::Values(
        DelayCase{"Acknowledged", [](const CaseHost&, IPQueueSender*) {}, true, false, 1000u,
                  nullptr},
        DelayCase{"Refused", [](const CaseHost& host, IPQueueSender*) { RefuseAll(host); }, true,
                  true, 600000u, nullptr},
        DelayCase{"RefusedWithOwnPeriod",
                  [](const CaseHost& host, IPQueueSender* sender) {
                    RefuseAll(host);
                    ozo::ref_ptr<IPQueueSenderConstruct> construct;
                    // The case gets a raw pointer, so a temporary reference is made from it for
                    // the query.
                    ASSERT_EQ(ozo::ref_ptr<IPQueueSender>(sender).As(construct), ozo::rcOk);
                    // 2500 takes the place of the 600000 that the case Refused gets under the same
                    // refusal.
                    EXPECT_EQ(construct->SetSendPeriod(2500), ozo::rcOk);
                  },
                  true, true, 2500u, nullptr},
        DelayCase{"StatusForbids",
                  [](const CaseHost& host, IPQueueSender*) { host.checks->SetStatusOk(false); },
                  false, true, 600000u, nullptr},
        DelayCase{"ExecutionModeForbids",
                  [](const CaseHost& host, IPQueueSender*) {
                    host.execution_mode->SetSendingAllowed(false);
                  },
                  false, true, 600000u, nullptr},
        DelayCase{"NoStatusChecker",
                  [](const CaseHost& host, IPQueueSender*) {
                    // The loss of the checker ends the cycle with an exception and an idle timer,
                    // while a checker that forbids sending leaves the timer on the long delay.
                    host.locator->Remove(IVynStatusChecker::kId);
                  },
                  false, true, std::nullopt, "IVynStatusChecker interface is not supported"},
        DelayCase{"StreamInfoFails",
                  [](const CaseHost& host, IPQueueSender*) {
                    host.policy->SetStreamInfoResult(ozo::rcUnexpected);
                  },
                  false, true, std::nullopt, "Can not get Stream Info"},
        DelayCase{"NoSession",
                  [](const CaseHost& host, IPQueueSender*) {
                    host.sender->SetSessionResult(ozo::rcOutOfMemory);
                  },
                  false, true, std::nullopt, "Can not create VYN session"},
        DelayCase{"RequestRefused",
                  [](const CaseHost& host, IPQueueSender*) {
                    host.sender->SetRequestResult(ozo::rcInvalidState);
                  },
                  false, true, std::nullopt, "Can not AddRequest to waiter"}),
    [](const ::testing::TestParamInfo<DelayCase>& info) { return info.param.name; });

TEST_F(PQueueSenderTest, AMoveAndTheAnswersOfEachQueueAreCommittedInOneGroupEach) {
  policy_->AddStream(u"alpha", "S");
  policy_->AddStream(u"beta", "S");
  sender_->SetScript([](const std::string&) { return vyn_test::Answer::kPositive; });
  checks_->SetStatusOk(false);  // the first cycle only moves
  auto sender = CreateSender();
  for (const char* data : {"a1", "a2", "a3"}) {
    ASSERT_EQ(Send(sender.get(), u"alpha", data), ozo::rcOk);
  }
  for (const char* data : {"b1", "b2"}) {
    ASSERT_EQ(Send(sender.get(), u"beta", data), ozo::rcOk);
  }
  ASSERT_TRUE(timer_->Fire());
  EXPECT_EQ(queues_->GroupsCommitted(), 1) << "five records, one move";
  EXPECT_EQ(QueueItems("alpha"), (std::vector<std::string>{"a1", "a2", "a3"}));
  EXPECT_EQ(QueueItems("beta"), (std::vector<std::string>{"b1", "b2"}));

  checks_->SetStatusOk(true);
  ASSERT_TRUE(timer_->Fire());
  EXPECT_EQ(sender_->Requests().size(), 5u);
  // One group for the move plus one for each of the two queues makes 3; a group for each answer
  // would make 1 + 5 = 6.
  EXPECT_EQ(queues_->GroupsCommitted(), 3) << "the answers of each queue in one group";
  EXPECT_TRUE(QueueItems("alpha").empty());
  EXPECT_TRUE(QueueItems("beta").empty());
}

TEST_F(PQueueSenderTest, CycleStopsTakingItemsOnceItPassedTheByteLimit) {
  policy_->AddStream(u"alpha", "S");
  policy_->AddStream(u"beta", "S");
  auto sender = CreateSender();
  for (int i = 0; i < 10; ++i) {
    // The first byte numbers the items from '0' to '9', so their order can be read back from the
    // sent data.
    ASSERT_EQ(Send(sender.get(), u"alpha", std::string(1000, static_cast<char>('0' + i))),
              ozo::rcOk);
  }
  ASSERT_EQ(Send(sender.get(), u"beta", std::string(1000, 'b')), ozo::rcOk);

  // Whatever the order of the queues, six items of 1000 bytes go out: the sixth starts
  // below 5120 bytes and passes the limit, and no queue is touched after it.
  auto bytes = [&] {
    // Adds up what has been sent since the start of the test, not in the last cycle alone.
    size_t total = 0;
    for (const std::string& data : sender_->SentData()) {
      total += data.size();
    }
    return total;
  };
  ASSERT_TRUE(timer_->Fire());
  EXPECT_EQ(sender_->Requests().size(), 6u);
  EXPECT_EQ(bytes(), 6000u);
  EXPECT_EQ(timer_->Interval(), 1000u);
  // 11 records less the 6 sent.
  EXPECT_EQ(QueueItems("alpha").size() + QueueItems("beta").size(), 5u);

  ASSERT_TRUE(timer_->Fire());
  // The 5 items left come to 5000 bytes, below 5120, so one cycle takes them all: 6 + 5 = 11.
  EXPECT_EQ(sender_->Requests().size(), 11u);
  EXPECT_EQ(timer_->Interval(), 1000u);
  // This cycle finds nothing to send and stops the timer.
  ASSERT_TRUE(timer_->Fire());
  EXPECT_FALSE(timer_->Armed());

  std::vector<std::string> all = sender_->SentData();
  // A multiset keeps duplicates, so an item sent twice would raise the size above 11.
  std::multiset<std::string> sent(all.begin(), all.end());
  EXPECT_EQ(sent.size(), 11u);
  EXPECT_EQ(sent.count(std::string(1000, 'b')), 1u);
  // Within a queue the items go out oldest first.
  std::vector<std::string> alpha;
  for (const std::string& data : all) {
    if (data[0] != 'b') {
      alpha.push_back(data);
    }
  }
  // The item of beta may fall anywhere among the others, so it was filtered out; what remains must
  // begin with '0', '1' and so on.
  for (size_t i = 0; i < alpha.size(); ++i) {
    EXPECT_EQ(alpha[i][0], static_cast<char>('0' + i));
  }
}

// The limit is compared before an item is taken. After 5119 bytes one more item may start and take
// the total to 5129; after 5120 none may.
TEST_F(PQueueSenderTest, CycleEndsAtExactlyTheByteLimit) {
  struct Case {
    const char* name;
    uint32_t first_two;  // the bytes of the first two items of each queue
    size_t requests;     // the items the cycle sends
  };
  // Each queue holds two items of `first_two` bytes together and a third of 10 bytes; the
  // cycle never goes on to the second queue.
  const Case cases[] = {
      {"one byte below the limit: the third item goes too", 5119, 3},
      {"exactly at the limit", 5120, 2},
      {"one byte past the limit", 5121, 2},
  };
  policy_->AddStream(u"alpha", "S");
  policy_->AddStream(u"beta", "S");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store, and each leaves 3 or 4 items behind that would spoil the next
    // case's counts.
    for (const std::string& queue : QueueNames()) {
      ozo::ref_ptr<ozo::IQueueManager> manager;
      ASSERT_EQ(queues_->CreateQueueManager(kPQueueOwner, manager.put()), ozo::rcOk);
      manager->RemoveQueue(queue.c_str());
    }
    auto sender = CreateSender();
    for (const std::u16string stream : {u"alpha", u"beta"}) {
      char fill = static_cast<char>(stream[0]);
      // For 5119 the sizes are 2560, 2559 and 10; for 5121 they are 2560, 2561 and 10.
      for (size_t size : {size_t{2560}, size_t{c.first_two - 2560}, size_t{10}}) {
        ASSERT_EQ(Send(sender.get(), stream, std::string(size, fill)), ozo::rcOk);
      }
    }
    // The fake service counts across the cases, so the checks below compare differences.
    size_t requests = sender_->Requests().size();
    int flushes = sender_->FlushCalls();
    ASSERT_TRUE(timer_->Fire());
    EXPECT_EQ(sender_->Requests().size() - requests, c.requests);
    EXPECT_EQ(sender_->FlushCalls() - flushes, 1) << "a second queue was visited";
    // 6 records less those sent: 3 stay in the case of 5119 bytes, 4 in the other two.
    EXPECT_EQ(QueueItems("alpha").size() + QueueItems("beta").size(), 6 - c.requests);
    EXPECT_EQ(timer_->Interval(), 1000u);
  }
}

// If the three queues are equally likely to come first, the chance that one of them never does in
// 60 cycles is about 3 * (2/3)^60, less than one in a billion, so the random order does not make
// this test unstable.
TEST_F(PQueueSenderTest, QueuesAreVisitedInRandomOrderAndRefusedItemsComeBack) {
  sender_->SetScript([](const std::string&) { return Answer::kNegative; });
  const std::u16string streams[] = {u"a", u"b", u"c"};
  for (const std::u16string& stream : streams) {
    policy_->AddStream(stream, "S");
  }
  auto sender = CreateSender();
  for (const std::u16string& stream : streams) {
    ASSERT_EQ(Send(sender.get(), stream, std::string(1, static_cast<char>(stream[0]))), ozo::rcOk);
  }
  // A refused item ends its cycle, so each cycle sends the item of the queue it visits first.
  std::map<std::string, int> first;
  for (int cycle = 0; cycle < 60; ++cycle) {
    ASSERT_TRUE(timer_->Fire());
    // One request more per cycle: the refusal keeps the cycle from going on to the other two
    // queues.
    ASSERT_EQ(sender_->Requests().size(), static_cast<size_t>(cycle + 1));
    ++first[sender_->SentData().back()];
    ASSERT_EQ(timer_->Interval(), 600000u);
  }
  EXPECT_EQ(first.size(), 3u) << "60 cycles always began with the same queues";
  for (const char* queue : {"a", "b", "c"}) {
    // After all the refusals each item is there once, neither lost nor doubled by being put back.
    EXPECT_EQ(QueueItems(queue), std::vector<std::string>{queue});
  }
}

TEST_F(PQueueSenderTest, QueueOfAStreamUnknownToThePolicyIsRemoved) {
  // Stored before a sender exists, and for a stream the policy never hears of.
  StoreItems("gone", {"old1", "old2"});
  policy_->AddStream(u"alpha", "S");
  auto sender = CreateSender();
  SendAndCycle(sender.get(), u"alpha", "new");
  EXPECT_EQ(sender_->SentData(), std::vector<std::string>{"new"});
  // The unknown stream's queue is deleted together with its items, not just skipped, while the
  // emptied queue of a known stream stays.
  EXPECT_EQ(QueueNames(), std::vector<std::string>{"alpha"});
}

// Skipped queues must not end the cycle: in each of the three cycles the record of "all" goes out,
// in whatever order the queues are visited.
TEST_F(PQueueSenderTest, DisabledStreamsAndStreamsWithoutMembershipKeepTheirQueuesUnsent) {
  StoreItems("off", {"off1"});
  StoreItems("members", {"m1"});
  policy_->AddStream(u"off", "S", /*check_vyn=*/false, /*disabled=*/true);
  policy_->AddStream(u"members", "S", /*check_vyn=*/true);
  policy_->AddStream(u"all", "S");
  checks_->SetMember(false);
  {
    // This sender is released before the membership changes, so each of the two senders lives with
    // one answer.
    auto sender = CreateSender();
    for (int cycle = 0; cycle < 3; ++cycle) {
      SendAndCycle(sender.get(), u"all", "a" + std::to_string(cycle));
    }
    EXPECT_EQ(sender_->SentData(), (std::vector<std::string>{"a0", "a1", "a2"}));
    EXPECT_EQ(QueueItems("off"), std::vector<std::string>{"off1"});
    EXPECT_EQ(QueueItems("members"), std::vector<std::string>{"m1"});
  }
  checks_->SetMember(true);
  auto sender = CreateSender();
  SendAndCycle(sender.get(), u"all", "a3");
  // Membership now lets the stored item go, while the disabled stream stays blocked.
  EXPECT_EQ(QueueItems("members"), std::vector<std::string>{});
  EXPECT_EQ(QueueItems("off"), std::vector<std::string>{"off1"});
}

TEST_F(PQueueSenderTest, RecreatedDatabaseDisablesOnlyStreamsThatAskForIt) {
  for (bool disable_on_failure : {false, true}) {
    SCOPED_TRACE(disable_on_failure);
    tracer()->Clear();
    // Each pass needs a newly recreated database and, below, a new policy whose list of disabled
    // streams is empty.
    ReopenQueues(/*corrupt=*/true);
    policy_ = ozo::MakeHostObject<vyn_test::ScriptedStreamPolicy>();
    policy_->AddStream(u"alpha", "S");
    locator()->Add<IVynPersistentStream>(policy_.get());
    checks_->SetStatusOk(false);  // keep the record in its queue
    {
      auto sender = CreateSender();
      ASSERT_EQ(Send(sender.get(), u"alpha", "kept", disable_on_failure), ozo::rcOk);
      ASSERT_TRUE(timer_->Fire());
    }
    // The record is stored in both passes; the flag decides about the stream, not about this
    // record.
    EXPECT_EQ(QueueItems("alpha"), std::vector<std::string>{"kept"});
    bool traced = tracer()->Contains(
        "Persistent Queue database was recreated! Statistic stream disabled: alpha");
    EXPECT_EQ(traced, disable_on_failure);
    EXPECT_EQ(policy_->Disabled(), disable_on_failure ? std::vector<std::u16string>{u"alpha"}
                                                      : std::vector<std::u16string>{});
  }
}

TEST_F(PQueueSenderTest, RecordThatCannotBeStoredIsDroppedAndMayDisableItsStream) {
  struct Case {
    const char* name;
    std::u16string stream;
    bool disable_on_failure;
    std::vector<std::string> alpha_left;  // what stays in queue "alpha"
    // Disabling a stream also removes its queue, so in the second case the first record, already
    // stored, goes with it.
    bool queue_kept;
    // One entry for each record that failed: a full queue fails on the second record alone, an
    // unconvertible id on both, hence the id twice.
    std::vector<std::u16string> disabled;
    const char* message;
  };
  // U+D800 is the first half of a surrogate pair. Alone it is not valid UTF-16 and has no UTF-8
  // form, so no queue name can be made from it.
  const std::u16string lone_surrogate(1, u'\xD800');
  const Case cases[] = {
      {"full queue",
       u"alpha",
       false,
       {std::string(600, 'a')},
       true,
       {},
       "Can not add data to PQueue"},
      {"full queue, disabling",
       u"alpha",
       true,
       {},
       false,
       {u"alpha"},
       "Can not add data to PQueue"},
      {"unconvertible id",
       lone_surrogate,
       false,
       {},
       false,
       {},
       "Can not convert the stream id to a queue name"},
      {"unconvertible id, disabling",
       lone_surrogate,
       true,
       {},
       false,
       {lone_surrogate, lone_surrogate},
       "Can not convert the stream id to a queue name"},
  };
  checks_->SetStatusOk(false);  // keep what is stored in its queue
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tracer()->Clear();
    for (const std::string& queue : QueueNames()) {
      ozo::ref_ptr<ozo::IQueueManager> manager;
      ASSERT_EQ(queues_->CreateQueueManager(kPQueueOwner, manager.put()), ozo::rcOk);
      manager->RemoveQueue(queue.c_str());
    }
    // A new policy starts each case with no disabled streams; adding it to the locator before
    // CreateSender lets the new sender find it.
    policy_ = ozo::MakeHostObject<vyn_test::ScriptedStreamPolicy>();
    policy_->AddStream(c.stream, "S");
    locator()->Add<IVynPersistentStream>(policy_.get());
    auto sender = CreateSender();
    // One kilobyte of room: the first record fits, the second does not.
    ASSERT_EQ(Send(sender.get(), c.stream, std::string(600, 'a'), c.disable_on_failure, 1),
              ozo::rcOk);
    // 600 + 600 = 1200 bytes exceed the 1024 available. Send still returns rcOk, because the
    // record is stored later, in the cycle, and the failure shows in the trace.
    ASSERT_EQ(Send(sender.get(), c.stream, std::string(600, 'b'), c.disable_on_failure, 1),
              ozo::rcOk);
    ASSERT_TRUE(timer_->Fire());
    EXPECT_EQ(QueueItems("alpha"), c.alpha_left);
    std::vector<std::string> names = QueueNames();
    EXPECT_EQ(std::find(names.begin(), names.end(), "alpha") != names.end(), c.queue_kept);
    EXPECT_EQ(policy_->Disabled(), c.disabled);
    EXPECT_TRUE(
        tracer()->Contains(std::string("QueuePendingData() SystemException - ") + c.message));
  }
}

TEST_F(PQueueSenderTest, FinalReleaseStoresThePendingRecordsAndRefusesLateSends) {
  policy_->AddStream(u"alpha", "S");
  policy_->AddStream(u"beta", "S");
  auto sender = CreateSender();
  ASSERT_EQ(Send(sender.get(), u"alpha", "r1"), ozo::rcOk);
  ASSERT_EQ(Send(sender.get(), u"beta", "b1"), ozo::rcOk);
  ASSERT_EQ(Send(sender.get(), u"alpha", "r2"), ozo::rcOk);
  // Inside the final release, once the cycles are stopped, a Send is refused.
  IPQueueSender* raw = sender.get();
  // Starts as success, so the check below also fails if the hook never runs.
  ozo::ResultCode late = ozo::rcOk;
  // The hook uses the raw pointer because a second reference would keep reset() from being the
  // final release.
  timer_->SetRemoveHook([&] { late = Send(raw, u"alpha", "late"); });
  sender.reset();
  EXPECT_EQ(late, ozo::rcInvalidState);
  EXPECT_EQ(timer_->RemoveCalls(), 1);
  EXPECT_TRUE(tracer()->Contains("PQueueSenderImpl::FinalRelease called"));
  // The Sends of the two streams were interleaved; the order has to hold within each queue.
  EXPECT_EQ(QueueItems("alpha"), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(QueueItems("beta"), std::vector<std::string>{"b1"});
  // No cycle ran, and the release stores the records without sending them.
  EXPECT_TRUE(sender_->Requests().empty());
}

TEST_F(PQueueSenderTest, LateAnswerOnAnotherThreadEndsTheWait) {
  policy_->AddStream(u"alpha", "S");
  sender_->SetScript([](const std::string&) { return Answer::kHeld; });
  // The service answers while the cycle waits, on a thread of its own.
  sender_->SetFlushHook([&] { sender_->AnswerHeld(ozo::rcOk); });
  auto sender = CreateSender();
  SendAndCycle(sender.get(), u"alpha", "late");
  EXPECT_EQ(sender_->SentData(), std::vector<std::string>{"late"});
  EXPECT_TRUE(QueueItems("alpha").empty());
  // The short delay shows that the late answer counted as an acknowledgement, not as a refusal.
  EXPECT_EQ(timer_->Interval(), 1000u);
}

TEST_F(PQueueSenderTest, FinalReleaseDuringAWaitCancelsAndRollsTheItemsBack) {
  policy_->AddStream(u"alpha", "S");
  // The request stays open, so no answer can end the cycle's wait before the release does.
  sender_->SetScript([](const std::string&) { return Answer::kNever; });
  std::latch waiting(1);
  std::atomic<bool> told{false};
  sender_->SetFlushHook([&] {
    // Counting a latch below zero is undefined behaviour, so the exchange lets just the first
    // flush through.
    if (!told.exchange(true)) {
      waiting.count_down();
    }
  });
  auto sender = CreateSender();
  ASSERT_EQ(Send(sender.get(), u"alpha", "unanswered"), ozo::rcOk);
  std::thread cycle([&] { timer_->Fire(); });
  waiting.wait();
  // Read while the cycle is in its wait, so a restart of the timer by that cycle would show as a
  // difference.
  int starts = timer_->StartCalls();
  sender.reset();  // waits for the cycle, which sees the stop at the end of its slice
  // Joined before the checks, and before the latch and the flag that the hook refers to go out of
  // scope.
  cycle.join();
  EXPECT_EQ(sender_->Cancelled(), 1);
  EXPECT_EQ(sender_->Outstanding(), 0);
  EXPECT_EQ(timer_->StartCalls(), starts);
  EXPECT_EQ(QueueItems("alpha"), std::vector<std::string>{"unanswered"});
}

}  // namespace
}  // namespace vyn
