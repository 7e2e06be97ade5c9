// Windows BMP files. Reading pulls the header fields out raw, judges them
// in one place against the bytes the stream really holds, and only then
// allocates; nothing a file merely declares is allocated unchecked.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "BitmapImpl.h"

using namespace pixfmt;

namespace {

constexpr uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3;
constexpr int64_t FileHeaderBytes = 14;
constexpr uint32_t CoreHeaderBytes = 12, InfoHeaderBytes = 40, MaskedHeaderBytes = 52;
// Of a longer header (V4, V5) nothing beyond its masks is used.
constexpr uint32_t UsedHeaderBytes = 124;
// An RLE image may cover more pixels than its bytes, but not without end: a
// store beyond this many bytes per compressed byte is no real image.
constexpr int64_t RleExpansionLimit = 1024;
constexpr int64_t RleExpansionAllowance = 64 * 1024;

[[noreturn]] void Invalid() { throw EInvalidGraphic(PlatformText::InvalidBitmap); }

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

// The fields as the file gives them.
struct RawHeader {
  uint32_t OffBits = 0;
  uint32_t HeaderSize = 0;
  int64_t Width = 0;
  int64_t Height = 0;
  uint32_t BitCount = 0;
  uint32_t Compression = BI_RGB;
  uint32_t SizeImage = 0;
  uint32_t ClrUsed = 0;
  std::array<uint32_t, 3> Masks{};  // red, green, blue
  int64_t PaletteOffset = 0;
  int PaletteEntryBytes = 4;
};

enum class Coding { Rows, MaskedRows, Rle8, Rle4 };

// What the judged header says to do.
struct Layout {
  Coding How = Coding::Rows;
  TPixelFormat Format = pf24bit;
  int Width = 0;
  int Height = 0;
  bool TopDown = false;
  int FileBits = 0;
  int64_t FileRowBytes = 0;
  int PaletteCount = 0;
  int64_t DataOffset = 0;
  int64_t DataBytes = 0;
};

RawHeader ReadRawHeader(TStream& Stream, int64_t Available) {
  RawHeader h;
  if (Available < FileHeaderBytes + 4) Invalid();
  uint8_t file[FileHeaderBytes + 4];
  Stream.ReadBuffer(file, sizeof file);
  if (file[0] != 'B' || file[1] != 'M') Invalid();
  h.OffBits = U32(file + 10);
  h.HeaderSize = U32(file + 14);
  if (h.HeaderSize != CoreHeaderBytes && h.HeaderSize < InfoHeaderBytes) Invalid();
  if (FileHeaderBytes + h.HeaderSize > Available) Invalid();

  uint8_t info[UsedHeaderBytes] = {};
  const uint32_t used = std::min(h.HeaderSize, UsedHeaderBytes);
  Stream.ReadBuffer(info + 4, used - 4);
  h.PaletteOffset = FileHeaderBytes + h.HeaderSize;
  if (h.HeaderSize == CoreHeaderBytes) {
    h.Width = U16(info + 4);
    h.Height = U16(info + 6);
    h.BitCount = U16(info + 10);
    h.PaletteEntryBytes = 3;
    return h;
  }
  h.Width = static_cast<int32_t>(U32(info + 4));
  h.Height = static_cast<int32_t>(U32(info + 8));
  h.BitCount = U16(info + 14);
  h.Compression = U32(info + 16);
  h.SizeImage = U32(info + 20);
  h.ClrUsed = U32(info + 32);
  if (h.Compression == BI_BITFIELDS) {
    if (h.HeaderSize >= MaskedHeaderBytes) {
      for (int i = 0; i < 3; ++i) h.Masks[i] = U32(info + 40 + 4 * i);
    } else {
      // A 40-byte header keeps its masks just after itself.
      const int64_t masksEnd = h.PaletteOffset + 12;
      if (masksEnd > Available) Invalid();
      uint8_t masks[12];
      Stream.ReadBuffer(masks, sizeof masks);
      for (int i = 0; i < 3; ++i) h.Masks[i] = U32(masks + 4 * i);
      h.PaletteOffset = masksEnd;
    }
  }
  return h;
}

bool MasksAre(const RawHeader& h, uint32_t r, uint32_t g, uint32_t b) {
  return h.Masks[0] == r && h.Masks[1] == g && h.Masks[2] == b;
}

// Every check of the header against the file, in one place.
Layout Judge(const RawHeader& h, int64_t Available) {
  Layout l;
  if (h.Width <= 0 || h.Height == 0 || h.Height == INT32_MIN) Invalid();
  l.Width = static_cast<int>(h.Width);
  l.TopDown = h.Height < 0;
  l.Height = static_cast<int>(l.TopDown ? -h.Height : h.Height);
  l.FileBits = static_cast<int>(h.BitCount);

  const bool core = h.HeaderSize == CoreHeaderBytes;
  switch (h.BitCount) {
    case 1: l.Format = pf1bit; break;
    case 4: l.Format = pf4bit; break;
    case 8: l.Format = pf8bit; break;
    case 16: l.Format = pf15bit; break;
    case 24: l.Format = pf24bit; break;
    case 32: l.Format = pf32bit; break;
    default: Invalid();
  }
  if (core && (h.BitCount == 16 || h.BitCount == 32)) Invalid();

  switch (h.Compression) {
    case BI_RGB: break;
    case BI_RLE8:
      if (h.BitCount != 8 || l.TopDown) Invalid();
      l.How = Coding::Rle8;
      break;
    case BI_RLE4:
      if (h.BitCount != 4 || l.TopDown) Invalid();
      l.How = Coding::Rle4;
      break;
    case BI_BITFIELDS:
      if (h.BitCount == 16 && MasksAre(h, 0x7C00, 0x03E0, 0x001F)) {
        l.Format = pf15bit;
      } else if (h.BitCount == 16 && MasksAre(h, 0xF800, 0x07E0, 0x001F)) {
        l.Format = pf16bit;
      } else if (h.BitCount == 32 && MasksAre(h, 0xFF0000, 0xFF00, 0xFF)) {
        l.Format = pf32bit;
      } else if (h.BitCount == 16 || h.BitCount == 32) {
        l.Format = pf24bit;
        l.How = Coding::MaskedRows;
      } else {
        Invalid();
      }
      break;
    default: Invalid();
  }

  if (h.BitCount <= 8) {
    const int capacity = 1 << h.BitCount;
    l.PaletteCount = (core || h.ClrUsed == 0) ? capacity : static_cast<int>(std::min<uint32_t>(h.ClrUsed, capacity));
    // A core header has no colour count, and writers give it a table of the
    // colours used: pixels that start inside the full table end it there.
    const int64_t before = (int64_t{h.OffBits} - h.PaletteOffset) / h.PaletteEntryBytes;
    if (core && before >= 1 && before < l.PaletteCount) l.PaletteCount = static_cast<int>(before);
    if (h.PaletteOffset + int64_t(l.PaletteCount) * h.PaletteEntryBytes > Available) Invalid();
  }

  // Pixels never overlap the headers, the masks or the palette: an offset
  // inside them (some converters give the size of the headers alone) means
  // the data starts right after the palette.
  const int64_t tablesEnd = h.PaletteOffset + int64_t(l.PaletteCount) * h.PaletteEntryBytes;
  l.DataOffset = std::max<int64_t>(h.OffBits, tablesEnd);
  if (l.DataOffset >= Available) Invalid();
  const int64_t dataAvailable = Available - l.DataOffset;
  l.FileRowBytes = RowBytesFor(l.Width, l.FileBits);

  if (l.How == Coding::Rle8 || l.How == Coding::Rle4) {
    if (h.SizeImage > dataAvailable) Invalid();
    l.DataBytes = h.SizeImage ? h.SizeImage : dataAvailable;
    const int64_t storeRow = RowBytesFor(l.Width, StorageBits(l.Format));
    // Data beyond the largest store allows every store already.
    const int64_t allowed = RleExpansionLimit * std::min(l.DataBytes, MaxBitmapStoreBytes) + RleExpansionAllowance;
    if (storeRow > allowed / l.Height) Invalid();
  } else {
    if (l.FileRowBytes > dataAvailable / l.Height) Invalid();
    l.DataBytes = l.FileRowBytes * l.Height;
  }
  CheckedStoreBytes(l.Width, l.Height, StorageBits(l.Format));
  return l;
}

void ReadPalette(TStream& Stream, int64_t Start, const RawHeader& h, const Layout& l, TBitmap& Target) {
  if (l.PaletteCount == 0) return;
  Stream.SetPosition(Start + h.PaletteOffset);
  uint8_t raw[256 * 4];
  Stream.ReadBuffer(raw, int64_t(l.PaletteCount) * h.PaletteEntryBytes);
  PALETTEENTRY entries[256];
  for (int i = 0; i < l.PaletteCount; ++i) {
    const uint8_t* p = raw + i * h.PaletteEntryBytes;
    entries[i] = {p[2], p[1], p[0], 0};
  }
  Target.SetPalette(CreatePaletteFromEntries(entries, l.PaletteCount));
}

// One channel of a bit-field pixel scaled to 8 bits.
struct Channel {
  uint32_t Mask = 0;
  int Shift = 0;
  uint64_t Max = 0;
  explicit Channel(uint32_t mask) : Mask(mask) {
    if (!mask) return;
    Shift = std::countr_zero(mask);
    Max = (uint64_t(1) << std::bit_width(mask >> Shift)) - 1;
  }
  uint8_t Of(uint32_t pixel) const {
    if (!Max) return 0;
    const uint64_t v = (pixel & Mask) >> Shift;
    return static_cast<uint8_t>((v * 255 + Max / 2) / Max);
  }
};

void ReadRows(TStream& Stream, const RawHeader& h, const Layout& l, TBitmap& Target) {
  const Channel red(h.Masks[0]), green(h.Masks[1]), blue(h.Masks[2]);
  const int64_t step = l.FileBits / 8;
  // Masked rows are read a slice at a time: a row of 32-bit words is a third
  // larger than the row it fills.
  std::vector<uint8_t> fileSlice;
  if (l.How == Coding::MaskedRows) fileSlice.resize(static_cast<size_t>(SlicePixels(l.Width) * step));
  const int64_t padding = l.FileRowBytes - l.Width * step;
  for (int i = 0; i < l.Height; ++i) {
    uint8_t* row = Target.ScanLine(l.TopDown ? i : l.Height - 1 - i);
    if (l.How == Coding::Rows) {
      Stream.ReadBuffer(row, l.FileRowBytes);
      continue;
    }
    ForEachSlice(0, l.Width, [&](int64_t x0, int n) {
      Stream.ReadBuffer(fileSlice.data(), n * step);
      for (int64_t k = 0; k < n; ++k) {
        const uint8_t* p = fileSlice.data() + k * step;
        const uint32_t pixel = step == 2 ? U16(p) : U32(p);
        uint8_t* out = row + 3 * (x0 + k);
        out[0] = blue.Of(pixel);
        out[1] = green.Of(pixel);
        out[2] = red.Of(pixel);
      }
    });
    if (padding > 0) Stream.ReadBuffer(fileSlice.data(), padding);
  }
}

// Runs, escapes and deltas as the format defines them. What falls beyond the
// bitmap's edge is dropped, as other readers drop it: a widely used converter
// encodes each row's padding as pixels, and some writers end the data after
// the last row without an end of bitmap. Only data that ends before the
// last row is full is the invalid-bitmap error.
// Without Target the data is only judged, as a load would judge it.
void DecodeRle(const uint8_t* Data, size_t Size, const Layout& l, TBitmap* Target) {
  const bool four = l.How == Coding::Rle4;
  const TPixelFormat format = l.Format;
  const size_t n = Size;
  size_t pos = 0;
  // y counts rows from the bottom, as the file stores them (an RLE file is
  // never top-down), so y = Height is past the top row. Both are 64-bit and
  // held at the edge after every step, which moves them by 255 at most, so
  // no width or height near 2^31 lets them wrap.
  int64_t x = 0, y = 0;
  // Draws the pixels of a run that land inside the bitmap; Pixel(i) is the
  // run's i-th pixel, so a cut run keeps its nibbles' order.
  auto draw = [&](int count, auto Pixel) {
    if (y >= l.Height) return;
    if (Target) {
      uint8_t* r = Target->ScanLine(static_cast<int>(l.Height - 1 - y));
      const int64_t inside = std::min<int64_t>(count, l.Width - x);
      for (int64_t i = 0; i < inside; ++i) PutBits(format, r, x + i, Pixel(static_cast<int>(i)));
    }
    x = std::min<int64_t>(x + count, l.Width);
  };
  // Once the top row is full nothing more can be drawn, so what follows (an
  // end of line, the end-of-bitmap marker, stray bytes or nothing) is left
  // unread; data that ends before then is the error.
  auto complete = [&] { return y >= l.Height || (y == l.Height - 1 && x >= l.Width); };
  for (;;) {
    if (complete()) return;
    if (pos + 2 > n) Invalid();
    const uint8_t count = Data[pos], value = Data[pos + 1];
    pos += 2;
    if (count > 0) {
      draw(count, [&](int i) { return four ? ((i & 1) ? value & 15 : value >> 4) : value; });
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        y = std::min<int64_t>(y + 1, l.Height);
        break;
      case 1:  // end of bitmap
        return;
      case 2: {
        if (pos + 2 > n) Invalid();
        x = std::min<int64_t>(x + Data[pos], l.Width);
        y = std::min<int64_t>(y + Data[pos + 1], l.Height);
        pos += 2;
        break;
      }
      default: {
        const size_t bytes = four ? (value + 1) / 2 : value;
        if (pos + bytes > n) Invalid();
        const uint8_t* run = Data + pos;
        draw(value, [&](int i) { return four ? ((i & 1) ? run[i / 2] & 15 : run[i / 2] >> 4) : run[i]; });
        pos += (bytes + 1) & ~size_t(1);  // absolute runs end on a word boundary
        break;
      }
    }
  }
}

}  // namespace

namespace bmpfile {

void Read(TStream& Stream, TBitmap& Target, bool Pixels) {
  const int64_t start = Stream.Position();
  const int64_t available = Stream.Size() - start;
  const RawHeader header = ReadRawHeader(Stream, available);
  const Layout layout = Judge(header, available);

  Target.SetPixelFormat(layout.Format);
  ReadPalette(Stream, start, header, layout, Target);
  if (Pixels) Target.SetSize(layout.Width, layout.Height);
  Stream.SetPosition(start + layout.DataOffset);
  if (layout.How == Coding::Rle8 || layout.How == Coding::Rle4) {
    std::vector<uint8_t> data(static_cast<size_t>(layout.DataBytes));
    Stream.ReadBuffer(data.data(), layout.DataBytes);
    DecodeRle(data.data(), data.size(), layout, Pixels ? &Target : nullptr);
  } else if (Pixels) {
    // Judge has found every row in the stream already: reading them can
    // fail no more.
    ReadRows(Stream, header, layout, Target);
  }
}

void Write(TStream& Stream, const TBitmap& Source) {
  if (Source.Empty()) return;
  const TPixelFormat format = Source.PixelFormat();
  const int bits = StorageBits(format);
  const int width = Source.Width(), height = Source.Height();
  const int64_t rowBytes = Source.RowBytes();
  // 5-6-5 has no plain form in the file: its masks say what the words hold.
  const bool masked = format == pf16bit;

  std::vector<PALETTEENTRY> palette;
  uint32_t clrUsed = 0;
  if (IsPaletteFormat(format)) {
    const int capacity = PaletteCapacity(format);
    const int count = PaletteEntryCount(Source.Palette());
    // A table that holds no entry, or more than the indices reach, is written
    // in full; missing entries are black, as the bitmap reads them.
    const int written = (count == 0 || count > capacity) ? capacity : count;
    palette.assign(static_cast<size_t>(written), PALETTEENTRY{0, 0, 0, 0});
    GetPaletteEntries(Source.Palette(), 0, static_cast<unsigned>(written), palette.data());
    clrUsed = written == capacity ? 0 : static_cast<uint32_t>(written);
  }

  const uint32_t headersBytes = static_cast<uint32_t>(FileHeaderBytes + InfoHeaderBytes + (masked ? 12 : 0) + palette.size() * 4);
  const uint32_t imageBytes = static_cast<uint32_t>(rowBytes * height);
  std::vector<uint8_t> head(headersBytes, 0);
  uint8_t* p = head.data();
  p[0] = 'B';
  p[1] = 'M';
  Put32(p + 2, headersBytes + imageBytes);
  Put32(p + 10, headersBytes);
  p += FileHeaderBytes;
  Put32(p, InfoHeaderBytes);
  Put32(p + 4, static_cast<uint32_t>(width));
  Put32(p + 8, static_cast<uint32_t>(height));
  Put16(p + 12, 1);
  Put16(p + 14, static_cast<uint32_t>(bits));
  Put32(p + 16, masked ? BI_BITFIELDS : BI_RGB);
  Put32(p + 20, imageBytes);
  Put32(p + 32, clrUsed);
  p += InfoHeaderBytes;
  if (masked) {
    Put32(p, 0xF800);
    Put32(p + 4, 0x07E0);
    Put32(p + 8, 0x001F);
    p += 12;
  }
  for (const PALETTEENTRY& e : palette) {
    p[0] = e.peBlue;
    p[1] = e.peGreen;
    p[2] = e.peRed;
    p += 4;
  }
  Stream.WriteBuffer(head.data(), headersBytes);

  // Bottom row first, in blocks of rows so that a file sees few writes.
  const int rowsPerBlock = static_cast<int>(std::max<int64_t>(1, (1 << 20) / rowBytes));
  std::vector<uint8_t> block(static_cast<size_t>(rowBytes * std::min(rowsPerBlock, height)));
  for (int y = height - 1; y >= 0;) {
    int rows = 0;
    for (; rows < rowsPerBlock && y >= 0; ++rows, --y) {
      uint8_t* out = block.data() + rows * rowBytes;
      std::memcpy(out, Source.ScanLine(y), static_cast<size_t>(rowBytes));
      ClearPadding(format, out, width, rowBytes);
    }
    Stream.WriteBuffer(block.data(), rows * rowBytes);
  }
}

}  // namespace bmpfile
