#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "cloud/service_exchange.h"
#include "ozo/result.h"
#include "service/http_front.h"
#include "service/http_head.h"

namespace vynd {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPayloadTooLarge = 413;
constexpr int kRequestTimeout = 408;
constexpr int kUnavailable = 503;

// Pending connections the system keeps before they are accepted.
constexpr int kListenBacklog = 512;
// Most bytes read from a connection at a time.
constexpr size_t kReadPiece = 65536;
// After a refusal the connection is read and dropped until the client closes it, for this long
// and this many bytes at most, so that the answer is not lost to a reset of unread data.
constexpr std::chrono::milliseconds kLingerTime(2000);
constexpr size_t kMaxLingerBytes = size_t{1} << 20;
// How long accepting pauses when the process has no descriptor left for a new connection (the
// pending connection would otherwise keep the poll returning at once).
constexpr std::chrono::milliseconds kAcceptPause(100);

// "10 s" or "250 ms".
std::string DurationText(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) {
    return std::to_string(duration.count() / 1000) + " s";
  }
  return std::to_string(duration.count()) + " ms";
}

const char* StatusText(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case kRequestTimeout:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case kPayloadTooLarge:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 417:
      return "Expectation Failed";
    case 431:
      return "Request Header Fields Too Large";
    case kUnavailable:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

// The result code the service's answers carry for `status`.
ozo::ResultCode ResultOf(int status) {
  switch (status) {
    case kRequestTimeout:
      return ozo::rcOperationTimeout;
    case kPayloadTooLarge:
    case 431:
      return ozo::rcInvalidSize;
    case 415:
    case 417:
      return ozo::rcNotSupported;
    case kUnavailable:
      return ozo::rcNotReady;
    default:
      return ozo::rcInvalidArgument;
  }
}

// The whole answer of a refusal, which closes the connection.
std::string RefusalAnswer(int status, const std::string& reason) {
  std::string body = reason + "\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
         "\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + cloud::kResultHeader + ": " +
         std::to_string(ResultOf(status)) + "\r\n\r\n" + body;
}

// Writes what the socket takes of `bytes` now, without waiting.
void SendNow(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent <= 0) {
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

// The numeric address and port of a socket address.
std::pair<std::string, int> AddressOf(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "";
  int port = 0;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text));
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text));
    port = ntohs(v6.sin6_port);
  }
  return {text, port};
}

// A listening socket on `address`:`port`; raises FrontError.
int Listen(const std::string& address, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0) {
    throw FrontError("cannot resolve the address " + address);
  }
  int fd = -1;
  for (addrinfo* entry = found; entry != nullptr && fd < 0; entry = entry->ai_next) {
    fd = socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                entry->ai_protocol);
    if (fd < 0) {
      continue;
    }
    // Only SO_REUSEADDR: with SO_REUSEPORT a second service would silently share a port that is
    // in use.
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    if (bind(fd, entry->ai_addr, entry->ai_addrlen) != 0 || listen(fd, kListenBacklog) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    throw FrontError("cannot listen on " + address + " port " + service);
  }
  return fd;
}

// One client connection and what has arrived on it.
struct Connection {
  int fd = -1;
  std::string peer;
  int peer_port = 0;
  std::string local;
  int local_port = 0;
  // Bytes received and not yet answered: the request being read, perhaps the start of the next.
  std::string buffer;
  // The head of the request being read, once it is complete.
  bool has_head = false;
  RequestHead head;
  size_t head_size = 0;
  // When the connection last had no request, when its request began and when its head ended.
  Clock::time_point idle_since;
  Clock::time_point head_started;
  Clock::time_point body_started;
  // Requests answered on it.
  size_t served = 0;
  // Refused: read and dropped until the client closes or the linger time ends.
  bool draining = false;
  Clock::time_point drain_until;
  size_t drained = 0;
};

// The request of a connection for the router: its head and body from memory, then the end of
// the stream; answers go to the socket, which the client has until `deadline` to take.
class RequestStream : public httplib::Stream {
 public:
  RequestStream(const Connection& connection, std::string request, Clock::time_point deadline)
      : connection_(connection), request_(std::move(request)), deadline_(deadline) {}

  bool is_readable() const override { return position_ < request_.size(); }
  bool is_writable() const override { return true; }

  ssize_t read(char* ptr, size_t size) override {
    size_t count = std::min(size, request_.size() - position_);
    std::copy_n(request_.data() + position_, count, ptr);
    position_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* ptr, size_t size) override {
    size_t done = 0;
    while (done < size) {
      ssize_t sent = send(connection_.fd, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        done += static_cast<size_t>(sent);
        continue;
      }
      if (sent < 0 && errno == EINTR) {
        continue;
      }
      if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !AwaitWritable()) {
        return -1;
      }
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = connection_.peer;
    port = connection_.peer_port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = connection_.local;
    port = connection_.local_port;
  }
  socket_t socket() const override { return connection_.fd; }

 private:
  // Waits until the socket takes more bytes; false at the deadline or an error.
  bool AwaitWritable() const {
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) {
        return false;
      }
      pollfd entry{connection_.fd, POLLOUT, 0};
      int ready = poll(&entry, 1, static_cast<int>(left.count()));
      if (ready > 0) {
        return (entry.revents & POLLOUT) != 0;
      }
      if (ready < 0 && errno != EINTR) {
        return false;
      }
    }
  }

  const Connection& connection_;
  std::string request_;
  size_t position_ = 0;
  Clock::time_point deadline_;
};

}  // namespace

std::string CheckConnectionLimits(const ConnectionLimits& limits) {
  if (limits.max_connections < 1 || limits.max_connections > kMaxConnectionsLimit) {
    return "the connection limit must be from 1 to " + std::to_string(kMaxConnectionsLimit);
  }
  if (limits.max_peer_connections < 1 || limits.max_peer_connections > limits.max_connections) {
    return "the connection limit per peer must be from 1 to the connection limit (" +
           std::to_string(limits.max_connections) + ")";
  }
  if (limits.workers < 1 || limits.workers > kMaxWorkers) {
    return "the worker count must be from 1 to " + std::to_string(kMaxWorkers);
  }
  for (auto timeout :
       {limits.header_timeout, limits.read_timeout, limits.idle_timeout, limits.stop_timeout}) {
    if (timeout.count() < 1 || timeout > kMaxTimeout) {
      return "every time-out must be from 1 ms to " + DurationText(kMaxTimeout);
    }
  }
  return "";
}

class HttpFront::Impl {
 public:
  Impl(const std::string& address, int port, const ConnectionLimits& limits, size_t max_body_bytes,
       Serve serve, LogRefusal log_refusal);
  ~Impl() { Stop(); }

  int port() const { return port_; }
  void Stop();

 private:
  using Owned = std::unique_ptr<Connection>;

  // The thread that accepts and reads: until Stop.
  void RunReactor();
  // Accepts every pending connection, refusing those above the limits; pauses accepting when
  // the process is out of descriptors.
  void AcceptAll();
  // Reads what has arrived on `connection`; false when the client has gone.
  bool Receive(Connection& connection);
  // Refuses the request, queues the complete one for a worker or waits for more; false when
  // `connection` has been handed over.
  bool Advance(Owned& connection);
  // When `connection` must have made progress, and what happens when it has not; false when
  // it has been closed.
  Clock::time_point DeadlineOf(const Connection& connection) const;
  bool Expire(Owned& connection);
  // Answers `status` and `reason`, logs the refusal and drains the connection.
  void Refuse(Connection& connection, int status, const std::string& reason);
  // Closes `connection` and forgets it in the counts.
  void Release(Owned connection);
  // Makes the reactor's poll return.
  void Wake();

  // A worker thread: answers the queued requests until Stop.
  void RunWorker();
  // Answers the complete request of `connection`; true when the connection stays open.
  bool ServeOne(Connection& connection);

  const ConnectionLimits limits_;
  const size_t max_body_bytes_;
  const Serve serve_;
  const LogRefusal log_refusal_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;

  // Connections waiting for bytes, and until when accepting pauses: the reactor's own.
  std::vector<Owned> waiting_;
  Clock::time_point accept_paused_until_;

  std::mutex mutex_;
  std::condition_variable jobs_changed_;
  std::condition_variable busy_changed_;
  std::deque<Owned> jobs_;
  std::vector<Owned> returned_;
  std::set<int> busy_;
  size_t open_ = 0;
  std::map<std::string, size_t> open_by_peer_;
  std::atomic<bool> stopping_{false};

  std::thread reactor_;
  std::vector<std::thread> workers_;
};

HttpFront::Impl::Impl(const std::string& address, int port, const ConnectionLimits& limits,
                      size_t max_body_bytes, Serve serve, LogRefusal log_refusal)
    : limits_(limits),
      max_body_bytes_(max_body_bytes),
      serve_(std::move(serve)),
      log_refusal_(std::move(log_refusal)) {
  listen_fd_ = Listen(address, port);
  sockaddr_storage bound{};
  socklen_t length = sizeof(bound);
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = AddressOf(bound).second;
  if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
    close(listen_fd_);
    throw FrontError("cannot make the service's wake-up pipe");
  }
  reactor_ = std::thread([this] { RunReactor(); });
  for (size_t i = 0; i < limits_.workers; ++i) {
    workers_.emplace_back([this] { RunWorker(); });
  }
}

void HttpFront::Impl::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_.exchange(true)) {
      return;
    }
  }
  Wake();
  reactor_.join();
  jobs_changed_.notify_all();
  {
    std::unique_lock lock(mutex_);
    if (!busy_changed_.wait_for(lock, limits_.stop_timeout, [this] { return busy_.empty(); })) {
      // The connections stay open until their workers close them, so no descriptor is reused
      // here; the cut makes their waits and writes fail at once.
      for (int fd : busy_) {
        shutdown(fd, SHUT_RDWR);
      }
    }
  }
  for (std::thread& worker : workers_) {
    worker.join();
  }
  close(wake_[0]);
  close(wake_[1]);
}

void HttpFront::Impl::Wake() {
  char byte = 1;
  [[maybe_unused]] ssize_t written = write(wake_[1], &byte, 1);
}

void HttpFront::Impl::RunReactor() {
  std::vector<pollfd> polled;
  while (!stopping_) {
    Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    bool accepting = now >= accept_paused_until_;
    if (!accepting) {
      next = accept_paused_until_;
    }
    // A negative descriptor is left out of the poll.
    polled.assign({{wake_[0], POLLIN, 0}, {accepting ? listen_fd_ : -1, POLLIN, 0}});
    for (const Owned& connection : waiting_) {
      polled.push_back({connection->fd, POLLIN, 0});
      next = std::min(next, DeadlineOf(*connection));
    }
    int wait = -1;
    if (next != Clock::time_point::max()) {
      wait = static_cast<int>(
          std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(next - now).count()));
    }
    if (poll(polled.data(), polled.size(), wait) < 0 && errno != EINTR) {
      break;
    }
    if (stopping_) {
      break;
    }
    now = Clock::now();
    std::vector<Owned> still;
    for (size_t i = 0; i < waiting_.size(); ++i) {
      Owned& connection = waiting_[i];
      if ((polled[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        if (!Receive(*connection)) {
          Release(std::move(connection));
          continue;
        }
        if (!Advance(connection)) {
          continue;
        }
      } else if (DeadlineOf(*connection) <= now && !Expire(connection)) {
        continue;
      }
      still.push_back(std::move(connection));
    }
    waiting_ = std::move(still);
    if ((polled[0].revents & POLLIN) != 0) {
      char drained[64];
      while (read(wake_[0], drained, sizeof(drained)) > 0) {
      }
      std::vector<Owned> returned;
      {
        std::lock_guard lock(mutex_);
        returned.swap(returned_);
      }
      for (Owned& connection : returned) {
        if (Advance(connection)) {
          waiting_.push_back(std::move(connection));
        }
      }
    }
    if ((polled[1].revents & POLLIN) != 0) {
      AcceptAll();
    }
  }
  close(listen_fd_);
  std::vector<Owned> left = std::move(waiting_);
  {
    std::lock_guard lock(mutex_);
    for (Owned& connection : returned_) {
      left.push_back(std::move(connection));
    }
    returned_.clear();
  }
  for (Owned& connection : left) {
    Release(std::move(connection));
  }
}

void HttpFront::Impl::AcceptAll() {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &length,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        accept_paused_until_ = Clock::now() + kAcceptPause;
      }
      return;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    std::tie(connection->peer, connection->peer_port) = AddressOf(peer);
    sockaddr_storage local{};
    length = sizeof(local);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    std::tie(connection->local, connection->local_port) = AddressOf(local);
    // Answers go out as soon as they are written, not when the next one fills a packet.
    int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));

    std::string refusal;
    {
      std::lock_guard lock(mutex_);
      size_t& from_peer = open_by_peer_[connection->peer];
      if (open_ >= limits_.max_connections) {
        refusal = "the service has " + std::to_string(open_) + " connections open, its limit";
      } else if (from_peer >= limits_.max_peer_connections) {
        refusal = "this peer has " + std::to_string(from_peer) + " connections open, its limit";
      } else {
        ++open_;
        ++from_peer;
      }
      if (!refusal.empty() && from_peer == 0) {
        open_by_peer_.erase(connection->peer);
      }
    }
    if (!refusal.empty()) {
      // Not lingering here: a refused connection must cost nothing more.
      log_refusal_(connection->peer, {}, {}, kUnavailable, refusal);
      SendNow(fd, RefusalAnswer(kUnavailable, refusal));
      shutdown(fd, SHUT_RDWR);
      close(fd);
      continue;
    }
    connection->idle_since = Clock::now();
    waiting_.push_back(std::move(connection));
  }
}

bool HttpFront::Impl::Receive(Connection& connection) {
  char piece[kReadPiece];
  if (connection.draining) {
    ssize_t got = recv(connection.fd, piece, sizeof(piece), 0);
    connection.drained += got > 0 ? static_cast<size_t>(got) : 0;
    return got > 0 && connection.drained <= kMaxLingerBytes;
  }
  // A request head, or the rest of this request and the head of the next one.
  size_t limit = kMaxHeadBytes + 1;
  if (connection.has_head) {
    limit = connection.head_size + connection.head.content_length + kMaxHeadBytes;
  }
  size_t room = std::min(sizeof(piece), limit - std::min(limit, connection.buffer.size()));
  if (room == 0) {
    return true;
  }
  ssize_t got = recv(connection.fd, piece, room, 0);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    return true;
  }
  if (got <= 0) {
    return false;
  }
  if (connection.buffer.empty()) {
    connection.head_started = Clock::now();
  }
  connection.buffer.append(piece, static_cast<size_t>(got));
  return true;
}

bool HttpFront::Impl::Advance(Owned& connection) {
  Connection& c = *connection;
  if (c.draining) {
    return true;
  }
  if (!c.has_head) {
    if (c.buffer.empty()) {
      return true;
    }
    size_t size = HeadSize(c.buffer);
    if (size == 0 && c.buffer.size() <= kMaxHeadBytes) {
      return true;
    }
    HeadRefusal refusal;
    if (size == 0) {
      refusal = {431,
                 "the request head is larger than " + std::to_string(kMaxHeadBytes) + " bytes"};
    } else if (ParseRequestHead(std::string_view(c.buffer).substr(0, size), c.head, refusal) &&
               c.head.content_length > max_body_bytes_) {
      refusal = {kPayloadTooLarge,
                 "the request body is larger than " + std::to_string(max_body_bytes_) + " bytes"};
    }
    if (refusal.status != 0) {
      Refuse(c, refusal.status, refusal.reason);
      return true;
    }
    c.has_head = true;
    c.head_size = size;
    c.body_started = Clock::now();
    if (c.head.expects_continue && c.buffer.size() < size + c.head.content_length) {
      SendNow(c.fd, "HTTP/1.1 100 Continue\r\n\r\n");
    }
  }
  if (c.buffer.size() < c.head_size + c.head.content_length) {
    return true;
  }
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      jobs_.push_back(std::move(connection));
    }
  }
  if (connection) {
    Release(std::move(connection));
  } else {
    jobs_changed_.notify_one();
  }
  return false;
}

Clock::time_point HttpFront::Impl::DeadlineOf(const Connection& connection) const {
  if (connection.draining) {
    return connection.drain_until;
  }
  if (connection.has_head) {
    return connection.body_started + limits_.read_timeout;
  }
  if (!connection.buffer.empty()) {
    return connection.head_started + limits_.header_timeout;
  }
  return connection.idle_since + limits_.idle_timeout;
}

bool HttpFront::Impl::Expire(Owned& connection) {
  Connection& c = *connection;
  if (c.draining || (!c.has_head && c.buffer.empty())) {
    Release(std::move(connection));
    return false;
  }
  if (c.has_head) {
    Refuse(c, kRequestTimeout,
           "the request body did not arrive within " + DurationText(limits_.read_timeout));
  } else {
    Refuse(c, kRequestTimeout,
           "the request head did not arrive within " + DurationText(limits_.header_timeout));
  }
  return true;
}

void HttpFront::Impl::Refuse(Connection& connection, int status, const std::string& reason) {
  log_refusal_(connection.peer, connection.head.method, connection.head.target, status, reason);
  SendNow(connection.fd, RefusalAnswer(status, reason));
  shutdown(connection.fd, SHUT_WR);
  connection.draining = true;
  connection.drain_until = Clock::now() + kLingerTime;
  connection.buffer.clear();
}

void HttpFront::Impl::Release(Owned connection) {
  {
    std::lock_guard lock(mutex_);
    --open_;
    auto entry = open_by_peer_.find(connection->peer);
    if (entry != open_by_peer_.end() && --entry->second == 0) {
      open_by_peer_.erase(entry);
    }
  }
  close(connection->fd);
}

void HttpFront::Impl::RunWorker() {
  for (;;) {
    Owned connection;
    {
      std::unique_lock lock(mutex_);
      jobs_changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) {
        return;
      }
      connection = std::move(jobs_.front());
      jobs_.pop_front();
      if (!stopping_) {
        busy_.insert(connection->fd);
      }
    }
    // A request still queued at Stop is not answered: its client sees the close and sends it
    // again later, rather than not knowing whether it was taken.
    bool keep = !stopping_ && ServeOne(*connection);
    bool returned = false;
    {
      std::lock_guard lock(mutex_);
      busy_.erase(connection->fd);
      if (keep && !stopping_) {
        returned_.push_back(std::move(connection));
        returned = true;
      }
    }
    busy_changed_.notify_all();
    if (returned) {
      Wake();
    } else {
      Release(std::move(connection));
    }
  }
}

bool HttpFront::Impl::ServeOne(Connection& connection) {
  size_t size = connection.head_size + connection.head.content_length;
  std::string request =
      NormalizedHead(connection.head) +
      connection.buffer.substr(connection.head_size, connection.head.content_length);
  connection.buffer.erase(0, size);
  bool close_connection = ++connection.served >= kMaxRequestsPerConnection || stopping_;
  bool connection_closed = false;
  bool written = false;
  {
    RequestStream stream(connection, std::move(request), Clock::now() + limits_.read_timeout);
    try {
      written = serve_(stream, close_connection, connection_closed);
    } catch (...) {
      written = false;
    }
  }
  connection.has_head = false;
  connection.head = RequestHead();
  connection.idle_since = Clock::now();
  connection.head_started = connection.idle_since;
  return written && !close_connection && !connection_closed;
}

HttpFront::HttpFront(const std::string& address, int port, const ConnectionLimits& limits,
                     size_t max_body_bytes, Serve serve, LogRefusal log_refusal)
    : impl_(std::make_unique<Impl>(address, port, limits, max_body_bytes, std::move(serve),
                                   std::move(log_refusal))) {}

HttpFront::~HttpFront() = default;

int HttpFront::port() const {
  return impl_->port();
}

void HttpFront::Stop() {
  impl_->Stop();
}

}  // namespace vynd
