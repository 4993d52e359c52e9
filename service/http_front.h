// The service's side of its TCP connections, in front of the HTTP router (cpp-httplib 0.11).
// The library's own server gives every connection a thread of a fixed pool for as long as the
// connection is open and bounds only each single read, so a few clients that send a byte now
// and then, or keep idle connections open, take every thread; it reads chunked and encoded
// bodies without a limit, and its stop waits for them all. The front therefore does the
// connection work itself:
//
// - `workers` threads wait together on one epoll set of the listening socket and every open
//   connection; each connection is armed for one readiness report at a time, so one thread at
//   a time reads it: an idle or slow connection costs a buffer, never a thread;
// - the thread that reads a request whole, head and body, also answers it, handing it to the
//   router from memory (the client has `read_timeout` to take the answer), and then gives the
//   connection back to the set: a request costs no hand-over between threads;
// - it refuses a connection above `max_connections` in all or `max_peer_connections` from one
//   peer address (503), and every head that ParseRequestHead refuses, before the body is read;
// - one more thread watches the deadlines of the connections in the set: a head not complete
//   within `header_timeout` or a body not complete within `read_timeout` of its head (408), a
//   connection idle for `idle_timeout` (kept alive until then, counting against the limits);
//   a connection whose bytes wait unread while every worker is busy is none of these;
// - Stop closes the idle connections at once and gives the requests being answered at most
//   `stop_timeout`.
#ifndef SERVICE_HTTP_FRONT_H_
#define SERVICE_HTTP_FRONT_H_

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vynd {

// Defaults of ConnectionLimits, and the bounds the options are checked against.
inline constexpr size_t kDefaultMaxConnections = 512;
inline constexpr size_t kDefaultMaxPeerConnections = 64;
inline constexpr size_t kDefaultWorkers = 8;
inline constexpr size_t kMaxConnectionsLimit = 100000;
inline constexpr size_t kMaxWorkers = 1024;
inline constexpr std::chrono::milliseconds kDefaultHeaderTimeout{10000};
inline constexpr std::chrono::milliseconds kDefaultReadTimeout{30000};
inline constexpr std::chrono::milliseconds kDefaultIdleTimeout{5000};
inline constexpr std::chrono::milliseconds kDefaultStopTimeout{5000};
inline constexpr std::chrono::milliseconds kMaxTimeout{3600000};
// Requests one connection may carry before the answer closes it.
inline constexpr size_t kMaxRequestsPerConnection = 1000;

struct ConnectionLimits {
  // Connections open at once, from all peers and from one peer address.
  size_t max_connections = kDefaultMaxConnections;
  size_t max_peer_connections = kDefaultMaxPeerConnections;
  // Threads that read and answer requests.
  size_t workers = kDefaultWorkers;
  // Longest time from the first byte of a request to the end of its head.
  std::chrono::milliseconds header_timeout = kDefaultHeaderTimeout;
  // Longest time from the end of a head to the end of its body, and for an answer to be taken.
  std::chrono::milliseconds read_timeout = kDefaultReadTimeout;
  // Longest time a connection stays open without a request.
  std::chrono::milliseconds idle_timeout = kDefaultIdleTimeout;
  // Longest wait of Stop for the requests being answered.
  std::chrono::milliseconds stop_timeout = kDefaultStopTimeout;
};

// What is wrong with `limits` ("" when nothing): counts of at least 1, no more peer
// connections than connections, time-outs from 1 ms to kMaxTimeout.
std::string CheckConnectionLimits(const ConnectionLimits& limits);

// The front cannot listen; the message says why.
class FrontError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HttpFront {
 public:
  // Answers the one complete request that `stream` holds and writes the answer to it; the
  // answer closes the connection when `close_connection`; sets `connection_closed` when the
  // request asks to close it. False when the connection must be closed.
  using Serve =
      std::function<bool(httplib::Stream& stream, bool close_connection, bool& connection_closed)>;
  // Writes the log line of what the front refuses: the peer, the request's method and target
  // (empty before its head has been read), the status and the reason.
  using LogRefusal =
      std::function<void(const std::string& peer, std::string_view method, std::string_view target,
                         int status, const std::string& reason)>;

  // Binds `address`:`port` (0: a port the system chooses) and starts serving with `serve`;
  // requests with a body above `max_body_bytes` are refused (413) unread. Raises FrontError.
  HttpFront(const std::string& address, int port, const ConnectionLimits& limits,
            size_t max_body_bytes, Serve serve, LogRefusal log_refusal);
  // Stops.
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  // The port listened on.
  int port() const;
  // Stops accepting, closes every connection without a request in progress, waits up to the
  // stop time-out for the requests being answered and then cuts their connections. A second
  // call does nothing.
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vynd

#endif  // SERVICE_HTTP_FRONT_H_
