// What the metrics server makes of a request head, without a socket.
#include "metrics_http.h"

#include <gtest/gtest.h>

#include <string>

namespace owtool {
namespace {

constexpr std::size_t kBytes = 64;
constexpr std::size_t kLines = 4;

TEST(MetricsHttp, ScansTheHead) {
  const struct {
    const char* what;
    std::string bytes;
    HeadProgress progress;
    std::size_t headEnd;  // for Complete
  } cases[] = {
      {"nothing yet", "", HeadProgress::Incomplete, 0},
      {"a line so far", "GET /metrics HTTP/1.1\r\nHost: x\r\n", HeadProgress::Incomplete, 0},
      {"CRLF", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", HeadProgress::Complete, 34},
      {"LF alone", "GET /metrics HTTP/1.1\nHost: x\n\n", HeadProgress::Complete, 31},
      {"a second request behind", "GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n", HeadProgress::Complete, 18},
      {"empty lines before", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", HeadProgress::Complete, 22},
      {"lines at the limit", "GET / HTTP/1.1\r\na: 1\r\nb: 2\r\nc: 3\r\n\r\n", HeadProgress::Complete, 36},
      {"one line too many", "GET / HTTP/1.1\r\na: 1\r\nb: 2\r\nc: 3\r\nd: 4\r\n", HeadProgress::TooLarge, 0},
      {"request line too long", "GET /" + std::string(kBytes, 'a'), HeadProgress::RequestLineTooLong, 0},
      {"ended request line too long", "GET /" + std::string(kBytes, 'a') + " HTTP/1.1\r\n\r\n",
       HeadProgress::RequestLineTooLong, 0},
      {"HTTP/0.9", "GET /metrics\r\n", HeadProgress::NoVersion, 0},
      {"one word", "GET\n", HeadProgress::NoVersion, 0},
      {"head too large", "GET / HTTP/1.1\r\nX: " + std::string(kBytes, 'a'), HeadProgress::TooLarge, 0},
      {"exactly at the size", "GET / HTTP/1.1\r\nX: " + std::string(kBytes - 23, 'a') + "\r\n\r\n",
       HeadProgress::Complete, kBytes},
  };
  for (const auto& c : cases) {
    std::size_t headEnd = 0;
    EXPECT_EQ(ScanHead(c.bytes, kBytes, kLines, &headEnd), c.progress) << c.what;
    if (c.progress == HeadProgress::Complete) {
      EXPECT_EQ(headEnd, c.headEnd) << c.what;
    }
  }
}

// The status line and whether a body came with it.
TEST(MetricsHttp, AnswersEachKindOfRequest) {
  const struct {
    const char* head;
    const char* statusLine;
    bool exposition;  // the body is the exposition
    bool body;
  } cases[] = {
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", true, true},
      {"GET /metrics HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", true, true},
      {"GET /metrics?x=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", true, true},
      {"GET /metrics HTTP/1.1\r\nRange: bytes=0-3\r\n\r\n", "HTTP/1.1 200 OK", true, true},
      {"HEAD /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", false, false},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", false, true},
      {"GET /metrics/ HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", false, true},
      {"HEAD /other HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", false, false},
      {"POST /metrics HTTP/1.1\r\nContent-Length: 3\r\n\r\n", "HTTP/1.1 404 Not Found", false, true},
      {"BREW /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", false, true},
      {"get /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", false, true},
      {"GET /metrics\r\n\r\n", "HTTP/1.1 400 Bad Request", false, true},
      {"GET\r\n\r\n", "HTTP/1.1 400 Bad Request", false, true},
      {"GET  /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", false, true},
      {"G(T /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", false, true},
      {"GET /metrics HTTP/1.1 \r\n\r\n", "HTTP/1.1 400 Bad Request", false, true},
      {"GET /metrics http/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", false, true},
      {"GET /metrics HTTP/1.1\r\nNo colon\r\n\r\n", "HTTP/1.1 400 Bad Request", false, true},
      {"GET /metrics HTTP/1.1\r\nBad name: x\r\n\r\n", "HTTP/1.1 400 Bad Request", false, true},
      {"GET /metrics HTTP/1.1\r\nA: 1\r\n folded\r\n\r\n", "HTTP/1.1 400 Bad Request", false, true},
      {"GET /metrics HTTP/1.1\r\nA: x\x01y\r\n\r\n", "HTTP/1.1 400 Bad Request", false, true},
      {"GET /metrics HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported", false, true},
      {"HEAD /metrics HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported", false, false},
      {"HEAD /metrics HTTP/1.1\r\nBad name: x\r\n\r\n", "HTTP/1.1 400 Bad Request", false, false},
  };
  for (const auto& c : cases) {
    int scrapes = 0;
    const std::string answer = AnswerToHead(c.head, [&scrapes] {
      ++scrapes;
      return std::string("wirelink_bus_up 1\n");
    });
    const std::size_t headEnd = answer.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << c.head;
    const std::string head = answer.substr(0, headEnd + 2);
    const std::string body = answer.substr(headEnd + 4);
    EXPECT_EQ(head.substr(0, head.find("\r\n")), c.statusLine) << c.head;
    EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << c.head;
    EXPECT_EQ(body.empty(), !c.body) << c.head;
    if (c.exposition) {
      EXPECT_EQ(body, "wirelink_bus_up 1\n") << c.head;
    }
    if (c.statusLine == std::string("HTTP/1.1 200 OK")) {
      EXPECT_EQ(scrapes, 1) << c.head;
      EXPECT_NE(head.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos);
      EXPECT_NE(head.find("\r\nContent-Length: 18\r\n"), std::string::npos) << c.head;  // HEAD's too
    } else {
      EXPECT_EQ(scrapes, 0) << c.head;
    }
  }
}

TEST(MetricsHttp, RefusalsSayWhy) {
  for (const int status : {400, 404, 408, 414, 431, 505}) {
    const std::string answer = AnswerWithStatus(status);
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(status) + " ", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << status;
    EXPECT_NE(answer.find("\r\n\r\n"), answer.size() - 4) << "a body says why: " << status;
  }
}

}  // namespace
}  // namespace owtool
