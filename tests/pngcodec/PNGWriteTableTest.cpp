// The whole writer over every source layout and setting, read back through
// libpng (warnings count as failures) and through our own reader.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "LibpngDecode.h"
#include "PNGFileFixture.h"
#include "PixPNGReadStream.h"
#include "PixPNGWriteStream.h"

namespace {

using fixture::Chunk;

// One row per source pixel format. The bits field drives both SourceColor's decoding and Plan's
// expectations, so pfDevice is read back as three-byte pixels. The palette field is the entry
// count passed to DistinctColors, and 0 means the format holds true colour.
struct Format {
  const char* name;
  TPixelFormat format;
  int bits;     // as the writer counts them
  int palette;  // entries, 0 for true colour
};

// Each row becomes one instance of the test below, named by its name field through the generator
// given to INSTANTIATE_TEST_SUITE_P.
const Format Formats[] = {
    {"pf1bit", pf1bit, 1, 2},    {"pf4bit", pf4bit, 4, 16},   {"pf8bit", pf8bit, 8, 256},
    {"pf15bit", pf15bit, 15, 0}, {"pf16bit", pf16bit, 16, 0}, {"pf24bit", pf24bit, 24, 0},
    {"pf32bit", pf32bit, 32, 0}, {"pfDevice", pfDevice, 24, 0},
};

// The weights add up to 256 (77 + 150 + 29), so Level >> 8 is a grey of 0..255. White gives 255 *
// 256 = 65280, and >> 8 gives 255. Level >> 12 gives the 0..15 range used for 4-bit grey.
int Level(TColor c) { return GetRValue(c) * 77 + GetGValue(c) * 150 + GetBValue(c) * 29; }
// Both helpers repeat the top bits in the freed low bits so that full scale reaches 255:
// Expand5(31) = 248 | 7 = 255, Expand5(16) = 128 | 4 = 132, Expand6(63) = 252 | 3 = 255.
uint8_t Expand5(unsigned v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
uint8_t Expand6(unsigned v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// The colour the source holds at (x, y), read from its scan line by the
// layouts the platform documents; Index receives the palette index.
TColor SourceColor(const TBitmap& b, const Format& f, const std::vector<TColor>& palette, int x, int y,
                   int& index) {
  // For the palette formats the colour comes from the palette entry, and index stays -1 for every
  // true-colour format.
  const uint8_t* row = b.ScanLine(y);
  index = -1;
  switch (f.bits) {
    // 1-bit rows keep the leftmost pixel in the most significant bit: x = 9 reads bit 6 of byte 1.
    case 1: index = (row[x >> 3] >> (7 - (x & 7))) & 1; return palette[index];
    // 4-bit rows keep even x in the high nibble and odd x in the low one.
    case 4: index = (x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4; return palette[index];
    case 8: index = row[x]; return palette[index];
    case 15:
    case 16: {
      // The 16-bit word is little-endian. In the 15-bit layout red sits at bits 10..14; in the
      // 16-bit layout the 5-6-5 split gives green six bits.
      const unsigned w = row[2 * x] | (row[2 * x + 1] << 8);
      if (f.bits == 15) return RGB(Expand5((w >> 10) & 31), Expand5((w >> 5) & 31), Expand5(w & 31));
      return RGB(Expand5(w >> 11), Expand6((w >> 5) & 63), Expand5(w & 31));
    }
    default: {
      // True-colour bytes are stored blue, green, red, with a fourth byte per pixel only for
      // pf32bit.
      const int unit = f.format == pf32bit ? 4 : 3;
      return RGB(row[unit * x + 2], row[unit * x + 1], row[unit * x]);
    }
  }
}

// What a save of one setting must produce: the IHDR bit depth and colour type, whether our reader
// reports alpha, and the chunk types in file order as TypesOf spells them.
struct Expected {
  int depth, colorType;
  bool alpha;
  std::string chunks;
};

// Grey sources at 1 and 4 bits stay at their depth as type 0 and drop any offered alpha. Other
// grey sources become 8-bit, as type 4 with alpha or type 0 without. Palette sources in colour are
// type 3 with PLTE and never take alpha. True colour becomes 8-bit type 6 or type 2.
Expected Plan(const Format& f, bool grey, bool alphaOffered) {
  const bool palette = f.palette > 0;
  if (grey) {
    if (f.bits == 1 || f.bits == 4) return {f.bits, 0, false, "IHDR tIME tEXt tpNG IDAT IEND"};
    if (alphaOffered) return {8, 4, true, "IHDR tIME tEXt tpNG IDAT IEND"};
    return {8, 0, false, "IHDR tIME tEXt tpNG IDAT IEND"};
  }
  if (palette) return {f.bits, 3, false, "IHDR tIME tEXt tpNG PLTE IDAT IEND"};
  // Only the 15- and 16-bit sources, whose channels hold fewer than 8 bits, expect an sBIT chunk.
  const std::string sbit = f.bits == 15 || f.bits == 16 ? "sBIT " : "";
  return {8, alphaOffered ? 6 : 2, alphaOffered, "IHDR tIME tEXt tpNG " + sbit + "IDAT IEND"};
}

class WriterTable : public testing::TestWithParam<Format> {};

TEST_P(WriterTable, EverySettingReadsBackThroughLibpngAndOurReader) {
  const Format& f = GetParam();
  // 3x2 is smaller than an Adam7 block, so some passes are empty. 13x11 has an odd width, which
  // leaves 1- and 4-bit rows ending in a partial byte.
  for (int size = 0; size < 2; ++size) {
    const int w = size ? 13 : 3, h = size ? 11 : 2;
    for (bool grey : {false, true})
      for (bool alphaOffered : {false, true})
        for (int interlaced : {0, 1})
          for (int mode = 0; mode <= 5; ++mode) {
            const std::string name = std::string(f.name) + " " + std::to_string(w) + "x" + std::to_string(h) +
                                     (grey ? " grey" : " colour") + (alphaOffered ? " with alpha" : "") +
                                     (interlaced ? " adam7" : " plain") + " filter mode " + std::to_string(mode);
            SCOPED_TRACE(name);
            auto source = fixture::MakeBitmap(f.format, w, h);
            std::vector<TColor> palette;
            if (f.palette) {
              palette = fixture::DistinctColors(f.palette);
              // Entry 0 brighter than entry 1 makes a grey 1-bit image invert its bits.
              if (f.bits == 1 && mode % 2) std::swap(palette[0], palette[1]);
              source->SetPalette(fixture::MakePalette(palette));
            }
            // The seed differs per mode and width, so the cases fill their pixels differently.
            fixture::FillPattern(*source, 17 * mode + w);
            auto alpha = fixture::MakeBitmap(pf8bit, w, h);
            fixture::FillPattern(*alpha, 5 + mode);

            TPixPNGWriteStream writer;
            // With the clock pinned, the tIME bytes do not depend on when the test runs.
            writer.Clock = fixture::PinnedClock;
            writer.Grayscale = grey;
            writer.Interlaced = interlaced;
            writer.FilterMode = mode;
            if (alphaOffered) writer.AlphaBitmap = alpha.get();
            const std::vector<uint8_t> file = fixture::Save(writer, *source);

            const Expected e = Plan(f, grey, alphaOffered);
            const std::vector<Chunk> chunks = fixture::ChunksOf(file);
            EXPECT_EQ(fixture::TypesOf(chunks), e.chunks);
            // The CRC of every chunk is checked, not only that of the chunks libpng reads.
            for (const Chunk& c : chunks) EXPECT_TRUE(c.crcOk) << c.type;

            const LibpngImage png = DecodeWithLibpng(file);
            ASSERT_TRUE(png.ok) << png.error;
            // A warning fails the case even though libpng still decoded the file.
            for (const std::string& warning : png.warnings) ADD_FAILURE() << "libpng warning: " << warning;
            EXPECT_EQ(png.bitDepth, e.depth);
            EXPECT_EQ(png.colorType, e.colorType);
            EXPECT_EQ(png.interlace, interlaced);

            TBitmap back, backAlpha;
            {
              TPixPNGReadStream reader;
              reader.AlphaBitmap = &backAlpha;
              TMemoryStream m;
              m.Write(file.data(), static_cast<int64_t>(file.size()));
              m.SetPosition(0);
              // Our reader is the second oracle; its alpha plane lands in backAlpha only when the
              // file carries alpha.
              reader.ReadBitmap(&back, m, 0);
              EXPECT_EQ(reader.HasAlpha, e.alpha);
            }
            ASSERT_EQ(back.Width(), w);
            ASSERT_EQ(back.Height(), h);

            // A 1-bit grey save writes the palette index as the grey bit, flipped when entry 0 is
            // the brighter one. The odd modes swap the entries above so that both cases occur.
            const bool invert = f.bits == 1 && (Level(palette[0]) >> 8) > (Level(palette[1]) >> 8);
            int mismatches = 0;
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < w; ++x) {
                int index;
                const TColor c = SourceColor(*source, f, palette, x, y, index);
                std::array<int, 4> want{GetRValue(c), GetGValue(c), GetBValue(c), 255};
                if (grey) {
                  int g = Level(c) >> 8;
                  // For 1-bit sources the expected grey is 0 or 255 from the index, not from
                  // Level.
                  if (f.bits == 1) g = (index ^ (invert ? 1 : 0)) * 255;
                  // 4-bit grey keeps the top four bits of the level and scales them by 17: white
                  // gives 65280 >> 12 = 15, and 15 * 17 = 255.
                  if (f.bits == 4) g = (Level(c) >> 12) * 17;
                  want = {g, g, g, 255};
                }
                // The alpha bitmap holds the inverse of PNG alpha, so a source byte of 0 must read
                // back as 255.
                if (e.alpha) want[3] = 255 - alpha->ScanLine(y)[x];
                const uint8_t* got = png.Pixel(x, y);
                const std::array<int, 4> fromLibpng{got[0], got[1], got[2], got[3]};
                const TColor ours = back.PixelColor(x, y);
                const std::array<int, 4> fromReader{GetRValue(ours), GetGValue(ours), GetBValue(ours),
                                                    e.alpha ? 255 - backAlpha.ScanLine(y)[x] : 255};
                // Only the first three mismatching pixels of a case are reported, which keeps a
                // broken setting from flooding the output.
                if ((fromLibpng != want || fromReader != want) && ++mismatches <= 3)
                  ADD_FAILURE() << "pixel " << x << "," << y << " want " << want[0] << " " << want[1] << " "
                                << want[2] << " " << want[3] << ", libpng " << fromLibpng[0] << " " << fromLibpng[1]
                                << " " << fromLibpng[2] << " " << fromLibpng[3] << ", ours " << fromReader[0] << " "
                                << fromReader[1] << " " << fromReader[2] << " " << fromReader[3];
              }
          }
  }
}

// The instance name is the format's name, so a failure shows for example pf15bit in its test name.
INSTANTIATE_TEST_SUITE_P(PixelFormats, WriterTable, testing::ValuesIn(Formats),
                         [](const testing::TestParamInfo<Format>& info) { return std::string(info.param.name); });

}  // namespace
