/*
 * Each response type routes itself: the virtual Accept picks the override for the object's real
 * type, which passes itself to the matching processor handler. The container's copy operations
 * exist just to throw, so code that copies one still compiles and fails when it runs.
 */
#include "protocol/p2p_response.h"

#include "ozo/exception.h"

namespace {

// The raise site that the container's refusals report.
constexpr const char* kResponseSource = "src/protocol/p2p_response";

}  // namespace

void Response::Accept(ResponseProcessor&) const {}

void NeedFile::Accept(ResponseProcessor& processor) const {
  processor.OnNeedFile(*this);
}

void NeedFileBlock::Accept(ResponseProcessor& processor) const {
  processor.OnNeedFileBlock(*this);
}

void NeedAmask::Accept(ResponseProcessor& processor) const {
  processor.OnNeedAmask(*this);
}

void NeedCatFileBlock::Accept(ResponseProcessor& processor) const {
  processor.OnNeedCatFileBlock(*this);
}

void Abandon::Accept(ResponseProcessor& processor) const {
  processor.OnAbandon(*this);
}

// Declaring the copy operations suppresses the implicit moves, so constructing from std::move of a
// container lands here and throws too.
ResponseContainer::ResponseContainer(const ResponseContainer&) {
  throw ozo::SystemException(ozo::rcUnexpected, kResponseSource, __LINE__,
                             u"Calling constructor of ResponseContainer is not allowed");
}

ResponseContainer& ResponseContainer::operator=(const ResponseContainer&) {
  throw ozo::SystemException(ozo::rcUnexpected, kResponseSource, __LINE__,
                             u"Calling assignment operator of ResponseContainer is not allowed");
}
