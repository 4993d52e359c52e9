/*
 * Runs a one-thread TCP server whose replies are left entirely to a handler, and offers the socket
 * helpers such handlers need. The constructor binds, listens and then starts the thread, which
 * accepts one connection at a time, passes it to the handler and closes it. The destructor ends
 * that loop through stopping_ and a shutdown of the listener.
 */
#include "tests/support/cloud/raw_tcp_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>

namespace cloud_test {
namespace {

// A TCP socket bound to an ephemeral port of 127.0.0.1, and that port.
int BindLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port asks the kernel to choose one; getsockname then writes the choice back into
  // address.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "cannot bind a loopback socket";
    port = 0;
    return fd;
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

RawTcpService::RawTcpService(Handler handler) {
  listener_ = BindLoopback(port_);
  EXPECT_EQ(listen(listener_, 16), 0);
  thread_ = std::thread([this, handler = std::move(handler)] {
    while (!stopping_) {
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        return;
      }
      // Runs on the accept thread, so the next client waits until it returns, and so does the
      // destructor's join. A handler that blocks for long has to watch stopping_.
      handler(fd, stopping_);
      close(fd);
    }
  });
}

RawTcpService::~RawTcpService() {
  // Set before the shutdown, so a handler still running can see it and the loop does not accept
  // again.
  stopping_ = true;
  // Shutting the listener down makes a blocked accept return.
  shutdown(listener_, SHUT_RDWR);
  thread_.join();
  close(listener_);
}

std::string RawTcpService::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void ReadRequestHead(int fd) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    if (got <= 0) {
      return;
    }
    head.append(buffer, static_cast<size_t>(got));
  }
}

bool ReadRequest(int fd) {
  std::string bytes;
  char buffer[4096];
  size_t head_end = std::string::npos;
  // No size is known until the header lines are complete, so this keeps the loop reading.
  size_t need = SIZE_MAX;
  while (bytes.size() < need) {
    ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    if (got <= 0 || bytes.size() > 65536) {
      return false;
    }
    bytes.append(buffer, static_cast<size_t>(got));
    if (head_end == std::string::npos && (head_end = bytes.find("\r\n\r\n")) != std::string::npos) {
      const std::string kLength = "Content-Length: ";
      size_t at = bytes.find(kLength);
      // Without the header, at is npos, which is not below head_end, and the length is 0. With
      // head_end 60 and a length of 5, need is 60 + 4 + 5 = 69.
      size_t length = at < head_end ? std::stoul(bytes.substr(at + kLength.size())) : 0;
      need = head_end + 4 + length;
    }
  }
  return true;
}

bool WriteBytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes; the rest goes out in the next round.
    ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

int UnusedLoopbackPort() {
  int port = 0;
  int fd = BindLoopback(port);
  close(fd);
  return port;
}

}  // namespace cloud_test
