/*
 * Exercises the locator with two kinds of entries: host services, which are handed over ready
 * made, and module objects, which a creator or class factory makes at the first request. The fakes
 * record construction, release and destruction in one journal, reached through a global pointer
 * that is set before a test body runs and cleared after it, so a test can compare the order of
 * events. In the concurrent tests, gates and the locator's count of waiting requests hold threads
 * at known points. Teardown shuts the locator down and then looks for leftover allocator blocks
 * and module locks.
 */
#include "refhost/host_locator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/host_object.h"
#include "ozo/module_lock.h"
#include "refhost/host_allocator.h"
#include "tests/support/common/recording_tracer.h"
#include "tests/support/refhost/test_gate.h"

namespace refhost {
namespace {

// Three interfaces of fake module objects.
struct IFakeFirst : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x7E570001;
  virtual int Which() = 0;

 protected:
  // Protected, so a holder of the interface cannot delete the object and has to give its reference
  // back through Release.
  ~IFakeFirst() = default;
};
struct IFakeSecond : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x7E570002;
  virtual int Which() = 0;

 protected:
  ~IFakeSecond() = default;
};
// Implemented by the same object as IFakeSecond, which lets a test ask for one object under two
// ids.
struct IFakeSecondExtra : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x7E570003;
  virtual int Extra() = 0;

 protected:
  ~IFakeSecondExtra() = default;
};

// What the fake module objects did, in order.
struct Journal {
  // Taken by Add, since fakes may be made on several threads. The tests read `entries` without it,
  // once the calls that log have returned.
  std::mutex mutex;
  std::vector<std::string> entries;
  void Add(const std::string& entry) {
    std::lock_guard guard(mutex);
    entries.push_back(entry);
  }
};
// Global because the class factories construct a fake from the locator alone, which leaves no way
// to pass a journal in. It is null outside SetUp to TearDown, so a fake that logs on its way out
// must be gone before TearDown ends.
Journal* journal = nullptr;

// A module object that keeps the locator and, from its construction on, IFakeSecond.
class FakeFirst : public ozo::ObjectRootEx<ozo::DirectServiceStrategy>, public IFakeFirst {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<IFakeFirst, ozo::IObject, IFakeFirst>>;
  explicit FakeFirst(ozo::IServiceLocator* locator) : ObjectRootEx(locator) {}

  // Logs before it asks for the second object, so "first constructed" comes ahead of "second
  // constructed" when this request is what creates the second. A failed lookup becomes the result
  // of the construction.
  ozo::ResultCode FinalConstruct() {
    journal->Add("first constructed");
    return ozo::GetService(Locator(), second_);
  }
  // Asks the locator again instead of using `second_`, so the entry tells whether the locator
  // still serves the second object at this moment of the shutdown.
  void FinalRelease() {
    ozo::ref_ptr<IFakeSecond> second = ozo::QueryService<IFakeSecond>(Locator());
    journal->Add(std::string("first released, second ") + (second ? "served" : "gone"));
  }
  // With the second object answering 2 this gives 2 * 10 + 1 = 21, a value that shows the call
  // went through both objects.
  int Which() override { return second_->Which() * 10 + 1; }

 private:
  // This reference keeps the second object alive at least as long as this one.
  ozo::ref_ptr<IFakeSecond> second_;
};

// A module object with two interfaces that asks for the tracer when it is released.
class FakeSecond : public ozo::ObjectRootEx<ozo::DirectServiceStrategy>,
                   public IFakeSecond,
                   public IFakeSecondExtra {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<IFakeSecond, ozo::IObject, IFakeSecond>,
                                     ozo::Entry<IFakeSecondExtra, IFakeSecondExtra>>;
  explicit FakeSecond(ozo::IServiceLocator* locator) : ObjectRootEx(locator) {}

  ozo::ResultCode FinalConstruct() {
    journal->Add("second constructed");
    return ozo::rcOk;
  }
  // The tracer is a host service, so "served" shows that host services still answer while module
  // objects are being released.
  void FinalRelease() {
    ozo::ref_ptr<ozo::ITracer> tracer = ozo::QueryService<ozo::ITracer>(Locator());
    journal->Add(std::string("second released, tracer ") + (tracer ? "served" : "gone"));
  }
  int Which() override { return 2; }
  // Differs from Which(), so the number tells which interface the call arrived through.
  int Extra() override { return 3; }
};

// A host object that reports its destruction.
class Noticed : public IFakeFirst {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<IFakeFirst, ozo::IObject, IFakeFirst>>;
  explicit Noticed(std::string name) : name_(std::move(name)) {}
  // Needs the global journal, so the last reference must be dropped before TearDown clears it.
  ~Noticed() { journal->Add(name_ + " destroyed"); }
  int Which() override { return 0; }

 private:
  std::string name_;
};

// Gives each test a fresh locator that already serves an allocator and a tracer. The fixture keeps
// its own references to both, so they can be inspected after the locator has let go of them.
class HostLocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    journal = &journal_;
    locator_->AddService<ozo::IAllocator>(allocator_);
    locator_->AddService<ozo::ITracer>(tracer_);
  }
  // The order matters: the shutdown releases module objects, which still write to the journal and
  // may hold blocks and module locks, so the counts are checked after it and the journal pointer
  // is cleared last. A test may have shut the locator down already, so a second Shutdown has to be
  // harmless.
  void TearDown() override {
    locator_->Shutdown();
    EXPECT_EQ(allocator_->LiveBlocks(), 0);
    EXPECT_EQ(ozo::ModuleLockCount().load(), module_locks_);
    journal = nullptr;
  }

  // Offers FakeFirst and FakeSecond through their class factories.
  void AddFakeClasses() {
    locator_->AddModuleClass({IFakeFirst::kId},
                             ozo::MakeHostObject<ozo::GenericObjectFactory<FakeFirst>>());
    // Both ids lead to the same factory and share one object, whichever id is asked for first.
    locator_->AddModuleClass({IFakeSecond::kId, IFakeSecondExtra::kId},
                             ozo::MakeHostObject<ozo::GenericObjectFactory<FakeSecond>>());
  }
  // A creator of a Noticed host object that counts its calls.
  HostLocator::Creator CountingCreator(std::atomic<int>* calls) {
    // Captures the pointer, so the counter must outlive the last request that can reach this
    // creator. The call is counted before the object is made.
    return [calls](ozo::IServiceLocator*, ozo::ref_ptr<ozo::IObject>& out) {
      ++*calls;
      out = ozo::MakeHostObject<Noticed>("made");
      return ozo::rcOk;
    };
  }

  // Declared first so that it is read before the host objects below are made. TearDown compares
  // with this starting value, not with zero.
  const int32_t module_locks_ = ozo::ModuleLockCount().load();
  Journal journal_;
  ozo::ref_ptr<ozo::HostObject<HostAllocator>> allocator_ = ozo::MakeHostObject<HostAllocator>();
  ozo::ref_ptr<ozo::HostObject<vyn_test::RecordingTracer>> tracer_ =
      ozo::MakeHostObject<vyn_test::RecordingTracer>();
  ozo::ref_ptr<ozo::HostObject<HostLocator>> locator_ = ozo::MakeHostObject<HostLocator>();
};

TEST_F(HostLocatorTest, HostServicesAreFoundByIdAndWord) {
  auto factory = ozo::MakeHostObject<Noticed>("file factory");
  locator_->AddService<IFakeFirst>(factory, ozo::kFileFactoryServiceWord);

  ozo::ref_ptr<IFakeFirst> found;
  EXPECT_EQ(ozo::GetService(locator_.get(), found, ozo::kFileFactoryServiceWord), ozo::rcOk);
  EXPECT_EQ(found.get(), factory.get());
  // The id is registered only under the file factory word, so the default word misses. The failed
  // lookup also clears `found`, which still held the factory from the call before.
  EXPECT_EQ(ozo::GetService(locator_.get(), found), ozo::rcNotFound);
  EXPECT_EQ(found, nullptr);

  ozo::ref_ptr<ozo::IAllocator> allocator;
  EXPECT_EQ(ozo::GetService(locator_.get(), allocator), ozo::rcOk);
  EXPECT_EQ(allocator.get(), allocator_.get());
  // Without a place for the answer the request is refused before any lookup result could matter.
  EXPECT_EQ(locator_->GetService(IFakeFirst::kId, 0, nullptr), ozo::rcInvalidArgument);
}

TEST_F(HostLocatorTest, ModuleObjectsAreCreatedOnFirstRequestAndFindEachOther) {
  AddFakeClasses();
  EXPECT_TRUE(journal_.entries.empty()) << "nothing is created before it is asked for";

  ozo::ref_ptr<IFakeFirst> first;
  // One request creates two objects: FakeFirst asks for IFakeSecond in its FinalConstruct, which
  // makes the locator create FakeSecond inside the outer creation.
  ASSERT_EQ(ozo::GetService(locator_.get(), first), ozo::rcOk);
  EXPECT_EQ(first->Which(), 21) << "the first object reached the second through the locator";
  EXPECT_EQ(journal_.entries,
            (std::vector<std::string>{"first constructed", "second constructed"}));

  ozo::ref_ptr<IFakeSecond> second;
  ozo::ref_ptr<IFakeSecondExtra> extra;
  ASSERT_EQ(ozo::GetService(locator_.get(), second), ozo::rcOk);
  ASSERT_EQ(ozo::GetService(locator_.get(), extra), ozo::rcOk);
  // The two interfaces are separate bases of FakeSecond, so their pointers differ even on one
  // object. Only the IObject answer identifies the object and can be compared.
  ozo::ref_ptr<ozo::IObject> second_identity;
  ozo::ref_ptr<ozo::IObject> extra_identity;
  ASSERT_EQ(second.As(second_identity), ozo::rcOk);
  ASSERT_EQ(extra.As(extra_identity), ozo::rcOk);
  EXPECT_EQ(second_identity, extra_identity) << "both ids are served by one object";
  EXPECT_EQ(extra->Extra(), 3);
  EXPECT_EQ(ozo::GetService(locator_.get(), first), ozo::rcOk);
  EXPECT_EQ(journal_.entries.size(), 2u) << "no object is created twice";
  // Three ids are registered, but two of them share an object.
  EXPECT_EQ(locator_->LiveModuleObjects(), 2u);
}

TEST_F(HostLocatorTest, ShutdownReleasesModuleObjectsNewestFirstThenHostServices) {
  AddFakeClasses();
  // The words 1 and 2 keep these two apart from each other and from FakeFirst, which is offered
  // under the same id.
  locator_->AddService<IFakeFirst>(ozo::MakeHostObject<Noticed>("host service A"), 1);
  locator_->AddService<IFakeFirst>(ozo::MakeHostObject<Noticed>("host service B"), 2);
  // Asking for the second object first makes it the older one, so newest first means that
  // FakeFirst goes before it. The temporary references end with each statement and do not delay
  // the release.
  ASSERT_EQ(ozo::QueryService<IFakeSecond>(locator_.get())->Which(), 2);
  ASSERT_EQ(ozo::QueryService<IFakeFirst>(locator_.get())->Which(), 21);

  locator_->Shutdown();

  // FakeFirst still finds the second object while it is released, and FakeSecond still finds the
  // tracer. Host services follow in reverse order of registration, B before A.
  EXPECT_EQ(journal_.entries, (std::vector<std::string>{
                                  "second constructed",
                                  "first constructed",
                                  "first released, second served",
                                  "second released, tracer served",
                                  "host service B destroyed",
                                  "host service A destroyed",
                              }));
  EXPECT_EQ(locator_->LiveModuleObjects(), 0u);
  // Only the test's own reference is left: no module object keeps the locator alive.
  EXPECT_EQ(locator_->AddRef(), 2u);
  // Gives back the reference taken just to read the count: 2 with it, 1 without.
  EXPECT_EQ(locator_->Release(), 1u);

  ozo::ref_ptr<ozo::IAllocator> allocator;
  // After shutdown a service that was registered answers rcInvalidState, not rcNotFound, while a
  // registration is refused by an exception.
  EXPECT_EQ(ozo::GetService(locator_.get(), allocator), ozo::rcInvalidState);
  EXPECT_EQ(allocator, nullptr);
  EXPECT_THROW(locator_->AddService<ozo::IAllocator>(allocator_), std::logic_error);
}

TEST_F(HostLocatorTest, RegistrationMistakesAreRefused) {
  std::atomic<int> calls{0};
  locator_->AddModuleObject({IFakeFirst::kId}, CountingCreator(&calls));
  // SetUp has already registered the allocator under this key.
  EXPECT_THROW(locator_->AddService<ozo::IAllocator>(allocator_), std::invalid_argument);
  // Host services and module objects share one set of keys, so the creator registered above blocks
  // this service.
  EXPECT_THROW(locator_->AddService<IFakeFirst>(ozo::MakeHostObject<Noticed>("dup")),
               std::invalid_argument);
  // A repeated id within a single list counts as a duplicate too.
  EXPECT_THROW(
      locator_->AddModuleObject({IFakeSecond::kId, IFakeSecond::kId}, CountingCreator(&calls)),
      std::invalid_argument);
  EXPECT_THROW(locator_->AddModuleObject({}, CountingCreator(&calls)), std::invalid_argument);
  EXPECT_THROW(locator_->AddService<IFakeSecond>(nullptr), std::invalid_argument);
  // Another second word is another key.
  EXPECT_NO_THROW(locator_->AddService<IFakeFirst>(ozo::MakeHostObject<Noticed>("w"), 7));
}

TEST_F(HostLocatorTest, IdsTheObjectDoesNotImplementAnswerItsQueryInterfaceFailure) {
  std::atomic<int> calls{0};
  // Noticed implements IFakeFirst only, so the second id promises an interface that the object
  // lacks.
  locator_->AddModuleObject({IFakeFirst::kId, IFakeSecond::kId}, CountingCreator(&calls));
  ozo::ref_ptr<IFakeSecond> second;
  EXPECT_EQ(ozo::GetService(locator_.get(), second), ozo::rcInterfaceNotSupported);
  EXPECT_EQ(second, nullptr);
  ozo::ref_ptr<IFakeFirst> first;
  EXPECT_EQ(ozo::GetService(locator_.get(), first), ozo::rcOk);
  // The failed query did not discard the object: the request for IFakeFirst got the one made
  // before, so the creator ran once.
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(HostLocatorTest, FailedCreationIsTracedAndTriedAgainAtTheNextRequest) {
  int calls = 0;
  locator_->AddModuleObject({IFakeFirst::kId},
                            [&calls](ozo::IServiceLocator*, ozo::ref_ptr<ozo::IObject>& out) {
                              // Fails the first call and succeeds from the second on, so a cached
                              // failure would show up as a failing second request.
                              if (++calls == 1) {
                                return ozo::rcUnspecifiedError;
                              }
                              out = ozo::MakeHostObject<Noticed>("second try");
                              return ozo::rcOk;
                            });
  ozo::ref_ptr<IFakeFirst> first;
  EXPECT_EQ(ozo::GetService(locator_.get(), first), ozo::rcUnspecifiedError);
  EXPECT_TRUE(
      tracer_->Contains("creating the module object of service 0x7e570001 failed, "
                        "result 8000004b"));
  // The failed attempt leaves no entry behind, which is what lets the next request run the creator
  // again.
  EXPECT_EQ(locator_->LiveModuleObjects(), 0u);
  EXPECT_EQ(ozo::GetService(locator_.get(), first), ozo::rcOk);
  EXPECT_EQ(calls, 2);
}

TEST_F(HostLocatorTest, CreatorThatThrowsFailsTheRequestOnly) {
  locator_->AddModuleObject(
      {IFakeFirst::kId}, [](ozo::IServiceLocator*, ozo::ref_ptr<ozo::IObject>&) -> ozo::ResultCode {
        throw std::bad_alloc();
      });
  ozo::ref_ptr<IFakeFirst> first;
  // The exception stops at the locator and reaches the caller as a result code.
  EXPECT_EQ(ozo::GetService(locator_.get(), first), ozo::rcOutOfMemory);
  EXPECT_EQ(first, nullptr);
}

TEST_F(HostLocatorTest, TwoThreadsAskingAtOnceGetOneObject) {
  std::atomic<int> calls{0};
  // `entered` tells that the creator is running, and `proceed` keeps it there until the second
  // request has arrived.
  Gate entered;
  Gate proceed;
  locator_->AddModuleObject({IFakeFirst::kId},
                            [&](ozo::IServiceLocator*, ozo::ref_ptr<ozo::IObject>& out) {
                              ++calls;
                              entered.Open();
                              EXPECT_TRUE(proceed.Wait());
                              out = ozo::MakeHostObject<Noticed>("shared");
                              return ozo::rcOk;
                            });
  auto ask = [this] {
    ozo::ref_ptr<IFakeFirst> first;
    EXPECT_EQ(ozo::GetService(locator_.get(), first), ozo::rcOk);
    return first;
  };
  // The async policy starts a thread at once. A deferred call would run only in get(), and the
  // wait for `entered` would fail.
  auto creating = std::async(std::launch::async, ask);
  ASSERT_TRUE(entered.Wait());
  auto waiting = std::async(std::launch::async, ask);
  // Opening `proceed` earlier could let the second request come after the creation, where it would
  // find a finished object and never test the wait.
  ASSERT_TRUE(Eventually([this] { return locator_->WaitingRequests() == 1; }));
  // Host services are served while a module object is being created.
  EXPECT_NE(ozo::QueryService<ozo::IAllocator>(locator_.get()), nullptr);
  proceed.Open();
  ozo::ref_ptr<IFakeFirst> a = creating.get();
  ozo::ref_ptr<IFakeFirst> b = waiting.get();
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(HostLocatorTest, ObjectThatNeedsItselfFailsInsteadOfHanging) {
  std::atomic<int> calls{0};
  locator_->AddModuleObject({IFakeFirst::kId},
                            [&calls](ozo::IServiceLocator* locator, ozo::ref_ptr<ozo::IObject>&) {
                              // The chain is first, second, first, all on one thread. The inner
                              // request meets a creation in progress, and its rcInvalidState
                              // passes back through both creators unchanged.
                              ++calls;
                              ozo::ref_ptr<IFakeSecond> second;
                              return ozo::GetService(locator, second);
                            });
  locator_->AddModuleObject({IFakeSecond::kId},
                            [](ozo::IServiceLocator* locator, ozo::ref_ptr<ozo::IObject>&) {
                              ozo::ref_ptr<IFakeFirst> first;
                              return ozo::GetService(locator, first);
                            });
  ozo::ref_ptr<IFakeFirst> first;
  EXPECT_EQ(ozo::GetService(locator_.get(), first), ozo::rcInvalidState);
  EXPECT_TRUE(
      tracer_->Contains("service 0x7e570001 is requested while it is being created "
                        "(circular dependency)"));
  // The refused request did not enter the first creator again.
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(HostLocatorTest, CircleOfWaitsAcrossThreadsFailsInsteadOfHanging) {
  Gate first_entered;
  Gate second_entered;
  locator_->AddModuleObject({IFakeFirst::kId},
                            [&](ozo::IServiceLocator* locator, ozo::ref_ptr<ozo::IObject>&) {
                              first_entered.Open();
                              // Holds this creator until the other one is running, so the request
                              // below has to wait for it and does not create the second object
                              // itself.
                              EXPECT_TRUE(second_entered.Wait());
                              ozo::ref_ptr<IFakeSecond> second;
                              return ozo::GetService(locator, second);
                            });
  locator_->AddModuleObject(
      {IFakeSecond::kId}, [&](ozo::IServiceLocator* locator, ozo::ref_ptr<ozo::IObject>&) {
        second_entered.Open();
        // The first creator now waits for this one, so asking for it closes the circle.
        EXPECT_TRUE(Eventually([this] { return locator_->WaitingRequests() == 1; }));
        // This request closes the circle and fails at once. That ends the second creation, and the
        // waiting first creator receives the same code, so both outer requests return
        // rcInvalidState.
        ozo::ref_ptr<IFakeFirst> first;
        return ozo::GetService(locator, first);
      });
  auto first = std::async(std::launch::async, [this] {
    ozo::ref_ptr<IFakeFirst> service;
    return ozo::GetService(locator_.get(), service);
  });
  // The second object is requested only once the first creator runs, which fixes the thread that
  // owns each creation.
  ASSERT_TRUE(first_entered.Wait());
  ozo::ref_ptr<IFakeSecond> second;
  EXPECT_EQ(ozo::GetService(locator_.get(), second), ozo::rcInvalidState);
  EXPECT_EQ(first.get(), ozo::rcInvalidState) << "the waiting creator got the other's failure";
}

}  // namespace
}  // namespace refhost
