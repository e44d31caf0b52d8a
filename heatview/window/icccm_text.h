// A text as the ICCCM's older text properties (WM_NAME, WM_ICON_NAME) carry
// it, for window managers and tools that do not read the UTF-8 ones.
#ifndef HEATVIEW_WINDOW_ICCCM_TEXT_H
#define HEATVIEW_WINDOW_ICCCM_TEXT_H

#include <QString>
#include <string>

namespace heatview {

enum class IcccmTextType {
  String,        // ISO 8859-1
  CompoundText,  // ISO 2022 with ISO 8859-1 and ISO 8859-5 for the right half
};

struct IcccmText {
  IcccmTextType Type;
  std::string Bytes;
};

// STRING when every character is in ISO 8859-1, else COMPOUND_TEXT that
// switches the right half between ISO 8859-1 and ISO 8859-5 (Cyrillic) as the
// text goes. Characters in neither set, and controls other than tab and
// newline, become '?': the UTF-8 property beside it keeps the whole text.
IcccmText ToIcccmText(const QString& text);

}  // namespace heatview

#endif
