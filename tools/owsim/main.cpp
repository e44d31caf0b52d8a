// owsim: a 1-Wire bus with DS18B20/DS18S20 sensors and their relatives behind
// a passive serial adapter or a DS2480B line driver, served on a
// pseudo-terminal.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus_model.h"
#include "line_server.h"
#include "serial_adapters.h"
#include "sim_config.h"

namespace {

const char kUsage[] =
    "Usage: owsim [OPTION]...\n"
    "Simulate a 1-Wire bus behind a serial adapter on a pseudo-terminal.\n"
    "Prints the terminal's path on the first line of output; open that path as\n"
    "the serial port (e.g. owtool PATH scan, heatview PATH).\n"
    "\n"
    "Devices:\n"
    "  -d, --device KIND:TEMP[:ROM][:OPTION,...]\n"
    "                                a sensor on the line (repeatable); KIND is\n"
    "                                DS18B20, DS18S20, DS1822, DS1825, MAX31850 or\n"
    "                                DS28EA00, or a DS18B20 family: DS18B20/A1\n"
    "                                (genuine), /B1, /B2, /C, /D1, /D2 (clones); TEMP\n"
    "                                in degrees Celsius (a MAX31850's thermocouple),\n"
    "                                ROM 16 hex digits (default: one DS18B20 at 23.5).\n"
    "                                OPTION: parasite (powered from the data line),\n"
    "                                address=N (DS1825, MAX31850: pins AD3..AD0),\n"
    "                                cold=TEMP (MAX31850: the cold junction, default\n"
    "                                25), fault=open|gnd|vdd (MAX31850)\n"
    "      --no-devices              start with an empty line\n"
    "      --conversion-scale F      conversion and EEPROM write time factor (0:\n"
    "                                instant; default 1, 750 ms at 12 bits)\n"
    "      --drift                   let temperatures wander slowly (+-1.5 degrees)\n"
    "      --brownout ROM:N[:07FF]   the next N conversions of device ROM (or of all,\n"
    "                                with all:N) end as if it lost power: it reads\n"
    "                                its power-on scratchpad, 85 degrees; with :07FF\n"
    "                                a genuine DS18B20 reads 0x07FF, 127.94 degrees,\n"
    "                                instead (repeatable)\n"
    "Line and adapter:\n"
    "      --adapter passive|ds2480b the serial adapter: passive (the default), which\n"
    "                                echoes each byte as the line shaped it, or a\n"
    "                                DS2480B line driver (DS9097U and the like):\n"
    "                                command and data modes, reset, single-bit,\n"
    "                                search accelerator, pulse and configuration\n"
    "                                commands, the strong pull-up, 9600 to 115200\n"
    "                                bps. It has power while the terminal is open\n"
    "                                (and the adapter on), then wants its C1\n"
    "                                calibration byte at 9600; a byte still low at\n"
    "                                its stop bit (00 at 4800 bps) is a break. The\n"
    "                                faults below apply to its responses alike\n"
    "      --latency-ms N            return echoes N ms late, order kept (USB adapters)\n"
    "      --spikes MS:DURATION_MS:PERIOD_MS\n"
    "                                latency spikes for long runs: echoes MS ms late\n"
    "                                (instead of --latency-ms) for DURATION_MS of\n"
    "                                every PERIOD_MS, the first at the start\n"
    "      --usb-frame-ms N          hold echoes as a USB adapter (FTDI etc.) does: in\n"
    "                                a packet of up to 62 bytes, handed over when full\n"
    "                                or N ms after its first byte (after any latency;\n"
    "                                0: off, the default)\n"
    "      --wire-time               hold each echo until its frame ends on a real line\n"
    "      --no-adapter              never echo, as with nothing on the port\n"
    "      --drop P                  lose each echo with probability P\n"
    "      --flip P                  corrupt each echo with probability P\n"
    "      --short                   the line is held low\n"
    "      --seed N                  seed for --drop and --flip (default 1)\n"
    "Running:\n"
    "      --link PATH               also make PATH a symbolic link to the terminal\n"
    "      --log FILE                log every byte: time, baud, byte sent, echo (a\n"
    "                                write that fails is told once; the log stops)\n"
    "      --exit-on-eof             stop when standard input closes\n"
    "  -h, --help                    show this help\n"
    "\n"
    "While it runs, standard input takes control lines:\n"
    "  set [ROM] TEMP, attach KIND:TEMP[:ROM][:OPTION,...], detach ROM|all,\n"
    "  short on|off, adapter on|off, latency MS, stall MS DURATION_MS (for\n"
    "  DURATION_MS from now, echoes MS ms late instead; 0 ms long ends a stall),\n"
    "  usb-frame N|off, brownout ROM|all N [power-up|07FF] (the next N conversions\n"
    "  end in a loss of power; 0 clears), list, help [VERB], quit\n"
    "Numbers, here and in the options, are plain decimal: -10.5, not 0x1F or 1e3.\n"
    "A parasite-powered device lives on the idle line: any reset or time slot\n"
    "while it converts (or copies to its EEPROM) loses that work. Behind a\n"
    "DS2480B only the strong pull-up powers it, from the end of the command on.\n"
    "SIGINT or SIGTERM end it; a summary of the traffic, and of what parasite-\n"
    "powered devices completed and lost, goes to standard error.\n"
    "\n"
    "Exit status: 0 on a clean stop, 2 on bad usage, 1 when the terminal cannot be set up.\n"
    "\n"
    "Example:\n"
    "  owsim --device DS18B20:21.5 --device DS18S20:-4 --link /tmp/owbus\n"
    "  owsim --adapter ds2480b --device DS18B20:21.5:parasite --link /tmp/owbus\n";

int Usage(const std::string& error) {
  std::fprintf(stderr, "owsim: %s\nTry 'owsim --help' for more information.\n", error.c_str());
  return 2;
}

bool Probability(const char* text, double* out) {
  const auto value = owsim::ParseNumber(text);
  if (!value || *value < 0 || *value > 1) return false;
  *out = *value;
  return true;
}

// Everything the command line asks for.
struct CommandLine {
  owsim::ServerOptions options;
  std::vector<owsim::DeviceSpec> devices;
  struct BrownOutOrder {
    std::optional<owsim::RomCode> rom;  // none: every device
    unsigned conversions;
    owsim::BrownOutEnding ending;
  };
  std::vector<BrownOutOrder> brownOuts;
  bool noDevices = false;
};

enum OptionId {
  kDevice = 'd', kHelp = 'h',
  kNoDevices = 256, kConversionScale, kDrift, kBrownOut, kAdapter, kLatency, kSpikes, kUsbFrame, kWireTime, kNoAdapter,
  kDrop, kFlip, kShort, kSeed, kLink, kLog, kExitOnEof
};

// One option's handler: takes its value into the command line, or says what is wrong.
using OptionHandler = std::string (*)(CommandLine& line, const char* value);

struct OptionEntry {
  option spelling;
  OptionHandler take;
};

std::string TakeDevice(CommandLine& line, const char* value) {
  owsim::DeviceSpec wanted;
  const std::string error = owsim::ParseDeviceSpec(value, &wanted);
  if (error.empty()) line.devices.push_back(wanted);
  return error;
}

std::string TakeConversionScale(CommandLine& line, const char* value) {
  const auto factor = owsim::ParseNumber(value);
  if (!factor || *factor < 0 || *factor > 100) return "--conversion-scale takes a factor from 0 to 100";
  line.options.conversionScale = *factor;
  return "";
}

std::string TakeBrownOut(CommandLine& line, const char* value) {
  CommandLine::BrownOutOrder order{std::nullopt, 0, owsim::BrownOutEnding::PowerUp};
  const std::string error = owsim::ParseBrownOut(value, &order.rom, &order.conversions, &order.ending);
  if (!error.empty()) return "--brownout: " + error;
  line.brownOuts.push_back(order);
  return "";
}

std::string TakeAdapter(CommandLine& line, const char* value) {
  const std::string kind = owsim::ToLower(value);
  if (kind == "passive") {
    line.options.adapter = owsim::AdapterKind::Passive;
  } else if (kind == "ds2480b") {
    line.options.adapter = owsim::AdapterKind::Ds2480b;
  } else {
    return std::string("--adapter takes passive or ds2480b: '") + value + "'";
  }
  return "";
}

std::string TakeMilliseconds(const char* value, const char* name, unsigned* out) {
  const auto ms = owsim::ParseMilliseconds(value, owsim::kMaxLatencyMs);
  if (!ms) return std::string(name) + " takes whole milliseconds, 0..10000";
  *out = *ms;
  return "";
}

// A whole number in plain decimal that fits the generator's 64 bits: strtoull
// alone would take "abc" as 0 and "-1" as the largest.
std::string TakeSeed(CommandLine& line, const char* value) {
  const std::string text = value;
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  errno = 0;
  const unsigned long long seed = digits ? std::strtoull(value, nullptr, 10) : 0;
  if (!digits || errno != 0) return "--seed takes a whole number in plain decimal, 0..18446744073709551615";
  line.options.seed = seed;
  return "";
}

std::string TakeProbability(const char* value, const char* name, double* out) {
  return Probability(value, out) ? "" : std::string(name) + " takes a probability from 0 to 1";
}

const OptionEntry kOptionTable[] = {
    {{"device", required_argument, nullptr, kDevice}, TakeDevice},
    {{"no-devices", no_argument, nullptr, kNoDevices},
     [](CommandLine& line, const char*) {
       line.noDevices = true;
       return std::string();
     }},
    {{"conversion-scale", required_argument, nullptr, kConversionScale}, TakeConversionScale},
    {{"drift", no_argument, nullptr, kDrift},
     [](CommandLine& line, const char*) {
       line.options.drift = true;
       return std::string();
     }},
    {{"brownout", required_argument, nullptr, kBrownOut}, TakeBrownOut},
    {{"adapter", required_argument, nullptr, kAdapter}, TakeAdapter},
    {{"latency-ms", required_argument, nullptr, kLatency},
     [](CommandLine& line, const char* value) { return TakeMilliseconds(value, "--latency-ms", &line.options.latencyMs); }},
    {{"spikes", required_argument, nullptr, kSpikes},
     [](CommandLine& line, const char* value) {
       const std::string error = owsim::ParseSpikes(value, &line.options.spikes);
       return error.empty() ? error : "--spikes: " + error;
     }},
    {{"usb-frame-ms", required_argument, nullptr, kUsbFrame},
     [](CommandLine& line, const char* value) {
       return TakeMilliseconds(value, "--usb-frame-ms", &line.options.usbFrameMs);
     }},
    {{"wire-time", no_argument, nullptr, kWireTime},
     [](CommandLine& line, const char*) {
       line.options.wireTime = true;
       return std::string();
     }},
    {{"no-adapter", no_argument, nullptr, kNoAdapter},
     [](CommandLine& line, const char*) {
       line.options.noAdapter = true;
       return std::string();
     }},
    {{"drop", required_argument, nullptr, kDrop},
     [](CommandLine& line, const char* value) { return TakeProbability(value, "--drop", &line.options.drop); }},
    {{"flip", required_argument, nullptr, kFlip},
     [](CommandLine& line, const char* value) { return TakeProbability(value, "--flip", &line.options.flip); }},
    {{"short", no_argument, nullptr, kShort},
     [](CommandLine& line, const char*) {
       line.options.shorted = true;
       return std::string();
     }},
    {{"seed", required_argument, nullptr, kSeed}, TakeSeed},
    {{"link", required_argument, nullptr, kLink},
     [](CommandLine& line, const char* value) {
       line.options.linkPath = value;
       return std::string();
     }},
    {{"log", required_argument, nullptr, kLog},
     [](CommandLine& line, const char* value) {
       line.options.logPath = value;
       return std::string();
     }},
    {{"exit-on-eof", no_argument, nullptr, kExitOnEof},
     [](CommandLine& line, const char*) {
       line.options.exitOnEof = true;
       return std::string();
     }},
};

// Reads the options into *line. Returns the exit status when the program
// should end at once (0 after --help, 2 after a usage error), nothing to go on.
std::optional<int> ReadCommandLine(int argc, char** argv, CommandLine* line) {
  std::vector<option> spellings;
  for (const OptionEntry& entry : kOptionTable) spellings.push_back(entry.spelling);
  spellings.push_back({"help", no_argument, nullptr, kHelp});
  spellings.push_back({nullptr, 0, nullptr, 0});
  opterr = 0;
  int opt;
  while ((opt = getopt_long(argc, argv, "d:h", spellings.data(), nullptr)) != -1) {
    if (opt == kHelp) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    const OptionEntry* entry = nullptr;
    for (const OptionEntry& candidate : kOptionTable) {
      if (candidate.spelling.val == opt) entry = &candidate;
    }
    if (entry == nullptr) {
      const std::string bad = optind > 0 && optind <= argc ? argv[optind - 1] : "?";
      return Usage(optopt != 0 && optopt < 256 ? std::string("option -") + static_cast<char>(optopt) +
                                                     " is unknown or lacks its value"
                                               : "unknown option or missing value: " + bad);
    }
    const std::string error = entry->take(*line, optarg);
    if (!error.empty()) return Usage(error);
  }
  if (optind < argc) return Usage(std::string("unexpected argument '") + argv[optind] + "'");
  if (line->devices.empty() && !line->noDevices) line->devices.push_back({owsim::DeviceKind::DS18B20, 23.5, std::nullopt, {}});
  return std::nullopt;
}

// Puts the devices asked for on the line, with their codes and brown-outs.
// Returns a usage error, or "" when the line is ready.
std::string BuildLine(const CommandLine& line, owsim::BusModel& bus) {
  unsigned index[owsim::kDeviceKinds] = {};  // the next default code, by kind
  for (const auto& wanted : line.devices) {
    unsigned& next = index[static_cast<std::size_t>(wanted.kind)];
    owsim::RomCode rom = wanted.rom.value_or(owsim::DefaultRomCode(wanted.kind, next++));
    while (!wanted.rom && bus.Find(rom) != nullptr) rom = owsim::DefaultRomCode(wanted.kind, next++);
    if (bus.Find(rom) != nullptr) return "two devices with the code " + owsim::RomToString(rom);
    bus.Attach(wanted.kind, rom, wanted.celsius, wanted.options).SetConversionScale(line.options.conversionScale);
  }
  // In the order given, so that a later order for a device overrides an earlier one.
  for (const auto& order : line.brownOuts) {
    if (!bus.BrownOut(order.rom, order.conversions, order.ending)) {
      return "--brownout: no device " + owsim::RomToString(*order.rom) + " on the line";
    }
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  if (const std::optional<int> status = ReadCommandLine(argc, argv, &line)) return *status;
  owsim::BusModel bus;
  if (const std::string error = BuildLine(line, bus); !error.empty()) return Usage(error);

  const std::unique_ptr<owsim::SerialAdapter> adapter = owsim::MakeSerialAdapter(line.options.adapter, bus);
  owsim::LineServer server(bus, *adapter, line.options);
  const std::string error = server.Open();
  if (!error.empty()) {
    std::fprintf(stderr, "owsim: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", server.SlavePath().c_str());
  std::fflush(stdout);
  for (const auto& d : bus.Devices()) {
    if (auto* t = dynamic_cast<owsim::Thermometer*>(d.get())) {
      std::fprintf(stderr, "owsim: %s %s at %.4f%s\n", owsim::KindName(t->Kind()), owsim::RomToString(t->Rom()).c_str(),
                   t->Temperature(), t->Options().parasite ? ", parasite-powered" : "");
    }
  }
  const int status = server.Run();
  server.PrintSummary(stderr);
  return status;
}
