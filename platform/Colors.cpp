/*
 * Maps colour values to names and back and resolves system colours to RGB. ColorNames builds one
 * table on its first call; ColorToString, IdentToColor and, through it, StringToColor search that
 * table in order. ColorToRGB looks a system colour up in a fixed 29-entry table and returns any
 * other value unchanged.
 */
#include <cstdio>

#include "Graphics.h"

const std::vector<TColorName>& ColorNames() {
  // A function-local static, so the table is built once, on the first call; its order decides
  // which name ColorToString returns.
  static const std::vector<TColorName> names = {
      {clBlack, "clBlack"},
      {clMaroon, "clMaroon"},
      {clGreen, "clGreen"},
      {clOlive, "clOlive"},
      {clNavy, "clNavy"},
      {clPurple, "clPurple"},
      {clTeal, "clTeal"},
      {clGray, "clGray"},
      {clSilver, "clSilver"},
      {clRed, "clRed"},
      {clLime, "clLime"},
      {clYellow, "clYellow"},
      {clBlue, "clBlue"},
      {clFuchsia, "clFuchsia"},
      {clAqua, "clAqua"},
      {clWhite, "clWhite"},
      {clMoneyGreen, "clMoneyGreen"},
      {clSkyBlue, "clSkyBlue"},
      {clCream, "clCream"},
      {clMedGray, "clMedGray"},
      {clActiveBorder, "clActiveBorder"},
      {clActiveCaption, "clActiveCaption"},
      {clAppWorkSpace, "clAppWorkSpace"},
      {clBackground, "clBackground"},
      {clBtnFace, "clBtnFace"},
      {clBtnHighlight, "clBtnHighlight"},
      {clBtnShadow, "clBtnShadow"},
      {clBtnText, "clBtnText"},
      {clCaptionText, "clCaptionText"},
      {clDefault, "clDefault"},
      {clGradientActiveCaption, "clGradientActiveCaption"},
      {clGradientInactiveCaption, "clGradientInactiveCaption"},
      {clGrayText, "clGrayText"},
      {clHighlight, "clHighlight"},
      {clHighlightText, "clHighlightText"},
      {clInactiveBorder, "clInactiveBorder"},
      {clInactiveCaption, "clInactiveCaption"},
      {clInactiveCaptionText, "clInactiveCaptionText"},
      {clInfoBk, "clInfoBk"},
      {clInfoText, "clInfoText"},
      {clMenu, "clMenu"},
      {clMenuText, "clMenuText"},
      {clNone, "clNone"},
      {clScrollBar, "clScrollBar"},
      {cl3DDkShadow, "cl3DDkShadow"},
      {cl3DLight, "cl3DLight"},
      {clWindow, "clWindow"},
      {clWindowFrame, "clWindowFrame"},
      {clWindowText, "clWindowText"},
  };
  return names;
}

std::string ColorToString(TColor Color) {
  for (const auto& entry : ColorNames())
    if (entry.Value == Color) return entry.Name;
  char text[10];
  // Ten bytes hold the dollar sign, eight digits and the terminating NUL. Example: RGB(1, 2, 3)
  // matches no entry and prints as $00030201; a negative value prints as its unsigned bits.
  std::snprintf(text, sizeof text, "$%08X", static_cast<uint32_t>(Color));
  return text;
}

bool IdentToColor(const std::string& Ident, TColor& Color) {
  for (const auto& entry : ColorNames())
    if (SameText(Ident, entry.Name)) {
      // Color is written only on a match; otherwise the caller's value stays.
      Color = entry.Value;
      return true;
    }
  return false;
}

TColor StringToColor(const std::string& Text) {
  TColor color = 0;
  if (IdentToColor(Text, color)) return color;
  // Names are tried before numbers; text that is no name goes to StrToInt, whose errors pass
  // through.
  return StrToInt(Text);
}

TColor ColorToRGB(TColor Color) {
  // A light desktop theme: what the system colours look like on this platform.
  static const TColor system[29] = {
      RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219), RGB(240, 240, 240),
      RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),
      RGB(180, 180, 180), RGB(244, 247, 252), RGB(171, 171, 171), RGB(0, 120, 215),   RGB(255, 255, 255),
      RGB(240, 240, 240), RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(0, 0, 0),
      RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),       RGB(255, 255, 225),
      RGB(0, 102, 204),   RGB(0, 102, 204),   RGB(185, 209, 234), RGB(215, 228, 242),
  };
  // Only a top byte of exactly 0xFF marks a system colour, so clNone and clDefault pass unchanged.
  if ((static_cast<uint32_t>(Color) & 0xFF000000u) == 0xFF000000u) {
    unsigned index = static_cast<uint32_t>(Color) & 0xFFu;
    // Example: clBtnFace has index 15 and gives system[15]; an index of 29 or more gives clBlack.
    return index < 29 ? system[index] : clBlack;
  }
  return Color;
}
