/*
 * Checks the interlace geometry helpers: pass counts, each pass's start and step, pass widths and
 * rows, empty passes, filtered row lengths and the row total. Method 0 is a single pass over
 * everything; method 1 is Adam7. The results are compared with the 8 x 8 tile and with sums taken
 * pass by pass.
 */
#include <gtest/gtest.h>

#include <vector>

#include "PixInterlace.h"

namespace {

// The Adam7 pattern as the PNG standard draws it: the pass (1-7) of each
// pixel of an 8 x 8 tile.
constexpr int Adam7Tile[8][8] = {
    {1, 6, 4, 6, 2, 6, 4, 6}, {7, 7, 7, 7, 7, 7, 7, 7}, {5, 6, 5, 6, 5, 6, 5, 6},
    {7, 7, 7, 7, 7, 7, 7, 7}, {3, 6, 4, 6, 3, 6, 4, 6}, {7, 7, 7, 7, 7, 7, 7, 7},
    {5, 6, 5, 6, 5, 6, 5, 6}, {7, 7, 7, 7, 7, 7, 7, 7},
};

// For every size from 1 x 1 to 19 x 19, each pixel must be visited by exactly one pass, and by the
// pass the tile gives its position.
TEST(InterlaceGeometry, Adam7PassesCoverEveryPixelOnceAsTheTileSays) {
  for (int w = 1; w <= 19; ++w) {
    for (int h = 1; h <= 19; ++h) {
      SCOPED_TRACE(testing::Message() << w << " x " << h);
      std::vector<int> seen(w * h, 0);
      for (int pass = 0; pass < PassCount(1); ++pass) {
        const TPixPass& p = PassGeometry(1, pass);
        const int64_t pw = PassWidth(p, w), rows = PassRows(p, h);
        for (int64_t r = 0; r < rows; ++r)
          for (int64_t k = 0; k < pw; ++k) {
            // A pass visits the pixel at its start plus index times step, along each axis.
            const int64_t x = p.ColStart + k * p.ColStep, y = p.RowStart + r * p.RowStep;
            ASSERT_LT(x, w);
            ASSERT_LT(y, h);
            EXPECT_EQ(Adam7Tile[y % 8][x % 8], pass + 1) << "pixel " << x << "," << y;
            ++seen[y * w + x];
          }
      }
      for (int v : seen) ASSERT_EQ(v, 1);
    }
  }
}

TEST(InterlaceGeometry, PlainMethodIsOnePassOverEverything) {
  EXPECT_EQ(PassCount(0), 1);
  const TPixPass& p = PassGeometry(0, 0);
  EXPECT_EQ(PassWidth(p, 37), 37);
  EXPECT_EQ(PassRows(p, 5), 5);
}

TEST(InterlaceGeometry, EmptyPassesFollowTheNarrowAndShortRules) {
  for (int w = 1; w <= 9; ++w)
    for (int h = 1; h <= 9; ++h) {
      SCOPED_TRACE(testing::Message() << w << " x " << h);
      // Read from the tile: pass 1 starts at 0,0 and is never empty. Pass 2 starts at column 4, 3
      // at row 4, 4 at column 2, 5 at row 2, 6 at column 1 and 7 at row 1.
      const bool expected[7] = {false, w < 5, h < 5, w < 3, h < 3, w < 2, h < 2};
      for (int pass = 0; pass < 7; ++pass)
        EXPECT_EQ(PassEmpty(PassGeometry(1, pass), w, h), expected[pass]) << "pass " << pass + 1;
    }
}

// At 4 x 4, pass 2 is empty by width and pass 3 by height, so 1+0+0+1+1+2+2 = 7 rows are read.
// CountPassRows takes only the height, so it still counts pass 2's row: 1+1+0+1+1+2+2 = 8.
TEST(InterlaceGeometry, FourByFourHasSevenRowsButCountsEight) {
  const int64_t expectedRows[7] = {1, 0, 0, 1, 1, 2, 2};
  int64_t total = 0;
  for (int pass = 0; pass < 7; ++pass) {
    const TPixPass& p = PassGeometry(1, pass);
    const int64_t rows = PassEmpty(p, 4, 4) ? 0 : PassRows(p, 4);
    EXPECT_EQ(rows, expectedRows[pass]) << "pass " << pass + 1;
    total += rows;
  }
  EXPECT_EQ(total, 7);
  EXPECT_EQ(CountPassRows(1, 4), 8);
}

TEST(InterlaceGeometry, OneByOneIsOneRowOfPassOne) {
  for (int pass = 0; pass < 7; ++pass)
    EXPECT_EQ(PassEmpty(PassGeometry(1, pass), 1, 1), pass != 0) << "pass " << pass + 1;
  // A single pixel at 8 bits is one byte plus the filter byte.
  EXPECT_EQ(FilteredRowLength(PassWidth(PassGeometry(1, 0), 1), 8), 2);
}

// The length is the row's bytes rounded up plus one filter byte. For example, 10 pixels at 4 bits
// are 5 + 1 = 6, 3 pixels at 1 bit are 1 + 1 = 2, and an empty row is the filter byte alone.
TEST(InterlaceGeometry, FilteredRowLengths) {
  EXPECT_EQ(PassWidth(PassGeometry(1, 0), 10), 2);
  EXPECT_EQ(FilteredRowLength(2, 4), 2);
  EXPECT_EQ(PassWidth(PassGeometry(1, 6), 10), 10);
  EXPECT_EQ(FilteredRowLength(10, 4), 6);
  EXPECT_EQ(FilteredRowLength(3, 1), 2);
  EXPECT_EQ(FilteredRowLength(0, 24), 1);
  // The widest image at 64 bits a pixel must not wrap.
  EXPECT_EQ(FilteredRowLength(0x7FFFFFFF, 64), int64_t{0x7FFFFFFF} * 8 + 1);
}

// At height 1 the passes starting at row 0 are 1, 2, 4 and 6, which gives 4. Height 2 adds pass 7,
// giving 5. A sum beyond 0x7FFFFFFF is held at 0x7FFFFFFF.
TEST(InterlaceGeometry, CountPassRows) {
  struct Case {
    const char* name;
    int32_t method, height, rows;
  } cases[] = {
      {"plain is the height", 0, 123, 123}, {"adam7 h1", 1, 1, 4},     {"adam7 h2", 1, 2, 5},
      {"adam7 h4", 1, 4, 8},                {"adam7 h8", 1, 8, 15},    {"adam7 h100", 1, 100, 188},
      {"adam7 h0", 1, 0, 0},                {"adam7 huge saturates", 1, 0x7FFFFFFF, 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CountPassRows(c.method, c.height), c.rows);
  }
}

// Heights up to 200 stay far below the saturation, so the total must equal the plain sum of the
// pass row counts.
TEST(InterlaceGeometry, CountPassRowsIsTheSumOfThePassRowCounts) {
  for (int h = 1; h <= 200; ++h) {
    int64_t sum = 0;
    for (int pass = 0; pass < 7; ++pass) sum += PassRows(PassGeometry(1, pass), h);
    EXPECT_EQ(CountPassRows(1, h), sum) << "height " << h;
  }
}

}  // namespace
