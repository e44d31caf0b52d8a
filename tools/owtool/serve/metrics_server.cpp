#include "metrics_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <optional>
#include <utility>
#include <vector>

#include "host_port.h"
#include "metrics_http.h"

namespace owtool {
namespace {

using Clock = std::chrono::steady_clock;

// How long accepting waits when the system has no descriptor to give (the
// listener would otherwise wake the loop over and over).
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Read at once from a client; the head never needs more than its limit.
constexpr std::size_t kReadChunk = 4096;

enum class Stage {
  Head,    // reading the request head
  Answer,  // writing the answer
  Linger,  // answered and shut for writing: reading what is left, dropped
};

struct Client {
  int fd = -1;
  Stage stage = Stage::Head;
  Clock::time_point deadline;  // of the stage
  std::string in;              // the head so far
  std::string out;             // the answer
  std::size_t sent = 0;
};

void CloseClient(Client& client) {
  if (client.fd >= 0) close(client.fd);
  client.fd = -1;
}

// Every connection is served by one thread and must never block it.
class Connections {
 public:
  Connections(const std::function<std::string()>& exposition, const MetricsServerLimits& limits)
      : exposition_(exposition), limits_(limits) {}
  ~Connections() {
    for (Client& client : clients_) CloseClient(client);
  }
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // A new client. At the limit, the oldest one still sending its head or
  // lingering makes room; when every one is being answered, the new one
  // is closed instead.
  void Add(int fd, Clock::time_point now) {
    if (clients_.size() >= limits_.connections) {
      auto oldest =
          std::find_if(clients_.begin(), clients_.end(), [](const Client& c) { return c.stage == Stage::Linger; });
      if (oldest == clients_.end()) {
        oldest = std::find_if(clients_.begin(), clients_.end(), [](const Client& c) { return c.stage == Stage::Head; });
      }
      if (oldest == clients_.end()) {
        close(fd);
        return;
      }
      CloseClient(*oldest);
      clients_.erase(oldest);
    }
    Client client;
    client.fd = fd;
    client.deadline = now + limits_.headDeadline;
    clients_.push_back(std::move(client));
  }

  // One pollfd per client, in the order of the clients, after `out`'s own.
  void Watch(std::vector<pollfd>* out) const {
    for (const Client& client : clients_) {
      out->push_back({client.fd, static_cast<short>(client.stage == Stage::Answer ? POLLOUT : POLLIN), 0});
    }
  }

  // Acts on what poll said, from `first` on in ready (as Watch laid it
  // out), then ends the clients whose deadline passed.
  void Serve(const std::vector<pollfd>& ready, std::size_t first, Clock::time_point now) {
    std::size_t i = first;
    for (Client& client : clients_) {
      if (i < ready.size() && ready[i].revents != 0) Step(client, now);
      ++i;
    }
    for (Client& client : clients_) {
      if (client.fd >= 0 && client.deadline <= now) Expire(client);
    }
    clients_.remove_if([](const Client& client) { return client.fd < 0; });
  }

  // The earliest deadline; none without clients.
  std::optional<Clock::time_point> NextDeadline() const {
    std::optional<Clock::time_point> next;
    for (const Client& client : clients_) {
      if (!next || client.deadline < *next) next = client.deadline;
    }
    return next;
  }

 private:
  void Step(Client& client, Clock::time_point now) {
    switch (client.stage) {
      case Stage::Head: ReadHead(client, now); break;
      case Stage::Answer: Write(client, now); break;
      case Stage::Linger: Drain(client); break;
    }
  }

  void ReadHead(Client& client, Clock::time_point now) {
    char buffer[kReadChunk];
    // One byte past the limit tells a head that is too large.
    const std::size_t room = std::min(sizeof buffer, limits_.headBytes + 1 - client.in.size());
    const ssize_t got = recv(client.fd, buffer, room, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) return CloseClient(client);  // gone before it asked
    client.in.append(buffer, static_cast<std::size_t>(got));
    std::size_t headEnd = 0;
    switch (ScanHead(client.in, limits_.headBytes, limits_.headLines, &headEnd)) {
      case HeadProgress::Incomplete: return;
      case HeadProgress::Complete:
        return StartAnswer(client, AnswerToHead(client.in.substr(0, headEnd), exposition_), now);
      case HeadProgress::NoVersion: return StartAnswer(client, AnswerWithStatus(400), now);
      case HeadProgress::RequestLineTooLong: return StartAnswer(client, AnswerWithStatus(414), now);
      case HeadProgress::TooLarge: return StartAnswer(client, AnswerWithStatus(431), now);
    }
  }

  void StartAnswer(Client& client, std::string answer, Clock::time_point now) {
    client.in.clear();
    client.in.shrink_to_fit();
    client.out = std::move(answer);
    client.sent = 0;
    client.stage = Stage::Answer;
    client.deadline = now + limits_.writeDeadline;
    Write(client, now);
  }

  void Write(Client& client, Clock::time_point now) {
    while (client.sent < client.out.size()) {
      const ssize_t put =
          send(client.fd, client.out.data() + client.sent, client.out.size() - client.sent, MSG_NOSIGNAL);
      if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return CloseClient(client);  // the client hung up
      client.sent += static_cast<std::size_t>(put);
    }
    // Our side is done; the client's close or the linger's end closes it.
    shutdown(client.fd, SHUT_WR);
    client.out.clear();
    client.out.shrink_to_fit();
    client.stage = Stage::Linger;
    client.deadline = now + limits_.closeLinger;
  }

  void Drain(Client& client) {
    char dropped[kReadChunk];
    const ssize_t got = recv(client.fd, dropped, sizeof dropped, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) CloseClient(client);
  }

  // A head that did not arrive in time is told so, if the socket takes
  // the few bytes at once; an answer not taken in time, or a linger at its
  // end, is simply closed.
  void Expire(Client& client) {
    if (client.stage == Stage::Head) {
      const std::string answer = AnswerWithStatus(408);
      (void)send(client.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    CloseClient(client);
  }

  const std::function<std::string()>& exposition_;
  const MetricsServerLimits& limits_;
  std::list<Client> clients_;  // oldest first
};

int PollTimeoutMs(std::optional<Clock::time_point> next, Clock::time_point now) {
  if (!next) return -1;
  if (*next <= now) return 0;
  // Rounded up, so that the deadline has passed when poll returns.
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now) + std::chrono::milliseconds(1);
  return static_cast<int>(std::min<std::int64_t>(wait.count(), 60000));
}

// Binds and listens on the first of the host's addresses that takes it.
// The socket, or -1 with *problem set to the system's reason.
int ListenOn(const HostPort& address, std::string* problem) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(address.port);
  if (const int code = getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found); code != 0) {
    *problem = code == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(code);
    return -1;
  }
  int listener = -1;
  for (const addrinfo* at = found; at != nullptr && listener < 0; at = at->ai_next) {
    listener = socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
    if (listener < 0) {
      *problem = std::strerror(errno);
      continue;
    }
    // Only SO_REUSEADDR, so that a restart finds its port free at once. Not
    // SO_REUSEPORT: a second server on the same port must fail, not share it.
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(listener, at->ai_addr, at->ai_addrlen) != 0 || listen(listener, SOMAXCONN) != 0) {
      *problem = std::strerror(errno);
      close(listener);
      listener = -1;
    }
  }
  freeaddrinfo(found);
  return listener;
}

int BoundPort(int listener) {
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size) != 0) return -1;
  char service[NI_MAXSERV] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&bound), size, nullptr, 0, service, sizeof service,
                  NI_NUMERICSERV) != 0) {
    return -1;
  }
  return std::atoi(service);
}

}  // namespace

MetricsServer::MetricsServer(std::function<std::string()> exposition, MetricsServerLimits limits)
    : exposition_(std::move(exposition)), limits_(limits) {}

MetricsServer::~MetricsServer() { Stop(); }

std::string MetricsServer::Start(const std::string& address) {
  if (thread_.joinable()) return "the metrics server is running already, on " + Address();
  // Where to listen is no guess: the port must be given.
  HostPort listen;
  if (std::string problem = ParseHostPort(address, std::nullopt, &listen); !problem.empty()) return problem;
  std::string problem;
  const int listener = ListenOn(listen, &problem);
  if (listener < 0) return "cannot listen on " + address + ": " + problem;
  const int port = BoundPort(listener);
  if (port <= 0 || pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
    problem = std::strerror(errno);
    close(listener);
    wake_[0] = wake_[1] = -1;
    return "cannot listen on " + address + ": " + problem;
  }
  listener_ = listener;
  host_ = listen.host;
  port_ = port;
  thread_ = std::thread([this] { Serve(); });
  return "";
}

int MetricsServer::Port() const { return port_; }

std::string MetricsServer::Address() const { return port_ == 0 ? "" : HostPortText({host_, port_}); }

void MetricsServer::Stop() {
  if (!thread_.joinable()) return;
  // The pipe has room for this byte: nothing else is ever written to it.
  const ssize_t written = write(wake_[1], "!", 1);
  (void)written;
  thread_.join();
  const auto closeAndForget = [](int& fd) {
    close(fd);
    fd = -1;
  };
  closeAndForget(listener_);
  closeAndForget(wake_[0]);
  closeAndForget(wake_[1]);
  port_ = 0;
  host_.clear();
}

void MetricsServer::Serve() {
  Connections clients(exposition_, limits_);
  Clock::time_point acceptPausedUntil{};
  std::vector<pollfd> ready;
  for (;;) {
    const Clock::time_point before = Clock::now();
    const bool accepting = before >= acceptPausedUntil;
    ready.clear();
    ready.push_back({wake_[0], POLLIN, 0});
    ready.push_back({accepting ? listener_ : -1, POLLIN, 0});  // a negative descriptor is skipped
    clients.Watch(&ready);
    std::optional<Clock::time_point> next = clients.NextDeadline();
    if (!accepting && (!next || acceptPausedUntil < *next)) next = acceptPausedUntil;
    if (poll(ready.data(), ready.size(), PollTimeoutMs(next, before)) < 0 && errno != EINTR) {
      // Nothing poll could say will change; a short pause keeps this from spinning.
      acceptPausedUntil = Clock::now() + kAcceptPause;
    }
    if (ready[0].revents != 0) return;  // Stop: the clients close with `clients`
    const Clock::time_point now = Clock::now();
    // The clients first, so that a request already here is answered before
    // a new connection could take its place.
    clients.Serve(ready, 2, now);
    if (ready[1].revents == 0) continue;
    for (;;) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        clients.Add(fd, now);
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) acceptPausedUntil = now + kAcceptPause;  // out of descriptors
      break;
    }
  }
}

}  // namespace owtool
