/*
 * Runs HttpAnswerReader over literal answers and compares all that a caller can see of the result.
 * Read plays the connection: it cuts the bytes into pieces, feeds them in order and, if asked,
 * signals the end. The table test sends each case through it with several piece sizes, so that an
 * answer must come out the same wherever it is cut. A separate test covers the size limit of the
 * head.
 */
#include "cloud/http_answer_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace cloud {
namespace {

using State = HttpAnswerReader::State;

// What the reader shows after the last byte, gathered in one value so that a table row can state
// it as a brace list in this field order.
struct Outcome {
  State state;
  // 0 until the head of a final answer has been accepted.
  int status;
  std::string body;
  // False in every state but kDone, even when the head would allow another request.
  bool keep_alive;
  std::string result_header;  // "-" for none
};

// Feeds `bytes` in pieces of `piece` bytes, then the end of the connection when `end`.
Outcome Read(const std::string& bytes, size_t piece, bool end, size_t limit = 64) {
  // The default limit of 64 lets the cases reach it with short bodies: 64 bytes still fit and 65
  // do not.
  HttpAnswerReader reader(limit);
  for (size_t at = 0; at < bytes.size(); at += piece) {
    reader.Feed(std::string_view(bytes).substr(at, piece));
  }
  if (end) {
    reader.End();
  }
  // The body is copied, since the reader ends with this function.
  return {reader.state(), reader.status(), reader.body(), reader.keep_alive(),
          reader.result_header() ? *reader.result_header() : "-"};
}

TEST(HttpAnswerReaderTest, ReadsAnswersWhateverThePiecesTheyComeIn) {
  // One answer and what must come of it. In the chunked case A is hexadecimal, so ten bytes follow
  // the three of "abc", and the trailer line after the zero-size chunk is dropped.
  struct Case {
    const char* name;
    std::string bytes;
    bool end;  // the connection ends after the bytes
    // A refused head leaves the status at 0. A valid head that announces 65 bytes against the
    // limit of 64 leaves 200, because the reader stores the status before it compares the length.
    Outcome expected;
  } cases[] = {
      {"length",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Vyn-Result: 3\r\n\r\nhello",
       false,
       {State::kDone, 200, "hello", true, "3"}},
      {"header names in any case, values trimmed",
       "HTTP/1.1 200 OK\r\ncontent-length:  2 \r\nx-vyn-result:\t-7\r\n\r\nok",
       false,
       {State::kDone, 200, "ok", true, "-7"}},
      {"no reason text", "HTTP/1.1 204\r\n\r\n", false, {State::kDone, 204, "", true, "-"}},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;ext=1\r\nabc\r\nA\r\n0123456789\r\n"
       "0\r\nTrailer: x\r\n\r\n",
       false,
       {State::kDone, 200, "abc0123456789", true, "-"}},
      {"interim answer first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx",
       false,
       {State::kDone, 201, "x", true, "-"}},
      {"connection close",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
       false,
       {State::kDone, 200, "", false, "-"}},
      {"HTTP/1.0 closes",
       "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx",
       false,
       {State::kDone, 200, "x", false, "-"}},
      {"HTTP/1.0 keep-alive",
       "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n",
       false,
       {State::kDone, 200, "", true, "-"}},
      {"body to the end",
       "HTTP/1.1 200 OK\r\n\r\nall of it",
       true,
       {State::kDone, 200, "all of it", false, "-"}},
      {"bytes after the answer",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nxHTTP/1.1",
       false,
       {State::kDone, 200, "x", false, "-"}},
      {"not complete yet",
       "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc",
       false,
       {State::kNeedMore, 200, "abc", false, "-"}},
      {"ended early",
       "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc",
       true,
       {State::kBroken, 200, "abc", false, "-"}},
      {"closed without a byte", "", true, {State::kBroken, 0, "", false, "-"}},
      {"no HTTP", "\x01\x02garbage\r\n\r\n", false, {State::kBroken, 0, "", false, "-"}},
      {"bad status", "HTTP/1.1 2x0 OK\r\n\r\n", false, {State::kBroken, 0, "", false, "-"}},
      {"status too long", "HTTP/1.1 2000 OK\r\n\r\n", false, {State::kBroken, 0, "", false, "-"}},
      {"protocol switch",
       "HTTP/1.1 101 Switching\r\n\r\n",
       false,
       {State::kBroken, 0, "", false, "-"}},
      {"header without colon",
       "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n",
       false,
       {State::kBroken, 0, "", false, "-"}},
      {"folded header",
       "HTTP/1.1 200 OK\r\nA: b\r\n c\r\n\r\n",
       false,
       {State::kBroken, 0, "", false, "-"}},
      {"bad length",
       "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n",
       false,
       {State::kBroken, 0, "", false, "-"}},
      {"two lengths",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       false,
       {State::kBroken, 0, "", false, "-"}},
      {"length and chunked",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
       false,
       {State::kBroken, 0, "", false, "-"}},
      {"other coding",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       false,
       {State::kBroken, 0, "", false, "-"}},
      {"bad chunk size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       false,
       {State::kBroken, 200, "", false, "-"}},
      {"chunk longer than its size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n0\r\n\r\n",
       false,
       {State::kBroken, 200, "a", false, "-"}},
      {"length above the limit",
       "HTTP/1.1 200 OK\r\nContent-Length: 65\r\n\r\n",
       false,
       {State::kTooLarge, 200, "", false, "-"}},
      {"chunk above the limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + std::string(64, 'a') +
           "\r\n1\r\n",
       false,
       {State::kTooLarge, 200, std::string(64, 'a'), false, "-"}},
      {"body to the end above the limit",
       "HTTP/1.1 200 OK\r\n\r\n" + std::string(65, 'a'),
       true,
       {State::kTooLarge, 200, "", false, "-"}},
  };
  for (const Case& c : cases) {
    // Pieces of 1 split every CRLF and every number, pieces of 7 mix head and body bytes in one
    // call, and the size plus one delivers everything at once. The plus one also keeps the step
    // above zero for the case without bytes, where a step of zero would be no valid piece size.
    for (size_t piece : {size_t{1}, size_t{7}, c.bytes.size() + 1}) {
      // Names the case and the piece size in a failure message, which would otherwise point at the
      // same line for all of them.
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      Outcome got = Read(c.bytes, piece, c.end);
      EXPECT_EQ(got.state, c.expected.state);
      EXPECT_EQ(got.status, c.expected.status);
      EXPECT_EQ(got.keep_alive, c.expected.keep_alive);
      // For the 65 bytes that run to the end, the stored body is 64 bytes long with pieces of 1,
      // 58 with pieces of 7 and empty when all comes at once, so the table holds the last of
      // these.
      if (c.expected.state != State::kTooLarge || piece == c.bytes.size() + 1) {
        // A body above the limit stops growing where the piece that broke it began.
        EXPECT_EQ(got.body, c.expected.body);
      }
      EXPECT_EQ(got.result_header, c.expected.result_header);
    }
  }
}

TEST(HttpAnswerReaderTest, HeadAboveItsLimitIsBroken) {
  // The padding alone fills the limit, so the 24 bytes before it push the head over. No empty line
  // follows: the reader has to give up without waiting for the head's end.
  std::string head = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(kMaxAnswerHeadBytes, 'p');
  HttpAnswerReader reader(64);
  EXPECT_EQ(reader.Feed(head), State::kBroken);
  EXPECT_FALSE(reader.failure().empty());
}

}  // namespace
}  // namespace cloud
