// The few Win32 records and calls the codec uses directly: palettes and the
// system clock. Palettes are our own objects behind an opaque handle.
#pragma once

#include <cstdint>

struct RGBQUAD {
  uint8_t rgbBlue;
  uint8_t rgbGreen;
  uint8_t rgbRed;
  uint8_t rgbReserved;
};

struct PALETTEENTRY {
  uint8_t peRed;
  uint8_t peGreen;
  uint8_t peBlue;
  uint8_t peFlags;
};

// Room for the 256 entries any caller here needs; palNumEntries says how many count.
struct LOGPALETTE {
  uint16_t palVersion;
  uint16_t palNumEntries;
  PALETTEENTRY palPalEntry[256];
};

struct TPaletteObject;
using HPALETTE = TPaletteObject*;

// A new palette of palNumEntries entries (0 allowed), or nullptr when the
// description is refused (more than 256 entries, or none given).
HPALETTE CreatePalette(const LOGPALETTE* Description);
// Any number of entries, for the platform's own palettes and for tests.
HPALETTE CreatePaletteFromEntries(const PALETTEENTRY* Entries, int Count);
// Copies up to Count entries from Start on; answers how many were copied
// (0 for no palette or a start beyond its last entry).
unsigned GetPaletteEntries(HPALETTE Palette, unsigned Start, unsigned Count, PALETTEENTRY* Entries);
int PaletteEntryCount(HPALETTE Palette);
HPALETTE CopyPalette(HPALETTE Palette);
bool DeleteObject(HPALETTE Palette);

struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};

// The current UTC date and time.
void GetSystemTime(SYSTEMTIME* Time);
