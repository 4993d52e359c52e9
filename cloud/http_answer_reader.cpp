/*
 * Turns connection bytes, cut at arbitrary places, into one checked answer. Feed collects the head
 * up to its empty line, ParseHead decides from it how the body is framed, and part_ then steers
 * the loop through a fixed, chunked or open-ended body. What one call leaves unfinished waits in
 * head_, line_ and remaining_ for the next. The state leaves kNeedMore once, through Fail or
 * Finish, and the loop stops there. End has to be called when the connection closes, since nothing
 * else completes an open-ended body.
 */
#include "cloud/http_answer_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

#include "cloud/service_exchange.h"

namespace cloud {
namespace {

// Longest chunk-size or trailer line.
constexpr size_t kMaxLineBytes = 4096;

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: tolower is undefined for a negative char, which bytes from 0x80 up
           // can be.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// Calls `each` with every trimmed, non-empty element of the comma-separated list `text`.
template <class Each>
void ForEachToken(std::string_view text, Each each) {
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view token = Trim(text.substr(0, comma));
    if (!token.empty()) {
      each(token);
    }
    // After the last element the text becomes empty, which ends the loop; "a,,b" yields a and b,
    // because the empty element between them is skipped.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
}

// True for a character of an HTTP token (a header name).
bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Parses a decimal number made of digits only.
bool ParseDecimal(std::string_view text, uint64_t& value) {
  // For an unsigned value from_chars accepts neither a sign nor leading blanks and reports
  // overflow as an error. The comparison of the end turns away "1x", where parsing stops after the
  // 1.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

}  // namespace

HttpAnswerReader::HttpAnswerReader(size_t max_body_bytes) : max_body_bytes_(max_body_bytes) {}

HttpAnswerReader::State HttpAnswerReader::Fail(State state, std::string why) {
  state_ = state;
  failure_ = std::move(why);
  return state_;
}

void HttpAnswerReader::Finish() {
  state_ = State::kDone;
}

bool HttpAnswerReader::TakeBody(std::string_view bytes) {
  // The subtraction cannot wrap, because body_ never grows past the limit. With a limit of 64 and
  // 60 bytes stored, a piece of 5 fails as a whole and none of it is appended.
  if (bytes.size() > max_body_bytes_ - body_.size()) {
    Fail(State::kTooLarge, "response larger than the limit");
    return false;
  }
  body_.append(bytes);
  return true;
}

// False means either that more bytes are needed or that the line was refused; Feed's loop tells
// these apart by the emptied bytes and by state_. The caller clears line_ after using a line, or
// the next one would be appended to it.
bool HttpAnswerReader::TakeLine(std::string_view& bytes) {
  size_t end = bytes.find('\n');
  size_t take = end == std::string_view::npos ? bytes.size() : end + 1;
  // Checked before appending and counted with the CRLF, so an endless line cannot grow line_
  // beyond the limit.
  if (line_.size() + take > kMaxLineBytes) {
    Fail(State::kBroken, "line of the answer body too long");
    return false;
  }
  line_.append(bytes.substr(0, take));
  bytes.remove_prefix(take);
  if (end == std::string_view::npos) {
    return false;
  }
  // A bare LF is refused. The test looks in line_ and not in bytes, because the CR may have come
  // with an earlier piece.
  if (line_.size() < 2 || line_[line_.size() - 2] != '\r') {
    Fail(State::kBroken, "line of the answer body without CRLF");
    return false;
  }
  line_.resize(line_.size() - 2);
  return true;
}

bool HttpAnswerReader::ParseChunkSize(std::string_view line) {
  std::string_view digits = Trim(line.substr(0, line.find(';')));
  // Chunk sizes are hexadecimal, so "A;x=1" gives 10 once the extension is cut off. A size that
  // overflows 64 bits counts as malformed, not as too large.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), remaining_, 16);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    Fail(State::kBroken, "malformed chunk size");
    return false;
  }
  // Refuses the chunk on its announced size, before its data arrives.
  if (remaining_ > max_body_bytes_ - body_.size()) {
    Fail(State::kTooLarge, "response larger than the limit");
    return false;
  }
  part_ = remaining_ == 0 ? Part::kTrailer : Part::kChunkData;
  return true;
}

bool HttpAnswerReader::ParseHead() {
  std::string_view head(head_);
  size_t line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  head.remove_prefix(line_end + 2);
  bool http10 = status_line.starts_with("HTTP/1.0 ");
  if (!http10 && !status_line.starts_with("HTTP/1.1 ")) {
    Fail(State::kBroken, "no HTTP/1.x status line");
    return false;
  }
  // Both accepted prefixes are 9 characters long, so the code sits at 9 to 11 and a space must
  // follow at 12 unless the line ends. "HTTP/1.1 2000 OK" yields 200 but has a 0 at 12 and fails.
  std::string_view code = status_line.substr(9, 3);
  uint64_t status = 0;
  if (code.size() != 3 || !ParseDecimal(code, status) || status < 100 ||
      (status_line.size() > 12 && status_line[12] != ' ')) {
    Fail(State::kBroken, "malformed status line");
    return false;
  }
  if (status == 101) {
    Fail(State::kBroken, "unexpected protocol switch");
    return false;
  }
  // part_ stays kHead here and Feed clears head_, so the next bytes are parsed as a new head with
  // its own size limit.
  if (status < 200) {
    // An interim answer: the final one follows.
    return true;
  }

  // HTTP/1.1 connections persist unless told otherwise, HTTP/1.0 ones close; a Connection header
  // below may change this.
  keep_alive_ = !http10;
  std::optional<uint64_t> content_length;
  bool chunked = false;
  // Feed leaves the CRLF of the last line in head_, so the search for a line's end succeeds for
  // every line.
  while (!head.empty()) {
    line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    head.remove_prefix(line_end + 2);
    size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    if (colon == std::string_view::npos || name.empty() ||
        !std::all_of(name.begin(), name.end(), IsTokenChar)) {
      Fail(State::kBroken, "malformed header line");
      return false;
    }
    std::string_view value = Trim(line.substr(colon + 1));
    if (EqualNoCase(name, "Content-Length")) {
      uint64_t length = 0;
      // A repeated length is accepted when it is equal; two different ones would leave the end of
      // the body ambiguous.
      if (!ParseDecimal(value, length) || (content_length && *content_length != length)) {
        Fail(State::kBroken, "malformed Content-Length");
        return false;
      }
      content_length = length;
    } else if (EqualNoCase(name, "Transfer-Encoding")) {
      bool other = false;
      ForEachToken(value, [&](std::string_view coding) {
        // chunked is still false at the first token, so a lone "chunked" passes, while a second
        // one or another coding sets other.
        other = other || chunked || !EqualNoCase(coding, "chunked");
        chunked = true;
      });
      if (other) {
        Fail(State::kBroken, "unsupported transfer coding");
        return false;
      }
    } else if (EqualNoCase(name, "Connection")) {
      ForEachToken(value, [&](std::string_view option) {
        if (EqualNoCase(option, "close")) {
          keep_alive_ = false;
        } else if (EqualNoCase(option, "keep-alive") && http10) {
          keep_alive_ = true;
        }
      });
    } else if (EqualNoCase(name, kResultHeader) && !result_header_) {
      result_header_ = std::string(value);
    }
  }
  if (chunked && content_length) {
    Fail(State::kBroken, "both Content-Length and chunked transfer coding");
    return false;
  }
  // Set only after all header lines have passed, so status() stays 0 for a malformed head.
  status_ = static_cast<int>(status);
  if (status_ == 204 || status_ == 304) {
    Finish();
  } else if (chunked) {
    part_ = Part::kChunkSize;
  } else if (content_length) {
    if (*content_length > max_body_bytes_) {
      Fail(State::kTooLarge, "response larger than the limit");
      return false;
    }
    remaining_ = *content_length;
    part_ = Part::kFixedBody;
    if (remaining_ == 0) {
      Finish();
    }
  } else {
    // With no length given, only the closing of the connection marks the end, so it cannot be used
    // again.
    part_ = Part::kToEnd;
    keep_alive_ = false;
  }
  return true;
}

HttpAnswerReader::State HttpAnswerReader::Feed(std::string_view bytes) {
  started_ = started_ || !bytes.empty();
  while (!bytes.empty() && state_ == State::kNeedMore) {
    switch (part_) {
      case Part::kHead: {
        size_t before = head_.size();
        head_.append(bytes);
        // Starts 3 bytes back, because the 4-byte terminator may be split between pieces, and does
        // not search the older bytes again.
        size_t end = head_.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
        if (end == std::string::npos || end + 4 > kMaxAnswerHeadBytes) {
          if (head_.size() > kMaxAnswerHeadBytes) {
            return Fail(State::kBroken, "answer head too large");
          }
          bytes = {};
          break;
        }
        // head_ received all of bytes, body included; only the part up to the terminator is
        // consumed here. With 10 bytes held before and the terminator at 12, that is 6 bytes.
        bytes.remove_prefix(end + 4 - before);
        // The head keeps the CRLF of its last line.
        head_.resize(end + 2);
        if (!ParseHead()) {
          return state_;
        }
        head_.clear();
        break;
      }
      case Part::kFixedBody:
      case Part::kChunkData: {
        size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, bytes.size()));
        if (!TakeBody(bytes.substr(0, take))) {
          return state_;
        }
        bytes.remove_prefix(take);
        remaining_ -= take;
        if (remaining_ == 0) {
          if (part_ == Part::kFixedBody) {
            Finish();
          } else {
            part_ = Part::kChunkEnd;
          }
        }
        break;
      }
      case Part::kChunkSize:
        if (TakeLine(bytes)) {
          // The result can be ignored: a failure changes state_, which ends the loop.
          ParseChunkSize(line_);
          line_.clear();
        }
        break;
      case Part::kChunkEnd:
        if (TakeLine(bytes)) {
          // Only the CRLF may follow the chunk's data. line_ is empty on the way out, so the next
          // size line starts clean.
          if (!line_.empty()) {
            return Fail(State::kBroken, "chunk longer than its size");
          }
          part_ = Part::kChunkSize;
        }
        break;
      case Part::kTrailer:
        if (TakeLine(bytes)) {
          if (line_.empty()) {
            Finish();
          }
          line_.clear();
        }
        break;
      case Part::kToEnd:
        if (!TakeBody(bytes)) {
          return state_;
        }
        bytes = {};
        break;
    }
  }
  // Calls made after the answer is complete come here too, so stray bytes that arrive late also
  // rule out reuse.
  if (state_ == State::kDone && !bytes.empty()) {
    // Bytes after the answer: the connection carries nothing we asked for any more.
    keep_alive_ = false;
  }
  return state_;
}

HttpAnswerReader::State HttpAnswerReader::End() {
  if (state_ != State::kNeedMore) {
    return state_;
  }
  // For every other part the end comes too early, even between two chunks, because a chunked body
  // needs its zero-size chunk and the empty line after it.
  if (part_ == Part::kToEnd) {
    Finish();
    return state_;
  }
  return Fail(State::kBroken,
              started_ ? "the answer ended early" : "the connection closed without an answer");
}

}  // namespace cloud
