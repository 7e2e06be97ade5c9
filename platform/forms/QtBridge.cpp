#include "QtBridge.h"

#include <QFontMetrics>
#include <array>

QColor ToQColor(TColor Color) {
  TColor c = ColorToRGB(Color);
  return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

TColor FromQColor(const QColor& Color) {
  return RGB(static_cast<uint8_t>(Color.red()), static_cast<uint8_t>(Color.green()),
             static_cast<uint8_t>(Color.blue()));
}

QFont MapFont(const std::string& Name, int PixelHeight) {
  struct Mapping {
    const char* From;
    const char* To;
  };
  // The proportional original maps to the proportional IPA face; no name means the UI font.
  static constexpr std::array<Mapping, 2> table{{
      {"ＭＳ Ｐゴシック", "IPAPGothic"},
      {"", "IPAPGothic"},
  }};
  QString family = ToQString(Name);
  for (const Mapping& m : table) {
    if (Name == m.From) {
      family = QString::fromUtf8(m.To);
      break;
    }
  }
  // The original faces' lines are as high as their characters (no internal
  // leading): a 12-pixel font sets lines 12 pixels apart, and the layouts are
  // made for that. The mapped face takes the largest pixel size whose line is
  // no higher, so every line of a caption shows where the layout put it.
  const int height = PixelHeight > 0 ? PixelHeight : 12;
  QFont font(family);
  int size = height;
  for (; size > 1; --size) {
    font.setPixelSize(size);
    if (QFontMetrics(font).height() <= height) break;
  }
  font.setPixelSize(size);
  return font;
}

QString CaptionToQString(const std::string& Caption) {
  QString text = ToQString(Caption);
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}
