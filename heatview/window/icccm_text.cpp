#include "window/icccm_text.h"

#include <QList>

namespace heatview {

namespace {

// Final bytes of "ESC - F", which puts a 96-character set into the right half.
constexpr char Latin1RightHalf = 'A';
constexpr char CyrillicRightHalf = 'L';  // ISO 8859-5
constexpr char Unshown = '?';

bool IsLeftHalf(char32_t c) { return (c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n'; }
bool IsLatin1RightHalf(char32_t c) { return c >= 0xA0 && c <= 0xFF; }

// ISO 8859-5 holds U+0401..U+045F at 0xA1..0xFF, one offset for all, except
// three code points whose places hold the soft hyphen, the numero sign and
// the section sign instead.
constexpr char32_t CyrillicOffset = 0x360;
bool IsCyrillicRightHalf(char32_t c) {
  return c >= 0x0401 && c <= 0x045F && c != 0x040D && c != 0x0450 && c != 0x045D;
}

}  // namespace

IcccmText ToIcccmText(const QString& text) {
  const auto characters = text.toUcs4();

  bool latin1Only = true;
  for (char32_t c : characters) {
    if (!IsLeftHalf(c) && !IsLatin1RightHalf(c)) latin1Only = false;
  }

  IcccmText out{latin1Only ? IcccmTextType::String : IcccmTextType::CompoundText, {}};
  char rightHalf = Latin1RightHalf;  // where compound text starts
  const auto use = [&](char set) {
    if (rightHalf == set) return;
    out.Bytes += {'\x1B', '-', set};
    rightHalf = set;
  };
  for (char32_t c : characters) {
    if (IsLeftHalf(c)) {
      out.Bytes += static_cast<char>(c);
    } else if (IsLatin1RightHalf(c)) {
      use(Latin1RightHalf);
      out.Bytes += static_cast<char>(c);
    } else if (IsCyrillicRightHalf(c)) {
      use(CyrillicRightHalf);
      out.Bytes += static_cast<char>(c - CyrillicOffset);
    } else {
      out.Bytes += Unshown;
    }
  }
  return out;
}

}  // namespace heatview
