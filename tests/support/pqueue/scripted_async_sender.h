// A scripted asynchronous sender for the queue sender's tests: each request is answered
// positively, negatively, later on a thread of the test's choosing, or never, as the script
// says. It keeps the cloud client's contract: one OnResponse per accepted request, on another
// thread or within FlushQueue; CancelRequest withdraws a request for good and waits for an
// answer of it being delivered on another thread.
//
//   auto sender = ozo::MakeHostObject<vyn_test::ScriptedAsyncSender>();
//   sender->SetScript([](const std::string& data) { return vyn_test::Answer::kNegative; });
//   locator()->Add<ozo::IAsyncBufferSender>(sender.get());
#ifndef TESTS_SUPPORT_PQUEUE_SCRIPTED_ASYNC_SENDER_H_
#define TESTS_SUPPORT_PQUEUE_SCRIPTED_ASYNC_SENDER_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ozo/interface_table.h"
#include "ozo/ref_ptr.h"
#include "vynclnt/async_buffer_sender.h"
#include "vynclnt/session_factory.h"

namespace vyn_test {

// What the service answers to one request.
enum class Answer {
  kPositive,  // rcOk at the next FlushQueue
  kNegative,  // rcUnspecifiedError at the next FlushQueue
  kHeld,      // kept until the test calls AnswerHeld
  kNever,     // never answered; only CancelRequest or the sender's end removes it
};

// Where the answers of FlushQueue are delivered.
enum class Delivery {
  kWithinFlush,     // on the thread that calls FlushQueue, before it returns
  kOnAnswerThread,  // on a thread of the sender's own, after FlushQueue returned
};

// One request as the sender received it.
struct SentRequest {
  std::string service;
  vyn::IVynSession* session = nullptr;
  std::string data;
  uint32_t kind = 0;
};

class ScriptedAsyncSender : public ozo::IAsyncBufferSender, public vyn::ISessionFactory {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IAsyncBufferSender, ozo::IObject, ozo::IAsyncBufferSender>,
                      ozo::Entry<vyn::ISessionFactory, vyn::ISessionFactory>>;
  using Script = std::function<Answer(const std::string& data)>;

  ScriptedAsyncSender();
  // Waits for the answer threads; requests still outstanding are released unanswered.
  ~ScriptedAsyncSender();

  // Decides the answer of each following request by its data (all positive at first).
  void SetScript(Script script);
  // Where FlushQueue delivers answers (within the flush at first).
  void SetDelivery(Delivery delivery);
  // Makes MakeAsyncRequest refuse every request with `rc` (rcOk accepts again).
  void SetRequestResult(ozo::ResultCode rc);
  // Makes CreateSession fail with `rc` (rcOk lets it work again).
  void SetSessionResult(ozo::ResultCode rc);
  // Runs `hook` inside every FlushQueue, before the answers go out.
  void SetFlushHook(std::function<void()> hook);
  // Runs `hook` inside every CancelRequest, before it waits for an answer being delivered.
  void SetCancelHook(std::function<void()> hook);

  // Answers the held requests (at most `limit` of them, oldest first) with `result` on a new
  // thread; returns how many it takes.
  int AnswerHeld(ozo::ResultCode result, size_t limit = SIZE_MAX);
  // Waits until every answer thread has ended.
  void JoinAnswerThreads();

  // The requests received so far, oldest first.
  std::vector<SentRequest> Requests() const;
  // The data of the requests received so far.
  std::vector<std::string> SentData() const;
  // Requests accepted and neither answered nor cancelled.
  int Outstanding() const;
  // Requests withdrawn by CancelRequest.
  int Cancelled() const;
  // Calls of FlushQueue and CreateSession.
  int FlushCalls() const;
  int SessionsCreated() const;

  ozo::ResultCode CancelRequest(vyn::IResponseBuffCallback* callback) override;
  ozo::ResultCode FlushQueue(ozo::types::string_t service, vyn::IVynSession* session) override;
  ozo::ResultCode MakeAsyncRequest(ozo::types::string_t service, vyn::IVynSession* session,
                                   const ozo::types::byte_range_t* data,
                                   vyn::IResponseBuffCallback* callback,
                                   const ozo::RequestOptions* options) override;
  ozo::ResultCode CreateSession(vyn::IVynSession** session) override;

 private:
  struct Queued {
    ozo::ref_ptr<vyn::IResponseBuffCallback> callback;
    Answer answer = Answer::kPositive;
    std::string service;
    vyn::IVynSession* session = nullptr;
  };
  struct Delivering {
    vyn::IResponseBuffCallback* callback;
    std::thread::id thread;
  };
  // Takes at most `limit` outstanding requests of `answer` (of `service` and `session` when
  // given), oldest first.
  std::vector<ozo::ref_ptr<vyn::IResponseBuffCallback>> Take(Answer answer,
                                                             const std::string* service,
                                                             vyn::IVynSession* session,
                                                             size_t limit = SIZE_MAX);
  // Delivers `result` to each of `callbacks` on the calling thread.
  void Deliver(std::vector<ozo::ref_ptr<vyn::IResponseBuffCallback>> callbacks,
               ozo::ResultCode result);
  // Delivers on a new answer thread.
  void DeliverOnThread(std::vector<ozo::ref_ptr<vyn::IResponseBuffCallback>> callbacks,
                       ozo::ResultCode result);

  mutable std::mutex mutex_;
  std::condition_variable delivered_;
  Script script_;
  Delivery delivery_ = Delivery::kWithinFlush;
  ozo::ResultCode request_result_ = ozo::rcOk;
  ozo::ResultCode session_result_ = ozo::rcOk;
  std::function<void()> flush_hook_;
  std::function<void()> cancel_hook_;
  std::list<Queued> outstanding_;
  std::vector<Delivering> delivering_;
  std::vector<SentRequest> requests_;
  std::vector<std::thread> answer_threads_;
  int cancelled_ = 0;
  int flush_calls_ = 0;
  int sessions_created_ = 0;
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_PQUEUE_SCRIPTED_ASYNC_SENDER_H_
