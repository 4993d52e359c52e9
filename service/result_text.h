// Result codes as the service's refusals and log lines write them.
#ifndef SERVICE_RESULT_TEXT_H_
#define SERVICE_RESULT_TEXT_H_

#include <string>

#include "ozo/result.h"

namespace vynd {

// "0x" and eight hexadecimal digits of `code`, and its message in parentheses.
std::string DescribeResult(ozo::ResultCode code);

}  // namespace vynd

#endif  // SERVICE_RESULT_TEXT_H_
