// Pass geometry shared by the PNG reader and writer: one plain pass, or the
// seven Adam7 passes. Sizes are worked out in 64 bits so a wide image cannot
// wrap a row length.
#pragma once

#include <cstdint>

struct TPixPass {
  int32_t ColStart;
  int32_t ColStep;
  int32_t RowStart;
  int32_t RowStep;
};

// 1 for method 0, 7 for method 1 (Adam7).
int PassCount(int32_t Method);
// Pass is 0-based: 0 .. PassCount(Method) - 1.
const TPixPass& PassGeometry(int32_t Method, int Pass);

// Columns (or rows) of a pass inside an image of Size pixels; 0 when the
// pass misses the image on that axis.
int64_t PassExtent(int64_t Size, int32_t Start, int32_t Step);
int64_t PassWidth(const TPixPass& P, int64_t Width);
int64_t PassRows(const TPixPass& P, int64_t Height);
inline bool PassEmpty(const TPixPass& P, int64_t Width, int64_t Height) {
  return PassWidth(P, Width) == 0 || PassRows(P, Height) == 0;
}

// Bytes of one filtered row of PassWidth pixels, the filter-type byte included.
int64_t FilteredRowLength(int64_t PassWidth, int32_t BitsPerPixel);

// Bytes of an image's whole filtered data: every row of every pass that is
// not empty, filter-type bytes included. Saturates at INT64_MAX.
int64_t ImageDataBytes(int32_t Method, int64_t Width, int64_t Height, int32_t BitsPerPixel);

// Rows that both sides count as the total of their image-data progress
// stage; for Adam7 worked out from the height alone, so passes that the width
// leaves empty still count. Saturates at INT32_MAX instead of wrapping.
int32_t CountPassRows(int32_t Method, int32_t Height);

// Where the pixels of the current pass's rows stand in a scan line: the
// reader places them there, the writer takes them from there.
struct TPixPassColumns {
  int32_t PassWidth = 0;
  int32_t PassByteStart = 0;
  int32_t PassByteStep = 1;
  int32_t PassColStart = 0;
  int32_t PassColStep = 1;

  // For an image Width pixels wide whose scan lines step Unit bytes a pixel
  // (1 below 8 bits a pixel, where the byte fields count pixels).
  void SetPassColumns(const TPixPass& Pass, int64_t Width, int Unit);
};
