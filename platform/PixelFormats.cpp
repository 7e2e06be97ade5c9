/*
 * Converts scan lines between the bitmap's stored pixel formats and 3-byte blue-green-red pixels,
 * and packs, reads and fills single pixels. DecodeRow and EncodeRow do the work. RowConverter
 * chains them a slice at a time, and PackColor and UnpackColor run them on one-pixel scratch
 * buffers. Palette formats decode through a ColorTable and encode through a NearestIndex, which
 * holds the table by reference and remembers its answers per cell and per colour. That table must
 * therefore outlive the index and be filled before the first Find; answers given earlier are not
 * redone if it changes.
 */
#include "PixelFormats.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pixfmt {

int StorageBits(TPixelFormat Format) {
  switch (Format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pfDevice:
    case pf24bit: return 24;
    case pf32bit: return 32;
    case pfCustom: break;
  }
  return 0;
}

bool IsPaletteFormat(TPixelFormat Format) { return Format == pf1bit || Format == pf4bit || Format == pf8bit; }

int PaletteCapacity(TPixelFormat Format) { return IsPaletteFormat(Format) ? 1 << StorageBits(Format) : 0; }

int64_t CheckedStoreBytes(int Width, int Height, int Bits) {
  // Width and Height are at most 2^31 - 1 and Bits at most 32, so the row
  // stays below 2^34 and the product is checked before it can overflow.
  const int64_t row = RowBytesFor(Width, Bits);
  if (Height > 0 && row > MaxBitmapStoreBytes / Height) throw EOutOfResources(PlatformText::OutOfResources);
  return row * Height;
}

void FillColorTable(HPALETTE Palette, ColorTable& Table) {
  PALETTEENTRY entries[256];
  // Zeroed on every fill, so entries of an earlier, larger palette do not survive past the new
  // Count.
  Table.Count = static_cast<int>(GetPaletteEntries(Palette, 0, 256, entries));
  Table.Bgr.fill(0);
  for (int i = 0; i < Table.Count; ++i) {
    Table.Bgr[i * 3] = entries[i].peBlue;
    Table.Bgr[i * 3 + 1] = entries[i].peGreen;
    Table.Bgr[i * 3 + 2] = entries[i].peRed;
  }
}

NearestIndex::NearestIndex(const ColorTable& Table) : table_(Table) {
  // All ones can never equal a key built from three bytes, whose top byte is zero, so an unused
  // slot never hits; -1 marks a cell not built yet.
  keys_.fill(0xFFFFFFFFu);
  cellStart_.fill(-1);
}

void NearestIndex::BuildCell(int Cell) {
  // The cell index packs the top four bits of red, green and blue; for example, Cell 0x3A5 covers
  // red 48 to 63, green 160 to 175 and blue 80 to 95.
  const int lo[3] = {(Cell >> 8) << 4, ((Cell >> 4) & 15) << 4, (Cell & 15) << 4};  // red, green, blue
  // Distances from a channel value to the cell's span of 16 values: the nearest is 0 inside it,
  // and the farthest is the worse endpoint. Entry red 40 against lo 48 gives 8 and 23.
  auto nearestIn = [&](int v, int l) { return v < l ? l - v : v > l + 15 ? v - (l + 15) : 0; };
  auto farthestIn = [&](int v, int l) { return std::max(std::abs(v - l), std::abs(v - (l + 15))); };
  // No colour of the cell is farther than `bound` from its best entry, so an
  // entry whose least distance to the cell exceeds it can never be nearest.
  int bound = 1 << 24;
  for (int i = 0; i < table_.Count; ++i) {
    const uint8_t* e = &table_.Bgr[i * 3];
    bound = std::min(bound, farthestIn(e[2], lo[0]) + farthestIn(e[1], lo[1]) + farthestIn(e[0], lo[2]));
  }
  // Every cell appends its candidates to one shared vector and records where its run starts and
  // how long it is.
  cellStart_[Cell] = static_cast<int32_t>(candidates_.size());
  // Entries are kept in palette order and ties at the bound stay, so Search's first-of-equals rule
  // gives the same index as a scan of the whole palette.
  for (int i = 0; i < table_.Count; ++i) {
    const uint8_t* e = &table_.Bgr[i * 3];
    if (nearestIn(e[2], lo[0]) + nearestIn(e[1], lo[1]) + nearestIn(e[0], lo[2]) <= bound)
      candidates_.push_back(static_cast<uint8_t>(i));
  }
  cellCount_[Cell] = static_cast<uint16_t>(candidates_.size() - cellStart_[Cell]);
}

uint8_t NearestIndex::Search(uint8_t R, uint8_t G, uint8_t B) {
  // With no entries, every colour maps to index 0.
  if (table_.Count <= 0) return 0;
  const int cell = ((R >> 4) << 8) | ((G >> 4) << 4) | (B >> 4);
  if (cellStart_[cell] < 0) BuildCell(cell);
  // Taken after BuildCell, whose push_back may have moved the vector's storage.
  const uint8_t* list = candidates_.data() + cellStart_[cell];
  int best = 1 << 24;
  int result = 0;
  for (int k = 0; k < cellCount_[cell]; ++k) {
    const int i = list[k];
    const uint8_t* e = &table_.Bgr[i * 3];
    // Entries are stored blue, green, red, so e[2] is red.
    int d = std::abs(e[2] - R) + std::abs(e[1] - G) + std::abs(e[0] - B);
    if (d == 0) return static_cast<uint8_t>(i);
    // Strictly smaller only, so the earliest of equal distances is kept.
    if (d < best) {
      best = d;
      result = i;
    }
  }
  return static_cast<uint8_t>(result);
}

uint8_t NearestIndex::Find(uint8_t R, uint8_t G, uint8_t B) {
  const uint32_t key = static_cast<uint32_t>(R) | (static_cast<uint32_t>(G) << 8) | (static_cast<uint32_t>(B) << 16);
  // Multiplicative hash; the mask keeps 12 bits for 4096 slots. The cache is direct-mapped: a
  // colour with the same slot replaces the one there.
  const uint32_t slot = ((key * 2654435761u) >> 20) & (CacheSize - 1);
  if (keys_[slot] != key) {
    keys_[slot] = key;
    values_[slot] = Search(R, G, B);
  }
  return values_[slot];
}

namespace {

// 5 and 6-bit channels widened by repeating their top bits, so that the
// largest value becomes 255.
constexpr uint8_t Widen5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
// For example, Widen5(31) is 248 | 7 = 255 and Widen5(16) is 128 | 4 = 132.
constexpr uint8_t Widen6(uint32_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// The other way: the field value whose widened form is nearest to each byte
// (the lower of two as near), so that a colour is stored as exactly as the
// field allows; truncation would store 240 as 30, read back as 247, where 29
// gives 239.
template <uint8_t (*Widen)(uint32_t), uint32_t Values>
constexpr std::array<uint8_t, 256> NearestField() {
  // Built by brute force at compile time: best starts at 0 and changes only on a strictly smaller
  // distance, so the lower field wins a tie.
  std::array<uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    uint32_t best = 0;
    for (uint32_t f = 1; f < Values; ++f) {
      const int d = Widen(f) - v, bestD = Widen(best) - v;
      if ((d < 0 ? -d : d) < (bestD < 0 ? -bestD : bestD)) best = f;
    }
    table[v] = static_cast<uint8_t>(best);
  }
  return table;
}
constexpr std::array<uint8_t, 256> Narrow5 = NearestField<Widen5, 32>();
constexpr std::array<uint8_t, 256> Narrow6 = NearestField<Widen6, 64>();

inline void PutIndexColor(const ColorTable& t, uint32_t index, uint8_t* bgr) {
  // Entries from Count on stay zero in the table, so they read as black.
  std::memcpy(bgr, &t.Bgr[(index & 0xFF) * 3], 3);
}

}  // namespace

// Positions are 64-bit: a palette or 16-bit row may be wider than 2^31 / 3
// pixels, and its blue-green-red offsets pass 2^31.
void DecodeRow(TPixelFormat Format, const uint8_t* Src, int Width, const ColorTable& Table, uint8_t* Bgr) {
  const int64_t width = Width;
  switch (Format) {
    case pf1bit:
      // The leftmost pixel is the top bit; pixel 10 is bit 5 of byte 1.
      for (int64_t x = 0; x < width; ++x) PutIndexColor(Table, (Src[x >> 3] >> (7 - (x & 7))) & 1, Bgr + 3 * x);
      break;
    case pf4bit:
      // An even pixel is the high nibble of its byte.
      for (int64_t x = 0; x < width; ++x) PutIndexColor(Table, (Src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15, Bgr + 3 * x);
      break;
    case pf8bit:
      for (int64_t x = 0; x < width; ++x) PutIndexColor(Table, Src[x], Bgr + 3 * x);
      break;
    case pf15bit:
      for (int64_t x = 0; x < width; ++x) {
        // Little-endian word: blue in bits 0 to 4, green 5 to 9, red 10 to 14; the top bit is
        // ignored.
        uint32_t w = Src[2 * x] | (Src[2 * x + 1] << 8);
        Bgr[3 * x] = Widen5(w & 31);
        Bgr[3 * x + 1] = Widen5((w >> 5) & 31);
        Bgr[3 * x + 2] = Widen5((w >> 10) & 31);
      }
      break;
    case pf16bit:
      for (int64_t x = 0; x < width; ++x) {
        // Green has 6 bits here (5 to 10) and red sits at 11 to 15.
        uint32_t w = Src[2 * x] | (Src[2 * x + 1] << 8);
        Bgr[3 * x] = Widen5(w & 31);
        Bgr[3 * x + 1] = Widen6((w >> 5) & 63);
        Bgr[3 * x + 2] = Widen5((w >> 11) & 31);
      }
      break;
    case pfDevice:
    case pf24bit:
      std::memcpy(Bgr, Src, static_cast<size_t>(width) * 3);
      break;
    case pf32bit:
      // The fourth byte of each pixel is dropped.
      for (int64_t x = 0; x < width; ++x) std::memcpy(Bgr + 3 * x, Src + 4 * x, 3);
      break;
    // pfCustom leaves Bgr untouched.
    case pfCustom:
      break;
  }
}

void EncodeRow(TPixelFormat Format, const uint8_t* Bgr, int Width, NearestIndex* Nearest, uint8_t* Dst) {
  const int64_t width = Width;
  switch (Format) {
    case pf1bit:
    case pf4bit: {
      const int bits = StorageBits(Format);
      // Cleared first so that the unused low bits of a partial last byte are zero. Width 5 at 4
      // bits is 20 bits, 3 bytes. Nearest must be non-null for palette formats.
      std::memset(Dst, 0, static_cast<size_t>((width * bits + 7) / 8));
      for (int64_t x = 0; x < width; ++x) {
        const uint8_t* p = Bgr + 3 * x;
        PutBits(Format, Dst, x, Nearest->Find(p[2], p[1], p[0]));
      }
      break;
    }
    case pf8bit:
      for (int64_t x = 0; x < width; ++x) {
        const uint8_t* p = Bgr + 3 * x;
        Dst[x] = Nearest->Find(p[2], p[1], p[0]);
      }
      break;
    case pf15bit:
      for (int64_t x = 0; x < width; ++x) {
        const uint8_t* p = Bgr + 3 * x;
        // Nearest field values, not truncation; p[0] is blue and goes into the low bits.
        uint32_t w = Narrow5[p[0]] | (Narrow5[p[1]] << 5) | (Narrow5[p[2]] << 10);
        Dst[2 * x] = static_cast<uint8_t>(w);
        Dst[2 * x + 1] = static_cast<uint8_t>(w >> 8);
      }
      break;
    case pf16bit:
      for (int64_t x = 0; x < width; ++x) {
        const uint8_t* p = Bgr + 3 * x;
        uint32_t w = Narrow5[p[0]] | (Narrow6[p[1]] << 5) | (Narrow5[p[2]] << 11);
        Dst[2 * x] = static_cast<uint8_t>(w);
        Dst[2 * x + 1] = static_cast<uint8_t>(w >> 8);
      }
      break;
    case pfDevice:
    case pf24bit:
      std::memcpy(Dst, Bgr, static_cast<size_t>(width) * 3);
      break;
    case pf32bit:
      for (int64_t x = 0; x < width; ++x) {
        std::memcpy(Dst + 4 * x, Bgr + 3 * x, 3);
        // The reserved byte is written as zero.
        Dst[4 * x + 3] = 0;
      }
      break;
    case pfCustom:
      break;
  }
}

bool IsBgrFormat(TPixelFormat Format) { return Format == pf24bit || Format == pfDevice; }

RowConverter::RowConverter(TPixelFormat From, const ColorTable& Table, TPixelFormat To, NearestIndex& Nearest)
    : from_(From), to_(To), table_(Table), nearest_(Nearest) {}

void RowConverter::Convert(const uint8_t* Src, int Width, uint8_t* Dst) {
  // With one side already blue-green-red, one pass goes straight between the buffers with no
  // scratch.
  if (IsBgrFormat(from_)) return EncodeRow(to_, Src, Width, &nearest_, Dst);
  if (IsBgrFormat(to_)) return DecodeRow(from_, Src, Width, table_, Dst);
  const int fromBits = StorageBits(from_), toBits = StorageBits(to_);
  // Holds one slice, at most RowSlicePixels pixels.
  bgr_.resize(static_cast<size_t>(SlicePixels(Width)) * 3);
  ForEachSlice(0, Width, [&](int64_t x, int n) {
    // Each slice starts at a multiple of RowSlicePixels, a whole byte in every format; pf4bit at x
    // = 65536 starts at byte 32768.
    DecodeRow(from_, Src + ByteOffset(x, fromBits), n, table_, bgr_.data());
    EncodeRow(to_, bgr_.data(), n, &nearest_, Dst + ByteOffset(x, toBits));
  });
}

uint32_t GetBits(TPixelFormat Format, const uint8_t* Row, int64_t X) {
  switch (Format) {
    case pf1bit: return (Row[X >> 3] >> (7 - (X & 7))) & 1;
    case pf4bit: return (Row[X >> 1] >> ((X & 1) ? 0 : 4)) & 15;
    case pf8bit: return Row[X];
    case pf15bit:
    case pf16bit: return Row[2 * X] | (Row[2 * X + 1] << 8);
    case pfDevice:
    case pf24bit: return Row[3 * X] | (Row[3 * X + 1] << 8) | (Row[3 * X + 2] << 16);
    case pf32bit:
      // The cast keeps the top byte's shift out of int's sign bit.
      return Row[4 * X] | (Row[4 * X + 1] << 8) | (Row[4 * X + 2] << 16) | (static_cast<uint32_t>(Row[4 * X + 3]) << 24);
    case pfCustom: break;
  }
  return 0;
}

void PutBits(TPixelFormat Format, uint8_t* Row, int64_t X, uint32_t Bits) {
  switch (Format) {
    case pf1bit: {
      // Only this pixel's bit changes; the others in the byte are kept.
      uint8_t mask = static_cast<uint8_t>(0x80 >> (X & 7));
      Row[X >> 3] = static_cast<uint8_t>((Row[X >> 3] & ~mask) | ((Bits & 1) ? mask : 0));
      break;
    }
    case pf4bit: {
      uint8_t& b = Row[X >> 1];
      // An odd X is the low nibble; the other nibble is kept.
      b = (X & 1) ? static_cast<uint8_t>((b & 0xF0) | (Bits & 15)) : static_cast<uint8_t>((b & 0x0F) | ((Bits & 15) << 4));
      break;
    }
    case pf8bit: Row[X] = static_cast<uint8_t>(Bits); break;
    case pf15bit:
    case pf16bit:
      Row[2 * X] = static_cast<uint8_t>(Bits);
      Row[2 * X + 1] = static_cast<uint8_t>(Bits >> 8);
      break;
    case pfDevice:
    case pf24bit:
      Row[3 * X] = static_cast<uint8_t>(Bits);
      Row[3 * X + 1] = static_cast<uint8_t>(Bits >> 8);
      Row[3 * X + 2] = static_cast<uint8_t>(Bits >> 16);
      break;
    case pf32bit:
      // All four bytes are written, the reserved one included.
      for (int i = 0; i < 4; ++i) Row[4 * X + i] = static_cast<uint8_t>(Bits >> (8 * i));
      break;
    case pfCustom: break;
  }
}

uint32_t AllBits(TPixelFormat Format) {
  switch (Format) {
    case pf1bit: return 1;
    case pf4bit: return 15;
    case pf8bit: return 0xFF;
    case pf15bit: return 0x7FFF;
    case pf16bit: return 0xFFFF;
    case pfDevice:
    case pf24bit:
    case pf32bit: return 0xFFFFFF;  // the reserved byte is no part of the colour
    case pfCustom: break;
  }
  return 0;
}

uint32_t PackColor(TPixelFormat Format, TColor Rgb, NearestIndex* Nearest) {
  const uint8_t bgr[3] = {GetBValue(Rgb), GetGValue(Rgb), GetRValue(Rgb)};
  // A palette format's stored bits are the index itself.
  if (IsPaletteFormat(Format)) return Nearest->Find(bgr[2], bgr[1], bgr[0]);
  // Four zeroed bytes hold one pixel of any format. For example, pf16bit pure red packs
  // Narrow5[255] = 31 at bit 11, which is 0xF800.
  uint8_t packed[4] = {};
  EncodeRow(Format, bgr, 1, Nearest, packed);
  return GetBits(Format, packed, 0);
}

TColor UnpackColor(TPixelFormat Format, uint32_t Bits, const ColorTable& Table) {
  uint8_t packed[4] = {};
  // The bits go into scratch and are decoded as a one-pixel row.
  PutBits(Format, packed, 0, Bits);
  // pfCustom decodes nothing: it reads as black, not as whatever the stack held.
  uint8_t bgr[3] = {};
  DecodeRow(Format, packed, 1, Table, bgr);
  return RGB(bgr[2], bgr[1], bgr[0]);
}

void FillBits(TPixelFormat Format, uint8_t* Row, int X0, int X1, uint32_t Bits) {
  switch (Format) {
    case pf8bit: std::memset(Row + X0, static_cast<int>(Bits & 0xFF), static_cast<size_t>(X1 - X0)); break;
    case pfDevice:
    case pf24bit: {
      if (X1 <= X0) break;
      // The first pixel is written, then the filled span doubles: 5 pixels is 15 bytes, reached by
      // copies of 3, 6 and 3. Each source span [0, n) ends before its destination begins, since n
      // never exceeds done.
      PutBits(Format, Row, X0, Bits);
      // Doubling copies: each pass copies what is already filled.
      int64_t done = 3, total = static_cast<int64_t>(X1 - X0) * 3;
      uint8_t* start = Row + 3 * static_cast<int64_t>(X0);
      while (done < total) {
        int64_t n = std::min(done, total - done);
        std::memcpy(start + done, start, static_cast<size_t>(n));
        done += n;
      }
      break;
    }
    default:
      // 1-, 4-, 16- and 32-bit formats are set one pixel at a time.
      for (int x = X0; x < X1; ++x) PutBits(Format, Row, x, Bits);
      break;
  }
}

void ClearPadding(TPixelFormat Format, uint8_t* Row, int Width, int64_t RowBytes) {
  const int64_t usedBits = static_cast<int64_t>(Width) * StorageBits(Format);
  int64_t full = usedBits / 8;
  if (usedBits % 8) {
    // Keeps the top usedBits % 8 bits of the last partial byte. A 1-bit row 13 wide keeps 5 bits:
    // 0xFF00 >> 5 is 0x7F8, and its low byte 0xF8 is the mask.
    Row[full] &= static_cast<uint8_t>(0xFF00 >> (usedBits % 8));
    ++full;
  }
  if (full < RowBytes) std::memset(Row + full, 0, static_cast<size_t>(RowBytes - full));
}

HPALETTE CreateDefaultPalette(TPixelFormat Format) {
  // Red, green, blue per entry.
  static constexpr uint8_t standard[16][3] = {
      {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0}, {0, 0, 128},   {128, 0, 128},
      {0, 128, 128},   {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
      {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  std::vector<PALETTEENTRY> entries;
  auto add = [&](int r, int g, int b) {
    entries.push_back({static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 0});
  };
  switch (Format) {
    case pf1bit:
      add(0, 0, 0);
      add(255, 255, 255);
      break;
    case pf4bit:
      for (auto& c : standard) add(c[0], c[1], c[2]);
      break;
    case pf8bit:
      for (auto& c : standard) add(c[0], c[1], c[2]);
      for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
          for (int b = 0; b < 6; ++b) add(r * 51, g * 51, b * 51);
      // Greys from 8 to 238; with 16 colours and 216 cube entries this makes 256 entries.
      for (int i = 0; i < 24; ++i) add(8 + i * 10, 8 + i * 10, 8 + i * 10);
      break;
    default:
      // Formats without a palette get none.
      return nullptr;
  }
  return CreatePaletteFromEntries(entries.data(), static_cast<int>(entries.size()));
}

}  // namespace pixfmt
