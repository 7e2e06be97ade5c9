// Conversions between the platform's own types and Qt's, used only inside
// the forms layer and by windows that mix the two.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <string>

#include "Graphics.h"

inline QString ToQString(const std::string& Text) { return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size())); }
inline std::string FromQString(const QString& Text) { return Text.toStdString(); }

// System colours resolve through ColorToRGB first.
QColor ToQColor(TColor Color);
TColor FromQColor(const QColor& Color);

// A font of the original layouts, mapped to what this platform has: the
// Japanese UI fonts become IPA Gothic. Height in pixels, as the layouts give
// it; the mapped font's lines are no higher.
QFont MapFont(const std::string& Name, int PixelHeight);

// A caption's carriage return breaks the line; Qt breaks at a line feed.
QString CaptionToQString(const std::string& Caption);
