// The HTTP side of owtool serve: GET /metrics answers with the exposition,
// any other path or method with 404 (HEAD too). httplib itself answers a
// method it does not know with 400, a request line over 8 KB with 414 and
// headers over 8 KB with 400: limits fixed when Debian built the library. It listens on a thread of its own and answers on a
// small pool of workers, with bounded reads and writes, so that slow or
// hostile clients cannot pile up or hold the reader's board for long.
#ifndef OWTOOL_METRICS_SERVER_H
#define OWTOOL_METRICS_SERVER_H

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace owtool {

// How long a connection may take to send its request or to take the answer,
// and to stay idle between requests.
inline constexpr int kMetricsIoTimeoutSeconds = 5;
// Workers answering requests; the connections beyond these wait in a short
// queue and then in the system's backlog, not in memory.
inline constexpr int kMetricsWorkers = 4;
inline constexpr int kMetricsQueuedConnections = 16;

class MetricsServer {
 public:
  // exposition is called on the server's worker threads, once per scrape.
  explicit MetricsServer(std::function<std::string()> exposition);
  ~MetricsServer();  // Stop()
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // Binds address ("127.0.0.1:9731", "[::1]:9731"; port 0 picks a free one)
  // and only that, then serves on a thread of its own. Empty on success;
  // otherwise why not (a malformed address, one in use, a server already
  // started), and nothing runs. Sets SIGPIPE to be ignored, process-wide,
  // unless the program handles it already: a client hanging up mid-answer
  // must not end the program.
  std::string Start(const std::string& address);

  // The bound port; 0 when not serving.
  int Port() const;

  // Closes the listening socket and waits for the requests under way, which
  // their timeouts bound. Does nothing when not serving.
  void Stop();

 private:
  std::function<std::string()> exposition_;
  std::unique_ptr<httplib::Server> server_;
  std::future<void> running_;  // ready once httplib's listening loop runs
  std::thread listener_;
  int port_ = 0;
};

}  // namespace owtool

#endif
