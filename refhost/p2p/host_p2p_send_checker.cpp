/*
 * Decides what happens to an object offered for sending, from its name, its size and two flag
 * bits: the first matching rule gives the verdict, else the default does. GetFileStatus checks its
 * arguments, gathers these facts in a P2PSendObject, asks the rules, traces the decision and
 * writes the answer last, so a failure leaves the caller's value untouched. The rules and the
 * tracer pointer are fixed at construction, and a call changes neither.
 */
#include "refhost/p2p/host_p2p_send_checker.h"

#include <optional>
#include <string>
#include <utility>

#include "host/file_descriptor.h"
#include "ozo/boundary.h"
#include "ozo/trace.h"
#include "refhost/host_result.h"

namespace refhost {
namespace {

constexpr char kTracePrefix[] = "vynhost\tHostP2PSendChecker: ";
// Flag bits outside this mask are refused, so a new flag has to be added here and also carried
// into P2PSendObject before a rule can see it.
constexpr uint32_t kKnownFlags = ozo::kP2PCheckInCache | ozo::kP2PCheckNeedsConfirmation;

// The name the rules match into `name`: the last element of the path of the file behind
// `stream`, or `description` when the stream answers no ozo::IFileDescriptor. rcOk or the
// descriptor's failure.
ozo::ResultCode NameOf(ozo::IIO* stream, const ozo::types::wstring_t& description,
                       std::u16string& name) {
  ozo::ref_ptr<ozo::IFileDescriptor> descriptor;
  // The out-proxy stores the pointer at the end of the statement, so `descriptor` is read after.
  ozo::ResultCode asked = stream->QueryInterface(ozo::IFileDescriptor::kId, descriptor.put_void());
  // A success that delivers no pointer counts as no descriptor too, which keeps GetPath from being
  // called through null.
  if (ozo::Failed(asked) || !descriptor) {
    name.assign(description.begin(), description.end());
    return ozo::rcOk;
  }
  ozo::types::wstring_t path;
  ozo::ResultCode rc = descriptor->GetPath(&path);
  if (ozo::Failed(rc)) {
    return rc;
  }
  std::u16string_view whole(path.data(), path.size());
  size_t slash = whole.find_last_of(u'/');
  // "/a/cache.tmp/x.log" becomes "x.log", a path without a slash stays whole, and one that ends in
  // a slash gives an empty name. The text is copied because `whole` only points into `path`, which
  // ends with this function.
  name = std::u16string(slash == std::u16string_view::npos ? whole : whole.substr(slash + 1));
  return ozo::rcOk;
}

const char* YesNo(bool value) {
  return value ? "yes" : "no";
}

}  // namespace

HostP2PSendChecker::HostP2PSendChecker(P2PSendRules rules, ozo::ref_ptr<ozo::ITracer> tracer)
    : rules_(std::move(rules)), tracer_(std::move(tracer)) {}

ozo::ResultCode HostP2PSendChecker::GetFileStatus(ozo::IIO* stream,
                                                  const ozo::types::wstring_t& description,
                                                  uint64_t /*time*/, uint32_t flags,
                                                  const uint8_t* md5, uint32_t* answer) {
  if (stream == nullptr || md5 == nullptr || answer == nullptr || (flags & ~kKnownFlags) != 0) {
    return ozo::rcInvalidArgument;
  }
  return ozo::Boundary(ResultFromCurrentException, [&] {
    P2PSendObject object;
    object.in_cache = (flags & ozo::kP2PCheckInCache) != 0;
    object.needs_confirmation = (flags & ozo::kP2PCheckNeedsConfirmation) != 0;
    ozo::ResultCode rc = NameOf(stream, description, object.name);
    if (ozo::Failed(rc)) {
      ozo::TraceStream line(tracer_, ozo::kTraceError);
      if (line) {
        line << kTracePrefix << "the stream's file descriptor gives no path (result " << ozo::hex
             << static_cast<uint32_t>(rc) << ")";
      }
      return rc;
    }
    rc = stream->GetSize(&object.size);
    if (ozo::Failed(rc)) {
      ozo::TraceStream line(tracer_, ozo::kTraceError);
      if (line) {
        line << kTracePrefix << "\"" << object.name
             << "\": the stream's size cannot be read (result " << ozo::hex
             << static_cast<uint32_t>(rc) << ")";
      }
      return rc;
    }
    std::optional<uint32_t> number = rules_.FirstMatch(object);
    // `number` is the rule's own number from the settings, not its position in the list: it is the
    // key used here and the N of "p2p_rule.N" in the trace line.
    P2PVerdict verdict = number ? rules_.rules.at(*number).verdict : rules_.default_verdict;
    ozo::TraceStream line(tracer_, ozo::kTraceDetail);
    if (line) {
      line << kTracePrefix << "\"" << object.name << "\", " << object.size << " bytes, in cache "
           << YesNo(object.in_cache) << ", confirmation " << YesNo(object.needs_confirmation)
           << ": " << P2PVerdictName(verdict) << " by ";
      if (number) {
        line << "p2p_rule." << *number;
      } else {
        line << "p2p_default";
      }
    }
    *answer = static_cast<uint32_t>(verdict);
    return ozo::rcOk;
  });
}

}  // namespace refhost
