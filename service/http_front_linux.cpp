#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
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
// How soon the time-out thread looks again at a connection past its deadline whose bytes wait
// unread because every worker is busy.
constexpr std::chrono::milliseconds kBusyRecheck(100);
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

// True when bytes have arrived on the socket `fd` that nobody has read yet.
bool HasUnreadBytes(int fd) {
  int unread = 0;
  return ioctl(fd, FIONREAD, &unread) == 0 && unread > 0;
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
  // The front's name for it in the poll set: never reused, unlike the descriptor.
  uint64_t id = 0;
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
  // Guarded by the front's mutex: a thread works on it (only that thread touches the fields
  // above), it is answering a request, and when it must have made progress while parked.
  bool claimed = false;
  bool serving = false;
  Clock::time_point deadline;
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

  // Poll-set names of the wake-up pipe and the listening socket; connections count from
  // kFirstConnectionId.
  static constexpr uint64_t kWakeId = 0;
  static constexpr uint64_t kListenId = 1;
  static constexpr uint64_t kFirstConnectionId = 2;

  // A worker thread: waits for a ready connection or listening socket and handles it, until
  // Stop.
  void RunWorker();
  // The time-out thread: refuses or closes the parked connections whose deadline has passed and
  // resumes accepting after a pause, until Stop.
  void RunTimer();
  // Accepts every pending connection, refusing those above the limits; true when accepting
  // must pause because the process is out of descriptors.
  bool AcceptAll();
  // Takes the connection named `id` for the calling thread; null when it is gone or another
  // thread has it.
  Connection* Claim(uint64_t id);
  // Reads what has arrived on `connection` and answers each complete request on it, then parks
  // it or closes it.
  void Work(Connection& connection);
  // How a read of a connection ended: all that had arrived is read, the buffer is full, the
  // client has finished sending (what it sent is still handled), or the connection failed.
  enum class Received { kAll, kFull, kEnded, kGone };
  // Reads what has arrived on `connection` until none is left or its buffer is full (a refused
  // connection's bytes are read and dropped).
  Received Receive(Connection& connection);
  // True when a request of `connection` is complete; otherwise refuses a bad head or sends
  // 100 Continue as the head asks.
  bool Complete(Connection& connection);
  // Answers the complete request of `connection`; true when the connection stays open.
  bool ServeOne(Connection& connection);
  // When `connection` must have made progress.
  Clock::time_point DeadlineOf(const Connection& connection) const;
  // Refuses the request of a connection past its deadline, or closes it when it has no request
  // or was draining; true when it stays open.
  bool Expire(Connection& connection);
  // Answers `status` and `reason`, logs the refusal and drains the connection.
  void Refuse(Connection& connection, int status, const std::string& reason);
  // Gives `connection` back to the poll set until it is ready or its deadline; closes it when
  // the front is stopping.
  void Park(Connection& connection);
  // Closes `connection` and forgets it.
  void Release(Connection& connection);
  // Arms `fd` for one readiness report under the name `id`.
  void Arm(int fd, uint64_t id, int operation);

  const ConnectionLimits limits_;
  const size_t max_body_bytes_;
  const Serve serve_;
  const LogRefusal log_refusal_;
  // The shortest time a parked connection is given: of the time-outs and the linger time.
  const Clock::duration shortest_timeout_;
  int listen_fd_ = -1;
  int poll_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;

  std::mutex mutex_;
  // Every open connection by its id.
  std::unordered_map<uint64_t, Owned> connections_;
  std::map<std::string, size_t> open_by_peer_;
  uint64_t next_id_ = kFirstConnectionId;
  size_t serving_ = 0;
  std::condition_variable serving_changed_;
  // Accepting is paused until this time, when it is paused.
  bool accept_paused_ = false;
  Clock::time_point accept_paused_until_;
  // When the time-out thread wakes next; a sooner deadline wakes it early.
  Clock::time_point timer_next_ = Clock::time_point::max();
  std::condition_variable timer_changed_;
  std::atomic<bool> stopping_{false};

  std::vector<std::thread> workers_;
  std::thread timer_;
};

HttpFront::Impl::Impl(const std::string& address, int port, const ConnectionLimits& limits,
                      size_t max_body_bytes, Serve serve, LogRefusal log_refusal)
    : limits_(limits),
      max_body_bytes_(max_body_bytes),
      serve_(std::move(serve)),
      log_refusal_(std::move(log_refusal)),
      shortest_timeout_(std::min(
          {limits.idle_timeout, limits.header_timeout, limits.read_timeout, kLingerTime})) {
  listen_fd_ = Listen(address, port);
  sockaddr_storage bound{};
  socklen_t length = sizeof(bound);
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = AddressOf(bound).second;
  poll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  if (poll_fd_ < 0 || pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
    close(listen_fd_);
    if (poll_fd_ >= 0) {
      close(poll_fd_);
    }
    throw FrontError("cannot make the service's poll set");
  }
  // The wake-up pipe stays ready once written: every worker sees it and ends.
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.u64 = kWakeId;
  epoll_ctl(poll_fd_, EPOLL_CTL_ADD, wake_[0], &wake);
  Arm(listen_fd_, kListenId, EPOLL_CTL_ADD);
  timer_ = std::thread([this] { RunTimer(); });
  for (size_t i = 0; i < limits_.workers; ++i) {
    workers_.emplace_back([this] { RunWorker(); });
  }
}

void HttpFront::Impl::Arm(int fd, uint64_t id, int operation) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.u64 = id;
  epoll_ctl(poll_fd_, operation, fd, &event);
}

void HttpFront::Impl::Stop() {
  std::vector<Connection*> idle;
  {
    std::lock_guard lock(mutex_);
    if (stopping_.exchange(true)) {
      return;
    }
    for (auto& [id, connection] : connections_) {
      if (!connection->claimed) {
        connection->claimed = true;
        idle.push_back(connection.get());
      }
    }
  }
  char byte = 1;
  [[maybe_unused]] ssize_t written = write(wake_[1], &byte, 1);
  timer_changed_.notify_all();
  for (Connection* connection : idle) {
    Release(*connection);
  }
  {
    std::unique_lock lock(mutex_);
    if (!serving_changed_.wait_for(lock, limits_.stop_timeout, [this] { return serving_ == 0; })) {
      // The connections stay open until their workers close them, so no descriptor is reused
      // here; the cut makes their waits and writes fail at once.
      for (auto& [id, connection] : connections_) {
        if (connection->serving) {
          shutdown(connection->fd, SHUT_RDWR);
        }
      }
    }
  }
  for (std::thread& worker : workers_) {
    worker.join();
  }
  timer_.join();
  for (auto& [id, connection] : connections_) {
    close(connection->fd);
  }
  connections_.clear();
  close(listen_fd_);
  close(poll_fd_);
  close(wake_[0]);
  close(wake_[1]);
}

void HttpFront::Impl::RunWorker() {
  while (!stopping_) {
    epoll_event event{};
    int ready = epoll_wait(poll_fd_, &event, 1, -1);
    if (ready < 0 && errno != EINTR) {
      return;
    }
    if (ready <= 0 || stopping_) {
      continue;
    }
    if (event.data.u64 == kListenId) {
      if (!AcceptAll()) {
        Arm(listen_fd_, kListenId, EPOLL_CTL_MOD);
        continue;
      }
      std::lock_guard lock(mutex_);
      accept_paused_ = true;
      accept_paused_until_ = Clock::now() + kAcceptPause;
      if (accept_paused_until_ < timer_next_) {
        timer_changed_.notify_one();
      }
    } else if (event.data.u64 != kWakeId) {
      if (Connection* connection = Claim(event.data.u64)) {
        Work(*connection);
      }
    }
  }
}

void HttpFront::Impl::RunTimer() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    if (accept_paused_) {
      if (accept_paused_until_ <= now) {
        accept_paused_ = false;
        Arm(listen_fd_, kListenId, EPOLL_CTL_MOD);
      } else {
        next = accept_paused_until_;
      }
    }
    std::vector<Connection*> expired;
    for (auto& [id, connection] : connections_) {
      if (connection->claimed) {
        // Parked again, it will mostly have a deadline at least the shortest time-out away; a
        // sooner one wakes this thread.
        next = std::min(next, now + shortest_timeout_);
        continue;
      }
      if (connection->deadline <= now && !connection->draining && HasUnreadBytes(connection->fd)) {
        // Its bytes wait for a free worker: the connection is neither idle nor slow.
        connection->deadline = now + kBusyRecheck;
        next = std::min(next, connection->deadline);
      } else if (connection->deadline <= now) {
        connection->claimed = true;
        expired.push_back(connection.get());
      } else {
        next = std::min(next, connection->deadline);
      }
    }
    if (!expired.empty()) {
      lock.unlock();
      for (Connection* connection : expired) {
        if (Expire(*connection)) {
          Park(*connection);
        }
      }
      lock.lock();
      continue;
    }
    timer_next_ = next;
    if (next == Clock::time_point::max()) {
      timer_changed_.wait(lock);
    } else {
      timer_changed_.wait_until(lock, next);
    }
    timer_next_ = Clock::time_point::max();
  }
}

bool HttpFront::Impl::AcceptAll() {
  while (!stopping_) {
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &length,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      return errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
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
    connection->idle_since = Clock::now();
    connection->deadline = DeadlineOf(*connection);

    std::string refusal;
    {
      std::lock_guard lock(mutex_);
      size_t& from_peer = open_by_peer_[connection->peer];
      if (connections_.size() >= limits_.max_connections) {
        refusal = "the service has " + std::to_string(connections_.size()) +
                  " connections open, its limit";
      } else if (from_peer >= limits_.max_peer_connections) {
        refusal = "this peer has " + std::to_string(from_peer) + " connections open, its limit";
      }
      if (refusal.empty()) {
        ++from_peer;
        connection->id = next_id_++;
        if (connection->deadline < timer_next_) {
          timer_changed_.notify_one();
        }
        Arm(fd, connection->id, EPOLL_CTL_ADD);
        connections_.emplace(connection->id, std::move(connection));
      } else if (from_peer == 0) {
        open_by_peer_.erase(connection->peer);
      }
    }
    if (!refusal.empty()) {
      // Not lingering here: a refused connection must cost nothing more.
      log_refusal_(connection->peer, {}, {}, kUnavailable, refusal);
      SendNow(fd, RefusalAnswer(kUnavailable, refusal));
      shutdown(fd, SHUT_RDWR);
      close(fd);
    }
  }
  return false;
}

Connection* HttpFront::Impl::Claim(uint64_t id) {
  std::lock_guard lock(mutex_);
  auto found = connections_.find(id);
  // A connection another thread has is armed again when that thread parks it.
  if (found == connections_.end() || found->second->claimed) {
    return nullptr;
  }
  found->second->claimed = true;
  return found->second.get();
}

void HttpFront::Impl::Work(Connection& connection) {
  for (;;) {
    Received received = Receive(connection);
    if (received == Received::kGone) {
      Release(connection);
      return;
    }
    // The buffer may hold several requests one after the other.
    while (!connection.draining && Complete(connection)) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) {
          break;
        }
        connection.serving = true;
        ++serving_;
      }
      bool keep = ServeOne(connection);
      {
        std::lock_guard lock(mutex_);
        connection.serving = false;
        --serving_;
      }
      serving_changed_.notify_all();
      if (!keep) {
        Release(connection);
        return;
      }
    }
    if (received == Received::kEnded) {
      Release(connection);
      return;
    }
    // A full buffer has made room or let the head say how much more to read.
    if (received == Received::kAll || connection.draining || stopping_) {
      break;
    }
  }
  Park(connection);
}

HttpFront::Impl::Received HttpFront::Impl::Receive(Connection& connection) {
  char piece[kReadPiece];
  for (;;) {
    size_t room = sizeof(piece);
    if (!connection.draining) {
      // A request head, or the rest of this request and the head of the next one.
      size_t limit = kMaxHeadBytes + 1;
      if (connection.has_head) {
        limit = connection.head_size + connection.head.content_length + kMaxHeadBytes;
      }
      room = std::min(room, limit - std::min(limit, connection.buffer.size()));
      if (room == 0) {
        return Received::kFull;
      }
    }
    ssize_t got = recv(connection.fd, piece, room, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return Received::kAll;
    }
    if (got <= 0) {
      return got == 0 ? Received::kEnded : Received::kGone;
    }
    if (connection.draining) {
      connection.drained += static_cast<size_t>(got);
      if (connection.drained > kMaxLingerBytes) {
        return Received::kGone;
      }
      continue;
    }
    if (connection.buffer.empty()) {
      connection.head_started = Clock::now();
    }
    connection.buffer.append(piece, static_cast<size_t>(got));
    // A short read took all there was; what comes later is reported again once parked.
    if (static_cast<size_t>(got) < room) {
      return Received::kAll;
    }
  }
}

bool HttpFront::Impl::Complete(Connection& connection) {
  Connection& c = connection;
  if (!c.has_head) {
    if (c.buffer.empty()) {
      return false;
    }
    size_t size = HeadSize(c.buffer);
    if (size == 0 && c.buffer.size() <= kMaxHeadBytes) {
      return false;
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
      return false;
    }
    c.has_head = true;
    c.head_size = size;
    c.body_started = Clock::now();
    if (c.head.expects_continue && c.buffer.size() < size + c.head.content_length) {
      SendNow(c.fd, "HTTP/1.1 100 Continue\r\n\r\n");
    }
  }
  return c.buffer.size() >= c.head_size + c.head.content_length;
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

bool HttpFront::Impl::Expire(Connection& connection) {
  Connection& c = connection;
  if (c.draining || (!c.has_head && c.buffer.empty())) {
    Release(connection);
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

void HttpFront::Impl::Park(Connection& connection) {
  Clock::time_point deadline = DeadlineOf(connection);
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      connection.deadline = deadline;
      connection.claimed = false;
      if (deadline < timer_next_) {
        timer_changed_.notify_one();
      }
      // Armed under the lock: the descriptor cannot be closed and reused in between, and a
      // report that comes at once waits for the connection to be free to take.
      Arm(connection.fd, connection.id, EPOLL_CTL_MOD);
      return;
    }
  }
  Release(connection);
}

void HttpFront::Impl::Release(Connection& connection) {
  Owned owned;
  {
    std::lock_guard lock(mutex_);
    auto found = connections_.find(connection.id);
    owned = std::move(found->second);
    connections_.erase(found);
    auto entry = open_by_peer_.find(owned->peer);
    if (entry != open_by_peer_.end() && --entry->second == 0) {
      open_by_peer_.erase(entry);
    }
  }
  close(owned->fd);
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
