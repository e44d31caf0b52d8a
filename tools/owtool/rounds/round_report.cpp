#include "round_report.h"

namespace owtool {

void NoteFailure(RoundReport& report, ExitCode status) {
  if (report.status == ExitOk) report.status = status;
}

void NoteBusFault(RoundReport& report, const onewire::BusFault& fault) {
  NoteFailure(report, ExitCodeOf(fault.kind));
  if (report.error.empty()) report.error = fault.message;
  report.portFailed = report.portFailed || fault.portFailed;
}

}  // namespace owtool
