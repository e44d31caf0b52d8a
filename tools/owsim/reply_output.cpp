#include "reply_output.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace owsim {
namespace {

// What may wait for a slow reader: a few hundred device lists or help texts.
constexpr std::size_t kMaxWaiting = 64 * 1024;

}  // namespace

ReplyOutput::~ReplyOutput() {
  if (ownFd_) close(fd_);
}

void ReplyOutput::Open(int fd) {
  // A reader gone is an error on the write, not a signal that ends owsim.
  signal(SIGPIPE, SIG_IGN);
  fd_ = fd;
  struct stat st{};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return;  // a file takes every write at once
  if (S_ISSOCK(st.st_mode)) {
    mode_ = Mode::Socket;  // send() can be told not to wait, write by write
    return;
  }
  // A pipe or terminal of our own opening, so that O_NONBLOCK stays ours: on
  // the descriptor we inherited it would reach the shell that shares it.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int own = open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own >= 0) {
    fd_ = own;
    ownFd_ = true;
    return;
  }
  mode_ = Mode::Guarded;
}

int ReplyOutput::PollFd() const { return !closed_ && offset_ < buffer_.size() ? fd_ : -1; }

void ReplyOutput::Send(const std::string& reply) {
  Flush();
  if (closed_ || buffer_.size() - offset_ + reply.size() > kMaxWaiting) {
    ++lost_;
    return;
  }
  if (offset_ > 0) {
    buffer_.erase(0, offset_);
    for (auto& end : ends_) end -= offset_;
    offset_ = 0;
  }
  buffer_ += reply;
  ends_.push_back(buffer_.size());
  Flush();
}

void ReplyOutput::Flush() {
  while (!closed_ && offset_ < buffer_.size() && WriteSome()) {
  }
}

bool ReplyOutput::WriteSome() {
  const char* data = buffer_.data() + offset_;
  std::size_t size = buffer_.size() - offset_;
  ssize_t n;
  switch (mode_) {
    case Mode::Socket:
      n = send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      break;
    case Mode::Guarded: {
      // Up to PIPE_BUF bytes fit whole into a pipe that polls writable.
      pollfd pfd{fd_, POLLOUT, 0};
      if (poll(&pfd, 1, 0) <= 0) return false;
      if ((pfd.revents & POLLOUT) == 0) {
        Close();
        return false;
      }
      n = write(fd_, data, std::min<std::size_t>(size, PIPE_BUF));
      break;
    }
    default:
      n = write(fd_, data, size);
      break;
  }
  if (n < 0 && errno == EINTR) return true;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  if (n <= 0) {
    Close();  // EPIPE and the like: nobody will read any more
    return false;
  }
  offset_ += static_cast<std::size_t>(n);
  while (!ends_.empty() && ends_.front() <= offset_) ends_.pop_front();
  if (offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
  }
  return true;
}

void ReplyOutput::Close() {
  closed_ = true;
  lost_ += ends_.size();
  ends_.clear();
  buffer_.clear();
  offset_ = 0;
}

}  // namespace owsim
