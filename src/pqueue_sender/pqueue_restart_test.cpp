// Records that outlive their queue sender: a restart in the same process, a second process, and
// a process killed at random moments.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/common/child_process.h"
#include "tests/support/pqueue/pqueue_test_host.h"

namespace vyn {
namespace {

const std::u16string kStreams[] = {u"alpha", u"beta", u"gamma"};

// A child process running pqueue_child with `args`; its reports come through a pipe.
class PQueueRestartTest : public vyn_test::PQueueTestHost {
 protected:
  // A send cycle removes the queue of a stream the service does not know, records included, so the
  // streams must be registered before any sender runs over stored queues.
  PQueueRestartTest() {
    for (const std::u16string& stream : kStreams) {
      policy_->AddStream(stream, "S");
    }
  }

  // What a new sender over the stored queues sends to a service that accepts everything,
  // cycling until it has nothing left; the marker record that arms its timer is left out.
  std::vector<std::string> Drain() {
    sender_->SetScript([](const std::string&) { return vyn_test::Answer::kPositive; });
    // The fake sender keeps its requests across queue senders; this index separates those of
    // earlier senders from what the new one sends.
    size_t before = sender_->Requests().size();
    auto sender = CreateSender();
    // Only Send arms the timer, so records already lying in the queues would not start a cycle by
    // themselves.
    EXPECT_EQ(Send(sender.get(), u"alpha", "marker"), ozo::rcOk);
    // The timer goes idle after a cycle that sent nothing; the bound turns a sender that keeps
    // rearming into a failure instead of an endless loop.
    int cycles = timer_->FireUntilIdle(10000);
    EXPECT_LT(cycles, 10000) << "the sender did not come to an end";
    sender.reset();
    std::vector<std::string> data = sender_->SentData();
    std::vector<std::string> drained;
    for (size_t i = before; i < data.size(); ++i) {
      if (data[i] != "marker") {
        drained.push_back(data[i]);
      }
    }
    return drained;
  }
};

TEST_F(PQueueRestartTest, RefusedAndPendingRecordsAreSentByTheNextSender) {
  sender_->SetScript([](const std::string&) { return vyn_test::Answer::kNegative; });
  {
    auto sender = CreateSender();
    for (const char* data : {"a1", "a2", "a3"}) {
      ASSERT_EQ(Send(sender.get(), u"alpha", data), ozo::rcOk);
    }
    ASSERT_EQ(Send(sender.get(), u"beta", "b1"), ozo::rcOk);
    ASSERT_TRUE(timer_->Fire());
    // With every answer negative the cycle ends after the first queue it sends from, and the order
    // is random: if beta comes first there is a single request, so no higher count can be
    // expected.
    ASSERT_GE(sender_->Requests().size(), 1u);                 // refused
    ASSERT_EQ(Send(sender.get(), u"alpha", "a4"), ozo::rcOk);  // still pending at the release
  }
  ReopenQueues();
  std::vector<std::string> drained = Drain();
  // Queues are visited in random order, so the whole is compared without order; within alpha the
  // order of sending must hold, which the next check covers.
  std::multiset<std::string> got(drained.begin(), drained.end());
  EXPECT_EQ(got, (std::multiset<std::string>{"a1", "a2", "a3", "a4", "b1"}));
  std::vector<std::string> alpha;
  std::copy_if(drained.begin(), drained.end(), std::back_inserter(alpha),
               [](const std::string& d) { return d[0] == 'a'; });
  EXPECT_EQ(alpha, (std::vector<std::string>{"a1", "a2", "a3", "a4"}));
  EXPECT_TRUE(QueueItems("alpha").empty());
}

TEST_F(PQueueRestartTest, AnotherProcessFindsEveryRecordItStored) {
  // The child works on the same root directory, so this process lets go of the queues before the
  // child starts and opens them again after it has ended.
  CloseQueues();
  {
    vyn_test::ChildProcess child({PQUEUE_CHILD_PATH, "store", root(), "40"});
    int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  ReopenQueues();
  std::vector<std::string> drained = Drain();
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    expected.push_back("p" + std::to_string(i));
  }
  // Compared as a list, so a missing, repeated or reordered record fails. The 40 records make 110
  // bytes (10 of two, 30 of three), far below the byte limit of one cycle.
  EXPECT_EQ(drained, expected);
}

TEST_F(PQueueRestartTest, KilledProcessLosesNoRecordThatReachedItsQueue) {
  constexpr int kRounds = 10;
  std::random_device seeds;
  // Kept over all rounds while stored starts empty in each, so a record delivered again in a later
  // round is still recognised as a repeat.
  std::set<std::string> accepted;  // by the service, over all rounds
  size_t stored_total = 0;
  size_t delivered_after_restart = 0;
  size_t redelivered = 0;
  for (int round = 0; round < kRounds; ++round) {
    unsigned seed = seeds();
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::set<std::string> stored;
    CloseQueues();
    {
      // Descriptor 1: the child's standard output, the pipe the test reads.
      vyn_test::ChildProcess child({PQUEUE_CHILD_PATH, "crash", root(), "1", std::to_string(seed)});
      // Gives 10 to 409 report lines before the kill; the seed in the trace repeats this choice.
      const size_t kill_after = 10 + random() % 400;
      std::string line;
      size_t lines = 0;
      bool killed = false;
      while (child.ReadLine(line)) {
        ASSERT_GE(line.size(), 3u);
        // A report is a tag letter, one separator character and the id, hence the minimum of three
        // characters.
        std::string id = line.substr(2);
        if (line[0] == 'S') {
          stored.insert(id);
        } else {
          ASSERT_EQ(line[0], 'A');
          // Repeats are counted but not failed: a process killed between the service's acceptance
          // and the written acknowledgement leaves the item in its queue, and it is sent again.
          redelivered += accepted.count(id);
          accepted.insert(id);
        }
        // Reading goes on after the kill until the pipe ends, because lines written before it
        // still report records that must be accounted for.
        if (++lines == kill_after && !killed) {
          child.Kill();
          killed = true;
        }
      }
      int status = child.Wait();
      // A child that ended by itself would make the round prove nothing, so only death by the kill
      // signal passes.
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    }
    ReopenQueues();
    for (const std::string& data : Drain()) {
      // The id is the part before the first colon; without a colon the whole data is taken.
      std::string id = data.substr(0, data.find(':'));
      redelivered += accepted.count(id);
      accepted.insert(id);
      ++delivered_after_restart;
    }
    std::vector<std::string> lost;
    std::copy_if(stored.begin(), stored.end(), std::back_inserter(lost),
                 [&](const std::string& id) { return accepted.count(id) == 0; });
    EXPECT_TRUE(lost.empty()) << lost.size() << " stored records were never delivered, first "
                              << (lost.empty() ? "" : lost.front());
    stored_total += stored.size();
  }
  std::cout << "crash rounds: " << kRounds << ", records stored: " << stored_total
            << ", delivered after a restart: " << delivered_after_restart
            << ", delivered more than once: " << redelivered << std::endl;
  RecordProperty("stored", static_cast<int>(stored_total));
  RecordProperty("delivered_after_restart", static_cast<int>(delivered_after_restart));
  RecordProperty("redelivered", static_cast<int>(redelivered));
}

}  // namespace
}  // namespace vyn
