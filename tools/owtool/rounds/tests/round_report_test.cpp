#include "round_report.h"

#include <gtest/gtest.h>

namespace owtool {
namespace {

TEST(Status, FirstFailureOfTheRoundStands) {
  RoundReport report;
  NoteFailure(report, ExitBadReading);
  NoteFailure(report, ExitBusFailure);
  EXPECT_EQ(report.status, ExitBadReading);
}

}  // namespace
}  // namespace owtool
