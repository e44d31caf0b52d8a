// The four-digit seven-segment display: which segments a text lights, and
// the shape of a digit, shared by every window that paints the display.
#ifndef HEATVIEW_CORE_SEGMENT_DISPLAY_H
#define HEATVIEW_CORE_SEGMENT_DISPLAY_H

#include <array>
#include <cstdint>
#include <string_view>

namespace heatview {

// Segment bits: A top, B upper right, C lower right, D bottom, E lower left,
// F upper left, G middle.
enum : std::uint8_t {
  SegmentA = 1u << 0,
  SegmentB = 1u << 1,
  SegmentC = 1u << 2,
  SegmentD = 1u << 3,
  SegmentE = 1u << 4,
  SegmentF = 1u << 5,
  SegmentG = 1u << 6,
};
inline constexpr int SegmentCount = 7;
inline constexpr int DisplayDigits = 4;

struct DigitLights {
  std::uint8_t Segments = 0;  // Segment... bits
  bool Point = false;         // the decimal point right of the digit
};

using DisplayLights = std::array<DigitLights, DisplayDigits>;

// Segments that a character lights: the digits 0 to 9 and the minus sign;
// a blank, and anything the display has no shape for, leaves the digit dark.
std::uint8_t CharacterSegments(char character);

// Lays a UTF-8 text onto the digits left to right, one character to a digit.
// A separator that follows a character lights that digit's point instead of
// taking a digit of its own; digits left over stay dark, and characters beyond
// the fourth digit (and its separator) are not shown.
DisplayLights LayOutDisplayText(std::string_view text, std::string_view separator);

// Geometry, in logical pixels at 96 dpi.
inline constexpr int DigitHeight = 50;
inline constexpr int DigitWidth = 25;
inline constexpr int SegmentThickness = 6;
inline constexpr int DotSize = 6;
inline constexpr int DigitSpacing = 2;
inline constexpr int SegmentSpacing = 2;
// A digit's segments, then SegmentSpacing, then its decimal point.
inline constexpr int DigitCellWidth = DigitWidth + SegmentSpacing + DotSize;
inline constexpr int DisplayWidth = DisplayDigits * DigitCellWidth + (DisplayDigits - 1) * DigitSpacing;
inline constexpr int DisplayHeight = DigitHeight;

static_assert(SegmentThickness % 2 == 0 && SegmentSpacing % 2 == 0,
              "segment outlines sit on whole pixels");

struct SegmentPoint {
  int X;
  int Y;
};

using SegmentPolygon = std::array<SegmentPoint, 6>;
using PointPolygon = std::array<SegmentPoint, 4>;

namespace geometry_detail {

inline constexpr int Half = SegmentThickness / 2;
// Each end stops half the spacing short of the corner where two centre lines meet.
inline constexpr int EndGap = SegmentSpacing / 2;
inline constexpr int LeftAxis = Half;
inline constexpr int RightAxis = DigitWidth - Half;
inline constexpr int TopAxis = Half;
inline constexpr int MiddleAxis = DigitHeight / 2;
inline constexpr int BottomAxis = DigitHeight - Half;

// A bar along y with pointed ends, so that neighbours meet at mitred corners.
constexpr SegmentPolygon Horizontal(int y) {
  const int left = LeftAxis + EndGap;
  const int right = RightAxis - EndGap;
  return {{{left, y},
           {left + Half, y - Half},
           {right - Half, y - Half},
           {right, y},
           {right - Half, y + Half},
           {left + Half, y + Half}}};
}

constexpr SegmentPolygon Vertical(int x, int topAxis, int bottomAxis) {
  const int top = topAxis + EndGap;
  const int bottom = bottomAxis - EndGap;
  return {{{x, top},
           {x + Half, top + Half},
           {x + Half, bottom - Half},
           {x, bottom},
           {x - Half, bottom - Half},
           {x - Half, top + Half}}};
}

}  // namespace geometry_detail

// Outlines of segments A to G (in bit order) of a digit whose top left is 0,0;
// each is convex.
inline constexpr std::array<SegmentPolygon, SegmentCount> SegmentPolygons = {
    geometry_detail::Horizontal(geometry_detail::TopAxis),
    geometry_detail::Vertical(geometry_detail::RightAxis, geometry_detail::TopAxis,
                              geometry_detail::MiddleAxis),
    geometry_detail::Vertical(geometry_detail::RightAxis, geometry_detail::MiddleAxis,
                              geometry_detail::BottomAxis),
    geometry_detail::Horizontal(geometry_detail::BottomAxis),
    geometry_detail::Vertical(geometry_detail::LeftAxis, geometry_detail::MiddleAxis,
                              geometry_detail::BottomAxis),
    geometry_detail::Vertical(geometry_detail::LeftAxis, geometry_detail::TopAxis,
                              geometry_detail::MiddleAxis),
    geometry_detail::Horizontal(geometry_detail::MiddleAxis),
};

// The decimal point: a square on the base line, right of the segments.
inline constexpr PointPolygon DecimalPointPolygon = {{
    {DigitWidth + SegmentSpacing, DigitHeight - DotSize},
    {DigitCellWidth, DigitHeight - DotSize},
    {DigitCellWidth, DigitHeight},
    {DigitWidth + SegmentSpacing, DigitHeight},
}};

// Left edge of digit index (0 leftmost) within the display.
constexpr int DigitLeft(int index) { return index * (DigitCellWidth + DigitSpacing); }

}  // namespace heatview

#endif
