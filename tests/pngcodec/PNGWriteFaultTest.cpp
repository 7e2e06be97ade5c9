// What a successful save writes, for values and images that files nobody
// here made bring in: every file is one libpng reads without a warning, and
// keys and palettes name the pixels they named before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LibpngDecode.h"
#include "PNGFileFixture.h"
#include "PixPNG.h"
#include "PixPNGWriteStream.h"
#include "PngTestSupport.h"
#include "TestStreams.h"

namespace {

using pngtest::Bytes;

// libpng's reading, where a warning is as good as a refusal.
LibpngImage ReadBack(const Bytes& file) {
  LibpngImage png = DecodeWithLibpng(file);
  EXPECT_TRUE(png.ok) << png.error;
  for (const std::string& warning : png.warnings) ADD_FAILURE() << "libpng warning: " << warning;
  return png;
}

// Samples of Depth bits packed into rows, the first pixel in the high bits.
Bytes PackRow(const std::vector<int>& samples, int depth) {
  Bytes row((samples.size() * static_cast<size_t>(depth) + 7) / 8);
  for (size_t i = 0; i < samples.size(); ++i) {
    if (depth == 16) {
      row[2 * i] = static_cast<uint8_t>(samples[i] >> 8);
      row[2 * i + 1] = static_cast<uint8_t>(samples[i]);
    } else {
      const size_t bit = i * static_cast<size_t>(depth);
      row[bit / 8] |= static_cast<uint8_t>(samples[i] << (8 - depth - bit % 8));
    }
  }
  return row;
}

std::vector<bool> TransparentPixels(const LibpngImage& png) {
  std::vector<bool> out;
  for (uint32_t y = 0; y < png.height; ++y)
    for (uint32_t x = 0; x < png.width; ++x) out.push_back(png.Pixel(x, y)[3] == 0);
  return out;
}

int TransparentCount(const std::vector<bool>& mask) {
  int n = 0;
  for (bool t : mask) n += t;
  return n;
}

// A grey sample of Depth bits as the 8-bit level it stands for.
int Level(int sample, int depth) { return depth == 16 ? sample >> 8 : sample * 255 / ((1 << depth) - 1); }

}  // namespace

TEST(PNGWriterFaults, ChromaticityBeyond31BitsLeavesTheChunkOut) {
  // The reader keeps whatever cHRM holds, so a load and save of one object
  // reaches the writer with it.
  const uint32_t sound[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
  for (uint32_t blueY : {6000u, 0x7FFFFFFFu + 1, 0xFFFFFFFFu}) {
    SCOPED_TRACE(blueY);
    Bytes chrm;
    for (int i = 0; i < 8; ++i) pngtest::Put32(chrm, i == 7 ? blueY : sound[i]);
    const Bytes file = pngtest::Cat({pngtest::Signature(), pngtest::IHDR(2, 2, 8, 2), pngtest::Chunk("cHRM", chrm),
                                     pngtest::Chunk("IDAT", pngtest::PlainImageData({Bytes(6, 9), Bytes(6, 9)})),
                                     pngtest::IEND()});
    TPixPNG png;
    LoadBytes(png, file);
    EXPECT_EQ(png.Chromaticity[7], blueY);
    const Bytes saved = SaveBytes(png);
    const bool fits = blueY <= 0x7FFFFFFFu;
    EXPECT_EQ(fixture::Find(fixture::ChunksOf(saved), "cHRM") != nullptr, fits);
    EXPECT_EQ(ReadBack(saved).chromaticity, fits);
  }
}

TEST(PNGWriterFaults, GammaOutsideWhatDecodersAcceptLeavesTheChunkOut) {
  struct Case {
    double gamma;
    bool written;
  } cases[] = {{0.00016, true}, {0.45455, true}, {6250.0, true}, {0.00015, false}, {0.00001, false},
               {6250.01, false}, {1e12, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gamma);
    TPixPNG png;
    png.Bitmap()->SetPixelFormat(pf24bit);
    png.Bitmap()->SetSize(3, 2);
    png.Gamma = c.gamma;
    EXPECT_EQ(ReadBack(SaveBytes(png)).gamma, c.written);
  }
}

TEST(PNGWriterFaults, ACommentHoldingANulIsWrittenUpToIt) {
  struct Case {
    std::string comment;
    const char* written;  // nullptr: no Comment chunk
  } cases[] = {
      {std::string("ab\0cd", 5), "ab"},
      {std::string("\0cd", 3), nullptr},
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written ? c.written : "none");
    TPixPNG png;
    png.Bitmap()->SetPixelFormat(pf24bit);
    png.Bitmap()->SetSize(3, 2);
    png.Comment = c.comment;
    const Bytes saved = SaveBytes(png);
    std::vector<std::string> comments, stored;
    for (const auto& [key, text] : ReadBack(saved).texts)
      if (key == "Comment") comments.push_back(text);
    for (const fixture::Chunk& chunk : fixture::ChunksOf(saved))
      if (chunk.type == "tEXt" && std::string(chunk.data.begin(), chunk.data.begin() + 8) == std::string("Comment\0", 8))
        stored.emplace_back(chunk.data.begin() + 8, chunk.data.end());
    if (c.written) {
      EXPECT_EQ(comments, std::vector<std::string>{c.written});
      EXPECT_EQ(stored, std::vector<std::string>{c.written});  // no zero byte in the text
    } else {
      EXPECT_TRUE(comments.empty());
      EXPECT_TRUE(stored.empty());
    }
  }
}

TEST(PNGWriterFaults, IndexAsGreyWritesNoPalette) {
  auto source = fixture::MakeBitmap(pf8bit, 4, 2);
  source->SetPalette(fixture::MakePalette(fixture::DistinctColors(16)));
  fixture::FillPattern(*source, 3);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) source->ScanLine(y)[x] &= 15;
  auto alpha = fixture::MakeBitmap(pf8bit, 4, 2);
  TPixPNGWriteStream writer;
  writer.AllowIndexAsGray = true;
  writer.AlphaBitmap = alpha.get();
  writer.BackgroundColor = PaletteIndexFlag | 3;
  const Bytes file = fixture::Save(writer, *source);
  const LibpngImage png = ReadBack(file);
  EXPECT_EQ(png.colorType, 4);
  EXPECT_EQ(png.paletteEntries, 0);
  EXPECT_EQ(fixture::Find(fixture::ChunksOf(file), "PLTE"), nullptr);
  ASSERT_TRUE(png.background);
  EXPECT_EQ(png.backgroundColor.gray, 3);  // still the index
}

TEST(PNGWriterFaults, APaletteShorterThanTheIndicesUsedIsPaddedWithBlack) {
  struct Case {
    const char* name;
    TPixelFormat format;
    int entries, highest;  // palette entries; the highest index the pixels use
    int written;           // PLTE entries
  } cases[] = {
      {"8 bits, 4 colours, index 9", pf8bit, 4, 9, 10},
      {"8 bits, indices within the palette", pf8bit, 4, 3, 4},
      {"4 bits, 3 colours, index 15", pf4bit, 3, 15, 16},
      {"1 bit, 1 colour, index 1", pf1bit, 1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int w = 7;
    auto source = fixture::MakeBitmap(c.format, w, 2);
    const auto colors = fixture::DistinctColors(c.entries);
    source->SetPalette(fixture::MakePalette(colors));
    const int bits = c.format == pf8bit ? 8 : c.format == pf4bit ? 4 : 1;
    for (int x = 0; x < w; ++x) {
      const int index = x == 5 ? c.highest : x % c.entries;
      uint8_t* row = source->ScanLine(1);
      row[x * bits / 8] |= static_cast<uint8_t>(index << (8 - bits - x * bits % 8));
    }
    TPixPNG png;
    png.Assign(source.get());
    const Bytes file = SaveBytes(png);
    const LibpngImage read = ReadBack(file);
    EXPECT_EQ(read.paletteEntries, c.written);
    const std::vector<fixture::Chunk> chunks = fixture::ChunksOf(file);
    const fixture::Chunk* plte = fixture::Find(chunks, "PLTE");
    ASSERT_NE(plte, nullptr);
    ASSERT_EQ(plte->data.size(), size_t(3 * c.written));
    for (int i = c.entries; i < c.written; ++i)
      EXPECT_EQ(plte->data[3 * i] | plte->data[3 * i + 1] | plte->data[3 * i + 2], 0) << "entry " << i;
    // What the views show for that pixel: black beyond the palette.
    const uint8_t* p = read.Pixel(5, 1);
    const TColor expected = c.highest < c.entries ? colors[c.highest] : clBlack;
    EXPECT_EQ(RGB(p[0], p[1], p[2]), expected);
  }
}

// A palette image without PLTE loads black with a palette of no entries; a
// save keeps it black rather than making up a grey ramp.
TEST(PNGWriterFaults, APaletteImageThatHadNoPaletteSavesBlack) {
  struct Case {
    const char* name;
    std::vector<int> indices;
    int written;  // PLTE entries
  } cases[] = {
      {"indices up to 9", {0, 1, 5, 9}, 10},
      {"index 0 only", {0, 0, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = pngtest::Cat({pngtest::Signature(), pngtest::IHDR(4, 1, 8, 3),
                                     pngtest::Chunk("IDAT", pngtest::PlainImageData({PackRow(c.indices, 8)})),
                                     pngtest::IEND()});
    TPixPNG png;
    LoadBytes(png, file);
    const Bytes saved = SaveBytes(png);
    const LibpngImage read = ReadBack(saved);
    EXPECT_EQ(read.paletteEntries, c.written);
    for (uint32_t x = 0; x < 4; ++x) {
      const uint8_t* p = read.Pixel(x, 0);
      EXPECT_EQ(RGB(p[0], p[1], p[2]), clBlack) << "pixel " << x;
    }
  }
}

TEST(PNGWriterFaults, AOneBitKeyOfAPaletteIndexFollowsThePixelsOfThatIndex) {
  // Bits stay bits on a grey save, inverted where entry 0 is the lighter;
  // a key naming an entry must name the same pixels.
  struct Case {
    const char* name;
    TColor entry0, entry1;
  } cases[] = {
      {"both light", RGB(200, 200, 200), clWhite},
      {"both dark", clBlack, RGB(60, 60, 60)},
      {"both light, entry 0 the lighter", clWhite, RGB(200, 200, 200)},
      {"both dark, entry 0 the lighter", RGB(60, 60, 60), clBlack},
      {"black and white", clBlack, clWhite},
  };
  for (const Case& c : cases)
    for (int index : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + ", index " + std::to_string(index));
      auto source = fixture::MakeBitmap(pf1bit, 10, 2);
      source->SetPalette(fixture::MakePalette({c.entry0, c.entry1}));
      source->ScanLine(0)[0] = 0xA5;
      source->ScanLine(1)[0] = 0x3C;
      source->ScanLine(1)[1] = 0x80;
      TPixPNGWriteStream writer;
      writer.Grayscale = true;
      writer.TransparentColor = PaletteIndexFlag | index;
      writer.BackgroundColor = PaletteIndexFlag | index;
      const LibpngImage png = ReadBack(fixture::Save(writer, *source));
      ASSERT_EQ(png.width, 10u);
      for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 10; ++x) {
          const int bit = (source->ScanLine(static_cast<int>(y))[x / 8] >> (7 - x % 8)) & 1;
          EXPECT_EQ(png.Pixel(x, y)[3] == 0, bit == index) << x << "," << y;
        }
      // The background is a pixel of that index too.
      ASSERT_TRUE(png.background);
      const bool inverted = GetRValue(c.entry0) > GetRValue(c.entry1);
      EXPECT_EQ(png.backgroundColor.gray, inverted ? index ^ 1 : index);
    }
}

TEST(PNGWriterFaults, GreyKeysSurviveALoadAndSaveAtEveryDepth) {
  struct Case {
    const char* name;
    int depth;
    int key, background;  // samples
  } cases[] = {
      {"1 bit", 1, 1, 0}, {"1 bit, black keyed", 1, 0, 1}, {"2 bits", 2, 2, 1},  {"4 bits, white keyed", 4, 15, 6},
      {"4 bits", 4, 0, 9}, {"8 bits", 8, 128, 40},      {"16 bits", 16, 0x8080, 0x2828},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every sample of the depth (a sample in 17 steps beyond 4 bits), twice.
    const int levels = c.depth <= 4 ? 1 << c.depth : 17;
    std::vector<int> samples;
    for (int i = 0; i < 2 * levels; ++i) {
      const int v = i % levels;
      samples.push_back(c.depth <= 4 ? v : c.depth == 8 ? v * 16 : v * 16 * 257);
    }
    samples.push_back(c.key);
    const Bytes file = pngtest::Cat(
        {pngtest::Signature(), pngtest::IHDR(static_cast<uint32_t>(samples.size()), 1, c.depth, 0),
         pngtest::Chunk("tRNS", {static_cast<uint8_t>(c.key >> 8), static_cast<uint8_t>(c.key)}),
         pngtest::Chunk("bKGD", {static_cast<uint8_t>(c.background >> 8), static_cast<uint8_t>(c.background)}),
         pngtest::Chunk("IDAT", pngtest::PlainImageData({PackRow(samples, c.depth)})), pngtest::IEND()});
    const LibpngImage before = ReadBack(file);
    TPixPNG png;
    LoadBytes(png, file);
    // A copy made with Assign saves what the loaded object saves.
    TPixPNG copy;
    copy.Assign(&png);
    for (TPixPNG* saved : {&png, &copy}) {
      SCOPED_TRACE(saved == &png ? "loaded object" : "assigned copy");
      const LibpngImage after = ReadBack(SaveBytes(*saved));
      EXPECT_EQ(TransparentPixels(after), TransparentPixels(before));
      EXPECT_GE(TransparentCount(TransparentPixels(after)), 2);
      ASSERT_TRUE(after.background);
      EXPECT_EQ(Level(after.backgroundColor.gray, after.bitDepth), Level(c.background, c.depth));
    }
  }

  // The suite's 4-bit grey image with a key and a black background.
  const Bytes suite = pngtest::ReadFile(TINTVALE_PNGSUITE_DIR "/tbbn0g04.png");
  TPixPNG png;
  LoadBytes(png, suite);
  const LibpngImage before = ReadBack(suite), after = ReadBack(SaveBytes(png));
  EXPECT_EQ(TransparentPixels(after), TransparentPixels(before));
  EXPECT_EQ(TransparentCount(TransparentPixels(after)), TransparentCount(TransparentPixels(before)));
  ASSERT_TRUE(after.background);
  EXPECT_EQ(Level(after.backgroundColor.gray, after.bitDepth), 0);
}

// A grey save writes a palette index's key and background as the sample its
// pixels are written with; an index those pixels cannot carry names none.
TEST(PNGWriterFaults, AGreyKeyOrBackgroundOfAnIndexThePixelsCannotCarryNamesNoPixel) {
  struct Case {
    const char* name;
    TPixelFormat format;
    int entries;       // palette entries
    TColor key;        // key and background
    int index;         // the index that key names among the pixels, or -1
    int background;    // the bKGD sample, or -1 for none
  } cases[] = {
      {"1 bit, 16 entries, index 5", pf1bit, 16, PaletteIndexFlag | 5, -1, -1},
      {"1 bit, 16 entries, a system colour", pf1bit, 16, clBtnFace, -1, -1},
      {"4 bits, 256 entries, index 200", pf4bit, 256, PaletteIndexFlag | 200, -1, -1},
      {"1 bit, 16 entries, index 1", pf1bit, 16, PaletteIndexFlag | 1, 1, 1},
      {"4 bits, 256 entries, index 9", pf4bit, 256, PaletteIndexFlag | 9, 9, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int bits = c.format == pf4bit ? 4 : 1, w = 16;
    // The entries the pixels can carry are a grey ramp, so each index has
    // a sample of its own; the rest are colours no pixel shows.
    std::vector<TColor> colors = fixture::DistinctColors(c.entries);
    for (int i = 0; i < (1 << bits); ++i) {
      const uint8_t level = static_cast<uint8_t>(i * 255 / ((1 << bits) - 1));
      colors[static_cast<size_t>(i)] = RGB(level, level, level);
    }
    auto source = fixture::MakeBitmap(c.format, w, 2);
    source->SetPalette(fixture::MakePalette(colors));
    std::vector<int> indices;
    for (int y = 0; y < 2; ++y) {
      std::vector<int> row;
      for (int x = 0; x < w; ++x) row.push_back((x * (y + 1) + y) % (1 << bits));
      const Bytes packed = PackRow(row, bits);
      std::copy(packed.begin(), packed.end(), source->ScanLine(y));
      indices.insert(indices.end(), row.begin(), row.end());
    }
    TPixPNGWriteStream writer;
    writer.Grayscale = true;
    writer.TransparentColor = c.key;
    writer.BackgroundColor = c.key;
    const Bytes file = fixture::Save(writer, *source);
    const LibpngImage png = ReadBack(file);
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.colorType, 0);
    EXPECT_EQ(png.bitDepth, bits);
    EXPECT_EQ(fixture::Find(fixture::ChunksOf(file), "tRNS") != nullptr, c.index >= 0);
    std::vector<bool> keyed;
    for (int index : indices) keyed.push_back(index == c.index);
    EXPECT_EQ(TransparentPixels(png), keyed);
    EXPECT_EQ(png.background, c.background >= 0);
    if (png.background) {
      EXPECT_EQ(png.backgroundColor.gray, c.background);
    }
  }
}
