// Reads arbitrary bytes as the start of what a client sends, with the service's reader of
// request heads. A head must either be refused with a status the front knows or give a
// request whose normalized head reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/http_head.h"

namespace {

// Stops the run: libFuzzer keeps the input as a finding.
void Require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

bool SameHead(const vynd::RequestHead& a, const vynd::RequestHead& b) {
  return a.method == b.method && a.target == b.target && a.version == b.version &&
         a.content_length == b.content_length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  size_t head_size = vynd::HeadSize(bytes);
  Require(head_size <= size);
  std::string_view head = head_size == 0 ? bytes : bytes.substr(0, head_size);
  vynd::RequestHead parsed;
  vynd::HeadRefusal refusal;
  if (!vynd::ParseRequestHead(head, parsed, refusal)) {
    Require(refusal.status == 400 || refusal.status == 411 || refusal.status == 415 ||
            refusal.status == 417 || refusal.status == 431);
    Require(!refusal.reason.empty());
    return 0;
  }
  Require(head_size == head.size());
  Require(parsed.fields.size() <= vynd::kMaxHeadFields);
  std::string normalized = vynd::NormalizedHead(parsed);
  vynd::RequestHead again;
  if (normalized.size() <= vynd::kMaxHeadBytes) {
    Require(vynd::ParseRequestHead(normalized, again, refusal));
    Require(SameHead(parsed, again));
    Require(!again.expects_continue);
  }
  return 0;
}
