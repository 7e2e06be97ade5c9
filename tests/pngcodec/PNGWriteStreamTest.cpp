/*
 * Checks the container side of TPixPNGWriteStream. This covers exact header bytes and chunk order,
 * IDAT splitting by SetIDATSize, and errors raised before any byte is written. It also covers the
 * width guard, cleanup after a failing flush, and the tIME, tEXt, gAMA, pHYs, sBIT, PLTE, bKGD,
 * tRNS, gIFg and cHRM rules, plus the free helpers, grey tables and row buffer layout. The
 * PNGWriter fixture keeps one writer with a pinned clock and a source bitmap. Use replaces the
 * source, Write saves into file, and Has and Absent inspect the last saved file.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "LibpngDecode.h"
#include "PNGFileFixture.h"
#include "PixMessages.h"
#include "PixPNGWriteStream.h"
#include "ZlibFixture.h"

using fixture::Bytes;
using fixture::Chunk;

namespace {

// Gives the string's characters without a terminator, so a keyword, a '\0' and a text joined as
// std::string form tEXt data.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

class PNGWriter : public testing::Test {
 protected:
  // A pinned clock fixes the tIME bytes, so files from separate saves compare byte for byte.
  PNGWriter() { writer.Clock = fixture::PinnedClock; }

  void Use(TPixelFormat format, int w, int h, uint32_t seed = 1) {
    source = fixture::MakeBitmap(format, w, h);
    fixture::FillPattern(*source, seed);
  }
  // Keeps the saved bytes in file, which Has and Absent read afterwards.
  std::vector<Chunk> Write() {
    file = fixture::Save(writer, *source);
    return fixture::ChunksOf(file);
  }
  // The data of the one chunk of this type, or "absent".
  testing::AssertionResult Has(const std::string& type, const Bytes& data) {
    const std::vector<Chunk> chunks = fixture::ChunksOf(file);
    const Chunk* c = fixture::Find(chunks, type);
    if (!c) return testing::AssertionFailure() << type << " absent";
    if (c->data != data) return testing::AssertionFailure() << type << " holds other data";
    return testing::AssertionSuccess();
  }
  bool Absent(const std::string& type) {
    const std::vector<Chunk> chunks = fixture::ChunksOf(file);
    return fixture::Find(chunks, type) == nullptr;
  }

  // The default source is 5 x 4, 24-bit and unfilled; tests needing content call Use.
  std::unique_ptr<TBitmap> source = fixture::MakeBitmap(pf24bit, 5, 4);
  TPixPNGWriteStream writer;
  Bytes file;
};

// IHDR holds width 200, height 150, depth 8, colour type 2 (RGB), then compression, filter and
// interlace 0. Gamma 0.45455 is stored as 45455 = 0xB18F. tpNG is given already framed with its
// own CRC.
TEST_F(PNGWriter, DefaultSettingsFileByteForByteUpToTheFirstIDAT) {
  Use(pf24bit, 200, 150);
  writer.Gamma = 0.45455;  // what the graphic class hands over by default
  Write();
  Bytes expected = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  auto add = [&](const Bytes& b) { expected.insert(expected.end(), b.begin(), b.end()); };
  add(fixture::Framed("IHDR", {0, 0, 0, 200, 0, 0, 0, 150, 8, 2, 0, 0, 0}));
  add(fixture::Framed("tIME", {0x07, 0xEA, 12, 16, 5, 7, 9}));
  add(fixture::Framed("tEXt", Text(std::string("Software") + '\0' + "PixPNG ver 3.4")));
  add({0x00, 0x00, 0x00, 0x08, 0x74, 0x70, 0x4E, 0x47, 0x56, 0x45, 0x56, 0x33,
       0x00, 0x00, 0x00, 0x00, 0x21, 0x17, 0xFE, 0xE9});
  add(fixture::Framed("gAMA", {0x00, 0x00, 0xB1, 0x8F}));
  // The file must reach past the expected prefix by the next chunk's 4-byte length and 4-byte type
  // before these are read.
  ASSERT_GT(file.size(), expected.size() + 8);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + static_cast<long>(expected.size())), expected);
  EXPECT_EQ(std::string(file.begin() + static_cast<long>(expected.size()) + 4,
                        file.begin() + static_cast<long>(expected.size()) + 8),
            "IDAT");
  const Bytes iend = {0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(Bytes(file.end() - 12, file.end()), iend);
  EXPECT_EQ(fixture::TypesOf(fixture::ChunksOf(file)), "IHDR tIME tEXt tpNG gAMA IDAT IEND");
}

TEST_F(PNGWriter, IDATChunksCarryTheSetSizeAndTheRowsWithFilterNone) {
  for (int32_t size : {32768, 256, 100000}) {
    SCOPED_TRACE(size);
    Use(pf24bit, 300, 200, 3);
    writer.SetIDATSize(size);
    const std::vector<Chunk> chunks = Write();
    std::vector<size_t> sizes;
    for (const Chunk& c : chunks)
      if (c.type == "IDAT") sizes.push_back(c.data.size());
    // Every IDAT but the last holds exactly the set size, and the last holds 1 to size bytes. At
    // 100000 the whole stream may fit in one chunk, otherwise there are at least two.
    ASSERT_GE(sizes.size(), size == 100000 ? 1u : 2u);
    for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], size_t(size)) << "chunk " << i;
    EXPECT_GE(sizes.back(), 1u);
    EXPECT_LE(sizes.back(), size_t(size));
    EXPECT_EQ(chunks.back().type, "IEND");

    const Bytes raw = fixture::Inflate(fixture::IDATPayload(chunks));
    // Each row is filter byte 0 plus 300 * 3 bytes, 901 in all. The source's B, G, R order comes
    // out as R, G, B.
    ASSERT_EQ(raw.size(), size_t(200 * (1 + 300 * 3)));
    for (int y = 0; y < 200; ++y) {
      const uint8_t* row = &raw[static_cast<size_t>(y) * 901];
      ASSERT_EQ(row[0], 0) << "row " << y;
      const uint8_t* src = source->ScanLine(y);
      for (int x = 0; x < 300; ++x)
        ASSERT_TRUE(row[1 + 3 * x] == src[3 * x + 2] && row[2 + 3 * x] == src[3 * x + 1] &&
                    row[3 + 3 * x] == src[3 * x])
            << "pixel " << x << "," << y;
    }
  }
}

// The range is 256..100000 inclusive. A refused value throws EPixPNG and leaves the earlier
// IDATSize of 1000 in place.
TEST_F(PNGWriter, SetIDATSizeTakes256To100000) {
  for (int32_t bad : {255, 100001, 0, -1}) {
    SCOPED_TRACE(bad);
    writer.SetIDATSize(1000);
    try {
      writer.SetIDATSize(bad);
      ADD_FAILURE() << "no error";
    } catch (const EPixPNG& e) {
      EXPECT_EQ(e.Message(), "Write PNG Param: Err IDAT Size(min:256  max:100000)");
    }
    EXPECT_EQ(writer.IDATSize, 1000);
  }
  writer.SetIDATSize(256);
  EXPECT_EQ(writer.IDATSize, 256);
  writer.SetIDATSize(100000);
  EXPECT_EQ(writer.IDATSize, 100000);
}

// The check runs before any output: the stream stays at size 0. Interlace must be 0 or 1; 257,
// which as a byte would read 1, is refused too.
TEST_F(PNGWriter, EmptyImagesAndUnknownInterlaceAreRefusedBeforeAnyByte) {
  struct Case {
    const char* name;
    int w, h, interlaced;
    const char* message;
  } cases[] = {
      {"no image", 0, 0, 0, "Write Header(PNG): Error Image Size"},
      {"width 0", 0, 5, 0, "Write Header(PNG): Error Image Size"},
      {"height 0", 5, 0, 0, "Write Header(PNG): Error Image Size"},
      {"interlace 2", 5, 5, 2, "Write Header(PNG): not interlace type"},
      {"interlace -1", 5, 5, -1, "Write Header(PNG): not interlace type"},
      {"interlace 257", 5, 5, 257, "Write Header(PNG): not interlace type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPixPNGWriteStream w;
    w.Interlaced = c.interlaced;
    auto b = fixture::MakeBitmap(pf24bit, c.w, c.h);
    TMemoryStream m;
    try {
      w.WriteBitmap(*b, m);
      ADD_FAILURE() << "no error";
    } catch (const EPixPNG& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(m.Size(), 0);
  }
}

// Both refused rows come to 2^31 bytes with the filter byte. 0x7FFFFFFF indices at 1 byte are 2^31
// - 1 bytes plus the filter. 0x40000000 grey-plus-alpha pixels at 2 bytes are 2^31 bytes.
TEST_F(PNGWriter, TheWidthGuardJudgesTheRowOfTheFormatWritten) {
  // The deflater counts a filtered row in 31 bits. The sources are zero
  // stores, which cost nothing until they are written.
  struct Case {
    const char* name;
    TPixelFormat format;
    int width;
    bool grey, alpha;
  } refused[] = {
      {"8-bit indices, a row of 2^31 bytes", pf8bit, 0x7FFFFFFF, false, false},
      {"8-bit grey and alpha, 16 bits a pixel", pf8bit, 0x40000000, true, true},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    auto wide = fixture::MakeBitmap(c.format, c.width, 1);
    // When no alpha is wanted, a zero-width bitmap stands in and is never attached.
    auto alpha = fixture::MakeBitmap(pf8bit, c.alpha ? c.width : 0, 1);
    TPixPNGWriteStream w;
    w.Grayscale = c.grey;
    if (c.alpha) w.AlphaBitmap = alpha.get();
    TMemoryStream m;
    try {
      w.WriteBitmap(*wide, m);
      ADD_FAILURE() << "no error";
    } catch (const EPixPNG& e) {
      EXPECT_EQ(e.Message(), "Write Header(PNG): Error Image Size");
    }
    EXPECT_EQ(m.Size(), 0);
  }

  // A bit a pixel: 600,000,000 pixels are a row of 75 MB, well inside.
  constexpr uint32_t width = 600000000;
  auto wide = fixture::MakeBitmap(pf1bit, width, 1);
  wide->ScanLine(0)[0] = 0x80;                  // the first pixel
  // (width - 1) / 8 is byte 74,999,999, and pixel 599,999,999 is bit 7 of its byte, the lowest
  // bit, 0x01.
  wide->ScanLine(0)[(width - 1) / 8] = 0x01;    // and the last
  file = fixture::Save(writer, *wide);
  int rows = 0;
  const LibpngImage png = ReadRowsWithLibpng(file, [&](uint32_t, const uint8_t* row) {
    ++rows;
    EXPECT_EQ(row[0], 0x80);
    EXPECT_EQ(row[(width - 1) / 8], 0x01);
    // Byte width / 16 is mid-row, and the zero pattern must survive there.
    EXPECT_EQ(row[width / 16], 0);
  });
  ASSERT_TRUE(png.ok) << png.error;
  for (const std::string& warning : png.warnings) ADD_FAILURE() << "libpng warning: " << warning;
  EXPECT_EQ(png.width, width);
  EXPECT_EQ(png.bitDepth, 1);
  EXPECT_EQ(png.colorType, 3);
  EXPECT_EQ(rows, 1);
}

// Fails every flush from the given one on, as a full disk would.
int failFrom = 0, flushes = 0;
// Counts flushes from 0 and returns -1 from number failFrom on; earlier flushes go to the normal
// FlushIDAT.
int32_t FailingFlush(TPixRowDeflater& d) {
  if (flushes++ >= failFrom) return -1;
  return FlushIDAT(d);
}

// At 300 x 300 with 256-byte IDATs, flush 1 fails while rows are still going. A 4 x 4 image
// reaches only the finishing flush, which fails at 0. Either way the row block and deflater output
// buffer must be released.
TEST_F(PNGWriter, ADeflaterFailureRaisesTheWriteError) {
  struct Case {
    const char* name;
    int w, h, from;
  } cases[] = {
      {"the rows' flush fails", 300, 300, 1},
      {"only the finishing flush fails", 4, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPixPNGWriteStream w;
    w.SetIDATSize(256);
    w.RowDeflater.FlushProc = FailingFlush;
    failFrom = c.from;
    flushes = 0;
    auto b = fixture::MakeBitmap(pf24bit, c.w, c.h);
    fixture::FillPattern(*b, 9);
    TMemoryStream m;
    try {
      w.WriteBitmap(*b, m);
      ADD_FAILURE() << "no error";
    } catch (const EPixPNG& e) {
      EXPECT_EQ(e.Message(), "Write Image (PNG): Write Error");
    }
    EXPECT_EQ(w.RowBlock, nullptr);
    EXPECT_EQ(w.RowDeflater.OutBuffer, nullptr);
  }
}

// With StampTime off, TimeRecord supplies the seven bytes. tIME is written only for a non-zero
// year, month 1..12, day 1..31, hour 0..23, minute 0..59 and second 0..60, with the year
// big-endian.
TEST_F(PNGWriter, TimeIsWrittenOnlyWhenValid) {
  struct Case {
    const char* name;
    uint16_t year;
    uint8_t month, day, hour, minute, second;
    bool written;
  } cases[] = {
      {"ordinary", 2024, 2, 29, 23, 59, 59, true}, {"leap second", 2024, 6, 30, 23, 59, 60, true},
      {"year 0", 0, 1, 1, 0, 0, 0, false},         {"month 13", 2024, 13, 1, 0, 0, 0, false},
      {"month 0", 2024, 0, 1, 0, 0, 0, false},     {"day 0", 2024, 1, 0, 0, 0, 0, false},
      {"day 32", 2024, 1, 32, 0, 0, 0, false},     {"hour 24", 2024, 1, 1, 24, 0, 0, false},
      {"minute 60", 2024, 1, 1, 0, 60, 0, false},  {"second 61", 2024, 1, 1, 0, 0, 61, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t record[7];
    // The year is copied in host byte order, the same layout GetPNGSystemTime fills and the
    // SystemTimeIsTodayInUTC test reads.
    std::memcpy(record, &c.year, 2);
    record[2] = c.month, record[3] = c.day, record[4] = c.hour, record[5] = c.minute, record[6] = c.second;
    const Bytes before(record, record + 7);
    TPixPNGWriteStream w;
    w.StampTime = false;
    w.TimeRecord = record;
    file = fixture::Save(w, *source);
    if (c.written)
      EXPECT_TRUE(Has("tIME", {uint8_t(c.year >> 8), uint8_t(c.year), c.month, c.day, c.hour, c.minute, c.second}));
    else
      EXPECT_TRUE(Absent("tIME"));
    // The writer must not alter the caller's record.
    EXPECT_EQ(Bytes(record, record + 7), before);
  }
  TPixPNGWriteStream w;
  w.StampTime = false;
  file = fixture::Save(w, *source);
  EXPECT_TRUE(Absent("tIME"));
}

TEST_F(PNGWriter, CommentAndTextChunks) {
  writer.Comment = "abc";
  Write();
  EXPECT_TRUE(Has("tEXt", Text(std::string("Comment") + '\0' + "abc")));
  // The Comment text gets its own tEXt after the Software one.
  EXPECT_EQ(fixture::TypesOf(fixture::ChunksOf(file)), "IHDR tIME tEXt tEXt tpNG IDAT IEND");

  // A 79-character keyword gives one chunk of 12 + 79 + 1 + 1 = 93 bytes. An 80-character keyword
  // gives none. An empty text writes nothing. BeginWrite and EndWrite alone add no byte.
  for (size_t keyword : {79u, 80u}) {
    TPixPNGWriteStream w;
    TMemoryStream m;
    w.BeginWrite(m);
    w.WriteText(std::string(keyword, 'k'), "x");
    w.WriteText("Key", "");
    w.EndWrite();
    EXPECT_EQ(m.Size(), keyword == 79 ? 12 + 81 : 0) << keyword;
  }
}

// The stored value is gamma * 100000 truncated and kept only within 16..625,000,000. For example
// 0.000159 gives 15.9 → 15, so no chunk. 6250.0001 gives 625,000,010, which is over the limit.
TEST_F(PNGWriter, GammaIsTruncatedAndOnlyPositive) {
  struct Case {
    double gamma;
    int64_t stored;
  } cases[] = {{0.45455, 45455}, {1.0, 100000}, {0.00016, 16}, {6250.0, 625000000},
               // What decoders refuse is left out: below 16 or above 625,000,000.
               {0.000159, 0}, {0.000019, 0}, {6250.0001, 0}, {0.0000099, 0}, {-1.0, 0}, {0.0, 0}, {1e9, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gamma);
    writer.Gamma = c.gamma;
    Write();
    if (c.stored == 0) {
      EXPECT_TRUE(Absent("gAMA"));
    } else {
      Bytes data(4);
      StoreDWordBE(data.data(), static_cast<uint32_t>(c.stored));
      EXPECT_TRUE(Has("gAMA", data));
    }
  }
}

// Unit 2 (per inch) is written as unit 1 per metre, truncated. For example 72 / 0.0254 = 2834.6 →
// 2834 = 0x0B12, 96 → 3779, and 254 → exactly 10000. Unit 0 or an unknown unit writes the values
// as given with unit byte 0. A non-positive value, or a per-inch value whose conversion passes 31
// bits, drops the chunk.
TEST_F(PNGWriter, PhysicalPixelDensity) {
  struct Case {
    const char* name;
    int32_t unit, x, y;
    Bytes data;  // empty: no chunk
  } cases[] = {
      {"per inch 72", 2, 72, 72, {0, 0, 0x0B, 0x12, 0, 0, 0x0B, 0x12, 1}},
      {"per inch 96 and 300", 2, 96, 300, {0, 0, 0x0E, 0xC3, 0, 0, 0x2E, 0x23, 1}},
      {"per inch 254", 2, 254, 254, {0, 0, 0x27, 0x10, 0, 0, 0x27, 0x10, 1}},
      {"per metre", 1, 3000, 2000, {0, 0, 0x0B, 0xB8, 0, 0, 0x07, 0xD0, 1}},
      {"no unit", 0, 1, 2, {0, 0, 0, 1, 0, 0, 0, 2, 0}},
      {"unknown unit says none", 7, 1, 2, {0, 0, 0, 1, 0, 0, 0, 2, 0}},
      {"x of 0", 1, 0, 72, {}},
      {"negative y", 1, 72, -3, {}},
      {"per inch beyond 31 bits", 2, 0x7FFFFFFF, 72, {}},
      {"largest per metre", 1, 0x7FFFFFFF, 1, {0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writer.PhysUnit = c.unit;
    writer.PhysX = c.x;
    writer.PhysY = c.y;
    Write();
    if (c.data.empty())
      EXPECT_TRUE(Absent("pHYs"));
    else
      EXPECT_TRUE(Has("pHYs", c.data));
  }
}

// 15/16-bit sources override the given value with their field widths, plus 8 for alpha, but a grey
// file gets no sBIT. Otherwise the low byte of the given value is red, then green and blue, then
// alpha in the top byte. Any used byte of 0 or above 8, or a set top bit, drops the chunk.
TEST_F(PNGWriter, SignificantBits) {
  struct Case {
    const char* name;
    TPixelFormat format;
    bool alpha, grey;
    uint32_t given;
    Bytes data;  // empty: no chunk
  } cases[] = {
      {"16-bit source", pf16bit, false, false, 0, {5, 6, 5}},
      {"15-bit source", pf15bit, false, false, 0x08080808, {5, 5, 5}},
      {"16-bit with alpha", pf16bit, true, false, 0, {5, 6, 5, 8}},
      {"15-bit with alpha", pf15bit, true, false, 0, {5, 5, 5, 8}},
      {"16-bit grey", pf16bit, false, true, 0, {}},
      {"24-bit as given", pf24bit, false, false, 0x00070605, {5, 6, 7}},
      {"24-bit none given", pf24bit, false, false, 0, {}},
      {"a value of 9", pf24bit, false, false, 0x00090808, {}},
      {"a value of 0", pf24bit, false, false, 0x00000808, {}},
      {"alpha value 0", pf32bit, true, false, 0x00080808, {}},
      {"negative", pf24bit, false, false, 0x80080808, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.format, 6, 3);
    auto alpha = fixture::MakeBitmap(pf8bit, 6, 3);
    TPixPNGWriteStream w;
    w.SignificantBits = c.given;
    w.Grayscale = c.grey;
    if (c.alpha) w.AlphaBitmap = alpha.get();
    file = fixture::Save(w, *source);
    if (c.data.empty())
      EXPECT_TRUE(Absent("sBIT"));
    else
      EXPECT_TRUE(Has("sBIT", c.data));
    const LibpngImage png = DecodeWithLibpng(file);
    EXPECT_TRUE(png.ok && png.warnings.empty()) << png.error;
  }
}

// Packs colours as R, G, B triples in order, the layout of PLTE data.
Bytes PaletteBytes(const std::vector<TColor>& colors) {
  Bytes out;
  for (TColor c : colors) out.insert(out.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
  return out;
}

TEST_F(PNGWriter, PaletteChunk) {
  struct Case {
    const char* name;
    TPixelFormat format;
    int entries;  // -1: leave the bitmap's own
    Bytes expected;
  };
  // A 4-bit source caps PLTE at 16 entries even if its palette holds 256.
  const Case cases[] = {
      {"every entry of an 8-bit palette", pf8bit, 5, PaletteBytes(fixture::DistinctColors(5))},
      // A palette of no entries shows its pixels black (a palette image that
      // had no PLTE): one black entry for the index 0 the pixels use.
      {"no entries, 8 bits: black", pf8bit, 0, {0, 0, 0}},
      {"no entries, 4 bits: black", pf4bit, 0, {0, 0, 0}},
      {"no entries, 1 bit: black", pf1bit, 0, {0, 0, 0}},
      {"no more entries than 4 bits index", pf4bit, 256, PaletteBytes(fixture::DistinctColors(16))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.format, 9, 4);
    if (c.entries >= 0) {
      LOGPALETTE lp{0x300, static_cast<uint16_t>(c.entries), {}};
      const auto colors = fixture::DistinctColors(c.entries);
      for (int i = 0; i < c.entries; ++i) lp.palPalEntry[i] = {GetRValue(colors[i]), GetGValue(colors[i]), GetBValue(colors[i]), 0};
      source->SetPalette(c.entries ? CreatePalette(&lp) : fixture::MakePalette({}));
    }
    // Indices the palette holds, so that a decoder has nothing to complain of.
    for (int y = 0; y < 4; ++y) std::memset(source->ScanLine(y), 0, static_cast<size_t>(source->RowBytes()));
    Write();
    EXPECT_TRUE(Has("PLTE", c.expected));
    const LibpngImage png = DecodeWithLibpng(file);
    EXPECT_TRUE(png.ok && png.warnings.empty()) << png.error;
  }
}

TEST_F(PNGWriter, BackgroundAndTransparency) {
  struct Case {
    const char* name;
    TPixelFormat format;
    bool grey, alpha, indexAsGrey;
    int32_t color;
    Bytes bkgd, trns;  // empty: no chunk
  };
  const auto colors = fixture::DistinctColors(4);  // the palette of the palette sources
  // A colour with 0x01 in the top byte is a palette index in the low bits; otherwise it is
  // 0x00BBGGRR, so 0x00563412 is R 0x12, G 0x34, B 0x56.
  const int32_t index3 = 0x01000003, index9 = 0x01000009;
  // The grey of palette entry 1 at 8 bits, as a grey file of a palette source stores it.
  const uint8_t grey1 = static_cast<uint8_t>(ColorToGray(8, colors[1]));
  // For a palette, tRNS lists 255 up to the chosen index and 0 at it. An index past the 4-entry
  // palette drops both chunks. An alpha bitmap drops tRNS for RGB and index-as-grey but keeps it
  // for a palette source.
  const Case cases[] = {
      {"RGB colour", pf24bit, false, false, false, 0x00563412, {0, 0x12, 0, 0x34, 0, 0x56}, {0, 0x12, 0, 0x34, 0, 0x56}},
      {"RGB with alpha keeps bKGD, drops tRNS", pf24bit, false, true, false, 0x00563412, {0, 0x12, 0, 0x34, 0, 0x56}, {}},
      {"palette index 3", pf8bit, false, false, false, index3, {3}, {255, 255, 255, 0}},
      {"palette index beyond the palette", pf8bit, false, false, false, index9, {}, {}},
      {"palette nearest colour", pf8bit, false, false, false, colors[2], {2}, {255, 255, 0}},
      {"palette with an alpha bitmap offered", pf8bit, false, true, false, index3, {3}, {255, 255, 255, 0}},
      {"grey of a colour", pf24bit, true, false, false, 0x0000FF, {0, 76}, {0, 76}},
      {"grey of a palette index", pf8bit, true, false, false, 0x01000001, {0, grey1}, {0, grey1}},
      {"grey of an index beyond the palette", pf8bit, true, false, false, index9, {}, {}},
      {"grey at 4 bits", pf4bit, true, false, false, 0xFFFFFF, {0, 15}, {0, 15}},
      {"index as grey: two bytes", pf8bit, false, true, true, index3, {0, 3}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.format, 8, 3);
    if (c.format != pf24bit) {
      source->SetPalette(fixture::MakePalette(colors));
      // Indices 0 and 1, which the palette holds.
      for (int y = 0; y < 3; ++y) std::memset(source->ScanLine(y), 0x01, static_cast<size_t>(source->RowBytes()));
    }
    auto alpha = fixture::MakeBitmap(pf8bit, 8, 3);
    TPixPNGWriteStream w;
    w.Clock = fixture::PinnedClock;
    w.Grayscale = c.grey;
    w.AllowIndexAsGray = c.indexAsGrey;
    if (c.alpha) w.AlphaBitmap = alpha.get();
    w.BackgroundColor = c.color;
    w.TransparentColor = c.color;
    file = fixture::Save(w, *source);
    if (c.bkgd.empty())
      EXPECT_TRUE(Absent("bKGD"));
    else
      EXPECT_TRUE(Has("bKGD", c.bkgd));
    if (c.trns.empty())
      EXPECT_TRUE(Absent("tRNS"));
    else
      EXPECT_TRUE(Has("tRNS", c.trns));
    const LibpngImage png = DecodeWithLibpng(file);
    EXPECT_TRUE(png.ok) << png.error;
    for (const std::string& warning : png.warnings) ADD_FAILURE() << "libpng warning: " << warning;
  }
}

TEST_F(PNGWriter, IndexAsGreyWritesIndicesAndSaysSo) {
  Use(pf8bit, 4, 2);
  source->SetPalette(fixture::MakePalette(fixture::DistinctColors(16)));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) source->ScanLine(y)[x] = static_cast<uint8_t>(x + 4 * y);
  auto alpha = fixture::MakeBitmap(pf8bit, 4, 2);
  alpha->ScanLine(1)[3] = 200;
  writer.AllowIndexAsGray = true;
  writer.AlphaBitmap = alpha.get();
  const auto chunks = Write();
  // A grey file carries no PLTE, whatever its samples are.
  EXPECT_EQ(fixture::TypesOf(chunks), "IHDR tIME tEXt tpNG IDAT IEND");
  // Byte 5 of tpNG is set when indices are written as grey.
  EXPECT_TRUE(Has("tpNG", {0x56, 0x45, 0x56, 0x33, 0, 1, 0, 0}));
  EXPECT_EQ(fixture::Find(chunks, "IHDR")->data[9], 4);
  const Bytes raw = fixture::Inflate(fixture::IDATPayload(chunks));
  // Colour type 4 (IHDR byte 9) means grey plus alpha. Each pixel is its index followed by 255
  // minus the mask, so the mask of 200 on the last pixel gives 55.
  EXPECT_EQ(raw, (Bytes{0, 0, 255, 1, 255, 2, 255, 3, 255, 0, 4, 255, 5, 255, 6, 255, 7, 55}));
}

TEST_F(PNGWriter, AnUnfitAlphaBitmapIsIgnored) {
  Use(pf24bit, 6, 4);
  // The comma operator saves first, then copies file as the reference without alpha.
  const Bytes plain = (Write(), file);
  struct Case {
    const char* name;
    std::function<std::unique_ptr<TBitmap>()> make;
    bool itself;
  } cases[] = {
      {"empty", [] { return std::make_unique<TBitmap>(); }, false},
      {"the source itself", nullptr, true},
      {"narrower", [] { return fixture::MakeBitmap(pf8bit, 5, 4); }, false},
      {"shorter", [] { return fixture::MakeBitmap(pf8bit, 6, 3); }, false},
      {"not 8 bits", [] { return fixture::MakeBitmap(pf24bit, 6, 4); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TBitmap> alpha = c.make ? c.make() : nullptr;
    TPixPNGWriteStream w;
    w.Clock = fixture::PinnedClock;
    w.AlphaBitmap = c.itself ? source.get() : alpha.get();
    // Each unfit mask (empty, the source itself, narrower, shorter, not 8-bit) must leave the
    // output identical to the plain file.
    EXPECT_EQ(fixture::Save(w, *source), plain);
  }
}

TEST_F(PNGWriter, GifExtensionAndChromaticity) {
  uint8_t gif[4] = {0, 0, 0, 0};
  uint32_t chrm[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
  writer.GifExtensionRecord = gif;
  writer.ChromaticityRecord = chrm;
  Write();
  // With the fourth byte 0 no gIFg is written; with 10 it is.
  EXPECT_TRUE(Absent("gIFg"));
  Bytes c(32);
  for (int i = 0; i < 8; ++i) StoreDWordBE(&c[4 * i], chrm[i]);
  // cHRM carries the eight values big-endian, and a single 0 value (chrm[1]) drops the chunk.
  EXPECT_TRUE(Has("cHRM", c));
  gif[3] = 10;
  chrm[1] = 0;
  Write();
  EXPECT_TRUE(Has("gIFg", {0, 0, 0, 10}));
  EXPECT_TRUE(Absent("cHRM"));
  EXPECT_EQ(fixture::TypesOf(fixture::ChunksOf(file)), "IHDR tIME tEXt tpNG gIFg IDAT IEND");
}

// At 8 bits red, green and blue give 76, 149 and 28. Fewer bits keep the top bits of the 8-bit
// grey: 128 → 8 at 4 bits and 1 at 1 bit, while 127 → 0 at 1 bit. The top byte of the colour is
// ignored.
TEST(PNGWriterFunctions, ColorToGray) {
  struct Case {
    const char* name;
    int32_t color, depth, grey;
  } cases[] = {
      {"white", 0xFFFFFF, 8, 255}, {"white at 1 bit", 0xFFFFFF, 1, 1}, {"white at 4 bits", 0xFFFFFF, 4, 15},
      {"red", 0x0000FF, 8, 76},    {"green", 0x00FF00, 8, 149},        {"blue", 0xFF0000, 8, 28},
      {"grey 128", 0x808080, 8, 128}, {"grey 128 at 1 bit", 0x808080, 1, 1}, {"grey 128 at 4 bits", 0x808080, 4, 8},
      {"grey 127 at 1 bit", 0x7F7F7F, 1, 0}, {"top byte ignored", 0x01FFFFFF, 24, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ColorToGray(c.depth, c.color), c.grey);
  }
  uint8_t b[4];
  StoreDWordBE(b, 0x01020304);
  EXPECT_EQ(Bytes(b, b + 4), (Bytes{1, 2, 3, 4}));
  StoreWordBE(b, 0xA0B0);
  EXPECT_EQ(Bytes(b, b + 2), (Bytes{0xA0, 0xB0}));
}

// Only year, month and day are compared against GetSystemTime, which reports UTC.
TEST(PNGWriterFunctions, SystemTimeIsTodayInUTC) {
  uint8_t t[7];
  GetPNGSystemTime(t);
  SYSTEMTIME now;
  GetSystemTime(&now);
  uint16_t year;
  std::memcpy(&year, t, 2);
  EXPECT_EQ(year, now.wYear);
  EXPECT_EQ(t[2], now.wMonth);
  EXPECT_EQ(t[3], now.wDay);
}

// For 1 bit the table maps whole packed bytes. It inverts (entry 0 is 0xFF) when the first entry
// is white, even if that is the only entry. It copies when black comes first, and is the identity
// with no entries. Wider depths map each index to ColorToGray of its entry, for example red → 76
// at 8 bits and 4 at 4 bits.
TEST_F(PNGWriter, GreyTables) {
  struct Case {
    const char* name;
    TPixelFormat format;
    int bits;
    std::vector<TColor> palette;  // empty: a palette without entries
    Bytes table;                  // the first entries expected
  } cases[] = {
      {"1 bit, white first: invert", pf1bit, 1, {clWhite, clBlack}, {0xFF}},
      {"1 bit, black first: copy", pf1bit, 1, {clBlack, clWhite}, {0}},
      {"1 bit, one white entry: invert", pf1bit, 1, {clWhite}, {0xFF}},
      {"1 bit, no entries", pf1bit, 1, {}, {0, 1}},
      {"4 bits", pf4bit, 4, {clWhite, clRed, clBlack, RGB(128, 128, 128)}, {15, 4, 0, 8}},
      {"8 bits", pf8bit, 8, {clWhite, clRed, clLime, clBlue}, {255, 76, 149, 28}},
      {"8 bits, no entries", pf8bit, 8, {}, {0, 1, 2, 3, 254, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.format, 4, 1);
    source->SetPalette(fixture::MakePalette(c.palette));
    TPixPNGWriteStream w;
    w.Bitmap = source.get();
    w.SourceBits = c.bits;
    w.BuildGrayTable();
    Bytes got(w.GrayTable, w.GrayTable + c.table.size());
    // The 8-bit no-entry case checks both ends of the 256-entry identity.
    if (c.table.size() == 6) got = {w.GrayTable[0], w.GrayTable[1], w.GrayTable[2], w.GrayTable[3], w.GrayTable[254], w.GrayTable[255]};
    EXPECT_EQ(got, c.table);
  }
}

// A 100-pixel 24-bit row is 300 bytes of pixels. Each slot (current, previous, best, trial, then
// the histogram) is 320 bytes, a multiple of 32, so every slot stays as aligned as CurRow. CurRow
// sits at most 31 bytes into the block.
TEST_F(PNGWriter, RowBlockLayout) {
  Use(pf24bit, 100, 2);
  writer.Bitmap = source.get();
  writer.RowDeflater.BitsPerPixel = 24;
  writer.AllocRowBuffers();
  const TPixRowDeflater& d = writer.RowDeflater;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(d.CurRow) % 32, 0u);
  EXPECT_EQ(d.PrevRow - d.CurRow, 320);
  EXPECT_EQ(d.BestRow - d.CurRow, 640);
  EXPECT_EQ(d.TrialRow - d.CurRow, 960);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(d.Histogram) - d.CurRow, 1280);
  EXPECT_LE(d.CurRow - writer.RowBlock, 31);
  writer.FreeRowBuffers();
  // A second FreeRowBuffers call must be harmless and leave RowBlock null.
  writer.FreeRowBuffers();
  EXPECT_EQ(writer.RowBlock, nullptr);
}

}  // namespace
