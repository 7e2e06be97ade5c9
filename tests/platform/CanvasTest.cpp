/*
 * Tests the canvas's pixel, rectangle, focus-rectangle, stretch, copy and text drawing on bitmaps
 * that are painted from rows of letters and read back as letters. Paint sets a bitmap's format and
 * size and writes every pixel through its canvas. Picture turns each pixel back into the letter of
 * its colour, so a whole bitmap compares as a vector of strings against a hand-drawn expectation.
 * Table-driven tests name each row with SCOPED_TRACE. The clipping tests, including corners at the
 * 32-bit integer limits, expect nothing outside the bitmap to be touched.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Graphics.h"
#include "PixelFormatNames.h"

namespace {

// Pictures as text, one letter a pixel, so a test shows the shape it expects.
const std::map<char, TColor> kLetters = {{'.', clWhite}, {'#', clBlack}, {'r', clRed},  {'g', clLime},
                                         {'b', clBlue},  {'y', clYellow}, {'a', clAqua}, {'f', clFuchsia}};

// Each pixel is read with PixelColor and matched against every entry of kLetters without stopping
// early, so a colour missing from the table shows as '?'.
std::vector<std::string> Picture(const TBitmap& bmp) {
  std::vector<std::string> rows;
  for (int y = 0; y < bmp.Height(); ++y) {
    std::string row;
    for (int x = 0; x < bmp.Width(); ++x) {
      char letter = '?';
      for (const auto& [c, color] : kLetters)
        if (color == bmp.PixelColor(x, y)) letter = c;
      row += letter;
    }
    rows.push_back(row);
  }
  return rows;
}

// The width comes from rows[0], so there must be at least one row and every row must be as long as
// the first; kLetters.at throws std::out_of_range for a letter that is not in the table. The pixel
// format is set before the size.
void Paint(TBitmap& bmp, const std::vector<std::string>& rows, TPixelFormat format = pf24bit) {
  bmp.SetPixelFormat(format);
  bmp.SetSize(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x) bmp.Canvas()->SetPixels(x, y, kLetters.at(rows[y][x]));
}

// White(3, 2) gives {"...", "..."}.
std::vector<std::string> White(int width, int height) { return std::vector<std::string>(height, std::string(width, '.')); }

}  // namespace

// Each point lies one step, or far, past an edge of the 3x2 bitmap. Reading it gives -1 and
// writing it changes nothing, while (2, 1), the last pixel inside, still reads white.
TEST(CanvasPixels, OutsideTheBitmapReadsMinusOneAndWritesNothing) {
  TBitmap bmp;
  Paint(bmp, White(3, 2));
  TCanvas& c = *bmp.Canvas();
  for (auto [x, y] : std::vector<std::pair<int, int>>{{-1, 0}, {0, -1}, {3, 0}, {0, 2}, {100000, 100000}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    EXPECT_EQ(c.Pixels(x, y), -1);
    c.SetPixels(x, y, clRed);
  }
  EXPECT_EQ(Picture(bmp), White(3, 2));
  EXPECT_EQ(c.Pixels(2, 1), clWhite);
}

// System colours are stored as their resolved RGB values, both by SetPixels and by the brush in
// FillRect.
TEST(CanvasPixels, SystemColoursAreResolved) {
  TBitmap bmp;
  Paint(bmp, White(2, 1));
  bmp.Canvas()->SetPixels(0, 0, clBtnFace);
  bmp.Canvas()->Brush.Color = clWindowText;
  bmp.Canvas()->FillRect(Rect(1, 0, 2, 1));
  EXPECT_EQ(bmp.PixelColor(0, 0), ColorToRGB(clBtnFace));
  EXPECT_EQ(bmp.PixelColor(1, 0), ColorToRGB(clWindowText));
}

// The pen outlines the rectangle and the brush fills its inside; x2 and y2 are exclusive. For
// plain (1,1)-(5,4), columns 1..4 and rows 1..3 are drawn, leaving only (2,2) and (3,2) blue.
// Swapped corners give the same result. In partly outside, the left edge at x=-2 and the bottom
// edge at y=8 fall off the bitmap, so only the right edge at x=2 and the top edge at y=2 show. A
// zero-width rectangle draws nothing.
TEST(CanvasRectangle, PenOutlineBrushFillRightAndBottomExclusive) {
  struct Row {
    const char* name;
    int x1, y1, x2, y2;
    std::vector<std::string> want;
  } rows[] = {
      {"plain", 1, 1, 5, 4, {"......", ".rrrr.", ".rbbr.", ".rrrr.", "......"}},
      {"corners given the other way round", 5, 4, 1, 1, {"......", ".rrrr.", ".rbbr.", ".rrrr.", "......"}},
      {"two pixels high: outline only", 0, 0, 3, 2, {"rrr...", "rrr...", "......", "......", "......"}},
      {"one pixel wide", 2, 0, 3, 5, {"..r...", "..r...", "..r...", "..r...", "..r..."}},
      {"partly outside", -2, 2, 3, 9, {"......", "......", "rrr...", "bbr...", "bbr..."}},
      {"empty", 2, 2, 2, 4, White(6, 5)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TBitmap bmp;
    Paint(bmp, White(6, 5));
    bmp.Canvas()->Pen.Color = clRed;
    bmp.Canvas()->Brush.Color = clBlue;
    bmp.Canvas()->Rectangle(r.x1, r.y1, r.x2, r.y2);
    EXPECT_EQ(Picture(bmp), r.want);
  }
}

// Rect(2,-5,10,2) is clipped to columns 2..3 and rows 0..1.
TEST(CanvasRectangle, FillRectUsesTheBrushAndIsClipped) {
  TBitmap bmp;
  Paint(bmp, White(4, 3));
  bmp.Canvas()->Brush.Color = clLime;
  bmp.Canvas()->FillRect(Rect(2, -5, 10, 2));
  EXPECT_EQ(Picture(bmp), (std::vector<std::string>{"..gg", "..gg", "...."}));
}

// Black and white must come back exactly in every format, down to 1 bit; a 9x3 rectangle has one
// inside row, columns 1..7.
TEST(CanvasRectangle, DrawsOnEveryPixelFormat) {
  const TPixelFormat formats[] = {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfDevice};
  for (TPixelFormat f : formats) {
    SCOPED_TRACE(FormatName(f));
    TBitmap bmp;
    Paint(bmp, White(9, 3), f);
    bmp.Canvas()->Pen.Color = clBlack;
    bmp.Canvas()->Brush.Color = clWhite;
    bmp.Canvas()->Rectangle(0, 0, 9, 3);
    EXPECT_EQ(Picture(bmp), (std::vector<std::string>{"#########", "#.......#", "#########"}));
  }
}

// The inverted pixels are those on the outline where x+y is even, counted in bitmap coordinates.
// For Rect(1,1,6,4), row 1 flips x=1, 3 and 5, while the side pixels (1,2) and (5,2) stay, because
// their sums are odd. Inversion undoes itself, so a second call restores white.
TEST(CanvasFocusRect, InvertsEveryOtherPixelOfTheOutlineAndUndoesItself) {
  struct Row {
    const char* name;
    TRect r;
    std::vector<std::string> want;
  } rows[] = {
      {"a frame", Rect(0, 0, 7, 5), {"#.#.#.#", ".......", "#.....#", ".......", "#.#.#.#"}},
      {"starting off the grid", Rect(1, 1, 6, 4), {".......", ".#.#.#.", ".......", ".#.#.#.", "......."}},
      {"a single row", Rect(0, 2, 4, 3), {".......", ".......", "#.#....", ".......", "......."}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TBitmap bmp;
    Paint(bmp, White(7, 5));
    bmp.Canvas()->DrawFocusRect(r.r);
    EXPECT_EQ(Picture(bmp), r.want);
    bmp.Canvas()->DrawFocusRect(r.r);
    EXPECT_EQ(Picture(bmp), White(7, 5));
  }
}

// With white at index 15, each byte starts as 0xFF. Pixel (0,0) has an even sum and becomes index
// 0, giving 0x0F in the high nibble; in row 1 only pixel (1,1) flips, giving 0xF0. The palette
// index is inverted, not the RGB value.
TEST(CanvasFocusRect, InvertsPaletteIndices) {
  TBitmap bmp;
  Paint(bmp, {"..", ".."}, pf4bit);  // white is index 15 of the default palette
  bmp.Canvas()->DrawFocusRect(Rect(0, 0, 2, 2));
  EXPECT_EQ(bmp.ScanLine(0)[0], 0x0F);
  EXPECT_EQ(bmp.ScanLine(1)[0], 0xF0);
}

// 2x2 onto 6x6 is exactly threefold, so each source pixel fills a 3x3 block; column 0 and row 6
// stay white.
TEST(CanvasStretch, WholeFactorEnlargementRepeatsEachPixelAsABlock) {
  TBitmap src;
  Paint(src, {"rg", "by"});
  TBitmap dst;
  Paint(dst, White(7, 7));
  dst.Canvas()->StretchDraw(Rect(1, 0, 7, 6), &src);
  EXPECT_EQ(Picture(dst), (std::vector<std::string>{".rrrggg", ".rrrggg", ".rrrggg", ".bbbyyy", ".bbbyyy", ".bbbyyy",
                                                    "......."}));
}

// 4x4 onto 2x2 takes source pixels (0,0), (2,0), (0,2) and (2,2), which are r, b, y and #, even
// onto a pf8bit destination.
TEST(CanvasStretch, ReductionPicksTheNearestPixelAndDrawIsTheSame) {
  TBitmap src;
  Paint(src, {"rgba", "....", "yf##", "...."});
  TBitmap dst;
  Paint(dst, White(2, 2), pf8bit);
  src.Draw(*dst.Canvas(), Rect(0, 0, 2, 2));
  EXPECT_EQ(Picture(dst), (std::vector<std::string>{"rb", "y#"}));
}

// The key is g, the bottom-left pixel. Stretched twice as wide, only the red top-left block is
// drawn and every g pixel leaves the blue showing.
TEST(CanvasStretch, ATransparentBitmapLeavesItsKeyColourOut) {
  TBitmap src;
  Paint(src, {"rg", "gg"});
  src.SetTransparent(true);  // automatic key: the bottom-left pixel
  TBitmap dst;
  Paint(dst, {"bbbb", "bbbb"});
  dst.Canvas()->StretchDraw(Rect(0, 0, 4, 2), &src);
  EXPECT_EQ(Picture(dst), (std::vector<std::string>{"rrbb", "bbbb"}));
}

// The second copy maps the whole 3x2 source onto (-1,-1)-(2,1). Only destination (0,0) and (1,0)
// are inside, and they receive source (1,1) and (2,1), which are a and f.
TEST(CanvasStretch, CopyRectTakesPartOfAnotherCanvasAndClips) {
  TBitmap src;
  Paint(src, {"rgb", "yaf"});
  TBitmap dst;
  Paint(dst, White(3, 3));
  dst.Canvas()->CopyRect(Rect(1, 1, 3, 3), *src.Canvas(), Rect(1, 0, 3, 2));
  EXPECT_EQ(Picture(dst), (std::vector<std::string>{"...", ".gb", ".af"}));
  dst.Canvas()->CopyRect(Rect(-1, -1, 2, 1), *src.Canvas(), Rect(0, 0, 3, 2));
  EXPECT_EQ(Picture(dst), (std::vector<std::string>{"af.", ".gb", ".af"}));
}

// Without a renderer TextOut throws. With one, it receives the bitmap, position and text, with
// opaque set true and both colours resolved. The font colour, never set here, arrives as
// ColorToRGB(clWindowText).
TEST(CanvasText, NeedsAnInstalledRendererWhichGetsResolvedColours) {
  TBitmap bmp;
  Paint(bmp, White(4, 4));
  EXPECT_THROW(bmp.Canvas()->TextOut(0, 0, "x"), EInvalidOperation);

  TColor font = 0, background = 0;
  std::string text;
  SetTextRenderer([&](TBitmap& target, int x, int y, const std::string& t, const TFont& f, TColor bg, bool opaque) {
    EXPECT_EQ(&target, &bmp);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 2);
    EXPECT_TRUE(opaque);
    text = t;
    font = f.Color;
    background = bg;
    target.Canvas()->SetPixels(x, y, f.Color);
  });
  bmp.Canvas()->Brush.Color = clBtnFace;
  bmp.Canvas()->TextOut(1, 2, "◆");
  // The renderer is set for the whole process, so it is cleared before later tests run.
  SetTextRenderer(nullptr);
  EXPECT_EQ(text, "◆");
  EXPECT_EQ(font, ColorToRGB(clWindowText));
  EXPECT_EQ(background, ColorToRGB(clBtnFace));
  EXPECT_EQ(bmp.PixelColor(1, 2), ColorToRGB(clWindowText));
}

// Rectangles reaching far outside the bitmap are clipped, not walked.
TEST(CanvasPixels, FarOffRectanglesAreClipped) {
  TBitmap bmp;
  Paint(bmp, White(3, 2));
  TCanvas& c = *bmp.Canvas();
  c.Pen.Color = clRed;
  c.Brush.Color = clBlue;
  // The outline lies wholly outside, so only the brush shows. The calls after it must only return
  // without changing the size, including StretchDraw of the bitmap onto itself.
  const int lo = INT32_MIN, hi = INT32_MAX;
  c.Rectangle(lo, lo, hi, hi);
  EXPECT_EQ(Picture(bmp), (std::vector<std::string>{"bbb", "bbb"}));
  c.DrawFocusRect(Rect(lo, 0, hi, 2));
  c.FillRect(Rect(lo, lo, 1, hi));
  c.StretchDraw(Rect(lo, lo, hi, hi), &bmp);
  c.CopyRect(Rect(0, 0, 3, 2), c, Rect(lo, lo, hi, hi));
  EXPECT_EQ(bmp.Width(), 3);
}
