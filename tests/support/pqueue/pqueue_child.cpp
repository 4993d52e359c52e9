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
#include <random>
#include <string>

#include "cloud/queue_factory_impl.h"
#include "cloud/switchable_checks.h"
#include "pqueue_sender/pqueue_sender_impl.h"
#include "tests/support/common/test_locator.h"
#include "tests/support/pqueue/cycle_timer.h"
#include "tests/support/pqueue/observed_queue_factory.h"
#include "tests/support/pqueue/scripted_async_sender.h"
#include "tests/support/pqueue/scripted_stream_policy.h"
#include "tests/support/refhost/test_reference_host.h"

namespace {

const std::u16string kStreams[] = {u"alpha", u"beta", u"gamma"};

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

class ChildHost {
 public:
  // The reference host over `root`, which traces nothing, with the queues there; `stored`
  // reports each item stored.
  ChildHost(const std::string& root, vyn_test::ObservedQueueFactory::StoredHook stored)
      : host_(root),
        locator_(ozo::MakeHostObject<vyn_test::TestLocator>()),
        timer_(ozo::MakeHostObject<vyn_test::CycleTimer>()),
        policy_(ozo::MakeHostObject<vyn_test::ScriptedStreamPolicy>()),
        sender_(ozo::MakeHostObject<vyn_test::ScriptedAsyncSender>()),
        checks_(ozo::MakeHostObject<cloud::SwitchableChecks>(true, true, true)) {
    ozo::ref_ptr<ozo::IQueueFactory> real;
    if (ozo::Failed(cloud::CreateQueueFactory(root, real))) {
      Fail("cannot open the queues");
    }
    queues_ = ozo::MakeHostObject<vyn_test::ObservedQueueFactory>(real, std::move(stored));
    for (const std::u16string& stream : kStreams) {
      policy_->AddStream(stream, "S");
    }
    locator_->SetFallback(host_.locator());
    locator_->Add<ozo::ITimer>(timer_.get());
    locator_->Add<ozo::IQueueFactory>(queues_.get());
    locator_->Add<vyn::IVynPersistentStream>(policy_.get());
    locator_->Add<ozo::IAsyncBufferSender>(sender_.get());
    locator_->Add<vyn::IVynStatusChecker>(checks_.get());
    if (ozo::Failed(vyn::PQueueSenderFactory()->CreateInstance(
            locator_.get(), vyn::IPQueueSender::kId, queue_sender_.put_void()))) {
      Fail("cannot create the queue sender");
    }
  }
  // Releases the queue sender first, then every service.
  ~ChildHost() {
    queue_sender_.reset();
    sender_->JoinAnswerThreads();
    locator_->Clear();
  }

  // Ends the process with exit code 1 and `reason` on stderr.
  [[noreturn]] static void Fail(const char* reason) {
    std::fprintf(stderr, "pqueue_child: %s\n", reason);
    std::exit(1);
  }
  // Hands `data` to the queue sender for `stream`; a refusal ends the process.
  void Send(const std::u16string& stream, const std::string& data) {
    ozo::types::wstring_t id(stream.begin(), stream.end());
    if (queue_sender_->Send(id, ozo::types::ByteRange(data), false, 0) != ozo::rcOk) {
      Fail("Send failed");
    }
  }
  // Releases the queue sender, which stores what is pending.
  void ReleaseSender() { queue_sender_.reset(); }

  // The timer whose cycles the job runs, and the service's scripted sender.
  vyn_test::CycleTimer& timer() { return *timer_; }
  vyn_test::ScriptedAsyncSender& sender() { return *sender_; }

 private:
  vyn_test::TestReferenceHost host_;
  ozo::ref_ptr<ozo::HostObject<vyn_test::TestLocator>> locator_;
  ozo::ref_ptr<ozo::HostObject<vyn_test::CycleTimer>> timer_;
  ozo::ref_ptr<ozo::HostObject<vyn_test::ScriptedStreamPolicy>> policy_;
  ozo::ref_ptr<ozo::HostObject<vyn_test::ScriptedAsyncSender>> sender_;
  ozo::ref_ptr<ozo::HostObject<cloud::SwitchableChecks>> checks_;
  ozo::ref_ptr<ozo::HostObject<vyn_test::ObservedQueueFactory>> queues_;
  ozo::ref_ptr<vyn::IPQueueSender> queue_sender_;
};

int Store(const std::string& root, int count) {
  ChildHost host(root, {});
  host.sender().SetScript([](const std::string&) { return vyn_test::Answer::kNegative; });
  for (int i = 0; i < count / 2; ++i) {
    host.Send(u"alpha", "p" + std::to_string(i));
  }
  if (!host.timer().Fire() || host.sender().Requests().empty()) {
    ChildHost::Fail("the refused cycle did not run");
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
      const std::u16string& stream = kStreams[random() % 3];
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
  if (mode == "store" && argc == 4) {
    return Store(argv[2], std::atoi(argv[3]));
  }
  if (mode == "crash" && argc == 5) {
    return Crash(argv[2], std::atoi(argv[3]),
                 static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));
  }
  std::fprintf(stderr, "usage: pqueue_child store ROOT COUNT | crash ROOT FD SEED\n");
  return 2;
}
