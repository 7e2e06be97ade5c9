// The PNG reader's own cases: every kind against libpng, the exact converter
// and placer results, header checks, the chunk handlers and their phases,
// the row event, MacBinary, progress and header-only reads.
#include <gtest/gtest.h>

#include <cstring>

#include "PixMessages.h"
#include "PngTestSupport.h"

using namespace pngtest;

namespace {

// A plain one-chunk image from rows of sample bytes.
Bytes Image(uint32_t w, uint32_t h, int depth, int colorType, const std::vector<Bytes>& rows,
            const std::vector<Bytes>& extra = {}, const std::vector<Bytes>& after = {}) {
  // Chunks in extra go between IHDR and the single IDAT, and those in after go between IDAT and
  // IEND, so a case can put a chunk before or behind the image data.
  Bytes f = Cat({Signature(), IHDR(w, h, depth, colorType)});
  for (const Bytes& c : extra) f = Cat({f, c});
  f = Cat({f, Chunk("IDAT", PlainImageData(rows))});
  for (const Bytes& c : after) f = Cat({f, c});
  return Cat({f, IEND()});
}

// A linear congruential sequence modulo 2^32 by unsigned wrap-around; the top byte is kept because
// the low bits of such a sequence repeat quickly. A given seed always gives the same bytes, so
// every run builds the same rows.
Bytes Noise(size_t n, uint32_t seed) {
  Bytes out(n);
  for (auto& b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return out;
}

// Colour type 2 has three samples, 4 has two and 6 has four; grey, palette and any other value
// count as one.
int SamplesOf(int colorType) { return colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1; }

// Entry i is (i*7, 255-i, i*3), cut to bytes; entry 3, for example, is (21, 252, 9), which the
// 2-bit palette case expects.
Bytes PLTE(int n) {
  Bytes d;
  for (int i = 0; i < n; ++i) {
    d.push_back(static_cast<uint8_t>(i * 7));
    d.push_back(static_cast<uint8_t>(255 - i));
    d.push_back(static_cast<uint8_t>(i * 3));
  }
  return Chunk("PLTE", d);
}

}  // namespace

// ------------------------------------------------------------ every kind

TEST(PngReader, EveryKindDepthAndInterlaceMatchesLibpng) {
  struct Kind { int colorType, depth; };
  // These fifteen pairs are the colour type and depth combinations the PNG format allows.
  const Kind kinds[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1}, {3, 2},
                        {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  // The sizes include 1x1 and widths that are not multiples of 8, so some Adam7 passes are empty
  // or partial.
  const std::pair<int, int> sizes[] = {{1, 1}, {3, 3}, {13, 11}, {33, 9}};
  for (const Kind k : kinds)
    for (auto [w, h] : sizes)
      for (bool interlace : {false, true})
        for (int filters : {PNG_FILTER_NONE, PNG_FILTER_UP, PNG_ALL_FILTERS}) {
          SCOPED_TRACE(testing::Message() << "type " << k.colorType << " depth " << k.depth << " " << w << "x" << h
                                          << (interlace ? " Adam7" : " plain") << " filters " << filters);
          // Packed bytes per row, rounded up; 13 pixels of 2-bit grey are 26 bits, so (26+7)/8 = 4
          // bytes.
          const size_t rowBytes = (static_cast<size_t>(w) * k.depth * SamplesOf(k.colorType) + 7) / 8;
          std::vector<Bytes> rows;
          // The seed mixes the row and the width, so rows differ from each other and from size to
          // size.
          for (int y = 0; y < h; ++y) rows.push_back(Noise(rowBytes, static_cast<uint32_t>(y * 31 + w)));
          std::vector<png_color> palette;
          // The palette has 2^depth entries, so every random index in the noise rows has an entry.
          if (k.colorType == 3)
            for (int i = 0; i < (1 << k.depth); ++i)
              palette.push_back({uint8_t(i * 5), uint8_t(200 - i), uint8_t(i ^ 0x55)});
          const Bytes file = LibpngEncode(w, h, k.depth, k.colorType, interlace, rows, palette, 6, filters);
          const auto l = Load(file);
          ASSERT_TRUE(l->ok()) << l->error;
          // Only colour types 4 and 6 carry alpha, because these palette files have no tRNS.
          const bool alpha = k.colorType >= 4;
          EXPECT_EQ(l->reader->HasAlpha, alpha);
          // Pixels and alpha from the reader must equal libpng's decode of the same file.
          EXPECT_EQ(FromLoad(*l, alpha), LibpngDecode(file, alpha));
        }
}

// ---------------------------------------------------- converters, placers

TEST(PngReader, ConvertersKeepTheHighByteAndStoreBlueGreenRed) {
  {  // 16-bit grey 0x1234 becomes the level 0x12
    // The low byte 0x34 is dropped and the grey palette maps level 0x12 to an equal RGB.
    const auto l = Load(Image(1, 1, 16, 0, {{0x12, 0x34}}));
    ASSERT_TRUE(l->ok()) << l->error;
    EXPECT_EQ(l->bitmap->ScanLine(0)[0], 0x12);
    EXPECT_EQ(l->bitmap->PixelColor(0, 0), RGB(0x12, 0x12, 0x12));
  }
  {  // 8-bit RGB is stored blue, green, red
    const auto l = Load(Image(1, 1, 8, 2, {{0x12, 0x34, 0x56}}));
    const uint8_t* s = l->bitmap->ScanLine(0);
    EXPECT_EQ(std::vector<uint8_t>(s, s + 3), (std::vector<uint8_t>{0x56, 0x34, 0x12}));
  }
  {  // 16-bit RGB keeps the first byte of each sample
    // The 0xFF low bytes are dropped. BitDepth reports 48, three samples of 16 bits.
    const auto l = Load(Image(1, 1, 16, 2, {{0x12, 0xFF, 0x34, 0xFF, 0x56, 0xFF}}));
    const uint8_t* s = l->bitmap->ScanLine(0);
    EXPECT_EQ(std::vector<uint8_t>(s, s + 3), (std::vector<uint8_t>{0x56, 0x34, 0x12}));
    EXPECT_EQ(l->reader->BitDepth, 48);
  }
  {  // alpha 200 gives 55 in the alpha bitmap, 255 gives 0
    // The alpha bitmap holds 255 minus the alpha: 255-200 = 55 and 255-255 = 0.
    const auto l = Load(Image(2, 1, 8, 6, {{1, 2, 3, 200, 4, 5, 6, 255}}));
    ASSERT_TRUE(l->ok());
    EXPECT_EQ(l->alpha->ScanLine(0)[0], 55);
    EXPECT_EQ(l->alpha->ScanLine(0)[1], 0);
    EXPECT_EQ(l->alpha->PixelFormat(), pf8bit);
    EXPECT_EQ(l->alpha->PixelColor(0, 0), RGB(55, 55, 55));  // a grey ramp palette
    EXPECT_EQ(l->reader->BitDepth, 24);  // three times the depth, alpha or not
  }
  {  // 16-bit grey with alpha: the high bytes
    // Sample 0xAB01 keeps 0xAB; alpha 0x10FF keeps 0x10 and is stored as 255-16 = 239.
    const auto l = Load(Image(1, 1, 16, 4, {{0xAB, 0x01, 0x10, 0xFF}}));
    EXPECT_EQ(l->bitmap->ScanLine(0)[0], 0xAB);
    EXPECT_EQ(l->alpha->ScanLine(0)[0], 255 - 0x10);
  }
  {  // 2-bit samples 0, 1, 2, 3 become the nibbles 0x01 0x23 of a 4-bit bitmap with a 4-level ramp
    // 0x1B is 00 01 10 11, the samples 0, 1, 2, 3, packed two to a byte. The ramp is 0, 85, 170,
    // 255, so sample 2 is 170.
    const auto l = Load(Image(4, 1, 2, 0, {{0x1B}}));
    EXPECT_EQ(l->bitmap->PixelFormat(), pf4bit);
    EXPECT_EQ(l->bitmap->ScanLine(0)[0], 0x01);
    EXPECT_EQ(l->bitmap->ScanLine(0)[1], 0x23);
    EXPECT_EQ(l->bitmap->PixelColor(2, 0), RGB(170, 170, 170));
    EXPECT_EQ(PaletteEntryCount(l->bitmap->Palette()), 4);
  }
  {  // a 2-bit palette image keeps its indices and its palette
    // Index 3 takes PLTE(4)'s entry 3, (21, 252, 9), not a grey level.
    const auto l = Load(Image(4, 1, 2, 3, {{0x1B}}, {PLTE(4)}));
    EXPECT_EQ(l->bitmap->ScanLine(0)[1], 0x23);
    EXPECT_EQ(l->bitmap->PixelColor(3, 0), RGB(21, 252, 9));
  }
}

TEST(PngReader, FiveSixFiveLoadingFollowsSignificantBits) {
  // The sBIT data holds red, green and blue significant bits, one byte each.
  auto sbit = [](uint8_t r, uint8_t g, uint8_t b) { return Chunk("sBIT", {r, g, b}); };
  LoadOptions to16;
  to16.sbitTo16Bit = true;
  {
    // For 5-6-5, red 0xFF>>3 = 31, green 0x80>>2 = 32 and blue 0x08>>3 = 1 pack into 31<<11 |
    // 32<<5 | 1 = 0xFC01, stored low byte first as 0x01, 0xFC.
    const auto l = Load(Image(1, 1, 8, 2, {{0xFF, 0x80, 0x08}}, {sbit(5, 6, 5)}), to16);
    ASSERT_TRUE(l->ok()) << l->error;
    EXPECT_EQ(l->bitmap->PixelFormat(), pf16bit);
    EXPECT_EQ(l->bitmap->ScanLine(0)[0], 0x01);
    EXPECT_EQ(l->bitmap->ScanLine(0)[1], 0xFC);
    EXPECT_EQ(l->reader->BitDepth, 16);
  }
  {
    // With 5-5-5 the test expects the same high byte 0xFC, and BitDepth reports 15.
    const auto l = Load(Image(1, 1, 8, 2, {{0xFF, 0x80, 0x08}}, {sbit(5, 5, 5)}), to16);
    EXPECT_EQ(l->bitmap->ScanLine(0)[1], 0xFC);
    EXPECT_EQ(l->reader->BitDepth, 15);
  }
  {  // with alpha: the same word, and the alpha bitmap
    const auto l =
        Load(Image(1, 1, 8, 6, {{0xFF, 0x80, 0x08, 10}}, {Chunk("sBIT", {5, 6, 5, 8})}), to16);
    EXPECT_EQ(l->bitmap->PixelFormat(), pf16bit);
    EXPECT_EQ(l->bitmap->ScanLine(0)[0], 0x01);
    // Alpha 10 is stored inverted, 255-10 = 245.
    EXPECT_EQ(l->alpha->ScanLine(0)[0], 245);
    // The four sBIT bytes pack with the first in the lowest byte: 5, 6, 5, 8 gives 0x08050605.
    EXPECT_EQ(l->reader->SignificantBits, 0x08050605u);
  }
  {  // 16-bit samples, or the setting off, or another sBIT: 24 bits
    EXPECT_EQ(Load(Image(1, 1, 16, 2, {Bytes(6, 0x80)}, {sbit(5, 6, 5)}), to16)->bitmap->PixelFormat(), pf24bit);
    EXPECT_EQ(Load(Image(1, 1, 8, 2, {Bytes(3, 0x80)}, {sbit(5, 6, 5)}))->bitmap->PixelFormat(), pf24bit);
    EXPECT_EQ(Load(Image(1, 1, 8, 2, {Bytes(3, 0x80)}, {sbit(5, 6, 6)}), to16)->bitmap->PixelFormat(), pf24bit);
  }
}

TEST(PngReader, InterlacedPixelsLandInTheirPassPositions) {
  // Each pixel's sample is its own position, so a misplaced pixel shows.
  for (auto [w, h] : {std::pair{1, 1}, {3, 3}, {9, 9}}) {
    // Each sample is y*16+x, at most 8*16+8 = 136 at 9x9, so it fits in a byte and no two pixels
    // share a value.
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    std::vector<Bytes> rows;
    for (int y = 0; y < h; ++y) {
      Bytes r;
      for (int x = 0; x < w; ++x) r.push_back(static_cast<uint8_t>(y * 16 + x));
      rows.push_back(r);
    }
    const auto l = Load(LibpngEncode(w, h, 8, 0, true, rows));
    ASSERT_TRUE(l->ok());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(l->bitmap->ScanLine(y)[x], y * 16 + x) << x << "," << y;
  }
}

// ---------------------------------------------------------------- header

TEST(PngReader, HeaderChecksRaiseTheirOwnMessages) {
  struct Row { const char* name; Bytes ihdr; const char* error; };
  // A null error means the header must load without error; rows 8 and 10 expect those types to
  // read like 0 and 2.
  const Row rows[] = {
      {"colour type 1", IHDRData(1, 1, 8, 1), PixText::ErrorColorType},
      {"colour type 5", IHDRData(1, 1, 8, 5), PixText::ErrorColorType},
      {"colour type 7", IHDRData(1, 1, 8, 7), PixText::ErrorColorType},
      {"colour type 9", IHDRData(1, 1, 8, 9), PixText::ErrorColorType},
      {"colour type 13", IHDRData(1, 1, 8, 13), PixText::ErrorColorType},
      {"colour type 15", IHDRData(1, 1, 8, 15), PixText::ErrorColorType},
      {"colour type 10 reads as RGB", IHDRData(1, 1, 8, 10), nullptr},
      {"colour type 8 reads as grey", IHDRData(1, 1, 8, 8), nullptr},
      {"compression 2", IHDRData(1, 1, 8, 0, 0, 2), PixText::NoCompression},
      {"compression 1 reads like 0", IHDRData(1, 1, 8, 0, 0, 1), nullptr},
      {"filter 2", IHDRData(1, 1, 8, 0, 0, 0, 2), PixText::NoFilter},
      {"filter 1 reads like 0", IHDRData(1, 1, 8, 0, 0, 0, 1), nullptr},
      {"interlace 2", IHDRData(1, 1, 8, 0, 2), PixText::NoInterlace},
      {"grey with alpha at 4 bits", IHDRData(1, 1, 4, 4), PixText::NoAlphaChannel},
      {"grey with alpha at 3 bits", IHDRData(1, 1, 3, 4), PixText::ErrorGrayBitdepth},
      {"grey at 3 bits", IHDRData(1, 1, 3, 0), PixText::ErrorGrayBitdepth},
      {"RGB at 4 bits", IHDRData(1, 1, 4, 2), PixText::ErrorBitDepth},
      {"RGBA at 1 bit", IHDRData(1, 1, 1, 6), PixText::ErrorBitDepth},
      {"palette at 16 bits", IHDRData(1, 1, 16, 3), PixText::ErrorBitDepth},
      {"width 0", IHDRData(0, 1, 8, 0), PixText::ErrorImageSize},
      {"height 0", IHDRData(1, 0, 8, 0), PixText::ErrorImageSize},
      {"width 2^31", IHDRData(0x80000000u, 1, 8, 0), PixText::ErrorImageSize},
      {"height 2^32 - 1", IHDRData(1, 0xFFFFFFFFu, 8, 0), PixText::ErrorImageSize},
      {"IHDR of 12 bytes", Bytes{0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0}, PixText::ErrorImageSize},
  };
  for (const Row& row : rows) {
    // Each header check must give the same message with or without header-only reading.
    for (bool headerOnly : {false, true}) {
      SCOPED_TRACE(testing::Message() << row.name << (headerOnly ? ", header only" : ""));
      // Byte 9 is the colour type, masked to its low three bits, so 10 counts as RGB, 8 as grey,
      // and 9, 13 and 15 as one sample. A header shorter than ten bytes counts as grey.
      const int samples = SamplesOf(row.ihdr.size() > 9 ? row.ihdr[9] & 7 : 0);
      // The IDAT holds one filtered row of samples*2 zero bytes, so any failure comes from the
      // header and not from missing data.
      const Bytes file = Cat({Signature(), Chunk("IHDR", row.ihdr),
                              Chunk("IDAT", PlainImageData({Bytes(static_cast<size_t>(samples) * 2, 0)})), IEND()});
      LoadOptions o;
      o.headerOnly = headerOnly;
      const auto l = Load(file, o);
      // An empty error string is how a successful load shows.
      EXPECT_EQ(l->error, row.error ? row.error : "");
    }
  }
  // A second IHDR must raise its own message rather than restarting the header.
  const Bytes twice = Cat({Signature(), IHDR(1, 1, 8, 0), IHDR(1, 1, 8, 0), IEND()});
  EXPECT_EQ(Load(twice)->error, PixText::TwoIHDR);
}

TEST(PngReader, TheSignatureIsCheckedByteForByte) {
  const Bytes good = Image(1, 1, 8, 0, {{7}});
  // Flipping bit 0x20 in any one of the eight signature bytes must be rejected.
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    Bytes bad = good;
    bad[i] ^= 0x20;
    EXPECT_EQ(Load(bad)->error, PixText::NotPNGFormat);
  }
  // Files of 0, 1 or 7 bytes, shorter than the signature, give the same message.
  for (size_t n : {0, 1, 7}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Load(Bytes(good.begin(), good.begin() + static_cast<long>(n)))->error, PixText::NotPNGFormat);
  }
}

TEST(PngReader, MacBinaryHeaderInFrontOfTheSignature) {
  // A 128-byte prefix of 'A' bytes whose bytes 0 and 74 are zero is read as a header that comes
  // before the signature and is skipped.
  Bytes mac(128, 0x41);
  mac[0] = 0;
  mac[74] = 0;
  const Bytes file = Cat({mac, Image(2, 1, 8, 0, {{5, 6}})});
  const auto l = Load(file);
  ASSERT_TRUE(l->ok()) << l->error;
  EXPECT_EQ(l->bitmap->ScanLine(0)[1], 6);
  // With checkMacBinary off, the prefix is taken as a bad signature.
  LoadOptions off;
  off.checkMacBinary = false;
  EXPECT_EQ(Load(file, off)->error, PixText::NotPNGFormat);
  // Patched at offset 74, the prefix no longer passes as such a header, so the file fails.
  Bytes notMac = file;
  Patch(notMac, 74, 0, 1);
  EXPECT_EQ(Load(notMac)->error, PixText::NotPNGFormat);
}

// ------------------------------------------------------------ image data

TEST(PngReader, ImageDataSplitAnyWayDecodesTheSame) {
  std::vector<Bytes> rows;
  // Forty rows of 120 bytes fit the 40x40 8-bit RGB header.
  for (int y = 0; y < 40; ++y) rows.push_back(Noise(120, static_cast<uint32_t>(y)));
  const Bytes data = PlainImageData(rows);
  const Bytes ihdr = IHDR(40, 40, 8, 2);
  // A comment behind the image data checks that each split leaves the reader at the right place
  // for the chunks that follow.
  const Bytes comment = Chunk("tEXt", Str(std::string("Comment") + '\0' + "after"));
  const Bytes whole = Cat({Signature(), ihdr, Chunk("IDAT", data), comment, IEND()});
  const auto reference = Load(whole);
  ASSERT_TRUE(reference->ok());

  // One-byte lengths make every IDAT boundary fall inside the compressed stream.
  std::vector<size_t> ones(data.size() - 1, 1);
  std::vector<size_t> zeros;
  // Alternating 0 and 1 puts an empty IDAT between each pair of one-byte chunks.
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    zeros.push_back(0);
    zeros.push_back(1);
  }
  struct Row { const char* name; Bytes idats; };
  const Row splits[] = {
      {"one-byte chunks", SplitIDAT(data, ones)},
      {"zero-length chunks between one-byte ones", SplitIDAT(data, zeros)},
      {"a zero-length first chunk", SplitIDAT(data, {0, 0, 100})},
      {"the end of the stream alone in the last chunk", SplitIDAT(data, {data.size() - 4})},
      {"an empty chunk after the last", Cat({Chunk("IDAT", data), Chunk("IDAT", {})})},
  };
  for (const Row& s : splits) {
    SCOPED_TRACE(s.name);
    const auto l = Load(Cat({Signature(), ihdr, s.idats, comment, IEND()}));
    ASSERT_TRUE(l->ok()) << l->error;
    EXPECT_EQ(FromLoad(*l, false), FromLoad(*reference, false));
    // Each collected comment gets "\r\n" appended.
    EXPECT_EQ(l->reader->Comment, "after\r\n");  // the chunks behind are read
  }
}

TEST(PngReader, LongImageDataIsFedInSlices) {
  std::vector<Bytes> rows;
  for (int y = 0; y < 300; ++y) rows.push_back(Noise(900, static_cast<uint32_t>(y + 99)));
  const Bytes data = PlainImageData(rows);
  // Data larger than three times 32768 bytes cannot be taken in one piece of that size, so the
  // reader must take it in several.
  ASSERT_GT(data.size(), 3u * 32768);
  const Bytes file = Cat({Signature(), IHDR(300, 300, 8, 2), Chunk("IDAT", data), IEND()});
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered);
    LoadOptions o;
    // The same decode is checked through a buffered stream and a plain one.
    o.buffered = buffered;
    const auto l = Load(file, o);
    ASSERT_TRUE(l->ok()) << l->error;
    EXPECT_EQ(FromLoad(*l, false), LibpngDecode(file, false));
    // After a full load the stream sits at the end of the file.
    EXPECT_EQ(l->positionAfter, static_cast<int64_t>(file.size()));
  }
}

TEST(PngReader, RowsEndingEarlyRaiseWithTheRowsBeforeInPlace) {
  std::vector<Bytes> rows;
  // Row y is eight bytes of y+1, so a placed row shows its own number.
  for (int y = 0; y < 20; ++y) rows.push_back(Bytes(8, static_cast<uint8_t>(y + 1)));
  Bytes raw;
  // Nine complete rows, each with filter byte 0, are written before the cut.
  for (int y = 0; y < 9; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rows[static_cast<size_t>(y)].begin(), rows[static_cast<size_t>(y)].end());
  }
  raw.push_back(0);
  raw.insert(raw.end(), 4, 99);  // the tenth row stops half way
  const Bytes file = Cat({Signature(), IHDR(8, 20, 8, 0), Chunk("IDAT", Compress(raw)), IEND()});
  const auto l = Load(file);
  // The short tenth row raises the error, but rows 0 to 8 are already in the bitmap: row 8 holds 9
  // and row 9 stays zero.
  EXPECT_EQ(l->error, PixText::ReadError);
  EXPECT_EQ(l->bitmap->ScanLine(8)[0], 9);
  EXPECT_EQ(l->bitmap->ScanLine(9)[0], 0);

  // Another chunk where image data was needed, and a filter type above 4.
  const Bytes cut = Cat({Signature(), IHDR(8, 20, 8, 0), SplitIDAT(PlainImageData(rows), {30}), IEND()});
  Bytes other = cut;
  // The second IDAT's type starts after the signature (8), the IHDR chunk (25), the first IDAT of
  // 12+30 bytes and the next length field (4), at offset 79. Changing its 'I' to 'J' gives a chunk
  // that is not image data while rows are still needed.
  const size_t second = 8 + 25 + 12 + 30 + 4;
  Patch(other, second, 'I', 'J');
  EXPECT_EQ(Load(other)->error, PixText::ReadError);
  // Filter type 5 on a two-pixel row is above the highest filter type, 4.
  Bytes filtered = Cat({Signature(), IHDR(2, 1, 8, 0), Chunk("IDAT", Compress({5, 1, 2})), IEND()});
  EXPECT_EQ(Load(filtered)->error, PixText::ReadError);
}

TEST(PngReader, LaterImageDataIsSkippedAndImageDataBeforeTheHeaderMakesNoImage) {
  const Bytes data = PlainImageData({{1, 2}});
  const Bytes extra = Chunk("IDAT", PlainImageData({{9, 9}}));
  // The tIME bytes 7, 208 give the year 0x07D0, and month 1 is stored in time[2].
  const auto l = Load(Cat({Signature(), IHDR(2, 1, 8, 0), Chunk("IDAT", data), Chunk("tIME", {7, 208, 1, 2, 3, 4, 5}),
                           extra, IEND()}));
  ASSERT_TRUE(l->ok());
  // The second IDAT after tIME has rows of 9, so a second 9 here would mean it had been decoded.
  EXPECT_EQ(l->bitmap->ScanLine(0)[1], 2);  // the second sequence is skipped, not decoded
  EXPECT_EQ(l->time[2], 1);

  // A full read refuses it before the bitmap is touched; a header-only read
  // counts the image data as done and goes on to the chunks behind it.
  const Bytes early = Cat({Signature(), Chunk("IDAT", data), Chunk("tIME", {7, 208, 1, 2, 3, 4, 5}), IEND()});
  const auto full = Load(early);
  EXPECT_EQ(full->error, PixText::ReadError);
  EXPECT_TRUE(full->bitmap->Empty());
  EXPECT_FALSE(full->reader->ChunkFlags & TPixPNGReadStream::cfImageDone);
  EXPECT_EQ(full->time[2], 0) << "the chunks behind it are not read";
  LoadOptions o;
  o.headerOnly = true;
  const auto header = Load(early, o);
  ASSERT_TRUE(header->ok()) << header->error;
  EXPECT_TRUE(header->reader->ChunkFlags & TPixPNGReadStream::cfImageDone);
  EXPECT_EQ(header->time[2], 1);
}

// ------------------------------------------------- transparency, background

TEST(PngReader, TransparencyAndBackgroundForms) {
  struct Row {
    const char* name;
    int depth, colorType;
    // The same bytes serve as both the tRNS and the bKGD data.
    Bytes sample;  // tRNS and bKGD data
    int32_t color;
  };
  // An 8-bit value sits in the low byte of each two-byte field. The colour packs red in the lowest
  // byte: red 0x12, green 0x34 and blue 0x56 give 0x563412.
  const Row rows[] = {
      {"8-bit grey", 8, 0, {0x00, 0x80}, 0x808080},
      {"16-bit grey keeps the high byte", 16, 0, {0x12, 0x34}, 0x121212},
      {"1-bit grey is not scaled", 1, 0, {0x00, 0x01}, 0x010101},
      {"8-bit RGB takes the low bytes", 8, 2, {0x00, 0x12, 0x00, 0x34, 0x00, 0x56}, 0x563412},
      {"16-bit RGB takes the high bytes", 16, 2, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, 0x9A5612},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // One pixel's packed bytes: 1-bit grey needs 1 byte and 16-bit RGB needs 6.
    const size_t rowBytes = (static_cast<size_t>(r.depth) * SamplesOf(r.colorType) + 7) / 8;
    const auto l = Load(Image(1, 1, r.depth, r.colorType, {Bytes(rowBytes, 0)},
                              {Chunk("tRNS", r.sample), Chunk("bKGD", r.sample)}));
    ASSERT_TRUE(l->ok()) << l->error;
    EXPECT_EQ(l->reader->TransparentColor, r.color);
    EXPECT_EQ(l->reader->BackgroundColor, r.color);
    EXPECT_TRUE(l->bitmap->Transparent());
    EXPECT_EQ(l->bitmap->TransparentColor(), r.color);
    EXPECT_FALSE(l->reader->HasAlpha);
  }
  // bKGD alone sets the background but leaves TransparentColor at -1 and the bitmap unmarked.
  const auto grey = Load(Image(1, 1, 8, 0, {{0}}, {Chunk("bKGD", {0x00, 0x40})}));
  EXPECT_EQ(grey->reader->BackgroundColor, 0x404040);
  EXPECT_EQ(grey->reader->TransparentColor, -1);
  EXPECT_FALSE(grey->bitmap->Transparent());
  // Palette index 5 comes back as 0x01000005, the same form the single transparent index takes
  // below (0x01000001 for index 1).
  const auto index = Load(Image(1, 1, 8, 3, {{0}}, {PLTE(8), Chunk("bKGD", {5})}));
  EXPECT_EQ(index->reader->BackgroundColor, 0x01000005);
}

TEST(PngReader, PaletteTransparencyBecomesAnIndexOrAnAlphaBitmap) {
  // Four pixels of the indices 0, 1, 2, 3 over a palette of 4.
  auto file = [](std::vector<Bytes> before) {
    before.insert(before.begin(), PLTE(4));
    return Image(4, 1, 8, 3, {{0, 1, 2, 3}}, before);
  };
  {
    // Exactly one entry below 255, index 1 with alpha 0, becomes a single transparent index, and
    // no alpha bitmap is made.
    const auto l = Load(file({Chunk("tRNS", {255, 0, 255})}));
    EXPECT_EQ(l->reader->TransparentColor, 0x01000001);
    EXPECT_FALSE(l->reader->HasAlpha);
    EXPECT_TRUE(l->alpha->Empty());
    EXPECT_TRUE(l->bitmap->Transparent());
  }
  {
    // A partial alpha needs the bitmap: index 0 (255) gives 0 and index 1 (128) gives 127. Indices
    // 2 and 3 have no tRNS entry, so they count as opaque and give 0.
    const auto l = Load(file({Chunk("tRNS", {255, 128})}));
    EXPECT_EQ(l->reader->TransparentColor, -1);
    EXPECT_TRUE(l->reader->HasAlpha);
    EXPECT_FALSE(l->bitmap->Transparent());
    const uint8_t* a = l->alpha->ScanLine(0);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 4), (std::vector<uint8_t>{0, 127, 0, 0}));
  }
  struct Row { const char* name; std::vector<Bytes> chunks; };
  // None of these tables has exactly one fully transparent entry with all others opaque, so each
  // yields an alpha bitmap and no transparent index.
  const Row alphaRows[] = {
      {"two transparent entries", {Chunk("tRNS", {0, 0})}},
      {"no entry below 255", {Chunk("tRNS", {255, 255})}},
      {"an empty table", {Chunk("tRNS", {})}},
  };
  for (const Row& r : alphaRows) {
    SCOPED_TRACE(r.name);
    const auto l = Load(file(r.chunks));
    ASSERT_TRUE(l->ok());
    EXPECT_TRUE(l->reader->HasAlpha);
    EXPECT_EQ(l->reader->TransparentColor, -1);
  }
  {  // tRNS before PLTE reads no alpha values: an all-opaque alpha bitmap
    const auto l = Load(Image(4, 1, 8, 3, {{0, 1, 2, 3}}, {Chunk("tRNS", {0}), PLTE(4)}));
    EXPECT_TRUE(l->reader->HasAlpha);
    EXPECT_EQ(l->alpha->ScanLine(0)[0], 0);
  }
  {  // without an alpha bitmap offered: no alpha, no transparent colour
    LoadOptions o;
    o.offerAlpha = false;
    const auto l = Load(file({Chunk("tRNS", {255, 128})}), o);
    EXPECT_FALSE(l->reader->HasAlpha);
    EXPECT_EQ(l->reader->TransparentColor, -1);
    EXPECT_FALSE(l->bitmap->Transparent());
  }
  {  // 1-bit and 4-bit indices are read as bits and nibbles
    // 0x40 as 1-bit indices is 0, 1, 0, giving 255-10, 255-20, 255-10. The nibbles 1, 2, 3 give
    // 235, 225, 215, and the 2-bit 0x1B gives indices 0 to 3.
    const auto one = Load(Image(3, 1, 1, 3, {{0x40}}, {PLTE(2), Chunk("tRNS", {10, 20})}));
    EXPECT_EQ(std::vector<uint8_t>(one->alpha->ScanLine(0), one->alpha->ScanLine(0) + 3),
              (std::vector<uint8_t>{245, 235, 245}));
    const auto four = Load(Image(3, 1, 4, 3, {{0x12, 0x30}}, {PLTE(4), Chunk("tRNS", {10, 20, 30, 40})}));
    EXPECT_EQ(std::vector<uint8_t>(four->alpha->ScanLine(0), four->alpha->ScanLine(0) + 3),
              (std::vector<uint8_t>{235, 225, 215}));
    const auto two = Load(Image(4, 1, 2, 3, {{0x1B}}, {PLTE(4), Chunk("tRNS", {10, 20, 30, 40})}));
    EXPECT_EQ(std::vector<uint8_t>(two->alpha->ScanLine(0), two->alpha->ScanLine(0) + 4),
              (std::vector<uint8_t>{245, 235, 225, 215}));
  }
}

TEST(PngReader, TransparencyIsIgnoredWithAlphaOrAfterTheImage) {
  // A tRNS in an image that has its own alpha channel is not used.
  const auto withAlpha = Load(Image(1, 1, 8, 6, {{1, 2, 3, 4}}, {Chunk("tRNS", {0, 1, 0, 2, 0, 3})}));
  EXPECT_EQ(withAlpha->reader->TransparentColor, -1);
  const Bytes key = Chunk("tRNS", {0, 7});
  // tRNS and bKGD placed after the image data are both ignored.
  const auto after = Load(Image(1, 1, 8, 0, {{7}}, {}, {key, Chunk("bKGD", {0, 7})}));
  EXPECT_EQ(after->reader->TransparentColor, -1);
  EXPECT_EQ(after->reader->BackgroundColor, -1);
  // Without IEND the colour is handed back but the bitmap is not marked.
  Bytes noEnd = Image(1, 1, 8, 0, {{7}}, {key});
  // IEND is 12 bytes: length, type and CRC with no data. Cutting it keeps the load successful.
  noEnd.resize(noEnd.size() - 12);
  const auto l = Load(noEnd);
  ASSERT_TRUE(l->ok());
  EXPECT_EQ(l->reader->TransparentColor, 0x070707);
  EXPECT_FALSE(l->bitmap->Transparent());
}

// ----------------------------------------------------------- the chunks

TEST(PngReader, CommentsAreCollectedFromCommentTextChunksOnly) {
  // tEXt data is the keyword, a zero byte, then the text.
  auto text = [](const std::string& key, const std::string& body) { return Chunk("tEXt", Str(key + '\0' + body)); };
  struct Row { const char* name; std::vector<Bytes> chunks; std::string comment; };
  const Row rows[] = {
      {"two comments", {text("Comment", "a"), text("Comment", "b")}, "a\r\n\r\nb\r\n"},
      {"keyword in lower case", {text("comment", "a")}, ""},
      {"another keyword", {text("Title", "a")}, ""},
      {"an empty text", {text("Comment", ""), text("Comment", "x")}, "x\r\n"},
      {"no zero byte", {Chunk("tEXt", Str("Comment"))}, ""},
      {"bytes kept as they stand", {text("Comment", std::string("\x01\x00z", 3))}, std::string("\x01\0z\r\n", 5)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto l = Load(Image(1, 1, 8, 0, {{0}}, r.chunks));
    ASSERT_TRUE(l->ok());
    EXPECT_EQ(l->reader->Comment, r.comment);
  }
  // Before the header and after the image, too.
  const Bytes file = Cat({Signature(), text("Comment", "early"), IHDR(1, 1, 8, 0),
                          Chunk("IDAT", PlainImageData({{0}})), text("Comment", "late"), IEND()});
  // Comments from before the header and after the image are joined in file order.
  EXPECT_EQ(Load(file)->reader->Comment, "early\r\n\r\nlate\r\n");
}

TEST(PngReader, ChunkPhasesDecideWhatIsKept) {
  // 0x07E9 is the year 2025, followed by month 12, day 24 and 23:59:58.
  const Bytes time = Chunk("tIME", {0x07, 0xE9, 12, 24, 23, 59, 58});
  const Bytes chrm = Chunk("cHRM", Bytes(32, 1));
  const Bytes gifg = Chunk("gIFg", {1, 0, 0, 5});
  // 0x0000B18F is 45455, read as 45455/100000 = 0.45455.
  const Bytes gama = Chunk("gAMA", {0, 0, 0xB1, 0x8F});  // 45455
  // 0x0B13 and 0x0B14 are 2835 and 2836 per unit, and unit byte 1 follows.
  const Bytes phys = Chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x14, 1});
  {
    const auto l = Load(Image(1, 1, 8, 2, {{0, 0, 0}}, {time, chrm, gifg, gama, phys, Chunk("sBIT", {1, 2, 3})}));
    ASSERT_TRUE(l->ok());
    uint16_t year;
    std::memcpy(&year, l->time, 2);
    EXPECT_EQ(year, 2025);
    EXPECT_EQ(l->time[6], 58);
    // Thirty-two bytes of 1 give eight 32-bit values of 0x01010101, so the last one shows all were
    // read.
    EXPECT_EQ(l->chromaticity[7], 0x01010101u);
    EXPECT_EQ(std::vector<uint8_t>(l->gif, l->gif + 4), (std::vector<uint8_t>{1, 0, 0, 5}));
    EXPECT_DOUBLE_EQ(l->reader->Gamma, 0.45455);
    EXPECT_EQ(l->reader->PhysX, 2835);
    EXPECT_EQ(l->reader->PhysY, 2836);
    EXPECT_EQ(l->reader->PhysUnit, 1);
    EXPECT_EQ(l->reader->SignificantBits, 0x030201u);
  }
  {  // after PLTE: no gAMA, cHRM, gIFg or sBIT; pHYs and tIME still count
    // After PLTE only pHYs and tIME are still taken. An RGB image still keeps its PLTE as a count
    // of 2.
    const auto l = Load(Image(1, 1, 8, 2, {{0, 0, 0}}, {PLTE(2), chrm, gifg, gama, Chunk("sBIT", {1, 2, 3}), phys}));
    EXPECT_DOUBLE_EQ(l->reader->Gamma, 0.0);
    EXPECT_EQ(l->chromaticity[0], 0u);
    EXPECT_EQ(l->gif[0], 0);
    EXPECT_EQ(l->reader->SignificantBits, 0u);
    EXPECT_EQ(l->reader->PhysX, 2835);
    EXPECT_EQ(l->reader->PaletteCount, 2);  // a suggested palette of an RGB image
  }
  {  // wrong lengths are skipped whole; tIME counts before IHDR; no tIME leaves zeros
    // The tIME before IHDR is kept (time[6] = 7). The 31-byte cHRM, 5-byte gIFg and 8-byte tIME
    // are dropped because of their lengths.
    const auto l = Load(Cat({Signature(), Chunk("tIME", {1, 2, 3, 4, 5, 6, 7}), IHDR(1, 1, 8, 0),
                             Chunk("cHRM", Bytes(31, 1)), Chunk("gIFg", Bytes(5, 1)), Chunk("tIME", Bytes(8, 9)),
                             Chunk("IDAT", PlainImageData({{0}})), IEND()}));
    ASSERT_TRUE(l->ok());
    EXPECT_EQ(l->time[6], 7);
    EXPECT_EQ(l->chromaticity[0], 0u);
    EXPECT_EQ(l->gif[0], 0);
    const auto none = Load(Image(1, 1, 8, 0, {{0}}));
    EXPECT_EQ(Bytes(none->time, none->time + 7), Bytes(7, 0));
  }
  {  // sBIT of an RGBA image packs four bytes; of a grey image it is ignored
    EXPECT_EQ(Load(Image(1, 1, 8, 6, {Bytes(4, 0)}, {Chunk("sBIT", {1, 2, 3, 4})}))->reader->SignificantBits,
              0x04030201u);
    EXPECT_EQ(Load(Image(1, 1, 8, 0, {{0}}, {Chunk("sBIT", {1})}))->reader->SignificantBits, 0u);
  }
  {  // unknown chunks, critical or not, are skipped
    // ABCD starts with a capital letter, which PNG naming marks as critical, yet it is skipped
    // like zTXt and iCCP. Gama differs from gAMA only in case.
    const auto l = Load(Image(1, 1, 8, 0, {{3}}, {Chunk("zTXt", Bytes(9, 0)), Chunk("iCCP", Bytes(3, 0)),
                                                  Chunk("ABCD", Bytes(4, 0)), Chunk("Gama", {0, 0, 0, 1})}));
    ASSERT_TRUE(l->ok()) << l->error;
    EXPECT_EQ(l->bitmap->ScanLine(0)[0], 3);
    EXPECT_DOUBLE_EQ(l->reader->Gamma, 0.0);  // letter case counts
  }
}

TEST(PngReader, PaletteEntriesAndWhatIsLeftForTheLoop) {
  Bytes big;
  // 300 entries is 900 bytes; only 256 are kept, and entry 255 is (255, 255>>1 = 127, 7).
  for (int i = 0; i < 300; ++i) big.insert(big.end(), {uint8_t(i), uint8_t(i >> 1), uint8_t(7)});
  const auto l = Load(Image(1, 1, 8, 3, {{255}}, {Chunk("PLTE", big)}));
  ASSERT_TRUE(l->ok());
  EXPECT_EQ(l->reader->PaletteCount, 256);
  EXPECT_EQ(l->bitmap->PixelColor(0, 0), RGB(255, 127, 7));
  // Ten bytes hold three whole entries; the tenth byte is dropped, so index 2 is (9, 9, 9).
  const auto odd = Load(Image(1, 1, 8, 3, {{2}}, {Chunk("PLTE", Bytes(10, 9)), PLTE(8)}));
  EXPECT_EQ(odd->reader->PaletteCount, 3);  // the second PLTE is ignored
  EXPECT_EQ(odd->bitmap->PixelColor(0, 0), RGB(9, 9, 9));
  // A PLTE in a grey image does not replace the grey ramp, so 200 stays grey 200.
  const auto grey = Load(Image(1, 1, 8, 0, {{200}}, {PLTE(8)}));
  EXPECT_EQ(grey->bitmap->PixelColor(0, 0), RGB(200, 200, 200));
}

TEST(PngReader, PrivateChunkSetsTheRowKeyAndTheRowEventSeesReconstructedRows) {
  auto tpng = [](const std::string& magic, uint8_t coded) {
    // The chunk holds a magic string, then the coded-rows flag byte and three zero bytes.
    return Chunk("tpNG", Cat({Str(magic), Bytes{coded, 0, 0, 0}}));
  };
  // Three rows, each Up-filtered against the one above.
  Bytes raw = {2, 1, 1, 2, 1, 1, 2, 1, 1};
  const Bytes data = Compress(raw);
  auto file = [&](const std::vector<Bytes>& extra) {
    Bytes f = Cat({Signature(), IHDR(2, 3, 8, 0)});
    for (const Bytes& c : extra) f = Cat({f, c});
    return Cat({f, Chunk("IDAT", data), IEND()});
  };
  std::vector<int> seen;
  std::vector<Bytes> rowsSeen;
  LoadOptions o;
  o.key = "secret";
  o.onDecodeRow = [&](TObject* sender, uint8_t* row, int32_t count, int32_t index, const std::string& key) {
    EXPECT_EQ(key, "secret");
    EXPECT_NE(dynamic_cast<TPixPNGReadStream*>(sender), nullptr);
    rowsSeen.emplace_back(row, row + count);
    seen.push_back(index);
    row[0] = 100;  // reaches the bitmap, not the next row's reconstruction
  };
  const auto l = Load(file({tpng("VEV3", 1)}), o);
  ASSERT_TRUE(l->ok()) << l->error;
  EXPECT_EQ(l->reader->RowKey, "secret");
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  // Row 2 is seen as 3 3, which was rebuilt from row 1's 2 2. It would be 101 if the 100 written
  // into row 1 had reached the reconstruction.
  EXPECT_EQ(rowsSeen, (std::vector<Bytes>{{1, 1}, {2, 2}, {3, 3}}));
  // Byte 0 of the last row carries the callback's 100, while byte 1 keeps the rebuilt 3.
  EXPECT_EQ(l->bitmap->ScanLine(2)[0], 100);
  EXPECT_EQ(l->bitmap->ScanLine(2)[1], 3);

  seen.clear();
  LoadOptions asked = o;
  // The key handler edits the key before rows are decoded, so the row event and RowKey both see
  // "secret!".
  asked.onGetKey = [](TObject*, std::string& key) { key += "!"; };
  asked.onDecodeRow = [&](TObject*, uint8_t*, int32_t, int32_t, const std::string& key) {
    EXPECT_EQ(key, "secret!");
    seen.push_back(0);
  };
  EXPECT_EQ(Load(file({tpng("VEV3", 1)}), asked)->reader->RowKey, "secret!");

  struct Row { const char* name; std::vector<Bytes> chunks; };
  // In each case no row key is set, so the row event never runs even with a handler and key
  // offered.
  const Row noKey[] = {
      {"coded-rows flag 0", {tpng("VEV3", 0)}},
      {"another magic", {tpng("VEV4", 1)}},
      {"only the first is looked at", {tpng("VEV3", 0), tpng("VEV3", 1)}},
      {"no tpNG", {}},
  };
  for (const Row& r : noKey) {
    SCOPED_TRACE(r.name);
    seen.clear();
    const auto n = Load(file(r.chunks), asked);
    ASSERT_TRUE(n->ok());
    EXPECT_EQ(n->reader->RowKey, "");
    EXPECT_TRUE(seen.empty());
  }
}

// ---------------------------------------------------- progress, header only

TEST(PngReader, ProgressRunsThroughItsStages) {
  struct Report { TProgressStage stage; int percent; };
  std::vector<Report> reports;
  TBitmap* sender = nullptr;
  LoadOptions o;
  o.onProgress = [&](TObject* s, TProgressStage stage, uint8_t percent, bool redraw, const TRect& r,
                     const std::string& msg) {
    // The progress sender is the bitmap being filled, not the reader.
    sender = dynamic_cast<TBitmap*>(s);
    EXPECT_FALSE(redraw);
    EXPECT_EQ(r.Right, 0);
    EXPECT_TRUE(msg.empty());
    reports.push_back({stage, percent});
  };
  std::vector<Bytes> rows(100, Bytes(4, 1));
  const Bytes file = Image(4, 100, 8, 0, rows);
  const auto l = Load(file, o);
  ASSERT_TRUE(l->ok());
  EXPECT_EQ(sender, l->bitmap.get());
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front().stage, psStarting);
  EXPECT_EQ(reports.front().percent, 0);
  EXPECT_EQ(reports.back().stage, psEnding);
  EXPECT_EQ(reports.back().percent, 100);
  std::vector<int> percents;
  for (const Report& r : reports) percents.push_back(r.percent);
  // The header by bytes (29 of the file's bytes), then rows 2, 6, 10, ... of 100
  // over 68 points from 29; then the rest by bytes, then 100.
  const int header = static_cast<int>(29 * 29 / static_cast<int64_t>(file.size()));
  std::vector<int> expected = {0};
  if (header > 0) expected.push_back(header);
  int last = header;
  // Row progress is 29 plus row*68/100: row 2 gives 30, row 6 gives 33, row 100 gives 97. Only
  // values above the last one reported are expected.
  for (int row = 2; row <= 100; row += 4) {
    const int p = 29 + row * 68 / 100;
    if (p > last) expected.push_back(last = p);
  }
  expected.push_back(100);
  EXPECT_EQ(percents, expected);

  reports.clear();
  Load(Image(4, 3, 8, 0, {Bytes(4, 1), Bytes(4, 1), Bytes(4, 1)}), o);
  std::vector<int> small;
  for (const Report& r : reports) small.push_back(r.percent);
  // With three rows every row reports: 29+68/3 = 51, 29+136/3 = 74, 29+204/3 = 97, then 100 at the
  // end.
  EXPECT_EQ(std::vector<int>(small.end() - 4, small.end()), (std::vector<int>{51, 74, 97, 100}));  // every row
}

TEST(PngReader, HeaderOnlyReadsEveryChunkButTheImage) {
  LoadOptions o;
  o.headerOnly = true;
  // A palette image at depth 4 with a one-entry tRNS, and a comment placed behind the image data.
  const Bytes file = Image(5, 7, 4, 3, std::vector<Bytes>(7, Bytes(3, 0x12)),
                           {Chunk("gAMA", {0, 0, 0xB1, 0x8F}), PLTE(16), Chunk("tRNS", {0})},
                           {Chunk("tEXt", Str(std::string("Comment") + '\0' + "hi"))});
  const auto l = Load(file, o);
  ASSERT_TRUE(l->ok()) << l->error;
  const TPixPNGReadStream& r = *l->reader;
  EXPECT_EQ(r.Width, 5);
  EXPECT_EQ(r.Height, 7);
  EXPECT_EQ(r.BitDepth, 4);
  // At depth 4 both BitDepth and BitCount read 4.
  EXPECT_EQ(r.BitCount, 4);
  // The comment after the IDAT is found, so a header-only read passes over the image data instead
  // of stopping there.
  EXPECT_EQ(r.Comment, "hi\r\n");
  EXPECT_DOUBLE_EQ(r.Gamma, 0.45455);
  EXPECT_TRUE(r.ChunkFlags & TPixPNGReadStream::cfImageDone);
  EXPECT_EQ(r.TransparentColor, -1);  // the palette marker never leaves a load
  // Neither bitmap is allocated in a header-only read, yet the stream ends up past IEND.
  EXPECT_TRUE(l->bitmap->Empty());
  EXPECT_TRUE(l->alpha->Empty());
  EXPECT_EQ(l->positionAfter, static_cast<int64_t>(file.size()));
}
