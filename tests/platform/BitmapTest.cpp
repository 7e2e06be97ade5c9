/*
 * Checks how TBitmap stores pixels: row layout and padding for every pixel format, default and
 * custom palettes, conversion between formats, resizing, refusal of oversized stores, Assign,
 * transparency, change events, nearest-palette-entry search, and drawing or converting very wide
 * rows. The file-local helpers set a bitmap's format before its size, build a palette from a list
 * of colours, and copy raw row bytes out. AllocationProbe records the largest allocation made
 * while it lives, which shows that no big buffer was allocated. RunInChild runs a lambda in a
 * separate process, so that process's peak resident growth can be measured apart from the test
 * runner's.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "AllocationProbe.h"
#include "ChildRun.h"
#include "Graphics.h"
#include "PixelFormatNames.h"
#include "PixelFormats.h"

namespace {

// Each colour becomes a PALETTEENTRY with flags 0, so the entry order, and therefore each pixel
// index, follows the order of the list.
HPALETTE MakePalette(std::initializer_list<TColor> colors) {
  std::vector<PALETTEENTRY> entries;
  for (TColor c : colors) entries.push_back({GetRValue(c), GetGValue(c), GetBValue(c), 0});
  return CreatePaletteFromEntries(entries.data(), static_cast<int>(entries.size()));
}

// The n bytes may run into the row's padding, so callers pass the padded length and can check the
// padding too; n must not pass RowBytes.
std::vector<uint8_t> RowBytesOf(const TBitmap& bmp, int y, int n) {
  const uint8_t* p = bmp.ScanLine(y);
  return std::vector<uint8_t>(p, p + n);
}

// Sets the format first and the size second; every test that needs a store of a given layout goes
// through here.
void MakeBitmap(TBitmap& bmp, TPixelFormat format, int width, int height) {
  bmp.SetPixelFormat(format);
  bmp.SetSize(width, height);
}

}  // namespace

// A new bitmap reports pfDevice yet 24 bits per pixel, and with no rows even ScanLine(0) is out of
// range.
TEST(BitmapBasics, NewBitmapIsEmptyDeviceFormatWithoutPalette) {
  TBitmap bmp;
  EXPECT_TRUE(bmp.Empty());
  EXPECT_EQ(bmp.Width(), 0);
  EXPECT_EQ(bmp.Height(), 0);
  EXPECT_EQ(bmp.PixelFormat(), pfDevice);
  EXPECT_EQ(bmp.BitsPerPixel(), 24);
  EXPECT_EQ(bmp.Palette(), nullptr);
  EXPECT_THROW(bmp.ScanLine(0), EInvalidGraphicOperation);
}

// Each row's byte length is rounded up to a multiple of four: for example, pf1bit width 33 is 33
// bits, so 5 bytes, padded to 8; pf8bit width 101 pads to 104; pf15bit width 7 is 14 bytes, padded
// to 16.
TEST(BitmapBasics, RowsArePaddedToFourBytesForEveryFormat) {
  struct Row {
    TPixelFormat format;
    int width;
    int64_t rowBytes;
  } rows[] = {
      {pf1bit, 1, 4},   {pf1bit, 32, 4},  {pf1bit, 33, 8},  {pf4bit, 8, 4},     {pf4bit, 9, 8},
      {pf8bit, 101, 104}, {pf15bit, 7, 16}, {pf16bit, 2, 4}, {pf24bit, 3, 12},  {pf24bit, 5, 16},
      {pfDevice, 100, 300}, {pf32bit, 3, 12},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(FormatName(r.format)) + " width " + std::to_string(r.width));
    TBitmap bmp;
    MakeBitmap(bmp, r.format, r.width, 3);
    EXPECT_EQ(bmp.RowBytes(), r.rowBytes);
    // A positive step equal to RowBytes shows that row y+1 follows row y in memory with no gap.
    EXPECT_EQ(bmp.ScanLine(1) - bmp.ScanLine(0), r.rowBytes);
    EXPECT_EQ(bmp.ScanLine(2) - bmp.ScanLine(1), r.rowBytes);
    // Rows 3 and -1 both lie outside a three-row store.
    EXPECT_THROW(bmp.ScanLine(3), EInvalidGraphicOperation);
    EXPECT_THROW(bmp.ScanLine(-1), EInvalidGraphicOperation);
  }
}

// Each format's bytes for the same few pixels, written through the canvas
// and read back through Pixels from bytes placed with ScanLine.
TEST(BitmapBasics, ScanLineLayoutOfEveryFormat) {
  struct Row {
    const char* name;
    TPixelFormat format;
    std::vector<TColor> pixels;
    std::vector<uint8_t> bytes;
  } rows[] = {
      {"1 bit, first pixel in the top bit", pf1bit,
       {clWhite, clBlack, clBlack, clBlack, clBlack, clBlack, clBlack, clWhite, clWhite},
       {0x81, 0x80, 0, 0}},
      {"4 bits, first pixel in the high nibble", pf4bit, {clRed, clBlue, clWhite}, {0x9C, 0xF0, 0, 0}},
      {"8 bits, one index a byte", pf8bit, {clBlack, clWhite, clRed}, {0, 15, 9, 0}},
      {"15 bits, 5-5-5 little-endian", pf15bit, {clRed, clLime, clBlue}, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0, 0}},
      {"16 bits, 5-6-5 little-endian", pf16bit, {clRed, clLime, clBlue}, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0, 0}},
      {"24 bits, blue green red", pf24bit, {RGB(1, 2, 3), RGB(4, 5, 6)}, {3, 2, 1, 6, 5, 4, 0, 0}},
      {"device, as 24 bits", pfDevice, {RGB(1, 2, 3)}, {3, 2, 1, 0}},
      {"32 bits, blue green red reserved", pf32bit, {RGB(1, 2, 3), RGB(4, 5, 6)}, {3, 2, 1, 0, 6, 5, 4, 0}},
  };
  // For the 1-bit row, white pixels at 0, 7 and 8 give 0x81 then 0x80, which needs black at index
  // 0 and white at index 1 of the default palette.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const int width = static_cast<int>(r.pixels.size());
    TBitmap drawn;
    MakeBitmap(drawn, r.format, width, 2);
    // Only row 1 is drawn on, so row 0 must stay all zero; that proves SetPixels touches no
    // neighbouring row.
    for (int x = 0; x < width; ++x) drawn.Canvas()->SetPixels(x, 1, r.pixels[x]);
    EXPECT_EQ(RowBytesOf(drawn, 1, static_cast<int>(r.bytes.size())), r.bytes);
    EXPECT_EQ(RowBytesOf(drawn, 0, static_cast<int>(r.bytes.size())), std::vector<uint8_t>(r.bytes.size(), 0));

    // The reverse direction: the expected bytes, padding included, are copied into a one-row store
    // and decoded pixel by pixel.
    TBitmap placed;
    MakeBitmap(placed, r.format, width, 1);
    std::memcpy(placed.ScanLine(0), r.bytes.data(), r.bytes.size());
    for (int x = 0; x < width; ++x) EXPECT_EQ(placed.Canvas()->Pixels(x, 0), r.pixels[x]) << "pixel " << x;
  }
}

TEST(BitmapPalette, EveryPaletteFormatHasADefaultPalette) {
  struct Row {
    TPixelFormat format;
    int entries;
    TColor first, last;
  } rows[] = {{pf1bit, 2, clBlack, clWhite}, {pf4bit, 16, clBlack, clWhite}, {pf8bit, 256, clBlack, RGB(238, 238, 238)}};
  // Only the three palette formats are listed; the 8-bit default ends in RGB(238, 238, 238) rather
  // than white.
  for (const auto& r : rows) {
    SCOPED_TRACE(FormatName(r.format));
    TBitmap bmp;
    bmp.SetPixelFormat(r.format);
    ASSERT_NE(bmp.Palette(), nullptr);
    EXPECT_EQ(PaletteEntryCount(bmp.Palette()), r.entries);
    PALETTEENTRY e[256];
    // GetPaletteEntries is asked for up to 256 entries and returns how many it copied, which must
    // equal the palette's own count.
    ASSERT_EQ(GetPaletteEntries(bmp.Palette(), 0, 256, e), static_cast<unsigned>(r.entries));
    EXPECT_EQ(RGB(e[0].peRed, e[0].peGreen, e[0].peBlue), r.first);
    EXPECT_EQ(RGB(e[r.entries - 1].peRed, e[r.entries - 1].peGreen, e[r.entries - 1].peBlue), r.last);
    // Setting none gives the default back rather than a palette bitmap without one.
    bmp.SetPalette(MakePalette({clRed}));
    bmp.SetPalette(nullptr);
    EXPECT_EQ(PaletteEntryCount(bmp.Palette()), r.entries);
  }
}

// With a two-entry palette, index 1 is lime, while indexes 2 and 255 point past the end and decode
// as black.
TEST(BitmapPalette, IndexBeyondThePaletteReadsBlackAndAnEmptyPaletteIsAllowed) {
  TBitmap bmp;
  MakeBitmap(bmp, pf8bit, 3, 1);
  bmp.SetPalette(MakePalette({clRed, clLime}));
  uint8_t* row = bmp.ScanLine(0);
  row[0] = 1;
  row[1] = 2;
  row[2] = 255;
  EXPECT_EQ(bmp.Canvas()->Pixels(0, 0), clLime);
  EXPECT_EQ(bmp.Canvas()->Pixels(1, 0), clBlack);
  EXPECT_EQ(bmp.Canvas()->Pixels(2, 0), clBlack);

  // An empty palette is kept as it is; it is not replaced by the default. Every read is then
  // black, and drawing white stores index 0.
  bmp.SetPalette(CreatePaletteFromEntries(nullptr, 0));
  EXPECT_EQ(PaletteEntryCount(bmp.Palette()), 0);
  EXPECT_EQ(bmp.Canvas()->Pixels(0, 0), clBlack);
  bmp.Canvas()->SetPixels(1, 0, clWhite);
  EXPECT_EQ(bmp.ScanLine(0)[1], 0);
}

// Entries 1 and 3 are both (200, 0, 0). RGB(190, 5, 5) is 10+5+5 = 20 away from them and 180+5+5 =
// 190 away from entry 0, so the lower of the tied indexes, 1, is stored.
TEST(BitmapPalette, DrawingOnAPaletteBitmapTakesTheNearestEntry) {
  TBitmap bmp;
  MakeBitmap(bmp, pf8bit, 2, 1);
  bmp.SetPalette(MakePalette({RGB(10, 10, 10), RGB(200, 0, 0), RGB(0, 0, 0), RGB(200, 0, 0)}));
  bmp.Canvas()->SetPixels(0, 0, RGB(190, 5, 5));
  bmp.Canvas()->SetPixels(1, 0, clBlack);
  EXPECT_EQ(bmp.ScanLine(0)[0], 1);  // the first of two equal entries
  EXPECT_EQ(bmp.ScanLine(0)[1], 2);
}

// Bytes of one row of each format, and the 24-bit colours they stand for.
TEST(BitmapConversion, EveryFormatConvertsTo24Bits) {
  struct Row {
    const char* name;
    TPixelFormat format;
    HPALETTE palette;
    std::vector<uint8_t> bytes;
    std::vector<TColor> colors;
  } rows[] = {
      {"1 bit with its palette", pf1bit, MakePalette({clNavy, clYellow}), {0xA0}, {clYellow, clNavy, clYellow, clNavy}},
      {"4 bits with an index beyond the palette", pf4bit, MakePalette({clRed, clLime, clBlue}), {0x12, 0x30},
       {clLime, clBlue, clBlack, clRed}},
      {"8 bits", pf8bit, MakePalette({clRed, clLime, RGB(1, 2, 3)}), {2, 0, 1, 200}, {RGB(1, 2, 3), clRed, clLime, clBlack}},
      {"5-5-5 widened by repeating the top bits", pf15bit, nullptr, {0xFF, 0x7F, 0x10, 0x00, 0x00, 0x42, 0x00, 0x80},
       {clWhite, RGB(0, 0, 0x84), RGB(0x84, 0x84, 0), clBlack}},
      {"5-6-5 widened by repeating the top bits", pf16bit, nullptr, {0xFF, 0xFF, 0x1F, 0x00, 0x20, 0x00, 0x00, 0x08},
       {clWhite, clBlue, RGB(0, 4, 0), RGB(8, 0, 0)}},
      {"32 bits without the reserved byte", pf32bit, nullptr, {1, 2, 3, 0xEE, 4, 5, 6, 0xFF},
       {RGB(3, 2, 1), RGB(6, 5, 4)}},
  };
  // The loop takes rows by non-const reference because each palette handle is passed to
  // SetPalette.
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    TBitmap bmp;
    MakeBitmap(bmp, r.format, static_cast<int>(r.colors.size()), 2);
    if (r.palette) bmp.SetPalette(r.palette);
    // Bytes go into row 1 of a two-row store, so a conversion that mixed up rows would show.
    std::memcpy(bmp.ScanLine(1), r.bytes.data(), r.bytes.size());
    bmp.SetPixelFormat(pf24bit);
    EXPECT_EQ(bmp.PixelFormat(), pf24bit);
    EXPECT_EQ(bmp.Palette(), nullptr);
    const uint8_t* row = bmp.ScanLine(1);
    for (size_t x = 0; x < r.colors.size(); ++x) {
      // The converted store keeps blue, green, red order, so byte 3x+2 is red.
      EXPECT_EQ(RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]), r.colors[x]) << "pixel " << x;
    }
  }
}

// Eight colours drawn at 24 bits go to each format and back. Every format but 1 bit must return
// them unchanged.
TEST(BitmapConversion, ColoursEachFormatHoldsSurviveTheWayThereAndBack) {
  const std::vector<TColor> colors = {clBlack, clWhite, clRed, clLime, clBlue, clYellow, clFuchsia, clAqua};
  const TPixelFormat formats[] = {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf32bit, pfDevice};
  for (TPixelFormat f : formats) {
    SCOPED_TRACE(FormatName(f));
    TBitmap bmp;
    MakeBitmap(bmp, pf24bit, static_cast<int>(colors.size()), 1);
    for (size_t x = 0; x < colors.size(); ++x) bmp.Canvas()->SetPixels(static_cast<int>(x), 0, colors[x]);
    bmp.SetPixelFormat(f);
    bmp.SetPixelFormat(pf24bit);
    for (size_t x = 0; x < colors.size(); ++x) {
      TColor want = colors[x];
      // With black and white only, a colour with two or three full channels (white, yellow,
      // fuchsia, aqua) is nearer white, by a sum of channel differences of 255 against 510; red,
      // lime, blue and black are nearer black.
      if (f == pf1bit) want = (x == 1 || x == 5 || x == 6 || x == 7) ? clWhite : clBlack;
      EXPECT_EQ(bmp.Canvas()->Pixels(static_cast<int>(x), 0), want) << "pixel " << x;
    }
  }
}

// The byte a field of Bits bits reads back as, for the field value nearest
// to V, found by trying every field value (the lower of two as near).
int NearestStoredByte(int V, int Bits) {
  int best = 0;
  for (int f = 0; f < (1 << Bits); ++f) {
    // The field value is moved to the top of the byte and its top bits repeat in the low bits. For
    // Bits 5, f = 30 gives 240 | 7 = 247 and f = 29 gives 232 | 7 = 239.
    const int widened = (f << (8 - Bits)) | (f >> (2 * Bits - 8));
    // Widened values rise with f, so the strict comparison keeps the lower of two equally near
    // values.
    if (std::abs(widened - V) < std::abs(best - V)) best = widened;
  }
  return best;
}

// Pixel X of the probe: each channel runs through all 256 values.
TColor ProbeColour(int X) { return RGB(X, 255 - X, (X * 37) & 255); }

// Five ways of putting the probe colours into a 15- or 16-bit bitmap must all store each channel
// as the nearest widened field value, not merely truncate it.
TEST(BitmapConversion, FifteenAndSixteenBitsStoreEachChannelAsNearAsTheFieldAllows) {
  struct Conversion {
    const char* name;
    std::function<void(TBitmap&, TPixelFormat)> make;  // a 256 x 1 bitmap of the probe colours
  } conversions[] = {
      {"pixels set through the canvas",
       [](TBitmap& bmp, TPixelFormat f) {
         MakeBitmap(bmp, f, 256, 1);
         for (int x = 0; x < 256; ++x) bmp.Canvas()->SetPixels(x, 0, ProbeColour(x));
       }},
      {"rectangles filled in the brush colour",
       [](TBitmap& bmp, TPixelFormat f) {
         MakeBitmap(bmp, f, 256, 1);
         for (int x = 0; x < 256; ++x) {
           bmp.Canvas()->Brush.Color = ProbeColour(x);
           bmp.Canvas()->FillRect(Rect(x, 0, x + 1, 1));
         }
       }},
      {"a 24-bit bitmap changed to the format",
       [](TBitmap& bmp, TPixelFormat f) {
         MakeBitmap(bmp, pf24bit, 256, 1);
         for (int x = 0; x < 256; ++x) bmp.Canvas()->SetPixels(x, 0, ProbeColour(x));
         bmp.SetPixelFormat(f);
       }},
      {"an 8-bit bitmap changed to the format",
       [](TBitmap& bmp, TPixelFormat f) {
         // Palette entry x holds ProbeColour(x) and pixel x holds index x, so the 8-bit source
         // stands for the same 256 colours as the other paths.
         std::vector<PALETTEENTRY> entries;
         for (int x = 0; x < 256; ++x)
           entries.push_back({GetRValue(ProbeColour(x)), GetGValue(ProbeColour(x)), GetBValue(ProbeColour(x)), 0});
         MakeBitmap(bmp, pf8bit, 256, 1);
         bmp.SetPalette(CreatePaletteFromEntries(entries.data(), 256));
         for (int x = 0; x < 256; ++x) bmp.ScanLine(0)[x] = static_cast<uint8_t>(x);
         bmp.SetPixelFormat(f);
       }},
      {"a 24-bit bitmap drawn onto it",
       [](TBitmap& bmp, TPixelFormat f) {
         TBitmap source;
         MakeBitmap(source, pf24bit, 256, 1);
         for (int x = 0; x < 256; ++x) source.Canvas()->SetPixels(x, 0, ProbeColour(x));
         MakeBitmap(bmp, f, 256, 1);
         // The source and target are both 256 x 1, so the draw maps pixel to pixel.
         bmp.Canvas()->StretchDraw(Rect(0, 0, 256, 1), &source);
       }},
  };
  for (const TPixelFormat f : {pf15bit, pf16bit}) {
    // Only 16 bits gives green a sixth bit; red and blue stay at five in both formats.
    const int greenBits = f == pf16bit ? 6 : 5;
    for (const Conversion& c : conversions) {
      SCOPED_TRACE(testing::Message() << FormatName(f) << ", " << c.name);
      TBitmap bmp;
      c.make(bmp, f);
      ASSERT_EQ(bmp.PixelFormat(), f);
      for (int x = 0; x < 256; ++x) {
        const TColor in = ProbeColour(x);
        const TColor want = RGB(NearestStoredByte(GetRValue(in), 5), NearestStoredByte(GetGValue(in), greenBits),
                                NearestStoredByte(GetBValue(in), 5));
        // Comparing as strings makes a failure print readable colours; ASSERT ends the whole test
        // at the first wrong pixel.
        ASSERT_EQ(ColorToString(bmp.PixelColor(x, 0)), ColorToString(want)) << "from " << ColorToString(in);
      }
    }
  }
  // The button face (240, 240, 240) is stored as 239, not 247.
  TBitmap face;
  MakeBitmap(face, pf15bit, 1, 1);
  face.Canvas()->SetPixels(0, 0, RGB(240, 240, 240));
  // For 240, field 30 widens to 247 (7 away) and field 29 widens to 239 (1 away), so 239 is the
  // nearest.
  EXPECT_EQ(face.PixelColor(0, 0), RGB(239, 239, 239));
}

// A palette set while the bitmap is still 24-bit is used by the later conversion, as long as it
// fits.
TEST(BitmapConversion, ToAPaletteFormatKeepsAFittingPaletteAndMapsToTheNearestEntry) {
  TBitmap bmp;
  MakeBitmap(bmp, pf24bit, 3, 1);
  bmp.Canvas()->SetPixels(0, 0, RGB(250, 10, 10));
  bmp.Canvas()->SetPixels(1, 0, RGB(10, 10, 250));
  bmp.Canvas()->SetPixels(2, 0, RGB(100, 100, 100));
  bmp.SetPalette(MakePalette({clBlack, clRed, clBlue}));
  bmp.SetPixelFormat(pf4bit);
  EXPECT_EQ(PaletteEntryCount(bmp.Palette()), 3);
  // (250, 10, 10) maps to red, index 1, and (10, 10, 250) to blue, index 2, giving 0x12. (100,
  // 100, 100) is 300 from black and more from the others, so it is index 0 in the high nibble.
  EXPECT_EQ(bmp.ScanLine(0)[0], 0x12);
  EXPECT_EQ(bmp.ScanLine(0)[1], 0x00);

  // Too many entries for 1 bit: the default black and white.
  bmp.SetPixelFormat(pf1bit);
  // A three-entry palette cannot fit in 1 bit, so the default black-and-white one replaces it, and
  // red becomes black.
  EXPECT_EQ(PaletteEntryCount(bmp.Palette()), 2);
  EXPECT_EQ(bmp.Canvas()->Pixels(0, 0), clBlack);
}

// The refused format leaves the bitmap's format unchanged.
TEST(BitmapConversion, CustomFormatIsRefused) {
  TBitmap bmp;
  EXPECT_THROW(bmp.SetPixelFormat(pfCustom), EInvalidGraphicOperation);
  EXPECT_EQ(bmp.PixelFormat(), pfDevice);
}

TEST(BitmapSize, ResizingKeepsPixelsInsideAndZeroesNewOnesAndPadding) {
  const TPixelFormat formats[] = {pf1bit, pf4bit, pf8bit, pf16bit, pf24bit, pf32bit};
  for (TPixelFormat f : formats) {
    SCOPED_TRACE(FormatName(f));
    TBitmap bmp;
    MakeBitmap(bmp, f, 5, 3);
    // Every byte, padding included, is set to 0xFF, so kept is the colour of an all-ones pixel in
    // this format.
    for (int y = 0; y < 3; ++y) std::memset(bmp.ScanLine(y), 0xFF, static_cast<size_t>(bmp.RowBytes()));
    const TColor kept = bmp.Canvas()->Pixels(2, 1);
    bmp.SetSize(3, 2);
    EXPECT_EQ(bmp.Canvas()->Pixels(2, 1), kept);
    // Growing past the shrunk size has to clear bits that were once 0xFF, both beyond the third
    // pixel and in the padding.
    bmp.SetSize(40, 4);
    EXPECT_EQ(bmp.Canvas()->Pixels(2, 1), kept);
    EXPECT_EQ(bmp.Canvas()->Pixels(0, 0), kept);
    const uint8_t* row = bmp.ScanLine(1);
    const int64_t usedBytes = (3 * bmp.BitsPerPixel() + 7) / 8;
    // The mask applies only below 8 bits. For 4 bits, 3 pixels use 12 bits, so usedBytes is 2 and
    // the low nibble (0xFF >> 4) of byte 1 must be zero. At 8 bits or more, 3 pixels end on a byte
    // boundary, and the mask would wrongly cover a used byte.
    if (bmp.BitsPerPixel() < 8) {
      EXPECT_EQ(row[usedBytes - 1] & (0xFF >> ((3 * bmp.BitsPerPixel()) % 8)), 0);
    }
    for (int64_t i = usedBytes; i < bmp.RowBytes(); ++i) ASSERT_EQ(row[i], 0) << "byte " << i;
    // Row 3 did not exist before the grow, so all of its bytes must be zero.
    for (int64_t i = 0; i < bmp.RowBytes(); ++i) ASSERT_EQ(bmp.ScanLine(3)[i], 0) << "new row byte " << i;
  }
}

// A refused size leaves the bitmap empty, with no partial resize.
TEST(BitmapSize, NegativeSizesAreRefused) {
  TBitmap bmp;
  EXPECT_THROW(bmp.SetWidth(-1), EInvalidGraphicOperation);
  EXPECT_THROW(bmp.SetSize(1, -5), EInvalidGraphicOperation);
  EXPECT_TRUE(bmp.Empty());
}

// Each size passes 2^31 bytes. For example, a 1-bit row of 2147483647 pixels is 268435456 bytes,
// and 9 rows are about 2.4e9 bytes.
TEST(BitmapSize, AStoreAbove2GiBIsRefusedBeforeAnythingIsAllocated) {
  struct Row {
    const char* name;
    TPixelFormat format;
    int width, height;
  } rows[] = {
      {"one row too many at 24 bits", pf24bit, 65536, 10923},  // 196608 x 10923 bytes, just above 2^31
      {"a huge square", pf32bit, 100000, 100000},
      {"the widest 1-bit row times many rows", pf1bit, 2147483647, 9},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TBitmap bmp;
    MakeBitmap(bmp, r.format, 4, 4);
    bmp.Canvas()->SetPixels(1, 1, clWhite);
    AllocationProbe probe;
    try {
      bmp.SetSize(r.width, r.height);
      // A throw of any other type escapes the catch below and fails the test as an uncaught
      // exception.
      ADD_FAILURE() << "no error";
    } catch (const EOutOfResources& e) {
      EXPECT_STREQ(e.what(), PlatformText::OutOfResources);
    }
    // Allocations stay below 1 MiB, so the check must come before the new store is requested.
    // Width and the white pixel show the old store survives.
    EXPECT_LT(probe.Largest(), 1u << 20);
    EXPECT_EQ(bmp.Width(), 4);
    EXPECT_EQ(bmp.Canvas()->Pixels(1, 1), clWhite);
  }
  // The same limit holds for a conversion that widens the pixels.
  TBitmap wide;
  // At 32 bits each row grows from 8192 to 262144 bytes, and 8193 rows pass 2 GiB.
  MakeBitmap(wide, pf1bit, 65536, 8193);  // 64 MiB, 2 GiB and a row at 32 bits
  AllocationProbe probe;
  EXPECT_THROW(wide.SetPixelFormat(pf32bit), EOutOfResources);
  EXPECT_LT(probe.Largest(), 1u << 20);
  EXPECT_EQ(wide.PixelFormat(), pf1bit);
}

TEST(BitmapSize, ALargeStoreCostsOnlyThePagesItsPixelsReach) {
  // 1 GiB at 32 bits; the store is zero without a byte of it written.
  const ChildOutcome child = RunInChild([] {
    TBitmap bmp;
    MakeBitmap(bmp, pf32bit, 16384, 16384);
    bmp.Canvas()->SetPixels(16383, 16383, clWhite);
    const uint8_t* first = bmp.ScanLine(0);
    // Reading bytes that were never written must give zero, yet must not bring the whole store
    // into memory.
    const bool zero = first[0] == 0 && first[65535] == 0 && bmp.ScanLine(16383)[0] == 0;
    return std::string(zero && bmp.Canvas()->Pixels(16383, 16383) == clWhite ? "ok" : "wrong pixels");
  });
  ASSERT_TRUE(child.finished);
  EXPECT_EQ(child.report, "ok");
  ASSERT_GE(child.peakGrowth, 0) << "the child's peak resident size could not be read";
  // A negative peakGrowth means the size could not be read. The limit is 8 MiB plus what mapping 1
  // GiB costs.
  EXPECT_LT(static_cast<size_t>(child.peakGrowth), (8u << 20) + MappingOverhead(size_t{1} << 30));
}

TEST(BitmapAssign, CopyIsIndependentAndCarriesPaletteAndTransparency) {
  TBitmap src;
  MakeBitmap(src, pf8bit, 4, 3);
  src.SetPalette(MakePalette({clBlack, clRed, clLime}));
  src.Canvas()->SetPixels(1, 2, clRed);
  src.SetTransparent(true);
  src.SetTransparentColor(clLime);

  TBitmap copy;
  copy.Assign(&src);
  EXPECT_EQ(copy.Width(), 4);
  EXPECT_EQ(copy.Height(), 3);
  EXPECT_EQ(copy.PixelFormat(), pf8bit);
  EXPECT_TRUE(copy.Transparent());
  EXPECT_EQ(copy.TransparentColor(), clLime);
  // Setting a transparent colour has switched the source to tmFixed, and the copy keeps that mode.
  EXPECT_EQ(copy.TransparentMode(), tmFixed);
  ASSERT_NE(copy.Palette(), nullptr);
  // The copy gets its own palette handle, so replacing either palette leaves the other alone.
  EXPECT_NE(copy.Palette(), src.Palette());
  EXPECT_EQ(PaletteEntryCount(copy.Palette()), 3);
  EXPECT_EQ(copy.Canvas()->Pixels(1, 2), clRed);

  copy.Canvas()->SetPixels(1, 2, clLime);
  copy.SetPalette(MakePalette({clWhite}));
  EXPECT_EQ(src.Canvas()->Pixels(1, 2), clRed);
  EXPECT_EQ(PaletteEntryCount(src.Palette()), 3);
  src.Canvas()->SetPixels(0, 0, clLime);
  // The copy's palette now has one white entry, and its pixel (0, 0) is still index 0, so it reads
  // white whatever the source does.
  EXPECT_EQ(copy.Canvas()->Pixels(0, 0), clWhite);
}

TEST(BitmapAssign, NothingEmptiesAndOtherSourcesAreAskedToAssignThemselves) {
  TBitmap bmp;
  MakeBitmap(bmp, pf24bit, 2, 2);
  // Assigning from nullptr empties the bitmap.
  bmp.Assign(nullptr);
  EXPECT_TRUE(bmp.Empty());

  TStringList list;
  try {
    bmp.Assign(&list);
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    // The message names the source class and then the target class.
    EXPECT_EQ(e.Message(), FormatMessage(PlatformText::AssignError, "TStringList", "TBitmap"));
  }
}

TEST(BitmapTransparency, AutoModeTakesTheBottomLeftPixel) {
  TBitmap bmp;
  MakeBitmap(bmp, pf24bit, 3, 3);
  // In auto mode the colour comes from the bottom-left pixel, (0, Height - 1).
  bmp.Canvas()->SetPixels(0, 2, clAqua);
  EXPECT_EQ(bmp.TransparentMode(), tmAuto);
  EXPECT_EQ(bmp.TransparentColor(), clAqua);
  bmp.SetTransparentColor(clRed);
  EXPECT_EQ(bmp.TransparentMode(), tmFixed);
  EXPECT_EQ(bmp.TransparentColor(), clRed);
  // Returning to auto reads the pixel again rather than keeping clRed.
  bmp.SetTransparentMode(tmAuto);
  EXPECT_EQ(bmp.TransparentColor(), clAqua);
}

TEST(BitmapEvents, ChangesThroughTheBitmapFireOnChangeWithItAsSender) {
  TBitmap bmp;
  int calls = 0;
  TObject* sender = nullptr;
  bmp.OnChange = [&](TObject* s) {
    ++calls;
    sender = s;
  };
  bmp.SetSize(2, 2);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sender, &bmp);
  EXPECT_TRUE(bmp.Modified);
  // Each of these three calls sets a value the bitmap already has.
  bmp.SetSize(2, 2);
  bmp.SetPixelFormat(pfDevice);
  bmp.SetTransparent(false);
  EXPECT_EQ(calls, 1) << "no change, no event";
  bmp.SetPixelFormat(pf8bit);
  bmp.Canvas()->SetPixels(0, 0, clRed);
  bmp.SetTransparent(true);
  TBitmap other;
  bmp.Assign(&other);
  // Four more events: the format change, the drawn pixel, the transparency change, and Assign from
  // an empty bitmap.
  EXPECT_EQ(calls, 5);
}

// The cell lists must give exactly what a search of the whole palette gives,
// ties to the first entry included.
TEST(BitmapPalette, NearestEntryMatchesASearchOfTheWholePalette) {
  uint32_t seed = 99;
  // An xorshift generator with a fixed seed, so every run tests the same palettes and colours.
  auto next = [&] {
    seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
    return seed;
  };
  for (int count : {1, 2, 3, 16, 100, 256}) {
    SCOPED_TRACE(count);
    pixfmt::ColorTable table;
    table.Count = count;
    // Every seventh byte is 128, so equal channel values, and equal distances, happen often.
    for (int i = 0; i < count * 3; ++i) table.Bgr[i] = static_cast<uint8_t>(i % 7 == 0 ? 128 : next());
    if (count > 3) std::memcpy(&table.Bgr[3], &table.Bgr[0], 3);  // a duplicate: the first must win
    pixfmt::NearestIndex nearest(table);
    for (int n = 0; n < 20000; ++n) {
      const uint32_t c = next();
      const int r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
      int best = 1 << 24, want = 0;
      for (int i = 0; i < count; ++i) {
        // The reference distance is the sum of absolute channel differences; Bgr holds blue,
        // green, red, so byte 3i+2 is red.
        int d = std::abs(table.Bgr[3 * i + 2] - r) + std::abs(table.Bgr[3 * i + 1] - g) + std::abs(table.Bgr[3 * i] - b);
        // The strict comparison keeps the lowest index among equally near entries, including the
        // duplicate at index 1.
        if (d < best) best = d, want = i;
      }
      ASSERT_EQ(nearest.Find(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)), want)
          << "colour " << r << "," << g << "," << b;
    }
  }
}

// Rows wider than a slice convert a slice at a time: every pixel lands, and
// no buffer beside the new store is as large as a row of blue-green-red
// bytes (12 MB here, three times the new store).
TEST(BitmapConversion, WideRowsConvertInSlicesWithoutARowOfColourBytes) {
  // At 1 bit a row is 500000 bytes; at 4 bits it is 2000000. A row of colour bytes would be 3 x
  // width, 12 MB.
  constexpr int width = 4000000;
  TBitmap bmp;
  MakeBitmap(bmp, pf1bit, width, 2);
  // White pixels sit at both ends of the row and on either side of 65536 and 131072.
  const int white[] = {0, 65535, 65536, 131073, width - 1};
  for (int x : white) bmp.Canvas()->SetPixels(x, 1, clWhite);
  bmp.Canvas()->SetPixels(width - 2, 0, clWhite);
  AllocationProbe probe;
  bmp.SetPixelFormat(pf4bit);
  EXPECT_LT(probe.Largest(), size_t{3} * width) << "a buffer as large as a row of colour bytes";
  int count = 0;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < width; ++x) count += bmp.PixelColor(x, y) == clWhite;
  // Five white pixels in row 1 plus one in row 0; any stray white elsewhere raises the count.
  EXPECT_EQ(count, 6);
  for (int x : white) EXPECT_EQ(bmp.PixelColor(x, 1), clWhite) << "pixel " << x;
  EXPECT_EQ(bmp.PixelColor(width - 2, 0), clWhite);
}

// A 1-bit row of 800,000,000 pixels is 100 MB, but 2.4 GB as blue-green-red
// bytes, and its offsets as such pass 2^31. Drawing a few pixels from far
// along it decodes only a window around them.
TEST(BitmapDraw, PixelsFarAlongARowWiderThanAThirdOf2To31DrawFromAWindow) {
  constexpr int width = 800000000, from = 750000003;
  // The test is skipped, not failed, when free memory is below 1 GiB.
  const int64_t available = AvailableMemoryBytes();
  if (available < (int64_t{1} << 30))
    GTEST_SKIP() << "needs 1 GiB of free memory; the machine has " << (available >> 20) << " MiB";
  // As colour bytes, from x 3 is 2250000009, which is past 2^31, so offsets into a decoded row
  // would overflow int.
  const ChildOutcome child = RunInChild([] {
    TBitmap source;
    MakeBitmap(source, pf1bit, width, 1);
    source.Canvas()->SetPixels(from + 1, 0, clWhite);
    source.Canvas()->SetPixels(from + 98, 0, clWhite);
    TBitmap target;
    MakeBitmap(target, pf24bit, 100, 1);
    AllocationProbe probe;
    // The copied pixels are 100 wide from `from`, so the white pixels at from+1 and from+98 land
    // at x 1 and 98.
    target.Canvas()->CopyRect(Rect(0, 0, 100, 1), *source.Canvas(), Rect(from, 0, from + 100, 1));
    const size_t largest = probe.Largest();
    std::string report;
    for (int x = 0; x < 100; ++x) {
      const TColor want = x == 1 || x == 98 ? clWhite : clBlack;
      if (target.PixelColor(x, 0) != want) report += "pixel " + std::to_string(x) + " wrong; ";
    }
    // The child reports every problem as text, because its failures cannot reach the runner as
    // assertions.
    if (largest >= (size_t{1} << 20)) report += "an allocation of " + std::to_string(largest) + " bytes";
    return report.empty() ? std::string("ok") : report;
  });
  ASSERT_TRUE(child.finished);
  EXPECT_EQ(child.report, "ok");
  ASSERT_GE(child.peakGrowth, 0) << "the child's peak resident size could not be read";
  // The limit is 64 MiB plus the cost of mapping the 100 MB source store, so most of that store
  // must never be touched.
  EXPECT_LT(static_cast<size_t>(child.peakGrowth), (64u << 20) + MappingOverhead(width / 8))
      << child.peakGrowth / 1024 << " KiB touched";
}

// A source row wider than the slices the drawing works in, drawn one to one,
// shrunk (so far that each slice of the view takes pixels many slices of the
// source apart) and with its white left out: every pixel is the one a plain
// nearest-neighbour map names, and no buffer grows with the row.
TEST(BitmapDraw, RowsWiderThanASliceDrawPixelForPixelWithoutRowSizedBuffers) {
  constexpr int width = 1000000, height = 2;
  TBitmap source;
  // Each 1-bit row is 125000 bytes of pseudo-random bits from the xorshift generator.
  MakeBitmap(source, pf1bit, width, height);
  uint32_t seed = 4321;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = source.ScanLine(y);
    for (int64_t i = 0; i < source.RowBytes(); ++i) {
      seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
      row[i] = static_cast<uint8_t>(seed >> 11);
    }
  }
  struct Row {
    const char* name;
    TPixelFormat format;
    int width, height;
    bool transparent;
  } rows[] = {
      {"one to one on 24 bits", pf24bit, width, height, false},
      {"shrunk on 32 bits", pf32bit, 777, 3, false},
      {"shrunk past a slice a pixel on 24 bits", pf24bit, 7, 2, false},
      {"one to one on 8 bits, white left out", pf8bit, width, height, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TBitmap target;
    MakeBitmap(target, r.format, r.width, r.height);
    // The red fill shows wherever a left-out white source pixel leaves the target untouched.
    target.Canvas()->Brush.Color = clRed;
    target.Canvas()->FillRect(Rect(0, 0, r.width, r.height));
    source.SetTransparent(r.transparent);
    // For the rows that are not transparent, the transparent colour has no effect.
    source.SetTransparentColor(clWhite);
    AllocationProbe probe;
    target.Canvas()->StretchDraw(Rect(0, 0, r.width, r.height), &source);
    EXPECT_LT(probe.Largest(), size_t{1} << 20);
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        // The product is taken in 64 bits because 999999 x 1000000 overflows int. Shrunk to width
        // 7, x = 3 reads source pixel 3000000 / 7 = 428571; shrunk to height 3, y = 0, 1, 2 read
        // source rows 0, 0, 1.
        const TColor from = source.PixelColor(static_cast<int>(int64_t{x} * width / r.width), y * height / r.height);
        const TColor want = r.transparent && from == clWhite ? clRed : from;
        ASSERT_EQ(target.PixelColor(x, y), want) << "pixel " << x << ", " << y;
      }
  }
}
