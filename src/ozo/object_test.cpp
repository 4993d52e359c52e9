/*
 * Tests the object model: reference counting, interface queries, and the factories that build
 * objects. The sample classes record their construction and destruction in g_journal, which SetUp
 * clears, and also take from it the failures a test wants. Tests then compare the journal, the
 * module lock count, the allocator's live blocks and the trace lines to show that a failed
 * creation leaves nothing behind.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "ozo/exception.h"
#include "ozo/object_factory.h"
#include "tests/support/common/host_fixture.h"

namespace ozo {
namespace {

struct IAlpha : IObject {
  static constexpr InterfaceId kId = 0x0A0A0001;
  virtual ResultCode Alpha() = 0;
};
struct IAlphaEx : IAlpha {
  static constexpr InterfaceId kId = 0x0A0A0002;
};
struct IBeta : IObject {
  static constexpr InterfaceId kId = 0x0B0B0001;
  virtual ResultCode Beta() = 0;
};

// What the test classes saw happen to them.
struct Journal {
  int constructed = 0;
  int final_released = 0;
  int destroyed = 0;
  // This and the next field are inputs: tests set them to make a later construction step fail.
  ResultCode final_construct = rcOk;
  bool throw_in_constructor = false;
};
Journal g_journal;

// IObject is inherited twice, through IAlphaEx and IBeta. It is listed under the IAlphaEx entry
// alone, so a query for IObject gives the same pointer whichever interface it starts from.
template <class Strategy>
class Sample : public ObjectRootEx<Strategy>, public IAlphaEx, public IBeta {
 public:
  using Interfaces =
      ozo::Interfaces<Entry<IAlphaEx, IObject, IAlpha, IAlphaEx>, Entry<IBeta, IBeta>>;

  explicit Sample(IServiceLocator* locator) : ObjectRootEx<Strategy>(locator) {
    if (g_journal.throw_in_constructor) {
      // Thrown before the counter rises. Since the constructor does not finish, ~Sample does not
      // run either, and the journal shows neither event.
      throw std::runtime_error("constructor failed");
    }
    ++g_journal.constructed;
  }
  ~Sample() { ++g_journal.destroyed; }

  ResultCode FinalConstruct() { return g_journal.final_construct; }
  void FinalRelease() { ++g_journal.final_released; }

  ResultCode Alpha() override { return rcOk; }
  // Differs from Alpha's result, so a test can tell that the call reached the right sub-object.
  ResultCode Beta() override { return rcFalse; }
};
using DirectSample = Sample<DirectServiceStrategy>;
using StoreSample = Sample<StoreServiceStrategy>;

// A class without FinalConstruct and FinalRelease.
class Plain : public ObjectRootEx<NoServiceStrategy>, public IBeta {
 public:
  using Interfaces = ozo::Interfaces<Entry<IBeta, IObject, IBeta>>;
  explicit Plain(int value) : value_(value) {}
  ResultCode Beta() override { return value_; }

 private:
  int value_;
};

class ObjectTest : public vyn_test::HostFixture {
 protected:
  void SetUp() override { g_journal = Journal{}; }
  int32_t Lock() const { return ModuleLockCount().load(); }
};

TEST_F(ObjectTest, CountsReferencesAndDestroysInOrderAtZero) {
  int32_t before = Lock();
  Object<StoreSample, LocatorObjectFactory>* object = nullptr;
  ASSERT_EQ(LocatorObjectFactory::Create<StoreSample>(locator(), &object), rcOk);
  EXPECT_EQ(Lock(), before + 1);
  EXPECT_EQ(allocator()->LiveBlocks(), 1);
  // Create hands over one reference, so this makes two and the two releases below go to 1 and 0.
  EXPECT_EQ(object->AddRef(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(g_journal.destroyed, 0);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(g_journal.final_released, 1);
  EXPECT_EQ(g_journal.destroyed, 1);
  EXPECT_EQ(Lock(), before);
  EXPECT_EQ(allocator()->LiveBlocks(), 0);
}

TEST_F(ObjectTest, QueryInterfaceSelectsSubObjectsAndSharesOneCount) {
  Object<DirectSample, LocatorObjectFactory>* object = nullptr;
  ASSERT_EQ(LocatorObjectFactory::Create<DirectSample>(locator(), &object), rcOk);
  // Adopt takes over the creation reference without adding another.
  auto alpha = ref_ptr<IAlphaEx>::Adopt(object);

  ref_ptr<IBeta> beta;
  ASSERT_EQ(alpha.As(beta), rcOk);
  EXPECT_EQ(beta->Beta(), rcFalse);
  ref_ptr<IObject> identity;
  ASSERT_EQ(beta.As(identity), rcOk);
  EXPECT_EQ(static_cast<void*>(identity.get()), static_cast<void*>(static_cast<IAlphaEx*>(object)));
  ref_ptr<IAlpha> base;
  ASSERT_EQ(beta.As(base), rcOk);
  // alpha, beta, identity and base hold one reference each on a single shared count, so one more
  // makes five.
  EXPECT_EQ(object->AddRef(), 5u);
  object->Release();

  // A non-null start shows that the failed query clears the pointer.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->QueryInterface(0x12345678, &out), rcInterfaceNotSupported);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ObjectTest, MissingAllocatorReturnsTheLocatorCodeWithoutTrace) {
  WithoutAllocator();
  int32_t before = Lock();
  Object<StoreSample, LocatorObjectFactory>* object = nullptr;
  // The code comes from the locator's failed lookup and is passed on unchanged.
  EXPECT_EQ(LocatorObjectFactory::Create<StoreSample>(locator(), &object), rcNotFound);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(Lock(), before);
  EXPECT_TRUE(tracer()->Lines().empty());
}

TEST_F(ObjectTest, StoreStrategyWithoutTracerFailsSilentlyAsUnhandledException) {
  WithoutTracer();
  int32_t before = Lock();
  Object<StoreSample, LocatorObjectFactory>* object = nullptr;
  EXPECT_EQ(LocatorObjectFactory::Create<StoreSample>(locator(), &object), rcUnhandledException);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(Lock(), before);
  // The block was taken from the allocator before the constructor failed, so it has to be given
  // back.
  EXPECT_EQ(allocator()->LiveBlocks(), 0);
  EXPECT_EQ(tracer()->StartCalls(), 0);
}

TEST_F(ObjectTest, ExhaustedAllocatorGivesOutOfMemoryAndItsTraceLine) {
  allocator()->SetFailing(true);
  Object<DirectSample, LocatorObjectFactory>* object = nullptr;
  EXPECT_EQ(LocatorObjectFactory::Create<DirectSample>(locator(), &object), rcOutOfMemory);
  // The allocation failure is reported like an exception, with its own result code.
  EXPECT_EQ(tracer()->Texts(kTraceError),
            std::vector<std::string>{"Exception during object construction: bad_alloc"});
}

TEST_F(ObjectTest, ConstructorExceptionUndoesTheModuleLockAndFreesTheMemory) {
  g_journal.throw_in_constructor = true;
  int32_t before = Lock();
  Object<DirectSample, LocatorObjectFactory>* object = nullptr;
  EXPECT_EQ(LocatorObjectFactory::Create<DirectSample>(locator(), &object), rcUnhandledException);
  EXPECT_EQ(Lock(), before);
  // Both steps done before the constructor ran, taking the module lock and the memory, must be
  // undone.
  EXPECT_EQ(allocator()->LiveBlocks(), 0);
  EXPECT_TRUE(tracer()->Contains("Exception during object construction: constructor failed"));
}

TEST_F(ObjectTest, SimpleFactoryUsesTheHeapAndTheCreatorsArguments) {
  int32_t before = Lock();
  Object<Plain, SimpleObjectFactory>* object = nullptr;
  // No locator is needed here. The 7 is forwarded to Plain's constructor, and the zero allocation
  // count shows that the host allocator was not used.
  ASSERT_EQ(SimpleObjectFactory::Create<Plain>(nullptr, &object, 7), rcOk);
  EXPECT_EQ(Lock(), before + 1);
  EXPECT_EQ(allocator()->Allocations(), 0);
  EXPECT_EQ(object->Beta(), 7);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(Lock(), before);
}

TEST_F(ObjectTest, GenericFactoryRunsFinalConstructAndHandsOutTheOnlyReference) {
  AutoObject<GenericObjectFactory<StoreSample>> factory;
  // Read after the factory exists, so the difference measures the created object alone.
  int32_t before = Lock();
  ref_ptr<IBeta> beta;
  ASSERT_EQ(factory.CreateInstance(locator(), IBeta::kId, beta.put_void()), rcOk);
  EXPECT_EQ(Lock(), before + 1);
  // A result of 2 proves that the factory kept no reference of its own.
  EXPECT_EQ(beta->AddRef(), 2u);
  beta->Release();
  beta.reset();
  EXPECT_EQ(Lock(), before);
}

TEST_F(ObjectTest, GenericFactoryTracesAFailedFinalConstruct) {
  g_journal.final_construct = rcNotFound;
  AutoObject<GenericObjectFactory<StoreSample>> factory;
  int32_t before = Lock();
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory.CreateInstance(locator(), IBeta::kId, &out), rcNotFound);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Lock(), before);
  // The constructor had finished, so a failing FinalConstruct still leads to the destructor.
  EXPECT_EQ(g_journal.destroyed, 1);
  EXPECT_EQ(tracer()->Texts(kTraceError),
            std::vector<std::string>{"Failed to construct object; result = 8000004c"});
}

TEST_F(ObjectTest, GenericFactoryRefusesAnUnknownInterfaceAfterAFullConstruction) {
  AutoObject<GenericObjectFactory<StoreSample>> factory;
  int32_t before = Lock();
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory.CreateInstance(locator(), 0x77777777, &out), rcInterfaceNotSupported);
  EXPECT_EQ(out, nullptr);
  // The interface is looked up after the object is built, so an unknown id costs one construction
  // and one destruction.
  EXPECT_EQ(g_journal.constructed, 1);
  EXPECT_EQ(g_journal.destroyed, 1);
  EXPECT_EQ(Lock(), before);
}

TEST_F(ObjectTest, AutoObjectIgnoresReferenceCounting) {
  AutoObject<GenericObjectFactory<DirectSample>> factory;
  EXPECT_EQ(factory.AddRef(), 0u);
  // The factory lives on the stack. Release reports 0 without destroying it, so repeated calls are
  // harmless, and so is the release when `same` goes out of scope.
  EXPECT_EQ(factory.Release(), 0u);
  EXPECT_EQ(factory.Release(), 0u);
  ref_ptr<IObjectFactory> same;
  ASSERT_EQ(factory.QueryInterface(IObjectFactory::kId, same.put_void()), rcOk);
  EXPECT_EQ(same.get(), static_cast<IObjectFactory*>(&factory));
}

TEST_F(ObjectTest, ServiceHelpersRaiseTheirFixedRuntimeErrors) {
  WithoutAllocator();
  WithoutTracer();
  try {
    GetAllocator(locator());
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.Message(), u"GetAllocator error: can't get interface");
    // The path and line are constants that the helpers pass in, so they stay the same when
    // objbase.cpp is edited.
    EXPECT_STREQ(e.File(), "include/ozo/rtl/objbase");
    EXPECT_EQ(e.Line(), 130);
  }
  try {
    GetTracer(locator());
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.Message(), u"GetTracer error: can't get interface");
    EXPECT_EQ(e.Line(), 138);
  }
}

}  // namespace
}  // namespace ozo
