// The replies to control lines, on standard output. A reader that stops
// reading (a pipe nobody drains, a closed pipe) must not stall the bus or keep
// a signal from ending owsim: replies wait in a bounded buffer and go out as
// the reader takes them; a reply that does not fit is dropped whole and
// counted.
#ifndef OWSIM_REPLY_OUTPUT_H
#define OWSIM_REPLY_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace owsim {

class ReplyOutput {
 public:
  ReplyOutput() = default;
  ~ReplyOutput();
  ReplyOutput(const ReplyOutput&) = delete;
  ReplyOutput& operator=(const ReplyOutput&) = delete;

  // Writes to `fd` from now on. Cannot fail: where no writer of its own that
  // never blocks can be had, each write waits for poll to say it fits.
  void Open(int fd);

  // Queues one whole reply (its lines each end in '\n') and writes what the
  // reader takes now.
  void Send(const std::string& reply);

  // Writes what the reader takes now, without waiting.
  void Flush();

  // The descriptor to poll for POLLOUT while replies wait; -1 when none wait.
  int PollFd() const;

  // Replies dropped, or still waiting: the reader never had them.
  std::uint64_t Lost() const { return lost_ + ends_.size(); }

 private:
  enum class Mode { Plain, Socket, Guarded };
  bool WriteSome();  // false: nothing more can go now
  void Close();      // the reader is gone: what waits is lost

  int fd_ = -1;
  bool ownFd_ = false;
  Mode mode_ = Mode::Plain;
  bool closed_ = false;
  std::string buffer_;
  std::size_t offset_ = 0;     // of the first byte not yet written
  std::deque<std::size_t> ends_;  // where each waiting reply ends in buffer_
  std::uint64_t lost_ = 0;
};

}  // namespace owsim

#endif
