// Damaged and hostile datastreams: the reader ends every one with a defined
// result, never a hang, an access out of bounds or an allocation the file
// did not earn.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>

#include "AllocationProbe.h"
#include "ChildRun.h"
#include "PixMessages.h"
#include "PngTestSupport.h"

using namespace pngtest;

namespace {

Bytes Chunks(std::initializer_list<Bytes> chunks) { return Cat({Signature(), Cat(chunks)}); }

Bytes Comment(const std::string& text) { return Chunk("tEXt", Str(std::string("Comment") + '\0' + text)); }

// A chunk header claiming Length bytes, with nothing behind it.
Bytes Header(uint32_t length, const std::string& type) {
  Bytes b;
  Put32(b, length);
  b.insert(b.end(), type.begin(), type.end());
  return b;
}

// A reader whose progress handler asks to stop at the first report from
// StopAt on (the final 100 aside).
class TStoppingReader : public TPixPNGReadStream {
 public:
  explicit TStoppingReader(int StopAt) : stopAt_(StopAt) {}
  bool DoProgress(int Percent) override { return Percent >= stopAt_ && Percent < 100; }

 private:
  int stopAt_;
};

}  // namespace

TEST(PngReaderFaults, ZlibAnswersThatCannotGoOnEndTheRead) {
  // A zlib header asking for a preset dictionary (FDICT set, check bits valid).
  Bytes needDict = {0x78, 0x20, 0, 0, 0, 1};
  const Bytes body = Compress({0, 1, 2});
  needDict.insert(needDict.end(), body.begin() + 2, body.end());
  EXPECT_EQ(Load(Chunks({IHDR(2, 1, 8, 0), Chunk("IDAT", needDict), IEND()}))->error, PixText::ReadError);

  // The stream ends a row short, with bytes behind its end in the same chunk.
  Bytes shortStream = Compress({0, 1, 2});
  shortStream.insert(shortStream.end(), {0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Load(Chunks({IHDR(2, 2, 8, 0), Chunk("IDAT", shortStream), IEND()}))->error, PixText::ReadError);

  // Not a zlib stream at all.
  EXPECT_EQ(Load(Chunks({IHDR(2, 1, 8, 0), Chunk("IDAT", Bytes(40, 0xFF)), IEND()}))->error, PixText::ReadError);
}

TEST(PngReaderFaults, HostileSizesCostNothingTheFileDidNotEarn) {
  // The first IDAT's data begins 41 bytes in (signature, IHDR, IDAT header):
  // with N data bytes and their CRC, N + 4 bytes are left to inflate from.
  const auto withData = [](const Bytes& ihdr, size_t n) { return Chunks({ihdr, Chunk("IDAT", Bytes(n, 0xFF))}); };
  const auto tiny = [](const Bytes& ihdr) { return Chunks({ihdr, Chunk("IDAT", Compress({0, 0})), IEND()}); };
  const int64_t earnedWidth = MaxInflatedBytes(1000 + 4) - 1;  // filtered rows exactly what 1000 bytes can give
  const Bytes plte = Chunk("PLTE", {0, 0, 0, 255, 255, 255});
  const std::string none;  // loads
  constexpr size_t MiB = size_t{1} << 20;
  struct Row {
    const char* name;
    Bytes file;
    std::string error;
    size_t largestAtLeast, largestBelow;  // the probe's largest request
  };
  const Row rows[] = {
      {"a sound image", tiny(IHDR(1, 1, 8, 0)), none, 0, MiB},
      {"a row longer than 2 GiB", tiny(IHDR(0x10000001u, 1, 16, 6)), PlatformText::OutOfResources, 0, MiB},
      {"a bitmap beyond 2 GiB", tiny(IHDR(0x7FFFFFFFu, 0x7FFFFFFFu, 1, 0)), PlatformText::OutOfResources, 0, MiB},
      {"RGBA 16 bits 268,435,455 wide: a row block of 5 GB", tiny(IHDR(268435455u, 1, 16, 6)),
       PlatformText::OutOfResources, 0, MiB},
      {"RGBA 8 bits 536,870,911 wide", tiny(IHDR(536870911u, 1, 8, 6)), PlatformText::OutOfResources, 0, MiB},
      {"RGB 8 bits 178,956,971 wide in 69 bytes", tiny(IHDR(178956971u, 1, 8, 2)), PixText::ReadError, 0, MiB},
      // Grey at 8 bits: the row block is three rows and 12 bytes.
      {"a row block just under 2 GiB", tiny(IHDR(715827876u, 1, 8, 0)), PixText::ReadError, 0, MiB},
      {"a row block just over 2 GiB", tiny(IHDR(715827877u, 1, 8, 0)), PlatformText::OutOfResources, 0, MiB},
      {"a bitmap of just 2 GiB, one pixel wide", tiny(IHDR(1, 536870912u, 1, 0)), PixText::ReadError, 0, MiB},
      {"an interlaced image of 600 megapixels", tiny(IHDR(30000, 20000, 8, 2, 1)), PixText::ReadError, 0, MiB},
      // Two rows of 2^31 - 1 indices at one bit: only an alpha bitmap passes 2 GiB.
      {"palette alpha whose alpha bitmap would pass 2 GiB",
       Chunks({IHDR(0x7FFFFFFFu, 2, 1, 3), plte, Chunk("tRNS", {128}), Chunk("IDAT", Compress({0, 0})), IEND()}),
       PlatformText::OutOfResources, 0, MiB},
      {"one transparent index needs no alpha bitmap",
       Chunks({IHDR(0x7FFFFFFFu, 2, 1, 3), plte, Chunk("tRNS", {0}), Chunk("IDAT", Compress({0, 0})), IEND()}),
       PixText::ReadError, 0, MiB},
      {"rows just within what the data could inflate to", withData(IHDR(uint32_t(earnedWidth), 1, 8, 0), 1000),
       PixText::ReadError, size_t(earnedWidth), 16 * MiB},
      {"rows a byte beyond it", withData(IHDR(uint32_t(earnedWidth + 1), 1, 8, 0), 1000), PixText::ReadError, 0,
       size_t(earnedWidth) / 2},
      // 100,000 bytes earn 100 MB of rows; they are no zlib stream, so the read
      // ends at once and the blocks for 100 MB are left untouched.
      {"an earned size whose data breaks at once", withData(IHDR(100000000u, 1, 8, 0), 100000), PixText::ReadError,
       100 * MiB, 512 * MiB},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const ChildOutcome child = RunInChild([&] {
      AllocationProbe probe;
      const auto l = Load(r.file);
      return std::to_string(probe.Largest()) + ' ' + l->error;
    });
    ASSERT_TRUE(child.finished);
    const size_t space = child.report.find(' ');
    const size_t largest = std::stoull(child.report.substr(0, space));
    EXPECT_EQ(child.report.substr(space + 1), r.error);
    EXPECT_GE(largest, r.largestAtLeast);
    EXPECT_LT(largest, r.largestBelow);
    // A few MB at most, whatever the file declares; a sanitizer's own writes
    // for the blocks it maps come on top.
    ASSERT_GE(child.peakGrowth, 0) << "the child's peak resident size could not be read";
    EXPECT_LT(static_cast<size_t>(child.peakGrowth), 8 * MiB + MappingOverhead(largest))
        << child.peakGrowth / 1024 << " KiB touched";
  }
}

TEST(PngReaderFaults, TheTwoBitConverterCountsAWidthNear2To31In64Bits) {
  // A load no longer brings rows this wide to the converter (their row block
  // passes 2 GiB), but its count must not wrap: 2^31 - 1 pixels are 512 MiB
  // of samples in and 1 GiB of nibbles out.
  constexpr int64_t width = 0x7FFFFFFF, in = (width + 3) / 4, out = 2 * in;
  const int64_t available = AvailableMemoryBytes();
  if (available < (int64_t{3} << 30))
    GTEST_SKIP() << "needs 3 GiB of free memory; the machine has " << (available >> 20) << " MiB";
  // Fresh mappings are zero; huge pages, where the system has them, spare
  // most of the page faults.
  struct Mapping {
    explicit Mapping(int64_t n) : size(static_cast<size_t>(n)) {
      void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) return;
      madvise(p, size, MADV_HUGEPAGE);
      bytes = static_cast<uint8_t*>(p);
    }
    ~Mapping() {
      if (bytes) munmap(bytes, size);
    }
    size_t size;
    uint8_t* bytes = nullptr;
  };
  const Mapping row(in + 1), converted(out);
  ASSERT_TRUE(row.bytes && converted.bytes);
  row.bytes[1] = 0x1B;   // the first four pixels: 0, 1, 2, 3
  row.bytes[in] = 0xE4;  // the last four: 3, 2, 1, 0 (the pad pixel included)
  TPixPNGReadStream reader;
  reader.RowInflater.CurRow = row.bytes;
  reader.ConvertedRow = converted.bytes;
  reader.PassWidth = static_cast<int32_t>(width);
  EXPECT_EQ(reader.ConvertGray2To4(), converted.bytes);
  const uint8_t* c = converted.bytes;
  EXPECT_EQ(c[0], 0x01);
  EXPECT_EQ(c[1], 0x23);
  EXPECT_EQ(c[out - 2], 0x32);
  EXPECT_EQ(c[out - 1], 0x10);
}

TEST(PngReaderFaults, ChunkLengthsOf2GiBOrMoreEndTheData) {
  const Bytes image = Chunk("IDAT", PlainImageData({{4}}));
  const auto after = Load(Chunks({IHDR(1, 1, 8, 0), image, Header(0x80000000u, "tEXt"), Comment("lost"), IEND()}));
  ASSERT_TRUE(after->ok()) << after->error;
  EXPECT_EQ(after->bitmap->ScanLine(0)[0], 4);
  EXPECT_EQ(after->reader->Comment, "");
  EXPECT_TRUE(after->reader->EndFlag);

  // Inside the image data a chunk that long is as good as no more data.
  const Bytes data = PlainImageData({{1}, {2}});
  const Bytes first(data.begin(), data.begin() + 4);
  EXPECT_EQ(Load(Chunks({IHDR(1, 2, 8, 0), Chunk("IDAT", first), Header(0xFFFFFFF0u, "IDAT"), IEND()}))->error,
            PixText::ReadError);
}

TEST(PngReaderFaults, ATextLengthIsCheckedAgainstTheDataLeftBeforeAnyAllocation) {
  AllocationProbe probe;
  const auto l = Load(Chunks({IHDR(1, 1, 8, 0), Chunk("IDAT", PlainImageData({{4}})), Header(0x7FFFFFF0u, "tEXt"),
                              Str("Comment"), Bytes(20, 'x')}));
  EXPECT_LT(probe.Largest(), size_t{1} << 20);
  ASSERT_TRUE(l->ok()) << l->error;
  EXPECT_EQ(l->reader->Comment, "");
  EXPECT_EQ(l->bitmap->ScanLine(0)[0], 4);
}

TEST(PngReaderFaults, ChunksShorterThanTheirLayoutAreSkippedWhole) {
  // Each short chunk is followed by a Comment that must still be found where it lies.
  struct Row { const char* name; int depth, colorType; Bytes chunk; };
  const Row rows[] = {
      {"pHYs of 8", 8, 0, Chunk("pHYs", Bytes(8, 1))},
      {"gAMA of 3", 8, 0, Chunk("gAMA", Bytes(3, 1))},
      {"sBIT of 2", 8, 2, Chunk("sBIT", Bytes(2, 1))},
      {"sBIT of 3 with alpha", 8, 6, Chunk("sBIT", Bytes(3, 1))},
      {"grey tRNS of 1", 8, 0, Chunk("tRNS", Bytes(1, 1))},
      {"RGB tRNS of 5", 8, 2, Chunk("tRNS", Bytes(5, 1))},
      {"grey bKGD of 1", 8, 0, Chunk("bKGD", Bytes(1, 1))},
      {"RGB bKGD of 5", 8, 2, Chunk("bKGD", Bytes(5, 1))},
      {"palette bKGD of 0", 8, 3, Chunk("bKGD", {})},
      {"tpNG of 3", 8, 0, Chunk("tpNG", Str("VEV"))},
      {"tpNG of the magic and 1", 8, 0, Chunk("tpNG", Str("VEV3\x01"))},
      {"PLTE of 2", 8, 3, Chunk("PLTE", Bytes(2, 1))},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const int samples = r.colorType == 2 ? 3 : r.colorType == 6 ? 4 : 1;
    LoadOptions o;
    o.key = "k";
    const auto l = Load(Chunks({IHDR(1, 1, r.depth, r.colorType), r.chunk, Comment("ok"),
                                Chunk("IDAT", PlainImageData({Bytes(static_cast<size_t>(samples), 9)})), IEND()}),
                        o);
    ASSERT_TRUE(l->ok()) << l->error;
    const TPixPNGReadStream& reader = *l->reader;
    EXPECT_EQ(reader.Comment, "ok\r\n");
    EXPECT_EQ(reader.PhysX, 0);
    EXPECT_DOUBLE_EQ(reader.Gamma, 0.0);
    EXPECT_EQ(reader.SignificantBits, 0u);
    EXPECT_EQ(reader.TransparentColor, -1);
    EXPECT_EQ(reader.BackgroundColor, -1);
    EXPECT_EQ(reader.RowKey, "");
    EXPECT_EQ(reader.ChunkLeft, 0);
  }
}

TEST(PngReaderFaults, IndicesBeyondThePaletteReadAsBlack) {
  // Indices 0 to 3 over a palette of 2, then a palette image with no PLTE at all.
  const Bytes plte = Chunk("PLTE", {10, 20, 30, 40, 50, 60});
  const auto few = Load(Chunks({IHDR(4, 1, 8, 3), plte, Chunk("tRNS", {0, 128}),
                                Chunk("IDAT", PlainImageData({{0, 1, 2, 3}})), IEND()}));
  ASSERT_TRUE(few->ok());
  EXPECT_EQ(few->bitmap->PixelColor(1, 0), RGB(40, 50, 60));
  EXPECT_EQ(few->bitmap->PixelColor(3, 0), clBlack);
  EXPECT_EQ(few->alpha->ScanLine(0)[3], 0);  // no alpha given: opaque

  const auto none = Load(Chunks({IHDR(4, 1, 2, 3), Chunk("IDAT", PlainImageData({{0x1B}})), IEND()}));
  ASSERT_TRUE(none->ok()) << none->error;
  EXPECT_EQ(PaletteEntryCount(none->bitmap->Palette()), 0);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(none->bitmap->PixelColor(x, 0), clBlack);

  // The bytes behind a row's data, the scan line's padding, are zero.
  const auto padded = Load(Chunks({IHDR(9, 1, 1, 0), Chunk("IDAT", PlainImageData({{0xFF, 0xFF}})), IEND()}));
  EXPECT_EQ(padded->bitmap->ScanLine(0)[2], 0);
  EXPECT_EQ(padded->bitmap->ScanLine(0)[3], 0);
}

TEST(PngReaderFaults, ThePaletteMarkerNeverLeavesALoad) {
  // A header-only read succeeds; a full read of it has no image and raises.
  const Bytes noImage = Chunks({IHDR(2, 2, 8, 3), Chunk("PLTE", Bytes(6, 1)), Chunk("tRNS", {0}), IEND()});
  for (bool headerOnly : {false, true}) {
    SCOPED_TRACE(headerOnly);
    LoadOptions o;
    o.headerOnly = headerOnly;
    const auto l = Load(noImage, o);
    EXPECT_EQ(l->error, headerOnly ? "" : PixText::ReadError);
    EXPECT_EQ(l->reader->TransparentColor, -1);
    EXPECT_FALSE(l->bitmap->Transparent());
  }
}

TEST(PngReaderFaults, AFullReadWithoutItsHeaderFirstOrThatEndsBeforeTheImageDataRaises) {
  const Bytes ihdr = IHDR(2, 2, 8, 0);
  const Bytes image = Chunk("IDAT", PlainImageData({{1, 2}, {3, 4}}));
  const auto cut = [](Bytes b, size_t n) {
    b.resize(b.size() - n);
    return b;
  };
  struct Row {
    const char* name;
    Bytes file;
    bool loads;  // a full read that ends after the image data still loads
  };
  const Row rows[] = {
      {"nothing after the signature", Signature(), false},
      {"cut after IHDR", Chunks({ihdr}), false},
      {"cut after a text chunk", Chunks({ihdr, Comment("x")}), false},
      {"cut inside a chunk before any IDAT", cut(Chunks({ihdr, Comment("long")}), 6), false},
      {"a chunk length running past the end", Cat({Chunks({ihdr}), Header(0x7FFFFFFFu, "iTXt"), Bytes(16, 0)}), false},
      {"a text length running past the end", Cat({Chunks({ihdr}), Header(0x7FFFFFF0u, "tEXt"), Str("Comment")}), false},
      {"a chunk length of 2 GiB", Cat({Chunks({ihdr}), Header(0x80000000u, "tEXt"), image, IEND()}), false},
      {"IEND without IDAT", Chunks({ihdr, IEND()}), false},
      {"IEND before the image data", Chunks({ihdr, IEND(), image}), false},
      {"image data before IHDR", Chunks({image, ihdr, IEND()}), false},
      {"image data before IHDR, then the whole image", Chunks({image, ihdr, image, IEND()}), false},
      {"image data and IEND without IHDR", Chunks({image, IEND()}), false},
      {"image data without IHDR or IEND", Chunks({image}), false},
      {"image data after an IHDR in lower case", Chunks({Chunk("ihdr", IHDRData(2, 2, 8, 0)), image, IEND()}), false},
      {"a comment and IEND without IHDR", Chunks({Comment("x"), IEND()}), false},
      {"a time chunk, then the end of the data", Chunks({Chunk("tIME", {7, 208, 1, 2, 3, 4, 5})}), false},
      {"image data without IEND", Chunks({ihdr, image}), true},
      {"image data cut after its last byte", cut(Chunks({ihdr, image}), 4), true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (bool buffered : {false, true}) {
      SCOPED_TRACE(buffered ? "buffered" : "in memory");
      LoadOptions o;
      o.buffered = buffered;
      const auto full = Load(r.file, o);
      if (r.loads) {
        ASSERT_TRUE(full->ok()) << full->error;
        EXPECT_EQ(full->bitmap->ScanLine(1)[1], 4);
      } else {
        EXPECT_EQ(full->error, PixText::ReadError);
        EXPECT_TRUE(full->bitmap->Empty()) << "never set up";
      }
      LoadOptions header = o;
      header.headerOnly = true;
      const auto l = Load(r.file, header);
      EXPECT_TRUE(l->ok()) << l->error;
    }
  }
}

TEST(PngReaderFaults, AStopBeforeTheHeaderOrTheImageDataRaisesAndOneAmongTheRowsDoesNot) {
  // A comment before the image data (or the header), so the chunk stage
  // reports before it.
  const Bytes ihdr = IHDR(4, 40, 8, 0), comment = Comment(std::string(200, 'c'));
  const Bytes image = Chunk("IDAT", PlainImageData(std::vector<Bytes>(40, Bytes(4, 7))));
  struct Row {
    const char* name;
    Bytes file;
    int stopAt;  // percent: the chunks before the image data fill up to 29
    bool loads;
  };
  const Row rows[] = {
      {"a stop in the chunks before the image data", Chunks({ihdr, comment, image, IEND()}), 1, false},
      {"a stop in the chunks before the header", Chunks({comment, ihdr, image, IEND()}), 1, false},
      {"a stop among the rows", Chunks({ihdr, comment, image, IEND()}), 50, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Bytes& file = r.file;
    TMemoryStream m;
    m.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    m.SetPosition(0);
    TStoppingReader reader(r.stopAt);
    TBitmap bitmap;
    std::string error;
    try {
      reader.ReadBitmap(&bitmap, m, 0);
    } catch (const Exception& e) {
      error = e.Message();
    }
    if (r.loads) {
      ASSERT_EQ(error, "");
      EXPECT_EQ(bitmap.ScanLine(0)[0], 7);
      EXPECT_EQ(bitmap.ScanLine(39)[0], 0) << "the rows after the stop keep what the set-up left";
    } else {
      EXPECT_TRUE(reader.StopFlag);
      EXPECT_EQ(error, PixText::ReadError);
      EXPECT_TRUE(bitmap.Empty());
    }
  }
}

TEST(PngReaderFaults, TheImageDataFillAnswersMinusOneOnceAFlagIsSet) {
  const Bytes idat = Chunk("IDAT", Compress({0, 1}));
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop flag" : "end flag");
    TMemoryStream m;
    m.WriteBuffer(idat.data(), static_cast<int64_t>(idat.size()));
    m.SetPosition(0);
    TPixPNGReadStream r;
    r.BeginRead(m, 0);
    ASSERT_EQ(r.RowInflater.Init(), 0);
    r.ChunkLeft = 0;
    r.Skip(4 + 4 + 4 + 2 - 4);  // to the CRC of a chunk before: FillIDATInput skips 4 and reads the header
    if (stop) r.StopFlag = true;
    else r.EndFlag = true;
    EXPECT_EQ(FillIDATInput(r.RowInflater), -1);
    EXPECT_EQ(r.RowInflater.Stream.avail_in, 0u);
    r.EndRead();
  }
}

TEST(PngReaderFaults, TruncationAnywhereEndsInADefinedOutcome) {
  // Grey 16 x 16 with a key colour, its image data over three chunks, a
  // comment behind it and IEND.
  std::vector<Bytes> rows;
  for (int y = 0; y < 16; ++y) rows.push_back(Bytes(16, static_cast<uint8_t>(y * 15)));
  const Bytes data = PlainImageData(rows);
  const Bytes head = Chunks({IHDR(16, 16, 8, 0), Chunk("tRNS", {0, 0})});
  const Bytes idats = SplitIDAT(data, {data.size() / 3, data.size() / 3});
  const Bytes tail = Cat({Comment("end"), IEND()});
  const Bytes file = Cat({head, idats, tail});
  const size_t ihdrEnd = 8 + 25, idatStart = head.size(), idatEnd = head.size() + idats.size();
  const size_t adler = idatEnd - 4 - 4;  // the last 4 data bytes of the last IDAT

  enum Outcome { NotPNG, NoImage, ReadError, Whole, WholeMarked };
  struct Row { const char* name; size_t length; Outcome outcome; };
  const Row table[] = {
      {"empty", 0, NotPNG},
      {"inside the signature", 5, NotPNG},
      {"after the signature", 8, NoImage},
      {"inside the IHDR length", 10, NoImage},
      {"inside the IHDR data", 20, NoImage},
      {"before the IHDR CRC", ihdrEnd - 4, NoImage},
      {"after IHDR", ihdrEnd, NoImage},
      {"inside tRNS", ihdrEnd + 9, NoImage},
      {"after the first IDAT header", idatStart + 8, ReadError},
      {"inside the first IDAT", idatStart + 20, ReadError},
      {"inside the second IDAT header", idatStart + 12 + data.size() / 3 + 6, ReadError},
      {"inside the last IDAT's rows", idatEnd - 40, ReadError},
      // A slice of a chunk is read whole or not at all, so the last rows go with it.
      {"inside the stream's checksum", adler + 2, ReadError},
      {"after the image data", idatEnd, Whole},
      {"inside the comment", idatEnd + 10, Whole},
      {"before IEND", file.size() - 12, Whole},
      {"inside IEND's CRC", file.size() - 2, Whole},  // the data ran out: no key applied
      {"whole", file.size(), WholeMarked},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(r.name);
    for (bool buffered : {false, true}) {
      LoadOptions o;
      o.buffered = buffered;
      const auto l = Load(Bytes(file.begin(), file.begin() + static_cast<long>(r.length)), o);
      switch (r.outcome) {
        case NotPNG: EXPECT_EQ(l->error, PixText::NotPNGFormat); break;
        case ReadError: EXPECT_EQ(l->error, PixText::ReadError); break;
        case NoImage:
          EXPECT_EQ(l->error, PixText::ReadError);
          EXPECT_TRUE(l->bitmap->Empty());
          break;
        case Whole:
        case WholeMarked:
          ASSERT_TRUE(l->ok()) << l->error;
          EXPECT_EQ(l->bitmap->ScanLine(15)[15], 225);
          EXPECT_EQ(l->reader->TransparentColor, 0);
          EXPECT_EQ(l->bitmap->Transparent(), r.outcome == WholeMarked);
          break;
      }
    }
  }
  // Every other cut ends in one of those outcomes too.
  for (size_t n = 0; n <= file.size(); ++n) {
    const auto l = Load(Bytes(file.begin(), file.begin() + static_cast<long>(n)));
    EXPECT_TRUE(l->ok() || l->error == PixText::NotPNGFormat || l->error == PixText::ReadError) << n;
  }
}
