// The process of the queue soak (scripts/soak.sh): one queue sender over the queues under a
// data root, sending through the real cloud client to a running vynd. Two jobs:
//
//   pqueue_soak_child crash ROOT URL SEED   sends records and cycles until it is killed (at most
//                                           100000 cycles), printing one line per record that
//                                           Send accepted ("Q id") and per record stored in a
//                                           queue ("S id"); each record is a statistic whose
//                                           payload is its id
//   pqueue_soak_child drain ROOT URL        cycles until the queues are empty or nothing more
//                                           can be sent, then exits
//
// Exit code 0 when the job ended, 1 on a failure (the reason goes to stderr), 2 on bad usage.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>

#include "cloud/cloud_client.h"
#include "tests/support/pqueue/child_queue_host.h"
#include "tests/support/service/test_envelopes.h"

namespace {

// Statistic id of the soak's records.
constexpr uint32_t kSoakStatId = 0x50A1;

// Ends the process with exit code 1 and `reason` on stderr.
[[noreturn]] void Fail(const char* reason) {
  std::fprintf(stderr, "pqueue_soak_child: %s\n", reason);
  std::exit(1);
}

// Writes one report line to stdout; a short write ends the process.
void Report(char kind, const std::string& id) {
  std::string line = std::string(1, kind) + " " + id + "\n";
  if (write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    _exit(1);
  }
}

// The child's queue sender, sending through the real cloud client to the service at `url`;
// `stored` is told the bytes of every record stored in a queue.
class SoakHost {
 public:
  SoakHost(const std::string& root, const std::string& url,
           std::function<void(const std::string&)> stored)
      : client_(ClientOf(url)),
        queue_host_(root, client_->async_sender().get(), client_->checks().get(),
                    [stored = std::move(stored)](const std::string&, const std::string& data) {
                      if (stored) {
                        stored(data);
                      }
                    }) {}
  // Releases the queue sender first, then the client and every service.
  ~SoakHost() {
    queue_host_.ReleaseSender();
    client_.reset();
  }

  // Hands `envelope` to the queue sender for `stream`.
  ozo::ResultCode Send(const std::u16string& stream, const std::string& envelope) {
    return queue_host_.Send(stream, envelope);
  }
  // The timer whose cycles the job runs.
  vyn_test::CycleTimer& timer() { return queue_host_.timer(); }

 private:
  // The cloud client of the service at `url`.
  static std::unique_ptr<cloud::CloudClient> ClientOf(const std::string& url) {
    cloud::CloudClientConfig config;
    config.base_url = url;
    config.request_timeout_ms = 5000;
    return std::make_unique<cloud::CloudClient>(config);
  }

  std::unique_ptr<cloud::CloudClient> client_;
  vyn_test::ChildQueueHost queue_host_;
};

// The envelope of a statistic whose payload is `id`.
std::string Envelope(const std::string& id) {
  return vynd_test::Encode(vynd_test::ScrambledEnvelope(kSoakStatId, vynd_test::Bytes(id)));
}

int Crash(const std::string& root, const std::string& url, unsigned seed) {
  std::mutex mutex;
  std::map<std::string, std::string> ids;  // envelope bytes -> id
  SoakHost host(root, url, [&](const std::string& data) {
    std::lock_guard hold(mutex);
    if (auto it = ids.find(data); it != ids.end()) {
      Report('S', it->second);
      ids.erase(it);
    }
  });
  std::mt19937 random(seed);
  const std::string prefix = "k" + std::to_string(getpid()) + "-" + std::to_string(seed) + "-";
  int next = 0;
  for (int cycle = 0; cycle < 100000; ++cycle) {
    int burst = static_cast<int>(random() % 8);
    for (int i = 0; i < burst; ++i) {
      std::string id = prefix + std::to_string(next++);
      std::string envelope = Envelope(id + std::string(random() % 400, '.'));
      {
        std::lock_guard hold(mutex);
        ids.emplace(envelope, id);
      }
      if (host.Send(vyn_test::ChildQueueHost::kStreams[random() % 3], envelope) != ozo::rcOk) {
        Fail("Send failed");
      }
      Report('Q', id);
    }
    host.timer().Fire();
  }
  return 0;
}

int Drain(const std::string& root, const std::string& url) {
  SoakHost host(root, url, {});
  // A record arms the timer; its payload "drain" is left out of the counts.
  if (host.Send(vyn_test::ChildQueueHost::kStreams[0], Envelope("drain")) != ozo::rcOk) {
    Fail("Send failed");
  }
  if (host.timer().FireUntilIdle(100000) >= 100000) {
    Fail("the sender did not come to an end");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "crash" && argc == 5) {
      return Crash(argv[2], argv[3], static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));
    }
    if (mode == "drain" && argc == 4) {
      return Drain(argv[2], argv[3]);
    }
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  std::fprintf(stderr, "usage: pqueue_soak_child crash ROOT URL SEED | drain ROOT URL\n");
  return 2;
}
