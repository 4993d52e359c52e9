// One persistent HTTP/1.1 connection of the cloud client to the service.
//
// The connection is opened at its first exchange (TCP_NODELAY, so that a small request goes out
// at once) and stays open while the service keeps it alive. Before an open connection carries a
// request it is checked: one the service has closed meanwhile (or that holds stray bytes) is
// closed and opened again. Every wait on the socket ends at the exchange's deadline or when the
// abort signal is raised, whichever comes first; only the thread making the exchange touches
// the socket. A connection is used by one thread at a time.
#ifndef CLOUD_HTTP_CONNECTION_H_
#define CLOUD_HTTP_CONNECTION_H_

#include <chrono>
#include <string>
#include <string_view>

#include "cloud/abort_signal.h"
#include "cloud/http_answer_reader.h"
#include "cloud/service_endpoint.h"

namespace cloud {

class HttpConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // How an exchange ended.
  enum class Outcome {
    kAnswered,       // a complete answer is in the reader
    kCannotConnect,  // the service could not be reached
    kTimeout,        // the deadline passed
    kAborted,        // the abort signal was raised
    kBroken,         // the connection failed or the answer is malformed (see failure)
    kTooLarge,       // the answer's body is longer than the reader's limit
  };

  struct Result {
    Outcome outcome = Outcome::kBroken;
    // The request went over a connection opened for an earlier exchange.
    bool reused = false;
    // Why the exchange failed, for the trace.
    std::string failure;
  };

  // A closed connection to `endpoint`.
  explicit HttpConnection(ServiceEndpoint endpoint);
  // Closes the connection.
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Sends `head` (the request line and header lines, ending with the empty line) and `body`,
  // then reads the answer into `reader`; opens the connection first when needed. Afterwards the
  // connection stays open only when the answer is complete and the service keeps it alive.
  Result Exchange(std::string_view head, std::string_view body, Clock::time_point deadline,
                  const AbortSignal& abort, HttpAnswerReader& reader);
  // True while the connection is open.
  bool open() const { return socket_ >= 0; }
  // Closes the connection (it opens again at the next exchange).
  void Close();

 private:
  // Opens the socket and connects it, at most until `deadline`.
  Result Connect(Clock::time_point deadline, const AbortSignal& abort);
  // Sends every byte of `head` and `body`.
  Result Send(std::string_view head, std::string_view body, Clock::time_point deadline,
              const AbortSignal& abort);
  // Reads until `reader` has a complete answer or fails.
  Result Receive(Clock::time_point deadline, const AbortSignal& abort, HttpAnswerReader& reader);
  // True when the open connection shows nothing to read: the service has not closed it.
  bool StillUsable() const;

  ServiceEndpoint endpoint_;
  int socket_ = -1;
};

}  // namespace cloud

#endif  // CLOUD_HTTP_CONNECTION_H_
