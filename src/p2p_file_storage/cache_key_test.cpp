/*
 * Checks which texts become cache keys and what the host setting yields. The plain tests call
 * ParseCacheKey and CacheKey directly; the fixture tests build a host environment for each read,
 * go through ReadCacheKeyOrRaise and then look at the fixture's tracer for what was logged. HexKey
 * makes valid settings, and several refused ones are such a setting with a small change.
 */
#include "p2p_file_storage/cache_key.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ozo/exception.h"
#include "ozo/text.h"
#include "refhost/config/host_environment.h"
#include "tests/support/common/host_fixture.h"

namespace vyn {
namespace {

// A key setting of `bytes` bytes: "00", "01", ... in lower-case digits.
std::string HexKey(size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < bytes; ++i) {
    // Byte i is written high digit first, so i = 10 gives "0a" and i = 16 gives "10"; the masks
    // make i = 256 start again at "00".
    text += kDigits[(i >> 4) & 0xF];
    text += kDigits[i & 0xF];
  }
  return text;
}

TEST(CacheKeyTest, SettingsOfHexadecimalDigitsAreKeys) {
  struct Case {
    std::string text;
    std::optional<std::vector<uint8_t>> bytes;
  };
  std::vector<uint8_t> sixteen(16);
  for (size_t i = 0; i < sixteen.size(); ++i) {
    sixteen[i] = static_cast<uint8_t>(i);
  }
  std::vector<uint8_t> longest(256);
  for (size_t i = 0; i < longest.size(); ++i) {
    longest[i] = static_cast<uint8_t>(i);
  }
  const std::vector<uint8_t> mixed = {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89,
                                      0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89};
  // Sizes 16 and 256 sit on the limits, 15 and 257 just outside. A blank or a single extra digit
  // makes 33 characters and fails on the odd count, whereas the "0g" and "0x" texts have a
  // permitted even length and fail on the digit itself.
  const Case cases[] = {
      {HexKey(16), sixteen},
      {HexKey(256), longest},
      {"abCDef0123456789ABcdEF0123456789", mixed},
      {HexKey(15), std::nullopt},
      {HexKey(257), std::nullopt},
      {HexKey(16) + "0", std::nullopt},
      {HexKey(15) + "0g", std::nullopt},
      {" " + HexKey(16), std::nullopt},
      {HexKey(16) + " ", std::nullopt},
      {"0x" + HexKey(16), std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<CacheKey> key = ParseCacheKey(ozo::FromUtf8(c.text));
    // ASSERT ends the test here on a mismatch, so *c.bytes is read only when it holds a value.
    ASSERT_EQ(key.has_value(), c.bytes.has_value());
    if (key) {
      EXPECT_EQ(std::vector<uint8_t>(key->bytes().begin(), key->bytes().end()), *c.bytes);
    }
  }
}

TEST(CacheKeyTest, KeysHoldAtLeastOneByte) {
  EXPECT_FALSE(CacheKey::FromBytes({}).has_value());
  const uint8_t one = 0x5A;
  std::optional<CacheKey> key = CacheKey::FromBytes({&one, 1});
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->size(), 1u);
  EXPECT_GE(CacheKey::BuiltIn().size(), kMinCacheKeyBytes);
}

class CacheKeyEnvironmentTest : public vyn_test::HostFixture {
 protected:
  // The key through the host environment with VynCacheKey set to `value` (undefined when null).
  CacheKey Read(const char* value) {
    std::map<std::string, std::string> variables;
    if (value != nullptr) {
      variables["VynCacheKey"] = value;
    }
    // The lookup function finds nothing, so a value can come only from the map.
    auto environment = ozo::MakeHostObject<refhost::HostEnvironment>(
        variables, [](const std::string&) -> std::optional<std::string> { return std::nullopt; });
    return ReadCacheKeyOrRaise(*environment, ozo::ref_ptr<ozo::ITracer>(tracer()));
  }
};

TEST_F(CacheKeyEnvironmentTest, AnUnsetOrEmptyVariableGivesTheBuiltInKey) {
  // The cast gives both list elements the type const char*; a bare nullptr would leave the list
  // without a common type.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(value == nullptr ? "(not defined)" : "(empty)");
    tracer()->Clear();
    EXPECT_EQ(Read(value), CacheKey::BuiltIn());
    EXPECT_TRUE(tracer()->Contains("VynCacheKey is not set; the built-in cache key is used"));
  }
}

TEST_F(CacheKeyEnvironmentTest, AValidVariableGivesItsKey) {
  const std::string text = HexKey(20);
  EXPECT_EQ(Read(text.c_str()), *ParseCacheKey(ozo::FromUtf8(text)));
  EXPECT_NE(Read(text.c_str()), CacheKey::BuiltIn());
  EXPECT_TRUE(tracer()->Lines().empty());
}

TEST_F(CacheKeyEnvironmentTest, AnInvalidVariableRaisesWithoutShowingTheValue) {
  // These 45 characters fail on the odd count; the word horse is the marker searched for in the
  // message and the trace.
  const std::string secret = "correct horse battery staple, not hexadecimal";
  try {
    Read(secret.c_str());
    ADD_FAILURE() << "an invalid key was accepted";
  } catch (const ozo::SystemException& e) {
    EXPECT_EQ(e.Code(), ozo::rcInvalidArgument);
    std::string text = ozo::DisplayChain(e);
    EXPECT_NE(text.find("VynCacheKey is not a cache key"), std::string::npos) << text;
    EXPECT_EQ(text.find("horse"), std::string::npos) << text;
  }
  EXPECT_FALSE(tracer()->Contains("horse"));
}

}  // namespace
}  // namespace vyn
