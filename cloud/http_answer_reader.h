// Reads one HTTP/1.1 answer from the bytes of a connection as they arrive.
//
// The reader takes the status line and the header lines (at most kMaxAnswerHeadBytes), skips
// interim 1xx answers, and reads the body as the head says: chunked, by Content-Length, or up
// to the end of the connection. Everything it reads is checked: a malformed head, a body
// longer than the limit, bytes after the answer or a connection that ends early end the
// reading with a reason. It also tells whether the connection may carry another request.
#ifndef CLOUD_HTTP_ANSWER_READER_H_
#define CLOUD_HTTP_ANSWER_READER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cloud {

// Longest status line and header lines of an answer, in bytes.
inline constexpr size_t kMaxAnswerHeadBytes = 64 * 1024;

class HttpAnswerReader {
 public:
  enum class State {
    kNeedMore,  // the answer is not complete yet
    kDone,      // the answer is complete
    kBroken,    // the bytes are no valid answer (see failure())
    kTooLarge,  // the body is longer than the limit
  };

  // A reader for an answer to a request whose method is not HEAD, with a body of at most
  // `max_body_bytes`.
  explicit HttpAnswerReader(size_t max_body_bytes);

  // Takes the next `bytes` of the connection; returns the state reached.
  State Feed(std::string_view bytes);
  // The connection has ended: completes a body that runs to the end; returns the state reached.
  State End();

  // The state reached so far.
  State state() const { return state_; }
  // True once a byte of the answer has arrived.
  bool started() const { return started_; }
  // The status of the final answer; 0 before its head has been read and found valid.
  int status() const { return status_; }
  // The value of the service's result header, when the answer has one.
  const std::optional<std::string>& result_header() const { return result_header_; }
  // The body read so far.
  std::string& body() { return body_; }
  // True when the connection may carry another request after this complete answer.
  bool keep_alive() const { return state_ == State::kDone && keep_alive_; }
  // Why the answer is broken or too large.
  const std::string& failure() const { return failure_; }

 private:
  enum class Part { kHead, kFixedBody, kChunkSize, kChunkData, kChunkEnd, kTrailer, kToEnd };

  // Parses the head in head_ (ending with the empty line); sets the body part to read.
  bool ParseHead();
  // Parses one chunk-size line (without its CRLF).
  bool ParseChunkSize(std::string_view line);
  // Appends body bytes within the limit.
  bool TakeBody(std::string_view bytes);
  // Ends with `state` and `why`; returns state_.
  State Fail(State state, std::string why);
  // The answer is complete.
  void Finish();
  // Takes one CRLF-terminated line from `bytes` into line_; true when it is complete.
  bool TakeLine(std::string_view& bytes);

  size_t max_body_bytes_;
  State state_ = State::kNeedMore;
  Part part_ = Part::kHead;
  bool started_ = false;
  int status_ = 0;
  bool keep_alive_ = true;
  std::optional<std::string> result_header_;
  std::string head_;
  std::string line_;
  std::string body_;
  // Bytes of the current chunk or of the fixed-length body still to come.
  uint64_t remaining_ = 0;
  std::string failure_;
};

}  // namespace cloud

#endif  // CLOUD_HTTP_ANSWER_READER_H_
