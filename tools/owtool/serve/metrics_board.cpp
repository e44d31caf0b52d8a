#include "metrics_board.h"

#include "json_text.h"
#include "utf8_text.h"

namespace owtool {
namespace {

void AppendFamily(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n";
  out += std::string("# TYPE ") + name + " " + type + "\n";
}

// labels: already in the form name="value",... ; empty for none.
void AppendSample(std::string& out, const char* name, const std::string& labels, const std::string& value) {
  out += name;
  if (!labels.empty()) out += "{" + labels + "}";
  out += " " + value + "\n";
}

std::string RomLabel(const onewire::RomCode& rom) { return "rom=\"" + onewire::RomText(rom) + "\""; }

}  // namespace

const char* ReadFailureReason(ReadFault fault) {
  switch (fault) {
    case ReadFault::Crc: return "crc";
    case ReadFault::AllZero: return "all_zero";
    case ReadFault::NoAnswer: return "no_answer";
    case ReadFault::PowerOn: return "power_on";
    case ReadFault::PowerLost: return "power_lost";
    case ReadFault::Thermocouple: return "thermocouple";
    case ReadFault::Port: return "port";
    case ReadFault::Bus: return "bus";
    case ReadFault::Other: break;
  }
  return "other";
}

std::string LabelValue(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceLength(text, i);
    // Prometheus refuses a whole scrape for one byte that is not UTF-8.
    if (length == 0) {
      escaped += kReplacementCharacter;
      ++i;
      continue;
    }
    switch (text[i]) {
      case '\\': escaped += "\\\\"; break;
      case '"': escaped += "\\\""; break;
      case '\n': escaped += "\\n"; break;
      default: escaped.append(text, i, length);
    }
    i += length;
  }
  return escaped;
}

MetricsBoard::MetricsBoard(const onewire::SensorNames* names) : names_(names) {}

void MetricsBoard::DropTemperatures() {
  for (auto& entry : sensors_) entry.second.celsius.reset();
}

void MetricsBoard::Round(const RoundReport& round) {
  if (round.interrupted) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const Event& event : round.events) {
    switch (event.kind) {
      case EventKind::PortLost:
        busUp_ = false;
        DropTemperatures();
        break;
      case EventKind::PortBack: busUp_ = true; break;
      case EventKind::SensorGone: {
        const auto found = sensors_.find(event.rom);
        if (found != sensors_.end()) found->second.celsius.reset();
        break;
      }
      case EventKind::SensorAppeared: break;
    }
  }
  if (round.eventsOnly) return;

  ++rounds_;
  sensorsRead_ = round.sensors.size();
  // Only what this round read stands as a temperature now.
  DropTemperatures();
  for (const SensorReading& reading : round.sensors) {
    SensorState& state = sensors_[reading.rom];
    if (reading.celsius) {
      state.celsius = reading.celsius;
      state.lastSuccess = round.time;
    } else {
      ++state.errors[ReadFailureReason(reading.fault)];
    }
  }
  // A round that failed as a whole (a lost port, a shorted line, a silent
  // adapter) read nothing it could vouch for.
  busUp_ = !round.portFailed && round.error.empty();
  if (!busUp_) DropTemperatures();
}

std::string MetricsBoard::Exposition() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::string out;

  AppendFamily(out, "wirelink_temperature_celsius", "gauge",
               "Temperature of each sensor read successfully in the latest round, in degrees Celsius.");
  for (const auto& [rom, state] : sensors_) {
    if (!state.celsius) continue;
    const std::string* name = names_ != nullptr ? names_->NameOf(rom) : nullptr;
    AppendSample(out, "wirelink_temperature_celsius",
                 RomLabel(rom) + ",name=\"" + LabelValue(name != nullptr ? *name : "") + "\"",
                 JsonNumber(*state.celsius));
  }

  AppendFamily(out, "wirelink_read_errors_total", "counter", "Failed sensor reads, by reason.");
  for (const auto& [rom, state] : sensors_) {
    for (const auto& [reason, count] : state.errors) {
      AppendSample(out, "wirelink_read_errors_total", RomLabel(rom) + ",reason=\"" + LabelValue(reason) + "\"",
                   std::to_string(count));
    }
  }

  AppendFamily(out, "wirelink_last_success_timestamp_seconds", "gauge",
               "Unix time of the start of the round of each sensor's last good reading.");
  for (const auto& [rom, state] : sensors_) {
    if (state.lastSuccess) {
      AppendSample(out, "wirelink_last_success_timestamp_seconds", RomLabel(rom),
                   std::to_string(static_cast<long long>(*state.lastSuccess)));
    }
  }

  AppendFamily(out, "wirelink_bus_up", "gauge",
               "1 while the port and the bus work, 0 after a lost port or a round that failed as a whole.");
  AppendSample(out, "wirelink_bus_up", "", busUp_ ? "1" : "0");
  AppendFamily(out, "wirelink_rounds_total", "counter", "Rounds run on the bus.");
  AppendSample(out, "wirelink_rounds_total", "", std::to_string(rounds_));
  AppendFamily(out, "wirelink_sensors", "gauge", "Sensors read in the latest round, whether the read succeeded or not.");
  AppendSample(out, "wirelink_sensors", "", std::to_string(sensorsRead_));
  return out;
}

}  // namespace owtool
