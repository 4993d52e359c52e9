/*
 * Puts a result code's number and its message, converted to UTF-8, into one string.
 */
#include "service/result_text.h"

#include "ozo/hex_text.h"
#include "ozo/text.h"

namespace vynd {

std::string DescribeResult(ozo::ResultCode code) {
  return ozo::HexNumber(static_cast<uint32_t>(code)) + " (" +
         ozo::ToUtf8(ozo::GetResultCodeMessage(code)) + ")";
}

}  // namespace vynd
