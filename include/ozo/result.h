// Result codes of every interface operation, and their messages.
#ifndef OZO_RESULT_H_
#define OZO_RESULT_H_

#include <cstdint>
#include <string_view>

namespace ozo {

// Signed 32-bit result of an operation: 0 and 1 succeed, negative values fail.
using ResultCode = int32_t;

// Builds a result code from its documented unsigned spelling.
constexpr ResultCode MakeResult(uint32_t bits) {
  // The codes with the top bit set exceed the int32_t maximum, so the cast wraps them modulo 2^32
  // into negative numbers: 0x80000046 becomes -2147483578. The sign tests below rest on this. Bits
  // below 0x80000000 keep their value and so count as success.
  return static_cast<ResultCode>(bits);
}

// True exactly when the code is negative.
constexpr bool Failed(ResultCode code) {
  // Only the sign decides, so a failing code that has no name in this header is still caught,
  // while rcFalse (1) is not a failure.
  return code < 0;
}

// True when the code is not negative.
constexpr bool Succeeded(ResultCode code) {
  // Exact complement of Failed: every code satisfies one of the two, zero included.
  return code >= 0;
}

inline constexpr ResultCode rcOk = 0;
// Passes Succeeded just as rcOk does, so a caller that must tell the two apart has to compare with
// rcOk itself.
inline constexpr ResultCode rcFalse = 1;
// From here to rcOperationTimeout each value has the top bit set and bits 16 to 30 clear, which
// makes it a failure outside the platform range.
inline constexpr ResultCode rcInterfaceNotSupported = MakeResult(0x80000001);
inline constexpr ResultCode rcUnexpected = MakeResult(0x80000040);
// RecordHolderBase::Emplace returns this both when the descriptor's New yields null and when it
// raises std::bad_alloc; other exceptions there become rcUnexpected.
inline constexpr ResultCode rcOutOfMemory = MakeResult(0x80000041);
inline constexpr ResultCode rcNotSupported = MakeResult(0x80000042);
inline constexpr ResultCode rcNotImplemented = MakeResult(0x80000043);
inline constexpr ResultCode rcBufferTooSmall = MakeResult(0x80000044);
inline constexpr ResultCode rcAccessDenied = MakeResult(0x80000045);
inline constexpr ResultCode rcInvalidArgument = MakeResult(0x80000046);
inline constexpr ResultCode rcNotMatched = MakeResult(0x8000004A);
inline constexpr ResultCode rcUnspecifiedError = MakeResult(0x8000004B);
inline constexpr ResultCode rcNotFound = MakeResult(0x8000004C);
inline constexpr ResultCode rcFound = MakeResult(0x8000004D);
inline constexpr ResultCode rcLocked = MakeResult(0x8000004F);
inline constexpr ResultCode rcNotLocked = MakeResult(0x80000050);
inline constexpr ResultCode rcOperationCancelled = MakeResult(0x80000051);
inline constexpr ResultCode rcMethodNotFound = MakeResult(0x80000057);
inline constexpr ResultCode rcStackIsEmpty = MakeResult(0x80000058);
inline constexpr ResultCode rcMediaError = MakeResult(0x80000059);
inline constexpr ResultCode rcInvalidSignature = MakeResult(0x8000005A);
inline constexpr ResultCode rcInvalidVersion = MakeResult(0x8000005B);
inline constexpr ResultCode rcInvalidSize = MakeResult(0x8000005C);
// Record holders use this for a record whose HeldRecord base is not at its very start: Emplace
// returns it, Point raises it.
inline constexpr ResultCode rcInvalidType = MakeResult(0x8000005D);
inline constexpr ResultCode rcInvalidIndex = MakeResult(0x8000005E);
inline constexpr ResultCode rcOutOfSpace = MakeResult(0x80000062);
inline constexpr ResultCode rcNotReady = MakeResult(0x80000063);
inline constexpr ResultCode rcLessThan = MakeResult(0x80000064);
inline constexpr ResultCode rcMoreThan = MakeResult(0x80000065);
inline constexpr ResultCode rcProhibited = MakeResult(0x80000066);
inline constexpr ResultCode rcAlreadyDone = MakeResult(0x80000067);
inline constexpr ResultCode rcNeedReboot = MakeResult(0x80000068);
inline constexpr ResultCode rcBasesCorrupted = MakeResult(0x80000069);
inline constexpr ResultCode rcInvalidState = MakeResult(0x8000006A);
inline constexpr ResultCode rcNotInitialized = MakeResult(0x8000006B);
inline constexpr ResultCode rcInsufficientResources = MakeResult(0x8000006C);
inline constexpr ResultCode rcUnhandledException = MakeResult(0x80000072);
inline constexpr ResultCode rcRequireViolation = MakeResult(0x80000073);
inline constexpr ResultCode rcInvariantViolation = MakeResult(0x80000074);
inline constexpr ResultCode rcEnsureViolation = MakeResult(0x80000075);
inline constexpr ResultCode rcPropertyNotFound = MakeResult(0x80000180);
inline constexpr ResultCode rcOperationTimeout = MakeResult(0x80000221);

// The upper half 0x8001 puts this group in the platform range; a new platform code must keep it,
// or IsPlatformResult would reject it.
inline constexpr ResultCode rcPlatformUnspecified = MakeResult(0x80010100);
inline constexpr ResultCode rcPlatformInvalidHandle = MakeResult(0x80010101);
inline constexpr ResultCode rcPlatformFileNotFound = MakeResult(0x80010102);
inline constexpr ResultCode rcPlatformPathNotFound = MakeResult(0x80010103);
inline constexpr ResultCode rcPlatformSharingViolation = MakeResult(0x80010104);
inline constexpr ResultCode rcPlatformAlreadyExists = MakeResult(0x80010105);
inline constexpr ResultCode rcPlatformWaitAbandoned = MakeResult(0x80010106);
inline constexpr ResultCode rcPlatformSymbolNotFound = MakeResult(0x80010107);
inline constexpr ResultCode rcPlatformSxsIncorrect = MakeResult(0x80010108);
inline constexpr ResultCode rcPlatformInvalidPathName = MakeResult(0x80010109);
inline constexpr ResultCode rcPlatformCantOpenAnonymous = MakeResult(0x80010110);

// True for codes of the platform range: bits 16 to 30 equal 1, the top bit ignored.
constexpr bool IsPlatformResult(ResultCode code) {
  // Masking as unsigned drops the sign bit and the low 16 bits. 0x80010102 leaves 0x00010000 and
  // matches; 0x80000221 leaves 0 and 0x80020000 leaves 0x00020000, so neither does. A non-negative
  // 0x00010102 also matches, so this test says nothing about failure.
  return (static_cast<uint32_t>(code) & 0x7FFF0000u) == 0x00010000u;
}

// The message of a code, chosen by the platform-range test.
std::u16string_view GetResultCodeMessage(ResultCode code);

// Maps a Windows error number to a result code.
ResultCode ResultFromWin32Error(uint32_t error);

}  // namespace ozo

#endif  // OZO_RESULT_H_
