#include "cloud/packet_headers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cloud/client_session.h"
#include "host/host_object.h"

namespace cloud {
namespace {

TEST(PacketHeadersTest, SetReplacesAndEmptyClears) {
  PacketHeaders headers;
  EXPECT_EQ(headers.Find("P2P", 7), "");
  ASSERT_EQ(headers.Set("P2P", 7, "one"), ozo::rcOk);
  ASSERT_EQ(headers.Set("P2P", 8, "other session"), ozo::rcOk);
  ASSERT_EQ(headers.Set("S", 7, "other service"), ozo::rcOk);
  ASSERT_EQ(headers.Set("P2P", 7, "two"), ozo::rcOk);
  EXPECT_EQ(headers.Find("P2P", 7), "two");
  EXPECT_EQ(headers.Find("P2P", 8), "other session");
  EXPECT_EQ(headers.Find("S", 7), "other service");
  ASSERT_EQ(headers.Set("P2P", 7, ""), ozo::rcOk);
  EXPECT_EQ(headers.Find("P2P", 7), "");
  EXPECT_EQ(headers.size(), 2u);
}

TEST(PacketHeadersTest, DropSessionClearsOnlyThatSession) {
  PacketHeaders headers;
  for (const char* service : {"", "A", "P2P", "zzz"}) {
    ASSERT_EQ(headers.Set(service, 5, "h"), ozo::rcOk);
  }
  ASSERT_EQ(headers.Set("P2P", 4, "before"), ozo::rcOk);
  ASSERT_EQ(headers.Set("P2P", 6, "after"), ozo::rcOk);
  headers.DropSession(5);
  EXPECT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers.Find("P2P", 4), "before");
  EXPECT_EQ(headers.Find("P2P", 6), "after");
}

TEST(PacketHeadersTest, RefusesNewPairsBeyondTheLimit) {
  PacketHeaders headers;
  for (uint64_t session = 1; session <= PacketHeaders::kMaxEntries; ++session) {
    ASSERT_EQ(headers.Set("P2P", session, "h"), ozo::rcOk);
  }
  EXPECT_EQ(headers.Set("P2P", 0, "h"), ozo::rcMoreThan);
  EXPECT_EQ(headers.Find("P2P", 0), "");
  // A pair that has a header may still change it, and a cleared pair makes room.
  EXPECT_EQ(headers.Set("P2P", 1, "changed"), ozo::rcOk);
  EXPECT_EQ(headers.Set("P2P", 2, ""), ozo::rcOk);
  EXPECT_EQ(headers.Set("P2P", 0, "h"), ozo::rcOk);
  EXPECT_EQ(headers.size(), PacketHeaders::kMaxEntries);
}

TEST(PacketHeadersTest, ASessionDropsItsHeadersWhenItGoesAway) {
  auto headers = std::make_shared<PacketHeaders>();
  auto session = ozo::MakeHostObject<ClientSession>(std::weak_ptr<PacketHeaders>(headers));
  uint64_t id = 0;
  ASSERT_EQ(session->GetId(&id), ozo::rcOk);
  ASSERT_EQ(headers->Set("P2P", id, "h"), ozo::rcOk);
  ASSERT_EQ(headers->Set("P2P", id + 1, "someone else's"), ozo::rcOk);
  session.reset();
  EXPECT_EQ(headers->Find("P2P", id), "");
  EXPECT_EQ(headers->size(), 1u);

  // A session that outlives its table goes away quietly.
  auto orphan = ozo::MakeHostObject<ClientSession>(std::weak_ptr<PacketHeaders>(headers));
  headers.reset();
  orphan.reset();
}

}  // namespace
}  // namespace cloud
