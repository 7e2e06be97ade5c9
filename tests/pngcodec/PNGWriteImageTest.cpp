/*
 * Checks the image-data side of TPixPNGWriteStream: progress reports and stopping, the keyed row
 * event, compression levels, pixel conversion to PNG samples, alpha from a mask, 1-bit and 4-bit
 * grey sources, and Adam7 on tiny images. Each test builds a bitmap through the fixture and saves
 * it with a fresh writer. It then either inflates the IDAT data back to filtered rows or decodes
 * the file with libpng, and compares against hand-worked bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LibpngDecode.h"
#include "PNGFileFixture.h"
#include "PixPNGWriteStream.h"
#include "ZlibFixture.h"

using fixture::Bytes;
using fixture::Chunk;

namespace {

// The raw rows the writer compressed, filter bytes included.
Bytes RawRows(const Bytes& file) { return fixture::Inflate(fixture::IDATPayload(fixture::ChunksOf(file))); }

// Records every handler call in order, with percents and stages kept side by side, so a test can
// compare whole sequences.
struct Progress {
  std::vector<int> percents;
  std::vector<TProgressStage> stages;
  // The lambda captures this, so the handler is only valid while this Progress lives; the tests
  // call it only inside Save.
  TProgressEvent Handler() {
    return [this](TObject*, TProgressStage stage, uint8_t percent, bool, const TRect&, const std::string&) {
      percents.push_back(percent);
      stages.push_back(stage);
    };
  }
};

// The expected percents fit 29 + 70 * rows done / rows counted, truncated. Ten rows give 43, 71
// and 99 after rows 2, 6 and 10. Three rows give 52.3→52, 75.6→75 and 99. The Adam7 case counts 8
// rows, giving 46 and 81 after 2 and 6, but only 7 are written, so 99 never comes before 100.
TEST(PNGWriteImage, ProgressSequence) {
  struct Case {
    const char* name;
    int w, h, interlaced;
    std::vector<int> percents;
  } cases[] = {
      {"ten rows: after rows 2, 6 and 10", 5, 10, 0, {0, 29, 43, 71, 99, 100}},
      {"three rows: after every row", 5, 3, 0, {0, 29, 52, 75, 99, 100}},
      {"adam7 4 x 4 counts 8 rows, writes 7", 4, 4, 1, {0, 29, 46, 81, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = fixture::MakeBitmap(pf24bit, c.w, c.h);
    Progress p;
    b->OnProgress = p.Handler();
    TPixPNGWriteStream w;
    w.Interlaced = c.interlaced;
    fixture::Save(w, *b);
    // Besides the percents, the stages must run psStarting first, psEnding last and psRunning for
    // every call between.
    EXPECT_EQ(p.percents, c.percents);
    ASSERT_FALSE(p.stages.empty());
    EXPECT_EQ(p.stages.front(), psStarting);
    EXPECT_EQ(p.stages.back(), psEnding);
    for (size_t i = 1; i + 1 < p.stages.size(); ++i) EXPECT_EQ(p.stages[i], psRunning);
  }
}

// A writer whose progress asks it to stop once the header chunks are out.
class StoppingWriter : public TPixPNGWriteStream {
 public:
  int stopAt = 29;
  // A true return asks the writer to stop; the default of 29 is the percent reported right after
  // the header chunks.
  bool DoProgress(int Percent) override { return Percent >= stopAt; }
};

// The expected size is 8 signature bytes plus 12 framing bytes per chunk: IHDR 12+13, tIME 12+7,
// tEXt 12+23 ("Software", a zero byte, 14 characters), tpNG 12+8 and pHYs 12+9. No IEND follows.
TEST(PNGWriteImage, AStopEndsTheFileWhereItCame) {
  auto b = fixture::MakeBitmap(pf24bit, 40, 40);
  fixture::FillPattern(*b, 1);
  {
    StoppingWriter w;
    // Setting a density makes a pHYs chunk, showing that every header chunk is written before the
    // 29 report is made.
    w.PhysUnit = 1, w.PhysX = 10, w.PhysY = 10;
    const Bytes file = fixture::Save(w, *b);
    EXPECT_EQ(fixture::TypesOf(fixture::ChunksOf(file)), "IHDR tIME tEXt tpNG pHYs");
    EXPECT_EQ(file.size(), 8 + 25 + 19 + 35 + 20 + 21u);  // nothing after pHYs
  }
  {
    // Stopping among the rows: the rows stop, no chunk follows.
    StoppingWriter w;
    // The first row report of a 40-row image reaches 50. By then no IDAT has been emitted, so the
    // rows compressed so far never reach the file.
    w.stopAt = 50;
    const Bytes file = fixture::Save(w, *b);
    EXPECT_EQ(fixture::TypesOf(fixture::ChunksOf(file)), "IHDR tIME tEXt tpNG");
  }
}

// The event fires only when both a key and OnEncodeRow are set. Byte 4 of tpNG flags whether the
// rows were rewritten.
TEST(PNGWriteImage, RowEventSeesEveryRowInOrderAndMayRewriteIt) {
  auto b = fixture::MakeBitmap(pf8bit, 4, 4);
  b->SetPalette(fixture::MakePalette(fixture::DistinctColors(256)));
  fixture::FillPattern(*b, 4);
  struct Seen {
    int index, count;
  };
  std::vector<Seen> seen;
  auto event = [&](TObject* sender, uint8_t* row, int32_t count, int32_t index, const std::string& key) {
    EXPECT_NE(sender, nullptr);
    EXPECT_EQ(key, "k3y");
    seen.push_back({index, count});
    // XOR with 0x55 changes every byte reversibly, so the decoded image shows whether the
    // rewritten bytes, not the source, were compressed.
    for (int32_t i = 0; i < count; ++i) row[i] ^= 0x55;
  };
  {
    TPixPNGWriteStream w;
    w.OnEncodeRow = event;
    fixture::Save(w, *b);  // no key: no event
    TPixPNGWriteStream v;
    v.Key = "k3y";
    const Bytes file = fixture::Save(v, *b);  // no event: the rows are not flagged
    const auto chunks = fixture::ChunksOf(file);
    EXPECT_EQ(fixture::Find(chunks, "tpNG")->data[4], 0);
  }
  EXPECT_TRUE(seen.empty());

  TPixPNGWriteStream w;
  w.Interlaced = 1;
  w.Key = "k3y";
  w.OnEncodeRow = event;
  w.FilterMode = 3;  // Up: the rewritten row must also be the next row's row above
  const Bytes file = fixture::Save(w, *b);
  // Passes 1, 4, 5, 6 and 7 of a 4 x 4 image: 1, 1, 1, 2 and 2 rows.
  const int counts[] = {1, 1, 2, 2, 2, 4, 4};
  ASSERT_EQ(seen.size(), 7u);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(seen[i].index, i);
    EXPECT_EQ(seen[i].count, counts[i]) << "row " << i;
  }
  EXPECT_EQ(fixture::Find(fixture::ChunksOf(file), "tpNG")->data[4], 1);
  const LibpngImage png = DecodeWithLibpng(file);
  ASSERT_TRUE(png.ok);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // The decoded red channel must come from the palette entry at the XORed index.
      // DistinctColors(256) covers every value the XOR can give.
      const TColor c = fixture::DistinctColors(256)[b->ScanLine(y)[x] ^ 0x55];
      EXPECT_EQ(png.Pixel(x, y)[0], GetRValue(c)) << x << "," << y;
    }
}

// Levels outside 0..9 (10 and -5) give the same bytes as the default -1. The pinned clock keeps
// tIME equal across saves, so whole files can be compared.
TEST(PNGWriteImage, CompressionLevels) {
  auto b = fixture::MakeBitmap(pf24bit, 64, 32);
  fixture::FillPattern(*b, 2);
  auto save = [&](int level) {
    TPixPNGWriteStream w;
    w.Clock = fixture::PinnedClock;
    w.CompressionLevel = level;
    return fixture::Save(w, *b);
  };
  const Bytes byDefault = save(-1);
  EXPECT_EQ(save(10), byDefault);
  EXPECT_EQ(save(-5), byDefault);
  EXPECT_NE(save(9), byDefault);
  const Bytes stored = save(0);
  const Bytes payload = fixture::IDATPayload(fixture::ChunksOf(stored));
  // 32 rows of 1 + 64 * 3 = 193 bytes make 6176 raw bytes; stored deflate blocks add framing, so
  // the payload exceeds that.
  EXPECT_GT(payload.size(), 32u * (1 + 64 * 3));  // no compression at all
  EXPECT_EQ(RawRows(stored), RawRows(byDefault));
}

// The 15/16-bit fields widen as (v << 3) | (v >> 2) for 5 bits and (v << 2) | (v >> 4) for 6 bits.
// For example 16 → 132 and green 32 → 130. The red field sits in the top bits. Grey of pure red is
// 76.
TEST(PNGWriteImage, PixelConversions) {
  struct Case {
    const char* name;
    TPixelFormat format;
    Bytes pixel;  // source bytes of pixel 0
    bool grey;
    Bytes row;  // the raw row written
  } cases[] = {
      {"15-bit white", pf15bit, {0xFF, 0x7F}, false, {0, 255, 255, 255}},
      {"15-bit green", pf15bit, {0xE0, 0x03}, false, {0, 0, 255, 0}},
      {"15-bit fields of 16", pf15bit, {0x10, 0x42}, false, {0, 132, 132, 132}},
      {"16-bit white", pf16bit, {0xFF, 0xFF}, false, {0, 255, 255, 255}},
      {"16-bit green", pf16bit, {0xE0, 0x07}, false, {0, 0, 255, 0}},
      {"16-bit fields 16, 32, 16", pf16bit, {0x10, 0x84}, false, {0, 132, 130, 132}},
      {"24-bit pure red as grey", pf24bit, {0, 0, 255}, true, {0, 76}},
      {"24-bit white as grey", pf24bit, {255, 255, 255}, true, {0, 255}},
      {"32-bit ignores the fourth byte", pf32bit, {1, 2, 3, 4}, false, {0, 3, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = fixture::MakeBitmap(c.format, 1, 1);
    // The source bytes are the pixel in memory order: a little-endian word for 15/16-bit, B, G,
    // R(, X) for 24/32-bit.
    std::memcpy(b->ScanLine(0), c.pixel.data(), c.pixel.size());
    TPixPNGWriteStream w;
    w.Grayscale = c.grey;
    EXPECT_EQ(RawRows(fixture::Save(w, *b)), c.row);
  }
}

TEST(PNGWriteImage, AlphaIsTheMaskInverted) {
  auto b = fixture::MakeBitmap(pf24bit, 2, 1);
  auto mask = fixture::MakeBitmap(pf8bit, 2, 1);
  mask->ScanLine(0)[0] = 0;
  mask->ScanLine(0)[1] = 255;
  TPixPNGWriteStream w;
  w.AlphaBitmap = mask.get();
  // Mask 0 becomes alpha 255 and mask 255 becomes alpha 0. The row is filter 0, then R, G, B, A
  // for each pixel.
  EXPECT_EQ(RawRows(fixture::Save(w, *b)), (Bytes{0, 0, 0, 0, 255, 0, 0, 0, 0}));
}

// 0xA0 is pixels 1, 0, 1 plus pad bits. A grey file whose palette starts with white inverts the
// byte to 0x5F. A 3-pixel 1-bit row is one byte, so raw.back() is that byte and the one before is
// its filter byte.
TEST(PNGWriteImage, OneBitSources) {
  struct Case {
    const char* name;
    std::vector<TColor> palette;
    bool grey;
    uint8_t plainByte, adam7Byte;
  } cases[] = {
      // Pixels 1, 0, 1 in row 1; the last pass carries that row whole.
      {"palette", {clBlack, clWhite}, false, 0xA0, 0xA0},
      {"grey, black first: copied", {clBlack, clWhite}, true, 0xA0, 0xA0},
      {"grey, white first: inverted", {clWhite, clBlack}, true, 0x5F, 0x5F},
      {"grey, no entries: copied", {}, true, 0xA0, 0xA0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = fixture::MakeBitmap(pf1bit, 3, 2);
    b->SetPalette(fixture::MakePalette(c.palette));
    b->ScanLine(1)[0] = 0xA0;
    for (int interlaced : {0, 1}) {
      TPixPNGWriteStream w;
      w.Grayscale = c.grey;
      w.Interlaced = interlaced;
      const Bytes raw = RawRows(fixture::Save(w, *b));
      ASSERT_GE(raw.size(), 2u);
      // The last row of the stream is source row 1 in either layout.
      EXPECT_EQ(raw.back(), interlaced ? c.adam7Byte : c.plainByte) << "interlaced " << interlaced;
      EXPECT_EQ(raw[raw.size() - 2], 0);
    }
  }
}

// 3 x 2 under Adam7 keeps passes 1, 4 and 6 (row 0 at x 0, 2 and 1) and pass 7 (row 1), which
// makes 4 rows. Passes starting at x or y 4 are empty.
TEST(PNGWriteImage, InterlacedSmallImages) {
  struct Case {
    const char* name;
    int w, h;
    size_t rows;
  } cases[] = {{"1 x 1 is pass 1 alone", 1, 1, 1}, {"4 x 4 has 7 rows", 4, 4, 7}, {"3 x 2", 3, 2, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = fixture::MakeBitmap(pf8bit, c.w, c.h);
    int rows = 0;
    TPixPNGWriteStream w;
    w.Interlaced = 1;
    w.Key = "x";
    w.OnEncodeRow = [&](TObject*, uint8_t*, int32_t, int32_t, const std::string&) { ++rows; };
    const Bytes file = fixture::Save(w, *b);
    EXPECT_EQ(static_cast<size_t>(rows), c.rows);
    const LibpngImage png = DecodeWithLibpng(file);
    EXPECT_TRUE(png.ok && png.warnings.empty()) << png.error;
  }
}

TEST(PNGWriteImage, FourBitGreyAdam7PacksNibblesThroughTheTable) {
  auto b = fixture::MakeBitmap(pf4bit, 3, 2);
  b->SetPalette(fixture::MakePalette({clBlack, clWhite, RGB(128, 128, 128)}));
  // The high nibble is the first pixel. The second byte supplies the third pixel, 0, in its high
  // nibble.
  b->ScanLine(1)[0] = 0x12;  // pixels 1, 2, 0
  b->ScanLine(1)[1] = 0x00;
  TPixPNGWriteStream w;
  w.Grayscale = true;
  w.Interlaced = 1;
  const Bytes raw = RawRows(fixture::Save(w, *b));
  // Pass 7 is row 1 whole: grey 15, 8, then 0 and a zero low nibble.
  ASSERT_GE(raw.size(), 3u);
  // Grey table at 4 bits: black 0, white 15, and 128 → 8. Packed as 0xF8, 0x00 after filter byte
  // 0.
  EXPECT_EQ(Bytes(raw.end() - 3, raw.end()), (Bytes{0, 0xF8, 0x00}));
}

}  // namespace
