// The recolouring pass behind the check button, free of any window: the
// window guards on the chosen file and shows the result.
#pragma once

#include <cstdint>

#include "Classes.h"
#include "Graphics.h"

// Both switch the bitmap to 24 bits per pixel first (a no-op once it is).
void ScanPixel(TBitmap& Bitmap, int X, int Y, uint8_t& B, uint8_t& G, uint8_t& R);
void PrintPixel(int X, int Y, uint8_t R, uint8_t G, uint8_t B, TBitmap& Bitmap);

// After becomes a copy of Before in which every pixel whose mirrored hue lies
// in Source - Tolerance .. Source + Tolerance takes the hue Target, keeping
// its saturation and value, and every pixel whose colour text is on Colors
// keeps its source colour. After ends 24-bit unless Before has no pixels.
// Before is only read, and must be another bitmap than After.
void RecolourPass(const TBitmap& Before, TBitmap& After, const TStringList& Colors, int Source, int Tolerance,
                  int Target);
