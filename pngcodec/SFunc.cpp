/*
 * Row-size and palette helpers built on the Windows palette calls. Palette reads copy at most 256
 * entries into a stack array before converting them to RGBQUADs or matching against them.
 * Nearest-colour search scores each entry by the sum of its three absolute channel differences,
 * looked up in a table built at compile time.
 */
#include "SFunc.h"

#include <array>

int64_t ScanLineSize(int64_t Width, int64_t BitCount) {
  // Rounds bits up to whole bytes, then bytes up to a multiple of 4; for example, width 10 at 4
  // bits gives 40 bits, 5 bytes, 8 bytes.
  const int64_t bytes = (Width * BitCount + 7) >> 3;
  return (bytes + 3) & ~int64_t{3};
}

namespace {

// |a - b| of two bytes, looked up by (a - b) mod 512, so the scan over a
// palette needs no branch on signs.
constexpr std::array<uint8_t, 512> MakeAbsTable() {
  std::array<uint8_t, 512> t{};
  for (int k = 0; k < 256; ++k) t[k] = static_cast<uint8_t>(k);
  // Negative differences wrap to 257..511, so entry k holds 512 - k; for example, 3 - 5 gives 510,
  // which holds 2. Entry 256 is never reached.
  for (int k = 257; k < 512; ++k) t[k] = static_cast<uint8_t>(512 - k);
  return t;
}
constexpr std::array<uint8_t, 512> AbsDiff = MakeAbsTable();

inline int Distance(uint8_t a, uint8_t b) { return AbsDiff[(a - b) & 511]; }

}  // namespace

int NearestColorIndex(const PALETTEENTRY* Entries, TColor Color, int Count) {
  const uint8_t r = GetRValue(Color), g = GetGValue(Color), b = GetBValue(Color);
  // Starts above any possible distance; three channels differ by at most 765 together.
  int best = 16777216;
  int result = 0;
  for (int i = 0; i < Count; ++i) {
    const PALETTEENTRY& e = Entries[i];
    const int d = Distance(e.peRed, r) + Distance(e.peGreen, g) + Distance(e.peBlue, b);
    // An exact match cannot be beaten, so the scan stops there; strict < keeps the first of equal
    // distances.
    if (d == 0) return i;
    if (d < best) {
      best = d;
      result = i;
    }
  }
  return result;
}

int NearestPaletteIndex(HPALETTE Palette, TColor Color) {
  PALETTEENTRY entries[256];
  const unsigned n = GetPaletteEntries(Palette, 0, 256, entries);
  // GetPaletteEntries answers 0 when it copies nothing.
  if (n == 0) return -1;
  return NearestColorIndex(entries, Color, static_cast<int>(n));
}

HPALETTE CreatePaletteFromRGBQuads(const RGBQUAD* Quads, int Count) {
  // Clamps Count to 0..256.
  if (Count < 0) Count = 0;
  if (Count > 256) Count = 256;
  LOGPALETTE pal;
  pal.palVersion = 0x300;
  pal.palNumEntries = static_cast<uint16_t>(Count);
  for (int i = 0; i < Count; ++i) {
    pal.palPalEntry[i] = PALETTEENTRY{Quads[i].rgbRed, Quads[i].rgbGreen, Quads[i].rgbBlue, 0};
  }
  return CreatePalette(&pal);
}

TColor PaletteEntryColor(HPALETTE Palette, int Index) {
  PALETTEENTRY e;
  if (Index < 0 || GetPaletteEntries(Palette, static_cast<unsigned>(Index), 1, &e) == 0) return -1;
  return RGB(e.peRed, e.peGreen, e.peBlue);
}

int GetPaletteRGBQuads(HPALETTE Palette, RGBQUAD* Quads) {
  PALETTEENTRY entries[256];
  const unsigned n = GetPaletteEntries(Palette, 0, 256, entries);
  for (unsigned i = 0; i < n; ++i) {
    // RGBQUAD stores blue first, so the channels are swapped from the PALETTEENTRY order.
    Quads[i] = RGBQUAD{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
  }
  return static_cast<int>(n);
}

int FillGrayRGBQuads(RGBQUAD* Quads, int Bits) {
  // Steps spread the levels evenly over 0..255; for example, 2 bits gives 0, 85, 170, 255.
  int count = 256, step = 1;
  switch (Bits) {
    case 1: count = 2, step = 255; break;
    case 2: count = 4, step = 85; break;
    case 4: count = 16, step = 17; break;
    default: break;
  }
  for (int k = 0; k < count; ++k) {
    const auto v = static_cast<uint8_t>(k * step);
    Quads[k] = RGBQUAD{v, v, v, 0};
  }
  return count;
}
