/*
 * Tests the bitmap helper functions: scan-line size, nearest-colour search over palette entries
 * and palette handles, conversions between palette entries, colours and RGBQUADs, grey ramps, and
 * the mapping between bit depths and pixel formats. PaletteHandle deletes its palette when it
 * leaves scope, and MakePalette fills n entries with a known pattern.
 */
#include <gtest/gtest.h>

#include <vector>

#include "PixStream.h"
#include "SFunc.h"

namespace {

struct PaletteHandle {
  explicit PaletteHandle(HPALETTE h) : h(h) {}
  ~PaletteHandle() { DeleteObject(h); }
  HPALETTE h;
};

PaletteHandle MakePalette(int n) {
  std::vector<PALETTEENTRY> e(static_cast<size_t>(n));
  // Entry i has red i truncated to a byte, green i >> 8 and blue 100, so entry 300 is (44, 1,
  // 100).
  for (int i = 0; i < n; ++i) e[static_cast<size_t>(i)] = {uint8_t(i), uint8_t(i >> 8), uint8_t(100), 0};
  return PaletteHandle(CreatePaletteFromEntries(e.data(), n));
}

}  // namespace

// Row bytes are width times bits, rounded up to a multiple of four: 5 pixels at 24 bits are 15
// bytes, giving 16, and 33 pixels at 1 bit need 5 bytes, giving 8.
TEST(ScanLineSize, RoundsRowBytesUpToFour) {
  struct Row { const char* name; int64_t width, bits, expected; };
  const Row rows[] = {
      {"1 px at 1 bit", 1, 1, 4},     {"3 px at 24 bits", 3, 24, 12}, {"5 px at 24 bits", 5, 24, 16},
      {"33 px at 1 bit", 33, 1, 8},   {"101 px at 8 bits", 101, 8, 104}, {"empty", 0, 24, 0},
      {"8 px at 1 bit", 8, 1, 4},     {"31 px at 1 bit", 31, 1, 4},  {"7 px at 16 bits", 7, 16, 16},
      {"100 px at 24 bits", 100, 24, 300},
      // Would wrap in 32 bits: the largest width at 64 bits a pixel.
      {"2^31-1 px at 64 bits", 2147483647, 64, 17179869176},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ScanLineSize(r.width, r.bits), r.expected);
  }
}

// Black matches entry 1 exactly, so entry 2, also black, is never chosen; in the tie both entries
// lie 10 from black and index 0 wins, and a count of 0 answers 0.
TEST(NearestColorIndex, ExactMatchEndsAtOnceAndTiesGoToTheFirst) {
  const PALETTEENTRY grey[] = {{10, 10, 10, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  EXPECT_EQ(NearestColorIndex(grey, clBlack, 3), 1);
  const PALETTEENTRY tie[] = {{10, 0, 0, 0}, {0, 10, 0, 0}};
  EXPECT_EQ(NearestColorIndex(tie, clBlack, 2), 0);
  EXPECT_EQ(NearestColorIndex(tie, clBlack, 0), 0);
  // Distances run in both directions per channel: (250, 5, 5) is nearer (255, 0, 0) than (0, 0, 0).
  const PALETTEENTRY far[] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {200, 200, 200, 0}};
  EXPECT_EQ(NearestColorIndex(far, RGB(250, 5, 5), 3), 1);
  EXPECT_EQ(NearestColorIndex(far, RGB(190, 210, 199), 3), 2);
}

// Both colours differ only in their top byte: 0x7F090909 must still match (9, 9, 9), and
// 0xFF030201 reads as red 1, green 2, blue 3, the first entry.
TEST(NearestColorIndex, BitsAboveTheBlueByteAreIgnored) {
  const PALETTEENTRY e[] = {{1, 2, 3, 0}, {9, 9, 9, 0}};
  EXPECT_EQ(NearestColorIndex(e, static_cast<TColor>(0x7F090909), 2), 1);
  EXPECT_EQ(NearestColorIndex(e, static_cast<TColor>(0xFF030201), 2), 0);
}

// An empty palette and a null handle both give -1; of 300 entries only the first 256 are searched,
// so RGB(44, 1, 100) lands on entry 44, which differs by 1 in green.
TEST(NearestPaletteIndex, LooksAtTheFirst256EntriesOnly) {
  PaletteHandle none(CreatePaletteFromEntries(nullptr, 0));
  EXPECT_EQ(NearestPaletteIndex(none.h, clBlack), -1);
  EXPECT_EQ(NearestPaletteIndex(nullptr, clBlack), -1);
  PaletteHandle big = MakePalette(300);  // entry i is (i mod 256, i div 256, 100)
  EXPECT_EQ(NearestPaletteIndex(big.h, RGB(44, 1, 100)), 44);  // entry 300 would match exactly
  EXPECT_EQ(NearestPaletteIndex(big.h, RGB(7, 0, 100)), 7);
}

// Indices 16 and -1 lie outside the 16 entries and give -1; the quads read back swap red and blue
// into RGBQUAD order with reserved 0, and quads past the palette keep their 7 fill.
TEST(PaletteHelpers, EntryColorAndQuadsKeepTheirByteOrders) {
  PaletteHandle p = MakePalette(16);
  EXPECT_EQ(PaletteEntryColor(p.h, 5), RGB(5, 0, 100));
  EXPECT_EQ(PaletteEntryColor(p.h, 16), -1);
  EXPECT_EQ(PaletteEntryColor(p.h, -1), -1);

  RGBQUAD quads[256];
  for (RGBQUAD& q : quads) q = {7, 7, 7, 7};
  EXPECT_EQ(GetPaletteRGBQuads(p.h, quads), 16);
  EXPECT_EQ(quads[3].rgbBlue, 100);
  EXPECT_EQ(quads[3].rgbGreen, 0);
  EXPECT_EQ(quads[3].rgbRed, 3);
  EXPECT_EQ(quads[3].rgbReserved, 0);
  EXPECT_EQ(quads[16].rgbRed, 7);
  EXPECT_EQ(quads[255].rgbReserved, 7);

  PaletteHandle none(CreatePaletteFromEntries(nullptr, 0));
  EXPECT_EQ(GetPaletteRGBQuads(none.h, quads), 0);
  EXPECT_EQ(quads[0].rgbRed, 0);  // untouched from the 16-entry read
}

// Quad {1, 2, 3, 9} is blue 1, green 2, red 3, so the second quad becomes red 6, green 5, blue 4
// with flags 0; a count of 0 still gives a handle, with no entries.
TEST(PaletteHelpers, CreateFromQuadsTurnsBlueGreenRedIntoRedGreenBlue) {
  const RGBQUAD q[] = {{1, 2, 3, 9}, {4, 5, 6, 9}};
  PaletteHandle p(CreatePaletteFromRGBQuads(q, 2));
  ASSERT_NE(p.h, nullptr);
  PALETTEENTRY e[2];
  ASSERT_EQ(GetPaletteEntries(p.h, 0, 2, e), 2u);
  EXPECT_EQ(e[1].peRed, 6);
  EXPECT_EQ(e[1].peGreen, 5);
  EXPECT_EQ(e[1].peBlue, 4);
  EXPECT_EQ(e[1].peFlags, 0);
  PaletteHandle empty(CreatePaletteFromRGBQuads(q, 0));
  ASSERT_NE(empty.h, nullptr);
  EXPECT_EQ(PaletteEntryCount(empty.h), 0);
}

// Depths 1, 2 and 4 give 2, 4 and 16 entries with steps 255, 85 and 17, so the last entry is
// always 255; depths 8, 16 and 0 give 256 entries.
TEST(PaletteHelpers, GreyRampsPerDepth) {
  struct Row { const char* name; int bits, entries, step; };
  const Row rows[] = {{"1 bit", 1, 2, 255}, {"2 bits", 2, 4, 85}, {"4 bits", 4, 16, 17},
                      {"8 bits", 8, 256, 1}, {"16 bits", 16, 256, 1}, {"0 bits", 0, 256, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RGBQUAD q[256] = {};
    ASSERT_EQ(FillGrayRGBQuads(q, r.bits), r.entries);
    for (int k = 0; k < r.entries; ++k) {
      ASSERT_EQ(q[k].rgbRed, k * r.step);
      ASSERT_EQ(q[k].rgbGreen, k * r.step);
      ASSERT_EQ(q[k].rgbBlue, k * r.step);
      ASSERT_EQ(q[k].rgbReserved, 0);
    }
    EXPECT_EQ(q[r.entries - 1].rgbRed, 255);
  }
}

// Depths without their own format (0, 2, 48) map to pf24bit; pfDevice and the out-of-range value
// 12 map to 24 bits, and pfCustom to 15.
TEST(PixelFormats, BitsToFormatAndBack) {
  const std::pair<int, TPixelFormat> toFormat[] = {{1, pf1bit},  {4, pf4bit},  {8, pf8bit},  {15, pf15bit},
                                                   {16, pf16bit}, {32, pf32bit}, {24, pf24bit}, {0, pf24bit},
                                                   {2, pf24bit},  {48, pf24bit}};
  for (auto [bits, format] : toFormat) {
    SCOPED_TRACE(bits);
    EXPECT_EQ(BitsToPixelFormat(bits), format);
  }
  const std::pair<TPixelFormat, int> toBits[] = {{pfDevice, 24}, {pf1bit, 1},   {pf4bit, 4},  {pf8bit, 8},
                                                 {pf15bit, 15},  {pf16bit, 16}, {pf24bit, 24}, {pf32bit, 32},
                                                 {pfCustom, 15}, {static_cast<TPixelFormat>(12), 24}};
  for (auto [format, bits] : toBits) {
    SCOPED_TRACE(format);
    EXPECT_EQ(PixelFormatToBits(format), bits);
  }
}
