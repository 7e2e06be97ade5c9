/*
 * Compares RecolourPass, which recolours a bitmap into a 24-bit result, with LiteralRecolourPass
 * and with per-pixel TColorConvert calls. A pixel whose hue lies in [s − t, s + t] is repainted at
 * hue p, keeping its S and V, unless it is grey or the string list protects its colour; every
 * other pixel is copied. RandomImages makes seeded bitmaps in each pixel format, along with
 * protected lists drawn from their pixels. ExpectSameImage compares two results pixel by pixel and
 * then byte by byte.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <vector>

#include "ColorConvert.h"
#include "LiteralRecolourPass.h"
#include "PixelFormatNames.h"
#include "RecolourPass.h"

namespace {

// Colours the band test and the protection care about, mixed into random ones.
const std::vector<TColor> kInterestingColors = {
    RGB(0, 0, 0),       RGB(255, 255, 255), RGB(128, 128, 128), RGB(255, 0, 0),     RGB(0, 255, 0),
    RGB(0, 0, 255),     RGB(200, 100, 100), RGB(255, 128, 0),   RGB(10, 200, 10),   RGB(0, 4, 255),
    RGB(4, 0, 255),     RGB(59, 58, 58),    RGB(255, 255, 0),   RGB(255, 0, 255),   RGB(0, 255, 255),
    RGB(255, 0, 1),     RGB(1, 0, 255),     RGB(192, 220, 192), RGB(166, 202, 240), RGB(0x12, 0x34, 0x56),
};

// One mt19937 drives every choice, so a seed reproduces the same images, lists and settings only
// while the calls happen in the same order.
class RandomImages {
 public:
  explicit RandomImages(uint32_t seed) : rng_(seed) {}

  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // Six times in ten, the colour comes from kInterestingColors, so greys and hues at band edges
  // appear often; otherwise all three channels are uniform.
  TColor Color() {
    if (Uniform(0, 9) < 6) return kInterestingColors[Uniform(0, static_cast<int>(kInterestingColors.size()) - 1)];
    return RGB(Uniform(0, 255), Uniform(0, 255), Uniform(0, 255));
  }

  // Formats of eight bits or fewer get a random palette and random index bytes. 24 and 32 bits get
  // random colours stored as B, G, R. Every other format gets random bytes.
  std::unique_ptr<TBitmap> Image(TPixelFormat format, int width, int height) {
    auto bmp = std::make_unique<TBitmap>();
    bmp->SetPixelFormat(format);
    bmp->SetSize(width, height);
    const int bits = bmp->BitsPerPixel();
    if (bits <= 8) {
      // A short palette leaves some indices beyond its end.
      const int count = bits == 8 ? Uniform(180, 256) : 1 << bits;
      std::vector<PALETTEENTRY> entries(count);
      for (auto& e : entries) {
        const TColor c = Color();
        e = {GetRValue(c), GetGValue(c), GetBValue(c), 0};
      }
      bmp->SetPalette(CreatePaletteFromEntries(entries.data(), count));
    }
    // Rounds the row up to whole bytes, so width 7 at 4 bits gives (28 + 7) / 8 = 4. Padding after
    // these bytes is not filled.
    const int rowBytes = (width * bits + 7) / 8;
    for (int y = 0; y < height; ++y) {
      uint8_t* row = bmp->ScanLine(y);
      if (bits == 24 || bits == 32) {
        for (int x = 0; x < width; ++x) {
          const TColor c = Color();
          uint8_t* p = row + x * (bits / 8);
          p[0] = GetBValue(c), p[1] = GetGValue(c), p[2] = GetRValue(c);
          // A random fourth byte checks that results never depend on it.
          if (bits == 32) p[3] = static_cast<uint8_t>(Uniform(0, 255));
        }
      } else {
        // Random bytes here serve as palette indices, as 15-bit and 16-bit words, or as
        // device-format pixels.
        for (int i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(Uniform(0, 255));
      }
    }
    return bmp;
  }

  // Texts of colours the image holds, some in other letter case, among
  // entries that name a colour without protecting it; now and then a long
  // list, so that many protected colours fall in the band.
  TStringList ProtectedList(const TBitmap& image) {
    // Entries that look like colour texts but match no colour's spelling.
    static const char* const kNonMatching[] = {"", " clRed", "clRed ", "$000000FF", "255", "0xFF", "clBtnFace",
                                               "$00ab12cdx"};
    TStringList list;
    // One list in six holds 60 entries, enough for many protected colours to fall in the band. The
    // others hold 0–8.
    const int count = Uniform(0, 5) == 0 ? 60 : Uniform(0, 8);
    for (int i = 0; i < count; ++i) {
      std::string text;
      if (Uniform(0, 3) == 0) {
        text = kNonMatching[Uniform(0, 7)];
      } else {
        text = ColorToString(image.PixelColor(Uniform(0, image.Width() - 1), Uniform(0, image.Height() - 1)));
        // Flips the case of each character with probability one in three. Protection ignores case,
        // so these entries still protect.
        for (char& ch : text)
          if (Uniform(0, 2) == 0) ch = static_cast<char>(std::islower(ch) ? std::toupper(ch) : std::tolower(ch));
      }
      list.Add(text);
    }
    return list;
  }

 private:
  std::mt19937 rng_;
};

// Collects only the used bytes of each row and skips padding. Multiplying in int64_t keeps width
// times bits from overflowing.
std::vector<uint8_t> RowBytesOf(const TBitmap& bmp) {
  std::vector<uint8_t> bytes;
  const int used = static_cast<int>((static_cast<int64_t>(bmp.Width()) * bmp.BitsPerPixel() + 7) / 8);
  for (int y = 0; y < bmp.Height(); ++y) bytes.insert(bytes.end(), bmp.ScanLine(y), bmp.ScanLine(y) + used);
  return bytes;
}

// Reports only the first differing pixel and then stops. The byte comparison afterwards also
// catches byte differences that PixelColor reads as equal colours.
void ExpectSameImage(const TBitmap& expected, const TBitmap& actual) {
  ASSERT_EQ(expected.PixelFormat(), actual.PixelFormat());
  ASSERT_EQ(expected.Width(), actual.Width());
  ASSERT_EQ(expected.Height(), actual.Height());
  for (int y = 0; y < expected.Height(); ++y)
    for (int x = 0; x < expected.Width(); ++x)
      if (expected.PixelColor(x, y) != actual.PixelColor(x, y)) {
        ADD_FAILURE() << "first difference at (" << x << ", " << y << "): expected "
                      << ColorToString(expected.PixelColor(x, y)) << ", got " << ColorToString(actual.PixelColor(x, y));
        return;
      }
  EXPECT_EQ(RowBytesOf(expected), RowBytesOf(actual));
}

// Brackets make empty entries and surrounding blanks visible in the trace.
std::string ListText(const TStringList& list) {
  std::string text;
  for (int i = 0; i < list.Count(); ++i) text += "[" + list.Strings(i) + "]";
  return text;
}

// One source format per test, so that the formats run side by side.
class RecolourPassAgainstLiteral : public testing::TestWithParam<TPixelFormat> {};

TEST_P(RecolourPassAgainstLiteral, SameResultForEverySizeAndSetting) {
  const TPixelFormat format = GetParam();
  struct Size {
    int Width, Height;
  };
  // Narrow rows take the plain loop only, wider ones the vector steps and a tail.
  const Size sizes[] = {{1, 1}, {3, 1}, {1, 5}, {7, 3}, {17, 2}, {18, 3}, {33, 17}, {64, 40}, {97, 5}};
  // Edges of the sliders first, then random positions.
  std::vector<std::array<int, 3>> settings = {{0, 0, 0},    {0, 18, 120},   {0, 36, 360}, {120, 18, 0},
                                              {240, 0, 120}, {240, 36, 300}, {360, 0, 0},  {360, 36, 180},
                                              {30, 0, 210},  {210, 1, 120},  {345, 20, 5}, {15, 20, 359}};
  // Adding the format to the seed gives each format its own images.
  RandomImages random(20240611 + static_cast<uint32_t>(format));
  // Random settings keep s and p in 0–360 and t in 0–36.
  for (int i = 0; i < 12; ++i) settings.push_back({random.Uniform(0, 360), random.Uniform(0, 36), random.Uniform(0, 360)});

  for (const Size& size : sizes) {
    auto before = random.Image(format, size.Width, size.Height);
    // A snapshot of the source bytes to prove that neither pass writes to the source.
    const std::vector<uint8_t> sourceBytes = RowBytesOf(*before);
    for (const auto& [s, t, p] : settings) {
      // A fresh protected list for every setting, drawn from the current image.
      const TStringList colors = random.ProtectedList(*before);
      SCOPED_TRACE(testing::Message() << size.Width << "x" << size.Height << " s=" << s << " t=" << t << " p=" << p
                                      << " list " << ListText(colors));
      TBitmap literal, fast;
      LiteralRecolourPass(*before, literal, colors, s, t, p);
      RecolourPass(*before, fast, colors, s, t, p);
      ExpectSameImage(literal, fast);
      // The result is 24-bit whatever the source format.
      EXPECT_EQ(fast.PixelFormat(), pf24bit);
      EXPECT_EQ(before->PixelFormat(), format);
      EXPECT_EQ(RowBytesOf(*before), sourceBytes);
      // Stops after the first failing setting so one fault does not flood the log.
      if (testing::Test::HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, RecolourPassAgainstLiteral,
                         testing::Values(pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfDevice),
                         [](const testing::TestParamInfo<TPixelFormat>& info) { return FormatName(info.param); });

// Every 24-bit colour once, against the conversion called per colour: the
// key thresholds and the repaint table must agree with it everywhere. One
// slider setting per test, so that they run side by side.
class RecolourPassOnEveryColour : public testing::TestWithParam<std::array<int, 3>> {};

// A 4096 x 4096 image holds each of the 16,777,216 colours once, so every threshold and table
// entry of the fast pass is exercised.
TEST_P(RecolourPassOnEveryColour, AgreesWithTheConversion) {
  const auto [s, t, p] = GetParam();
  TBitmap before;
  before.SetPixelFormat(pf24bit);
  before.SetSize(4096, 4096);
  for (int y = 0; y < 4096; ++y) {
    uint8_t* row = before.ScanLine(y);
    for (int x = 0; x < 4096; ++x) {
      // Pixel c stores c >> 16 in byte 0, which is blue. For example, x = 1 and y = 0 give c = 1,
      // so the bytes are 0, 0, 1 and R = 1.
      const uint32_t c = static_cast<uint32_t>(y) * 4096 + x;
      row[3 * x] = static_cast<uint8_t>(c >> 16);
      row[3 * x + 1] = static_cast<uint8_t>(c >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(c);
    }
  }
  TBitmap after;
  // An empty list protects nothing, so only the band and grey rules apply.
  RecolourPass(before, after, TStringList(), s, t, p);
  int mismatches = 0;
  THSV hsv{};
  // Stops at five mismatches.
  for (int y = 0; y < 4096 && mismatches < 5; ++y) {
    const uint8_t* in = before.ScanLine(y);
    const uint8_t* out = after.ScanLine(y);
    for (int x = 0; x < 4096; ++x) {
      const uint8_t b = in[3 * x], g = in[3 * x + 1], r = in[3 * x + 2];
      TRGB expected{r, g, b};
      // Greys are never repainted, so the copied colour is expected as is.
      if (!(r == g && g == b)) {
        TColorConvert::RGBToHSV(b, g, r, hsv);
        if (s - t <= hsv.H && hsv.H <= s + t) TColorConvert::HSVToRGB(expected, p, hsv.S, hsv.V);
      }
      if (out[3 * x] != expected.B || out[3 * x + 1] != expected.G || out[3 * x + 2] != expected.R) {
        ADD_FAILURE() << "colour " << ColorToString(RGB(r, g, b)) << " became "
                      << ColorToString(RGB(out[3 * x + 2], out[3 * x + 1], out[3 * x])) << ", expected "
                      << ColorToString(RGB(expected.R, expected.G, expected.B));
        if (++mismatches == 5) break;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, RecolourPassOnEveryColour,
                         testing::Values(std::array<int, 3>{0, 18, 120}, std::array<int, 3>{240, 0, 120},
                                         std::array<int, 3>{180, 36, 45}, std::array<int, 3>{360, 36, 0}),
                         [](const testing::TestParamInfo<std::array<int, 3>>& info) {
                           return "s" + std::to_string(info.param[0]) + "_t" + std::to_string(info.param[1]) +
                                  "_p" + std::to_string(info.param[2]);
                         });

// S is the band centre, T the tolerance on each side, P the target hue and List the protected
// entries.
struct PixelCase {
  const char* Name;
  TColor Pixel;
  int S, T, P;
  std::vector<std::string> List;
  TColor Expected;
};

// Each case builds a 2 x 1 image whose second pixel is grey (128, 128, 128), which must stay
// unchanged. The band never wraps around 0: (4, 0, 255) has hue about 359.06, so a band at 0
// misses it and a band at 360 takes it.
TEST(RecolourPass, BandEdgesAndProtection) {
  const PixelCase cases[] = {
      {"pure green inside the green band", RGB(0, 255, 0), 120, 18, 0, {}, RGB(255, 0, 0)},
      {"dark green inside the green band", RGB(10, 200, 10), 120, 18, 0, {}, RGB(200, 10, 10)},
      {"orange outside the green band", RGB(255, 128, 0), 120, 18, 0, {}, RGB(255, 128, 0)},
      {"pure blue is mirrored hue 0", RGB(0, 0, 255), 0, 18, 120, {}, RGB(0, 255, 0)},
      {"blue leaning green is just above 0", RGB(0, 4, 255), 0, 18, 120, {}, RGB(0, 255, 0)},
      {"blue leaning red sits near 360, not below 0", RGB(4, 0, 255), 0, 18, 120, {}, RGB(4, 0, 255)},
      {"blue leaning red joins a band near 360", RGB(4, 0, 255), 360, 18, 120, {}, RGB(0, 255, 0)},
      {"zero tolerance at 0 takes pure blue", RGB(0, 0, 255), 0, 0, 120, {}, RGB(0, 255, 0)},
      {"zero tolerance at 0 misses hue 0.24", RGB(0, 1, 255), 0, 0, 120, {}, RGB(0, 1, 255)},
      {"zero tolerance at 240 takes pure red", RGB(255, 0, 0), 240, 0, 120, {}, RGB(0, 255, 0)},
      {"zero tolerance at 240 takes pale red, keeping S and V", RGB(200, 100, 100), 240, 0, 120, {},
       RGB(100, 200, 100)},
      {"zero tolerance misses a hue just beside", RGB(255, 0, 1), 240, 0, 120, {}, RGB(255, 0, 1)},
      {"orange repainted green", RGB(255, 128, 0), 210, 1, 120, {}, RGB(0, 255, 0)},
      {"no mirrored hue reaches 360", RGB(1, 0, 255), 360, 0, 120, {}, RGB(1, 0, 255)},
      {"target 360 paints as 0", RGB(0, 255, 0), 120, 18, 360, {}, RGB(255, 0, 0)},
      {"black never changes", RGB(0, 0, 0), 0, 36, 120, {}, RGB(0, 0, 0)},
      {"white never changes", RGB(255, 255, 255), 360, 36, 120, {}, RGB(255, 255, 255)},
      {"grey never changes", RGB(128, 128, 128), 240, 36, 0, {}, RGB(128, 128, 128)},
      {"protected by its own name", RGB(255, 0, 0), 240, 0, 120, {"clRed"}, RGB(255, 0, 0)},
      {"protected in other letter case", RGB(255, 0, 0), 240, 0, 120, {"x", "CLRED"}, RGB(255, 0, 0)},
      {"protected hexadecimal text in lower case", RGB(0xCD, 0x12, 0xAB), 288, 36, 120, {"$00ab12cd"},
       RGB(0xCD, 0x12, 0xAB)},
      {"hexadecimal spelling of a named colour protects nothing", RGB(255, 0, 0), 240, 0, 120, {"$000000FF"},
       RGB(0, 255, 0)},
      {"a blank around the name protects nothing", RGB(255, 0, 0), 240, 0, 120, {" clRed", "clRed "},
       RGB(0, 255, 0)},
      {"an integer protects nothing", RGB(255, 0, 0), 240, 0, 120, {"255", "0xFF"}, RGB(0, 255, 0)},
  };
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitmap before;
    before.SetPixelFormat(pf24bit);
    before.SetSize(2, 1);
    before.Canvas()->SetPixels(0, 0, c.Pixel);
    before.Canvas()->SetPixels(1, 0, RGB(128, 128, 128));
    TStringList list;
    for (const auto& entry : c.List) list.Add(entry);

    TBitmap fast, literal;
    RecolourPass(before, fast, list, c.S, c.T, c.P);
    LiteralRecolourPass(before, literal, list, c.S, c.T, c.P);
    EXPECT_EQ(ColorToString(fast.PixelColor(0, 0)), ColorToString(c.Expected));
    EXPECT_EQ(ColorToString(literal.PixelColor(0, 0)), ColorToString(c.Expected));
    // The grey neighbour checks that a repaint never spreads beyond its own pixel.
    EXPECT_EQ(fast.PixelColor(1, 0), RGB(128, 128, 128));
  }
}

// Target hues 0 and 360 name the same colour in HSVToRGB, so whole images must match.
TEST(RecolourPass, TargetsZeroAnd360PaintAlike) {
  RandomImages random(7);
  auto before = random.Image(pf24bit, 50, 30);
  const TStringList none;
  for (int s : {0, 120, 240, 300}) {
    SCOPED_TRACE(s);
    TBitmap at0, at360;
    RecolourPass(*before, at0, none, s, 36, 0);
    RecolourPass(*before, at360, none, s, 36, 360);
    ExpectSameImage(at0, at360);
  }
}

// An empty source leaves the destination empty, even though it was sized before the call.
TEST(RecolourPass, EmptySourceGivesEmptyResult) {
  TBitmap before, after;
  after.SetSize(5, 5);
  RecolourPass(before, after, TStringList(), 120, 18, 0);
  EXPECT_TRUE(after.Empty());
}

// PrintPixel takes r, g, b and stores B, G, R at byte 3 * x, so x = 2 fills bytes 6–8. It also
// switches the 8-bit bitmap to pf24bit. ScanPixel reads the bytes back in b, g, r order.
TEST(RecolourPass, ScanAndPrintPixelUseBlueGreenRedBytesOf24Bits) {
  TBitmap bmp;
  bmp.SetPixelFormat(pf8bit);
  bmp.SetSize(3, 2);
  PrintPixel(2, 1, 0x11, 0x22, 0x33, bmp);
  EXPECT_EQ(bmp.PixelFormat(), pf24bit);
  const uint8_t* row = bmp.ScanLine(1);
  EXPECT_EQ(row[6], 0x33);
  EXPECT_EQ(row[7], 0x22);
  EXPECT_EQ(row[8], 0x11);
  uint8_t b = 0, g = 0, r = 0;
  ScanPixel(bmp, 2, 1, b, g, r);
  EXPECT_EQ(b, 0x33);
  EXPECT_EQ(g, 0x22);
  EXPECT_EQ(r, 0x11);
  EXPECT_EQ(bmp.PixelColor(2, 1), RGB(0x11, 0x22, 0x33));
}

}  // namespace
