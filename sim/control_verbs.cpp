#include "control_verbs.h"

#include <cstdio>
#include <limits>

namespace owsim {
namespace {

using Words = std::vector<std::string>;

const char kNoSuchDevice[] = "error: no such device";

// set [ROM] TEMP: a temperature, the first device's or ROM's. A text
// outside -55..125 may still suit a thermocouple: the device's own range is
// checked when the line is obeyed.
std::string ReadSet(const Words& words, ControlCommand* command) {
  if (words.size() == 2) {
    RomCode rom{};
    if (std::string error = ParseRom(words[0], std::nullopt, &rom); !error.empty()) return error;
    command->rom = rom;
  }
  command->temperatureText = words.back();
  const std::string error = ParseTemperature(words.back(), &command->celsius);
  if (error.empty()) return {};
  const auto wide = ParseAnyTemperature(words.back());
  if (!wide) return error;
  command->celsius = *wide;
  return {};
}

ControlReply SetTemperature(const ControlCommand& command, ControlledLine& line) {
  Thermometer* t = nullptr;
  if (command.rom) {
    t = line.bus.Find(*command.rom);
  } else if (!line.bus.Devices().empty()) {
    t = dynamic_cast<Thermometer*>(line.bus.Devices().front().get());
  }
  double celsius = command.celsius;
  const std::string refused = t != nullptr ? ParseTemperature(command.temperatureText, t->Kind(), &celsius)
                                           : ParseTemperature(command.temperatureText, &celsius);
  if (!refused.empty()) return {"error: " + refused};
  if (t == nullptr) return {kNoSuchDevice};
  t->SetTemperature(celsius);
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
  line.bus.Attach(device.kind, rom, device.celsius, device.options).SetConversionScale(line.conversionScale);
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

// brownout ROM|all N [power-up|07FF]: the next N conversions end in a loss
// of power (0 clears).
std::string ReadBrownOut(const Words& words, ControlCommand* command) {
  if (words.size() != 2 && words.size() != 3) {
    return "brownout takes ROM or all, a count of conversions, and power-up or 07FF";
  }
  return ParseBrownOutOrder(words[0], words[1], &command->rom, &command->brownOuts,
                            words.size() == 3 ? words[2] : "", &command->ending);
}

ControlReply BrownOut(const ControlCommand& command, ControlledLine& line) {
  return {line.bus.BrownOut(command.rom, command.brownOuts, command.ending) ? "ok" : kNoSuchDevice};
}

// list: every device, its kind and its temperature, then ok.
ControlReply ListDevices(const ControlCommand&, ControlledLine& line) {
  std::string text;
  for (const auto& d : line.bus.Devices()) {
    if (auto* t = dynamic_cast<const Thermometer*>(d.get())) {
      char entry[96];
      std::snprintf(entry, sizeof entry, "%s %s %.4f%s\n", RomToString(t->Rom()).c_str(), KindName(t->Kind()),
                    t->Temperature(), t->Options().parasite ? " parasite" : "");
      text += entry;
    }
  }
  return {text + "ok"};
}

// help [VERB]: the verbs and their words, or one verb in full.
std::string ReadHelp(const Words& words, ControlCommand* command) {
  if (words.size() == 1) {
    if (FindControlVerb(ToLower(words[0])) == nullptr) return "help takes a verb: '" + words[0] + "'";
    command->topic = ToLower(words[0]);
  }
  return {};
}

ControlReply Help(const ControlCommand& command, ControlledLine&) {
  return {command.topic.empty() ? ControlHelpLine() : ControlVerbHelp(*FindControlVerb(command.topic))};
}

constexpr std::size_t kAnyCount = std::numeric_limits<std::size_t>::max();

// The help line lists the verbs in this order.
const char kSetDetail[] =
    "[ROM] TEMP: the first device's temperature, or ROM's; a MAX31850's thermocouple takes -270..1768";
const char kAttachDetail[] =
    "KIND:TEMP[:ROM][:OPTION,...]: KIND DS18B20, DS18S20, DS1822, DS1825, MAX31850, DS28EA00, or a DS18B20 family "
    "DS18B20/A1, /B1, /B2, /C, /D1, /D2; OPTION parasite, address=N (DS1825, MAX31850), "
    "cold=TEMP and fault=open|gnd|vdd (MAX31850)";
const char kBrownOutDetail[] =
    "ROM|all N [power-up|07FF]: the next N conversions end in a loss of power (0 clears): back with the power-up "
    "scratchpad, or (07FF, genuine DS18B20s) unfinished, 0x07FF with byte 6 0x0C";

// The help line lists the verbs in this order.
const ControlVerb kVerbs[] = {
    // verb, the command it makes, words after it, its help, what help VERB adds, how its words are read, what it does
    {"set", ControlCommand::Set, {1, 2}, "[ROM] TEMP", kSetDetail, ReadSet, SetTemperature},
    {"attach", ControlCommand::Attach, {1, 1}, "KIND:TEMP[:ROM]", kAttachDetail, ReadAttach, AttachDevice},
    {"detach", ControlCommand::Detach, {1, 1}, "ROM|all", nullptr, ReadDetach, DetachDevices},
    {"short", ControlCommand::Short, {0, kAnyCount}, "on|off", nullptr,
     [](const Words& words, ControlCommand* command) { return ReadOnOff("short", words, command); }, HoldLineLow},
    {"adapter", ControlCommand::Adapter, {0, kAnyCount}, "on|off", nullptr,
     [](const Words& words, ControlCommand* command) { return ReadOnOff("adapter", words, command); },
     SwitchAdapter},
    {"latency", ControlCommand::Latency, {1, 1}, "MS", nullptr, ReadLatency, SetLatency},
    {"stall", ControlCommand::Stall, {0, kAnyCount}, "MS DURATION_MS", nullptr, ReadStall, Stall},
    {"usb-frame", ControlCommand::UsbFrame, {0, kAnyCount}, "N|off", nullptr, ReadUsbFrame, SetUsbFrame},
    {"brownout", ControlCommand::BrownOut, {0, kAnyCount}, "ROM|all N", kBrownOutDetail, ReadBrownOut, BrownOut},
    {"list", ControlCommand::List, {0, 0}, "", nullptr, nullptr, ListDevices},
    {"help", ControlCommand::Help, {0, 1}, nullptr /* whoever asks knows it */, "[VERB]: one verb in full", ReadHelp,
     Help},
    {"quit", ControlCommand::Quit, {0, 0}, "", nullptr, nullptr, nullptr /* the server's loop ends on it */},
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

std::string ControlVerbHelp(const ControlVerb& verb) {
  const char* words = verb.detail != nullptr ? verb.detail : verb.help;
  return words != nullptr && *words != '\0' ? std::string(verb.verb) + " " + words : std::string(verb.verb);
}

std::string ControlVerbWords(const ControlVerb& verb) {
  // The help words, or those of the detail before its explanation ("[VERB]: ...").
  std::string words = verb.help != nullptr ? verb.help : "";
  if (verb.help == nullptr && verb.detail != nullptr) {
    words = verb.detail;
    words = words.substr(0, words.find(": "));
  }
  const std::string verbName = verb.verb;
  if (words.empty()) return verbName + " takes no words after it";
  return verbName + " takes " + words;
}

std::optional<ControlReply> ObeyControl(const ControlCommand& command, ControlledLine& line) {
  if (command.verb == nullptr || command.verb->obey == nullptr) return std::nullopt;
  return command.verb->obey(command, line);
}

}  // namespace owsim
