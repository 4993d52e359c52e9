/*
 * Carries one request and its answer over a non-blocking TCP socket. Exchange reuses the open
 * socket or calls Connect, then runs Send and Receive, and closes the socket unless the answer is
 * complete and allows reuse. Send and Receive try the socket call first and turn to WaitFor only
 * when it would block; WaitFor watches the abort handle beside the socket. Each step returns a
 * Result in which kAnswered means no more than that the step succeeded, so Exchange can stop at
 * the first other outcome.
 */
#include "cloud/http_connection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

namespace cloud {
namespace {

using Clock = HttpConnection::Clock;
using Outcome = HttpConnection::Outcome;
using Result = HttpConnection::Result;

// Bytes read from the socket at a time.
constexpr size_t kReadChunk = 16 * 1024;

// The abort wins over a passed deadline and over a ready socket, as WaitFor tests it first.
enum class Wait { kReady, kTimeout, kAborted };

// Waits until `socket` is ready for `events`, the deadline passes or `abort` is raised.
Wait WaitFor(int socket, short events, Clock::time_point deadline, const AbortSignal& abort) {
  for (;;) {
    if (abort.raised()) {
      return Wait::kAborted;
    }
    Clock::time_point now = Clock::now();
    if (now >= deadline) {
      return Wait::kTimeout;
    }
    // Rounded up, so that 0.4 ms left waits 1 ms; rounded down it would be a poll of 0 ms,
    // repeated in a busy loop until the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd fds[2] = {{socket, events, 0}, {abort.handle(), POLLIN, 0}};
    // A wait cut to INT_MAX is harmless: when poll returns 0 the loop computes the time left
    // again.
    int ready = poll(fds, 2, static_cast<int>(std::min<decltype(left)>(left, INT_MAX)));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready != 0 && fds[1].revents != 0) {
      return Wait::kAborted;
    }
    if (ready != 0) {
      // Ready, or an error that the next call on the socket reports.
      return Wait::kReady;
    }
  }
}

// Leaves reused false; Exchange fills it in at the end.
Result Ended(Outcome outcome, std::string failure = {}) {
  Result result;
  result.outcome = outcome;
  result.failure = std::move(failure);
  return result;
}

// The result of a wait that did not end ready.
Result WaitFailed(Wait wait) {
  // Must not be called with kReady, which would come out as a time-out.
  return wait == Wait::kAborted ? Ended(Outcome::kAborted) : Ended(Outcome::kTimeout);
}

std::string ErrorText(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// Lets unique_ptr free the whole address list on every way out of Connect.
struct AddressListDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

HttpConnection::HttpConnection(ServiceEndpoint endpoint) : endpoint_(std::move(endpoint)) {}

HttpConnection::~HttpConnection() {
  Close();
}

void HttpConnection::Close() {
  if (socket_ >= 0) {
    close(socket_);
    socket_ = -1;
  }
}

bool HttpConnection::StillUsable() const {
  pollfd fd{socket_, POLLIN, 0};
  int ready;
  do {
    // A time-out of 0 only looks and does not wait. If poll itself fails, the result is not 0 and
    // the connection counts as unusable.
    ready = poll(&fd, 1, 0);
  } while (ready < 0 && errno == EINTR);
  // Readable before a request means closed by the service, or bytes nobody asked for.
  return ready == 0;
}

// Expects socket_ to be closed, since it overwrites it without closing. It is set only on success,
// so after a failure the connection still counts as closed.
Result HttpConnection::Connect(Clock::time_point deadline, const AbortSignal& abort) {
  addrinfo hints{};
  // Asks for IPv4 and IPv6 addresses alike; the loop below tries them in the order the resolver
  // gives.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int resolved =
      getaddrinfo(endpoint_.host.c_str(), std::to_string(endpoint_.port).c_str(), &hints, &found);
  if (resolved != 0) {
    return Ended(Outcome::kCannotConnect,
                 "cannot connect (" + std::string(gai_strerror(resolved)) + ")");
  }
  std::unique_ptr<addrinfo, AddressListDeleter> list(found);
  // The error reported if the list holds no address to try; otherwise the last failed attempt
  // replaces it.
  int last_error = ECONNREFUSED;
  for (addrinfo* address = list.get(); address != nullptr; address = address->ai_next) {
    int fd = socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    address->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    int error = 0;
    if (connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
      error = errno;
      // The usual case for a non-blocking socket: the connection is still being made, and the
      // socket becomes writable once that has succeeded or failed.
      if (error == EINPROGRESS) {
        Wait wait = WaitFor(fd, POLLOUT, deadline, abort);
        // The deadline covers all addresses together, so a wait that runs out ends the whole
        // attempt and does not move on to the next one.
        if (wait != Wait::kReady) {
          close(fd);
          return WaitFailed(wait);
        }
        socklen_t length = sizeof(error);
        // Writable alone does not mean connected. SO_ERROR puts the outcome into error: 0 for
        // success, else the reason, with which the loop goes on to the next address.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
          error = errno;
        }
      }
    }
    if (error == 0) {
      socket_ = fd;
      return Ended(Outcome::kAnswered);
    }
    close(fd);
    last_error = error;
  }
  return Ended(Outcome::kCannotConnect, ErrorText("cannot connect", last_error));
}

Result HttpConnection::Send(std::string_view head, std::string_view body,
                            Clock::time_point deadline, const AbortSignal& abort) {
  // Head and body go to the kernel in one call, so a small request need not be split into two
  // segments although TCP_NODELAY is set. The const_casts only satisfy iovec; sendmsg does not
  // write to the data.
  iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                    {const_cast<char*>(body.data()), body.size()}};
  size_t first = 0;
  while (first < 2) {
    msghdr message{};
    message.msg_iov = parts + first;
    message.msg_iovlen = 2 - first;
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it SIGPIPE
    // would by default end the process.
    ssize_t sent = sendmsg(socket_, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return Ended(Outcome::kBroken, ErrorText("cannot send the request", errno));
      }
      Wait wait = WaitFor(socket_, POLLOUT, deadline, abort);
      if (wait != Wait::kReady) {
        return WaitFailed(wait);
      }
      continue;
    }
    auto left = static_cast<size_t>(sent);
    // Skips the parts sent in full. With a head of 100 bytes, a body of 50 and 120 sent, the head
    // is passed and the body continues at 20 with 30 left. An empty body is passed at once, as 0
    // >= 0.
    while (first < 2 && left >= parts[first].iov_len) {
      left -= parts[first].iov_len;
      ++first;
    }
    if (first < 2) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }
  return Ended(Outcome::kAnswered);
}

Result HttpConnection::Receive(Clock::time_point deadline, const AbortSignal& abort,
                               HttpAnswerReader& reader) {
  char buffer[kReadChunk];
  while (reader.state() == HttpAnswerReader::State::kNeedMore) {
    ssize_t got = recv(socket_, buffer, sizeof(buffer), 0);
    if (got > 0) {
      reader.Feed(std::string_view(buffer, static_cast<size_t>(got)));
      continue;
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Wait wait = WaitFor(socket_, POLLIN, deadline, abort);
      if (wait != Wait::kReady) {
        return WaitFailed(wait);
      }
      continue;
    }
    // The end of the connection, or a reset: what came so far must make the answer.
    if (got < 0 && reader.started()) {
      return Ended(Outcome::kBroken, ErrorText("cannot read the answer", errno));
    }
    // Always moves the reader out of kNeedMore, so the loop ends here.
    reader.End();
  }
  switch (reader.state()) {
    case HttpAnswerReader::State::kDone:
      return Ended(Outcome::kAnswered);
    case HttpAnswerReader::State::kTooLarge:
      return Ended(Outcome::kTooLarge, reader.failure());
    default:
      return Ended(Outcome::kBroken, reader.failure());
  }
}

// Needs a fresh reader: with one that already holds an answer, Receive would read nothing and
// return the old answer as the new one.
Result HttpConnection::Exchange(std::string_view head, std::string_view body,
                                Clock::time_point deadline, const AbortSignal& abort,
                                HttpAnswerReader& reader) {
  if (abort.raised()) {
    return Ended(Outcome::kAborted);
  }
  bool reused = open() && StillUsable();
  if (!reused) {
    Close();
    Result connected = Connect(deadline, abort);
    if (connected.outcome != Outcome::kAnswered) {
      return connected;
    }
  }
  Result result = Send(head, body, deadline, abort);
  if (result.outcome == Outcome::kAnswered) {
    result = Receive(deadline, abort, reader);
  }
  // Set after Receive, whose Result replaces the one from Send.
  result.reused = reused;
  // After a failure, unsent request bytes or unread answer bytes may remain, and the next exchange
  // would take them for its own.
  if (result.outcome != Outcome::kAnswered || !reader.keep_alive()) {
    Close();
  }
  return result;
}

}  // namespace cloud
