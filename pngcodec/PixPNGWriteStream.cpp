/*
 * Writes a bitmap as a PNG datastream, with an optional 8-bit alpha bitmap beside it that holds
 * 255 minus the alpha. SaveStream checks the source and lets PlanOutput choose the colour type,
 * depth and bits per pixel. It then writes the header and the other chunks in a fixed order, ahead
 * of the image data and IEND, and every chunk is framed by WriteChunk. WriteImage walks the passes
 * of the interlace scheme: ConvertRow puts each source row, or the pass's columns of it, into PNG
 * sample order in the deflater's current row, and the deflater's output reaches the file through
 * FlushIDAT as IDAT chunks. The flags GrayOutput, IndexAsGray and AlphaInUse come from planning
 * and steer the palette, background, transparency and row conversion, so planning must come before
 * any chunk is written.
 */
#include "PixPNGWriteStream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "PixMessages.h"
#include "SFunc.h"
#include "ZeroedBlock.h"

// ============================================================ free functions

void GetPNGSystemTime(uint8_t* Time) {
  // Takes UTC and fills the 7-byte layout WriteTime reads: the year in host byte order in bytes
  // 0–1, then month, day, hour, minute and second.
  SYSTEMTIME now;
  GetSystemTime(&now);
  std::memcpy(Time, &now.wYear, 2);
  Time[2] = static_cast<uint8_t>(now.wMonth);
  Time[3] = static_cast<uint8_t>(now.wDay);
  Time[4] = static_cast<uint8_t>(now.wHour);
  Time[5] = static_cast<uint8_t>(now.wMinute);
  Time[6] = static_cast<uint8_t>(now.wSecond);
}

// Weights 77/150/29 sum to 256, so white 0xFFFFFF gives (255*256)>>8 = 255. The low byte is red.
// The level is 255 at depth 8, 255>>4 = 15 at depth 4, and 1 at depth 1, where any level of 128 or
// more counts as 1.
int32_t ColorToGray(int32_t Depth, int32_t Color) {
  const uint32_t c = static_cast<uint32_t>(Color);
  const int32_t level = static_cast<int32_t>(((c & 0xFF) * 77 + ((c >> 8) & 0xFF) * 150 + ((c >> 16) & 0xFF) * 29) >> 8);
  if (Depth == 1) return level >= 128 ? 1 : 0;
  if (Depth == 4) return level >> 4;
  return level;
}

void StoreDWordBE(uint8_t* Dest, uint32_t Value) {
  Dest[0] = static_cast<uint8_t>(Value >> 24);
  Dest[1] = static_cast<uint8_t>(Value >> 16);
  Dest[2] = static_cast<uint8_t>(Value >> 8);
  Dest[3] = static_cast<uint8_t>(Value);
}

void StoreWordBE(uint8_t* Dest, uint16_t Value) {
  Dest[0] = static_cast<uint8_t>(Value >> 8);
  Dest[1] = static_cast<uint8_t>(Value);
}

// The bytes the deflater has produced are its buffer size less zlib's avail_out; they go out as
// one IDAT chunk, and the answer is always 0.
int32_t FlushIDAT(TPixRowDeflater& Deflater) {
  const int32_t used = Deflater.OutBufferSize - static_cast<int32_t>(Deflater.Stream.avail_out);
  Deflater.Owner->WriteChunk(ChunkIDAT, Deflater.OutBuffer, used);
  return 0;
}

// ============================================================ chunk stream

namespace {

// A colour with PaletteIndexFlag set names a palette entry by its low byte rather than an RGB
// value.
bool IsPaletteIndex(int32_t Color) { return (static_cast<uint32_t>(Color) & PaletteIndexFlag) != 0; }

}  // namespace

TPixPNGWriteStream::TPixPNGWriteStream() {
  // Wires the deflater to this stream so that its output comes back through FlushIDAT.
  RowDeflater.Owner = this;
  RowDeflater.FlushProc = FlushIDAT;
}

TPixPNGWriteStream::~TPixPNGWriteStream() {
  RowDeflater.Done();
  FreeRowBuffers();
}

void TPixPNGWriteStream::SetIDATSize(int32_t Size) {
  // Throws before storing, so an out-of-range size leaves the earlier IDATSize in place.
  if (Size < MinIDATSize || Size > MaxIDATSize) throw EPixPNG(PixText::ErrIDATSize);
  IDATSize = Size;
}

void TPixPNGWriteStream::CheckSource() const {
  if (Bitmap->Empty() || Bitmap->Width() <= 0 || Bitmap->Height() <= 0) throw EPixPNG(PixText::WriteImageSize);
  // Only 0 (none) and 1 are accepted; ConvertRow and the pass tables rely on this.
  if (Interlaced != 0 && Interlaced != 1) throw EPixPNG(PixText::WriteInterlace);
}

void TPixPNGWriteStream::CheckRowLength() const {
  // The deflater and zlib count a filtered row in 32 bits, at the bits a
  // pixel of the output the plan chose.
  if (FilteredRowLength(Bitmap->Width(), RowDeflater.BitsPerPixel) > std::numeric_limits<int32_t>::max())
    throw EPixPNG(PixText::WriteImageSize);
}

void TPixPNGWriteStream::SaveStream() {
  // Resets the per-save flags, so nothing from a previous save leaks into planning.
  AcceptedAlpha = nullptr;
  AlphaInUse = false;
  GrayOutput = false;
  IndexAsGray = false;
  try {
    CheckSource();
    SourceBits = PixelFormatToBits(Bitmap->PixelFormat());
    // 15- and 16-bit sources are written as 8-bit RGB, so they plan like 24-bit ones.
    DepthBasis = (SourceBits == 15 || SourceBits == 16) ? 24 : SourceBits;
    TBitmap* alpha = AlphaBitmap;
    // The alpha bitmap is used only if it is a separate, non-empty 8-bit bitmap of exactly the
    // image's size; otherwise the image is written without alpha.
    if (alpha && alpha != Bitmap && !alpha->Empty() && alpha->Width() == Bitmap->Width() &&
        alpha->Height() == Bitmap->Height() && alpha->PixelFormat() == pf8bit)
      AcceptedAlpha = alpha;
    // An 8-bit image with alpha that is not asked for grey is written as grey+alpha whose grey
    // samples are the raw palette indices.
    IndexAsGray = AllowIndexAsGray && SourceBits == 8 && AcceptedAlpha && !Grayscale;
    PlanOutput();
    CheckRowLength();
    // Only PLTE needs them, and grey output has none.
    IndicesUsed = SourceBits <= 8 && !GrayOutput ? CountIndicesUsed() : 0;

    // Order matters: IHDR first, and PLTE must come before bKGD and tRNS, which may refer to
    // palette indices.
    StartProgress();
    BeginProgressStage(1, 10, 30);
    if (WriteSignature) PutBytes(PNGSignature, sizeof PNGSignature);
    WriteHeader();
    WriteTime();
    WriteComment();
    WriteText("Software", PixPNGSoftware);
    WritePrivateChunk();
    WriteGifExtension();
    WriteGamma();
    WriteChromaticity();
    WriteSignificantBits();
    WritePalette();
    WriteBackground();
    WriteTransparency();
    WritePhys();
    UpdateProgress(10);
    // A stop request between stages ends the save without IEND or EndProgress, but the buffers are
    // still freed below.
    if (!StopFlag) WriteImage();
    if (!StopFlag) {
      WriteChunk(ChunkIEND, nullptr, 0);
      EndProgress();
    }
  } catch (...) {
    // Releases the deflater and row block on any error, then rethrows the original exception.
    RowDeflater.Done();
    FreeRowBuffers();
    throw;
  }
  RowDeflater.Done();
  FreeRowBuffers();
}

void TPixPNGWriteStream::WriteChunk(uint32_t Type, const void* Data, int32_t Length) {
  // Layout is length, type, data, CRC. The CRC covers the big-endian type bytes and the data but
  // not the length.
  WriteDWordBE(static_cast<uint32_t>(Length));
  WriteDWordBE(Type);
  uint8_t type[4];
  StoreDWordBE(type, Type);
  uLong crc = crc32(0, type, 4);
  if (Data && Length > 0) {
    PutBytes(Data, Length);
    crc = crc32(crc, static_cast<const Bytef*>(Data), static_cast<uInt>(Length));
  }
  WriteDWordBE(static_cast<uint32_t>(crc));
}

void TPixPNGWriteStream::PlanOutput() {
  // Grey output caps the basis at 8, so a 24- or 32-bit source asked for grey is written with
  // 8-bit samples.
  if (Grayscale || IndexAsGray) {
    GrayOutput = true;
    if (DepthBasis > 8) DepthBasis = 8;
  }
  HeaderDepth = 8;
  if (GrayOutput) {
    // Only 8-bit grey can carry alpha (colour type 4, 16 bits per pixel); 1- and 4-bit grey drop
    // the accepted alpha, because AlphaInUse stays false.
    if (DepthBasis == 8 && AcceptedAlpha) {
      HeaderColorType = 4;
      AlphaInUse = true;
      RowDeflater.BitsPerPixel = 16;
    } else {
      HeaderDepth = DepthBasis;
      HeaderColorType = 0;
      RowDeflater.BitsPerPixel = DepthBasis;
    }
  } else if (DepthBasis <= 8) {
    HeaderDepth = DepthBasis;
    HeaderColorType = 3;
    RowDeflater.BitsPerPixel = DepthBasis;
  } else if (AcceptedAlpha) {
    HeaderColorType = 6;
    AlphaInUse = true;
    RowDeflater.BitsPerPixel = 32;
  } else {
    HeaderColorType = 2;
    RowDeflater.BitsPerPixel = 24;
  }
  SourceRowBytes = ScanLineSize(Bitmap->Width(), DepthBasis);
  RowDeflater.DepthBasis = DepthBasis;
}

void TPixPNGWriteStream::WriteHeader() {
  uint8_t data[13];
  StoreDWordBE(data, static_cast<uint32_t>(Bitmap->Width()));
  StoreDWordBE(data + 4, static_cast<uint32_t>(Bitmap->Height()));
  data[8] = static_cast<uint8_t>(HeaderDepth);
  data[9] = static_cast<uint8_t>(HeaderColorType);
  data[10] = 0;
  data[11] = 0;
  data[12] = static_cast<uint8_t>(Interlaced);
  WriteChunk(ChunkIHDR, data, sizeof data);
}

void TPixPNGWriteStream::WriteTime() {
  uint8_t t[7];
  // StampTime takes the current time through Clock; otherwise a stored TimeRecord is written, and
  // with neither no tIME chunk is written.
  if (StampTime) {
    Clock(t);
  } else {
    if (!TimeRecord) return;
    std::memcpy(t, TimeRecord, 7);
  }
  uint16_t year;
  std::memcpy(&year, t, 2);
  // Any field outside the tIME ranges drops the chunk; a second of 60 is allowed for a leap
  // second.
  if (year == 0 || t[2] < 1 || t[2] > 12 || t[3] < 1 || t[3] > 31 || t[4] > 23 || t[5] > 59 || t[6] > 60) return;
  // Rewrites the host-order year as big-endian in place.
  StoreWordBE(t, year);
  WriteChunk(ChunkTIME, t, 7);
}

void TPixPNGWriteStream::WriteComment() { WriteText("Comment", Comment); }

void TPixPNGWriteStream::WriteText(const std::string& Keyword, const std::string& Text) {
  // A tEXt text holds no zero byte; decoders end it at the first anyway.
  const std::string body = Text.substr(0, Text.find('\0'));
  // Keywords above 79 bytes and empty texts are skipped silently rather than raising an error.
  if (body.empty() || Keyword.size() > 79) return;
  // A text of 2 GiB could not be framed as one chunk.
  const size_t length = Keyword.size() + 1 + body.size();
  if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return;
  std::string data;
  data.reserve(length);
  data.append(Keyword);
  data.push_back('\0');
  data.append(body);
  WriteChunk(ChunkTEXT, data.data(), static_cast<int32_t>(length));
}

void TPixPNGWriteStream::WritePrivateChunk() {
  uint8_t data[8];
  StoreDWordBE(data, TpNGMagic);
  // The private chunk records two flags: byte 4 says rows were passed to OnEncodeRow, byte 5 that
  // grey samples are palette indices.
  data[4] = EncodeRows() ? 1 : 0;
  data[5] = IndexAsGray ? 1 : 0;
  data[6] = 0;
  data[7] = 0;
  WriteChunk(ChunkTPNG, data, sizeof data);
}

void TPixPNGWriteStream::WriteGifExtension() {
  if (!GifExtensionRecord) return;
  const uint8_t* g = GifExtensionRecord;
  // An all-zero record is treated as absent.
  if ((g[0] | g[1] | g[2] | g[3]) == 0) return;
  WriteChunk(ChunkGIFG, g, 4);
}

void TPixPNGWriteStream::WriteGamma() {
  // Truncated, not rounded. Decoders refuse a stored value below 16 or above
  // 625,000,000 (a gamma below 0.00016 or above 6250): such a value leaves
  // the chunk out.
  const long double g = static_cast<long double>(Gamma) * 100000;
  // Example: Gamma 0.45455 gives 45455. A NaN fails the `>= 16` test and is skipped as well.
  if (!(g >= 16) || g >= 625000001) return;
  uint8_t data[4];
  StoreDWordBE(data, static_cast<uint32_t>(g));
  WriteChunk(ChunkGAMA, data, 4);
}

void TPixPNGWriteStream::WriteChromaticity() {
  // Zero in either of the first two values means no chromaticity record is set.
  if (!ChromaticityRecord || ChromaticityRecord[0] == 0 || ChromaticityRecord[1] == 0) return;
  // The PNG standard allows 31 bits, as for pHYs; one value beyond leaves the chunk out.
  for (int i = 0; i < 8; ++i)
    if (ChromaticityRecord[i] > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return;
  uint8_t data[32];
  for (int i = 0; i < 8; ++i) StoreDWordBE(data + 4 * i, ChromaticityRecord[i]);
  WriteChunk(ChunkCHRM, data, sizeof data);
}

void TPixPNGWriteStream::WriteSignificantBits() {
  // 15- and 16-bit sources override any stored value with their real precision: red 5 in the low
  // byte, green 5 or 6, blue 5, and 8 for alpha when alpha is written.
  if (SourceBits == 15 || SourceBits == 16) {
    SignificantBits = 5 | (SourceBits == 16 ? 6u : 5u) << 8 | 5u << 16;
    if (AlphaInUse) SignificantBits |= 8u << 24;
  }
  // The signed test skips both zero and a value whose top byte has bit 7 set; grey files get no
  // sBIT here, since it would need one grey byte.
  if (static_cast<int32_t>(SignificantBits) <= 0 || GrayOutput) return;
  uint8_t data[4];
  const int count = AlphaInUse ? 4 : 3;
  for (int i = 0; i < count; ++i) {
    data[i] = static_cast<uint8_t>(SignificantBits >> (8 * i));
    // Every sample of the file has 8 bits or fewer.
    if (data[i] < 1 || data[i] > 8) return;
  }
  WriteChunk(ChunkSBIT, data, count);
}

int TPixPNGWriteStream::OutputPalette(RGBQUAD* Quads) const {
  const HPALETTE palette = Bitmap->Palette();
  // Collects the palette entries to write, up to 1 << DepthBasis of them.
  int count = GetPaletteRGBQuads(palette, Quads);
  // A bitmap without a palette is shown as the grey ramp; one whose palette
  // holds no entries (a palette image that had no PLTE) as black.
  if (count <= 0 && !palette) count = FillGrayRGBQuads(Quads, DepthBasis);
  const int limit = 1 << DepthBasis;
  if (count > limit) count = limit;
  // An index beyond the palette shows as black: PLTE holds black entries up
  // to the highest index the pixels use, as a decoder requires, and at
  // least one.
  for (; (count < IndicesUsed || count == 0) && count < limit; ++count) Quads[count] = RGBQUAD{0, 0, 0, 0};
  return count;
}

int32_t TPixPNGWriteStream::CountIndicesUsed() const {
  RGBQUAD quads[256];
  const int limit = 1 << SourceBits;
  // A full palette, or the grey ramp that stands in for none, holds them all.
  const HPALETTE palette = Bitmap->Palette();
  const int count = GetPaletteRGBQuads(palette, quads);
  // Returning 0 means no padding is needed, which also holds for a palette-less bitmap, since its
  // grey ramp is full.
  if (!palette || count >= limit) return 0;
  const int64_t bits = int64_t{Bitmap->Width()} * SourceBits;
  const int64_t whole = bits / 8;
  // The pixels of a last byte that the row's padding shares.
  const uint8_t tailMask = static_cast<uint8_t>(0xFF00 >> (bits % 8));
  int highest = 0;
  // The scan stops early once the largest possible index has been seen.
  for (int y = 0; y < Bitmap->Height() && highest < limit - 1; ++y) {
    const uint8_t* row = Bitmap->ScanLine(y);
    const uint8_t tail = bits % 8 ? static_cast<uint8_t>(row[whole] & tailMask) : 0;
    switch (SourceBits) {
      case 1: {
        uint8_t any = tail;
        for (int64_t i = 0; i < whole; ++i) any |= row[i];
        if (any) highest = 1;
        break;
      }
      case 4: {
        int nibble = tail >> 4;
        for (int64_t i = 0; i < whole; ++i) nibble = std::max({nibble, row[i] >> 4, row[i] & 15});
        highest = std::max(highest, nibble);
        break;
      }
      default: highest = std::max<int>(highest, *std::max_element(row, row + whole)); break;
    }
  }
  // A count, not an index: an all-zero 1-bit image gives 1, so PLTE holds at least entry 0.
  return highest + 1;
}

void TPixPNGWriteStream::WritePalette() {
  // Grey files carry no PLTE, also where their samples are palette indices.
  if (DepthBasis > 8 || GrayOutput) return;
  RGBQUAD quads[256] = {};
  const int count = OutputPalette(quads);
  uint8_t data[768];
  // At most 256 entries are written, filling at most 768 bytes.
  for (int i = 0; i < count; ++i) {
    data[3 * i] = quads[i].rgbRed;
    data[3 * i + 1] = quads[i].rgbGreen;
    data[3 * i + 2] = quads[i].rgbBlue;
  }
  WriteChunk(ChunkPLTE, data, 3 * count);
}

// Rebuilds the output palette on each call so that the answer matches what PLTE actually holds.
int TPixPNGWriteStream::ColorIndex(int32_t Color) const {
  RGBQUAD quads[256] = {};
  const int count = OutputPalette(quads);
  int index;
  if (IsPaletteIndex(Color))
    index = Color & 0xFF;
  else
    index = NearestPaletteIndex(Bitmap->Palette(), Color & 0xFFFFFF);
  // An index PLTE does not hold would make the file unreadable.
  return index >= 0 && index < count ? index : -1;
}

int32_t TPixPNGWriteStream::ColorGray(int32_t Color) const {
  if (IsPaletteIndex(Color) && SourceBits <= 8) {
    // The sample the pixels of that index are written with. An index the
    // pixels cannot carry, or one the palette does not hold, names no pixel.
    const int index = Color & 0xFF;
    if (index >= (1 << SourceBits) || PaletteEntryColor(Bitmap->Palette(), index) == -1) return -1;
    uint8_t table[256] = {};
    FillGrayTable(table);
    // For 1-bit grey the pixels are written as their bits, inverted when the gray table's flag is
    // set, so the index is flipped the same way.
    if (SourceBits == 1) return table[0] == 0xFF ? index ^ 1 : index;
    return table[index];
  }
  return ColorToGray(SourceBits, Color);
}

int TPixPNGWriteStream::ColorBytes(int32_t Color, uint8_t* Data) const {
  if (IndexAsGray) {
    // The samples of this image are palette indices, and so is its background.
    const int index = ColorIndex(Color);
    if (index < 0) return 0;
    StoreWordBE(Data, static_cast<uint16_t>(index));
    return 2;
  }
  if (GrayOutput) {
    const int32_t grey = ColorGray(Color);
    if (grey < 0) return 0;
    StoreWordBE(Data, static_cast<uint16_t>(grey));
    return 2;
  }
  if (SourceBits <= 8) {
    const int index = ColorIndex(Color);
    if (index < 0) return 0;
    Data[0] = static_cast<uint8_t>(index);
    return 1;
  }
  // RGB is written as three 16-bit samples, red first from the low byte. Example: 0x00336699 gives
  // 00 99 00 66 00 33.
  const uint32_t c = static_cast<uint32_t>(Color);
  StoreWordBE(Data, c & 0xFF);
  StoreWordBE(Data + 2, (c >> 8) & 0xFF);
  StoreWordBE(Data + 4, (c >> 16) & 0xFF);
  return 6;
}

void TPixPNGWriteStream::WriteBackground() {
  if (BackgroundColor == -1) return;
  uint8_t data[6];
  const int n = ColorBytes(BackgroundColor, data);
  if (n > 0) WriteChunk(ChunkBKGD, data, n);
}

void TPixPNGWriteStream::WriteTransparency() {
  // A tRNS chunk is not written when an alpha channel already carries transparency.
  if (AlphaInUse || TransparentColor == -1) return;
  uint8_t data[256];
  int n = ColorBytes(TransparentColor, data);
  // A single byte means a palette index.
  if (n == 1) {
    // One alpha per palette entry up to the transparent one.
    const int index = data[0];
    std::memset(data, 255, static_cast<size_t>(index));
    data[index] = 0;
    n = index + 1;
  }
  if (n > 0) WriteChunk(ChunkTRNS, data, n);
}

void TPixPNGWriteStream::WritePhys() {
  if (PhysX <= 0 || PhysY <= 0) return;
  long double x = PhysX, y = PhysY;
  int unit = PhysUnit;
  // Unit 2 is converted by the inch-to-metre factor: 72 becomes 72*10000/254 = 2834.6, written as
  // 2834 with unit 1.
  if (unit == 2) {
    x = x * 100 / 254 * 100;
    y = y * 100 / 254 * 100;
    unit = 1;
  } else if (unit != 0 && unit != 1) {
    unit = 0;  // a unit the format does not know: say none rather than write it
  }
  // Truncated below; what would not fit 31 bits leaves the chunk out.
  const long double limit = static_cast<long double>(std::numeric_limits<int32_t>::max()) + 1;
  if (x >= limit || y >= limit) return;
  uint8_t data[9];
  StoreDWordBE(data, static_cast<uint32_t>(x));
  StoreDWordBE(data + 4, static_cast<uint32_t>(y));
  data[8] = static_cast<uint8_t>(unit);
  WriteChunk(ChunkPHYS, data, sizeof data);
}

// ============================================================== image data

void TPixPNGWriteStream::AllocRowBuffers() {
  FreeRowBuffers();
  const int64_t rowSize = ScanLineSize(Bitmap->Width(), RowDeflater.BitsPerPixel);
  // Pads each row by 8 bytes and rounds to a multiple of 32. Example: rowSize 100 gives 139 & ~31
  // = 128.
  const int64_t a = (rowSize + 39) & ~int64_t{31};
  // Four rows, then the histogram area; the extra 1064 bytes cover the histogram area and up to 31
  // bytes lost to alignment.
  RowBlock = AllocZeroed(4 * a + 1064);
  if (!RowBlock) throw EOutOfResources(PlatformText::OutOfResources);
  // Moves the base up to the next 32-byte boundary. An address ending in 8 is moved by 24; an
  // aligned one is not moved.
  uint8_t* base = RowBlock + ((32 - (reinterpret_cast<uintptr_t>(RowBlock) & 31)) & 31);
  RowDeflater.CurRow = base;
  RowDeflater.PrevRow = base + a;
  RowDeflater.BestRow = base + 2 * a;
  RowDeflater.TrialRow = base + 3 * a;
  RowDeflater.Histogram = reinterpret_cast<uint32_t*>(base + 4 * a);
}

void TPixPNGWriteStream::FreeRowBuffers() {
  FreeZeroed(RowBlock);
  RowBlock = nullptr;
}

void TPixPNGWriteStream::BuildGrayTable() { FillGrayTable(GrayTable); }

void TPixPNGWriteStream::FillGrayTable(uint8_t* Table) const {
  RGBQUAD quads[256] = {};
  const int count = GetPaletteRGBQuads(Bitmap->Palette(), quads);
  if (count <= 0) {
    // Without palette entries the samples are used as they are: an identity table over 1 <<
    // SourceBits values.
    for (int i = 0; i < (1 << SourceBits); ++i) Table[i] = static_cast<uint8_t>(i);
    return;
  }
  auto level = [&](int i) { return quads[i].rgbRed * 77 + quads[i].rgbGreen * 150 + quads[i].rgbBlue * 29; };
  switch (SourceBits) {
    case 1:
      // Only the inversion flag: bits stay bits, a white entry 0 flips them.
      Table[0] = (level(0) >> 8) > (level(1) >> 8) ? 0xFF : 0;
      break;
    case 4:
      // level is at most 255*256 = 65280, so >>12 gives a grey of 0–15 for a 4-bit sample.
      for (int i = 0; i < count && i < 16; ++i) Table[i] = static_cast<uint8_t>(level(i) >> 12);
      break;
    default:
      for (int i = 0; i < count; ++i) Table[i] = static_cast<uint8_t>(level(i) >> 8);
      break;
  }
}

namespace {

inline uint8_t Gray(unsigned r, unsigned g, unsigned b) { return static_cast<uint8_t>((r * 77 + g * 150 + b * 29) >> 8); }

// Widens by repeating the top bits: 31 becomes 248|7 = 255 and 16 becomes 128|4 = 132. Expand6
// does the same for 6 bits, so 63 becomes 255.
inline uint8_t Expand5(unsigned v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
inline uint8_t Expand6(unsigned v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// One loop per layout, specialised on what a pixel carries, so a pixel costs
// no layout test. Src points at the pass's first pixel; Step is in bytes.
template <bool GrayOut, bool WithAlpha, int Bits>
void ConvertWords(uint8_t* __restrict out, const uint8_t* __restrict src, int64_t step, const uint8_t* alpha,
                  int64_t alphaStep, int64_t n) {
  for (int64_t k = 0; k < n; ++k, src += step) {
    const unsigned w = src[0] | (src[1] << 8);
    unsigned r, g;
    // 15-bit pixels are 5-5-5 with red at bit 10; 16-bit pixels are 5-6-5 with red at bit 11. Blue
    // is the low 5 bits in both.
    if (Bits == 15) {
      r = Expand5((w >> 10) & 31);
      g = Expand5((w >> 5) & 31);
    } else {
      r = Expand5(w >> 11);
      g = Expand6((w >> 5) & 63);
    }
    const unsigned b = Expand5(w & 31);
    if (GrayOut) {
      *out++ = Gray(r, g, b);
    } else {
      *out++ = static_cast<uint8_t>(r);
      *out++ = static_cast<uint8_t>(g);
      *out++ = static_cast<uint8_t>(b);
    }
    // The alpha bitmap holds 255 minus the alpha, so it is inverted back for the PNG sample.
    if (WithAlpha) *out++ = static_cast<uint8_t>(255 - alpha[k * alphaStep]);
  }
}

template <bool GrayOut, bool WithAlpha, int Step>
void ConvertBGR(uint8_t* __restrict out, const uint8_t* __restrict src, int64_t step, const uint8_t* alpha,
                int64_t alphaStep, int64_t n) {
  // A Step of 3 or 4 is fixed at compile time for plain rows; 0 uses the runtime step of an
  // interlaced pass.
  const int64_t s = Step ? Step : step;
  for (int64_t k = 0; k < n; ++k, src += s) {
    if (GrayOut) {
      *out++ = Gray(src[2], src[1], src[0]);
    } else {
      // Source bytes are in blue, green, red order; PNG wants red first.
      out[0] = src[2];
      out[1] = src[1];
      out[2] = src[0];
      out += 3;
    }
    if (WithAlpha) *out++ = static_cast<uint8_t>(255 - alpha[k * alphaStep]);
  }
}

using TPixelLoop = void (*)(uint8_t*, const uint8_t*, int64_t, const uint8_t*, int64_t, int64_t);

template <bool GrayOut, bool WithAlpha>
TPixelLoop PickBGR(int64_t step, int sourceBits) {
  if (sourceBits == 15) return ConvertWords<GrayOut, WithAlpha, 15>;
  if (sourceBits == 16) return ConvertWords<GrayOut, WithAlpha, 16>;
  if (step == 3) return ConvertBGR<GrayOut, WithAlpha, 3>;
  if (step == 4) return ConvertBGR<GrayOut, WithAlpha, 4>;
  return ConvertBGR<GrayOut, WithAlpha, 0>;
}

TPixelLoop PickTrueColor(bool grayOut, bool withAlpha, int64_t step, int sourceBits) {
  if (grayOut) return withAlpha ? PickBGR<true, true>(step, sourceBits) : PickBGR<true, false>(step, sourceBits);
  return withAlpha ? PickBGR<false, true>(step, sourceBits) : PickBGR<false, false>(step, sourceBits);
}

}  // namespace

void TPixPNGWriteStream::ConvertRow(const uint8_t* Src, const uint8_t* Alpha) {
  // Any other interlace value writes nothing; CheckSource has already refused such values.
  if (Interlaced != 0 && Interlaced != 1) return;
  uint8_t* out = RowDeflater.CurRow;
  const int64_t n = PassWidth;
  const int64_t x0 = PassColStart, dx = PassColStep;
  const bool plain = Interlaced == 0;
  switch (SourceBits) {
    case 1: {
      if (plain) {
        std::memcpy(out, Src, static_cast<size_t>(SourceRowBytes));
      } else {
        // For an interlaced pass, each kept pixel's bit is taken from column x0 + k*dx and packed
        // densely from the top bit of the output.
        const int64_t bytes = (n + 7) >> 3;
        std::memset(out, 0, static_cast<size_t>(bytes));
        for (int64_t k = 0; k < n; ++k) {
          const int64_t x = x0 + k * dx;
          if (Src[x >> 3] & (0x80 >> (x & 7))) out[k >> 3] |= static_cast<uint8_t>(0x80 >> (k & 7));
        }
      }
      // Inverts whole bytes, including padding bits after the last pixel.
      if (GrayOutput && GrayTable[0] == 0xFF) {
        const int64_t bytes = plain ? SourceRowBytes : (n + 7) >> 3;
        for (int64_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(~out[i]);
      }
      break;
    }
    case 4: {
      int64_t bytes;
      if (plain) {
        bytes = SourceRowBytes;
        std::memcpy(out, Src, static_cast<size_t>(bytes));
      } else {
        bytes = (n + 1) >> 1;
        std::memset(out, 0, static_cast<size_t>(bytes));
        for (int64_t k = 0; k < n; ++k) {
          const int64_t x = x0 + k * dx;
          // An even column is the high nibble and an odd one the low nibble; the same order is
          // used when packing at k.
          const unsigned v = (x & 1) ? Src[x >> 1] & 15 : Src[x >> 1] >> 4;
          out[k >> 1] |= static_cast<uint8_t>((k & 1) ? v : v << 4);
        }
      }
      if (GrayOutput)
        for (int64_t i = 0; i < bytes; ++i)
          out[i] = static_cast<uint8_t>((GrayTable[out[i] >> 4] << 4) | GrayTable[out[i] & 15]);
      break;
    }
    case 8: {
      // Writes the index and the restored alpha for each pixel; Alpha is always set here, because
      // IndexAsGray requires accepted alpha.
      if (IndexAsGray) {
        for (int64_t k = 0; k < n; ++k) {
          const int64_t x = x0 + k * dx;
          *out++ = Src[x];
          *out++ = static_cast<uint8_t>(255 - Alpha[x]);
        }
      } else if (GrayOutput) {
        for (int64_t k = 0; k < n; ++k) {
          const int64_t x = x0 + k * dx;
          *out++ = GrayTable[Src[x]];
          if (Alpha) *out++ = static_cast<uint8_t>(255 - Alpha[x]);
        }
      } else if (plain) {
        std::memcpy(out, Src, static_cast<size_t>(SourceRowBytes));
      } else {
        for (int64_t k = 0; k < n; ++k) out[k] = Src[x0 + k * dx];
      }
      break;
    }
    case 15:
    case 16:
    case 24:
    case 32: {
      // Picks the specialised loop for this layout and starts it at the pass's first byte; alpha
      // is read at columns x0 + k*dx.
      PickTrueColor(GrayOutput, Alpha != nullptr, PassByteStep, SourceBits)(
          out, Src + PassByteStart, PassByteStep, Alpha ? Alpha + x0 : nullptr, dx, n);
      break;
    }
    default:
      break;
  }
}

void TPixPNGWriteStream::WritePass(const TPixPass& Pass, int64_t Height, int64_t& RowNumber) {
  const int64_t width = Bitmap->Width();
  // The width in bytes of one source pixel, for SetPassColumns; packed 1-, 4- and 8-bit rows use
  // 1.
  const int unit = SourceBits == 15 || SourceBits == 16 ? 2 : SourceBits == 24 ? 3 : SourceBits == 32 ? 4 : 1;
  SetPassColumns(Pass, width, unit);
  RowDeflater.RowLength = static_cast<int32_t>(FilteredRowLength(PassWidth, RowDeflater.BitsPerPixel));
  // The first row of a pass has no row above it, so filters that look upward must see zeros.
  std::memset(RowDeflater.PrevRow, 0, static_cast<size_t>(RowDeflater.RowLength));
  for (int64_t y = Pass.RowStart; y < Height; y += Pass.RowStep) {
    const uint8_t* src = Bitmap->ScanLine(static_cast<int>(y));
    const uint8_t* alpha = AlphaInUse ? AcceptedAlpha->ScanLine(static_cast<int>(y)) : nullptr;
    ConvertRow(src, alpha);
    if (EncodeRows())
      OnEncodeRow(this, RowDeflater.CurRow, RowDeflater.RowLength - 1, static_cast<int32_t>(RowNumber - 1), Key);
    // Any answer but 0 means the row did not reach the stream.
    if (RowDeflater.WriteRow() != 0) throw EPixPNG(PixText::WriteError);
    // The row just written becomes the previous row for the next row's filter.
    std::swap(RowDeflater.CurRow, RowDeflater.PrevRow);
    // Progress is reported on every fourth row, or on every row of very short images.
    if (RowNumber % 4 == 2 || Height < 4) UpdateProgress(RowNumber);
    ++RowNumber;
    if (StopFlag) return;
  }
}

void TPixPNGWriteStream::WriteImage() {
  try {
    AllocRowBuffers();
    // The gray table is needed only for palette sources reduced to grey; IndexAsGray writes
    // indices as they are.
    if (GrayOutput && !IndexAsGray && SourceBits <= 8) BuildGrayTable();
    // Out-of-range levels pass -1, zlib's default level.
    const int32_t level = CompressionLevel >= 0 && CompressionLevel <= 9 ? CompressionLevel : -1;
    if (RowDeflater.Init(level, IDATSize) != 0) throw EPixPNG(PixText::WriteError);
    RowDeflater.FilterMode = FilterMode;
    const int32_t height = Bitmap->Height();
    int64_t rowNumber = 1;
    BeginProgressStage(1, CountPassRows(Interlaced, height), 0);
    for (int pass = 0; pass < PassCount(Interlaced) && !StopFlag; ++pass) {
      const TPixPass& p = PassGeometry(Interlaced, pass);
      // Adam7 passes with no pixels for this size are skipped, so no rows are written for them.
      if (PassEmpty(p, Bitmap->Width(), height)) continue;
      WritePass(p, height, rowNumber);
    }
  } catch (...) {
    // The stream is still completed and its last chunk handed on; an error of
    // that chunk's writing takes the place of the first one.
    RowDeflater.Finish();
    RowDeflater.Done();
    FreeRowBuffers();
    throw;
  }
  // Finishing flushes the last compressed data into a final IDAT before IEND can follow; a failure
  // there is raised only after the buffers are freed.
  const int32_t finished = RowDeflater.Finish();
  RowDeflater.Done();
  FreeRowBuffers();
  if (finished != 0) throw EPixPNG(PixText::WriteError);
}
