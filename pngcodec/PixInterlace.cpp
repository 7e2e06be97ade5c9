/*
 * Gives the pass geometry for interlace method 1 (the seven Adam7 passes) and a single plain pass
 * for any other method. From that geometry it works out each pass's width and rows, the filtered
 * byte total, and the column offsets used to place a pass's pixels.
 */
#include "PixInterlace.h"

#include <algorithm>
#include <limits>

namespace {

constexpr TPixPass PlainPass{0, 1, 0, 1};

// In the order the datastream carries them.
constexpr TPixPass Adam7Passes[7] = {
    {0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4}, {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2},
};

}  // namespace

int PassCount(int32_t Method) { return Method == 1 ? 7 : 1; }

const TPixPass& PassGeometry(int32_t Method, int Pass) {
  if (Method == 1 && Pass >= 0 && Pass < 7) return Adam7Passes[Pass];
  return PlainPass;
}

int64_t PassExtent(int64_t Size, int32_t Start, int32_t Step) {
  if (Size <= Start) return 0;
  // This is a ceiling division over the positions Start, Start+Step and so on. For example, Size
  // 10, Start 0, Step 8 gives (10+7)/8 = 2 (positions 0 and 8).
  return (Size - Start + Step - 1) / Step;
}

int64_t PassWidth(const TPixPass& P, int64_t Width) { return PassExtent(Width, P.ColStart, P.ColStep); }

int64_t PassRows(const TPixPass& P, int64_t Height) { return PassExtent(Height, P.RowStart, P.RowStep); }

int64_t FilteredRowLength(int64_t PassWidth, int32_t BitsPerPixel) {
  // Rounds the bits up to whole bytes and adds one for the filter-type byte; a width of 3 at 4
  // bits gives (12+7)/8+1 = 3.
  return (PassWidth * BitsPerPixel + 7) / 8 + 1;
}

int64_t ImageDataBytes(int32_t Method, int64_t Width, int64_t Height, int32_t BitsPerPixel) {
  constexpr int64_t most = std::numeric_limits<int64_t>::max();
  int64_t total = 0;
  for (int pass = 0; pass < PassCount(Method); ++pass) {
    const TPixPass& p = PassGeometry(Method, pass);
    if (PassEmpty(p, Width, Height)) continue;
    // A row is below 2^35 bytes, but rows times their count can pass 2^63.
    const int64_t row = FilteredRowLength(PassWidth(p, Width), BitsPerPixel);
    const int64_t rows = PassRows(p, Height);
    // Returns the int64 maximum as a saturated total instead of letting the sum overflow.
    if (row > (most - total) / rows) return most;
    total += row * rows;
  }
  return total;
}

int32_t CountPassRows(int32_t Method, int32_t Height) {
  if (Method != 1) return Height;
  const int64_t h = Height;
  // Adds up the rows each pass holds, whatever the width. For example, h=1 gives 1+1+0+1+0+1+0 =
  // 4, one for each pass that starts at row 0.
  const int64_t rows = ((h + 7) >> 3) + ((h + 7) >> 3) + ((h + 3) >> 3) + ((h + 3) >> 2) + ((h + 1) >> 2) +
                       ((h + 1) >> 1) + (h >> 1);
  return static_cast<int32_t>(std::min<int64_t>(rows, std::numeric_limits<int32_t>::max()));
}

void TPixPassColumns::SetPassColumns(const TPixPass& Pass, int64_t Width, int Unit) {
  PassWidth = static_cast<int32_t>(::PassWidth(Pass, Width));
  PassColStart = Pass.ColStart;
  PassColStep = Pass.ColStep;
  // Unit scales column positions into byte offsets within a row.
  PassByteStart = Pass.ColStart * Unit;
  PassByteStep = Pass.ColStep * Unit;
}
