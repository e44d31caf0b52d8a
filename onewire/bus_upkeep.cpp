#include "bus_upkeep.h"

#include <algorithm>
#include <utility>

namespace onewire {

PortKeeper::PortKeeper(Bus& bus, Pacer& pacer, std::string port, std::uint64_t reopenEveryMs)
    : bus_(bus), pacer_(pacer), port_(std::move(port)), reopenEveryMs_(reopenEveryMs) {}

bool PortKeeper::TryOpen() {
  tried_ = true;
  lastTryMs_ = pacer_.NowMs();
  int systemError = 0;
  open_ = bus_.Open(port_.c_str(), &systemError);
  systemError_ = open_ ? 0 : systemError;
  driverError_ = bus_.TakeLastError();
  return open_;
}

bool PortKeeper::Open() { return TryOpen(); }

void PortKeeper::Lost() {
  bus_.Close();
  open_ = false;
  lost_ = true;
  tried_ = true;
  lastTryMs_ = pacer_.NowMs();
}

bool PortKeeper::OpenAgain() {
  if (open_) bus_.Close();
  open_ = false;
  if (TryOpen()) return true;
  lost_ = true;
  return false;
}

bool PortKeeper::ReopenIfDue() {
  if (open_) return true;
  if (tried_ && pacer_.NowMs() - lastTryMs_ < reopenEveryMs_) return false;
  return TryOpen();
}

bool PortKeeper::ReopenWhenBack() {
  while (!open_) {
    const std::uint64_t now = pacer_.NowMs();
    const std::uint64_t due = lastTryMs_ + reopenEveryMs_;
    if (!pacer_.SleepMs(static_cast<std::uint32_t>(due > now ? due - now : 0))) return false;
    ReopenIfDue();
  }
  return true;
}

void PortKeeper::Close() {
  if (open_) bus_.Close();
  open_ = false;
}

}  // namespace onewire
