/*
 * Checks that a response reaches the right handler: a recording processor notes which handler ran
 * and the address of the object it got. One test drives the five derived responses through a base
 * reference, the other checks that the base class itself stays silent.
 */
#include "protocol/p2p_response.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Records each handler call: the handler's name and the response it was given.
class RecordingProcessor : public ResponseProcessor {
 public:
  using Call = std::pair<std::string, const Response*>;

  void OnAbandon(const Abandon& response) override { calls.emplace_back("OnAbandon", &response); }
  void OnNeedCatFileBlock(const NeedCatFileBlock& response) override {
    calls.emplace_back("OnNeedCatFileBlock", &response);
  }
  void OnNeedAmask(const NeedAmask& response) override {
    calls.emplace_back("OnNeedAmask", &response);
  }
  void OnNeedFileBlock(const NeedFileBlock& response) override {
    calls.emplace_back("OnNeedFileBlock", &response);
  }
  void OnNeedFile(const NeedFile& response) override {
    calls.emplace_back("OnNeedFile", &response);
  }

  std::vector<Call> calls;
};

TEST(ResponseTest, AcceptCallsTheHandlerOfTheResponsesOwnTypeWithTheResponse) {
  const NeedFile needFile;
  const NeedFileBlock needFileBlock;
  const NeedAmask needAmask;
  const NeedCatFileBlock needCatFileBlock;
  const Abandon abandon;
  const struct {
    const Response& response;
    const char* handler;
  } cases[] = {
      {needFile, "OnNeedFile"},   {needFileBlock, "OnNeedFileBlock"},
      {needAmask, "OnNeedAmask"}, {needCatFileBlock, "OnNeedCatFileBlock"},
      {abandon, "OnAbandon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handler);
    // A fresh processor for each case keeps the calls of earlier cases out of the comparison.
    RecordingProcessor processor;
    c.response.Accept(processor);
    // Comparing the whole list demands exactly one call, and comparing addresses demands the
    // accepted object itself, so passing a copy would fail.
    EXPECT_EQ(processor.calls, (std::vector<RecordingProcessor::Call>{{c.handler, &c.response}}));
  }
}

TEST(ResponseTest, ABareResponseCallsNoHandler) {
  RecordingProcessor processor;
  Response().Accept(processor);
  EXPECT_TRUE(processor.calls.empty());
}

}  // namespace
