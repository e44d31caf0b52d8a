// The metrics server over real sockets on 127.0.0.1, its port picked by the
// system. Every wait on the network is bounded by the clients' timeouts.
#include "metrics_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <optional>
#include <string>

#include "host_port.h"

namespace owtool {
namespace {

constexpr int kClientTimeoutSeconds = 10;

class MetricsServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(server_.Start("127.0.0.1:0"), ""); }

  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", server_.Port());
    client.set_connection_timeout(kClientTimeoutSeconds, 0);
    client.set_read_timeout(kClientTimeoutSeconds, 0);
    client.set_write_timeout(kClientTimeoutSeconds, 0);
    return client;
  }

  std::atomic<int> scrapes_{0};
  MetricsServer server_{[this] {
    ++scrapes_;
    return std::string("wirelink_bus_up 1\n");
  }};
};

// Sends request as it stands, without the signal a closed connection would
// raise, and returns the status line of the answer; empty when the server
// closed the connection without one.
std::string RawExchange(int port, const std::string& request) {
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_GE(sock, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(sock, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = send(sock, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server stopped reading: what it answered, if anything, is below
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[4096];
  pollfd wait{sock, POLLIN, 0};
  while (answer.find("\r\n") == std::string::npos && poll(&wait, 1, kClientTimeoutSeconds * 1000) == 1) {
    const ssize_t n = recv(sock, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  close(sock);
  return answer.substr(0, answer.find("\r\n"));
}

// A refusal is a 4xx answer or a connection closed without one.
void ExpectRefused(const std::string& status) {
  if (status.empty()) return;
  EXPECT_EQ(status.substr(0, 10), "HTTP/1.1 4") << status;
}

TEST_F(MetricsServerTest, ServesTheExpositionOnGetMetrics) {
  EXPECT_GT(server_.Port(), 0);
  httplib::Client client = Client();
  const httplib::Result result = client.Get("/metrics");
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "wirelink_bus_up 1\n");
  EXPECT_EQ(result->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(scrapes_, 1);
}

TEST_F(MetricsServerTest, AnswersEverythingElseWith404) {
  httplib::Client client = Client();
  const struct {
    const char* what;
    httplib::Result result;
  } cases[] = {
      {"GET /other", client.Get("/other")},
      {"GET /", client.Get("/")},
      {"GET /metrics/", client.Get("/metrics/")},
      {"POST /metrics", client.Post("/metrics", "x=1", "application/x-www-form-urlencoded")},
      {"PUT /metrics", client.Put("/metrics", "x", "text/plain")},
      {"DELETE /metrics", client.Delete("/metrics")},
      {"HEAD /metrics", client.Head("/metrics")},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.result) << c.what << ": " << httplib::to_string(c.result.error());
    EXPECT_EQ(c.result->status, 404) << c.what;
  }
  EXPECT_EQ(scrapes_, 0);
}

TEST_F(MetricsServerTest, RefusesAHugeHeaderAndServesOn) {
  const std::string request =
      "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Huge: " + std::string(1 << 20, 'a') + "\r\n\r\n";
  ExpectRefused(RawExchange(server_.Port(), request));
  const std::string longPath = "GET /metrics?" + std::string(1 << 20, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n";
  ExpectRefused(RawExchange(server_.Port(), longPath));
  EXPECT_EQ(scrapes_, 0);

  EXPECT_EQ(RawExchange(server_.Port(), "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
            "HTTP/1.1 200 OK");
  const httplib::Result result = Client().Get("/metrics");
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 200);
}

TEST_F(MetricsServerTest, RefusesAnAddressInUse) {
  const std::string address = "127.0.0.1:" + std::to_string(server_.Port());
  MetricsServer second([] { return std::string(); });
  const std::string problem = second.Start(address);
  EXPECT_NE(problem.find("cannot listen on " + address), std::string::npos) << problem;
  EXPECT_NE(problem.find("in use"), std::string::npos) << problem;
  EXPECT_EQ(second.Port(), 0);
  second.Stop();

  // The first one is untouched.
  const httplib::Result result = Client().Get("/metrics");
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 200);
}

TEST_F(MetricsServerTest, StartsOnceStopsTwice) {
  EXPECT_NE(server_.Start("127.0.0.1:0"), "");
  server_.Stop();
  EXPECT_EQ(server_.Port(), 0);
  server_.Stop();
  ASSERT_EQ(server_.Start("127.0.0.1:0"), "");
  const httplib::Result result = Client().Get("/metrics");
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 200);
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

}  // namespace
}  // namespace owtool
