// A client connection to a service on 127.0.0.1 that sends exactly the bytes a test gives:
// malformed, slow, partial or pipelined requests that no HTTP client library would send.
//
//   vynd_test::RawHttpConnection connection(service->port());
//   connection.Send("POST /v1/service/S HTTP/1.1\r\nContent-Length: abc\r\n\r\n");
//   EXPECT_EQ(vynd_test::StatusOf(connection.ReadAnswer()), 400);
#ifndef TESTS_SUPPORT_SERVICE_RAW_HTTP_CONNECTION_H_
#define TESTS_SUPPORT_SERVICE_RAW_HTTP_CONNECTION_H_

#include <chrono>
#include <string>
#include <string_view>

namespace vynd_test {

// Longest wait of a raw connection for the service: a guard against a hang, never a measure.
inline constexpr std::chrono::seconds kRawPatience(30);

class RawHttpConnection {
 public:
  // Connects to 127.0.0.1:`port`; raises std::runtime_error when it cannot.
  explicit RawHttpConnection(int port);
  // Closes the connection.
  ~RawHttpConnection();
  RawHttpConnection(const RawHttpConnection&) = delete;
  RawHttpConnection& operator=(const RawHttpConnection&) = delete;

  // Writes `bytes`; false when the service has closed the connection.
  bool Send(std::string_view bytes);
  // Ends the sending direction, as a client that has sent its whole request.
  void FinishSending();
  // One answer: the head and a body of its Content-Length, or what arrived before the service
  // closed the connection or kRawPatience passed.
  std::string ReadAnswer();
  // Everything up to the service's close of the connection (at most kRawPatience): true when
  // the service closed it, and what it sent in `received`.
  bool AwaitClose(std::string* received = nullptr);
  // True when the service has not closed the connection (nothing is read from it).
  bool IsOpen() const;
  // True when the service has sent something or closed the connection (nothing is read).
  bool HasAnswered() const;

 private:
  // Reads what has arrived into buffer_, waiting up to kRawPatience; false at close or error.
  bool ReadMore();

  int fd_ = -1;
  std::string buffer_;
};

// A request with `method`, `target`, the header lines `headers` (each ending in "\r\n") and
// a Content-Length body `body`, as HTTP/1.1 to 127.0.0.1.
std::string RawRequest(std::string_view method, std::string_view target, std::string_view headers,
                       std::string_view body);
// The status code of an answer, 0 when it does not start with a status line.
int StatusOf(const std::string& answer);
// The body of an answer: what follows its head.
std::string BodyOf(const std::string& answer);

}  // namespace vynd_test

#endif  // TESTS_SUPPORT_SERVICE_RAW_HTTP_CONNECTION_H_
