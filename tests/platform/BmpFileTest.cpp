/*
 * Checks how the bitmap reads and writes BMP data through streams and files. Build assembles the
 * bytes of a BMP field by field from a BmpFields description, so the reader is tested on files its
 * own writer did not make. Load and Save pass bytes through a TMemoryStream, and Patched and
 * Truncated derive damaged files from the sound fixtures such as Sound8. The tests cover round
 * trips of each pixel format, header kinds, bit fields and RLE decoding, and RLE clipped at the
 * image's edges. They also cover refusal of hostile or cut files with the invalid-bitmap error
 * under an allocation bound, and a format-only load that must agree with a full load. RleRowFile
 * shares one large prefix so that rows near 2^31 pixels wide stay cheap to test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "AllocationProbe.h"
#include "Graphics.h"
#include "PixelFormatNames.h"
#include "TempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits of v, low byte first, so that every header field Build writes is
// little-endian as BMP lays it out.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Writes the low half and then the high half, giving four little-endian bytes: 0x12345678 becomes
// 78 56 34 12.
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v);
  Put16(b, v >> 16);
}
// Reads four little-endian bytes back. The top byte is cast to uint32_t before the shift by 24, so
// a byte of 0x80 or more does not shift into the sign bit of int.
uint32_t Get32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// A BMP file written field by field, independent of the bitmap's own writer.
struct BmpFields {
  // The defaults describe a 1 x 1, 24-bit, uncompressed file with a 40-byte header, and each
  // fixture overrides only what it needs. Width and Height are signed, and a negative Height is
  // written as it stands.
  int32_t Width = 1;
  int32_t Height = 1;
  uint16_t Bits = 24;
  uint32_t Compression = 0;
  uint32_t HeaderSize = 40;        // 12 for the core header
  // Build writes each entry low byte first, which is blue, green, red, and adds a zero fourth byte
  // except after a core header.
  std::vector<uint32_t> Palette;   // 0x00RRGGBB
  std::vector<uint32_t> Masks;     // after a 40-byte header, or inside a longer one
  // Written at offset 46 of a 40-byte or longer header. Zero leaves the entry count to the reader.
  uint32_t ClrUsed = 0;
  // Copied verbatim after the tables, with row padding or RLE codes included. Its length is also
  // written as the image size at offset 34.
  Bytes Data;
};

// Computes offBits first because the file header holds both the file size and the pixel offset
// before any later field. For Sound8 the offset is 14 + 40 + 0 + 4 x 4 = 70, and with 8 data bytes
// the file size is 78.
Bytes Build(const BmpFields& s) {
  const bool core = s.HeaderSize == 12;
  // Masks take room of their own only after exactly a 40-byte header. Inside a longer header they
  // fill its tail, so there they add nothing to the offset.
  const uint32_t maskBytes = s.HeaderSize == 40 ? static_cast<uint32_t>(s.Masks.size() * 4) : 0;
  const uint32_t paletteBytes = static_cast<uint32_t>(s.Palette.size() * (core ? 3 : 4));
  const uint32_t offBits = 14 + s.HeaderSize + maskBytes + paletteBytes;
  Bytes b;
  b.push_back('B');
  b.push_back('M');
  // The file size goes at offset 2, four zero bytes at 6, and the pixel offset at 10. Patched rows
  // address these fields by those offsets.
  Put32(b, offBits + static_cast<uint32_t>(s.Data.size()));
  Put32(b, 0);
  Put32(b, offBits);
  // The header size goes at 14. After it come width at 18, height at 22, planes at 26, bits at 28,
  // compression at 30, image size at 34, ClrUsed at 46 and a zero at 50.
  Put32(b, s.HeaderSize);
  if (core) {
    // Core fields are 16 bits wide, so only the low 16 bits of the width and height are kept.
    Put16(b, static_cast<uint32_t>(s.Width));
    Put16(b, static_cast<uint32_t>(s.Height));
    Put16(b, 1);
    Put16(b, s.Bits);
  } else {
    Put32(b, static_cast<uint32_t>(s.Width));
    Put32(b, static_cast<uint32_t>(s.Height));
    Put16(b, 1);
    Put16(b, s.Bits);
    Put32(b, s.Compression);
    // The image size is the length of Data as given, with padding and RLE codes counted. For RLE
    // this bounds how many coded bytes the reader may take.
    Put32(b, static_cast<uint32_t>(s.Data.size()));
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, s.ClrUsed);
    Put32(b, 0);
    // Counts the header bytes past the 40 already written: 0 for a 40-byte header and 68 for 108.
    // For the v4 fixture, 12 of those bytes take the three masks and 56 zeros follow.
    size_t extra = s.HeaderSize - 40;
    for (size_t i = 0; i < s.Masks.size() && extra >= 4; ++i, extra -= 4) Put32(b, s.Masks[i]);
    b.insert(b.end(), extra, 0);
    // After a 40-byte header the masks sit between the header and the palette, where maskBytes
    // already counted them in offBits.
    if (s.HeaderSize == 40)
      for (uint32_t m : s.Masks) Put32(b, m);
  }
  // A fourth zero byte is added only for headers other than core, which matches the 3 or 4 bytes
  // per entry counted in paletteBytes.
  for (uint32_t c : s.Palette) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
    b.push_back(static_cast<uint8_t>(c >> 16));
    if (!core) b.push_back(0);
  }
  // The pixels come last, starting exactly at offBits, unless a test patches the offset
  // afterwards.
  b.insert(b.end(), s.Data.begin(), s.Data.end());
  return b;
}

// The stream is rewound after the write, because WriteBuffer leaves its position at the end and
// LoadFromStream reads from the current position.
void Load(TBitmap& bmp, const Bytes& file) {
  TMemoryStream stream;
  stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  stream.SetPosition(0);
  bmp.LoadFromStream(stream);
}

// Copies the whole of what SaveToStream wrote. An empty bitmap gives an empty vector, and the
// tests rely on that.
Bytes Save(TBitmap& bmp) {
  TMemoryStream stream;
  bmp.SaveToStream(stream);
  return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

// Lists the colours top row first, left to right, which is the order every expected-pixel table
// uses.
std::vector<TColor> AllPixels(const TBitmap& bmp) {
  std::vector<TColor> out;
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x) out.push_back(bmp.PixelColor(x, y));
  return out;
}

// Reads up to 256 entries and then shrinks to the count GetPaletteEntries returns, so two palettes
// compare by length as well as by content.
std::vector<PALETTEENTRY> EntriesOf(HPALETTE palette) {
  std::vector<PALETTEENTRY> e(256);
  e.resize(GetPaletteEntries(palette, 0, 256, e.data()));
  return e;
}

// Changes the little-endian field at Offset, checking first that it holds
// what the sound file should hold there.
Bytes Patched(Bytes file, size_t offset, uint32_t expected, uint32_t value, int width = 4) {
  // Reads the field low byte first over width bytes (2 or 4), and the EXPECT flags the fixture if
  // Build's layout ever moves the field. For example, Patched(sound, 10, 70, 5000) moves the pixel
  // offset of the 78-byte file far past its end. at() throws on an offset outside the file.
  uint32_t old = 0;
  for (int i = 0; i < width; ++i) old |= static_cast<uint32_t>(file.at(offset + i)) << (8 * i);
  EXPECT_EQ(old, expected) << "fixture drifted at byte " << offset;
  for (int i = 0; i < width; ++i) file[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  return file;
}

// Keeps the first size bytes. A size of 0 gives an empty file.
Bytes Truncated(Bytes file, size_t size) {
  file.resize(size);
  return file;
}

// 3 x 2 pixels, 8 bits, 4 palette entries.
BmpFields Sound8() {
  // Each row of 3 index bytes is padded to 4. The bottom row {1, 2, 3} reads as red, lime, blue
  // and the top row {3, 2, 1} as blue, lime, red. Palette entries run from 54 to 70 and the pixels
  // from 70 to 78.
  BmpFields s;
  s.Width = 3;
  s.Height = 2;
  s.Bits = 8;
  s.Palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  s.ClrUsed = 4;
  s.Data = {1, 2, 3, 0, 3, 2, 1, 0};  // bottom row first
  return s;
}

// 4 x 2 pixels, RLE8: a run of two on the bottom row, a delta along it and
// an end of bitmap.
BmpFields SoundRle8() {
  // Codes 2, 1 paint two pixels of index 1 (red) on the bottom row. Then 0, 2, 1, 0 moves one
  // pixel right and 0, 1 ends the bitmap. The top row is never written and stays index 0, black.
  // The palette and ClrUsed 4 come from Sound8.
  BmpFields s = Sound8();
  s.Width = 4;
  s.Compression = 1;
  s.Data = {2, 1, 0, 2, 1, 0, 0, 1};
  return s;
}

// 2 x 1 pixels, 1 bit, a core header with a three-byte palette.
BmpFields Core1() {
  // Data 0x40 is 01000000 in binary, so the first pixel takes index 0 and the second index 1, with
  // the row padded to four bytes. The offset is 14 + 12 + 2 x 3 = 32.
  BmpFields s;
  s.HeaderSize = 12;
  s.Width = 2;
  s.Bits = 1;
  s.Palette = {0x112233, 0x445566};
  s.Data = {0x40, 0, 0, 0};
  return s;
}

// 2 x 1 pixels, red and lime in 16-bit 5-6-5 fields after a 40-byte header.
BmpFields Masked565() {
  // The words 0xF800 and 0x07E0, stored low byte first, are full red and full green under the
  // 5-6-5 masks. The 12 mask bytes bring the offset to 66.
  BmpFields s;
  s.Width = 2;
  s.Bits = 16;
  s.Compression = 3;
  s.Masks = {0xF800, 0x07E0, 0x001F};
  s.Data = {0x00, 0xF8, 0xE0, 0x07};
  return s;
}

}  // namespace

// Each format is filled with pseudo-random colours, saved, checked at fixed header offsets and
// loaded back. pfDevice comes back as pf24bit, and only pf16bit is written with bit fields
// (compression 3).
TEST(BmpFile, EveryFormatSurvivesASaveAndALoad) {
  const TPixelFormat formats[] = {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfDevice};
  for (TPixelFormat f : formats) {
    SCOPED_TRACE(FormatName(f));
    TBitmap bmp;
    bmp.SetPixelFormat(f);
    // At 24 bits a row of 7 takes 21 bytes and is padded to 24. At 1 bit it takes one byte and is
    // padded to 4.
    bmp.SetSize(7, 5);  // odd sizes leave padding in every format
    // Only pf8bit gets a palette set here: 40 entries, fewer than 256. The reload must keep
    // exactly that many entries, because the sizes are compared below.
    if (f == pf8bit) {
      std::vector<PALETTEENTRY> e;
      for (int i = 0; i < 40; ++i) e.push_back({static_cast<uint8_t>(i * 6), static_cast<uint8_t>(255 - i), 7, 0});
      bmp.SetPalette(CreatePaletteFromEntries(e.data(), 40));
    }
    // A fixed seed makes the colours the same on every run. Bits 8 and up of each state are masked
    // to 24 bits of colour.
    uint32_t seed = 12345;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        seed = seed * 1103515245 + 12345;
        bmp.Canvas()->SetPixels(x, y, static_cast<TColor>((seed >> 8) & 0xFFFFFF));
      }
    const Bytes file = Save(bmp);
    // A 14-byte file header and a 40-byte info header come before any table or pixel.
    ASSERT_GT(file.size(), 54u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    // The size field at offset 2 must equal the number of bytes written.
    EXPECT_EQ(Get32(file, 2), file.size());
    // A positive height at offset 22 means rows are stored bottom-up.
    EXPECT_EQ(static_cast<int32_t>(Get32(file, 22)), 5) << "bottom-up";
    EXPECT_EQ(Get32(file, 30), f == pf16bit ? 3u : 0u) << "compression";

    TBitmap loaded;
    Load(loaded, file);
    EXPECT_EQ(loaded.PixelFormat(), f == pfDevice ? pf24bit : f);
    EXPECT_EQ(loaded.Width(), 7);
    EXPECT_EQ(loaded.Height(), 5);
    // The reload is compared with the saved bitmap's own PixelColor rather than with the colours
    // that were set, since formats with fewer bits hold those colours only approximately.
    EXPECT_EQ(AllPixels(loaded), AllPixels(bmp));
    // Entries are compared on red, green and blue only; their flags are not compared.
    const auto want = EntriesOf(bmp.Palette()), got = EntriesOf(loaded.Palette());
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].peRed, want[i].peRed);
      EXPECT_EQ(got[i].peGreen, want[i].peGreen);
      EXPECT_EQ(got[i].peBlue, want[i].peBlue);
    }
  }
}

// A 4-bit bitmap given a palette of zero entries must reload with the 16 entries a 4-bit index can
// name, and pixel (0, 0) must read as black.
TEST(BmpFile, AnEmptyPaletteIsWrittenAsAFullBlackTable) {
  TBitmap bmp;
  bmp.SetPixelFormat(pf4bit);
  bmp.SetSize(2, 1);
  bmp.SetPalette(CreatePaletteFromEntries(nullptr, 0));
  TBitmap loaded;
  Load(loaded, Save(bmp));
  EXPECT_EQ(PaletteEntryCount(loaded.Palette()), 16);
  EXPECT_EQ(loaded.PixelColor(0, 0), clBlack);
}

// A round trip through a file in a temporary directory. A load of an absent file must then raise
// EFOpenError with the FOpenError text formatted with that path.
TEST(BmpFile, FilesAreSavedBesideTheTargetAndLoadedBack) {
  TempDir dir;
  const std::string name = dir.file("picture.bmp");
  TBitmap bmp;
  bmp.SetSize(3, 3);
  bmp.Canvas()->SetPixels(2, 0, clRed);
  bmp.SaveToFile(name);
  TBitmap loaded;
  loaded.LoadFromFile(name);
  EXPECT_EQ(loaded.PixelColor(2, 0), clRed);

  try {
    loaded.LoadFromFile(dir.file("missing.bmp"));
    ADD_FAILURE() << "no error";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), FormatMessage(PlatformText::FOpenError, dir.file("missing.bmp")));
  }
  // The failed open keeps the image loaded before it, so the red pixel at (2, 0) must still be
  // there.
  EXPECT_EQ(loaded.PixelColor(2, 0), clRed) << "a failed load changes nothing";
}

// TColor keeps red in its low byte, so a palette entry of 0x112233 (0x00RRGGBB) reads back as
// 0x332211.
TEST(BmpFile, KindsOfFileDecodeToTheirPixels) {
  struct Row {
    const char* name;
    BmpFields fields;
    TPixelFormat format;
    std::vector<TColor> pixels;  // top row first
  };
  BmpFields bottomUp24;
  bottomUp24.Width = 2;
  bottomUp24.Height = 2;
  // 2 x 2 at 24 bits: each row is 6 bytes padded to 8, and each pixel is blue, green, red. The
  // first stored row (the bottom) is red, lime and the second is blue, white.
  bottomUp24.Data = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
  BmpFields topDown24 = bottomUp24;
  // The same bytes with a negative height are read top-down, so the first stored row becomes the
  // top row and the expected order flips.
  topDown24.Height = -2;
  const BmpFields core8 = Core1();
  const BmpFields bits565 = Masked565();
  // 16 bits without compression reads as 5-5-5: 0x7C00 is full red and 0x03E0 is full green,
  // giving pf15bit.
  BmpFields plain16 = bits565;
  plain16.Compression = 0;
  plain16.Masks = {};
  plain16.Data = {0x00, 0x7C, 0xE0, 0x03};
  // 0x0F00 is full red, while 0x0078 holds green 7 and blue 8. Four-bit values are scaled by 17 to
  // 0x77 and 0x88, and the result is pf24bit.
  BmpFields bits444 = bits565;
  bits444.Masks = {0x0F00, 0x00F0, 0x000F};
  bits444.Data = {0x00, 0x0F, 0x78, 0x00};
  // Bytes {1, 2, 3, 0} form the word 0x00030201. The red mask 0xFF0000 gives red 3, green 2, blue
  // 1, and the standard masks keep pf32bit.
  BmpFields bits32 = bits565;
  bits32.Bits = 32;
  bits32.Masks = {0xFF0000, 0xFF00, 0xFF};
  bits32.Data = {1, 2, 3, 0, 4, 5, 6, 0};
  // With red taken from the low byte, the same bytes read as RGB(1, 2, 3), and the bitmap becomes
  // pf24bit.
  BmpFields swapped32 = bits32;
  swapped32.Masks = {0xFF, 0xFF00, 0xFF0000};
  // Build writes the three masks inside the 108-byte header right after its first 40 bytes and
  // fills the other 56 bytes with zeros.
  BmpFields v4 = bits565;
  v4.HeaderSize = 108;
  // A 5 x 2 image at 4 bits with RLE4 (compression 2) and the four colours of Sound8.
  BmpFields rle4;
  rle4.Width = 5;
  rle4.Height = 2;
  rle4.Bits = 4;
  rle4.Compression = 2;
  rle4.Palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  rle4.ClrUsed = 4;
  // bottom row: run of 5 alternating 1 and 2; top row: absolute 3, 0, 1 (two
  // bytes), then a delta of one pixel, then an end of bitmap.
  rle4.Data = {5, 0x12, 0, 0, 0, 3, 0x30, 0x10, 0, 2, 1, 0, 0, 1};

  Row rows[] = {
      {"24 bits bottom-up", bottomUp24, pf24bit, {clBlue, clWhite, clRed, clLime}},
      {"24 bits top-down", topDown24, pf24bit, {clRed, clLime, clBlue, clWhite}},
      {"core header with three-byte palette", core8, pf1bit, {0x332211, 0x665544}},
      {"8 bits with a short palette", Sound8(), pf8bit, {clBlue, clLime, clRed, clRed, clLime, clBlue}},
      {"16 bits plain is 5-5-5", plain16, pf15bit, {clRed, clLime}},
      {"16 bits 5-6-5 fields", bits565, pf16bit, {clRed, clLime}},
      {"16 bits 4-4-4 fields, scaled", bits444, pf24bit, {clRed, RGB(0, 0x77, 0x88)}},
      {"32 bits standard fields", bits32, pf32bit, {RGB(3, 2, 1), RGB(6, 5, 4)}},
      {"32 bits with red and blue swapped", swapped32, pf24bit, {RGB(1, 2, 3), RGB(4, 5, 6)}},
      {"108-byte header with its masks inside", v4, pf16bit, {clRed, clLime}},
      {"RLE8 run, absolute, end of line, delta, end", SoundRle8(), pf8bit,
       {clBlack, clBlack, clBlack, clBlack, clRed, clRed, clBlack, clBlack}},
      {"RLE4 alternating run and absolute nibbles", rle4, pf4bit,
       {clBlue, clBlack, clRed, clBlack, clBlack, clRed, clLime, clRed, clLime, clRed}},
  };
  // Each file must load without throwing and give the listed format and every pixel, top row
  // first.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TBitmap bmp;
    ASSERT_NO_THROW(Load(bmp, Build(r.fields)));
    EXPECT_EQ(bmp.PixelFormat(), r.format);
    EXPECT_EQ(AllPixels(bmp), r.pixels);
  }
}

// Trace: after the absolute run x is 3, and the run of 2 fills columns 3 and 4. The end of line
// moves to the middle row, which stays black. The delta then moves from column 0 of the middle row
// to column 2 of the top row, where one pixel of index 3 (blue) is drawn.
TEST(BmpFile, RleAbsoluteRunsAndDeltasPlacePixels) {
  BmpFields s = SoundRle8();
  s.Width = 5;
  s.Height = 3;
  // Bottom row: an absolute run of 3 pixels (padded to a word), then a run
  // of 2; an end of line; a delta of (2, 1) to the top row, column 2; a run
  // of 1 there; an end of bitmap.
  s.Data = {0, 3, 1, 2, 3, 0, 2, 2, 0, 0, 0, 2, 2, 1, 1, 3, 0, 1};
  TBitmap bmp;
  Load(bmp, Build(s));
  EXPECT_EQ(AllPixels(bmp), (std::vector<TColor>{clBlack, clBlack, clBlue, clBlack, clBlack,  //
                                                 clBlack, clBlack, clBlack, clBlack, clBlack,  //
                                                 clRed, clLime, clBlue, clLime, clLime}));
}

// RLE data as other writers give it, loaded from a file as both programs load
// one. What passes the bitmap's edge is clipped there: a widely used
// converter encodes each row's padding as pixels (a row of 61 as 64), and
// some writers end the data after the last row without an end of bitmap.
// Data that ends before the last row is full, inside a run or not, stays
// refused.
TEST(BmpFile, RleRunsAndMovesPastTheEdgeAreClipped) {
  // Each row gives the bit depth, size and raw RLE codes, and one hex string per row naming each
  // pixel's index. An empty list means the file must be refused.
  struct Row {
    const char* name;
    uint16_t bits;  // 8 or 4
    int32_t width, height;
    Bytes data;
    std::vector<std::string> pixels;  // palette indices in hex, top row first; none: refused
  } rows[] = {
      {"8 bits: a row of 1 encoded as 4 pixels", 8, 1, 2, {4, 3, 0, 0, 4, 5, 0, 0, 0, 1}, {"5", "3"}},
      {"8 bits: a row of 5 encoded as 8 pixels", 8, 5, 2, {8, 1, 0, 0, 8, 2, 0, 0, 0, 1}, {"22222", "11111"}},
      {"8 bits: a row of 9 encoded as 12 pixels in two runs", 8, 9, 1, {6, 4, 6, 7, 0, 0, 0, 1}, {"444444777"}},
      {"8 bits: a row of 61 encoded as 64 pixels", 8, 61, 1, {64, 5, 0, 0, 0, 1}, {std::string(61, '5')}},
      {"8 bits: a run of 5 on a row of 4", 8, 4, 2, {5, 1, 0, 1}, {"0000", "1111"}},
      {"8 bits: runs adding up past the row", 8, 4, 2, {3, 1, 2, 1, 0, 1}, {"0000", "1111"}},
      {"8 bits: a run on a full row draws nothing", 8, 3, 2, {3, 1, 2, 2, 0, 0, 1, 3, 0, 1}, {"300", "111"}},
      {"8 bits: an absolute run of 8 on a row of 7", 8, 7, 1, {0, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 1}, {"1234567"}},
      {"8 bits: an absolute run of 5 on a row of 4", 8, 4, 2, {0, 5, 1, 1, 1, 1, 1, 0, 0, 1}, {"0000", "1111"}},
      {"8 bits: an odd absolute run past the row keeps its word padding", 8, 2, 2,
       {0, 3, 5, 6, 7, 0, 0, 0, 2, 9, 0, 1}, {"99", "56"}},
      {"8 bits: every row and its end of line, no end of bitmap", 8, 3, 2, {3, 1, 0, 0, 3, 2, 0, 0}, {"222", "111"}},
      {"8 bits: a delta past the right edge, then the next row", 8, 4, 2,
       {1, 1, 0, 2, 9, 0, 1, 2, 0, 0, 4, 3, 0, 1}, {"3333", "1000"}},
      {"8 bits: a delta along the row past it", 8, 4, 2, {0, 2, 5, 0, 0, 1}, {"0000", "0000"}},
      {"8 bits: a delta up past the image", 8, 4, 2, {0, 2, 0, 2, 0, 1}, {"0000", "0000"}},
      {"8 bits: a delta past the top keeps the rows drawn", 8, 3, 2, {3, 1, 0, 2, 1, 7, 3, 2, 0, 1}, {"000", "111"}},
      {"8 bits: a delta past the top, no end of bitmap", 8, 2, 2, {2, 1, 0, 2, 0, 5}, {"00", "11"}},
      {"8 bits: a delta past both edges at once", 8, 2, 1, {1, 4, 0, 2, 200, 200, 2, 5, 0, 1}, {"40"}},
      {"8 bits: ends of line past the last row", 8, 2, 1, {2, 1, 0, 0, 0, 0, 2, 2, 0, 0, 0, 1}, {"11"}},
      {"8 bits: pixels past the last row", 8, 4, 2, {0, 0, 0, 0, 1, 1, 0, 1}, {"0000", "0000"}},
      {"8 bits: only ends of line, past the last row", 8, 4, 2, {0, 0, 0, 0, 0, 0, 0, 1}, {"0000", "0000"}},
      {"8 bits: an absolute run past the last row still takes its bytes", 8, 1, 1,
       {1, 1, 0, 0, 0, 3, 7, 7, 7, 0, 0, 1}, {"1"}},
      {"8 bits: data ending on the last row, before its end of line", 8, 3, 2, {3, 1, 0, 0, 3, 2}, {"222", "111"}},
      {"8 bits: an absolute run past the row cut short", 8, 2, 1, {0, 4, 1, 2}, {}},
      {"8 bits: data ending inside a run after the last row", 8, 1, 1, {1, 1, 0, 0, 0, 3, 7}, {"1"}},
      {"8 bits: a lone byte after the last row", 8, 1, 1, {1, 1, 0, 0, 5}, {"1"}},
      {"8 bits: data ending before the last row is full", 8, 3, 2, {3, 1, 0, 0, 2, 2}, {}},
      {"8 bits: data ending inside a run on the last row", 8, 3, 2, {3, 1, 0, 0, 0, 3, 2}, {}},
      {"4 bits: a row of 1 encoded as 8 pixels", 4, 1, 1, {8, 0x12, 0, 0, 0, 1}, {"1"}},
      {"4 bits: a row of 5 encoded as 8 pixels", 4, 5, 2, {8, 0x12, 0, 0, 8, 0x34, 0, 0, 0, 1}, {"34343", "12121"}},
      {"4 bits: a row of 9 encoded as 16 pixels", 4, 9, 1, {16, 0x9A, 0, 1}, {"9A9A9A9A9"}},
      {"4 bits: a run from an odd column past the row keeps its nibbles' order", 4, 4, 1,
       {1, 0x70, 5, 0x12, 0, 1}, {"7121"}},
      {"4 bits: an absolute run of 8 on a row of 3", 4, 3, 1, {0, 8, 0x12, 0x34, 0x56, 0x78, 0, 1}, {"123"}},
      {"4 bits: an odd absolute run past the row keeps its word padding", 4, 2, 2,
       {0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 2, 0x66, 0, 1}, {"66", "12"}},
      {"4 bits: every row and its end of line, no end of bitmap", 4, 3, 2,
       {3, 0x11, 0, 0, 3, 0x22, 0, 0}, {"222", "111"}},
      {"4 bits: a delta past the right edge, then the next row", 4, 6, 2,
       {2, 0x33, 0, 2, 8, 0, 2, 0x44, 0, 0, 6, 0x56, 0, 1}, {"565656", "330000"}},
      {"4 bits: ends of line past the last row", 4, 2, 1, {2, 0x11, 0, 0, 0, 0, 2, 0x22, 0, 1}, {"11"}},
      {"4 bits: an absolute run past the row cut short", 4, 3, 1, {0, 6, 0x12, 0x34}, {}},
  };
  // Every case is written to the same path and read with LoadFromFile, each write replacing the
  // one before.
  TempDir dir;
  const std::string name = dir.file("rle.bmp");
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.name) + ", " + std::to_string(r.width) + " x " + std::to_string(r.height));
    BmpFields s;
    s.Width = r.width;
    s.Height = r.height;
    s.Bits = r.bits;
    // Compression 1 is RLE8 and 2 is RLE4.
    s.Compression = r.bits == 8 ? 1 : 2;
    // Sixteen distinct entries with ClrUsed 16 make every index from 0 to 15 valid. The check
    // compares indices, not colours.
    for (uint32_t i = 0; i < 16; ++i) s.Palette.push_back(i * 0x0F0D0B);
    s.ClrUsed = 16;
    s.Data = r.data;
    const Bytes file = Build(s);
    TempDir::Write(name, std::string(file.begin(), file.end()));
    TBitmap bmp;
    // The bitmap starts at 2 x 2, so a refused load can be seen to leave it as it was.
    bmp.SetSize(2, 2);
    if (r.pixels.empty()) {
      try {
        bmp.LoadFromFile(name);
        ADD_FAILURE() << "loaded";
      } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), PlatformText::InvalidBitmap);
      }
      EXPECT_EQ(bmp.Width(), 2) << "a failed load leaves the bitmap as it was";
      continue;
    }
    // Guards the table itself: there must be one expected string per image row.
    ASSERT_EQ(static_cast<int32_t>(r.pixels.size()), r.height) << "table row";
    try {
      bmp.LoadFromFile(name);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "refused: " << e.what();
      continue;
    }
    ASSERT_EQ(bmp.PixelFormat(), r.bits == 8 ? pf8bit : pf4bit);
    ASSERT_EQ(bmp.Width(), r.width);
    ASSERT_EQ(bmp.Height(), r.height);
    for (int y = 0; y < r.height; ++y) {
      // At 8 bits each pixel is one byte. At 4 bits even columns take the high nibble and odd
      // columns the low one, so column 3 reads line[1] & 15.
      const uint8_t* line = bmp.ScanLine(y);
      std::string got;
      for (int x = 0; x < r.width; ++x)
        got += "0123456789ABCDEF"[r.bits == 8 ? line[x] & 15 : (line[x / 2] >> (x % 2 ? 0 : 4)) & 15];
      EXPECT_EQ(got, r.pixels[y]) << "row " << y << " from the top";
    }
  }
}

// Pixel data never overlaps the headers, the masks or the palette: an offset
// inside them (some converters give the size of the headers alone) means the
// data starts right after the palette; an offset at or past that point is
// taken as it stands. A core header, which has no colour count, has a table
// that ends where its pixels start.
TEST(BmpFile, APixelOffsetInsideTheTablesMeansTheDataStartsAfterThem) {
  // Uses 256 entries with ClrUsed 0, so the table runs to fullEnd = 54 + 256 x 4 = 1078, where
  // Build puts the pixels. Entry i is RGB(i, 255 - i, 7), so each pixel byte can be read from its
  // colour.
  BmpFields full = Sound8();
  full.Palette.clear();
  for (uint32_t i = 0; i < 256; ++i) full.Palette.push_back((i << 16) | ((255 - i) << 8) | 7);
  full.ClrUsed = 0;
  full.Data = {10, 200, 37, 0, 255, 1, 128, 0};  // bottom row first
  const uint32_t fullEnd = 54 + 256 * 4;
  auto entry = [](uint32_t i) { return RGB(i, 255 - i, 7); };
  // The top row, stored second, holds 255, 1, 128. The bottom row, stored first, holds 10, 200,
  // 37.
  const std::vector<TColor> fullPixels = {entry(255), entry(1), entry(128), entry(10), entry(200), entry(37)};
  // The gap file has four 0xEE bytes before the pixels. Build's offset does not depend on Data and
  // stays 1078, so the row patches it to 1082, and that offset, past the table, must be taken as
  // it stands.
  BmpFields gap = full;
  gap.Data.insert(gap.Data.begin(), {0xEE, 0xEE, 0xEE, 0xEE});
  const std::vector<TColor> soundPixels = {clBlue, clLime, clRed, clRed, clLime, clBlue};
  // A core header with only four 3-byte entries at 8 bits gives an offset of 14 + 12 + 12 = 38.
  // The table must be read as ending there, which gives four colours.
  BmpFields core8Short = Sound8();  // four entries of the 256 that 8 bits index
  core8Short.HeaderSize = 12;

  const struct {
    const char* name;
    Bytes file;
    std::vector<TColor> pixels;  // top row first
  } rows[] = {
      {"a full palette, the offset sound", Build(full), fullPixels},
      {"a full palette, the offset of the headers alone", Patched(Build(full), 10, fullEnd, 54), fullPixels},
      {"a full palette, an offset inside it", Patched(Build(full), 10, fullEnd, 54 + 100), fullPixels},
      {"a full palette, an offset one entry short", Patched(Build(full), 10, fullEnd, fullEnd - 4), fullPixels},
      {"a full palette, an offset of zero", Patched(Build(full), 10, fullEnd, 0), fullPixels},
      {"a full palette, an offset past a gap", Patched(Build(gap), 10, fullEnd, fullEnd + 4), fullPixels},
      {"a short palette, an offset inside the info header", Patched(Build(Sound8()), 10, 70, 20), soundPixels},
      {"bit fields, an offset inside the masks", Patched(Build(Masked565()), 10, 66, 58), {clRed, clLime}},
      {"a core header, an offset inside its three-byte palette", Patched(Build(Core1()), 10, 32, 26),
       {0x332211, 0x665544}},
      {"a core header with a table of the colours used, the offset after it", Build(core8Short),
       soundPixels},
      {"RLE8, the offset of the headers alone", Patched(Build(SoundRle8()), 10, 70, 54),
       {clBlack, clBlack, clBlack, clBlack, clRed, clRed, clBlack, clBlack}},
  };
  // Every row must load. A refusal is reported with its message, and the loop goes on to the next
  // row.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TBitmap bmp;
    try {
      Load(bmp, r.file);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "refused: " << e.what();
      continue;
    }
    EXPECT_EQ(AllPixels(bmp), r.pixels);
  }
}

TEST(BmpFile, HostileFilesGiveTheInvalidBitmapErrorWithoutOutsizedAllocation) {
  // The palette runs from 54 to 70 and the pixels from 70 to 78, so the cuts at 10, 14, 30, 60 and
  // 74 each land inside a different part.
  const Bytes sound = Build(Sound8());  // 54 + 16 palette + 8 data = 78 bytes
  const Bytes rle = Build(SoundRle8());
  // At 24 bits, 100000 x 100000 declares about 30 GB of pixels while the file holds 54 + 46 = 100
  // bytes.
  BmpFields huge;
  huge.Width = 100000;
  huge.Height = 100000;
  huge.Data = Bytes(46, 0);
  // At 8 bits, 40000 x 40000 declares 1.6 GB of pixels behind eight bytes of RLE codes.
  BmpFields hugeRle = SoundRle8();
  hugeRle.Width = 40000;
  hugeRle.Height = 40000;
  // Gives SoundRle8 other codes or another size, for RLE streams cut at various points.
  auto rleWith = [](Bytes data, int width = 4, int height = 2) {
    BmpFields s = SoundRle8();
    s.Data = std::move(data);
    s.Width = width;
    s.Height = height;
    return Build(s);
  };
  // An RLE8 compression code on a 24-bit header that has no palette.
  BmpFields rle24 = SoundRle8();
  rle24.Bits = 24;
  rle24.Palette = {};
  rle24.ClrUsed = 0;

  struct Row {
    const char* name;
    Bytes file;
  } rows[] = {
      {"empty file", {}},
      {"wrong signature", Patched(sound, 0, 'B' | ('M' << 8), 'B' | ('A' << 8), 2)},
      {"truncated in the file header", Truncated(sound, 10)},
      {"truncated after the file header", Truncated(sound, 14)},
      {"truncated in the info header", Truncated(sound, 30)},
      {"truncated in the palette", Truncated(sound, 60)},
      {"truncated in the pixels", Truncated(sound, 74)},
      {"one byte short", Truncated(sound, sound.size() - 1)},
      {"pixel offset past the end", Patched(sound, 10, 70, 5000)},
      {"header size past the end", Patched(sound, 14, 40, 4000)},
      {"header size of no known header", Patched(sound, 14, 40, 20)},
      {"palette count past the end", Patched(sound, 46, 4, 200)},
      {"100000 x 100000 in 100 bytes", Build(huge)},
      {"RLE 40000 x 40000 in 100 bytes", Build(hugeRle)},
      {"zero width", Patched(sound, 18, 3, 0)},
      {"negative width", Patched(sound, 18, 3, 0xFFFFFFFD)},
      {"zero height", Patched(sound, 22, 2, 0)},
      {"most negative height", Patched(sound, 22, 2, 0x80000000)},
      {"bit count 7", Patched(sound, 28, 8, 7, 2)},
      {"bit count 0", Patched(sound, 28, 8, 0, 2)},
      {"bit count 48", Patched(sound, 28, 8, 48, 2)},
      {"unknown compression", Patched(sound, 30, 0, 5)},
      {"RLE8 on 24 bits", Build(rle24)},
      {"bit fields on 8 bits", Patched(sound, 30, 0, 3)},
      {"top-down RLE", Patched(rle, 22, 2, 0xFFFFFFFE)},
      {"RLE image size past the end", Patched(rle, 34, 8, 9)},
      {"RLE without its end", rleWith({2, 1, 0, 0})},
      {"RLE absolute run cut short", rleWith({0, 4, 1, 1})},
      {"RLE delta cut short", rleWith({0, 2, 1})},
  };
  // Each file goes into a 2 x 2 bitmap with red at (1, 1). The load must raise EInvalidGraphic
  // with the invalid-bitmap text, no other exception, and leave the bitmap as it was.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TBitmap bmp;
    bmp.SetSize(2, 2);
    bmp.Canvas()->SetPixels(1, 1, clRed);
    AllocationProbe probe;
    try {
      Load(bmp, r.file);
      ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), PlatformText::InvalidBitmap);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "other error: " << e.what();
    }
    // The largest allocation must stay under 64 KiB plus 1024 bytes per file byte. For the 78-byte
    // sound file that is 65536 + 79872 = 145408 bytes.
    EXPECT_LT(probe.Largest(), 64u * 1024 + 1024 * r.file.size());
    EXPECT_EQ(bmp.Width(), 2) << "a failed load leaves the bitmap as it was";
    EXPECT_EQ(bmp.PixelColor(1, 1), clRed);
  }
}

// A whole load must call OnChange exactly once, and saving an empty bitmap to a stream must write
// zero bytes.
TEST(BmpFile, ALoadFiresOneChangeAndAnEmptyBitmapWritesNothing) {
  TBitmap bmp;
  int calls = 0;
  bmp.OnChange = [&](TObject*) { ++calls; };
  Load(bmp, Build(Sound8()));
  EXPECT_EQ(calls, 1);
  TBitmap empty;
  EXPECT_TRUE(Save(empty).empty());
}

// Each fixture is first loaded whole, so a refused prefix can only be due to the cut. Then every
// prefix from 0 to size - 1 bytes must raise EInvalidGraphic.
TEST(BmpFile, EveryTruncationOfASoundFileIsRefused) {
  BmpFields core;
  core.HeaderSize = 12;
  core.Bits = 4;
  core.Palette = std::vector<uint32_t>(16, 0x808080);
  // A 1 x 1 image at 4 bits with 16 grey core entries. Data 0x10 puts index 1 in the high nibble.
  core.Data = {0x10, 0, 0, 0};
  BmpFields masked;
  masked.Width = 2;
  masked.Bits = 32;
  masked.Compression = 3;
  masked.Masks = {0xFF, 0xFF00, 0xFF0000};
  // A 2 x 1 image at 32 bits with red taken from the low byte, and eight data bytes of 7.
  masked.Data = Bytes(8, 7);
  const struct {
    const char* name;
    Bytes file;
  } rows[] = {{"8 bits", Build(Sound8())}, {"RLE8", Build(SoundRle8())}, {"core", Build(core)}, {"bit fields", Build(masked)}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TBitmap whole;
    ASSERT_NO_THROW(Load(whole, r.file));
    for (size_t size = 0; size < r.file.size(); ++size) {
      TBitmap bmp;
      EXPECT_THROW(Load(bmp, Truncated(r.file, size)), EInvalidGraphic) << "cut at " << size;
    }
  }
}

// Random bytes changed in sound files: each load either succeeds or gives
// the invalid-bitmap error, and none allocates out of proportion to the file.
TEST(BmpFile, MangledFilesLoadOrFailCleanly) {
  // A xorshift generator with shifts 13, 17 and 5 from seed 7, so the mangling is the same on
  // every run.
  const Bytes sounds[] = {Build(Sound8()), Build(SoundRle8())};
  uint32_t seed = 7;
  auto next = [&] {
    seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
    return seed;
  };
  for (const Bytes& sound : sounds) {
    for (int round = 0; round < 3000; ++round) {
      Bytes file = sound;
      // One to four bytes change per round, over 3000 rounds for each fixture.
      const int changes = 1 + next() % 4;
      for (int i = 0; i < changes; ++i) {
        const uint32_t r = next();
        // When bit 8 is set the byte takes any value from bits 16 to 23. Otherwise it takes 0, 1
        // or 2, the values RLE uses for its escape, end of line, end of bitmap and delta.
        file[r % file.size()] = static_cast<uint8_t>(r >> 8 & 1 ? r >> 16 : (r >> 16) % 3);
      }
      TBitmap bmp;
      AllocationProbe probe;
      // Only EInvalidGraphic is caught. Any other exception escapes and fails the test, while a
      // load that succeeds passes.
      try {
        Load(bmp, file);
      } catch (const EInvalidGraphic& e) {
        ASSERT_STREQ(e.what(), PlatformText::InvalidBitmap);
      }
      // ASSERT stops at the first round that allocates too much and reports that round.
      ASSERT_LT(probe.Largest(), 64u * 1024 + 1024 * file.size()) << "round " << round;
    }
  }
}

// A file of no bytes is no bitmap: an empty bitmap refuses a file save before
// the file is touched, whichever side is zero, while a stream save of it
// still writes nothing.
TEST(BmpFile, AnEmptyBitmapRefusesAFileSaveAndKeepsTheOldFile) {
  // old.bmp holds text that must survive the failed saves, and fresh.bmp must never be created.
  TempDir dir;
  const std::string old = dir.file("old.bmp"), fresh = dir.file("fresh.bmp");
  TempDir::Write(old, "the old file");
  // Each size has at least one zero side: both, width only, or height only.
  const std::pair<int, int> sizes[] = {{0, 0}, {4, 0}, {0, 3}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    TBitmap empty;
    empty.SetSize(width, height);
    // Both an existing file and an absent path must raise EInvalidGraphicOperation with the
    // EmptyBitmapSave text.
    for (const std::string& name : {old, fresh}) {
      try {
        empty.SaveToFile(name);
        ADD_FAILURE() << "no error for " << name;
      } catch (const EInvalidGraphicOperation& e) {
        EXPECT_EQ(e.Message(), PlatformText::EmptyBitmapSave);
      }
    }
    EXPECT_EQ(TempDir::Read(old), "the old file");
    EXPECT_FALSE(std::filesystem::exists(fresh));
    // The directory must hold exactly one entry, old.bmp, so no file of any name is left by the
    // failed saves.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    EXPECT_TRUE(Save(empty).empty());
  }
}

namespace {

// One-row RLE files that share their start: the header, the palette and
// deltas that move x from 0 to X by at most 255 a step, writing nothing (a
// row near 2^31 pixels costs no store pages). The start, 34 MB for such a
// row, is written to the stream once; each file then replaces only what
// follows it and the fields that count it or name its coding.
class RleRowFile {
 public:
  // Data starts as one delta of 255 pixels right and 0 down, and is resized to steps x 4 bytes.
  // The loop below then fills it with copies of that delta.
  RleRowFile(int32_t width, int64_t x) {
    BmpFields s = SoundRle8();
    s.Width = width;
    s.Height = 1;
    // Whole steps of 255 copied in doubling blocks, then the rest.
    const size_t steps = static_cast<size_t>(x / 255);
    s.Data = {0, 2, 255, 0};
    s.Data.resize(steps * 4);
    // Each pass copies the filled prefix onto what follows it. For 5 steps (20 bytes): at 4 it
    // copies 4 bytes, at 8 it copies 8, at 16 it copies 4, and the loop ends at 32. With no whole
    // steps Data becomes empty and the loop does not run.
    for (size_t done = 4; done < s.Data.size(); done *= 2)
      std::memcpy(s.Data.data() + done, s.Data.data(), std::min(done, s.Data.size() - done));
    // The remainder becomes one more delta. At width 7, x = 4 gives only {0, 2, 4, 0}. At x =
    // 2147483644 there are 8421504 whole steps (33686016 bytes) plus a delta of 124.
    if (x % 255) s.Data.insert(s.Data.end(), {0, 2, static_cast<uint8_t>(x % 255), 0});
    // The start has no end of line or end of bitmap, so each tail decides how the row ends.
    const Bytes start = Build(s);
    start_ = static_cast<int64_t>(start.size());
    // The pixel offset is read back from the built header so that With can set the image size.
    offBits_ = Get32(start, 10);
    stream_.WriteBuffer(start.data(), start_);
  }
  // Cuts the stream back to the start, appends the tail, and rewrites the file size, bit count,
  // compression and image size. Every call reuses the one member stream, so a caller must finish
  // loading from it before calling With again. Four selects 4 bits with compression 2, and
  // otherwise 8 bits with compression 1.
  TMemoryStream& With(const Bytes& tail, bool four) {
    stream_.SetSize(start_);
    stream_.SetPosition(start_);
    stream_.WriteBuffer(tail.data(), static_cast<int64_t>(tail.size()));
    uint8_t* m = stream_.Memory();
    const uint32_t size = static_cast<uint32_t>(stream_.Size());
    PutAt(m + 2, size, 4);
    PutAt(m + 28, four ? 4 : 8, 2);
    PutAt(m + 30, four ? 2 : 1, 4);
    // The image size counts every byte from the pixel offset to the end: the deltas plus the tail.
    PutAt(m + 34, size - offBits_, 4);
    stream_.SetPosition(0);
    return stream_;
  }

 private:
  // Writes width bytes of v low byte first at p, the same order as Put16 and Put32.
  static void PutAt(uint8_t* p, uint32_t v, int width) {
    for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
  TMemoryStream stream_;
  int64_t start_ = 0;
  uint32_t offBits_ = 0;
};

// The load must raise EInvalidGraphic with the invalid-bitmap text, and anything else fails the
// test.
void ExpectInvalid(TStream& file) {
  TBitmap bmp;
  try {
    bmp.LoadFromStream(file);
    ADD_FAILURE() << "loaded";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), PlatformText::InvalidBitmap);
  }
}

}  // namespace

// Deltas of 255 pixels carry x past 2^31 - 1 on a row of that width, whose
// 2 GiB store is allowed: only the decoder's own hold of x at the edge after
// each step keeps the run that follows from writing before or past the row.
TEST(BmpFile, RleDeltasPastTheWidestRowStopAtItsEnd) {
  // Sets x = 255 x (INT32_MAX / 255 + 1) = 255 x 8421505 = 2147483775, which is 128 past INT32_MAX
  // and reached in whole steps. The tail moves 255 more, paints a run of 4 of index 1, and ends
  // the bitmap.
  RleRowFile file(INT32_MAX, int64_t{255} * (INT32_MAX / 255 + 1));
  TBitmap bmp;
  ASSERT_NO_THROW(bmp.LoadFromStream(file.With({0, 2, 255, 0, 4, 1, 0, 1}, false)));
  ASSERT_EQ(bmp.Width(), INT32_MAX);
  const uint8_t* row = bmp.ScanLine(0);
  // The first four pixels would show a position that wrapped back to the row's start, and the last
  // pixel a run written at the row's end. Both must stay 0.
  for (int64_t x : {int64_t{0}, int64_t{1}, int64_t{2}, int64_t{3}, int64_t{INT32_MAX} - 1})
    EXPECT_EQ(row[x], 0) << "pixel " << x;
}

// Each row moves x to three pixels before the end of a one-row image by
// deltas, then ends the row in its own way. The rows marked wide run again on
// the widest row, where a 32-bit position would wrap just past the end (the
// others judge nothing that depends on the width, and each load of that row
// makes a 2 GiB store).
TEST(BmpFile, RleStepsToTheRowsEndAndPastIt) {
  // wide also runs the row on the INT32_MAX row, four selects RLE4, loads false means the file
  // must be refused, and last lists the expected indices of the last four pixels.
  struct Row {
    const char* name;
    bool wide;
    bool four;
    Bytes tail;             // after the deltas to width - 3
    bool loads;
    std::vector<int> last;  // the indices of the last four pixels when it loads
  } rows[] = {
      {"a delta to exactly the width", true, false, {0, 2, 3, 0, 0, 1}, true, {0, 0, 0, 0}},
      {"a delta one past the width", true, false, {0, 2, 4, 0, 0, 1}, true, {0, 0, 0, 0}},
      {"a delta one past the width, then a run", true, false, {0, 2, 4, 0, 2, 1, 0, 1}, true, {0, 0, 0, 0}},
      {"a delta down past the last row", false, false, {0, 2, 0, 1, 0, 1}, true, {0, 0, 0, 0}},
      {"a run ending exactly at the width", true, false, {3, 1, 0, 1}, true, {0, 1, 1, 1}},
      {"a run one past the width", true, false, {4, 1, 0, 1}, true, {0, 1, 1, 1}},
      {"a run from exactly the width", false, false, {0, 2, 3, 0, 1, 1, 0, 1}, true, {0, 0, 0, 0}},
      {"an absolute run ending exactly at the width", false, false, {0, 3, 1, 2, 3, 0, 0, 1}, true, {0, 1, 2, 3}},
      {"an absolute run one past the width", true, false, {0, 4, 1, 2, 3, 1, 0, 1}, true, {0, 1, 2, 3}},
      {"an absolute run past the width cut short", true, false, {0, 6, 1, 2, 3, 4}, false, {}},
      {"an end of line closing the last row", false, false, {3, 2, 0, 0, 0, 1}, true, {0, 2, 2, 2}},
      {"an end of line after the last row", true, false, {0, 0, 0, 0, 0, 1}, true, {0, 0, 0, 0}},
      {"a run after the last row", false, false, {0, 0, 1, 1, 0, 1}, true, {0, 0, 0, 0}},
      {"data ending on the last row", true, false, {3, 1}, true, {0, 1, 1, 1}},
      {"data ending one pixel short of the last row's end", false, false, {2, 1}, false, {}},
      {"4 bits: a run ending exactly at the width", false, true, {3, 0x12, 0, 1}, true, {0, 1, 2, 1}},
      {"4 bits: a run one past the width", true, true, {4, 0x12, 0, 1}, true, {0, 1, 2, 1}},
      {"4 bits: an absolute run ending exactly at the width", false, true, {0, 3, 0x32, 0x10, 0, 1}, true, {0, 3, 2, 1}},
      {"4 bits: an absolute run one past the width", false, true, {0, 4, 0x32, 0x10, 0, 1}, true, {0, 3, 2, 1}},
  };
  // The deltas bring x to width - 3, so the checked pixels are columns width - 4 to width - 1, and
  // the first of these no tail reaches. At width 7, x is 4, and a run of 3 of index 1 fills
  // columns 4, 5 and 6 to give {0, 1, 1, 1}.
  for (const int32_t width : {7, INT32_MAX}) {
    // The prefix is built once for each width and reused for every row through With.
    RleRowFile file(width, width - 3);
    for (const auto& r : rows) {
      if (width == INT32_MAX && !r.wide) continue;
      SCOPED_TRACE(std::string(r.name) + " at width " + std::to_string(width));
      TMemoryStream& stream = file.With(r.tail, r.four);
      if (!r.loads) {
        ExpectInvalid(stream);
        continue;
      }
      TBitmap bmp;
      ASSERT_NO_THROW(bmp.LoadFromStream(stream));
      ASSERT_EQ(bmp.Width(), width);
      const uint8_t* row = bmp.ScanLine(0);
      for (int i = 0; i < 4; ++i) {
        const int64_t x = int64_t{width} - 4 + i;
        // At 4 bits even columns take the high nibble. x can reach 2147483646, so it is kept in
        // int64_t.
        const int index = r.four ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 15 : row[x];
        EXPECT_EQ(index, r.last[i]) << "pixel " << x;
      }
    }
  }
}

// Rows of bit-field words wider than a slice of the reader: every pixel
// lands where it belongs, the padding between rows is skipped, and no buffer
// is as large as a row of the file.
TEST(BmpFile, WideBitFieldRowsAreReadInSlicesOfTheirOwn) {
  struct Row {
    const char* name;
    uint16_t bits;
    std::vector<uint32_t> masks;
    int32_t width, height;
  } rows[] = {
      {"32-bit words with red and blue swapped", 32, {0xFF, 0xFF00, 0xFF0000}, 200000, 1},
      {"16-bit 4-4-4 words with padding after each row", 16, {0x0F00, 0x00F0, 0x000F}, 65537, 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    BmpFields s;
    s.Width = r.width;
    s.Height = r.height;
    s.Bits = r.bits;
    s.Compression = 3;
    s.Masks = r.masks;
    // Row bytes are rounded up to a multiple of 4. At 32 bits, 200000 pixels give 800000 bytes
    // with no padding. At 16 bits, 65537 pixels give 131074 bytes, rounded to 131076, leaving 2
    // padding bytes per row.
    const int64_t rowBytes = (int64_t{r.width} * r.bits / 8 + 3) / 4 * 4;
    // Each pixel's red carries its column, its green its row (bottom first).
    auto red = [&](int64_t x) { return r.bits == 32 ? x % 251 : x % 13; };
    for (int y = 0; y < r.height; ++y) {
      Bytes row(static_cast<size_t>(rowBytes), 0xEE);  // padding that must be skipped
      for (int64_t x = 0; x < r.width; ++x) {
        if (r.bits == 32) {
          row[4 * x] = static_cast<uint8_t>(red(x));
          row[4 * x + 1] = static_cast<uint8_t>(y);
          row[4 * x + 2] = 0;
          row[4 * x + 3] = 0;
        } else {
          // The word is stored low byte first. y << 4 in the low byte fills the green field
          // 0x00F0, and red(x) in the high byte fills the red field 0x0F00, which fits because y
          // stays below 16.
          row[2 * x] = static_cast<uint8_t>(y << 4);
          row[2 * x + 1] = static_cast<uint8_t>(red(x));
        }
      }
      s.Data.insert(s.Data.end(), row.begin(), row.end());
    }
    TMemoryStream stream;
    const Bytes file = Build(s);
    stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    stream.SetPosition(0);
    TBitmap bmp;
    AllocationProbe probe;
    ASSERT_NO_THROW(bmp.LoadFromStream(stream));
    const size_t largest = probe.Largest();
    ASSERT_EQ(bmp.PixelFormat(), pf24bit);
    // A row of 32-bit words is a third larger than the row it fills.
    if (r.bits == 32) {
      // The limit is 4 x width = 800000 bytes, one file row, while the pf24bit row it fills takes
      // 3 x width.
      EXPECT_LT(largest, static_cast<size_t>(int64_t{r.width} * 4)) << "a buffer as large as a file row";
    }
    for (int y = 0; y < r.height; ++y) {
      // File rows are stored bottom-up, so data row y is scan line height - 1 - y.
      const uint8_t* out = bmp.ScanLine(r.height - 1 - y);
      for (int64_t x = 0; x < r.width; ++x) {
        // Four-bit fields are scaled by 17, so 15 becomes 255, while 8-bit fields are taken as
        // they stand. Output bytes are in blue, green, red order.
        const int wantRed = r.bits == 32 ? static_cast<int>(red(x)) : static_cast<int>(red(x)) * 17;
        const int wantGreen = r.bits == 32 ? y : y * 17;
        ASSERT_EQ(out[3 * x + 2], wantRed) << "pixel " << x << " of row " << y;
        ASSERT_EQ(out[3 * x + 1], wantGreen) << "pixel " << x << " of row " << y;
        ASSERT_EQ(out[3 * x], 0) << "pixel " << x << " of row " << y;
      }
    }
  }
}

namespace {

// What a load makes of a file: the error's message, or the format and palette.
struct Outcome {
  // Empty when the load succeeded. The format is compared only through FormatName.
  std::string Error;
  TPixelFormat Format = pfDevice;
  std::vector<TColor> Palette;
};

// Loads into a 2 x 2 bitmap, either fully or format only. On any Exception it records the message
// and checks the bitmap is unchanged. Otherwise a format-only load must leave no pixels, and the
// format and palette, as TColor values, are recorded.
Outcome LoadOutcome(const Bytes& file, bool Pixels) {
  TMemoryStream stream;
  stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  stream.SetPosition(0);
  TBitmap bmp;
  bmp.SetSize(2, 2);
  Outcome out;
  try {
    if (Pixels)
      bmp.LoadFromStream(stream);
    else
      bmp.LoadFormatFromStream(stream);
  } catch (const Exception& e) {
    out.Error = e.Message();
    EXPECT_EQ(bmp.Width(), 2) << "a failed load leaves the bitmap as it was";
    return out;
  }
  if (!Pixels) {
    EXPECT_TRUE(bmp.Width() == 0 && bmp.Height() == 0) << "no pixels";
  }
  out.Format = bmp.PixelFormat();
  // The palette entries are read only when the bitmap has a palette handle.
  if (bmp.Palette())
    for (const PALETTEENTRY& e : EntriesOf(bmp.Palette())) out.Palette.push_back(RGB(e.peRed, e.peGreen, e.peBlue));
  return out;
}

}  // namespace

TEST(BmpFile, AFormatOnlyLoadGivesWhatALoadGivesButThePixels) {
  // Keeps SoundRle8's header and palette with other codes. Bits 4 switches the compression to
  // RLE4.
  auto rleWith = [](Bytes data, int bits = 8) {
    BmpFields s = SoundRle8();
    s.Bits = static_cast<uint16_t>(bits);
    s.Compression = bits == 4 ? 2 : 1;
    s.Data = std::move(data);
    return Build(s);
  };
  BmpFields core1;
  core1.HeaderSize = 12;
  core1.Bits = 1;
  core1.Palette = {0x112233, 0x445566};
  core1.Data = {0x80, 0, 0, 0};
  BmpFields fullPalette = Sound8();
  // 256 entries of one colour with ClrUsed 0, so the whole table is read.
  fullPalette.Palette.assign(256, 0x102030);
  fullPalette.ClrUsed = 0;
  BmpFields bits565 = Masked565();
  BmpFields plain16 = bits565;
  plain16.Compression = 0;
  plain16.Masks = {};
  BmpFields swapped32 = bits565;
  swapped32.Bits = 32;
  swapped32.Masks = {0xFF, 0xFF00, 0xFF0000};
  swapped32.Data = Bytes(8, 1);
  const Bytes sound = Build(Sound8());
  const struct {
    const char* name;
    Bytes file;
  } rows[] = {
      {"8 bits with a short palette", sound},
      {"8 bits with a full palette", Build(fullPalette)},
      {"1 bit, core header", Build(core1)},
      {"16 bits plain", Build(plain16)},
      {"16 bits 5-6-5", Build(bits565)},
      {"32 bits in other fields", Build(swapped32)},
      {"RLE8", Build(SoundRle8())},
      {"RLE4", rleWith({4, 0x12, 0, 1}, 4)},
      {"no file", {}},
      {"truncated in the pixels", Truncated(sound, sound.size() - 1)},
      {"pixel offset past the end", Patched(sound, 10, 70, 5000)},
      {"RLE run past the row", rleWith({5, 1, 0, 1})},
      {"RLE pixels past the last row", rleWith({0, 0, 0, 0, 1, 1, 0, 1})},
      {"RLE absolute run cut short", rleWith({0, 4, 1, 1})},
      {"RLE ending inside a run", rleWith({2})},
  };
  // Each file is loaded twice. The error text, format and palette from the format-only load must
  // equal those of the full load, for refused files as well as accepted ones.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const Outcome full = LoadOutcome(r.file, true), format = LoadOutcome(r.file, false);
    EXPECT_EQ(format.Error, full.Error);
    EXPECT_EQ(FormatName(format.Format), FormatName(full.Format));
    EXPECT_EQ(format.Palette, full.Palette);
  }
}

// Twenty runs on every row of a 20000 x 20000 RLE8 image: 400 MB of pixels
// that a load stores and a format-only load never makes.
TEST(BmpFile, AFormatOnlyLoadOfAHugeRleImageStoresNoPixels) {
  // Each row holds 10 runs of 255 pixels of index 3 (2550 of 20000 columns) and an end of line,
  // then one end of bitmap follows. That is 22 bytes per row, 440002 bytes of codes and a
  // 440072-byte file, against 400 MB of one-byte pixels for a full load.
  BmpFields s = SoundRle8();
  s.Width = s.Height = 20000;
  for (int y = 0; y < s.Height; ++y) {
    for (int run = 0; run < 10; ++run) s.Data.insert(s.Data.end(), {255, 3});
    s.Data.insert(s.Data.end(), {0, 0});
  }
  s.Data.insert(s.Data.end(), {0, 1});
  const Bytes file = Build(s);
  TMemoryStream stream;
  stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  stream.SetPosition(0);
  TBitmap bmp;
  AllocationProbe probe;
  ASSERT_NO_THROW(bmp.LoadFormatFromStream(stream));
  // The largest allocation must stay under twice the file size, 880144 bytes.
  EXPECT_LT(probe.Largest(), 2 * file.size());
  EXPECT_EQ(bmp.PixelFormat(), pf8bit);
  // The four palette entries come from SoundRle8, and the bitmap must hold no pixels.
  EXPECT_EQ(PaletteEntryCount(bmp.Palette()), 4);
  EXPECT_TRUE(bmp.Empty());
}
