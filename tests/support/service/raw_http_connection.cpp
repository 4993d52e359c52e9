/*
 * Speaks HTTP over a blocking loopback socket at the byte level, so the caller decides exactly
 * what goes out and when. Send writes raw bytes, ReadMore adds arriving bytes to buffer_, and
 * ReadAnswer cuts one answer from its front. Bytes past that answer stay in buffer_ for the next
 * call. RawRequest builds well-formed requests, while StatusOf and BodyOf take apart the strings
 * that ReadAnswer returns.
 */
#include "tests/support/service/raw_http_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace vynd_test {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

// The value of Content-Length in the answer head `head`, 0 when there is none.
size_t ContentLengthOf(std::string_view head) {
  // The leading line break ties the match to the start of a header line, so "X-Content-Length:"
  // does not match. The name is lower case because the search runs on a lowered copy.
  constexpr std::string_view kName = "\r\ncontent-length:";
  std::string lower(head);
  for (char& c : lower) {
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  size_t at = lower.find(kName);
  // strtoul skips the blanks after the colon and stops at the first non-digit: " 42\r\n" gives 42,
  // and a value without digits gives 0.
  return at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + kName.size(), nullptr, 10);
}

}  // namespace

RawHttpConnection::RawHttpConnection(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // Saved first, because close may overwrite errno. The socket is closed here since the
    // destructor does not run when a constructor throws.
    int error = errno;
    if (fd_ >= 0) {
      close(fd_);
    }
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port) + ": errno " +
                             std::to_string(error));
  }
}

RawHttpConnection::~RawHttpConnection() {
  close(fd_);
}

bool RawHttpConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test process. The kernel may take only part of the bytes, so the loop
    // drops what was sent and goes on with the rest.
    ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void RawHttpConnection::FinishSending() {
  shutdown(fd_, SHUT_WR);
}

bool RawHttpConnection::ReadMore() {
  pollfd entry{fd_, POLLIN, 0};
  int ready = poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(kRawPatience).count()));
  if (ready <= 0) {
    return false;
  }
  char piece[16384];
  ssize_t got = recv(fd_, piece, sizeof(piece), 0);
  if (got <= 0) {
    return false;
  }
  buffer_.append(piece, static_cast<size_t>(got));
  return true;
}

std::string RawHttpConnection::ReadAnswer() {
  size_t head_end = std::string::npos;
  // The whole buffer is searched again after each read, because the blank line may arrive split
  // over two reads.
  while ((head_end = buffer_.find(kHeadEnd)) == std::string::npos) {
    if (!ReadMore()) {
      return std::exchange(buffer_, {});
    }
  }
  size_t size = head_end + kHeadEnd.size();
  // An interim answer (100 Continue) has no body.
  if (StatusOf(buffer_) >= 200) {
    // With the head end found at 40 and a Content-Length of 5, the answer takes 40 + 4 + 5 = 49
    // bytes. Only the head is searched, so body text cannot pass for a header.
    size += ContentLengthOf(std::string_view(buffer_).substr(0, head_end));
  }
  while (buffer_.size() < size) {
    if (!ReadMore()) {
      return std::exchange(buffer_, {});
    }
  }
  std::string answer = buffer_.substr(0, size);
  buffer_.erase(0, size);
  return answer;
}

bool RawHttpConnection::AwaitClose(std::string* received) {
  bool closed = false;
  for (;;) {
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(kRawPatience).count())) <= 0) {
      break;
    }
    char piece[16384];
    ssize_t got = recv(fd_, piece, sizeof(piece), 0);
    // An error such as a reset counts as closed too; only a failed or timed-out poll leaves the
    // result false.
    if (got <= 0) {
      closed = true;
      break;
    }
    buffer_.append(piece, static_cast<size_t>(got));
  }
  // Without `received` the bytes stay in buffer_, where a later ReadAnswer finds them.
  if (received != nullptr) {
    *received = std::exchange(buffer_, {});
  }
  return closed;
}

bool RawHttpConnection::IsOpen() const {
  char byte;
  // MSG_PEEK leaves the byte for later reads and MSG_DONTWAIT keeps the call from blocking. Unread
  // data or "would block" means open; 0 means the peer has closed its side.
  ssize_t got = recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

bool RawHttpConnection::HasAnswered() const {
  char byte;
  return !buffer_.empty() || recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
}

std::string RawRequest(std::string_view method, std::string_view target, std::string_view headers,
                       std::string_view body) {
  std::string request;
  request.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  request.append(headers);
  request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n\r\n");
  request.append(body);
  return request;
}

int StatusOf(const std::string& answer) {
  constexpr std::string_view kStart = "HTTP/1.1 ";
  // The shortest accepted answer is the 9-character prefix plus 3 status characters: "HTTP/1.1 404
  // Not Found" gives 404.
  if (!answer.starts_with(kStart) || answer.size() < kStart.size() + 3) {
    return 0;
  }
  return std::atoi(answer.substr(kStart.size(), 3).c_str());
}

std::string BodyOf(const std::string& answer) {
  size_t head_end = answer.find(kHeadEnd);
  return head_end == std::string::npos ? std::string() : answer.substr(head_end + kHeadEnd.size());
}

}  // namespace vynd_test
