// A second process for the queue sender's restart tests. It hosts one queue sender over the
// queues under a data root and runs one of two jobs:
//
//   pqueue_child store ROOT COUNT      sends COUNT records "p0".. to stream "alpha": the first
//                                      half goes through one cycle that the service refuses,
//                                      the rest is still pending when the sender is released
//   pqueue_child crash ROOT FD SEED    sends and cycles until it is killed (at most 100000
//                                      cycles), writing to descriptor FD one line per record
//                                      stored in a queue ("S id") and per record the service
//                                      accepted ("A id"); the service refuses the others
//
// Exit code 0 when the job ended, 1 on a failure (the reason goes to stderr), 2 on bad usage.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <string>
#include <utility>

#include "cloud/switchable_checks.h"
#include "tests/support/pqueue/child_queue_host.h"
#include "tests/support/pqueue/scripted_async_sender.h"

namespace {

// Writes one report line; a short write ends the process, the parent sees it.
void Report(int fd, char kind, const std::string& id) {
  std::string line = std::string(1, kind) + " " + id + "\n";
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    _exit(1);
  }
}

// The id of a record: the part before ':'.
std::string IdOf(const std::string& data) {
  return data.substr(0, data.find(':'));
}

// Ends the process with exit code 1 and `reason` on stderr.
[[noreturn]] void Fail(const char* reason) {
  std::fprintf(stderr, "pqueue_child: %s\n", reason);
  std::exit(1);
}

// The child's queue sender with a scripted service, which traces nothing; `stored` reports
// each item stored.
class ChildHost {
 public:
  explicit ChildHost(const std::string& root, vyn_test::ObservedQueueFactory::StoredHook stored)
      : queue_host_(root, sender_.get(), checks_.get(), std::move(stored)) {}
  // Releases the queue sender first, then every service.
  ~ChildHost() {
    queue_host_.ReleaseSender();
    sender_->JoinAnswerThreads();
  }

  // Hands `data` to the queue sender for `stream`; a refusal ends the process.
  void Send(const std::u16string& stream, const std::string& data) {
    if (queue_host_.Send(stream, data) != ozo::rcOk) {
      Fail("Send failed");
    }
  }
  // Releases the queue sender, which stores what is pending.
  void ReleaseSender() { queue_host_.ReleaseSender(); }

  // The timer whose cycles the job runs, and the service's scripted sender.
  vyn_test::CycleTimer& timer() { return queue_host_.timer(); }
  vyn_test::ScriptedAsyncSender& sender() { return *sender_; }

 private:
  ozo::ref_ptr<ozo::HostObject<vyn_test::ScriptedAsyncSender>> sender_ =
      ozo::MakeHostObject<vyn_test::ScriptedAsyncSender>();
  ozo::ref_ptr<ozo::HostObject<cloud::SwitchableChecks>> checks_ =
      ozo::MakeHostObject<cloud::SwitchableChecks>(true, true, true);
  vyn_test::ChildQueueHost queue_host_;
};

int Store(const std::string& root, int count) {
  ChildHost host(root, {});
  host.sender().SetScript([](const std::string&) { return vyn_test::Answer::kNegative; });
  for (int i = 0; i < count / 2; ++i) {
    host.Send(u"alpha", "p" + std::to_string(i));
  }
  if (!host.timer().Fire() || host.sender().Requests().empty()) {
    Fail("the refused cycle did not run");
  }
  for (int i = count / 2; i < count; ++i) {
    host.Send(u"alpha", "p" + std::to_string(i));
  }
  host.ReleaseSender();
  return 0;
}

int Crash(const std::string& root, int fd, unsigned seed) {
  ChildHost host(
      root, [fd](const std::string&, const std::string& data) { Report(fd, 'S', IdOf(data)); });
  std::mt19937 random(seed);
  host.sender().SetScript([fd, &random](const std::string& data) {
    // Requests are made on the cycle's thread, which is this one.
    if (random() % 100 < 60) {
      Report(fd, 'A', IdOf(data));
      return vyn_test::Answer::kPositive;
    }
    return vyn_test::Answer::kNegative;
  });
  const std::string prefix = "c" + std::to_string(getpid()) + "-";
  int next = 0;
  for (int cycle = 0; cycle < 100000; ++cycle) {
    int burst = static_cast<int>(random() % 6);
    for (int i = 0; i < burst; ++i) {
      const std::u16string stream = vyn_test::ChildQueueHost::kStreams[random() % 3];
      std::string data = prefix + std::to_string(next++) + ":";
      data.append(50 + random() % 1500, 'x');
      host.Send(stream, data);
    }
    host.sender().SetDelivery(random() % 2 == 0 ? vyn_test::Delivery::kWithinFlush
                                                : vyn_test::Delivery::kOnAnswerThread);
    host.timer().Fire();
    host.sender().JoinAnswerThreads();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "store" && argc == 4) {
      return Store(argv[2], std::atoi(argv[3]));
    }
    if (mode == "crash" && argc == 5) {
      return Crash(argv[2], std::atoi(argv[3]),
                   static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));
    }
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  std::fprintf(stderr, "usage: pqueue_child store ROOT COUNT | crash ROOT FD SEED\n");
  return 2;
}
