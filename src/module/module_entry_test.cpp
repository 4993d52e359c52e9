/*
 * Checks the module's exported calls end to end: a class id is turned into a factory, the factory
 * into an object, and the object's lifetime into the unload answer. Tests that need one working
 * class use the ask-user dispatcher and pass the fixture's locator when they create an object. The
 * module lock count outlives a single test, so an object left alive in one would break the unload
 * test's opening check.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "module/class_table.h"
#include "ozo/module_lock.h"
#include "tests/support/common/host_fixture.h"
#include "vyn/ask_user_events.h"
#include "vyn/class_ids.h"
#include "vyn/module_exports.h"

namespace vyn {
namespace {

class ModuleEntryTest : public vyn_test::HostFixture {};

TEST_F(ModuleEntryTest, UnknownOrUnavailableClassIdsAreNotImplemented) {
  // A non-null marker, so the null checked below must have been written by the call.
  ozo::IObjectFactory* factory = reinterpret_cast<ozo::IObjectFactory*>(1);
  EXPECT_EQ(ozoGetObjectFactory(nullptr, 0, &factory), ozo::rcNotImplemented);
  EXPECT_EQ(factory, nullptr);
  for (const ClassTableEntry& entry : ClassTable()) {
    factory = reinterpret_cast<ozo::IObjectFactory*>(1);
    ozo::ResultCode rc = ozoGetObjectFactory(nullptr, entry.id, &factory);
    if (entry.factory == nullptr) {
      EXPECT_EQ(rc, ozo::rcNotImplemented) << std::hex << entry.id;
      EXPECT_EQ(factory, nullptr);
    } else {
      EXPECT_EQ(rc, ozo::rcOk) << std::hex << entry.id;
      EXPECT_NE(factory, nullptr);
    }
  }
}

TEST_F(ModuleEntryTest, TableListsTheSevenClassesInOrder) {
  auto table = ClassTable();
  // ASSERT stops here on a size mismatch, before the loop could index past the end of kClasses.
  ASSERT_EQ(table.size(), kClasses.size());
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].id, kClasses[i].id);
  }
}

TEST_F(ModuleEntryTest, SameFactoryForEveryCallAndFromEveryThread) {
  std::vector<ozo::IObjectFactory*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes its own element of a vector that is no longer resized, so the writes need
    // no lock.
    threads.emplace_back(
        [&seen, i] { ozoGetObjectFactory(nullptr, kAskUserEventDispatcherClassId, &seen[i]); });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (ozo::IObjectFactory* factory : seen) {
    EXPECT_EQ(factory, seen[0]);
  }
  // Eight null results would also be equal, so this rules that out.
  EXPECT_NE(seen[0], nullptr);
}

TEST_F(ModuleEntryTest, FactoryIgnoresReleasesAndAnswersItsTwoIds) {
  ozo::IObjectFactory* factory = nullptr;
  ASSERT_EQ(ozoGetObjectFactory(nullptr, kAskUserEventDispatcherClassId, &factory), ozo::rcOk);
  for (int i = 0; i < 5; ++i) {
    // Five releases against the one reference handed out: the factory answers 0 and must still
    // serve the queries below.
    EXPECT_EQ(factory->Release(), 0u);
  }
  for (ozo::InterfaceId id : {ozo::InterfaceId{0}, ozo::IObjectFactory::kId}) {
    void* out = nullptr;
    EXPECT_EQ(factory->QueryInterface(id, &out), ozo::rcOk);
    EXPECT_EQ(out, static_cast<void*>(factory));
  }
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->QueryInterface(0x12345678, &out), ozo::rcInterfaceNotSupported);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ModuleEntryTest, CanUnloadOnlyWhileNoObjectIsAlive) {
  ASSERT_EQ(ozo::ModuleLockCount().load(), 0);
  EXPECT_EQ(ozoCanUnloadModule(), ozo::rcOk);
  ozo::IObjectFactory* factory = nullptr;
  ASSERT_EQ(ozoGetObjectFactory(nullptr, kAskUserEventDispatcherClassId, &factory), ozo::rcOk);
  EXPECT_EQ(ozoCanUnloadModule(), ozo::rcOk) << "holding a factory keeps nothing loaded";

  ozo::ref_ptr<IPersistentConfirmedAskUserEventsSubscription> object;
  ASSERT_EQ(factory->CreateInstance(locator(), IPersistentConfirmedAskUserEventsSubscription::kId,
                                    object.put_void()),
            ozo::rcOk);
  EXPECT_EQ(ozoCanUnloadModule(), ozo::rcFalse);
  // Dropping the object's reference brings the lock count back to 0, though the factory pointer is
  // still held.
  object.reset();
  EXPECT_EQ(ozoCanUnloadModule(), ozo::rcOk);
}

TEST_F(ModuleEntryTest, UnsupportedInterfaceLeavesTheLockCountUnchanged) {
  ozo::IObjectFactory* factory = nullptr;
  ASSERT_EQ(ozoGetObjectFactory(nullptr, kAskUserEventDispatcherClassId, &factory), ozo::rcOk);
  // The baseline is taken after the factory is obtained, so the comparison covers CreateInstance
  // alone.
  int32_t before = ozo::ModuleLockCount().load();
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(locator(), 0x5CCC5A9B, &out), ozo::rcInterfaceNotSupported);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ozo::ModuleLockCount().load(), before);
}

}  // namespace
}  // namespace vyn
