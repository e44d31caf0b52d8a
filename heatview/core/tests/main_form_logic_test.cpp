#include "core/main_form_logic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "core/segment_display.h"

namespace heatview {
namespace {

// ASCII only, so that the rows show which part of the name is lowered, not
// how a toolkit lowers it.
std::string AsciiLower(const std::string& text) {
  std::string lowered = text;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

struct TitleCase {
  const char* name;
  const char* program;
  const char* separators;
  const char* title;
};

void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

class DefaultApplicationTitleTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(DefaultApplicationTitleTest, NameCutAndLowered) {
  const TitleCase& c = GetParam();
  EXPECT_EQ(DefaultApplicationTitle(c.program, c.separators, AsciiLower), c.title);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DefaultApplicationTitleTest,
    ::testing::Values(
        // The first letter stays as the file name has it.
        TitleCase{"plain", "/usr/bin/heatview", "/", "heatview"},
        TitleCase{"upper case, extension", "/opt/HEATVIEW.EXE", "/", "Heatview"},
        TitleCase{"cut at the first dot", "/srv/Heat.view.old", "/", "Heat"},
        TitleCase{"no folder", "tEMP", "/", "temp"},
        TitleCase{"Windows folders", "C:\\Program Files\\Heat\\HEATVIEW.EXE", "\\/", "Heatview"},
        TitleCase{"both separators", "C:/tools\\HeatView.exe", "\\/", "Heatview"},
        // A folder's dot is no cut, and a backslash is no folder where only '/' is.
        TitleCase{"dot in a folder", "/home/a.b/HV", "/", "Hv"},
        TitleCase{"backslash in the name", "/x/A\\B.c", "/", "A\\b"},
        // The first letter is a whole character, however many bytes it takes.
        TitleCase{"two-byte first letter", "/x/\xC3\x89T\xC3\x89", "/", "\xC3\x89t\xC3\x89"},
        TitleCase{"four-byte first letter", "/x/\xF0\x9F\x94\xA5HOT", "/", "\xF0\x9F\x94\xA5hot"},
        // Nothing left to keep.
        TitleCase{"dot first", "/x/.hidden", "/", ""}, TitleCase{"empty", "", "/", ""},
        TitleCase{"folder only", "/x/", "/", ""}));

// The case rules are the caller's: what its function makes of the rest is the title's rest.
TEST(DefaultApplicationTitle, LowersOnlyWhatFollowsTheFirstCharacter) {
  std::vector<std::string> lowered;
  const auto record = [&lowered](const std::string& text) {
    lowered.push_back(text);
    return std::string("<") + text + ">";
  };
  EXPECT_EQ(DefaultApplicationTitle("/bin/\xD0\xA2\xD0\x95\xD0\xA0\xD0\x9C\xD0\x9E.exe", "/", record),
            "\xD0\xA2<\xD0\x95\xD0\xA0\xD0\x9C\xD0\x9E>");
  EXPECT_EQ(lowered, std::vector<std::string>{"\xD0\x95\xD0\xA0\xD0\x9C\xD0\x9E"});
}

struct PortCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string port;
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class PortNameFromTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortNameFromTest, FirstArgumentUnchanged) {
  EXPECT_EQ(PortNameFrom(GetParam().arguments), GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(Arguments, PortNameFromTest,
                         ::testing::Values(PortCase{"none", {}, DefaultPortName},
                                           PortCase{"one", {"COM3"}, "COM3"},
                                           PortCase{"more", {"/dev/ttyUSB1", "/dev/ttyUSB2"}, "/dev/ttyUSB1"},
                                           PortCase{"case and blanks kept", {"com3 Port"}, "com3 Port"},
                                           PortCase{"empty", {""}, ""}));

// Each step records itself; the worker ends in time or not as the row says.
struct CloseCase {
  const char* name;
  bool workerEnds;
  std::vector<std::string> steps;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseInOrderTest : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseInOrderTest, Steps) {
  const CloseCase& c = GetParam();
  std::vector<std::string> steps;
  std::chrono::milliseconds waited{-1};
  CloseInOrder(FormCloseSteps{
      [&] { steps.push_back("hide"); },
      [&](std::chrono::milliseconds limit) {
        steps.push_back("stop worker");
        waited = limit;
        return c.workerEnds;
      },
      [&] { steps.push_back("close port"); },
      [&] { steps.push_back("end leaving port open"); },
  });
  EXPECT_EQ(steps, c.steps);
  EXPECT_EQ(waited, WorkerStopLimit);
}

INSTANTIATE_TEST_SUITE_P(
    Worker, CloseInOrderTest,
    ::testing::Values(CloseCase{"ends in time", true, {"hide", "stop worker", "close port"}},
                      CloseCase{"stuck in the driver", false, {"hide", "stop worker", "end leaving port open"}}));

TEST(FormSettings, WindowAndDisplay) {
  EXPECT_STREQ(FormCaption, "Heatview");
  EXPECT_EQ(FormOpensAt.X, 412);
  EXPECT_EQ(FormOpensAt.Y, 140);
  EXPECT_EQ(FormClientSize.Width, 169);
  EXPECT_EQ(FormClientSize.Height, 81);
  EXPECT_EQ(DisplayAt.X, 16);
  EXPECT_EQ(DisplayAt.Y, 16);
  // The display fits in the client area.
  EXPECT_LE(DisplayAt.X + DisplayWidth, FormClientSize.Width);
  EXPECT_LE(DisplayAt.Y + DisplayHeight, FormClientSize.Height);
  // Long enough for a read with no adapter on the port: several 50 ms echo deadlines a byte.
  EXPECT_GE(WorkerStopLimit, std::chrono::milliseconds{1000});
}

}  // namespace
}  // namespace heatview
