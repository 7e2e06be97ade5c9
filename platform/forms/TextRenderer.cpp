// Text output on a canvas, rasterised by Qt into the platform bitmap.
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include "Graphics.h"
#include "QtBridge.h"

namespace {

void RenderText(TBitmap& Target, int X, int Y, const std::string& Text, const TFont& Font, TColor Background,
                bool Opaque) {
  if (Text.empty()) return;
  // The sign of the height is dropped and MapFont gets its magnitude in pixels; a zero height
  // falls back to 12 inside MapFont.
  QFont font = MapFont(Font.Name, Font.Height < 0 ? -Font.Height : Font.Height);
  // Plain pixels in the text colour, as the platform's small fonts draw.
  font.setStyleStrategy(QFont::NoAntialias);
  QFontMetrics metrics(font);
  QString text = ToQString(Text);
  // The image is as wide as the text's advance and one line high, never smaller than 1×1.
  QSize size(std::max(1, metrics.horizontalAdvance(text)), std::max(1, metrics.height()));
  QImage image(size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(ToQColor(Font.Color));
    // Drawing at the ascent puts the top of the line at row Y of the target.
    painter.drawText(QPoint(0, metrics.ascent()), text);
  }
  TCanvas& canvas = *Target.Canvas();
  const TColor fore = ColorToRGB(Font.Color);
  for (int y = 0; y < size.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      // An alpha of 128 or more counts as ink. With Opaque, every pixel that is not ink gets
      // Background; without it, the target pixel is left as it was.
      bool ink = qAlpha(line[x]) >= 128;
      if (ink)
        canvas.SetPixels(X + x, Y + y, fore);
      else if (Opaque)
        canvas.SetPixels(X + x, Y + y, Background);
    }
  }
}

}  // namespace

void InstallQtTextRenderer() { SetTextRenderer(RenderText); }
