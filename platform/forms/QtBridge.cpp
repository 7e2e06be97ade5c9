#include "QtBridge.h"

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
  // Proportional originals map to the proportional IPA face, fixed-pitch ones to the fixed face.
  static constexpr std::array<Mapping, 4> table{{
      {"ＭＳ Ｐゴシック", "IPAPGothic"},
      {"ＭＳ ゴシック", "IPAGothic"},
      {"MS UI Gothic", "IPAPGothic"},
      {"", "IPAPGothic"},
  }};
  QString family = ToQString(Name);
  for (const Mapping& m : table) {
    if (Name == m.From) {
      family = QString::fromUtf8(m.To);
      break;
    }
  }
  QFont font(family);
  font.setPixelSize(PixelHeight > 0 ? PixelHeight : 12);
  return font;
}

QString CaptionToQString(const std::string& Caption) {
  QString text = ToQString(Caption);
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}
