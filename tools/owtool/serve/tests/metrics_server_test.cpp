// The metrics server over real sockets on 127.0.0.1, its port picked by the
// system, with clients written here byte by byte: polite, slow, idle and
// hostile ones. Every wait on the network is bounded by kClientLimit, far
// beyond any deadline the server is given, so that a test fails by what the
// server did, not by how fast the machine is.
#include "metrics_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_port.h"

namespace owtool {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kClientLimit{20000};
const char kScrape[] = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const char kExposition[] = "wirelink_bus_up 1\n";

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The process's resident memory in KiB, from /proc; 0 when unknown.
long ResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
  }
  return 0;
}

int Connect(int port) {
  const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(sock, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(sock, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0) << std::strerror(errno);
  return sock;
}

// True when the server has closed sock: its end of the stream (or a reset)
// is there to read, after any answer. Waits at most `wait`.
bool ClosedByServer(int sock, milliseconds wait, std::string* answer = nullptr) {
  const Clock::time_point end = Clock::now() + wait;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
    pollfd ready{sock, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(std::max<long long>(left, 0))) != 1) return false;
    const ssize_t got = recv(sock, buffer, sizeof buffer, 0);
    if (got <= 0) return true;
    if (answer != nullptr) answer->append(buffer, static_cast<std::size_t>(got));
  }
}

struct Exchange {
  std::string answer;   // every byte the server sent
  bool closed = false;  // the server ended the connection
};

// Sends request while reading what comes back, then shuts its own side as a
// client that has said everything does, and reads until the server closes
// the connection or kClientLimit passes. Sending stops when the server no
// longer takes bytes.
Exchange Talk(int port, const std::string& request) {
  Exchange exchange;
  const int sock = Connect(port);
  const Clock::time_point end = Clock::now() + kClientLimit;
  std::size_t sent = 0;
  char buffer[65536];
  while (sent < request.size() && !exchange.closed && Clock::now() < end) {
    pollfd ready{sock, POLLIN | POLLOUT, 0};
    if (poll(&ready, 1, 100) < 1) continue;
    if (ready.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t got = recv(sock, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) exchange.answer.append(buffer, static_cast<std::size_t>(got));
      if (got == 0 || (got < 0 && errno != EAGAIN)) exchange.closed = true;
    }
    if (!exchange.closed && (ready.revents & POLLOUT)) {
      const ssize_t put = send(sock, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put > 0) sent += static_cast<std::size_t>(put);
      if (put < 0 && errno != EAGAIN) break;  // refused: what it answered is read below
    }
  }
  shutdown(sock, SHUT_WR);
  const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
  if (!exchange.closed) exchange.closed = ClosedByServer(sock, std::max(left, milliseconds(0)), &exchange.answer);
  close(sock);
  return exchange;
}

std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

std::string Body(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

class MetricsServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(server_.Start("127.0.0.1:0"), ""); }

  // A server of its own, with limits the test sets.
  std::unique_ptr<MetricsServer> ServerWith(const MetricsServerLimits& limits) {
    auto server = std::make_unique<MetricsServer>(
        [this] {
          ++scrapes_;
          return std::string(kExposition);
        },
        limits);
    EXPECT_EQ(server->Start("127.0.0.1:0"), "");
    return server;
  }

  std::atomic<int> scrapes_{0};
  MetricsServer server_{[this] {
    ++scrapes_;
    return std::string(kExposition);
  }};
};

TEST_F(MetricsServerTest, ServesTheExpositionOnGetMetrics) {
  EXPECT_GT(server_.Port(), 0);
  EXPECT_EQ(server_.Address(), "127.0.0.1:" + std::to_string(server_.Port()));
  const Exchange exchange = Talk(server_.Port(), kScrape);
  EXPECT_EQ(StatusLine(exchange.answer), "HTTP/1.1 200 OK");
  EXPECT_NE(exchange.answer.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(exchange.answer.find("\r\nConnection: close\r\n"), std::string::npos);
  EXPECT_EQ(Body(exchange.answer), kExposition);
  EXPECT_TRUE(exchange.closed);
  EXPECT_EQ(scrapes_, 1);
}

// Each kind of request as the man page answers it, over a socket; the
// answer ends the connection every time.
TEST_F(MetricsServerTest, AnswersEachRequestAsThePageSays) {
  const struct {
    const char* what;
    std::string request;
    const char* statusLine;
    const char* body;  // nullptr: whatever it is
  } cases[] = {
      {"Range ignored", "GET /metrics HTTP/1.1\r\nRange: bytes=0-3\r\n\r\n", "HTTP/1.1 200 OK", kExposition},
      {"HEAD", "HEAD /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", ""},
      {"another path", "GET /other HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", nullptr},
      {"POST", "POST /metrics HTTP/1.1\r\nContent-Length: 3\r\n\r\nx=1", "HTTP/1.1 404 Not Found", nullptr},
      {"unknown method", "BREW /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", nullptr},
      {"HTTP/0.9", "GET /metrics\r\n", "HTTP/1.1 400 Bad Request", nullptr},
      {"a bare line end", "\r\n\r\nGET\r\n", "HTTP/1.1 400 Bad Request", nullptr},
      {"HTTP/2 in text", "GET /metrics HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported", nullptr},
      {"a binary line", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\n", 12), "HTTP/1.1 400 Bad Request",
       nullptr},
  };
  for (const auto& c : cases) {
    const Exchange exchange = Talk(server_.Port(), c.request);
    EXPECT_EQ(StatusLine(exchange.answer), c.statusLine) << c.what;
    if (c.body != nullptr) {
      EXPECT_EQ(Body(exchange.answer), c.body) << c.what;
    }
    EXPECT_TRUE(exchange.closed) << c.what;
  }
  EXPECT_EQ(scrapes_, 2);
}

// Two requests in one go: the first is answered, with Connection: close,
// and the second never is; the connection ends after the first answer.
TEST_F(MetricsServerTest, AnswersTheFirstOfPipelinedRequestsAndCloses) {
  const Exchange exchange = Talk(server_.Port(), std::string(kScrape) + "GET /other HTTP/1.1\r\n\r\n");
  EXPECT_EQ(StatusLine(exchange.answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(Body(exchange.answer), kExposition);
  EXPECT_EQ(exchange.answer.find("HTTP/1.1", 1), std::string::npos) << exchange.answer;
  EXPECT_TRUE(exchange.closed);
}

TEST_F(MetricsServerTest, RefusesAHugeHeaderOrRequestLineAndServesOn) {
  const struct {
    const char* what;
    std::string request;
    const char* statusLine;
  } cases[] = {
      {"one long header", "GET /metrics HTTP/1.1\r\nX-Huge: " + std::string(1 << 20, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a long path", "GET /metrics?" + std::string(1 << 20, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414 URI Too Long"},
      {"101 lines",
       "GET /metrics HTTP/1.1\r\n" +
           [] {
             std::string lines;
             for (int i = 0; i < 100; ++i) lines += "X-" + std::to_string(i) + ": a\r\n";
             return lines + "\r\n";
           }(),
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const auto& c : cases) {
    const Exchange exchange = Talk(server_.Port(), c.request);
    EXPECT_EQ(StatusLine(exchange.answer), c.statusLine) << c.what;
    EXPECT_TRUE(exchange.closed) << c.what;
  }
  EXPECT_EQ(scrapes_, 0);
  EXPECT_EQ(StatusLine(Talk(server_.Port(), kScrape).answer), "HTTP/1.1 200 OK");
}

// 10 MB of short header lines: refused after the first hundred, the
// connection closed, and the server's memory does not follow the flood.
TEST_F(MetricsServerTest, RefusesEndlessShortHeaderLinesInBoundedMemory) {
  std::string flood = "GET /metrics HTTP/1.1\r\n";
  for (int i = 0; flood.size() < 10u * 1000 * 1000; ++i) flood += "X-" + std::to_string(i) + ": a\r\n";
  const long before = ResidentKib();
  const Clock::time_point start = Clock::now();
  const Exchange exchange = Talk(server_.Port(), flood);
  const long after = ResidentKib();
  std::printf("10 MB of header lines: %s after %.0f ms; resident memory %ld KiB before, %ld KiB after\n",
              StatusLine(exchange.answer).c_str(), MsSince(start), before, after);
  EXPECT_EQ(StatusLine(exchange.answer), "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_TRUE(exchange.closed);
  // The head's limit is 8 KB; a few MiB leave room for the allocator's ways.
  EXPECT_LT(after - before, 4 * 1024);
  EXPECT_EQ(scrapes_, 0);
}

// A client that sends a byte every 50 ms never finishes its head; the one
// deadline from the accept (200 ms here) ends it, where a deadline per
// byte never would.
TEST_F(MetricsServerTest, DropsATricklingClientAtTheHeadDeadline) {
  MetricsServerLimits limits;
  limits.headDeadline = milliseconds(200);
  const auto server = ServerWith(limits);
  const int sock = Connect(server->Port());
  const std::string request = "GET /metrics HTTP/1.1\r\nX-Slow: " + std::string(1000, 'a');
  const Clock::time_point start = Clock::now();
  std::string answer;
  bool closed = false;
  for (std::size_t i = 0; i < request.size() && !closed && Clock::now() - start < kClientLimit; ++i) {
    if (send(sock, &request[i], 1, MSG_NOSIGNAL) != 1) break;
    closed = ClosedByServer(sock, milliseconds(50), &answer);
  }
  if (!closed) closed = ClosedByServer(sock, milliseconds(0), &answer);
  std::printf("the trickle was closed after %.0f ms: %s\n", MsSince(start), StatusLine(answer).c_str());
  close(sock);
  EXPECT_TRUE(closed);
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 408 Request Timeout");
  EXPECT_EQ(scrapes_, 0);
}

// 100 connections that send nothing, then a scrape: answered at once, the
// oldest idle ones closed to make room. Their deadline is far beyond the
// client's limit, so the scrape cannot have waited for it.
TEST_F(MetricsServerTest, AnswersAScrapeBehindAHundredIdleConnections) {
  MetricsServerLimits limits;
  limits.headDeadline = kClientLimit * 10;
  const auto server = ServerWith(limits);
  std::vector<int> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(Connect(server->Port()));
  const Clock::time_point start = Clock::now();
  const Exchange exchange = Talk(server->Port(), kScrape);
  const double ms = MsSince(start);
  int closedIdle = 0;
  for (const int sock : idle) {
    closedIdle += ClosedByServer(sock, milliseconds(0)) ? 1 : 0;
    close(sock);
  }
  std::printf("a scrape behind 100 idle connections: %s in %.1f ms; %d idle ones closed\n",
              StatusLine(exchange.answer).c_str(), ms, closedIdle);
  EXPECT_EQ(StatusLine(exchange.answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(Body(exchange.answer), kExposition);
  EXPECT_GE(closedIdle, 100 - static_cast<int>(limits.connections));
}

// Stop while a client trickles: every client socket is closed at once, not
// when the client's deadline (5 s here) comes.
TEST_F(MetricsServerTest, StopsAtOnceDuringATrickle) {
  auto server = ServerWith(MetricsServerLimits{});
  std::vector<int> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(Connect(server->Port()));
    ASSERT_EQ(send(clients.back(), "GET /met", 8, MSG_NOSIGNAL), 8);
  }
  // The server has read the bytes once its answer to a scrape behind them
  // comes back: the trickles are under way.
  ASSERT_EQ(StatusLine(Talk(server->Port(), kScrape).answer), "HTTP/1.1 200 OK");
  const Clock::time_point start = Clock::now();
  server->Stop();
  const double ms = MsSince(start);
  int closed = 0;
  for (const int sock : clients) {
    closed += ClosedByServer(sock, milliseconds(0)) ? 1 : 0;
    close(sock);
  }
  std::printf("Stop during 4 trickles returned after %.1f ms, %d clients closed\n", ms, closed);
  EXPECT_EQ(closed, 4);
  EXPECT_EQ(server->Port(), 0);
}

TEST_F(MetricsServerTest, RefusesAnAddressInUse) {
  const std::string address = "127.0.0.1:" + std::to_string(server_.Port());
  MetricsServer second([] { return std::string(); });
  const std::string problem = second.Start(address);
  EXPECT_NE(problem.find("cannot listen on " + address + ": "), std::string::npos) << problem;
  EXPECT_NE(problem.find("in use"), std::string::npos) << problem;
  EXPECT_EQ(second.Port(), 0);
  second.Stop();

  // The first one is untouched.
  EXPECT_EQ(StatusLine(Talk(server_.Port(), kScrape).answer), "HTTP/1.1 200 OK");
}

TEST_F(MetricsServerTest, StartsOnceStopsTwice) {
  EXPECT_NE(server_.Start("127.0.0.1:0"), "");
  server_.Stop();
  EXPECT_EQ(server_.Port(), 0);
  EXPECT_EQ(server_.Address(), "");
  server_.Stop();
  ASSERT_EQ(server_.Start("127.0.0.1:0"), "");
  EXPECT_EQ(StatusLine(Talk(server_.Port(), kScrape).answer), "HTTP/1.1 200 OK");
}

TEST(MetricsServerAddress, Splits) {
  const struct {
    const char* address;
    const char* host;
    int port;
  } good[] = {
      {"127.0.0.1:9731", "127.0.0.1", 9731},
      {"[::1]:0", "::1", 0},
      {"localhost:65535", "localhost", 65535},
  };
  for (const auto& c : good) {
    HostPort address{"unset", -1};
    EXPECT_EQ(ParseHostPort(c.address, std::nullopt, &address), "") << c.address;
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
  }
  for (const char* bad : {"", "9731", ":9731", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:http", "::1:9731",
                          "[::1]9731", "[::1", "127.0.0.1:-1", "127.0.0.1:1234567"}) {
    HostPort address{"unset", -1};
    EXPECT_NE(ParseHostPort(bad, std::nullopt, &address), "") << bad;
    EXPECT_EQ(address.host, "unset") << bad;
    MetricsServer server([] { return std::string(); });
    EXPECT_NE(server.Start(bad), "") << bad;
    EXPECT_EQ(server.Port(), 0) << bad;
  }
}

TEST(MetricsServerAddress, SaysWhyAHostCannotBeUsed) {
  MetricsServer server([] { return std::string(); });
  const std::string problem = server.Start("no-such-host.invalid:0");
  EXPECT_NE(problem.find("cannot listen on no-such-host.invalid:0: "), std::string::npos) << problem;
  EXPECT_EQ(server.Port(), 0);
}

}  // namespace
}  // namespace owtool
