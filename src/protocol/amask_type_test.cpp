/*
 * Tests both edges of the accepted range: 0 and 6 keep their number, 7 and -1 raise.
 */
#include "protocol/amask_type.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

TEST(AmaskTypeTest, TheServicesTypesZeroToSixConvertUnchanged) {
  for (int32_t value : {0, 1, 6}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(static_cast<uint32_t>(ToAmaskType(value)), static_cast<uint32_t>(value));
  }
}

TEST(AmaskTypeTest, AnyOtherIntegerIsARuntimeError) {
  for (int32_t value : {7, 8, INT32_MAX, -1, INT32_MIN}) {
    SCOPED_TRACE(value);
    try {
      ToAmaskType(value);
      // Reached only when nothing was raised; the loop still goes on to the remaining values.
      ADD_FAILURE() << "converted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Int -> AmaskType conversion failure");
    }
  }
}

}  // namespace
