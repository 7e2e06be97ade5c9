// The zeroed blocks behind pixel stores, and what a size change of a large
// bitmap keeps, clears and costs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "Graphics.h"
#include "PixelFormatNames.h"
#include "ZeroedBlock.h"

namespace {

constexpr int64_t MiB = int64_t{1} << 20;

uint8_t Pattern(int64_t i) { return static_cast<uint8_t>(i * 7 + 1 + i / 4093); }

// The first bytes that differ from Expected, or -1.
int64_t FirstWrong(const uint8_t* Bytes, int64_t From, int64_t To, uint8_t (*Expected)(int64_t)) {
  for (int64_t i = From; i < To; ++i)
    if (Bytes[i] != Expected(i)) return i;
  return -1;
}
uint8_t Zero(int64_t) { return 0; }

TEST(ZeroedBlock, ResizesKeepTheFirstBytesAndEveryNewByteReadsZero) {
  // Each row: sizes one block takes in turn, its bytes all written after each.
  struct Row {
    const char* name;
    std::vector<int64_t> sizes;
  } rows[] = {
      {"a small block grows and shrinks", {100, 5000, 60, 5000}},
      {"a small block grows past 2 MiB", {1000, 3 * MiB}},
      {"a large block grows many times over", {3 * MiB, 40 * MiB}},
      {"a large block shrinks within its last page and grows back", {3 * MiB + 3000, 3 * MiB + 10, 3 * MiB + 3000}},
      {"a large block shrinks by pages and grows back", {40 * MiB + 5, 3 * MiB + 17, 40 * MiB + 5}},
      {"a large block shrinks to a few bytes and grows back", {3 * MiB, 10, 3 * MiB}},
      {"an empty block grows", {0, 3 * MiB}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    uint8_t* block = AllocZeroed(r.sizes[0]);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(FirstWrong(block, 0, r.sizes[0], Zero), -1) << "a new block is zero";
    int64_t size = r.sizes[0];
    for (size_t step = 1; step < r.sizes.size(); ++step) {
      for (int64_t i = 0; i < size; ++i) block[i] = Pattern(i);
      const int64_t next = r.sizes[step];
      block = ResizeZeroed(block, next);
      ASSERT_NE(block, nullptr) << "step " << step;
      const int64_t kept = std::min(size, next);
      EXPECT_EQ(FirstWrong(block, 0, kept, Pattern), -1) << "step " << step << ": kept bytes";
      EXPECT_EQ(FirstWrong(block, kept, next, Zero), -1) << "step " << step << ": new bytes";
      size = next;
    }
    FreeZeroed(block);
  }
}

TEST(ZeroedBlock, ARefusedSizeLeavesTheBlockAsItWas) {
  uint8_t* block = AllocZeroed(3 * MiB);
  ASSERT_NE(block, nullptr);
  block[5] = 9;
  EXPECT_EQ(ResizeZeroed(block, -1), nullptr);
  EXPECT_EQ(ResizeZeroed(block, int64_t{1} << 62), nullptr);
  EXPECT_EQ(block[5], 9);
  EXPECT_EQ(AllocZeroed(int64_t{1} << 62), nullptr);
  FreeZeroed(block);
  FreeZeroed(nullptr);
}

// A bitmap whose every byte, padding included, has a value of its own.
void Fill(TBitmap& Bitmap) {
  const int64_t rowBytes = Bitmap.RowBytes();
  for (int y = 0; y < Bitmap.Height(); ++y) {
    uint8_t* row = Bitmap.ScanLine(y);
    for (int64_t i = 0; i < rowBytes; ++i) row[i] = Pattern(y * rowBytes + i);
  }
}

// Row y of a bitmap filled as above, from OldWidth to NewWidth: the bits of
// the pixels both widths hold kept, every other bit zero; a row of unchanged
// width is kept whole, its padding too.
std::vector<uint8_t> ExpectedRow(int y, int Bits, int OldWidth, int64_t OldRowBytes, int NewWidth,
                                 int64_t NewRowBytes) {
  std::vector<uint8_t> row(static_cast<size_t>(NewRowBytes), 0);
  const int64_t keptBits = OldWidth == NewWidth ? OldRowBytes * 8 : int64_t{std::min(OldWidth, NewWidth)} * Bits;
  for (int64_t b = 0; b < keptBits; ++b) {
    const uint8_t old = Pattern(y * OldRowBytes + b / 8);
    if (old & (0x80 >> (b % 8))) row[static_cast<size_t>(b / 8)] |= static_cast<uint8_t>(0x80 >> (b % 8));
  }
  return row;
}

TEST(PixelStore, ALargeBitmapKeepsItsPixelsThroughEverySizeChangeAndNewPixelsReadZero) {
  struct Row {
    const char* name;
    TPixelFormat format;
    int width, height, newWidth, newHeight;
  } rows[] = {
      {"24 bits, taller", pf24bit, 1000, 800, 1000, 1900},
      {"24 bits, shorter by a part of a page", pf24bit, 1001, 800, 1001, 799},
      {"24 bits, wider and taller", pf24bit, 1000, 800, 2501, 1300},
      {"24 bits, wider and shorter", pf24bit, 1000, 1600, 2501, 700},
      {"24 bits, narrower and taller", pf24bit, 2501, 700, 999, 2100},
      {"24 bits, narrower and shorter", pf24bit, 2501, 1300, 999, 800},
      {"1 bit, wider by bits within the same row bytes", pf1bit, 8003, 3000, 8010, 3000},
      {"1 bit, narrower by bits within the same row bytes", pf1bit, 8010, 3000, 8003, 3000},
      {"4 bits, narrower to an odd width", pf4bit, 6001, 1000, 3001, 1200},
      {"32 bits from small to large", pf32bit, 30, 20, 1500, 1000},
      {"32 bits from large to small", pf32bit, 1500, 1000, 30, 20},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TBitmap bmp;
    bmp.SetPixelFormat(r.format);
    bmp.SetSize(r.width, r.height);
    Fill(bmp);
    const int64_t oldRowBytes = bmp.RowBytes();
    bmp.SetSize(r.newWidth, r.newHeight);
    ASSERT_EQ(bmp.Width(), r.newWidth);
    const int64_t rowBytes = bmp.RowBytes();
    for (int y = 0; y < r.newHeight; ++y) {
      const uint8_t* row = bmp.ScanLine(y);
      const std::vector<uint8_t> expected =
          y < r.height ? ExpectedRow(y, bmp.BitsPerPixel(), r.width, oldRowBytes, r.newWidth, rowBytes)
                       : std::vector<uint8_t>(static_cast<size_t>(rowBytes), 0);
      ASSERT_EQ(std::memcmp(row, expected.data(), expected.size()), 0) << "row " << y;
    }
    // Rows cut and grown again come back zero, not as they were.
    bmp.SetHeight(r.newHeight / 3);
    bmp.SetHeight(r.newHeight);
    const std::vector<uint8_t> zero(static_cast<size_t>(rowBytes), 0);
    for (int y = r.newHeight / 3; y < r.newHeight; ++y)
      ASSERT_EQ(std::memcmp(bmp.ScanLine(y), zero.data(), zero.size()), 0) << "regrown row " << y;
  }
}

TEST(PixelStore, ASizeChangeOfALargeBitmapHoldsOneStoreAtATime) {
  // A 256 MiB bitmap, every page touched; growing its height needs no copy,
  // and a width change moves the rows within the one store, so the peak is
  // the larger of the two stores, never both.
  struct Row {
    const char* name;
    int newWidth, newHeight;
    int64_t peakBelow;
  } rows[] = {
      {"twice as tall", 8192, 16384, 256 * MiB + 48 * MiB},
      {"twice as wide", 16384, 8192, 512 * MiB + 48 * MiB},
      {"half as wide", 4096, 8192, 256 * MiB + 48 * MiB},
  };
  const int64_t available = AvailableMemoryBytes();
  if (available >= 0 && available < 2048 * MiB)
    GTEST_SKIP() << "needs 2 GiB of free memory; the machine has " << (available >> 20) << " MiB";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TBitmap bmp;
    bmp.SetPixelFormat(pf32bit);
    bmp.SetSize(8192, 8192);
    const ChildOutcome child = RunInChild([&] {
      // The fork shares the parent's pages: writing makes them the child's.
      std::memset(bmp.ScanLine(0), 0x5A, size_t{256} << 20);
      bmp.SetSize(r.newWidth, r.newHeight);
      const bool kept = bmp.ScanLine(8191)[4 * 4095] == 0x5A && bmp.ScanLine(0)[0] == 0x5A;
      const bool grown = r.newWidth > 8192 || r.newHeight > 8192;
      const bool zero = !grown || bmp.PixelColor(r.newWidth - 1, r.newHeight - 1) == 0;
      return std::string(kept ? (zero ? "ok" : "new pixel not zero") : "pixels lost");
    });
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.report, "ok");
    ASSERT_GE(child.peakGrowth, 0) << "the child's peak resident size could not be read";
    EXPECT_LT(child.peakGrowth, r.peakBelow + static_cast<int64_t>(MappingOverhead(size_t(r.peakBelow))))
        << child.peakGrowth / MiB << " MiB";
  }
}

}  // namespace
