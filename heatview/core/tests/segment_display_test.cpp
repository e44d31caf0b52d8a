#include "core/segment_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "shown_digits.h"

namespace heatview {
namespace {

std::uint8_t Lit(const char* letters) {
  std::uint8_t mask = 0;
  for (const char* p = letters; *p; ++p) mask |= static_cast<std::uint8_t>(1u << (*p - 'A'));
  return mask;
}

TEST(CharacterSegments, EachCharacterLightsItsSegments) {
  const struct {
    char character;
    const char* segments;
  } rows[] = {
      {'0', "ABCDEF"}, {'1', "BC"},     {'2', "ABDEG"},   {'3', "ABCDG"}, {'4', "BCFG"},
      {'5', "ACDFG"},  {'6', "ACDEFG"}, {'7', "ABC"},     {'8', "ABCDEFG"},
      {'9', "ABCDFG"}, {'-', "G"},      {' ', ""},        {'E', ""},      {'.', ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(CharacterSegments(row.character), Lit(row.segments)) << "'" << row.character << "'";
  }
}

struct LayoutCase {
  const char* text;
  const char* separator;
  const char* shown;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << '"' << c.text << "\" with \"" << c.separator << '"';
}

class LayOutDisplayTextTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayOutDisplayTextTest, Digits) {
  const LayoutCase& c = GetParam();
  EXPECT_EQ(ShownDigits(LayOutDisplayText(c.text, c.separator)), c.shown) << "\"" << c.text << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LayOutDisplayTextTest,
    ::testing::Values(
        LayoutCase{" 23.5", ".", " |2|3.|5"}, LayoutCase{" 23,5", ",", " |2|3.|5"},
        LayoutCase{" 23٫5", "٫", " |2|3.|5"}, LayoutCase{"  5.0", ".", " | |5.|0"},
        LayoutCase{" -0.3", ".", " |-|0.|3"}, LayoutCase{"100.0", ".", "1|0|0.|0"},
        LayoutCase{"-10.5", ".", "-|1|0.|5"}, LayoutCase{"----", ".", "-|-|-|-"},
        // What does not fit is cut on the right; the fourth digit still takes its point.
        LayoutCase{"-100.0", ".", "-|1|0|0."}, LayoutCase{"1.2.3.4.5.", ".", "1.|2.|3.|4."},
        // Missing characters leave digits dark from the right.
        LayoutCase{"", ".", " | | | "}, LayoutCase{"7", ".", "7| | | "},
        // A separator with no character before it takes a digit of its own.
        LayoutCase{".5", ".", " .|5| | "}, LayoutCase{"1..2", ".", "1.| .|2| "},
        // The other locale's separator is just a character the display cannot show.
        LayoutCase{"1.5", ",", "1| |5| "},
        // A character outside ASCII is one dark digit, not one per byte.
        LayoutCase{"°1", ".", " |1| | "}));

// Geometry: the shapes both windows paint.

TEST(DigitGeometry, DisplayHasItsDesignedSize) {
  EXPECT_EQ(DisplayWidth, 138);
  EXPECT_EQ(DisplayHeight, 50);
  EXPECT_EQ(DigitLeft(DisplayDigits - 1) + DigitCellWidth, DisplayWidth);
}

std::vector<SegmentPoint> Outline(const SegmentPolygon& p) { return {p.begin(), p.end()}; }
std::vector<SegmentPoint> Outline(const PointPolygon& p) { return {p.begin(), p.end()}; }

std::vector<std::vector<SegmentPoint>> AllShapes() {
  std::vector<std::vector<SegmentPoint>> shapes;
  for (const auto& segment : SegmentPolygons) shapes.push_back(Outline(segment));
  shapes.push_back(Outline(DecimalPointPolygon));
  return shapes;
}

long Cross(SegmentPoint o, SegmentPoint a, SegmentPoint b) {
  return long{a.X - o.X} * (b.Y - o.Y) - long{a.Y - o.Y} * (b.X - o.X);
}

bool IsConvex(const std::vector<SegmentPoint>& p) {
  bool positive = false, negative = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const long turn = Cross(p[i], p[(i + 1) % p.size()], p[(i + 2) % p.size()]);
    positive |= turn > 0;
    negative |= turn < 0;
  }
  return !(positive && negative);
}

// Widest gap between two convex shapes along any of their edge normals;
// negative when they overlap.
double Gap(const std::vector<SegmentPoint>& a, const std::vector<SegmentPoint>& b) {
  double best = -1e9;
  for (const auto* shape : {&a, &b}) {
    for (std::size_t i = 0; i < shape->size(); ++i) {
      const SegmentPoint p = (*shape)[i];
      const SegmentPoint q = (*shape)[(i + 1) % shape->size()];
      const double nx = -(q.Y - p.Y), ny = q.X - p.X;
      const double length = std::sqrt(nx * nx + ny * ny);
      auto range = [&](const std::vector<SegmentPoint>& s) {
        double lo = 1e9, hi = -1e9;
        for (SegmentPoint v : s) {
          const double d = (v.X * nx + v.Y * ny) / length;
          lo = std::min(lo, d);
          hi = std::max(hi, d);
        }
        return std::make_pair(lo, hi);
      };
      const auto [aLo, aHi] = range(a);
      const auto [bLo, bHi] = range(b);
      best = std::max(best, std::max(bLo - aHi, aLo - bHi));
    }
  }
  return best;
}

TEST(DigitGeometry, ShapesAreConvexAndApart) {
  const auto shapes = AllShapes();
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    EXPECT_TRUE(IsConvex(shapes[i])) << "shape " << i;
    for (std::size_t j = i + 1; j < shapes.size(); ++j) {
      // Unlit segments are painted too: touching ones would read as one bar.
      EXPECT_GE(Gap(shapes[i], shapes[j]), 1.0) << "shapes " << i << " and " << j;
    }
  }
}

TEST(DigitGeometry, EightWithPointFillsItsCellExactly) {
  int left = 1000, right = -1000, top = 1000, bottom = -1000;
  for (const auto& shape : AllShapes()) {
    for (SegmentPoint p : shape) {
      left = std::min(left, p.X);
      right = std::max(right, p.X);
      top = std::min(top, p.Y);
      bottom = std::max(bottom, p.Y);
    }
  }
  EXPECT_EQ(left, 0);
  EXPECT_EQ(top, 0);
  EXPECT_EQ(right, DigitCellWidth);
  EXPECT_EQ(bottom, DigitHeight);
  // Neighbouring cells do not touch.
  EXPECT_GT(DigitLeft(1), DigitCellWidth);
}

}  // namespace
}  // namespace heatview
