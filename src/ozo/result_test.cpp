#include "ozo/result.h"

#include <gtest/gtest.h>

namespace ozo {
namespace {

TEST(ResultTest, MessagesFollowThePlatformRangeTest) {
  struct Case {
    uint32_t code;
    std::u16string_view message;
  };
  const Case cases[] = {
      {0x00000000, u"No error"},
      {0x00000001, u"False"},
      {0x80000001, u"Interface not supported"},
      {0x8000004C, u"Not found"},
      {0x80000221, u"Operation timeout"},
      {0x80000072, u"Unknown result code"},
      {0x80010106, u"Wait abandoned"},
      {0x80010109, u"Invalid path name"},
      {0x80010110, u"Unknown platform result code"},
      {0x00010005, u"Unknown platform result code"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetResultCodeMessage(MakeResult(c.code)), c.message) << std::hex << c.code;
  }
}

TEST(ResultTest, FailedMeansNegative) {
  EXPECT_FALSE(Failed(rcOk));
  EXPECT_FALSE(Failed(rcFalse));
  EXPECT_TRUE(Failed(rcNotFound));
  EXPECT_TRUE(Failed(MakeResult(0x80000000)));
}

TEST(ResultTest, Win32ErrorsMapAsTabled) {
  struct Case {
    uint32_t error;
    ResultCode code;
  };
  const Case cases[] = {
      {0, rcOk},
      {1, rcNotSupported},
      {50, rcNotSupported},
      {2, rcPlatformFileNotFound},
      {3, rcPlatformPathNotFound},
      {5, rcAccessDenied},
      {6, rcPlatformInvalidHandle},
      {8, rcOutOfMemory},
      {24, rcInvalidSize},
      {31, rcUnspecifiedError},
      {32, rcPlatformSharingViolation},
      {33, rcPlatformSharingViolation},
      {80, rcPlatformAlreadyExists},
      {183, rcPlatformAlreadyExists},
      {87, rcInvalidArgument},
      {160, rcInvalidArgument},
      {112, rcOutOfSpace},
      {122, rcBufferTooSmall},
      {234, rcBufferTooSmall},
      {123, rcPlatformInvalidPathName},
      {127, rcPlatformSymbolNotFound},
      {1168, rcNotFound},
      {1347, rcPlatformCantOpenAnonymous},
      {1413, rcInvalidIndex},
      {1450, rcInsufficientResources},
      {1460, rcOperationTimeout},
      {14001, rcPlatformSxsIncorrect},
      {999, rcPlatformUnspecified},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResultFromWin32Error(c.error), c.code) << c.error;
  }
}

}  // namespace
}  // namespace ozo
