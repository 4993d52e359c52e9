/*
 * Serves HTTP on a thread of its own, recording each matching POST before a replaceable script
 * answers it. Server threads and the test share the script, the record and the gate under mutex_,
 * and changed_ wakes waiters for both new requests and the gate.
 */
#include "tests/support/cloud/scripted_service.h"

#include <gtest/gtest.h>

#include <utility>

namespace cloud_test {

ScriptedService::ScriptedService() {
  script_ = [](const httplib::Request& req, httplib::Response& res) {
    res.status = 200;
    res.set_header("X-Vyn-Result", "0");
    res.set_content("echo:" + req.body, "application/octet-stream");
  };
  // Requests of bytes and requests of records.
  const std::string requests = R"(/v1/(?:service|records)/(.*))";
  // The group (?:...) does not capture, so matches[1] is the name: "abc" for /v1/records/abc.
  server_.Post(requests, [this](const httplib::Request& req, httplib::Response& res) {
    Script script;
    {
      std::lock_guard lock(mutex_);
      received_.push_back({req.target, req.matches[1], req.get_param_value("session"),
                           req.get_param_value("kind"), req.body, req.remote_port});
      // Copied under the lock and run outside it, so a script may wait at the gate or call
      // SetScript without a deadlock.
      script = script_;
    }
    changed_.notify_all();
    script(req, res);
  });
  server_.Get("/ready", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ready", "text/plain");
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  EXPECT_GT(port_, 0) << "cannot bind 127.0.0.1";
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // One answered request proves the accept loop runs, so that stop() reaches it.
  httplib::Client probe("127.0.0.1", port_);
  probe.set_connection_timeout(kTestPatience);
  probe.set_read_timeout(kTestPatience);
  auto ready = probe.Get("/ready");
  EXPECT_TRUE(ready && ready->status == 200) << "the scripted service does not answer";
}

ScriptedService::~ScriptedService() {
  // Comes first, since a script still waiting at the gate would hold up the join for as long as
  // kTestPatience.
  OpenGate();
  server_.stop();
  thread_.join();
}

std::string ScriptedService::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void ScriptedService::SetScript(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

std::vector<ScriptedService::Received> ScriptedService::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool ScriptedService::WaitForRequests(size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kTestPatience, [&] { return received_.size() >= count; });
}

void ScriptedService::WaitAtGate() {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, kTestPatience, [&] { return gate_open_; });
}

void ScriptedService::OpenGate() {
  {
    std::lock_guard lock(mutex_);
    // Nothing sets this back to false, so an opened gate stays open.
    gate_open_ = true;
  }
  changed_.notify_all();
}

}  // namespace cloud_test
