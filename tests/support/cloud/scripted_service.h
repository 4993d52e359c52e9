// A real HTTP service on 127.0.0.1 for the tests of the cloud client: it records every request
// and answers as its script says (by default 200, result 0 and the body echoed back).
//
//   ScriptedService service;
//   service.SetScript([&](const httplib::Request&, httplib::Response& res) { res.status = 500; });
//   config.base_url = service.base_url();
#ifndef TESTS_SUPPORT_CLOUD_SCRIPTED_SERVICE_H_
#define TESTS_SUPPORT_CLOUD_SCRIPTED_SERVICE_H_

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cloud_test {

// Longest time a test waits for anything before it fails.
inline constexpr std::chrono::seconds kTestPatience(20);

class ScriptedService {
 public:
  using Script = std::function<void(const httplib::Request& req, httplib::Response& res)>;

  // One request as the service saw it.
  struct Received {
    std::string target;   // raw request target
    std::string service;  // the decoded service name from the path
    std::string session;  // the "session" query value
    std::string kind;     // the "kind" query value
    std::string body;
    int remote_port = 0;  // the client's port: one per connection
  };

  // Binds an ephemeral port on 127.0.0.1 and starts serving.
  ScriptedService();
  // Opens the gate, stops the server and joins its thread.
  ~ScriptedService();
  ScriptedService(const ScriptedService&) = delete;
  ScriptedService& operator=(const ScriptedService&) = delete;

  // "http://127.0.0.1:<port>".
  std::string base_url() const;
  // Replaces the script that answers the following requests.
  void SetScript(Script script);
  // The requests received so far, oldest first.
  std::vector<Received> received() const;
  // Waits until at least `count` requests have arrived; false after kTestPatience.
  bool WaitForRequests(size_t count) const;

  // For scripts: waits until the gate opens (at most kTestPatience).
  void WaitAtGate();
  // Lets every script waiting at the gate, and every later one, go on.
  void OpenGate();

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Script script_;
  std::vector<Received> received_;
  bool gate_open_ = false;
};

}  // namespace cloud_test

#endif  // TESTS_SUPPORT_CLOUD_SCRIPTED_SERVICE_H_
