/*
 * Palettes are heap TPaletteObjects, each owning a vector of entries, and a handle is simply a
 * pointer to one. CreatePalette passes a checked description on to CreatePaletteFromEntries,
 * CopyPalette makes a deep copy, and DeleteObject frees the palette. GetSystemTime fills the
 * record from the system clock in UTC.
 */
#include "WinApi.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

struct TPaletteObject {
  std::vector<PALETTEENTRY> entries;
};

HPALETTE CreatePalette(const LOGPALETTE* Description) {
  // The 256 cap matches palPalEntry's fixed size, so the copy never reads past the array.
  if (!Description || Description->palNumEntries > 256) return nullptr;
  return CreatePaletteFromEntries(Description->palPalEntry, Description->palNumEntries);
}

HPALETTE CreatePaletteFromEntries(const PALETTEENTRY* Entries, int Count) {
  auto* p = new TPaletteObject;
  // A Count of zero or less gives an empty palette, and Entries is not read.
  if (Count > 0) p->entries.assign(Entries, Entries + Count);
  return p;
}

unsigned GetPaletteEntries(HPALETTE Palette, unsigned Start, unsigned Count, PALETTEENTRY* Entries) {
  if (!Palette || Start >= Palette->entries.size()) return 0;
  // Start is below the size here, so the subtraction cannot wrap: with 16 entries, Start 10 and
  // Count 20, six entries are copied.
  unsigned n = std::min<unsigned>(Count, static_cast<unsigned>(Palette->entries.size()) - Start);
  std::copy_n(Palette->entries.begin() + Start, n, Entries);
  return n;
}

int PaletteEntryCount(HPALETTE Palette) { return Palette ? static_cast<int>(Palette->entries.size()) : 0; }

HPALETTE CopyPalette(HPALETTE Palette) { return Palette ? new TPaletteObject(*Palette) : nullptr; }

bool DeleteObject(HPALETTE Palette) {
  // Deleting a null pointer does nothing; false then reports that there was no palette.
  delete Palette;
  return Palette != nullptr;
}

void GetSystemTime(SYSTEMTIME* Time) {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t secs = system_clock::to_time_t(now);
  std::tm tm{};
  // gmtime_r gives UTC and writes into the local tm, not into shared static storage.
  gmtime_r(&secs, &tm);
  Time->wYear = static_cast<uint16_t>(tm.tm_year + 1900);
  Time->wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
  Time->wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  Time->wDay = static_cast<uint16_t>(tm.tm_mday);
  Time->wHour = static_cast<uint16_t>(tm.tm_hour);
  Time->wMinute = static_cast<uint16_t>(tm.tm_min);
  Time->wSecond = static_cast<uint16_t>(tm.tm_sec);
  // The milliseconds come from the same now as the seconds, so the two fields agree with each
  // other.
  Time->wMilliseconds = static_cast<uint16_t>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
}
