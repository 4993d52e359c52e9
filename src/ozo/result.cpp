/*
 * Turns result codes into English texts and Win32 error numbers into result codes, both by a
 * linear search in constant tables. IsPlatformResult decides which of the two message tables is
 * searched, so a new message must go into the table that matches its code or it will not be found.
 * Neither lookup can fail: what is not listed gets a fallback text or a general platform code.
 */
#include "ozo/result.h"

namespace ozo {
namespace {

struct CodeMessage {
  ResultCode code;
  // Refers to a string literal, so a view handed out to a caller stays valid for the life of the
  // program.
  std::u16string_view message;
};

constexpr CodeMessage kGeneralMessages[] = {
    {rcOk, u"No error"},
    {rcFalse, u"False"},
    {rcInterfaceNotSupported, u"Interface not supported"},
    {rcUnexpected, u"Unexpected"},
    {rcOutOfMemory, u"Out of memory"},
    {rcNotSupported, u"Not supported"},
    {rcNotImplemented, u"Not implemented"},
    {rcBufferTooSmall, u"Buffer too small"},
    {rcAccessDenied, u"Access denied"},
    {rcInvalidArgument, u"Invalid argument"},
    {rcNotMatched, u"Not matched"},
    {rcUnspecifiedError, u"Unspecified error"},
    {rcNotFound, u"Not found"},
    {rcFound, u"Found"},
    {rcLocked, u"Locked"},
    {rcNotLocked, u"Not locked"},
    {rcOperationCancelled, u"Operation cancelled"},
    {rcMethodNotFound, u"Method not found"},
    {rcStackIsEmpty, u"Stack is empty"},
    {rcMediaError, u"Media error"},
    {rcInvalidSignature, u"Invalid signature"},
    {rcInvalidVersion, u"Invalid version"},
    {rcInvalidSize, u"Invalid size"},
    {rcInvalidType, u"Invalid type"},
    {rcInvalidIndex, u"Invalid index"},
    {rcOutOfSpace, u"Out of space"},
    {rcNotReady, u"Not ready"},
    {rcLessThan, u"Less than"},
    {rcMoreThan, u"More than"},
    {rcProhibited, u"Prohibited"},
    {rcAlreadyDone, u"Already done"},
    {rcNeedReboot, u"Need reboot"},
    {rcBasesCorrupted, u"Bases corrupted"},
    {rcInvalidState, u"Invalid state"},
    {rcNotInitialized, u"Not initialized"},
    {rcInsufficientResources, u"Insufficient resources"},
    {rcPropertyNotFound, u"Property not found"},
    {rcOperationTimeout, u"Operation timeout"},
};

constexpr CodeMessage kPlatformMessages[] = {
    {rcPlatformUnspecified, u"Unspecified platform error"},
    {rcPlatformInvalidHandle, u"Invalid handle"},
    {rcPlatformFileNotFound, u"File not found"},
    {rcPlatformPathNotFound, u"Path not found"},
    {rcPlatformSharingViolation, u"Sharing violation"},
    {rcPlatformAlreadyExists, u"Already exists"},
    {rcPlatformWaitAbandoned, u"Wait abandoned"},
    {rcPlatformSymbolNotFound, u"Symbol not found"},
    {rcPlatformSxsIncorrect, u"Sxs is incorrect"},
    {rcPlatformInvalidPathName, u"Invalid path name"},
};

// The first match wins, so a second row for the same code would have no effect. The table is
// passed by reference to keep its length N, and a new row needs no count to be updated.
template <size_t N>
std::u16string_view Find(const CodeMessage (&table)[N], ResultCode code,
                         std::u16string_view fallback) {
  for (const CodeMessage& entry : table) {
    if (entry.code == code) {
      return entry.message;
    }
  }
  return fallback;
}

struct ErrorMapping {
  uint32_t error;
  ResultCode code;
};

// Several errors may share a code: 32 and 33 both become rcPlatformSharingViolation, so the error
// number cannot be recovered from the result. No error is listed twice, so the order of the rows
// does not matter.
constexpr ErrorMapping kWin32Errors[] = {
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
};

}  // namespace

std::u16string_view GetResultCodeMessage(ResultCode code) {
  // Each group has its own fallback text, so even an unlisted code shows which kind it is.
  if (IsPlatformResult(code)) {
    return Find(kPlatformMessages, code, u"Unknown platform result code");
  }
  return Find(kGeneralMessages, code, u"Unknown result code");
}

// For example, 5 gives rcAccessDenied, while 4 is not listed and gives rcPlatformUnspecified,
// which loses the number; a caller that needs it must keep it.
ResultCode ResultFromWin32Error(uint32_t error) {
  for (const ErrorMapping& entry : kWin32Errors) {
    if (entry.error == error) {
      return entry.code;
    }
  }
  // Success is listed as error 0, so the fallback is reached just by nonzero errors.
  return rcPlatformUnspecified;
}

}  // namespace ozo
