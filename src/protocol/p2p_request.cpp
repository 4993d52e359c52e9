/*
 * Makes copying or assigning a request container fail at run time by throwing from both
 * operations.
 */
#include "protocol/p2p_request.h"

#include "ozo/exception.h"

namespace {

// The raise site that the container's refusals report.
constexpr const char* kRequestSource = "src/protocol/p2p_request";

}  // namespace

// The source is never read; the throw ends construction, so no second holder pointing at the same
// subrequest comes into being.
RequestContainer::RequestContainer(const RequestContainer&) : Request() {
  throw ozo::SystemException(ozo::rcUnexpected, kRequestSource, __LINE__,
                             u"Calling constructor of RequestContainer is not allowed");
}

RequestContainer& RequestContainer::operator=(const RequestContainer&) {
  throw ozo::SystemException(ozo::rcUnexpected, kRequestSource, __LINE__,
                             u"Calling assignment operator of RequestContainer is not allowed");
}
