// Pixel layouts of the bitmap's scan lines: sizes, packing of single pixels,
// and whole-row conversion to and from blue-green-red bytes. Internal to the
// platform layer (bitmap, canvas, BMP files).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "Graphics.h"

namespace pixfmt {

// Bits a pixel takes in a scan line: pf15bit and pf16bit both 16, pfDevice
// 24; 0 for pfCustom, which no bitmap of ours has.
int StorageBits(TPixelFormat Format);
bool IsPaletteFormat(TPixelFormat Format);
// Entries a palette format can index (2, 16, 256); 0 for the others.
int PaletteCapacity(TPixelFormat Format);

// Bytes of one row padded to 4, in 64 bits so that no width overflows.
constexpr int64_t RowBytesFor(int64_t Width, int Bits) { return ((Width * Bits + 31) / 32) * 4; }

// Bytes of the whole store; raises EOutOfResources above MaxBitmapStoreBytes.
int64_t CheckedStoreBytes(int Width, int Height, int Bits);

// A palette as blue-green-red triples; entries from Count on read as black.
struct ColorTable {
  std::array<uint8_t, 256 * 3> Bgr{};
  int Count = 0;
};
void FillColorTable(HPALETTE Palette, ColorTable& Table);

// Finds the nearest palette entry (sum of absolute differences, first of
// equals wins). The colour cube is cut into cells of 16 x 16 x 16 values;
// each cell, when first met, keeps only the entries that can be nearest to
// some colour inside it, in palette order, so the answer is the same as a
// search of the whole palette. Recent answers are remembered, so a run of
// equal colours costs one search.
class NearestIndex {
 public:
  explicit NearestIndex(const ColorTable& Table);
  uint8_t Find(uint8_t R, uint8_t G, uint8_t B);

 private:
  uint8_t Search(uint8_t R, uint8_t G, uint8_t B);
  void BuildCell(int Cell);
  const ColorTable& table_;
  static constexpr int CacheSize = 4096;
  std::array<uint32_t, CacheSize> keys_;
  std::array<uint8_t, CacheSize> values_{};
  static constexpr int Cells = 16 * 16 * 16;
  std::array<int32_t, Cells> cellStart_;
  std::array<uint16_t, Cells> cellCount_{};
  std::vector<uint8_t> candidates_;
};

// Row conversion: Width pixels of Format to and from 3 bytes a pixel (blue,
// green, red). Palette formats need Table to decode and Nearest to encode.
void DecodeRow(TPixelFormat Format, const uint8_t* Src, int Width, const ColorTable& Table, uint8_t* Bgr);
void EncodeRow(TPixelFormat Format, const uint8_t* Bgr, int Width, NearestIndex* Nearest, uint8_t* Dst);

bool IsBgrFormat(TPixelFormat Format);

// A buffer of blue-green-red bytes holds at most this many pixels: wider
// rows go through it in slices, so that no buffer grows with the width (a
// 1-bit row may be 2^31 - 1 pixels, 6 GiB as blue-green-red bytes). A
// multiple of 8, so that every slice of a 1- or 4-bit row starts on a byte.
inline constexpr int RowSlicePixels = 1 << 16;

// Pixels a slice buffer for rows of Width pixels holds.
constexpr int SlicePixels(int64_t Width) { return static_cast<int>(std::min<int64_t>(Width, RowSlicePixels)); }

// Calls Slice(X, Count) for pixels Begin to End - 1 in slices of at most
// RowSlicePixels; every slice but the last is whole, so each starts on a
// byte wherever Begin does.
template <class Body>
void ForEachSlice(int64_t Begin, int64_t End, Body&& Slice) {
  for (int64_t x = Begin; x < End; x += RowSlicePixels) Slice(x, SlicePixels(End - x));
}

// Byte offset of pixel X in a row of Bits a pixel; X starts a byte (any
// multiple of 8 does in every format).
constexpr int64_t ByteOffset(int64_t X, int Bits) { return X * Bits / 8; }

// Whole rows from one format to another through blue-green-red bytes, a
// slice at a time where neither side is blue-green-red itself.
class RowConverter {
 public:
  RowConverter(TPixelFormat From, const ColorTable& Table, TPixelFormat To, NearestIndex& Nearest);
  void Convert(const uint8_t* Src, int Width, uint8_t* Dst);

 private:
  TPixelFormat from_, to_;
  const ColorTable& table_;
  NearestIndex& nearest_;
  std::vector<uint8_t> bgr_;
};

// Single pixels as their stored bits (an index, a 16-bit word, a 24- or
// 32-bit value).
uint32_t GetBits(TPixelFormat Format, const uint8_t* Row, int64_t X);
void PutBits(TPixelFormat Format, uint8_t* Row, int64_t X, uint32_t Bits);
// Bits of every pixel of the format set: XOR with it inverts a pixel.
uint32_t AllBits(TPixelFormat Format);
// A plain RGB colour as stored bits, and back.
uint32_t PackColor(TPixelFormat Format, TColor Rgb, NearestIndex* Nearest);
TColor UnpackColor(TPixelFormat Format, uint32_t Bits, const ColorTable& Table);
// Writes the same stored bits to pixels X0 to X1 - 1 of Row.
void FillBits(TPixelFormat Format, uint8_t* Row, int X0, int X1, uint32_t Bits);
// Clears the bits of the row beyond Width pixels up to RowBytes.
void ClearPadding(TPixelFormat Format, uint8_t* Row, int Width, int64_t RowBytes);

// The palette a palette format has until another is set: black and white;
// the sixteen standard colours; those sixteen, a 6x6x6 colour cube and a
// grey ramp of 24 steps.
HPALETTE CreateDefaultPalette(TPixelFormat Format);

}  // namespace pixfmt
