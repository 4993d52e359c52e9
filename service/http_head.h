// Reading the head of an HTTP/1.x request strictly, before any of it reaches the router: every
// line ends in CR LF, the request line is "METHOD TARGET HTTP/1.x", every field is
// "name: value" without folding, and the body is framed one way only. The service takes bodies
// with one Content-Length and no content coding (the cloud client sends no other), so a head
// that frames its body any other way is refused before the body is read.
#ifndef SERVICE_HTTP_HEAD_H_
#define SERVICE_HTTP_HEAD_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vynd {

// Most bytes a request head may have, request line and fields together.
inline constexpr size_t kMaxHeadBytes = 16384;
// Most fields a request head may have.
inline constexpr size_t kMaxHeadFields = 100;

// A request head the service does not take: the HTTP status to answer with and why (the reason
// holds no request bytes).
struct HeadRefusal {
  int status = 0;
  std::string reason;
};

struct RequestHead {
  std::string method;
  // The raw request target, as sent.
  std::string target;
  // "HTTP/1.1" or "HTTP/1.0".
  std::string version;
  // The fields in order: name as sent, value without surrounding blanks.
  std::vector<std::pair<std::string, std::string>> fields;
  // Bytes of the body: the Content-Length, 0 without one.
  uint64_t content_length = 0;
  // Whether the client waits for "100 Continue" before it sends the body.
  bool expects_continue = false;
};

// The size of the head at the start of `bytes` up to and including the blank line that ends it;
// 0 while that line has not arrived.
size_t HeadSize(std::string_view bytes);

// Reads `head` (HeadSize bytes); false with `refusal` set when the service does not take it.
bool ParseRequestHead(std::string_view head, RequestHead& parsed, HeadRefusal& refusal);

// The head again as the router reads it: the request line and the fields, without Expect (the
// body has been read by then), and the blank line.
std::string NormalizedHead(const RequestHead& head);

}  // namespace vynd

#endif  // SERVICE_HTTP_HEAD_H_
