// Palette and row-size helpers that the codec's reader and writer share. They
// hold no state, allocate nothing on the heap and raise nothing.
#pragma once

#include <cstdint>

#include "Graphics.h"
#include "WinApi.h"

// Bytes of one bitmap row of Width pixels at BitCount bits, rounded up to 4.
// Formed in 64 bits: a width near 2^31 at 64 bits a pixel must not wrap.
int64_t ScanLineSize(int64_t Width, int64_t BitCount);

// Index of the first entry of least distance (sum of the absolute channel
// differences) to Color; 0 when Count is 0 or less.
int NearestColorIndex(const PALETTEENTRY* Entries, TColor Color, int Count);
// Nearest of the first 256 entries of Palette, or -1 when it yields none.
int NearestPaletteIndex(HPALETTE Palette, TColor Color);

// A new palette of Count entries (clamped to 0..256) taken from Quads;
// nullptr when the platform refuses. The caller owns it.
HPALETTE CreatePaletteFromRGBQuads(const RGBQUAD* Quads, int Count);
// The entry at Index as a colour, or -1 when there is none.
TColor PaletteEntryColor(HPALETTE Palette, int Index);
// Copies up to 256 entries into Quads and answers how many; Quads stays as it
// was when the palette yields none.
int GetPaletteRGBQuads(HPALETTE Palette, RGBQUAD* Quads);
// A grey ramp for a Bits-deep image: 2, 4 or 16 levels for 1, 2 or 4 bits,
// 256 otherwise. Answers the number of entries written.
int FillGrayRGBQuads(RGBQUAD* Quads, int Bits);
