#include <algorithm>
#include <cstring>

#include "BitmapImpl.h"

using namespace pixfmt;

namespace {

TTextRenderer& Renderer() {
  static TTextRenderer renderer;
  return renderer;
}

// Fills [X1, X2) x [Y1, Y2), clipped to the bitmap, with one colour. In 64
// bits, so that no edge of a far-off rectangle overflows.
void FillArea(TBitmap& Bitmap, int64_t X1, int64_t Y1, int64_t X2, int64_t Y2, TColor Color) {
  BitmapAccess::Impl& d = BitmapAccess::Of(Bitmap);
  BitmapImage& img = d.Image;
  X1 = std::max<int64_t>(X1, 0);
  Y1 = std::max<int64_t>(Y1, 0);
  X2 = std::min<int64_t>(X2, img.Width);
  Y2 = std::min<int64_t>(Y2, img.Height);
  if (X1 >= X2 || Y1 >= Y2) return;
  const uint32_t bits = PackColor(img.Format, ColorToRGB(Color), &d.Nearest());
  for (int64_t y = Y1; y < Y2; ++y)
    FillBits(img.Format, img.Row(static_cast<int>(y)), static_cast<int>(X1), static_cast<int>(X2), bits);
}

// Offset * Num / Den for the nearest-neighbour map; each factor may be near
// 2^32, so the product is taken in 128 bits.
int64_t Scale(int64_t Offset, int64_t Num, int64_t Den) {
  return static_cast<int64_t>(static_cast<__int128>(Offset) * Num / Den);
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
  int64_t left = std::min(X1, X2), right = std::max(X1, X2), top = std::min(Y1, Y2), bottom = std::max(Y1, Y2);
  if (left == right || top == bottom) return;
  FillArea(owner_, left + 1, top + 1, right - 1, bottom - 1, Brush.Color);
  FillArea(owner_, left, top, right, top + 1, Pen.Color);
  FillArea(owner_, left, bottom - 1, right, bottom, Pen.Color);
  FillArea(owner_, left, top, left + 1, bottom, Pen.Color);
  FillArea(owner_, right - 1, top, right, bottom, Pen.Color);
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
  const int64_t left = R.Left, top = R.Top, right = R.Right, bottom = R.Bottom;
  if (right <= left || bottom <= top) return;
  // Every other pixel counted from the top-left corner, the same dots on
  // every side, so that drawing the frame twice takes it away again.
  auto dot = [&](int64_t x, int64_t y) {
    if (((x - left) + (y - top)) % 2 == 0 && img.Contains(static_cast<int>(x), static_cast<int>(y)))
      InvertPixel(img, static_cast<int>(x), static_cast<int>(y));
  };
  // Only the part of each side inside the bitmap is walked.
  for (int64_t x = std::max<int64_t>(left, 0); x < std::min<int64_t>(right, img.Width); ++x) {
    dot(x, top);
    if (bottom - 1 > top) dot(x, bottom - 1);
  }
  for (int64_t y = std::max<int64_t>(top + 1, 0); y < std::min<int64_t>(bottom - 1, img.Height); ++y) {
    dot(left, y);
    if (right - 1 > left) dot(right - 1, y);
  }
  owner_.Changed(&owner_);
}

void TCanvas::TextOut(int X, int Y, const std::string& Text) {
  const TTextRenderer& renderer = Renderer();
  if (!renderer) throw EInvalidOperation(PlatformText::NoTextRenderer);
  TFont font = Font;
  font.Color = ColorToRGB(Font.Color);
  renderer(owner_, X, Y, Text, font, ColorToRGB(Brush.Color), true);
  owner_.Changed(&owner_);
}

void StretchPixels(TBitmap& Target, const TRect& Dest, const TBitmap& Source, const TRect& Src,
                   const TColor* Transparent) {
  const int64_t dw = int64_t(Dest.Right) - Dest.Left, dh = int64_t(Dest.Bottom) - Dest.Top;
  const int64_t sw = int64_t(Src.Right) - Src.Left, sh = int64_t(Src.Bottom) - Src.Top;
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

  const ColorTable& table = sd.Table();
  NearestIndex& nearest = td.Nearest();
  const int bits = StorageBits(dst.Format), sourceBits = StorageBits(src.Format);
  // Wide rows go in slices of the destination, and of the source row only
  // windows of RowSlicePixels pixels are decoded, so that no buffer grows
  // with the width. Each run of a slice's pixels that one window serves is a
  // segment; a source narrower than a window has one.
  struct Segment {
    int Begin;        // the segment's first destination pixel
    int WindowStart;  // a multiple of 8, so that it starts a byte in every format
  };
  std::vector<Segment> segments;
  std::vector<int> sourceX;  // offsets in the segment's window; -1 outside the source
  std::vector<uint8_t> bgr(static_cast<size_t>(std::min(src.Width, RowSlicePixels)) * 3);
  for (int xs = x0; xs < x1;) {
    const int xe = xs + std::min(RowSlicePixels, x1 - xs);
    sourceX.resize(static_cast<size_t>(xe - xs));
    segments.clear();
    bool wholeRows = !Transparent;
    for (int x = xs; x < xe; ++x) {
      const int64_t sx = Src.Left + Scale(int64_t(x) - Dest.Left, sw, dw);
      if (sx < 0 || sx >= src.Width) {
        sourceX[x - xs] = -1;
        wholeRows = false;
        continue;
      }
      if (segments.empty() || sx < segments.back().WindowStart || sx >= int64_t{segments.back().WindowStart} + RowSlicePixels)
        segments.push_back({x, static_cast<int>(sx & ~int64_t{7})});
      sourceX[x - xs] = static_cast<int>(sx - segments.back().WindowStart);
    }
    int windowRow = -1, windowStart = -1, lastSourceRow = -1, lastDestRow = -1;
    for (int y = y0; y < y1 && !segments.empty(); ++y) {
      const int64_t sy64 = Src.Top + Scale(int64_t(y) - Dest.Top, sh, dh);
      if (sy64 < 0 || sy64 >= src.Height) continue;
      const int sy = static_cast<int>(sy64);
      uint8_t* row = dst.Row(y);
      if (sy == lastSourceRow && wholeRows && bits >= 8) {
        // A repeated source row: the row just drawn is the same bytes.
        const int64_t from = ByteOffset(xs, bits), to = ByteOffset(xe, bits);
        std::memcpy(row + from, dst.Row(lastDestRow) + from, static_cast<size_t>(to - from));
        lastDestRow = y;
        continue;
      }
      for (size_t k = 0; k < segments.size(); ++k) {
        const int end = k + 1 < segments.size() ? segments[k + 1].Begin : xe;
        if (sy != windowRow || segments[k].WindowStart != windowStart) {
          windowStart = segments[k].WindowStart;
          windowRow = sy;
          const int64_t count = std::min<int64_t>(src.Width - int64_t{windowStart}, RowSlicePixels);
          DecodeRow(src.Format, src.Row(sy) + ByteOffset(windowStart, sourceBits), static_cast<int>(count), table, bgr.data());
        }
        for (int x = segments[k].Begin; x < end; ++x) {
          const int sx = sourceX[x - xs];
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
      }
      lastSourceRow = sy;
      lastDestRow = y;
    }
    xs = xe;
  }
  Target.Changed(&Target);
}
