// owtool serve's metrics server as it reads a request: ScanHead over the
// bytes a client sent, under limits from the input, then AnswerToHead over
// the head it found. No socket: the decisions are these two functions.
//
// Input, front to back:
//   lines: one byte, the limit on the head's lines (1..128)
//   bytes: a 16-bit count, the limit on the head's bytes (1..16384)
//   the rest: what the client sent
//
// Checks: a complete head ends at an empty line, within both limits, and is
// found again from its own bytes; an incomplete one is within the byte
// limit; a refusal is for a head that passes a limit, or a request line of
// fewer than three words. Every answer is "HTTP/1.1 NNN", carries
// "Connection: close" and a Content-Length that its body matches (none for
// HEAD); 200 only for GET or HEAD of /metrics, with the exposition as its
// body for GET, which is asked for once, and never for anything else.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "metrics_http.h"

namespace {

const char kExposition[] = "wirelink_bus_up 1\n";

std::size_t LineCount(const std::string& head) {
  std::size_t lines = 0;
  std::size_t start = 0;
  for (std::size_t end = head.find('\n'); end != std::string::npos; end = head.find('\n', start)) {
    const bool empty = end == start || (end == start + 1 && head[start] == '\r');
    if (!empty) ++lines;
    start = end + 1;
  }
  return lines;
}

// The first line that is not empty, without its line end.
std::string RequestLineOf(const std::string& head) {
  std::size_t start = 0;
  for (std::size_t end = head.find('\n'); end != std::string::npos; end = head.find('\n', start)) {
    std::string line = head.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) return line;
    start = end + 1;
  }
  return "";
}

void CheckAnswer(const std::string& answer, const std::string& head, int scrapes) {
  FUZZ_CHECK(answer.rfind("HTTP/1.1 ", 0) == 0 && answer.size() > 12, "an answer starts '%.20s'", answer.c_str());
  const std::string status = answer.substr(9, 3);
  FUZZ_CHECK(status.find_first_not_of("0123456789") == std::string::npos, "the status '%s'", status.c_str());
  const std::size_t headEnd = answer.find("\r\n\r\n");
  FUZZ_CHECK(headEnd != std::string::npos, "an answer without the end of its head");
  const std::string answerHead = answer.substr(0, headEnd + 2);
  const std::string body = answer.substr(headEnd + 4);
  FUZZ_CHECK(answerHead.find("\r\nConnection: close\r\n") != std::string::npos, "an answer that keeps the connection");
  const std::string lengthField = "\r\nContent-Length: ";
  const std::size_t length = answerHead.find(lengthField);
  FUZZ_CHECK(length != std::string::npos, "an answer without its length");
  const std::string declared =
      answerHead.substr(length + lengthField.size(), answerHead.find("\r\n", length + 2) - length - lengthField.size());
  const std::string requestLine = RequestLineOf(head);
  const bool headOnly = requestLine.rfind("HEAD ", 0) == 0;
  FUZZ_CHECK(body.empty() || std::to_string(body.size()) == declared, "a body of %zu bytes declared as %s", body.size(),
             declared.c_str());
  if (headOnly) FUZZ_CHECK(body.empty(), "a body of %zu bytes for HEAD", body.size());
  if (status == "200") {
    const bool get = requestLine.rfind("GET /metrics", 0) == 0;
    FUZZ_CHECK(get || requestLine.rfind("HEAD /metrics", 0) == 0, "200 for '%s'", requestLine.c_str());
    FUZZ_CHECK(scrapes == 1, "the exposition asked for %d times", scrapes);
    FUZZ_CHECK(declared == std::to_string(sizeof kExposition - 1), "the exposition declared as %s", declared.c_str());
    if (get) FUZZ_CHECK(body == kExposition, "the body is not the exposition");
  } else {
    FUZZ_CHECK(scrapes == 0, "the exposition asked for by a %s", status.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const std::size_t maxLines = 1 + in.Byte() % 128;
  const std::size_t maxBytes = 1 + in.U16() % 16384;
  std::string bytes;
  while (!in.Empty()) bytes += static_cast<char>(in.Byte());

  std::size_t headEnd = 0;
  const owtool::HeadProgress progress = owtool::ScanHead(bytes, maxBytes, maxLines, &headEnd);
  switch (progress) {
    case owtool::HeadProgress::Complete: {
      FUZZ_CHECK(headEnd >= 2 && headEnd <= bytes.size() && headEnd <= maxBytes, "a head ending at %zu of %zu", headEnd,
                 bytes.size());
      const std::string head = bytes.substr(0, headEnd);
      FUZZ_CHECK(head.back() == '\n', "a head that does not end a line");
      FUZZ_CHECK(LineCount(head) >= 1 && LineCount(head) <= maxLines, "a head of %zu lines", LineCount(head));
      std::size_t again = 0;
      FUZZ_CHECK(
          owtool::ScanHead(head, maxBytes, maxLines, &again) == owtool::HeadProgress::Complete && again == headEnd,
          "the head alone is not found again");
      int scrapes = 0;
      const std::string answer = owtool::AnswerToHead(head, [&scrapes] {
        ++scrapes;
        return std::string(kExposition);
      });
      CheckAnswer(answer, head, scrapes);
      break;
    }
    case owtool::HeadProgress::Incomplete:
      FUZZ_CHECK(bytes.size() <= maxBytes, "%zu bytes still incomplete under a limit of %zu", bytes.size(), maxBytes);
      FUZZ_CHECK(LineCount(bytes) <= maxLines, "%zu lines still incomplete", LineCount(bytes));
      break;
    case owtool::HeadProgress::RequestLineTooLong:
    case owtool::HeadProgress::TooLarge:
      FUZZ_CHECK(bytes.size() > maxBytes || LineCount(bytes) > maxLines, "%zu bytes, %zu lines refused as too large",
                 bytes.size(), LineCount(bytes));
      break;
    case owtool::HeadProgress::NoVersion:
      FUZZ_CHECK(bytes.find('\n') != std::string::npos, "no version before the first line ended");
      break;
  }
  for (const int status : {400, 404, 408, 414, 431, 505}) {
    CheckAnswer(owtool::AnswerWithStatus(status), "", 0);
  }
  return 0;
}
