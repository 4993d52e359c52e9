// A request the service does not take, and how it answers it.
#ifndef SERVICE_REFUSAL_H_
#define SERVICE_REFUSAL_H_

#include <stdexcept>
#include <string>

#include "ozo/result.h"

namespace vynd {

// A request the service does not take: the HTTP status and the result code to answer with, and
// the reason for the answer and the log (never request bytes).
class Refusal : public std::runtime_error {
 public:
  Refusal(int status, ozo::ResultCode code, const std::string& reason)
      : std::runtime_error(reason), status_(status), code_(code) {}

  // HTTP status of the answer.
  int status() const { return status_; }
  // Result code for the "X-Vyn-Result" header.
  ozo::ResultCode code() const { return code_; }

 private:
  int status_;
  ozo::ResultCode code_;
};

}  // namespace vynd

#endif  // SERVICE_REFUSAL_H_
