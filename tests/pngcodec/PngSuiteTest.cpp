// Every PngSuite image through the reader: the outcome the reader's rules give
// each file, the pixel format its kind maps to, the pixels and alpha against
// libpng's decoding, and every interlaced file against its plain twin.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "PixMessages.h"
#include "PngTestSupport.h"

using namespace pngtest;

namespace {

std::string SuitePath(const std::string& name) { return std::string(TINTVALE_PNGSUITE_DIR) + "/" + name + ".png"; }

struct SuiteFile {
  const char* name;
  const char* error;  // nullptr: the file loads
};

// Files not listed here load. CRC damage is no error to this reader; a file
// without image data made no image and is refused.
const SuiteFile Refused[] = {
    {"xdtn0g01", PixText::ReadError},       // no IDAT chunk
    {"xc1n0g08", PixText::ErrorColorType},  // colour type 1
    {"xc9n2c08", PixText::ErrorColorType},  // 9, read modulo 8 as 1
    {"xd0n2c08", PixText::ErrorBitDepth},   // RGB at depth 0
    {"xd3n2c08", PixText::ErrorBitDepth},   // RGB at depth 3
    {"xd9n2c08", PixText::ErrorBitDepth},   // RGB at depth 99
    {"xcrn0g04", PixText::NotPNGFormat},    // signature bytes mangled
    {"xlfn0g04", PixText::NotPNGFormat},
    {"xs1n0g01", PixText::NotPNGFormat},
    {"xs2n0g01", PixText::NotPNGFormat},
    {"xs4n0g01", PixText::NotPNGFormat},
    {"xs7n0g01", PixText::NotPNGFormat},
};

const char* ExpectedError(const std::string& name) {
  for (const SuiteFile& f : Refused)
    if (name == f.name) return f.error;
  return nullptr;
}

std::vector<std::string> SuiteNames() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(TINTVALE_PNGSUITE_DIR))
    if (e.path().extension() == ".png") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The kind from the name (colour type at 4, depth at 6): the pixel format,
// BitDepth and alpha the reader's mapping gives it.
struct Kind {
  int bitCount, bitDepth;
  bool alpha, gray;
};
Kind KindOf(const std::string& name) {
  const int type = name[4] - '0';
  const int d = std::stoi(name.substr(6, 2));
  switch (type) {
    case 0: return {d == 1 ? 1 : d <= 4 ? 4 : 8, d, false, true};
    case 4: return {8, d, true, true};
    case 2: return {24, 3 * d, false, false};
    case 6: return {24, 3 * d, true, false};
    default: return {d == 1 ? 1 : d <= 4 ? 4 : 8, d, false, false};
  }
}

}  // namespace

TEST(PngSuite, EveryFileHasTheOutcomeOfTheReadersRules) {
  const std::vector<std::string> names = SuiteNames();
  ASSERT_GT(names.size(), 150u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Bytes file = ReadFile(SuitePath(name));
    const auto l = Load(file);
    const char* error = ExpectedError(name);
    if (error) {
      EXPECT_EQ(l->error, error);
      EXPECT_TRUE(l->bitmap->Empty());
      continue;
    }
    ASSERT_TRUE(l->ok()) << l->error;
    const Kind k = KindOf(name);
    const TPixPNGReadStream& r = *l->reader;
    EXPECT_EQ(r.BitCount, k.bitCount);
    EXPECT_EQ(l->bitmap->PixelFormat(), BitsToPixelFormat(k.bitCount));
    EXPECT_EQ(r.BitDepth, k.bitDepth);
    EXPECT_EQ(r.Grayscale, k.gray);
    EXPECT_EQ(r.Interlaced, name[3] == 'i' ? 1 : 0);
    // Palette alpha that is more than one fully transparent entry becomes an alpha bitmap.
    EXPECT_EQ(r.HasAlpha, k.alpha || name == "tm3n3p02");
    EXPECT_NE(r.TransparentColor, TPixPNGReadStream::PaletteAlphaMarker);

    const Pixels ours = FromLoad(*l, r.HasAlpha);
    const Pixels theirs = LibpngDecode(file, r.HasAlpha);
    ASSERT_EQ(ours.width, theirs.width);
    ASSERT_EQ(ours.height, theirs.height);
    for (size_t i = 0; i < ours.rgba.size(); ++i) {
      ASSERT_EQ(ours.rgba[i], theirs.rgba[i]) << "pixel " << i % ours.width << "," << i / ours.width;
    }

    // The buffered path reads the same.
    LoadOptions buffered;
    buffered.buffered = true;
    const auto b = Load(file, buffered);
    ASSERT_TRUE(b->ok()) << b->error;
    EXPECT_EQ(FromLoad(*b, r.HasAlpha), ours);
  }
}

TEST(PngSuite, InterlacedFilesEqualTheirPlainTwins) {
  int twins = 0;
  for (const std::string& name : SuiteNames()) {
    if (name.size() != 8 || name[3] != 'i') continue;
    std::string plain = name;
    plain[3] = 'n';
    if (!std::filesystem::exists(SuitePath(plain))) continue;
    SCOPED_TRACE(name);
    const auto a = Load(ReadFile(SuitePath(name)));
    const auto b = Load(ReadFile(SuitePath(plain)));
    ASSERT_TRUE(a->ok() && b->ok());
    EXPECT_EQ(a->reader->HasAlpha, b->reader->HasAlpha);
    EXPECT_EQ(FromLoad(*a, a->reader->HasAlpha), FromLoad(*b, b->reader->HasAlpha));
    ++twins;
  }
  EXPECT_EQ(twins, 33);  // 15 basic kinds and 18 sizes
}

TEST(PngSuite, ChunkValuesAreKeptInTheirForms) {
  struct Row {
    const char* name;
    int32_t transparent, background;
  };
  const Row rows[] = {
      {"tbbn0g04", 0x0F0F0F, 0x000000},    // a 4-bit key is used as it stands, not scaled
      {"tbwn0g16", 0xFFFFFF, 0xFFFFFF},    // 16-bit grey: the high byte
      {"tbbn2c16", 0xFFFFFF, 0xFF0000},    // 16-bit RGB: high bytes, blue in the third byte
      {"tbgn2c16", 0xFFFFFF, 0x00FF00},
      {"tbrn2c08", 0xFFFFFF, 0x0000FF},    // 8-bit RGB: the low bytes
      {"tbbn3p08", 0x01000000, 0x010000F5},  // one fully transparent entry: its index
      {"tbwn3p08", 0x01000000, 0x01000000},
      {"tp1n3p08", 0x01000000, -1},
      {"tm3n3p02", -1, -1},                // a table of partial alphas: an alpha bitmap instead
      {"bggn4a16", -1, 0xABABAB},
      {"bgwn6a08", -1, 0xFFFFFF},
      {"bgyn6a16", -1, 0x00FFFF},
      {"basn2c08", -1, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto l = Load(ReadFile(SuitePath(row.name)));
    ASSERT_TRUE(l->ok()) << l->error;
    EXPECT_EQ(l->reader->TransparentColor, row.transparent);
    EXPECT_EQ(l->reader->BackgroundColor, row.background);
    // A complete image with a transparent colour and no alpha marks its bitmap.
    const bool marked = row.transparent != -1;
    EXPECT_EQ(l->bitmap->Transparent(), marked);
    if (marked) {
      EXPECT_EQ(l->bitmap->TransparentColor(), row.transparent);
    }
  }

  const auto cm0 = Load(ReadFile(SuitePath("cm0n0g04")));
  uint16_t year;
  std::memcpy(&year, cm0->time, 2);
  EXPECT_EQ(year, 2000);
  EXPECT_EQ(std::vector<uint8_t>(cm0->time + 2, cm0->time + 7), (std::vector<uint8_t>{1, 1, 12, 34, 56}));

  const auto cdu = Load(ReadFile(SuitePath("cdun2c08")));
  EXPECT_EQ(cdu->reader->PhysX, 1000);
  EXPECT_EQ(cdu->reader->PhysY, 1000);
  EXPECT_EQ(cdu->reader->PhysUnit, 1);
  EXPECT_EQ(cdu->reader->SignificantBits, 0x040404u);
  EXPECT_DOUBLE_EQ(cdu->reader->Gamma, 1.0);

  const auto ccw = Load(ReadFile(SuitePath("ccwn2c08")));
  EXPECT_EQ(std::vector<uint32_t>(ccw->chromaticity, ccw->chromaticity + 8),
            (std::vector<uint32_t>{31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000}));
  EXPECT_EQ(std::vector<uint8_t>(ccw->time, ccw->time + 7), std::vector<uint8_t>(7, 0));  // zeroed, no tIME

  EXPECT_DOUBLE_EQ(Load(ReadFile(SuitePath("g03n0g16")))->reader->Gamma, 0.35);
  EXPECT_EQ(Load(ReadFile(SuitePath("cs3n2c16")))->reader->SignificantBits, 0x0D0D0Du);
  EXPECT_EQ(Load(ReadFile(SuitePath("ct1n0g04")))->reader->Comment, "");  // no keyword "Comment"
}
