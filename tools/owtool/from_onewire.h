// What owtool takes from the onewire library, under the plain names its code
// has always used, and the exit status each kind of bus fault stands for.
#ifndef OWTOOL_FROM_ONEWIRE_H
#define OWTOOL_FROM_ONEWIRE_H

#include "bus.h"
#include "bus_ops.h"
#include "exit_codes.h"
#include "families.h"
#include "names.h"
#include "rom_code.h"

namespace owtool {

using onewire::Bus;
using onewire::BusFault;
using onewire::DefaultNamesPath;
using onewire::FamilyName;
using onewire::FaultKind;
using onewire::kConvertTCommand;
using onewire::kMatchRomCommand;
using onewire::kMaxDevices;
using onewire::kReadScratchpadCommand;
using onewire::kResetAttempts;
using onewire::kSearchPasses;
using onewire::kSearchRomCommand;
using onewire::kSearchStepAttempts;
using onewire::kSkipRomCommand;
using onewire::LoadNames;
using onewire::Pacer;
using onewire::ParseNames;
using onewire::ParseRomText;
using onewire::ResetWithPresence;
using onewire::ResolveSensors;
using onewire::RomCode;
using onewire::RomCrcHolds;
using onewire::RomText;
using onewire::SearchDevices;
using onewire::SearchOutcome;
using onewire::SensorNames;
using onewire::SlotFault;
using onewire::WirelinkBus;

// Scripts tell these failures apart by the status, as --help documents it.
inline ExitCode ExitCodeOf(FaultKind kind) {
  switch (kind) {
    case FaultKind::NoEcho: return ExitNoEcho;
    case FaultKind::NoDevice: return ExitNoDevice;
    case FaultKind::BusFailure: break;
  }
  return ExitBusFailure;
}

}  // namespace owtool

#endif
