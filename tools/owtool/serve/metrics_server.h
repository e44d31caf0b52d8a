// The HTTP side of owtool serve, a small server of our own on poll(2): one
// thread, non-blocking sockets, POSIX only (as serve is). A library server
// would do, but Debian's cpp-httplib fixes its limits when it is built, and
// a scrape must never wait behind clients that send slowly or nothing.
//
// What it answers, each with "Connection: close" (one request per
// connection; a pipelined second request is read and dropped, never
// answered, and the connection ends after the first answer):
//   GET /metrics (a query is ignored)  200 with the exposition
//   HEAD /metrics                      200, the same headers, no body
//   any other method or path           404
//   a malformed request line or header 400, also HTTP/0.9's bare "GET /path"
//   a version other than HTTP/1.x      505
//   a request line over the head's size 414
//   a head over its size or lines      431
//   no complete head by its deadline   408
// Range and every other header are read and ignored: the answer is whole.
#ifndef OWTOOL_METRICS_SERVER_H
#define OWTOOL_METRICS_SERVER_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace owtool {

struct MetricsServerLimits {
  // From the accept to the end of the request head: one deadline for the
  // whole head, never restarted by a byte, so that a trickle ends with it.
  std::chrono::milliseconds headDeadline{5000};
  // From the end of the head to the last byte of the answer.
  std::chrono::milliseconds writeDeadline{5000};
  // After the answer, what the client still sends is read and dropped for
  // this long at most, so that its unread bytes do not turn the close into
  // a reset that could cost it the answer.
  std::chrono::milliseconds closeLinger{1000};
  std::size_t headBytes = 8192;  // the request line and headers together
  std::size_t headLines = 100;   // the request line and header lines
  // Connections open at once. A new one beyond it closes the oldest that is
  // still sending its head or lingering; when none is, the new one is closed.
  std::size_t connections = 32;
};

class MetricsServer {
 public:
  // exposition is called on the server's thread, once per GET or HEAD of
  // /metrics.
  explicit MetricsServer(std::function<std::string()> exposition, MetricsServerLimits limits = {});
  ~MetricsServer();  // Stop()
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // Binds address ("127.0.0.1:9731", "[::1]:9731"; port 0 picks a free one)
  // and only that, then serves on a thread of its own. Empty on success;
  // otherwise why not (a malformed address, a host that does not resolve,
  // the system's reason the bind or listen failed, a server already
  // started), and nothing runs.
  std::string Start(const std::string& address);

  // The bound port; 0 when not serving.
  int Port() const;
  // The bound address as people write it ("127.0.0.1:40123"); empty when
  // not serving.
  std::string Address() const;

  // Closes the listening socket and every client's at once, and ends the
  // thread. Does nothing when not serving.
  void Stop();

 private:
  void Serve();

  const std::function<std::string()> exposition_;
  const MetricsServerLimits limits_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // Stop writes to [1]; the thread polls [0]
  std::thread thread_;
  std::string host_;
  int port_ = 0;
};

}  // namespace owtool

#endif
