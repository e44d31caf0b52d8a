#include "metrics_server.h"

#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include <httplib.h>

#include "host_port.h"

namespace owtool {
namespace {

const char kExpositionType[] = "text/plain; version=0.0.4; charset=utf-8";
constexpr auto kStartLimit = std::chrono::seconds(5);
constexpr std::size_t kMetricsBodyLimit = 4096;

// httplib's own pool queues every connection it accepts, without end. This
// one holds at most `queued`: when it is full the listener waits before
// accepting more, and further clients wait in the system's backlog. The wait
// ends because every request a worker serves is bounded by the timeouts.
class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool(std::size_t workers, std::size_t queued) : limit_(queued) {
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
  }

  void enqueue(std::function<void()> job) override {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return jobs_.size() < limit_; });
    jobs_.push_back(std::move(job));
    ready_.notify_one();
  }

  // The connections still queued end at once: the server has closed its
  // socket by now, and httplib serves no request after that.
  void shutdown() override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      room_.notify_one();
      job();
    }
  }

  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a job is queued, or the pool stops
  std::condition_variable room_;   // a job left the queue
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Only SO_REUSEADDR, so that a restart finds its port free at once. Not
// SO_REUSEPORT: a second server on the same port must fail, not share it.
void ListenSocketOptions(socket_t sock) {
  const int on = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

// One handler for every request, before httplib's routing: its routing
// answers HEAD like GET and an unknown method with 400, and we promise 404
// for everything but GET /metrics.
httplib::Server::HandlerResponse Answer(const std::function<std::string()>& exposition,
                                        const httplib::Request& request, httplib::Response& response) {
  if (request.method == "GET" && request.path == "/metrics") {
    response.status = 200;
    response.set_content(exposition(), kExpositionType);
  } else {
    response.status = 404;
    response.set_content("only GET /metrics is served here\n", "text/plain; charset=utf-8");
  }
  return httplib::Server::HandlerResponse::Handled;
}

// Leaves a handler someone installed on purpose alone.
void IgnoreBrokenPipes() {
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
}

}  // namespace

MetricsServer::MetricsServer(std::function<std::string()> exposition) : exposition_(std::move(exposition)) {}

MetricsServer::~MetricsServer() { Stop(); }

std::string MetricsServer::Start(const std::string& address) {
  if (server_) return "the metrics server is running already, on port " + std::to_string(port_);
  // Where to listen is no guess: the port must be given.
  HostPort listen;
  if (std::string problem = ParseHostPort(address, std::nullopt, &listen); !problem.empty()) return problem;
  const std::string& host = listen.host;
  const int port = listen.port;

  auto server = std::make_unique<httplib::Server>();
  server->set_socket_options(ListenSocketOptions);
  server->set_read_timeout(kMetricsIoTimeoutSeconds, 0);
  server->set_write_timeout(kMetricsIoTimeoutSeconds, 0);
  server->set_keep_alive_timeout(kMetricsIoTimeoutSeconds);
  server->set_payload_max_length(kMetricsBodyLimit);  // nothing we serve takes a body
  // httplib calls this as its listening loop starts, and only then does its
  // stop() take effect: Stop waits for it.
  auto running = std::make_shared<std::promise<void>>();
  running_ = running->get_future();
  server->new_task_queue = [running] {
    running->set_value();
    return new BoundedPool(kMetricsWorkers, kMetricsQueuedConnections);
  };
  server->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    return Answer(exposition_, request, response);
  });

  // httplib writes without MSG_NOSIGNAL: a scraper that hangs up in the
  // middle of an answer would end the whole program with SIGPIPE.
  IgnoreBrokenPipes();
  errno = 0;
  const int bound = port == 0 ? server->bind_to_any_port(host) : (server->bind_to_port(host, port) ? port : -1);
  if (bound < 0) {
    const int error = errno;
    return "cannot listen on " + address + (error != 0 ? std::string(": ") + std::strerror(error) : std::string());
  }
  port_ = bound;
  server_ = std::move(server);
  httplib::Server* serving = server_.get();
  listener_ = std::thread([serving] { serving->listen_after_bind(); });
  return "";
}

int MetricsServer::Port() const { return port_; }

void MetricsServer::Stop() {
  if (!server_) return;
  running_.wait_for(kStartLimit);
  server_->stop();
  listener_.join();
  server_.reset();
  port_ = 0;
}

}  // namespace owtool
