#include "line_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include "control_verbs.h"

namespace owsim {
namespace {

std::uint64_t NowUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000u + static_cast<std::uint64_t>(t.tv_nsec) / 1000u;
}

std::uint32_t BaudOf(speed_t speed) {
  switch (speed) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return 0;
  }
}

const char* CommandName(bool rom, std::uint8_t code) {
  if (rom) {
    switch (code) {
      case 0xF0: return "Search ROM";
      case 0x33: return "Read ROM";
      case 0x55: return "Match ROM";
      case 0xCC: return "Skip ROM";
      case 0xEC: return "Alarm Search";
      default: return "unknown ROM command";
    }
  }
  switch (code) {
    case 0x44: return "Convert T";
    case 0xBE: return "Read Scratchpad";
    case 0x4E: return "Write Scratchpad";
    case 0x48: return "Copy Scratchpad";
    case 0xB8: return "Recall E2";
    case 0xB4: return "Read Power Supply";
    default: return "unknown function command";
  }
}

// Where the symbolic link at `path` points; empty when it is no link.
std::string LinkTarget(const std::string& path) {
  char target[4096];
  const ssize_t n = readlink(path.c_str(), target, sizeof target);
  return n > 0 && static_cast<std::size_t>(n) < sizeof target ? std::string(target, static_cast<std::size_t>(n))
                                                               : std::string();
}

constexpr std::uint64_t kDriftPeriodUs = 120'000'000;  // one slow swing every two minutes
constexpr double kDriftAmplitude = 1.5;                 // degrees either side

// Bytes taken from the terminal per turn of the main loop: a client that
// writes without pause must not keep the loop from sending echoes, reading
// control lines or seeing a signal.
constexpr std::size_t kBytesPerTurn = 4096;

}  // namespace

LineServer::LineServer(BusModel& bus, SerialAdapter& adapter, const ServerOptions& options)
    : bus_(bus), adapter_(adapter), options_(options), random_(options.seed) {
  echoQueue_.SetLatencyMs(options_.latencyMs);
  echoQueue_.SetUsbFrameMs(options_.usbFrameMs);
  due_.reserve(kMaxPendingEchoes);
}

LineServer::~LineServer() {
  // Only a link that still points at our terminal is ours to remove: another
  // owsim may have taken the name over since, or somebody put a file there
  // (and then Open refused it).
  if (!options_.linkPath.empty() && !slavePath_.empty() && LinkTarget(options_.linkPath) == slavePath_) {
    (void)unlink(options_.linkPath.c_str());
  }
  if (log_ != nullptr) std::fclose(log_);
  if (slaveKeeper_ >= 0) close(slaveKeeper_);
  if (master_ >= 0) close(master_);
  if (signals_ >= 0) close(signals_);
  if (opens_ >= 0) close(opens_);
}

std::string LineServer::Open() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (master_ < 0) return std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
    return std::string("cannot unlock the pseudo-terminal: ") + std::strerror(errno);
  }
  const char* name = ptsname(master_);
  if (name == nullptr) return std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
  slavePath_ = name;
  slaveKeeper_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (slaveKeeper_ < 0) return "cannot open " + slavePath_ + ": " + std::strerror(errno);

  if (!options_.linkPath.empty()) {
    struct stat st{};
    if (lstat(options_.linkPath.c_str(), &st) == 0) {
      // Replace only an old link; never a file or device somebody else owns.
      if (!S_ISLNK(st.st_mode)) return options_.linkPath + " exists and is not a symbolic link";
      (void)unlink(options_.linkPath.c_str());
    }
    if (symlink(slavePath_.c_str(), options_.linkPath.c_str()) != 0) {
      const std::string why = std::strerror(errno);
      options_.linkPath.clear();
      return "cannot make the link: " + why;
    }
  }
  if (const std::string error = WatchOpens(); !error.empty()) return error;
  replies_.Open(STDOUT_FILENO);
  if (!options_.logPath.empty()) {
    log_ = std::fopen(options_.logPath.c_str(), "w");
    if (log_ == nullptr) return "cannot write the log " + options_.logPath + ": " + std::strerror(errno);
    std::fprintf(log_, "# time_ms baud sent %s\n", adapter_.ReplyName());
  }

  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  signals_ = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals_ < 0) return std::string("cannot watch signals: ") + std::strerror(errno);

  // Echoes are due to the microsecond; the kernel's default 50 us of timer
  // slack would add to every round trip.
  (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

  bus_.SetShorted(options_.shorted);
  for (const auto& d : bus_.Devices()) {
    auto* t = dynamic_cast<Thermometer*>(d.get());
    driftBase_.push_back(t != nullptr ? t->Temperature() : 0);
  }
  startUs_ = NowUs();
  echoQueue_.SetSpikes(options_.spikes, startUs_);
  return {};
}

void LineServer::Log(std::uint32_t baud, std::uint8_t sent, const std::vector<int>& replies, const char* note) {
  if (log_ == nullptr) return;
  const double ms = static_cast<double>(NowUs() - startUs_) / 1000.0;
  std::fprintf(log_, "%10.3f %6u %02X", ms, baud, sent);
  if (replies.empty()) std::fputs(" --", log_);
  for (int reply : replies) {
    if (reply < 0) {
      std::fputs(" --", log_);
    } else {
      std::fprintf(log_, " %02X", reply);
    }
  }
  std::fprintf(log_, "%s%s\n", *note ? " " : "", note);
  if (std::ferror(log_) != 0) GiveUpLog(errno);
}

void LineServer::GiveUpLog(int error) {
  std::fprintf(stderr, "owsim: cannot write the log %s: %s; the log stops here\n", options_.logPath.c_str(),
               std::strerror(error != 0 ? error : EIO));
  std::fclose(log_);  // what it says adds nothing: the log is lost either way
  log_ = nullptr;
}

void LineServer::CloseLog() {
  if (log_ == nullptr) return;
  errno = 0;
  if (std::fflush(log_) != 0) return GiveUpLog(errno);
  const int closed = std::fclose(log_);
  const int error = errno;
  log_ = nullptr;
  if (closed != 0) {
    std::fprintf(stderr, "owsim: cannot write the log %s: %s\n", options_.logPath.c_str(),
                 std::strerror(error != 0 ? error : EIO));
  }
}

const char* LineServer::SendReply(AdapterReply reply, bool cut) {
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  if (options_.drop > 0 && chance(random_) < options_.drop) {
    ++echoes_.dropped;
    logged_.push_back(-1);
    return cut ? "dropped, parasite work lost" : "dropped";
  }
  const char* note = cut ? "parasite work lost" : "";
  if (options_.flip > 0 && chance(random_) < options_.flip) {
    std::uniform_int_distribution<int> mask(1, 255);
    reply.value = static_cast<std::uint8_t>(reply.value ^ mask(random_));
    ++echoes_.flipped;
    note = cut ? "flipped, parasite work lost" : "flipped";
  }
  if (!echoQueue_.Push(reply.value, reply.dueUs, options_.wireTime ? reply.frameUs : 0)) {
    note = cut ? "overrun, parasite work lost" : "overrun";
  }
  logged_.push_back(reply.value);
  return note;
}

bool LineServer::EchoesAllTaken() const {
  // Taken: neither waiting in the adapter nor unread in the terminal's input.
  // A terminal whose input cannot be asked about counts as not taken.
  int unread = 0;
  return echoQueue_.Size() == 0 && ioctl(slaveKeeper_, FIONREAD, &unread) == 0 && unread == 0;
}

void LineServer::CountRoundTrip() {
  if (writeOutstanding_ && EchoesAllTaken()) {
    ++roundTrips_;
    writeOutstanding_ = false;
  }
}

void LineServer::TakeBytes() {
  std::uint8_t buffer[kBytesPerTurn];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  if (n <= 0) return;  // EAGAIN, or nobody has the slave open
  CountRoundTrip();
  writeOutstanding_ = true;
  // The slave's settings, as the driver left them when it wrote these bytes:
  // it changes speed only once every echo owed has come back.
  termios tio{};
  const std::uint32_t baud = tcgetattr(master_, &tio) == 0 ? BaudOf(cfgetospeed(&tio)) : 0;
  adapter_.BeginWrite(echoQueue_.Size() > 0);
  std::uint64_t now = NowUs();
  for (ssize_t i = 0; i < n; ++i) {
    const std::uint8_t sent = buffer[i];
    // The byte goes to the adapter whatever becomes of its replies.
    const std::uint64_t lostBefore = bus_.Stats().parasiteLosses;
    adapterReplies_.clear();
    adapter_.Take(sent, baud, now, &adapterReplies_);
    // The byte that cut a parasite part's supply while it worked, marked.
    const bool cut = bus_.Stats().parasiteLosses != lostBefore;
    logged_.clear();
    if (options_.noAdapter) {
      ++echoes_.silenced;
      Log(baud, sent, logged_, cut ? "no adapter, parasite work lost" : "no adapter");
      continue;
    }
    const char* note = cut ? "parasite work lost" : "";
    bool dropped = false;
    for (const AdapterReply& reply : adapterReplies_) {
      const char* said = SendReply(reply, cut);
      if (*said) note = said;
      dropped = logged_.back() < 0;
    }
    if (adapterReplies_.empty() && !cut) note = "no response";
    Log(baud, sent, logged_, note);
    if (!dropped) now = NowUs();
  }
}

std::string LineServer::WatchOpens() {
  if (!adapter_.PoweredByPort()) return {};
  opens_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (opens_ < 0 || inotify_add_watch(opens_, slavePath_.c_str(), IN_OPEN | IN_CLOSE) < 0) {
    return "cannot watch " + slavePath_ + " for the host's opens: " + std::strerror(errno);
  }
  return {};
}

// Our own descriptor on the terminal was opened before the watch began, so
// that only others' opens and closes are counted: the last close is the
// host letting go of the port (a DS9097U loses the DTR and RTS it lives on),
// and an open the port coming up again. Each event counts in its order, so
// that one session closing and the next opening is a power cycle however
// quickly they follow each other.
void LineServer::TakeOpens() {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = read(opens_, buffer, sizeof buffer);
    if (n <= 0) return;  // EAGAIN: all taken
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & IN_OPEN) ++openers_;
      if ((event->mask & IN_CLOSE) && openers_ > 0) --openers_;
      // Events lost to a full queue: the count is unknown, and a host that
      // writes has the port open.
      if (event->mask & IN_Q_OVERFLOW) openers_ = std::max(openers_, 1u);
      UpdatePower();
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

void LineServer::UpdatePower() {
  if (!adapter_.PoweredByPort()) return;
  const bool powered = !options_.noAdapter && openers_ > 0;
  if (powered == powered_) return;
  powered_ = powered;
  adapter_.SetPowered(powered, NowUs());
}

void LineServer::SendDueEchoes() {
  due_.clear();
  echoQueue_.Take(NowUs(), &due_);
  std::size_t written = 0;
  while (written < due_.size()) {
    const ssize_t n = write(master_, due_.data() + written, due_.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the slave's input is full: as a real UART overruns, the rest is lost
    written += static_cast<std::size_t>(n);
  }
  echoes_.sent += written;
  echoes_.refused += due_.size() - written;
}

void LineServer::Drift() {
  if (!options_.drift) return;
  const std::uint64_t now = NowUs();
  if (now - lastDriftUs_ < 1'000'000) return;
  lastDriftUs_ = now;
  const double phase = 2.0 * M_PI * static_cast<double>((now - startUs_) % kDriftPeriodUs) / kDriftPeriodUs;
  std::size_t i = 0;
  for (const auto& d : bus_.Devices()) {
    if (auto* t = dynamic_cast<Thermometer*>(d.get()); t != nullptr && i < driftBase_.size()) {
      // Whole sixteenths: what a 12-bit sensor can tell apart.
      t->SetTemperature(std::round((driftBase_[i] + kDriftAmplitude * std::sin(phase)) * 16.0) / 16.0);
    }
    ++i;
  }
}

void LineServer::RebaseDrift() {
  driftBase_.clear();
  for (const auto& d : bus_.Devices()) {
    auto* t = dynamic_cast<Thermometer*>(d.get());
    driftBase_.push_back(t != nullptr ? t->Temperature() : 0);
  }
}

void LineServer::Obey(const std::string& line) {
  ControlCommand c;
  const std::string error = ParseControlLine(line, &c);
  if (!error.empty()) return replies_.Send("error: " + error + "\n");
  ControlledLine controlled{bus_, echoQueue_, options_.noAdapter, options_.conversionScale, NowUs()};
  const std::optional<ControlReply> reply = ObeyControl(c, controlled);
  UpdatePower();  // the adapter may have been pulled or plugged in
  if (!reply) return;
  if (reply->devicesChanged) RebaseDrift();
  replies_.Send(reply->text + "\n");
}

bool LineServer::HandleControl() {
  char buffer[512];
  const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) {
    stdinOpen_ = false;
    return !options_.exitOnEof;
  }
  controlBuffer_.append(buffer, static_cast<std::size_t>(n));
  std::size_t end;
  while ((end = controlBuffer_.find('\n')) != std::string::npos) {
    const std::string line = controlBuffer_.substr(0, end);
    controlBuffer_.erase(0, end + 1);
    ControlCommand c;
    if (ParseControlLine(line, &c).empty() && c.kind == ControlCommand::Quit) return false;
    Obey(line);
  }
  if (controlBuffer_.size() > 4096) controlBuffer_.clear();  // no line is that long
  return true;
}

int LineServer::Run() {
  const int status = Serve();
  CountRoundTrip();  // the last write, if its echoes were taken
  replies_.Flush();  // the last replies, if the reader takes them now
  bus_.Settle(NowUs());  // work the line's supply could not carry is lost by now
  // Before the summary: the log's last lines may be the ones that do not fit.
  CloseLog();
  return status;
}

int LineServer::Serve() {
  for (;;) {
    Drift();
    pollfd fds[5] = {{master_, POLLIN, 0},
                     {signals_, POLLIN, 0},
                     {stdinOpen_ ? STDIN_FILENO : -1, POLLIN, 0},
                     {replies_.PollFd(), POLLOUT, 0},
                     {opens_, POLLIN, 0}};
    // Echoes are due to the microsecond: a millisecond timer would add up
    // to a millisecond to every round trip.
    timespec wait{1, 0};
    timespec* timeout = options_.drift ? &wait : nullptr;
    if (const auto due = echoQueue_.NextDueUs()) {
      const std::uint64_t now = NowUs();
      const std::uint64_t left = *due <= now ? 0 : *due - now;
      wait = {static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
      timeout = &wait;
    }
    const int ready = ppoll(fds, 5, timeout, nullptr);
    if (ready < 0 && errno != EINTR) return 1;
    if (fds[1].revents & POLLIN) return 0;
    // An open before the bytes written after it: the adapter has power first.
    if (fds[4].revents & POLLIN) TakeOpens();
    if (fds[0].revents & POLLIN) TakeBytes();
    if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!HandleControl()) return 0;
    }
    if (fds[3].revents != 0) replies_.Flush();
    SendDueEchoes();
  }
}

void LineServer::PrintSummary(std::FILE* out) const {
  const BusStats& s = bus_.Stats();
  std::fprintf(out, "owsim: %llu bytes, %llu resets (%llu with presence), %llu slots, %llu speed switches\n",
               static_cast<unsigned long long>(adapter_.BytesTaken()), static_cast<unsigned long long>(s.resets),
               static_cast<unsigned long long>(s.presences), static_cast<unsigned long long>(s.slots),
               static_cast<unsigned long long>(adapter_.SpeedSwitches()));
  std::fprintf(out,
               "owsim: %s %llu sent, %llu dropped, %llu flipped, %llu withheld (no adapter), %llu lost to overrun "
               "(%llu with the adapter's queue full, %llu refused by the terminal's full input)\n",
               adapter_.ReplyNamePlural(), static_cast<unsigned long long>(echoes_.sent),
               static_cast<unsigned long long>(echoes_.dropped),
               static_cast<unsigned long long>(echoes_.flipped), static_cast<unsigned long long>(echoes_.silenced),
               static_cast<unsigned long long>(echoQueue_.Overruns() + echoes_.refused),
               static_cast<unsigned long long>(echoQueue_.Overruns()), static_cast<unsigned long long>(echoes_.refused));
  std::fprintf(out, "owsim: %llu round trips (writes whose echoes were all taken before the next write)\n",
               static_cast<unsigned long long>(roundTrips_));
  if (replies_.Lost() > 0) {
    std::fprintf(out, "owsim: output: %llu replies lost (standard output full or closed)\n",
                 static_cast<unsigned long long>(replies_.Lost()));
  }
  std::string commands;
  for (const auto& [code, count] : s.romCommands) {
    char part[96];
    std::snprintf(part, sizeof part, "%s%s 0x%02X x%llu", commands.empty() ? "" : ", ", CommandName(true, code), code,
                  static_cast<unsigned long long>(count));
    commands += part;
  }
  for (const auto& [code, count] : s.functionCommands) {
    char part[96];
    std::snprintf(part, sizeof part, "%s%s 0x%02X x%llu", commands.empty() ? "" : ", ", CommandName(false, code),
                  code, static_cast<unsigned long long>(count));
    commands += part;
  }
  std::fprintf(out, "owsim: commands: %s\n", commands.empty() ? "none" : commands.c_str());
  // What the line's supply did to parasite-powered devices: behind a passive
  // adapter a client that keeps the line idle while they work loses nothing,
  // behind a DS2480B one that holds the strong pull-up for all of it.
  const char* cause =
      bus_.Supply() == ParasiteSupply::IdleLine ? "a low line" : "a line without the strong pull-up";
  for (const auto& d : bus_.Devices()) {
    const auto* t = dynamic_cast<const Thermometer*>(d.get());
    if (t == nullptr || !t->Options().parasite) continue;
    const SupplyLog& log = t->Supply();
    std::fprintf(out,
                 "owsim: parasite %s: %llu conversions completed, %llu lost to %s; %llu EEPROM copies "
                 "completed, %llu lost\n",
                 RomToString(t->Rom()).c_str(), static_cast<unsigned long long>(log.conversionsCompleted),
                 static_cast<unsigned long long>(log.conversionsLost), cause,
                 static_cast<unsigned long long>(log.copiesCompleted), static_cast<unsigned long long>(log.copiesLost));
  }
  adapter_.PrintSummary(out, echoQueue_.Size() > 0);
}

}  // namespace owsim
