/*
 * Tests how a P2P store listing is read, searched and fetched. Parser and lookup work on the
 * literal listing below, and malformed texts must raise the listing error. The last test starts a
 * real service over a temporary database and passes the text it fetches to the same parser, so
 * both halves are tried together.
 */
#include "tools/vynhost/p2p_store_listing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "service/vynd_service.h"
#include "tests/support/common/temp_dir.h"

namespace vynhost {
namespace {

// A listing as the service writes it: a catalog, a partial file whose block size is not known
// yet, and a mask.
constexpr char kListing[] = R"({"count":3,"objects":[
  {"id":1,"kind":"catalog","md5":"aa","original_md5":"bb","size":10,"block_size":1048576,
   "blocks_held":1,"blocks_total":1,"complete":true,"md5_verified":true,"form":"encrypted",
   "time":"2024-01-01T00:00:00.000Z","time_ms":1},
  {"id":2,"kind":"file","md5":"cc","size":3145728,"block_size":null,"blocks_held":0,
   "blocks_total":null,"complete":false,"md5_verified":false,"form":"plain","time":"","time_ms":2},
  {"id":3,"kind":"mask","md5":"cc","mask_type":4,"size":5,"block_size":0,"blocks_held":0,
   "blocks_total":null,"complete":true,"md5_verified":false,"form":"plain","time":"","time_ms":3}
]})";

TEST(P2PStoreListingTest, ReadsEveryKindOfObject) {
  std::vector<P2PStoreObject> objects = ParseP2PListing(kListing);
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0].kind, "catalog");
  EXPECT_EQ(objects[0].original_md5, "bb");
  EXPECT_EQ(objects[0].blocks_total, 1u);
  EXPECT_TRUE(objects[0].md5_verified);
  EXPECT_EQ(objects[0].form, "encrypted");
  EXPECT_EQ(objects[1].size, 3145728u);
  // The listing has null for this block size and for the total below; both must come out as 0, the
  // value for "not known".
  EXPECT_EQ(objects[1].block_size, 0u);
  EXPECT_EQ(objects[1].blocks_total, 0u);
  EXPECT_FALSE(objects[1].complete);
  // A file has no mask_type member, so the field keeps its -1 default.
  EXPECT_EQ(objects[1].mask_type, -1);
  EXPECT_EQ(objects[2].mask_type, 4);

  ASSERT_TRUE(FindP2PObject(objects, "catalog", "aa", "bb"));
  // A file and a mask share the id "cc", so the kind decides: 3145728 is the file's size, the
  // mask's is 5.
  EXPECT_EQ(FindP2PObject(objects, "file", "cc")->size, 3145728u);
  // The stored catalog signs "bb"; leaving the signed file out asks for an empty one, which does
  // not match.
  EXPECT_FALSE(FindP2PObject(objects, "catalog", "aa"));
  EXPECT_FALSE(FindP2PObject(objects, "file", "aa"));
}

TEST(P2PStoreListingTest, RefusesWhatTheServiceDoesNotWrite) {
  // The last case has all the members a file needs, so its negative size alone must cause the
  // refusal.
  const char* const cases[] = {
      "",
      "not json",
      R"({"count":0})",
      R"({"objects":[{"kind":"file"}]})",
      R"({"objects":[{"id":1,"kind":"file","md5":"aa","size":-1,"block_size":0,"blocks_held":0,
        "blocks_total":0,"complete":true,"md5_verified":true,"form":"plain"}]})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseP2PListing(text), P2PListingError);
  }
}

TEST(P2PStoreListingTest, FetchesTheListingOfARunningServiceAndNamesAFailure) {
  vyn_test::TempDir dir;
  vynd::ServiceConfig config;
  config.database_path = dir.NarrowPath("vynd.db");
  std::unique_ptr<vynd::Service> service = vynd::Service::Start(config, {});
  std::string listing = FetchP2PListing(service->base_url(), 5000);
  // The database is new, so the listing holds no objects.
  EXPECT_TRUE(ParseP2PListing(listing).empty()) << listing;

  std::string down = "http://127.0.0.1:1";
  try {
    FetchP2PListing(down, 5000);
    ADD_FAILURE() << "a listing from a port where nothing listens";
  } catch (const P2PListingError& e) {
    // The message must give the full address asked for, not just the base URL.
    EXPECT_NE(std::string(e.what()).find("cannot read " + down + "/v1/p2p/objects"),
              std::string::npos)
        << e.what();
  }
  EXPECT_THROW(FetchP2PListing("ftp://127.0.0.1", 5000), P2PListingError);
}

}  // namespace
}  // namespace vynhost
