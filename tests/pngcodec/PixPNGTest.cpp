// The PNG graphic class: its defaults, load and save through the reader and
// writer (libpng as the oracle), assignment, transparency, the lent progress
// handler, the stored-data hooks and the registry entry.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "PixPNG.h"
#include "NamedPipe.h"
#include "LibpngDecode.h"
#include "PNGFileFixture.h"
#include "PngTestSupport.h"
#include "SmallDisk.h"
#include "TempDir.h"
#include "TestStreams.h"

namespace {

// The directory of the PngSuite files comes from a build macro; Suite() reads a file from it by
// name.
const std::string kSuite = TINTVALE_PNGSUITE_DIR "/";

std::vector<uint8_t> Suite(const std::string& name) { return pngtest::ReadFile(kSuite + name); }

// libpng's view of a file; nothing when it refuses the file.
std::optional<LibpngImage> Decode(const std::vector<uint8_t>& bytes) {
  // Nothing is returned when libpng rejects the file, which lets a test assert that libpng
  // accepted the bytes.
  LibpngImage img = DecodeWithLibpng(bytes);
  if (!img.ok) return std::nullopt;
  return img;
}

// The bytes are taken by value, so the caller's original file stays untouched.
std::vector<uint8_t> Patched(std::vector<uint8_t> bytes, size_t at, uint8_t from, uint8_t to) {
  pngtest::Patch(bytes, at, from, to);
  return bytes;
}

// Byte offset of the first data byte of the first chunk of Type.
size_t ChunkDataOffset(const std::vector<uint8_t>& bytes, const std::string& type) {
  // Scanning starts past the 8-byte signature. Each chunk takes 4 length bytes, 4 type bytes, the
  // data and a 4-byte CRC, so the next chunk lies 12 + length further on. IHDR at 8 with length 13
  // puts the next chunk at 33, the cut used below.
  size_t pos = 8;
  while (pos + 8 <= bytes.size()) {
    const uint32_t length = fixture::BE32(&bytes[pos]);
    if (std::string(reinterpret_cast<const char*>(&bytes[pos + 4]), 4) == type) return pos + 8;
    pos += 12 + length;
  }
  // When the chunk is absent, the failure is recorded and 0 is returned, which points at the
  // signature rather than at any chunk data.
  ADD_FAILURE() << "no " << type << " chunk";
  return 0;
}

// This local helper fills a 24-bit image from a seeded generator, so the same seed always gives
// the same random, barely compressible pixels.
void FillPattern(TBitmap& bmp, int w, int h, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(w, h);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = bmp.ScanLine(y);
    for (int x = 0; x < 3 * w; ++x) row[x] = static_cast<uint8_t>(rng());
  }
}

// Every pixel of the bitmap against libpng's decode of the same file.
void ExpectSameColours(const TBitmap& bmp, const LibpngImage& img) {
  // Only red, green and blue are compared; libpng's alpha is checked separately by
  // ExpectAlphaPlane.
  ASSERT_EQ(bmp.Width(), static_cast<int>(img.width));
  ASSERT_EQ(bmp.Height(), static_cast<int>(img.height));
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x) {
      const uint8_t* p = img.Pixel(x, y);
      ASSERT_EQ(bmp.PixelColor(static_cast<int>(x), static_cast<int>(y)), RGB(p[0], p[1], p[2]))
          << "pixel " << x << "," << y;
    }
}

// The alpha plane must be an 8-bit bitmap of the image's size holding 255 minus the PNG alpha, so
// fully opaque pixels read as 0.
void ExpectAlphaPlane(const TBitmap& alpha, const LibpngImage& img) {
  ASSERT_EQ(alpha.Width(), static_cast<int>(img.width));
  ASSERT_EQ(alpha.Height(), static_cast<int>(img.height));
  ASSERT_EQ(alpha.PixelFormat(), pf8bit);
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x)
      ASSERT_EQ(alpha.ScanLine(static_cast<int>(y))[x], 255 - img.Pixel(x, y)[3]) << "pixel " << x << "," << y;
}

// The handler captures this, so the counter must stay at its address for as long as the graphic
// can still signal a change.
struct ChangeCounter {
  explicit ChangeCounter(TGraphic& g) {
    g.OnChange = [this](TObject*) { ++Count; };
  }
  int Count = 0;
};

// gmtime_r is the POSIX form of gmtime, filling the caller's struct.
int CurrentUtcYear() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return utc.tm_year + 1900;
}

// The year is read in the machine's byte order, as the Time field holds it. The tIME chunk instead
// stores it big-endian, which is why the chunk checks below use data[0] << 8 | data[1].
uint16_t YearOf(const std::array<uint8_t, 7>& time) {
  uint16_t year = 0;
  std::memcpy(&year, time.data(), 2);
  return year;
}

// Raises on every write, like a full disk.
class FailingStream : public TRecordingStream {
 public:
  // Each write reports 0 bytes written; the progress test expects the save to turn that into
  // EWriteError.
  int64_t Write(const void*, int64_t) override { return 0; }
};

}  // namespace

// ---------------------------------------------------------------- defaults

TEST(PixPNG, ANewObjectIsEmptyWithTheDocumentedDefaults) {
  // The image properties come first, then every setting that the load copies back or the save
  // hands to the writer.
  TPixPNG png;
  EXPECT_TRUE(png.Empty());
  EXPECT_EQ(png.Width(), 0);
  EXPECT_EQ(png.Height(), 0);
  EXPECT_FALSE(png.Transparent());
  EXPECT_EQ(png.GetBitmap(), png.Bitmap());
  EXPECT_EQ(png.GetAlphaBitmap(), png.AlphaBitmap());
  EXPECT_NE(png.Bitmap(), png.AlphaBitmap());
  EXPECT_TRUE(png.AlphaBitmap()->Empty());

  EXPECT_FALSE(png.SyncingTransparent);
  EXPECT_EQ(png.IDATSize, 32768);
  EXPECT_EQ(png.CompressionLevel, -1);
  EXPECT_EQ(png.FilterMode, 1);
  EXPECT_EQ(png.Interlaced, 0);
  EXPECT_FALSE(png.Grayscale);
  EXPECT_EQ(png.ExternalAlphaBitmap, nullptr);
  EXPECT_EQ(png.ExternalBitmap, nullptr);
  EXPECT_FALSE(png.HasAlpha);
  EXPECT_EQ(png.BitDepth, 0);
  EXPECT_EQ(png.BackgroundColor, -1);
  EXPECT_EQ(png.TransparentColor, -1);
  EXPECT_EQ(png.Comment, "");
  // 0.45455 matches the gAMA value of 45455 that a fresh save writes, since gAMA stores gamma
  // times 100000.
  EXPECT_DOUBLE_EQ(png.Gamma, 0.45455);
  EXPECT_EQ(png.Key, "");
  EXPECT_EQ(png.SignificantBits, 0u);
  EXPECT_EQ(png.PhysUnit, 0);
  EXPECT_EQ(png.PhysX, 0);
  EXPECT_EQ(png.PhysY, 0);
  EXPECT_TRUE(png.CheckMacBinary);
  EXPECT_TRUE(png.StampTime);
  // The time is stamped when the object is created, so only the year and a valid day are checked,
  // not the exact moment.
  EXPECT_EQ(YearOf(png.Time), CurrentUtcYear()) << "stamped from the clock at creation";
  EXPECT_GE(png.Time[2], 1);  // day
  EXPECT_EQ(png.Chromaticity, (std::array<uint32_t, 8>{}));
  EXPECT_EQ(png.GifExtension, (std::array<uint8_t, 4>{}));
  EXPECT_FALSE(png.SBITTo16Bit);
  EXPECT_FALSE(png.OnGetKey || png.OnEncodeRow || png.OnDecodeRow || png.OnProgress || png.OnChange);
  EXPECT_STREQ(png.ClassName(), "TPixPNG");
}

// Sizing an empty object still raises OnChange each time but creates no image.
TEST(PixPNG, SizingAnEmptyObjectChangesNoSizeButSignalsOnce) {
  TPixPNG png;
  ChangeCounter changes(png);
  png.SetWidth(10);
  EXPECT_EQ(changes.Count, 1);
  png.SetHeight(10);
  EXPECT_EQ(changes.Count, 2);
  EXPECT_TRUE(png.Empty());
  EXPECT_EQ(png.Width(), 0);

  // With an image, both planes follow; an empty alpha plane stays empty.
  LoadBytes(png, Suite("basn6a08.png"));
  // Once an image with alpha is loaded, a resize applies to both planes.
  png.SetWidth(7);
  png.SetHeight(5);
  EXPECT_EQ(png.Width(), 7);
  EXPECT_EQ(png.Height(), 5);
  EXPECT_EQ(png.AlphaBitmap()->Width(), 7);
  EXPECT_EQ(png.AlphaBitmap()->Height(), 5);
  // basn2c08 has no alpha, so its alpha plane stays empty even after a resize.
  LoadBytes(png, Suite("basn2c08.png"));
  png.SetWidth(9);
  EXPECT_TRUE(png.AlphaBitmap()->Empty());
}

// ------------------------------------------------------------- loading

// One file per colour type, depth and interlace: the image matches libpng's
// decode and the values copied back describe the file.
TEST(PixPNG, LoadsEveryKindAndCopiesTheChunkValuesBack) {
  // PngSuite names give the layout: basn is plain and basi is Adam7, followed by the colour type
  // and the depth. BitDepth counts bits per pixel for RGB (24 or 48) but per sample for grey and
  // palette files.
  struct Row {
    const char* file;
    int bitDepth;
    bool grayscale;
    uint8_t interlaced;
    bool hasAlpha;
  } rows[] = {
      {"basn0g01.png", 1, true, 0, false},  {"basn0g02.png", 2, true, 0, false},
      {"basn0g04.png", 4, true, 0, false},  {"basn0g08.png", 8, true, 0, false},
      {"basn0g16.png", 16, true, 0, false}, {"basn2c08.png", 24, false, 0, false},
      {"basn2c16.png", 48, false, 0, false}, {"basn3p01.png", 1, false, 0, false},
      {"basn3p02.png", 2, false, 0, false}, {"basn3p04.png", 4, false, 0, false},
      {"basn3p08.png", 8, false, 0, false}, {"basn4a08.png", 8, true, 0, true},
      {"basn4a16.png", 16, true, 0, true},  {"basn6a08.png", 24, false, 0, true},
      {"basn6a16.png", 48, false, 0, true}, {"basi0g01.png", 1, true, 1, false},
      {"basi2c16.png", 48, false, 1, false}, {"basi3p08.png", 8, false, 1, false},
      {"basi4a08.png", 8, true, 1, true},   {"basi6a16.png", 48, false, 1, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file);
    const auto bytes = Suite(r.file);
    const auto oracle = Decode(bytes);
    ASSERT_TRUE(oracle);
    TPixPNG png;
    LoadBytes(png, bytes);
    EXPECT_EQ(png.BitDepth, r.bitDepth);
    EXPECT_EQ(png.Grayscale, r.grayscale);
    EXPECT_EQ(png.Interlaced, r.interlaced);
    EXPECT_EQ(png.HasAlpha, r.hasAlpha);
    EXPECT_DOUBLE_EQ(png.Gamma, 1.0) << "the suite's basic files carry gAMA 100000";
    ExpectSameColours(*png.Bitmap(), *oracle);
    if (r.hasAlpha)
      ExpectAlphaPlane(*png.AlphaBitmap(), *oracle);
    else
      EXPECT_TRUE(png.AlphaBitmap()->Empty());
  }
}

// A fresh object first writes gAMA as 45455, giving the baseline for the no-gamma save below.
TEST(PixPNG, AFileWithoutGammaOrTimeZeroesThemAndTheNextSaveWritesNoGammaButTheCurrentTime) {
  TPixPNG fresh;
  FillPattern(*fresh.Bitmap(), 3, 2);
  auto chunks = fixture::ChunksOf(SaveBytes(fresh));
  const auto* gama = fixture::Find(chunks, "gAMA");
  ASSERT_TRUE(gama);
  EXPECT_EQ(fixture::BE32(gama->data.data()), 45455u);

  // A file libpng wrote with no ancillary chunks at all.
  const std::vector<std::vector<uint8_t>> rows(3, std::vector<uint8_t>(4 * 3, 0x80));
  TPixPNG png;
  png.Comment = "stays only until the load";
  png.PhysX = 7;
  LoadBytes(png, pngtest::LibpngEncode(4, 3, 8, PNG_COLOR_TYPE_RGB, false, rows));
  // Values the file does not carry are reset by the load, including the Comment and PhysX set just
  // before, not kept from the object.
  EXPECT_EQ(png.Gamma, 0.0);
  EXPECT_EQ(png.Time, (std::array<uint8_t, 7>{}));
  EXPECT_EQ(png.Comment, "");
  EXPECT_EQ(png.PhysX, 0);
  EXPECT_EQ(png.BackgroundColor, -1);
  EXPECT_EQ(png.TransparentColor, -1);

  chunks = fixture::ChunksOf(SaveBytes(png));
  // With Gamma at 0 the save writes no gAMA. StampTime is still true, so tIME carries the current
  // year rather than the zeroed Time.
  EXPECT_FALSE(fixture::Find(chunks, "gAMA"));
  const auto* time = fixture::Find(chunks, "tIME");
  ASSERT_TRUE(time);
  EXPECT_EQ((time->data[0] << 8) | time->data[1], CurrentUtcYear());
}

TEST(PixPNG, AFailedLoadCopiesNothingBackAndRaisesTheReadersMessage) {
  const auto sound = Suite("basn2c08.png");
  const size_t idat = ChunkDataOffset(sound, "IDAT");
  // The signature and IHDR, then IEND or nothing: no image data at all.
  std::vector<uint8_t> header(sound.begin(), sound.begin() + 33);
  std::vector<uint8_t> headerAndEnd = header;
  // IEND is the last 12 bytes: length, type and CRC with no data.
  const size_t iend = sound.size() - 12;
  headerAndEnd.insert(headerAndEnd.end(), sound.begin() + static_cast<long>(iend), sound.end());
  // The image data first, then IHDR and the rest; and the file without its IHDR.
  const auto idatChunk = sound.begin() + static_cast<long>(idat - 8);
  const auto idatEnd = idatChunk + 12 + static_cast<long>(fixture::BE32(&*idatChunk));
  // dataFirst holds the signature, one IDAT, then the whole file from IHDR on, so the IDAT comes
  // before any header and also appears again later.
  std::vector<uint8_t> dataFirst(sound.begin(), sound.begin() + 8);
  dataFirst.insert(dataFirst.end(), idatChunk, idatEnd);
  dataFirst.insert(dataFirst.end(), sound.begin() + 8, sound.end());
  std::vector<uint8_t> headless(sound.begin(), sound.begin() + 8);
  headless.insert(headless.end(), sound.begin() + 33, sound.end());
  TempDir dir;
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
    // Only the broken zlib stream gets far enough to set the bitmap up; every other row fails
    // before the image is touched.
    bool keepsImage;  // the bitmap was never set up
  } rows[] = {
      {"not a PNG", Patched(sound, 1, 'P', 'X'), PixText::NotPNGFormat, true},
      {"broken zlib stream", Patched(sound, idat, 0x78, 0x00), PixText::ReadError, false},
      {"cut after the header", header, PixText::ReadError, true},
      {"IEND without image data", headerAndEnd, PixText::ReadError, true},
      {"image data before the header", dataFirst, PixText::ReadError, true},
      {"no header at all", headless, PixText::ReadError, true},
  };
  for (const auto& r : rows) {
    for (bool fromFile : {false, true}) {
      SCOPED_TRACE(r.name);
      SCOPED_TRACE(fromFile ? "through a file" : "from memory");
      TPixPNG png;
      // Each case starts from a loaded basn6a08, so HasAlpha is true and the image is 32 wide. The
      // checks after the failure can then see whether the copy-back ran and whether the image
      // changed.
      LoadBytes(png, Suite("basn6a08.png"));
      png.Comment = "kept";
      TBitmap before;
      before.Assign(png.Bitmap());
      ChangeCounter changes(png);
      const std::string path = dir.file("bad.png");
      TempDir::Write(path, std::string(r.bytes.begin(), r.bytes.end()));
      try {
        if (fromFile)
          png.LoadFromFile(path);
        else
          LoadBytes(png, r.bytes);
        ADD_FAILURE() << "no error";
      } catch (const EPixPNG& e) {
        // The memory load and the file load must raise the same message for the same bytes.
        EXPECT_STREQ(e.what(), r.message);
      }
      EXPECT_EQ(png.Comment, "kept");
      EXPECT_TRUE(png.HasAlpha) << "the copy-back did not run";
      EXPECT_TRUE(png.AlphaBitmap()->Empty()) << "emptied before reading";
      EXPECT_EQ(changes.Count, 0);
      if (r.keepsImage) {
        ASSERT_EQ(png.Width(), 32);
        // The bitmap is sampled every 7 rows and every 5 columns against the copy taken before the
        // load.
        for (int y = 0; y < 32; y += 7)
          for (int x = 0; x < 32; x += 5) EXPECT_EQ(png.Bitmap()->PixelColor(x, y), before.PixelColor(x, y));
      }
    }
  }
}

// A pipe, a device or a /proc file named like a PNG: the load ends at once
// with what it gave at once, in a child with a time and a memory limit so
// that a load that waits or gathers without end fails here instead of
// holding the run.
TEST(PixPNG, LoadFromFileNeverWaitsOnAPipeOrADevice) {
  const auto sound = Suite("basn2c08.png");
  const std::string whole(sound.begin(), sound.end());
  struct Row {
    const char* name;
    NotAFile source;
    std::string outcome;
  } rows[] = {
      {"a pipe no program writes", NotAFile::SilentPipe(), PixText::NotPNGFormat},
      {"a writer that stopped after the header", NotAFile::PipeHolding(whole.substr(0, 33)), PixText::ReadError},
      {"a whole PNG, the pipe still open", NotAFile::PipeHolding(whole), "32x32"},
      {"a device that never ends", NotAFile::LinkTo("/dev/zero"), PlatformText::ReadError},
      {"a /proc file, which tells no size", NotAFile::LinkTo("/proc/self/status"), PixText::NotPNGFormat},
      {"a /proc file that gives more than a pipe may", NotAFile::LinkTo("/proc/self/pagemap"),
       PlatformText::ReadError},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir dir;
    const std::string path = dir.file("x.png");
    // Inside the child, the load reports either the exception's message or the loaded size as WxH.
    // The expected outcomes show that a pipe with a whole PNG loads while it stays open, and a
    // pipe left silent ends as not a PNG.
    const auto outcome = LoadInChild(path, r.source, [&]() -> std::string {
      TPixPNG png;
      try {
        png.LoadFromFile(path);
      } catch (const Exception& e) {
        return e.Message();
      }
      return IntToStr(png.Width()) + "x" + IntToStr(png.Height());
    });
    EXPECT_EQ(outcome, r.outcome) << "nothing: the load waited, or took more memory than it may";
  }
}

TEST(PixPNG, AnExternalAlphaBitmapTakesTheAlphaAndIsLeftAloneByAFileWithout) {
  TPixPNG png;
  TBitmap external;
  FillPattern(external, 2, 2);
  png.ExternalAlphaBitmap = &external;
  // Although the owned alpha plane is filled first, it is empty afterwards, because the alpha ends
  // up in the external bitmap.
  LoadBytes(png, Suite("basn6a08.png"));  // fills the owned alpha plane first
  ASSERT_TRUE(png.HasAlpha);
  ExpectAlphaPlane(external, *Decode(Suite("basn6a08.png")));
  EXPECT_TRUE(png.AlphaBitmap()->Empty());

  FillPattern(external, 2, 2, 9);
  const TColor before = external.PixelColor(1, 1);
  png.ExternalAlphaBitmap = nullptr;
  // With the external bitmap detached, the alpha goes to the owned plane, giving something the
  // next load must clear.
  LoadBytes(png, Suite("basn6a08.png"));
  ASSERT_FALSE(png.AlphaBitmap()->Empty());
  png.ExternalAlphaBitmap = &external;
  // A file without alpha empties the owned plane but leaves the external one at its 2x2 size and
  // pixels.
  LoadBytes(png, Suite("basn2c08.png"));
  EXPECT_FALSE(png.HasAlpha);
  EXPECT_TRUE(png.AlphaBitmap()->Empty());
  EXPECT_EQ(external.Width(), 2);
  EXPECT_EQ(external.PixelColor(1, 1), before);
}

TEST(PixPNG, AnExternalBitmapReceivesTheLoadAndAssignClearsIt) {
  TPixPNG png;
  TBitmap external;
  png.ExternalBitmap = &external;
  LoadBytes(png, Suite("basn2c08.png"));
  EXPECT_EQ(external.Width(), 32);
  // The owned bitmap stays empty while the external one receives the image, and Width reports the
  // external one's 32.
  EXPECT_TRUE(png.Bitmap()->Empty());
  EXPECT_EQ(png.Width(), 32) << "the current bitmap answers";

  TBitmap source;
  FillPattern(source, 3, 3);
  // Assign detaches the external bitmap and puts the image in the owned one; the external bitmap
  // keeps its 32-pixel image.
  png.Assign(&source);
  EXPECT_EQ(png.ExternalBitmap, nullptr);
  EXPECT_EQ(png.Width(), 3);
  EXPECT_EQ(external.Width(), 32);
}

// ------------------------------------------------------------- saving

TEST(PixPNG, SavesWhatLibpngReadsBackWithTheSettingsHandedOver) {
  TPixPNG png;
  FillPattern(*png.Bitmap(), 37, 11);
  png.Interlaced = 1;
  png.FilterMode = 0;
  png.CompressionLevel = 9;
  png.Comment = "a comment";
  png.PhysUnit = 1;
  // With unit 1 (metre), pHYs stores 3780 and 2835 pixels per metre.
  png.PhysX = 3780;
  png.PhysY = 2835;
  const auto bytes = SaveBytes(png);
  const auto img = Decode(bytes);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->interlace, 1);
  EXPECT_EQ(img->colorType, 2);
  ExpectSameColours(*png.Bitmap(), *img);
  const auto chunks = fixture::ChunksOf(bytes);
  const auto* text = fixture::Find(chunks, "tEXt");
  ASSERT_TRUE(text);
  // A tEXt chunk holds the keyword, a NUL, then the text: 7 + 1 + 9 = 17 bytes.
  EXPECT_EQ(std::string(text->data.begin(), text->data.end()), std::string("Comment\0a comment", 17));
  const auto* phys = fixture::Find(chunks, "pHYs");
  ASSERT_TRUE(phys);
  EXPECT_EQ(fixture::BE32(&phys->data[0]), 3780u);
  EXPECT_EQ(fixture::BE32(&phys->data[4]), 2835u);

  // A grey save of the same image.
  png.Grayscale = true;
  const auto gray = Decode(SaveBytes(png));
  ASSERT_TRUE(gray);
  EXPECT_EQ(gray->colorType, 0);
}

TEST(PixPNG, TheAlphaPlaneIsSavedOnlyWhileHasAlphaIsSet) {
  const auto original = Decode(Suite("basn6a08.png"));
  TPixPNG png;
  LoadBytes(png, Suite("basn6a08.png"));
  const auto with = Decode(SaveBytes(png));
  ASSERT_TRUE(with);
  EXPECT_EQ(with->colorType, 6);
  // Type 6 is RGBA, and every channel of every pixel must match the suite's own file.
  EXPECT_EQ(with->rgba, original->rgba);

  // Clearing HasAlpha leaves the alpha plane in place but drops it from the save, giving type 2.
  png.HasAlpha = false;
  const auto without = Decode(SaveBytes(png));
  ASSERT_TRUE(without);
  EXPECT_EQ(without->colorType, 2);
}

TEST(PixPNG, IDATSizeIsCheckedBeforeAnyByteAndSplitsTheImageData) {
  struct Row {
    const char* name;
    int32_t size;
    bool accepted;
  } rows[] = {
      {"one below the least", 255, false},
      {"the least", 256, true},
      {"the most", 100000, true},
      {"one above the most", 100001, false},
  };
  TBitmap noise;
  // 250 * 200 * 3 = 150000 random bytes stay above 100000 after deflate, so even the largest size
  // needs at least two IDAT chunks.
  FillPattern(noise, 250, 200);  // ~150 KB that does not compress
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TPixPNG png;
    png.Assign(&noise);
    png.IDATSize = r.size;
    TRecordingStream s;
    if (!r.accepted) {
      try {
        png.SaveToStream(s);
        ADD_FAILURE() << "no error";
      } catch (const EPixPNG& e) {
        EXPECT_STREQ(e.what(), PixText::ErrIDATSize);
      }
      // The size is rejected before anything reaches the stream.
      EXPECT_TRUE(s.data.empty());
      continue;
    }
    png.SaveToStream(s);
    const auto chunks = fixture::ChunksOf(s.data);
    std::vector<size_t> idats;
    for (const auto& c : chunks)
      if (c.type == "IDAT") idats.push_back(c.data.size());
    ASSERT_GE(idats.size(), 2u);
    // Every IDAT except the last carries exactly IDATSize bytes; the last carries the rest.
    for (size_t i = 0; i + 1 < idats.size(); ++i) EXPECT_EQ(idats[i], static_cast<size_t>(r.size));
    EXPECT_LE(idats.back(), static_cast<size_t>(r.size));
    ASSERT_TRUE(Decode(s.data));
  }
}

// The platform's safe save stands in for truncating the file first: a save
// that fails leaves the old file as it was, and no stray file beside it.
TEST(PixPNG, AFailedSaveToFileLeavesTheOldFile) {
  TempDir dir;
  const std::string target = dir.file("old.png");
  TempDir::Write(target, "the old file");
  TPixPNG png;
  FillPattern(*png.Bitmap(), 4, 4);
  // An IDATSize of 1 is out of range, so the save raises before writing.
  png.IDATSize = 1;
  EXPECT_THROW(png.SaveToFile(target), EPixPNG);
  EXPECT_EQ(TempDir::Read(target), "the old file");

  TPixPNG empty;
  EXPECT_THROW(empty.SaveToFile(target), EPixPNG);
  EXPECT_EQ(TempDir::Read(target), "the old file");
  // The temp dir holds only the old file, so neither failed save left a partial file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  // A valid size then replaces the old file, and a pixel read back from the new file matches.
  png.IDATSize = 256;
  png.SaveToFile(target);
  TPixPNG back;
  back.LoadFromFile(target);
  EXPECT_EQ(back.Bitmap()->PixelColor(3, 3), png.Bitmap()->PixelColor(3, 3));
}

// A full disk, by rename or in place, leaves the old file as it was: the PNG
// save goes through the platform's safe save as every other does.
TEST(PixPNG, AFullDiskLosesNoImage) {
  TPixPNG png;
  FillPattern(*png.Bitmap(), 80, 80);
  png.StampTime = false;  // the same bytes at every save, whatever the clock
  const std::vector<uint8_t> bytes = SaveBytes(png);
  // The helper is given a name for the case, the save to run and the bytes a finished save must
  // leave.
  ExpectFullDisksLoseNothing({"a PNG save", [&](const std::string& f) { png.SaveToFile(f); },
                              std::string(bytes.begin(), bytes.end())});
}

// ------------------------------------------------------------- assigning

TEST(PixPNG, AssigningNothingRaisesTheConversionErrorWithoutAChange) {
  TPixPNG png;
  TBitmap external;
  png.ExternalBitmap = &external;
  ChangeCounter changes(png);
  try {
    // Assigning nothing raises EConvertError. The external bitmap is detached first, and no change
    // is signalled.
    png.Assign(nullptr);
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "nil を TPixPNG に代入することはできません");
  }
  EXPECT_EQ(changes.Count, 0);
  EXPECT_EQ(png.ExternalBitmap, nullptr) << "cleared before the error";

  TStringList list;
  try {
    // Assignment between unrelated classes raises EConvertError in both directions, still without
    // a change signal.
    png.Assign(&list);
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "TStringList を TPixPNG に代入することはできません");
  }
  try {
    list.Assign(&png);
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "TPixPNG を TStringList に代入することはできません");
  }
  EXPECT_EQ(changes.Count, 0);
}

TEST(PixPNG, AssigningAnotherObjectCopiesImageAlphaAndSettingsButNotHasAlpha) {
  TPixPNG source;
  LoadBytes(source, Suite("basn6a08.png"));
  // Settings are changed on the source so the copy can show which ones Assign carries over.
  source.IDATSize = 1000;
  source.CompressionLevel = 3;
  source.FilterMode = 5;
  source.Comment = "copied";
  source.Gamma = 0.5;
  source.StampTime = false;
  source.Chromaticity = {1, 2, 3, 4, 5, 6, 7, 8};
  source.Time = {0xE9, 0x07, 1, 2, 3, 4, 5};
  source.Key = "not copied";
  source.CheckMacBinary = false;
  source.SBITTo16Bit = true;
  source.GifExtension = {1, 2, 3, 4};

  TPixPNG copy;
  ChangeCounter changes(copy);
  copy.Assign(&source);
  EXPECT_EQ(changes.Count, 1);
  // HasAlpha and BitDepth stay at their defaults in the copy.
  EXPECT_FALSE(copy.HasAlpha);
  EXPECT_EQ(copy.BitDepth, 0);
  EXPECT_EQ(copy.IDATSize, 1000);
  EXPECT_EQ(copy.CompressionLevel, 3);
  EXPECT_EQ(copy.FilterMode, 5);
  EXPECT_EQ(copy.Comment, "copied");
  EXPECT_EQ(copy.Gamma, 0.5);
  EXPECT_FALSE(copy.StampTime);
  EXPECT_EQ(copy.Chromaticity, source.Chromaticity);
  EXPECT_EQ(copy.Time, source.Time);
  // Key, CheckMacBinary, SBITTo16Bit and GifExtension keep the copy's own defaults instead of the
  // source's values.
  EXPECT_EQ(copy.Key, "");
  EXPECT_TRUE(copy.CheckMacBinary);
  EXPECT_FALSE(copy.SBITTo16Bit);
  EXPECT_EQ(copy.GifExtension, (std::array<uint8_t, 4>{}));

  const auto oracle = Decode(Suite("basn6a08.png"));
  ExpectSameColours(*copy.Bitmap(), *oracle);
  // The alpha plane is copied even though HasAlpha is not, so saving the copy writes RGB without
  // it.
  ExpectAlphaPlane(*copy.AlphaBitmap(), *oracle);
  const auto saved = Decode(SaveBytes(copy));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->colorType, 2) << "the copy saves without alpha";
}

TEST(PixPNG, AssigningABitmapTakesItsImageAloneAndAssignToGivesTheColourImage) {
  TPixPNG png;
  png.Comment = "kept";
  TBitmap source;
  FillPattern(source, 5, 4);
  ChangeCounter changes(png);
  // A TBitmap source replaces only the image; the graphic's settings such as Comment stay, and one
  // change is signalled.
  png.Assign(&source);
  EXPECT_EQ(changes.Count, 1);
  EXPECT_EQ(png.Comment, "kept");
  EXPECT_EQ(png.Bitmap()->PixelColor(4, 3), source.PixelColor(4, 3));

  TPixPNG alpha;
  LoadBytes(alpha, Suite("tbrn2c08.png"));
  ASSERT_TRUE(alpha.Bitmap()->Transparent());
  TBitmap target;
  // AssignTo hands a bitmap the colour bitmap, and with it the transparency mode and colour set
  // from the tRNS key.
  target.Assign(&alpha);
  ExpectSameColours(target, *Decode(Suite("tbrn2c08.png")));
  EXPECT_TRUE(target.Transparent());
  EXPECT_EQ(target.TransparentMode(), alpha.Bitmap()->TransparentMode());
  EXPECT_EQ(target.TransparentColor(), alpha.Bitmap()->TransparentColor());

  LoadBytes(alpha, Suite("basn6a08.png"));
  // For a file with alpha the target takes the colour bitmap's pixel format, with no alpha carried
  // along.
  target.Assign(&alpha);
  EXPECT_EQ(target.PixelFormat(), alpha.Bitmap()->PixelFormat()) << "the colour bitmap, no alpha along";
}

TEST(PixPNG, DrawingShowsTheColourBitmapAlone) {
  TPixPNG png;
  LoadBytes(png, Suite("basn6a08.png"));
  TBitmap canvas;
  canvas.SetPixelFormat(pf24bit);
  canvas.SetSize(64, 64);
  // The 32x32 image stretched to 64x64 gives each source pixel a 2x2 block, so canvas (35, 14)
  // must equal source (17, 7). The alpha plane is not blended in.
  canvas.Canvas()->StretchDraw(Rect(0, 0, 64, 64), &png);
  for (int y = 0; y < 64; y += 7)
    for (int x = 0; x < 64; x += 5)
      ASSERT_EQ(canvas.PixelColor(x, y), png.Bitmap()->PixelColor(x / 2, y / 2));
}

TEST(PixPNG, TheClipboardCarriesTheColourImageIntoTheOwnedBitmap) {
  TPixPNG source;
  LoadBytes(source, Suite("basn6a08.png"));
  uint16_t format = 0;
  uintptr_t data = 0;
  HPALETTE palette = nullptr;
  // The image goes to the clipboard as CF_BITMAP, which holds no alpha.
  source.SaveToClipboardFormat(format, data, palette);
  EXPECT_EQ(format, CF_BITMAP);

  TPixPNG target;
  TBitmap external;
  target.ExternalBitmap = &external;
  target.Comment = "kept";
  ChangeCounter changes(target);
  // Loading from the clipboard detaches the external bitmap, which stays empty, and fills the
  // owned one. The load keeps Comment, clears HasAlpha and the alpha plane, and signals one
  // change.
  target.LoadFromClipboardFormat(format, data, palette);
  EXPECT_EQ(changes.Count, 1);
  EXPECT_EQ(target.ExternalBitmap, nullptr);
  EXPECT_TRUE(external.Empty());
  EXPECT_EQ(target.Comment, "kept");
  EXPECT_FALSE(target.HasAlpha);
  EXPECT_TRUE(target.AlphaBitmap()->Empty());
  ExpectSameColours(*target.Bitmap(), *Decode(Suite("basn6a08.png")));
  // Any other clipboard format is refused with EInvalidGraphic.
  EXPECT_THROW(target.LoadFromClipboardFormat(format + 1, data, nullptr), EInvalidGraphic);
}

// ------------------------------------------------------------ transparency

TEST(PixPNG, TransparencyFollowsTheBitmapWithExactlyOneChange) {
  TPixPNG png;
  ChangeCounter changes(png);
  LoadBytes(png, Suite("tbrn2c08.png"));  // RGB with a tRNS key colour
  // The load signals exactly one change, even though it also updates transparency, which can
  // signal too.
  EXPECT_EQ(changes.Count, 1);
  EXPECT_TRUE(png.Transparent());
  EXPECT_TRUE(png.Bitmap()->Transparent());
  EXPECT_NE(png.TransparentColor, -1);
  // A loaded key colour sets the graphic's flag, the bitmap's flag, TransparentColor and
  // PaletteModified.
  EXPECT_TRUE(png.PaletteModified);

  LoadBytes(png, Suite("tbrn2c08.png"));
  // Loading the same file again leaves the flag unchanged, yet the load still signals its one
  // change.
  EXPECT_EQ(changes.Count, 2) << "an unchanged flag still signals once";

  LoadBytes(png, Suite("basn2c08.png"));
  EXPECT_EQ(changes.Count, 3);
  EXPECT_FALSE(png.Transparent());

  // Setting the graphic's flag passes it to the bitmap.
  png.SetTransparent(true);
  EXPECT_EQ(changes.Count, 4);
  EXPECT_TRUE(png.Bitmap()->Transparent());
  // Setting the flag to the value it already has signals nothing.
  png.SetTransparent(true);
  EXPECT_EQ(changes.Count, 4);
  // SyncingTransparent is set only while the flag is passed between graphic and bitmap, so it must
  // be false once the calls return.
  EXPECT_FALSE(png.SyncingTransparent);
}

// ------------------------------------------------------------- progress

TEST(PixPNG, TheProgressHandlerIsLentToTheBitmapAndGivenBackEvenAfterAFailure) {
  TPixPNG png;
  std::vector<int> lent;
  std::vector<TObject*> senders;
  // The graphic's handler records each percent and sender, so the test can tell which handler the
  // bitmap is using.
  png.OnProgress = [&](TObject* Sender, TProgressStage, uint8_t Percent, bool, const TRect&, const std::string&) {
    lent.push_back(Percent);
    senders.push_back(Sender);
  };
  int own = 0;
  png.Bitmap()->OnProgress = [&](TObject*, TProgressStage, uint8_t, bool, const TRect&, const std::string&) {
    ++own;
  };
  // The probe calls whatever handler the bitmap holds. If the graphic's handler were still lent,
  // lent would gain an entry; if the bitmap's own handler is back, own rises and is then restored,
  // so the probe leaves no count behind.
  auto ownStillThere = [&] {
    const int before = own;
    png.Bitmap()->OnProgress(nullptr, psRunning, 0, false, TRect{}, "");
    own = before;
    return png.Bitmap()->OnProgress && lent.empty();
  };

  LoadBytes(png, Suite("basn2c08.png"));
  ASSERT_FALSE(lent.empty());
  // A load reports from 0 to 100 with the bitmap as sender, and the bitmap's own handler sees none
  // of it.
  EXPECT_EQ(lent.front(), 0);
  EXPECT_EQ(lent.back(), 100);
  for (TObject* s : senders) EXPECT_EQ(s, png.Bitmap());
  EXPECT_EQ(own, 0);
  lent.clear();
  EXPECT_TRUE(ownStillThere());

  SaveBytes(png);
  EXPECT_FALSE(lent.empty());
  lent.clear();
  EXPECT_TRUE(ownStillThere());

  // The handler must come back after a failed load and also after a save that fails on writing.
  EXPECT_THROW(LoadBytes(png, Patched(Suite("basn2c08.png"), 1, 'P', 'X')), EPixPNG);
  lent.clear();
  EXPECT_TRUE(ownStillThere());

  LoadBytes(png, Suite("basn2c08.png"));
  lent.clear();
  FailingStream full;
  EXPECT_THROW(png.SaveToStream(full), EWriteError);
  lent.clear();
  EXPECT_TRUE(ownStillThere());

  // Without a handler of its own the graphic leaves the bitmap's in place.
  png.OnProgress = nullptr;
  LoadBytes(png, Suite("basn2c08.png"));
  EXPECT_GT(own, 0);
}

// ------------------------------------------------------- stored data hooks

TEST(PixPNG, WriteDataUsesTheWritersDefaultsAndReadDataKeepsInterlaced) {
  TPixPNG png;
  TRecordingStream nothing;
  // With no image, WriteData writes nothing at all.
  png.WriteData(nothing);
  EXPECT_TRUE(nothing.data.empty()) << "an empty image writes no bytes";

  LoadBytes(png, Suite("basi2c08.png"));
  ASSERT_EQ(png.Interlaced, 1);
  png.FilterMode = 5;
  png.IDATSize = 256;
  png.StampTime = false;
  // The object's settings are set away from the writer's defaults to show that WriteData ignores
  // them: interlace, filter mode 5, IDAT size 256, the pinned time and the row hook.
  png.Time = {0xD0, 0x07, 1, 1, 0, 0, 0};
  png.Key = "k";
  int encoded = 0;
  png.OnEncodeRow = [&](TObject*, uint8_t*, int32_t, int32_t, const std::string&) { ++encoded; };
  TMemoryStream s;
  png.WriteData(s);
  const std::vector<uint8_t> bytes(s.Memory(), s.Memory() + s.Size());
  EXPECT_EQ(encoded, 0);
  const auto img = Decode(bytes);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->interlace, 0);
  ExpectSameColours(*png.Bitmap(), *img);
  const auto chunks = fixture::ChunksOf(bytes);
  const auto* time = fixture::Find(chunks, "tIME");
  ASSERT_TRUE(time);
  EXPECT_EQ((time->data[0] << 8) | time->data[1], CurrentUtcYear()) << "stamped now, not 2000";
  std::vector<uint8_t> zdata;
  int idats = 0;
  for (const auto& c : chunks)
    if (c.type == "IDAT") {
      ++idats;
      zdata.insert(zdata.end(), c.data.begin(), c.data.end());
    }
  EXPECT_GT(zdata.size(), 256u);
  EXPECT_EQ(idats, 1) << "the default IDAT size, not the object's 256";
  // basi2c08 is 32x32 RGB at 8 bits, so the raw data is 32 rows of 1 filter byte plus 96 pixel
  // bytes: 32 * 97 = 3104.
  std::vector<uint8_t> raw(32 * (1 + 32 * 3));
  uLongf rawSize = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &rawSize, zdata.data(), zdata.size()), Z_OK);
  ASSERT_EQ(rawSize, raw.size());
  // Each row's first byte is its filter type, and 0 is None, so every row was written unfiltered.
  for (size_t row = 0; row < 32; ++row) EXPECT_EQ(raw[row * (1 + 32 * 3)], 0) << "filter None, row " << row;

  TPixPNG back;
  ChangeCounter changes(back);
  TMemoryStream in;
  const auto interlaced = Suite("basi6a08.png");
  in.Write(interlaced.data(), static_cast<int64_t>(interlaced.size()));
  in.SetPosition(0);
  // ReadData keeps the object's Interlaced at 0 even though the file is Adam7. CheckMacBinary is
  // cleared before the read.
  back.Interlaced = 0;
  back.CheckMacBinary = false;
  back.ReadData(in);
  EXPECT_EQ(back.Interlaced, 0);
  EXPECT_TRUE(back.HasAlpha);
  EXPECT_EQ(back.BitDepth, 24);
  EXPECT_EQ(changes.Count, 2) << "the transparency sync and the closing change";
  ExpectAlphaPlane(*back.AlphaBitmap(), *Decode(interlaced));
}

TEST(PixPNG, ReadDataClearsTheExternalBitmapsAndReadsIntoTheOwnedOnes) {
  TPixPNG png;
  TBitmap external, externalAlpha;
  png.ExternalBitmap = &external;
  png.ExternalAlphaBitmap = &externalAlpha;
  TMemoryStream in;
  const auto bytes = Suite("basn4a08.png");
  in.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  in.SetPosition(0);
  // ReadData detaches both external bitmaps before reading, so the image and alpha land in the
  // owned planes and the external ones stay empty.
  png.ReadData(in);
  EXPECT_EQ(png.ExternalBitmap, nullptr);
  EXPECT_EQ(png.ExternalAlphaBitmap, nullptr);
  EXPECT_TRUE(external.Empty() && externalAlpha.Empty());
  ExpectAlphaPlane(*png.AlphaBitmap(), *Decode(bytes));
}

// --------------------------------------------------------------- registry

TEST(PixPNG, RegistrationIsCountedSoOnlyTheFirstAndTheLastReachTheRegistry) {
  // pngEntries counts the registry entries for the PNG class and checks each entry's extension and
  // description.
  auto pngEntries = [] {
    int n = 0;
    for (const auto& f : TPicture::Formats())
      if (f.GraphicClass == TPixPNG::Class()) {
        EXPECT_EQ(f.Extension, "PNG");
        EXPECT_EQ(f.Description, "PNG Format");
        ++n;
      }
    return n;
  };
  // The suite starts with no PNG entry, so the count below depends on nothing else leaving it
  // registered.
  EXPECT_EQ(pngEntries(), 0);
  RegisterPNGFormat();
  // Registration is counted: two calls add one entry, and only the second unregister removes it.
  RegisterPNGFormat();
  EXPECT_EQ(pngEntries(), 1);
  // Lookup by extension takes the leading dot and yields a TPixPNG able to load a suite file.
  auto made = TPicture::CreateForExtension(".png");
  ASSERT_TRUE(made);
  EXPECT_STREQ(made->ClassName(), "TPixPNG");
  made->LoadFromFile(kSuite + "basn2c08.png");
  EXPECT_EQ(made->Width(), 32);

  UnregisterPNGFormat();
  EXPECT_EQ(pngEntries(), 1);
  UnregisterPNGFormat();
  EXPECT_EQ(pngEntries(), 0);
  // After the last unregister, a lookup without the dot finds no class either.
  EXPECT_FALSE(TPicture::CreateForExtension("png"));
}
