// A bare TCP listener on 127.0.0.1 for tests that need a service speaking broken HTTP.
#ifndef TESTS_SUPPORT_CLOUD_RAW_TCP_SERVICE_H_
#define TESTS_SUPPORT_CLOUD_RAW_TCP_SERVICE_H_

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace cloud_test {

class RawTcpService {
 public:
  // Serves one accepted connection `fd` (closed afterwards); `stopping` turns true when the
  // service is being destroyed.
  using Handler = std::function<void(int fd, const std::atomic<bool>& stopping)>;

  // Binds an ephemeral port on 127.0.0.1 and serves each connection in turn with `handler`.
  explicit RawTcpService(Handler handler);
  // Stops accepting and joins the thread once the current handler has returned.
  ~RawTcpService();
  RawTcpService(const RawTcpService&) = delete;
  RawTcpService& operator=(const RawTcpService&) = delete;

  // "http://127.0.0.1:<port>".
  std::string base_url() const;

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Reads what the client sent up to the end of its header lines (bounded in size).
void ReadRequestHead(int fd);
// Reads one whole request (header lines and a Content-Length body); false when the client
// closed the connection or sent no complete request.
bool ReadRequest(int fd);
// Writes `bytes` without raising SIGPIPE; false when the peer is gone.
bool WriteBytes(int fd, std::string_view bytes);
// A port of 127.0.0.1 on which nothing listens.
int UnusedLoopbackPort();

}  // namespace cloud_test

#endif  // TESTS_SUPPORT_CLOUD_RAW_TCP_SERVICE_H_
