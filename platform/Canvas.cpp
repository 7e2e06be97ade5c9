#include <algorithm>
#include <cstring>

#include "BitmapImpl.h"

using namespace pixfmt;

namespace {

TTextRenderer& Renderer() {
  static TTextRenderer renderer;
  return renderer;
}

// Fills [X1, X2) x [Y1, Y2), clipped to the bitmap, with one colour.
void FillArea(TBitmap& Bitmap, int X1, int Y1, int X2, int Y2, TColor Color) {
  BitmapAccess::Impl& d = BitmapAccess::Of(Bitmap);
  BitmapImage& img = d.Image;
  X1 = std::max(X1, 0);
  Y1 = std::max(Y1, 0);
  X2 = std::min(X2, img.Width);
  Y2 = std::min(Y2, img.Height);
  if (X1 >= X2 || Y1 >= Y2) return;
  const uint32_t bits = PackColor(img.Format, ColorToRGB(Color), &d.Nearest());
  for (int y = Y1; y < Y2; ++y) FillBits(img.Format, img.Row(y), X1, X2, bits);
}

void InvertPixel(BitmapImage& Image, int X, int Y) {
  if (!Image.Contains(X, Y)) return;
  uint8_t* row = Image.Row(Y);
  PutBits(Image.Format, row, X, GetBits(Image.Format, row, X) ^ AllBits(Image.Format));
}

}  // namespace

void SetTextRenderer(TTextRenderer Renderer_) { Renderer() = std::move(Renderer_); }

TColor TCanvas::Pixels(int X, int Y) const { return owner_.PixelColor(X, Y); }

void TCanvas::SetPixels(int X, int Y, TColor Color) {
  BitmapAccess::Impl& d = BitmapAccess::Of(owner_);
  BitmapImage& img = d.Image;
  if (!img.Contains(X, Y)) return;
  PutBits(img.Format, img.Row(Y), X, PackColor(img.Format, ColorToRGB(Color), &d.Nearest()));
  owner_.Changed(&owner_);
}

void TCanvas::Rectangle(int X1, int Y1, int X2, int Y2) {
  if (X2 < X1) std::swap(X1, X2);
  if (Y2 < Y1) std::swap(Y1, Y2);
  if (X1 == X2 || Y1 == Y2) return;
  FillArea(owner_, X1 + 1, Y1 + 1, X2 - 1, Y2 - 1, Brush.Color);
  FillArea(owner_, X1, Y1, X2, Y1 + 1, Pen.Color);
  FillArea(owner_, X1, Y2 - 1, X2, Y2, Pen.Color);
  FillArea(owner_, X1, Y1, X1 + 1, Y2, Pen.Color);
  FillArea(owner_, X2 - 1, Y1, X2, Y2, Pen.Color);
  owner_.Changed(&owner_);
}

void TCanvas::FillRect(const TRect& R) {
  FillArea(owner_, R.Left, R.Top, R.Right, R.Bottom, Brush.Color);
  owner_.Changed(&owner_);
}

void TCanvas::StretchDraw(const TRect& Dest, TGraphic* Graphic) {
  if (Graphic) Graphic->Draw(*this, Dest);
}

void TCanvas::CopyRect(const TRect& Dest, TCanvas& Source, const TRect& Src) {
  StretchPixels(owner_, Dest, Source.Bitmap(), Src, nullptr);
}

void TCanvas::DrawFocusRect(const TRect& R) {
  BitmapImage& img = BitmapAccess::Of(owner_).Image;
  if (R.Right <= R.Left || R.Bottom <= R.Top) return;
  // Every other pixel counted from the top-left corner, the same dots on
  // every side, so that drawing the frame twice takes it away again.
  auto dot = [&](int x, int y) {
    if (((x - R.Left) + (y - R.Top)) % 2 == 0) InvertPixel(img, x, y);
  };
  for (int x = R.Left; x < R.Right; ++x) {
    dot(x, R.Top);
    if (R.Bottom - 1 > R.Top) dot(x, R.Bottom - 1);
  }
  for (int y = R.Top + 1; y < R.Bottom - 1; ++y) {
    dot(R.Left, y);
    if (R.Right - 1 > R.Left) dot(R.Right - 1, y);
  }
  owner_.Changed(&owner_);
}

void TCanvas::TextOut(int X, int Y, const std::string& Text) {
  const TTextRenderer& renderer = Renderer();
  if (!renderer) throw EInvalidOperation(PlatformText::NoTextRenderer);
  renderer(owner_, X, Y, Text, Font, Brush.Color, true);
  owner_.Changed(&owner_);
}

void StretchPixels(TBitmap& Target, const TRect& Dest, const TBitmap& Source, const TRect& Src,
                   const TColor* Transparent) {
  const int dw = Dest.Width(), dh = Dest.Height(), sw = Src.Width(), sh = Src.Height();
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  if (&Target == &Source) {
    // Drawing onto itself would read pixels already overwritten.
    TBitmap copy;
    copy.Assign(const_cast<TBitmap*>(&Source));
    StretchPixels(Target, Dest, copy, Src, Transparent);
    return;
  }
  BitmapAccess::Impl& td = BitmapAccess::Of(Target);
  const BitmapAccess::Impl& sd = BitmapAccess::Of(Source);
  BitmapImage& dst = td.Image;
  const BitmapImage& src = sd.Image;

  const int x0 = std::max(Dest.Left, 0), x1 = std::min(Dest.Right, dst.Width);
  const int y0 = std::max(Dest.Top, 0), y1 = std::min(Dest.Bottom, dst.Height);
  if (x0 >= x1 || y0 >= y1) return;

  std::vector<int> sourceX(static_cast<size_t>(x1 - x0));
  bool wholeRows = !Transparent;
  for (int x = x0; x < x1; ++x) {
    int sx = Src.Left + static_cast<int>(static_cast<int64_t>(x - Dest.Left) * sw / dw);
    sourceX[x - x0] = (sx >= 0 && sx < src.Width) ? sx : -1;
    if (sourceX[x - x0] < 0) wholeRows = false;
  }
  const ColorTable& table = sd.Table();
  NearestIndex& nearest = td.Nearest();
  std::vector<uint8_t> bgr(static_cast<size_t>(src.Width) * 3);
  const int bits = StorageBits(dst.Format);
  int decodedRow = -1, lastDestRow = -1;
  for (int y = y0; y < y1; ++y) {
    const int sy = Src.Top + static_cast<int>(static_cast<int64_t>(y - Dest.Top) * sh / dh);
    if (sy < 0 || sy >= src.Height) continue;
    uint8_t* row = dst.Row(y);
    if (sy == decodedRow && wholeRows && bits >= 8 && lastDestRow >= 0) {
      // A repeated source row: the row just drawn is the same bytes.
      const int64_t from = static_cast<int64_t>(x0) * bits / 8, to = static_cast<int64_t>(x1) * bits / 8;
      std::memcpy(row + from, dst.Row(lastDestRow) + from, static_cast<size_t>(to - from));
      lastDestRow = y;
      continue;
    }
    if (sy != decodedRow) {
      DecodeRow(src.Format, src.Row(sy), src.Width, table, bgr.data());
      decodedRow = sy;
    }
    for (int x = x0; x < x1; ++x) {
      const int sx = sourceX[x - x0];
      if (sx < 0) continue;
      const uint8_t* p = &bgr[3 * static_cast<size_t>(sx)];
      const TColor color = RGB(p[2], p[1], p[0]);
      if (Transparent && color == *Transparent) continue;
      switch (dst.Format) {
        case pfDevice:
        case pf24bit: std::memcpy(row + 3 * static_cast<int64_t>(x), p, 3); break;
        case pf32bit:
          std::memcpy(row + 4 * static_cast<int64_t>(x), p, 3);
          row[4 * static_cast<int64_t>(x) + 3] = 0;
          break;
        default: PutBits(dst.Format, row, x, PackColor(dst.Format, color, &nearest)); break;
      }
    }
    lastDestRow = y;
  }
  Target.Changed(&Target);
}
