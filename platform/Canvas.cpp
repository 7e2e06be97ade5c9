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

// Which source pixel each destination pixel of one slice shows. Of a source
// row only windows of RowSlicePixels pixels are decoded; each run of the
// slice's pixels that one window serves is a segment, and a source narrower
// than a window has one.
struct ColumnPlan {
  struct Segment {
    int Begin;        // the segment's first destination pixel
    int WindowStart;  // a multiple of 8, so that it starts a byte in every format
  };
  int Begin = 0, End = 0;  // the slice's destination pixels
  std::vector<Segment> Segments;
  std::vector<int> SourceX;  // offsets in the segment's window; -1 outside the source
  // Every pixel of the slice is drawn, so two rows from one source row are
  // the same bytes.
  bool WholeRows = false;

  void Make(int SliceBegin, int SliceEnd, const TRect& Dest, const TRect& Src, int SourceWidth, bool Transparent) {
    const int64_t dw = int64_t(Dest.Right) - Dest.Left, sw = int64_t(Src.Right) - Src.Left;
    Begin = SliceBegin;
    End = SliceEnd;
    SourceX.resize(static_cast<size_t>(End - Begin));
    Segments.clear();
    WholeRows = !Transparent;
    for (int x = Begin; x < End; ++x) {
      const int64_t sx = Src.Left + Scale(int64_t(x) - Dest.Left, sw, dw);
      if (sx < 0 || sx >= SourceWidth) {
        SourceX[x - Begin] = -1;
        WholeRows = false;
        continue;
      }
      if (Segments.empty() || sx < Segments.back().WindowStart || sx >= int64_t{Segments.back().WindowStart} + RowSlicePixels)
        Segments.push_back({x, static_cast<int>(sx & ~int64_t{7})});
      SourceX[x - Begin] = static_cast<int>(sx - Segments.back().WindowStart);
    }
  }
  int SegmentEnd(size_t K) const { return K + 1 < Segments.size() ? Segments[K + 1].Begin : End; }
};

// Paints the pixels of a column plan into a destination row from one source
// row, decoding a window of the source only when the row or window changes.
class RowPainter {
 public:
  RowPainter(BitmapImage& Dst, const BitmapImage& Src, const ColorTable& Table, NearestIndex& Nearest,
             const TColor* Transparent)
      : dst_(Dst), src_(Src), table_(Table), nearest_(Nearest), transparent_(Transparent),
        bgr_(static_cast<size_t>(SlicePixels(Src.Width)) * 3) {}

  void Paint(const ColumnPlan& Plan, int SourceRow, uint8_t* Row) {
    const int* sourceX = Plan.SourceX.data() - Plan.Begin;
    for (size_t k = 0; k < Plan.Segments.size(); ++k) {
      Decode(SourceRow, Plan.Segments[k].WindowStart);
      const int end = Plan.SegmentEnd(k);
      for (int x = Plan.Segments[k].Begin; x < end; ++x) {
        if (sourceX[x] >= 0) Put(Row, x, &bgr_[3 * static_cast<size_t>(sourceX[x])]);
      }
    }
  }

 private:
  void Decode(int SourceRow, int WindowStart) {
    if (SourceRow == windowRow_ && WindowStart == windowStart_) return;
    windowRow_ = SourceRow;
    windowStart_ = WindowStart;
    const int count = SlicePixels(src_.Width - int64_t{WindowStart});
    DecodeRow(src_.Format, src_.Row(SourceRow) + ByteOffset(WindowStart, StorageBits(src_.Format)), count, table_,
              bgr_.data());
  }
  void Put(uint8_t* Row, int X, const uint8_t* P) {
    const TColor color = RGB(P[2], P[1], P[0]);
    if (transparent_ && color == *transparent_) return;
    switch (dst_.Format) {
      case pfDevice:
      case pf24bit: std::memcpy(Row + 3 * static_cast<int64_t>(X), P, 3); break;
      case pf32bit:
        std::memcpy(Row + 4 * static_cast<int64_t>(X), P, 3);
        Row[4 * static_cast<int64_t>(X) + 3] = 0;
        break;
      default: PutBits(dst_.Format, Row, X, PackColor(dst_.Format, color, &nearest_)); break;
    }
  }

  BitmapImage& dst_;
  const BitmapImage& src_;
  const ColorTable& table_;
  NearestIndex& nearest_;
  const TColor* transparent_;
  std::vector<uint8_t> bgr_;
  int windowRow_ = -1, windowStart_ = -1;
};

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

  const int bits = StorageBits(dst.Format);
  ColumnPlan plan;
  RowPainter painter(dst, src, sd.Table(), td.Nearest(), Transparent);
  // Wide rows go in slices of the destination, so that no buffer grows with
  // the width.
  ForEachSlice(x0, x1, [&](int64_t xs, int n) {
    plan.Make(static_cast<int>(xs), static_cast<int>(xs) + n, Dest, Src, src.Width, Transparent != nullptr);
    if (plan.Segments.empty()) return;
    int lastSourceRow = -1;
    const uint8_t* lastRow = nullptr;
    for (int y = y0; y < y1; ++y) {
      const int64_t sy = Src.Top + Scale(int64_t(y) - Dest.Top, sh, dh);
      if (sy < 0 || sy >= src.Height) continue;
      uint8_t* row = dst.Row(y);
      if (sy == lastSourceRow && plan.WholeRows && bits >= 8) {
        // A repeated source row: the row just drawn is the same bytes.
        const int64_t from = ByteOffset(plan.Begin, bits), to = ByteOffset(plan.End, bits);
        std::memcpy(row + from, lastRow + from, static_cast<size_t>(to - from));
      } else {
        painter.Paint(plan, static_cast<int>(sy), row);
      }
      lastSourceRow = static_cast<int>(sy);
      lastRow = row;
    }
  });
  Target.Changed(&Target);
}
