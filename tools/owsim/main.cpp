// owsim: a 1-Wire bus with DS18B20/DS18S20 sensors behind a passive serial
// adapter, served on a pseudo-terminal.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bus_model.h"
#include "line_server.h"
#include "sim_config.h"

namespace {

const char kUsage[] =
    "Usage: owsim [OPTION]...\n"
    "Simulate a 1-Wire bus behind a passive serial adapter on a pseudo-terminal.\n"
    "Prints the terminal's path on the first line of output; open that path as\n"
    "the serial port (e.g. owtool PATH scan, heatview PATH).\n"
    "\n"
    "Devices:\n"
    "  -d, --device KIND:TEMP[:ROM]  a sensor on the line (repeatable); KIND is\n"
    "                                DS18B20 or DS18S20, TEMP in degrees Celsius,\n"
    "                                ROM 16 hex digits (default: one DS18B20 at 23.5)\n"
    "      --no-devices              start with an empty line\n"
    "      --conversion-scale F      conversion time factor (0: instant; default 1,\n"
    "                                750 ms at 12 bits)\n"
    "      --drift                   let temperatures wander slowly (+-1.5 degrees)\n"
    "      --brownout ROM:N          the next N conversions of device ROM (or of all,\n"
    "                                with all:N) end as if it lost power: it reads\n"
    "                                its power-on scratchpad, 85 degrees (repeatable)\n"
    "Line and adapter:\n"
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
    "      --log FILE                log every byte: time, baud, byte sent, echo\n"
    "      --exit-on-eof             stop when standard input closes\n"
    "  -h, --help                    show this help\n"
    "\n"
    "While it runs, standard input takes control lines:\n"
    "  set [ROM] TEMP, attach KIND:TEMP[:ROM], detach ROM|all, short on|off,\n"
    "  adapter on|off, latency MS, stall MS DURATION_MS (for DURATION_MS from now,\n"
    "  echoes MS ms late instead; 0 ms long ends a stall), usb-frame N|off,\n"
    "  brownout ROM|all N (the next N conversions end in a loss of power; 0 clears),\n"
    "  list, help, quit\n"
    "SIGINT or SIGTERM end it; a summary of the traffic goes to standard error.\n"
    "\n"
    "Exit status: 0 on a clean stop, 2 on bad usage, 1 when the terminal cannot be set up.\n"
    "\n"
    "Example:\n"
    "  owsim --device DS18B20:21.5 --device DS18S20:-4 --link /tmp/owbus\n";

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

}  // namespace

int main(int argc, char** argv) {
  enum {
    kNoDevices = 256, kConversionScale, kDrift, kBrownOut, kLatency, kSpikes, kUsbFrame, kWireTime, kNoAdapter, kDrop, kFlip, kShort, kSeed,
    kLink, kLog, kExitOnEof
  };
  const option longOptions[] = {
      {"device", required_argument, nullptr, 'd'},
      {"no-devices", no_argument, nullptr, kNoDevices},
      {"conversion-scale", required_argument, nullptr, kConversionScale},
      {"drift", no_argument, nullptr, kDrift},
      {"brownout", required_argument, nullptr, kBrownOut},
      {"latency-ms", required_argument, nullptr, kLatency},
      {"spikes", required_argument, nullptr, kSpikes},
      {"usb-frame-ms", required_argument, nullptr, kUsbFrame},
      {"wire-time", no_argument, nullptr, kWireTime},
      {"no-adapter", no_argument, nullptr, kNoAdapter},
      {"drop", required_argument, nullptr, kDrop},
      {"flip", required_argument, nullptr, kFlip},
      {"short", no_argument, nullptr, kShort},
      {"seed", required_argument, nullptr, kSeed},
      {"link", required_argument, nullptr, kLink},
      {"log", required_argument, nullptr, kLog},
      {"exit-on-eof", no_argument, nullptr, kExitOnEof},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };

  owsim::ServerOptions options;
  std::vector<owsim::DeviceSpec> devices;
  struct BrownOutOrder {
    std::optional<owsim::RomCode> rom;  // none: every device
    unsigned conversions;
  };
  std::vector<BrownOutOrder> brownOuts;
  bool noDevices = false;
  opterr = 0;
  int opt;
  while ((opt = getopt_long(argc, argv, "d:h", longOptions, nullptr)) != -1) {
    switch (opt) {
      case 'd': {
        owsim::DeviceSpec wanted;
        const std::string error = owsim::ParseDeviceSpec(optarg, &wanted);
        if (!error.empty()) return Usage(error);
        devices.push_back(wanted);
        break;
      }
      case kNoDevices: noDevices = true; break;
      case kConversionScale: {
        const auto value = owsim::ParseNumber(optarg);
        if (!value || *value < 0 || *value > 100) return Usage("--conversion-scale takes a factor from 0 to 100");
        options.conversionScale = *value;
        break;
      }
      case kDrift: options.drift = true; break;
      case kBrownOut: {
        BrownOutOrder order{std::nullopt, 0};
        const std::string error = owsim::ParseBrownOut(optarg, &order.rom, &order.conversions);
        if (!error.empty()) return Usage("--brownout: " + error);
        brownOuts.push_back(order);
        break;
      }
      case kLatency: {
        const auto value = owsim::ParseMilliseconds(optarg, owsim::kMaxLatencyMs);
        if (!value) return Usage("--latency-ms takes whole milliseconds, 0..10000");
        options.latencyMs = *value;
        break;
      }
      case kUsbFrame: {
        const auto value = owsim::ParseMilliseconds(optarg, owsim::kMaxLatencyMs);
        if (!value) return Usage("--usb-frame-ms takes whole milliseconds, 0..10000");
        options.usbFrameMs = *value;
        break;
      }
      case kSpikes: {
        const std::string error = owsim::ParseSpikes(optarg, &options.spikes);
        if (!error.empty()) return Usage("--spikes: " + error);
        break;
      }
      case kWireTime: options.wireTime = true; break;
      case kNoAdapter: options.noAdapter = true; break;
      case kDrop:
        if (!Probability(optarg, &options.drop)) return Usage("--drop takes a probability from 0 to 1");
        break;
      case kFlip:
        if (!Probability(optarg, &options.flip)) return Usage("--flip takes a probability from 0 to 1");
        break;
      case kShort: options.shorted = true; break;
      case kSeed: options.seed = std::strtoull(optarg, nullptr, 10); break;
      case kLink: options.linkPath = optarg; break;
      case kLog: options.logPath = optarg; break;
      case kExitOnEof: options.exitOnEof = true; break;
      case 'h': std::fputs(kUsage, stdout); return 0;
      default: {
        const std::string bad = optind > 0 && optind <= argc ? argv[optind - 1] : "?";
        return Usage(optopt != 0 && optopt < 256 ? std::string("option -") + static_cast<char>(optopt) +
                                                       " is unknown or lacks its value"
                                                 : "unknown option or missing value: " + bad);
      }
    }
  }
  if (optind < argc) return Usage(std::string("unexpected argument '") + argv[optind] + "'");
  if (devices.empty() && !noDevices) devices.push_back({owsim::DeviceKind::DS18B20, 23.5, std::nullopt});

  owsim::BusModel bus;
  unsigned index[2] = {0, 0};
  for (const auto& wanted : devices) {
    unsigned& next = index[wanted.kind == owsim::DeviceKind::DS18B20 ? 0 : 1];
    owsim::RomCode rom = wanted.rom.value_or(owsim::DefaultRomCode(wanted.kind, next++));
    while (!wanted.rom && bus.Find(rom) != nullptr) rom = owsim::DefaultRomCode(wanted.kind, next++);
    if (bus.Find(rom) != nullptr) return Usage("two devices with the code " + owsim::RomToString(rom));
    bus.Attach(wanted.kind, rom, wanted.celsius).SetConversionScale(options.conversionScale);
  }
  // In the order given, so that a later order for a device overrides an earlier one.
  for (const auto& order : brownOuts) {
    if (!bus.BrownOut(order.rom, order.conversions)) {
      return Usage("--brownout: no device " + owsim::RomToString(*order.rom) + " on the line");
    }
  }

  owsim::LineServer server(bus, options);
  const std::string error = server.Open();
  if (!error.empty()) {
    std::fprintf(stderr, "owsim: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", server.SlavePath().c_str());
  std::fflush(stdout);
  for (const auto& d : bus.Devices()) {
    if (auto* t = dynamic_cast<owsim::Thermometer*>(d.get())) {
      std::fprintf(stderr, "owsim: %s %s at %.4f\n", owsim::KindName(t->Kind()), owsim::RomToString(t->Rom()).c_str(),
                   t->Temperature());
    }
  }
  const int status = server.Run();
  server.PrintSummary(stderr);
  return status;
}
