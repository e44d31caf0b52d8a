#include "control_verbs.h"

#include <cstdio>
#include <limits>

namespace owsim {
namespace {

using Words = std::vector<std::string>;

const char kNoSuchDevice[] = "error: no such device";

// set [ROM] TEMP: a temperature, the first device's or ROM's.
std::string ReadSet(const Words& words, ControlCommand* command) {
  if (words.size() == 2) {
    RomCode rom{};
    if (std::string error = ParseRom(words[0], std::nullopt, &rom); !error.empty()) return error;
    command->rom = rom;
  }
  return ParseTemperature(words.back(), &command->celsius);
}

ControlReply SetTemperature(const ControlCommand& command, ControlledLine& line) {
  Thermometer* t = nullptr;
  if (command.rom) {
    t = line.bus.Find(*command.rom);
  } else if (!line.bus.Devices().empty()) {
    t = dynamic_cast<Thermometer*>(line.bus.Devices().front().get());
  }
  if (t == nullptr) return {kNoSuchDevice};
  t->SetTemperature(command.celsius);
  return {"ok", true};
}

// attach KIND:TEMP[:ROM]: a device on the line; without a ROM, the first
// default code of its kind that is free.
std::string ReadAttach(const Words& words, ControlCommand* command) {
  return ParseDeviceSpec(words[0], &command->device);
}

ControlReply AttachDevice(const ControlCommand& command, ControlledLine& line) {
  const DeviceSpec& device = command.device;
  unsigned index = 0;
  RomCode rom = device.rom.value_or(DefaultRomCode(device.kind, index));
  while (!device.rom && line.bus.Find(rom) != nullptr) rom = DefaultRomCode(device.kind, ++index);
  if (line.bus.Find(rom) != nullptr) return {"error: " + RomToString(rom) + " is on the line already"};
  line.bus.Attach(device.kind, rom, device.celsius).SetConversionScale(line.conversionScale);
  return {"ok " + RomToString(rom), true};
}

// detach ROM | detach all: devices off the line.
std::string ReadDetach(const Words& words, ControlCommand* command) {
  if (ToLower(words[0]) == "all") {
    command->kind = ControlCommand::DetachAll;
    return {};
  }
  RomCode rom{};
  if (std::string error = ParseRom(words[0], std::nullopt, &rom); !error.empty()) return error;
  command->rom = rom;
  return {};
}

ControlReply DetachDevices(const ControlCommand& command, ControlledLine& line) {
  if (command.kind == ControlCommand::DetachAll) {
    while (!line.bus.Devices().empty()) {
      const RomCode rom = line.bus.Devices().front()->Rom();  // a copy: the device goes
      line.bus.Detach(rom);
    }
    return {"ok", true};
  }
  if (!line.bus.Detach(*command.rom)) return {kNoSuchDevice};
  return {"ok", true};
}

// short on|off and adapter on|off; `verb` names the one that was wrong.
std::string ReadOnOff(const char* verb, const Words& words, ControlCommand* command) {
  const std::string value = words.size() == 1 ? ToLower(words[0]) : "";
  if (value != "on" && value != "off") return std::string(verb) + " takes on or off";
  command->on = value == "on";
  return {};
}

// short on|off: hold the line low, or release it.
ControlReply HoldLineLow(const ControlCommand& command, ControlledLine& line) {
  line.bus.SetShorted(command.on);
  return {"ok"};
}

// adapter on|off: echo bytes, or stay silent as with no adapter.
ControlReply SwitchAdapter(const ControlCommand& command, ControlledLine& line) {
  line.noAdapter = !command.on;
  return {"ok"};
}

// latency MS: echoes this many milliseconds late.
std::string ReadLatency(const Words& words, ControlCommand* command) {
  const auto ms = ParseMilliseconds(words[0], kMaxLatencyMs);
  if (!ms) return "latency takes whole milliseconds, 0..10000";
  command->latencyMs = *ms;
  return {};
}

ControlReply SetLatency(const ControlCommand& command, ControlledLine& line) {
  line.echoes.SetLatencyMs(command.latencyMs);
  return {"ok"};
}

// stall MS DURATION_MS: for DURATION_MS from now, echoes MS late instead.
std::string ReadStall(const Words& words, ControlCommand* command) {
  const auto ms = words.size() == 2 ? ParseMilliseconds(words[0], kMaxLatencyMs) : std::nullopt;
  const auto duration = words.size() == 2 ? ParseMilliseconds(words[1], kMaxDurationMs) : std::nullopt;
  if (!ms || !duration) return "stall takes MS (0..10000) and DURATION_MS (0..86400000), whole milliseconds";
  command->latencyMs = *ms;
  command->stallDurationMs = *duration;
  return {};
}

ControlReply Stall(const ControlCommand& command, ControlledLine& line) {
  line.echoes.Stall(command.latencyMs, command.stallDurationMs, line.nowUs);
  return {"ok"};
}

// usb-frame N | usb-frame off: echoes held in USB packets with an N ms timer,
// or not (0 is off too).
std::string ReadUsbFrame(const Words& words, ControlCommand* command) {
  const std::string value = words.size() == 1 ? ToLower(words[0]) : "";
  const auto ms = value == "off" ? std::optional<unsigned>(0) : ParseMilliseconds(value, kMaxLatencyMs);
  if (!ms) return "usb-frame takes whole milliseconds (0..10000; 0 is off) or off";
  command->usbFrameMs = *ms;
  return {};
}

ControlReply SetUsbFrame(const ControlCommand& command, ControlledLine& line) {
  line.echoes.SetUsbFrameMs(command.usbFrameMs);
  return {"ok"};
}

// brownout ROM N | brownout all N: the next N conversions end in a loss of
// power (0 clears).
std::string ReadBrownOut(const Words& words, ControlCommand* command) {
  if (words.size() != 2) return "brownout takes ROM or all, and a count of conversions";
  return ParseBrownOutOrder(words[0], words[1], &command->rom, &command->brownOuts);
}

ControlReply BrownOut(const ControlCommand& command, ControlledLine& line) {
  return {line.bus.BrownOut(command.rom, command.brownOuts) ? "ok" : kNoSuchDevice};
}

// list: every device, its kind and its temperature, then ok.
ControlReply ListDevices(const ControlCommand&, ControlledLine& line) {
  std::string text;
  for (const auto& d : line.bus.Devices()) {
    if (auto* t = dynamic_cast<const Thermometer*>(d.get())) {
      char entry[96];
      std::snprintf(entry, sizeof entry, "%s %s %.4f\n", RomToString(t->Rom()).c_str(), KindName(t->Kind()),
                    t->Temperature());
      text += entry;
    }
  }
  return {text + "ok"};
}

ControlReply Help(const ControlCommand&, ControlledLine&) { return {ControlHelpLine()}; }

constexpr std::size_t kAnyCount = std::numeric_limits<std::size_t>::max();

// The help line lists the verbs in this order.
const ControlVerb kVerbs[] = {
    // verb, the command it makes, words after it, its help, how its words are read, what it does
    {"set", ControlCommand::Set, {1, 2}, "[ROM] TEMP", ReadSet, SetTemperature},
    {"attach", ControlCommand::Attach, {1, 1}, "KIND:TEMP[:ROM]", ReadAttach, AttachDevice},
    {"detach", ControlCommand::Detach, {1, 1}, "ROM|all", ReadDetach, DetachDevices},
    {"short", ControlCommand::Short, {0, kAnyCount}, "on|off",
     [](const Words& words, ControlCommand* command) { return ReadOnOff("short", words, command); }, HoldLineLow},
    {"adapter", ControlCommand::Adapter, {0, kAnyCount}, "on|off",
     [](const Words& words, ControlCommand* command) { return ReadOnOff("adapter", words, command); },
     SwitchAdapter},
    {"latency", ControlCommand::Latency, {1, 1}, "MS", ReadLatency, SetLatency},
    {"stall", ControlCommand::Stall, {0, kAnyCount}, "MS DURATION_MS", ReadStall, Stall},
    {"usb-frame", ControlCommand::UsbFrame, {0, kAnyCount}, "N|off", ReadUsbFrame, SetUsbFrame},
    {"brownout", ControlCommand::BrownOut, {0, kAnyCount}, "ROM|all N", ReadBrownOut, BrownOut},
    {"list", ControlCommand::List, {0, 0}, "", nullptr, ListDevices},
    {"help", ControlCommand::Help, {0, 0}, nullptr /* whoever asks knows it */, nullptr, Help},
    {"quit", ControlCommand::Quit, {0, 0}, "", nullptr, nullptr /* the server's loop ends on it */},
};

}  // namespace

const ControlVerb* FindControlVerb(const std::string& verb) {
  for (const ControlVerb& row : kVerbs) {
    if (verb == row.verb) return &row;
  }
  return nullptr;
}

std::string ControlHelpLine() {
  std::string text;
  for (const ControlVerb& row : kVerbs) {
    if (row.help == nullptr) continue;
    if (!text.empty()) text += " | ";
    text += row.verb;
    if (*row.help != '\0') text += std::string(" ") + row.help;
  }
  return text;
}

std::optional<ControlReply> ObeyControl(const ControlCommand& command, ControlledLine& line) {
  if (command.verb == nullptr || command.verb->obey == nullptr) return std::nullopt;
  return command.verb->obey(command, line);
}

}  // namespace owsim
