/*
 * Decodes one PNG datastream into a platform bitmap and an optional alpha plane. ReadChunks walks
 * the chunks and hands each known type to its handler, which takes its bytes out of ChunkLeft;
 * whatever a handler leaves is skipped, and ChunkFlags records which chunks have counted.
 * Ancillary chunks are mostly taken only between IHDR and the image data. The first IDAT runs the
 * whole decode: the row handlers are chosen, the cost is checked, the bitmap and one zeroed row
 * block are set up, then each pass's rows are inflated, converted and placed. The inflater pulls
 * its input through FillIDATInput, which follows the IDAT chunks in turn.
 */
#include "PixPNGReadStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "PixInterlace.h"
#include "PixMessages.h"
#include "SFunc.h"
#include "ZeroedBlock.h"

namespace {

// Lengths above this are taken as the end of the data, so ChunkLeft, a signed 32-bit count, always
// holds a chunk's whole length.
constexpr int64_t MaxChunkLength = std::numeric_limits<int32_t>::max();

}  // namespace

const char* CheckPNGHeader(const TPixPNGHeader& Header) {
  const int c = Header.ColorType & 7;  // only the low three bits count
  // Of the eight low-bit values, 1, 5 and 7 are refused; 0, 2, 3, 4 and 6 pass.
  if (c == 1 || c == 5 || c == 7) return PixText::ErrorColorType;
  // Compression, filter and interlace each pass only at 0 or 1.
  if (Header.Compression > 1) return PixText::NoCompression;
  if (Header.Filter > 1) return PixText::NoFilter;
  if (Header.Interlace > 1) return PixText::NoInterlace;
  // Sizes are signed 32-bit throughout the platform; 0 makes no image.
  constexpr uint32_t maxSize = std::numeric_limits<int32_t>::max();
  if (Header.Width == 0 || Header.Width > maxSize || Header.Height == 0 || Header.Height > maxSize)
    return PixText::ErrorImageSize;
  // nullptr means the header is acceptable; the caller raises any message that is returned.
  return nullptr;
}

TPixPNGReadStream::TPixPNGReadStream() {
  // Every palette entry starts opaque; a tRNS lowers only the entries it lists.
  std::memset(AlphaTable, 255, sizeof AlphaTable);
  // The inflater calls FillIDATInput, with this reader as Owner, whenever its input runs dry.
  RowInflater.Owner = this;
  RowInflater.FillProc = FillIDATInput;
}

TPixPNGReadStream::~TPixPNGReadStream() {
  RowInflater.Done();
  FreeRowBuffers();
}

// ------------------------------------------------------------ the load

void TPixPNGReadStream::LoadStream() {
  StartProgress();
  BeginProgressStage(0, 0, 30);

  // Every output is reset first, so a reused reader gives nothing from an earlier load when the
  // new datastream lacks a chunk.
  ActiveAlphaBitmap = nullptr;
  HasAlpha = false;
  Grayscale = false;
  IndexedGray = false;
  Interlaced = 0;
  ColorType = -1;
  RowKey.clear();
  PaletteAlpha = false;
  BackgroundColor = -1;
  TransparentColor = -1;
  SignificantBits = 0;
  Gamma = 0.0;
  std::memset(AlphaTable, 255, sizeof AlphaTable);
  // A record is cleared only when it is lent; the matching chunk handler skips a null one.
  if (TimeRecord) std::memset(TimeRecord, 0, 7);
  if (GifExtensionRecord) std::memset(GifExtensionRecord, 0, 4);
  if (ChromaticityRecord) std::memset(ChromaticityRecord, 0, 8 * sizeof(uint32_t));
  BitDepth = 0;

  if (CheckSignature) {
    uint8_t signature[8] = {};
    ReadBytes(signature, 8);
    // A short stream, a stop, or any signature byte that differs refuses the data before any chunk
    // is read.
    if (EndFlag || StopFlag || std::memcmp(signature, PNGSignature, 8) != 0) throw EPixPNG(PixText::NotPNGFormat);
  }

  // Run on success and on a throw alike.
  auto cleanUp = [this] {
    RowInflater.Done();
    FreeRowBuffers();
  };
  try {
    ReadChunks();
    // A palette image whose tRNS came but whose image data did not: no
    // table was analysed, so there is no transparent colour to give.
    if (TransparentColor == PaletteAlphaMarker) TransparentColor = -1;
    // A datastream that ended, stopped or reached IEND before its header or
    // its image data made no image: the bitmap was never set up, so a success
    // would hand back an empty or an old image.
    if (!HeaderOnly && !(ChunkFlags & cfImageDone)) throw EPixPNG(PixText::ReadError);
    // The single transparent colour is set only after a full image read with no alpha plane; a
    // header-only read, a read cut short, or an image with alpha does not set it.
    if (!HeaderOnly && !EndFlag && !StopFlag && !HasAlpha && TransparentColor != -1) {
      Bitmap->SetTransparent(true);
      Bitmap->SetTransparentColor(TransparentColor);
    }
    // Runs after the image so that the bitmap's scan lines hold the final indices, which it maps
    // through AlphaTable.
    if (PaletteAlpha && ActiveAlphaBitmap) FillAlphaFromPalette();
    EndProgress();
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp();
}

void TPixPNGReadStream::ReadChunks() {
  // Stops at the end of the data, at a stop request or at IEND; bytes after IEND are never read.
  while (!EndFlag && !StopFlag && !(ChunkFlags & cfIEND)) {
    const uint32_t length = ReadDWordBE();
    ChunkType = ReadDWordBE();
    // A length or type cut off by the end of the data ends the loop before any handler runs.
    if (EndFlag || StopFlag) break;
    // No file holds a chunk this long: treat it as the end of the data.
    if (length > MaxChunkLength) {
      EndFlag = true;
      break;
    }
    // Handlers subtract what they consume; a handler that returns early leaves the count for
    // SkipChunkRest.
    ChunkLeft = static_cast<int32_t>(length);
    switch (ChunkType) {
      case ChunkIHDR: ReadHeader(); break;
      case ChunkPLTE: ReadPalette(); break;
      case ChunkIDAT: ReadImage(); break;
      case ChunkIEND: ReadEnd(); break;
      case ChunkTRNS: ReadTransparency(); break;
      case ChunkBKGD: ReadBackground(); break;
      case ChunkSBIT: ReadSignificantBits(); break;
      case ChunkGAMA: ReadGamma(); break;
      case ChunkPHYS: ReadPhys(); break;
      case ChunkCHRM: ReadChromaticity(); break;
      case ChunkGIFG: ReadGifExtension(); break;
      case ChunkTIME: ReadTime(); break;
      case ChunkTEXT: ReadText(); break;
      case ChunkTPNG: ReadPrivateChunk(); break;
      default: break;
    }
    if (ChunkLeft > 0) SkipChunkRest();
    ReadDWordBE();  // the CRC, never checked
  }
}

void TPixPNGReadStream::SkipChunkRest() {
  if (ChunkLeft > 0) Skip(ChunkLeft);
  ChunkLeft = 0;
}

bool TPixPNGReadStream::InHeaderPhase() const {
  // True from IHDR until the image data is done, the span in which most ancillary chunks here are
  // accepted.
  return (ChunkFlags & cfIHDR) && !(ChunkFlags & cfImageDone);
}

// ---------------------------------------------------------- the chunks
// Each handler starts with its length check: a chunk shorter than its
// layout is left whole to the loop, which skips it.

void TPixPNGReadStream::ReadHeader() {
  // Checked before the length, so a second IHDR raises even when it is short.
  if (ChunkFlags & cfIHDR) throw EPixPNG(PixText::TwoIHDR);
  if (ChunkLeft < 13) throw EPixPNG(PixText::ErrorImageSize);
  TPixPNGHeader h;
  h.Width = ReadDWordBE();
  h.Height = ReadDWordBE();
  h.BitDepth = ReadByte();
  h.ColorType = ReadByte();
  h.Compression = ReadByte();
  h.Filter = ReadByte();
  h.Interlace = ReadByte();
  // The data ended inside the header: nothing of it counts.
  if (EndFlag) return;
  if (const char* message = CheckPNGHeader(h)) throw EPixPNG(message);

  // CheckPNGHeader limits both sizes to 2^31 - 1, so these casts keep the value.
  Width = static_cast<int32_t>(h.Width);
  Height = static_cast<int32_t>(h.Height);
  BitDepth = h.BitDepth;
  int c = h.ColorType & 7;
  // Bit 4 of the colour type marks an alpha channel: type 6 becomes 2 with HasAlpha, and type 4
  // becomes 0 with HasAlpha, so Grayscale covers both grey kinds.
  if (c & 4) {
    HasAlpha = true;
    c &= ~4;
  }
  Grayscale = c == 0;
  ColorType = c;
  Interlaced = h.Interlace;
  ChunkFlags |= cfIHDR;
  UpdateProgress(0);
  // The 13 header bytes are consumed; the loop skips any excess.
  ChunkLeft -= 13;
}

void TPixPNGReadStream::ReadPalette() {
  // Only the first PLTE inside the header phase counts.
  if (!InHeaderPhase() || (ChunkFlags & cfPLTE)) return;
  // A grey image takes a palette only when it is 8-bit grey with alpha and the private chunk
  // marked it as indexed grey; colour types 2 and 3 always take one.
  if (ColorType == 0 && !(HasAlpha && BitDepth == 8 && IndexedGray)) return;
  // Example: a 770-byte chunk gives 256 entries and leaves 2 bytes for the loop to skip; a chunk
  // under 3 bytes gives 0 entries yet still marks PLTE as read.
  const int n = std::clamp(ChunkLeft / 3, 0, 256);
  if (n > 0) {
    uint8_t rgb[256 * 3];
    ReadBytes(rgb, 3 * n);
    // A palette cut short by the end of the data is not marked as read.
    if (EndFlag) return;
    RGBQUAD* palette = GetPaletteBuffer();
    for (int i = 0; i < n; ++i) {
      palette[i].rgbRed = rgb[3 * i];
      palette[i].rgbGreen = rgb[3 * i + 1];
      palette[i].rgbBlue = rgb[3 * i + 2];
    }
  }
  ChunkLeft -= 3 * n;
  PaletteCount = n;
  ChunkFlags |= cfPLTE;
  UpdateProgress(0);
}

void TPixPNGReadStream::ReadEnd() { ChunkFlags |= cfIEND; }

uint32_t TPixPNGReadStream::ReadGraySample() {
  uint32_t v = ReadWordBE();
  // 16-bit samples keep their high byte, so 0x12AB becomes 0x12; samples of 8 bits or fewer stay
  // as stored.
  if (BitDepth > 8) v >>= 8;
  ChunkLeft -= 2;
  return v;
}

int32_t TPixPNGReadStream::ReadRGBSamples() {
  // Red lands in the low byte, green next and blue above it, with 16-bit samples cut to their high
  // byte: a 16-bit red of 0xAB00 gives 0xAB.
  const int shift = BitDepth > 8 ? 8 : 0;
  const uint32_t r = (ReadWordBE() >> shift) & 0xFF;
  const uint32_t g = (ReadWordBE() >> shift) & 0xFF;
  const uint32_t b = (ReadWordBE() >> shift) & 0xFF;
  ChunkLeft -= 6;
  return static_cast<int32_t>(r | (g << 8) | (b << 16));
}

void TPixPNGReadStream::ReadTransparency() {
  // Images with an alpha channel ignore tRNS.
  if (!InHeaderPhase() || HasAlpha) return;
  switch (ColorType) {
    case 0:
      if (ChunkLeft < 2) return;
      // An invalid sample above 255 spills into the higher bytes, as it always has.
      TransparentColor = static_cast<int32_t>(ReadGraySample() * 0x010101u);
      break;
    case 2:
      if (ChunkLeft < 6) return;
      TransparentColor = ReadRGBSamples();
      break;
    case 3: {
      // Entries beyond the chunk, or beyond the palette read so far, stay 255; the loop skips any
      // bytes past the palette's count.
      const int n = std::min(ChunkLeft, PaletteCount);
      if (n > 0) {
        ReadBytes(AlphaTable, n);
        ChunkLeft -= n;
      }
      // Stands until SetupBitmap or the end of LoadStream turns it into one index, an alpha plane,
      // or no colour.
      TransparentColor = PaletteAlphaMarker;
      break;
    }
    default: return;
  }
  UpdateProgress(0);
}

void TPixPNGReadStream::ReadBackground() {
  if (!InHeaderPhase()) return;
  switch (ColorType) {
    case 0: {
      if (ChunkLeft < 2) return;
      const uint32_t v = ReadGraySample();
      // For indexed grey the sample is a palette index; otherwise it is spread into all three
      // bytes, as a grey tRNS is.
      BackgroundColor = static_cast<int32_t>(IndexedGray ? (v | PaletteIndexFlag) : (v | (v << 8) | (v << 16)));
      break;
    }
    case 2:
      if (ChunkLeft < 6) return;
      BackgroundColor = ReadRGBSamples();
      break;
    case 3:
      if (ChunkLeft < 1) return;
      // The index keeps PaletteIndexFlag so that it is not taken for a colour.
      BackgroundColor = ReadByte() | PaletteIndexFlag;
      ChunkLeft -= 1;
      break;
    default: return;
  }
  UpdateProgress(0);
}

void TPixPNGReadStream::ReadSignificantBits() {
  // Taken only for colour types 2 and 3, and only before PLTE.
  if (!InHeaderPhase() || (ChunkFlags & cfPLTE) || (ColorType != 2 && ColorType != 3)) return;
  // With alpha, all four bytes must be there before any of them is read.
  if (ChunkLeft < (HasAlpha ? 4 : 3)) return;
  const uint32_t r = ReadByte(), g = ReadByte(), b = ReadByte();
  SignificantBits = r | (g << 8) | (b << 16);
  ChunkLeft -= 3;
  if (HasAlpha) {
    SignificantBits |= static_cast<uint32_t>(ReadByte()) << 24;
    ChunkLeft -= 1;
  }
  UpdateProgress(0);
}

void TPixPNGReadStream::ReadGamma() {
  if (!InHeaderPhase() || (ChunkFlags & cfPLTE) || ChunkLeft < 4) return;
  // The stored value is gamma times 100000, so 45455 reads as 0.45455.
  Gamma = ReadDWordBE() / 100000.0;
  ChunkLeft -= 4;
  UpdateProgress(0);
}

void TPixPNGReadStream::ReadPhys() {
  // Unlike gAMA and sBIT, pHYs is taken after PLTE as well.
  if (!InHeaderPhase() || ChunkLeft < 9) return;
  PhysX = static_cast<int32_t>(ReadDWordBE());
  PhysY = static_cast<int32_t>(ReadDWordBE());
  PhysUnit = ReadByte();
  ChunkLeft -= 9;
  UpdateProgress(0);
}

void TPixPNGReadStream::ReadChromaticity() {
  // Only a chunk of exactly 32 bytes, eight 32-bit values, fills the lent record.
  if (!InHeaderPhase() || (ChunkFlags & cfPLTE) || ChunkLeft != 32 || !ChromaticityRecord) return;
  for (int i = 0; i < 8; ++i) ChromaticityRecord[i] = ReadDWordBE();
  ChunkLeft -= 32;
  UpdateProgress(0);
}

void TPixPNGReadStream::ReadGifExtension() {
  if (!InHeaderPhase() || (ChunkFlags & cfPLTE) || ChunkLeft != 4 || !GifExtensionRecord) return;
  ReadBytes(GifExtensionRecord, 4);
  ChunkLeft -= 4;
  UpdateProgress(0);
}

void TPixPNGReadStream::ReadTime() {
  // Taken wherever it stands, even after the image data, but only at exactly 7 bytes.
  if (ChunkLeft != 7 || !TimeRecord) return;
  const uint16_t year = ReadWordBE();
  std::memcpy(TimeRecord, &year, 2);  // the machine's own byte order
  ReadBytes(TimeRecord + 2, 5);
  ChunkLeft -= 7;
  UpdateProgress(0);
}

void TPixPNGReadStream::ReadText() {
  const int32_t n = ChunkLeft;
  if (n <= 0) return;
  // The buffer is earned by the data: a length beyond it is the end of the data.
  if (n > DataSize - ReadCount) {
    EndFlag = true;
    return;
  }
  // The whole chunk is consumed, whatever its keyword.
  std::vector<char> text(static_cast<size_t>(n));
  ReadBytes(text.data(), n);
  ChunkLeft = 0;
  const auto zero = std::find(text.begin(), text.end(), '\0');
  // Only text with the keyword Comment is kept; text with no zero byte has nothing after its
  // keyword and adds nothing.
  if (std::string(text.begin(), zero) != "Comment") return;
  if (zero != text.end()) {
    const std::string body(zero + 1, text.end());
    if (!body.empty()) {
      // Example: bodies a and b give a CR LF CR LF b CR LF. Each body ends with a line break, and
      // each later body is set off by one more.
      if (!Comment.empty()) Comment += "\r\n";
      Comment += body;
      Comment += "\r\n";
    }
  }
  UpdateProgress(0);
}

void TPixPNGReadStream::ReadPrivateChunk() {
  // Only the first tpNG in the header phase is examined, and it counts as seen even when its magic
  // does not match.
  if (!InHeaderPhase() || (ChunkFlags & cfTpNG) || ChunkLeft < 4) return;
  ChunkFlags |= cfTpNG;
  const uint32_t magic = ReadDWordBE();
  ChunkLeft -= 4;
  if (magic != TpNGMagic || ChunkLeft < 2) return;
  // A non-zero first byte turns the row event on: the key starts as Key and OnGetKey may replace
  // it, and an empty result leaves the event off.
  if (ReadByte() != 0) {
    RowKey = Key;
    if (OnGetKey) OnGetKey(this, RowKey);
  }
  // Indexed grey needs both a second byte of 1 and AcceptIndexedGray.
  if (ReadByte() == 1 && AcceptIndexedGray) IndexedGray = true;
  ChunkLeft -= 2;
}

// ------------------------------------------------------- bitmap set-up

void TPixPNGReadStream::SetupBitmap() {
  // A plain grey image gets a grey ramp for its BitDepth, and the number of entries becomes
  // PaletteCount.
  if (!IndexedGray && ColorType == 0 && BitCount <= 8) PaletteCount = FillGrayRGBQuads(GetPaletteBuffer(), BitDepth);
  // An indexed image without PLTE still gets a palette, an empty one, so every
  // index reads as black instead of picking up whatever palette was there.
  if ((ColorType == 3 || IndexedGray) && !PaletteBuffer) {
    GetPaletteBuffer();
    PaletteCount = 0;
  }

  // Example: an AlphaTable holding 0 at entry 5 and 255 everywhere else gives TransparentColor
  // 0x01000005. Any entry from 1 to 254, two entries of 0, or no entry of 0 gives no colour and a
  // full alpha plane instead.
  if (TransparentColor == PaletteAlphaMarker) {
    const int index = SingleTransparentIndex();
    if (index >= 0) {
      TransparentColor = PaletteIndexFlag | index;
    } else {
      TransparentColor = -1;
      PaletteAlpha = true;
    }
  }

  // Called only after the palette and TransparentColor are settled above.
  TPixCustomGraphicReadStream::SetupBitmap();

  // The alpha plane is 8 bits, with a 256-entry grey ramp and the bitmap's size; without alpha,
  // ActiveAlphaBitmap stays null, which turns alpha handling off for every row.
  if ((HasAlpha || PaletteAlpha) && AlphaBitmap) {
    AlphaBitmap->Assign(nullptr);
    AlphaBitmap->SetTransparent(false);
    AlphaBitmap->SetPixelFormat(pf8bit);
    AlphaBitmap->SetSize(Bitmap->Width(), Bitmap->Height());
    RGBQUAD grey[256];
    FillGrayRGBQuads(grey, 8);
    AlphaBitmap->SetPalette(CreatePaletteFromRGBQuads(grey, 256));
    ActiveAlphaBitmap = AlphaBitmap;
  }
}

int TPixPNGReadStream::SingleTransparentIndex() const {
  // All 256 entries are scanned; entries the tRNS did not list are 255 and do not count.
  int zeros = 0, zeroIndex = 0;
  for (int i = 0; i < 256; ++i) {
    if (AlphaTable[i] == 0) {
      ++zeros;
      zeroIndex = i;
    } else if (AlphaTable[i] != 255) {
      return -1;
    }
  }
  // No zero entry also gives -1, which SetupBitmap turns into a full alpha plane.
  return zeros == 1 ? zeroIndex : -1;
}

void TPixPNGReadStream::FillAlphaFromPalette() {
  const int64_t w = Width;
  for (int y = 0; y < Height; ++y) {
    uint8_t* d = ActiveAlphaBitmap->ScanLine(y);
    const uint8_t* s = Bitmap->ScanLine(y);
    switch (BitCount) {
      case 1:
        // 1-bit indices are read most significant bit first and 4-bit ones high nibble first; each
        // becomes 255 minus its entry's alpha.
        for (int64_t x = 0; x < w; ++x) d[x] = 255 - AlphaTable[(s[x >> 3] >> (7 - (x & 7))) & 1];
        break;
      case 4:
        for (int64_t x = 0; x < w; ++x) d[x] = 255 - AlphaTable[(x & 1) ? (s[x >> 1] & 15) : (s[x >> 1] >> 4)];
        break;
      case 8:
        for (int64_t x = 0; x < w; ++x) d[x] = 255 - AlphaTable[s[x]];
        break;
      default: break;
    }
  }
  // From here on the image reports an alpha plane, as an image with an alpha channel does.
  HasAlpha = true;
}

// Block order: current PNG row, previous PNG row, converted row, then the alpha row; the first
// three each carry 4 spare bytes.
TPixPNGReadStream::TRowBlockLayout TPixPNGReadStream::RowBlockLayout() const {
  // Only the alpha converters write the alpha row; a grey image a bit a pixel
  // must not pay eight times its row for it.
  return {ScanLineSize(Width, RowInflater.BitsPerPixel) + 4, ScanLineSize(Width, BitCount) + 4,
          HasAlpha ? ScanLineSize(Width, 8) : 4};
}

void TPixPNGReadStream::AllocRowBuffers() {
  if (RowBlock) FreeRowBuffers();
  const TRowBlockLayout l = RowBlockLayout();
  // The converted row's size without its spare bytes, which is the count PlaceRow copies.
  ConvertedRowSize = l.ConvertedRow - 4;
  // Zeroed as it comes, so the bytes behind a row's data are never stale and
  // a large block costs only the pages the rows reach.
  RowBlock = AllocZeroed(l.Total());
  if (!RowBlock) throw EOutOfResources(PlatformText::OutOfResources);
  // Nothing in a fresh block is dirty yet, so the first pass clears nothing in PrevRow.
  RowsDirty = 0;
  RowInflater.CurRow = RowBlock;
  RowInflater.PrevRow = RowBlock + l.PngRow;
  ConvertedRow = RowBlock + 2 * l.PngRow;
  AlphaRow = RowBlock + 2 * l.PngRow + l.ConvertedRow;
}

void TPixPNGReadStream::FreeRowBuffers() {
  FreeZeroed(RowBlock);
  RowBlock = nullptr;
}

// ---------------------------------------------------------- image data

void TPixPNGReadStream::SetupRowHandlers() {
  const int d = BitDepth;
  int bitsPerPixel = 0;
  switch (ColorType) {
    case 0:
      if (!HasAlpha) {
        if (d != 1 && d != 2 && d != 4 && d != 8 && d != 16) throw EPixPNG(PixText::ErrorGrayBitdepth);
        // Grey depths map to bitmap depths of 1, 4 or 8: 2-bit rows widen to 4 bits, 16-bit rows
        // narrow to their high bytes, and 1, 4 and 8 bits are used as read.
        BitCount = d == 1 ? 1 : d <= 4 ? 4 : 8;
        RowConverter = d == 2    ? &TPixPNGReadStream::ConvertGray2To4
                       : d == 16 ? &TPixPNGReadStream::ConvertGray16
                                 : &TPixPNGReadStream::ConvertDirect;
        bitsPerPixel = d;
      } else {
        // Grey with alpha at 1, 2 or 4 bits gets its own message; other depths outside 8 and 16
        // get the general one.
        if (d == 1 || d == 2 || d == 4) throw EPixPNG(PixText::NoAlphaChannel);
        if (d != 8 && d != 16) throw EPixPNG(PixText::ErrorGrayBitdepth);
        BitCount = 8;
        RowConverter = d == 8 ? &TPixPNGReadStream::ConvertGrayAlpha8 : &TPixPNGReadStream::ConvertGrayAlpha16;
        bitsPerPixel = 2 * d;
      }
      break;
    case 2: {
      if (d != 8 && d != 16) throw EPixPNG(PixText::ErrorBitDepth);
      const uint32_t rgb = SignificantBits & 0xFFFFFF;
      const bool is555 = rgb == 0x050505, is565 = rgb == 0x050605;
      const int samples = HasAlpha ? 4 : 3;
      // With SBITTo16Bit set, 8-bit colour whose sBIT is 5,5,5 or 5,6,5 goes to a 16-bit bitmap,
      // with BitDepth reporting 15 or 16; any other colour image goes to 24 bits, with BitDepth
      // reporting 24 or 48.
      if (d == 8 && SBITTo16Bit && (is555 || is565)) {
        BitCount = 16;
        BitDepth = is555 ? 15 : 16;
        RowConverter = HasAlpha ? &TPixPNGReadStream::ConvertRGBA8To565 : &TPixPNGReadStream::ConvertRGB8To565;
      } else {
        BitCount = 24;
        BitDepth = 3 * d;
        if (d == 8)
          RowConverter = HasAlpha ? &TPixPNGReadStream::ConvertRGBA8 : &TPixPNGReadStream::ConvertRGB8;
        else
          RowConverter = HasAlpha ? &TPixPNGReadStream::ConvertRGBA16 : &TPixPNGReadStream::ConvertRGB16;
      }
      // Bits in one PNG pixel: 16-bit RGBA, for example, gives 4 × 16 = 64.
      bitsPerPixel = samples * d;
      break;
    }
    case 3:
      if (d != 1 && d != 2 && d != 4 && d != 8) throw EPixPNG(PixText::ErrorBitDepth);
      BitCount = d == 1 ? 1 : d <= 4 ? 4 : 8;
      RowConverter = d == 2 ? &TPixPNGReadStream::ConvertGray2To4 : &TPixPNGReadStream::ConvertDirect;
      bitsPerPixel = d;
      break;
    default: break;  // no IHDR: nothing to convert
  }
  // With no IHDR, the inflater keeps its previous bits per pixel.
  if (bitsPerPixel) RowInflater.BitsPerPixel = bitsPerPixel;

  if (Interlaced == 0) {
    LastPass = 0;
    RowPlacer = &TPixPNGReadStream::PlaceRow;
    AlphaPlacer = &TPixPNGReadStream::PlaceAlphaRow;
  } else {
    LastPass = 6;
    // Interlaced rows need a placer matched to the bitmap's pixel size; 8-bit pixels take the
    // default.
    switch (BitCount) {
      case 1: RowPlacer = &TPixPNGReadStream::PlaceInterlaced1; break;
      case 4: RowPlacer = &TPixPNGReadStream::PlaceInterlaced4; break;
      case 16: RowPlacer = &TPixPNGReadStream::PlaceInterlaced16; break;
      case 24: RowPlacer = &TPixPNGReadStream::PlaceInterlaced24; break;
      default: RowPlacer = &TPixPNGReadStream::PlaceInterlaced8; break;
    }
    AlphaPlacer = &TPixPNGReadStream::PlaceInterlacedAlpha;
  }
}

void TPixPNGReadStream::ReadImage() {
  // Once the image is done, later IDATs are skipped; the decode itself reads the consecutive IDATs
  // through FillIDATInput.
  if (ChunkFlags & cfImageDone) {
    SkipChunkRest();
    return;
  }
  // Handlers are chosen even for a header-only read, which then learns BitCount and BitDepth
  // without decoding.
  SetupRowHandlers();
  if (HeaderOnly) {
    SkipChunkRest();
    ChunkFlags |= cfImageDone;
    return;
  }
  // Image data before any IHDR has no size or kind to decode by: setting the
  // bitmap up empty and calling that a success would hand back a 0 x 0 image.
  if (!(ChunkFlags & cfIHDR)) throw EPixPNG(PixText::ReadError);
  // The cost check comes before the inflater, the bitmap and the row block, so an image that is
  // too large fails before any of them is set up.
  CheckImageCost();
  if (RowInflater.Init() != 0) throw EPixPNG(PixText::ErrorZLIB);
  SetupBitmap();
  AllocRowBuffers();
  try {
    int64_t rowNumber = 1;
    // Progress row numbers start at 1 and run on across all passes; the stage's total is the
    // number of rows the passes hold.
    BeginProgressStage(1, CountPassRows(Interlaced, Bitmap->Height()), 98);
    for (int pass = 0; pass <= LastPass; ++pass) {
      DecodePass(pass, rowNumber);
      if (EndFlag || StopFlag) break;
    }
    ChunkFlags |= cfImageDone;
  } catch (...) {
    // EndImage runs on both paths and releases the inflater and the row block.
    EndImage();
    throw;
  }
  EndImage();
}

namespace {

// The bitmap's own test of a store of Rows rows of RowBytes each.
bool FitsBitmapStore(int64_t RowBytes, int64_t Rows) { return Rows <= 0 || RowBytes <= MaxBitmapStoreBytes / Rows; }

}  // namespace

void TPixPNGReadStream::CheckImageCost() const {
  // The row block is held to the bitmap's limit too; within it every row is
  // below 1 GiB, so the inflater's 32-bit row count cannot wrap.
  const bool alphaBitmap =
      AlphaBitmap && (HasAlpha || (TransparentColor == PaletteAlphaMarker && SingleTransparentIndex() < 0));
  // The alpha test repeats SetupBitmap's: an alpha plane is made for an alpha channel, or for a
  // palette alpha with no single transparent index. Each bitmap store and the row block must fit
  // MaxBitmapStoreBytes.
  if (!FitsBitmapStore(ScanLineSize(Width, BitCount), Height) ||
      (alphaBitmap && !FitsBitmapStore(ScanLineSize(Width, 8), Height)) ||
      RowBlockLayout().Total() > MaxBitmapStoreBytes)
    throw EOutOfResources(PlatformText::OutOfResources);
  // Image data needing more inflated bytes than MaxInflatedBytes allows for the input left is
  // refused before any decode; ImageDataBytes saturates instead of wrapping.
  if (ImageDataBytes(Interlaced, Width, Height, RowInflater.BitsPerPixel) > MaxInflatedBytes(DataSize - ReadCount))
    throw EPixPNG(PixText::ReadError);
}

void TPixPNGReadStream::EndImage() {
  RowInflater.Reset();
  RowInflater.Done();
  FreeRowBuffers();
  // The progress stage is reset, so the next stage starts from zero.
  BeginProgressStage(0, 0, 0);
}

void TPixPNGReadStream::DecodePass(int Pass, int64_t& RowNumber) {
  const int64_t w = Bitmap->Width(), h = Bitmap->Height();
  int64_t rows = h;
  int64_t y = 0, rowStep = 1;
  if (LastPass == 0) {
    // A plain image takes every column of every row, in order.
    PassWidth = w;
    PassByteStart = 0;
    PassByteStep = 1;
  } else {
    const TPixPass& g = PassGeometry(1, Pass);
    // Unit is the bitmap's bytes per pixel for 16 and 24 bits; below that, the byte fields count
    // pixels.
    SetPassColumns(g, w, BitCount == 16 ? 2 : BitCount == 24 ? 3 : 1);
    rows = PassRows(g, h);
    // A pass that the image's width or height leaves empty has no data rows, so it is skipped
    // without reading anything.
    if (PassWidth == 0 || rows == 0) return;
    y = g.RowStart;
    rowStep = g.RowStep;
  }
  TPixRowInflater& inflater = RowInflater;
  // RowLength includes the filter-type byte.
  inflater.RowLength = static_cast<int32_t>(FilteredRowLength(PassWidth, inflater.BitsPerPixel));
  // The first row of each pass filters against a zero row. Only bytes an earlier pass used can be
  // non-zero, so at most RowsDirty bytes are cleared: after a pass of 100-byte rows, a pass of
  // 50-byte rows clears 50.
  std::memset(inflater.PrevRow, 0, static_cast<size_t>(std::min<int64_t>(inflater.RowLength, RowsDirty)));
  RowsDirty = std::max<int64_t>(RowsDirty, inflater.RowLength);
  // The row event runs only with a key set by the private chunk and a handler assigned.
  const bool rowEvent = !RowKey.empty() && OnDecodeRow;
  // A plain image is converted straight into its scan lines.
  const bool direct = LastPass == 0;
  // The block's own alpha row is kept here, because AlphaRow is pointed at scan lines below.
  uint8_t* const blockAlphaRow = AlphaRow;

  for (int64_t i = 0; i < rows; ++i) {
    uint8_t* dest = Bitmap->ScanLine(static_cast<int>(y));
    uint8_t* alphaDest = ActiveAlphaBitmap ? ActiveAlphaBitmap->ScanLine(static_cast<int>(y)) : nullptr;
    // A row the inflater cannot deliver whole raises ReadError.
    if (inflater.ReadRow() < 0) throw EPixPNG(PixText::ReadError);
    if (rowEvent) {
      // The handler changes CurRow in place, so the row as inflated is saved in PrevRow first and
      // the next row unfilters against it; the swap below is then skipped.
      std::memcpy(inflater.PrevRow, inflater.CurRow, static_cast<size_t>(inflater.RowLength));
      OnDecodeRow(this, inflater.CurRow + 1, inflater.RowLength - 1, static_cast<int32_t>(RowNumber - 1), RowKey);
    }
    if (direct) {
      ConvertedRow = dest;
      // Without an alpha plane, the converters still write alpha, into the block's spare row.
      AlphaRow = alphaDest && HasAlpha ? alphaDest : blockAlphaRow;
    }
    // A converter returns either CurRow + 1 or ConvertedRow. In a plain image ConvertedRow is the
    // scan line itself, so a converted row reaches PlaceRow with Src equal to Dest and nothing is
    // copied.
    const uint8_t* src = (this->*RowConverter)();
    (this->*RowPlacer)(dest, src);
    if (alphaDest && HasAlpha) (this->*AlphaPlacer)(alphaDest, AlphaRow);
    // The row just read becomes the previous row for the next one.
    if (!rowEvent) std::swap(inflater.CurRow, inflater.PrevRow);
    y += rowStep;
    // Progress is reported every fourth row (2, 6, 10 and so on), or every row when the image is
    // under four rows high.
    if (RowNumber % 4 == 2 || h < 4) UpdateProgress(RowNumber);
    ++RowNumber;
    // A stop ends the pass after the current row, and ReadImage then leaves the passes.
    if (StopFlag) break;
  }
}

// ----------------------------------------------------------- converters
// Each reads the PassWidth pixels after the filter-type byte of CurRow; 16-bit
// samples keep their high byte; alpha goes out as 255 minus the alpha.

const uint8_t* TPixPNGReadStream::ConvertDirect() { return RowInflater.CurRow + 1; }

const uint8_t* TPixPNGReadStream::ConvertGray2To4() {
  const uint8_t* s = RowInflater.CurRow + 1;
  uint8_t* d = ConvertedRow;
  // Four 2-bit pixels per byte become two bytes of nibbles. Example: 0xE4, holding pixels 3, 2, 1,
  // 0, gives 0x32 and 0x10; a partial last byte is converted whole.
  const int64_t n = (int64_t{PassWidth} + 3) / 4;
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t v = s[i];
    d[2 * i] = static_cast<uint8_t>(((v >> 6) << 4) | ((v >> 4) & 3));
    d[2 * i + 1] = static_cast<uint8_t>((((v >> 2) & 3) << 4) | (v & 3));
  }
  return ConvertedRow;
}

// Colours samples a pixel (grey, or red, green and blue, which go out as
// blue, green, red), SampleBytes bytes each, then an alpha sample when Alpha.
template <int Colours, int SampleBytes, bool Alpha>
const uint8_t* TPixPNGReadStream::ConvertSamples() {
  // Example: 16-bit RGB has a stride of 6 and takes s[4], s[2] and s[0], the high bytes of blue,
  // green and red.
  constexpr int stride = (Colours + (Alpha ? 1 : 0)) * SampleBytes;
  const uint8_t* __restrict s = RowInflater.CurRow + 1;
  uint8_t* __restrict d = ConvertedRow;
  uint8_t* __restrict a = AlphaRow;
  const int64_t n = PassWidth;
  for (int64_t i = 0; i < n; ++i, s += stride, d += Colours) {
    if constexpr (Colours == 3) {
      d[0] = s[2 * SampleBytes];
      d[1] = s[SampleBytes];
      d[2] = s[0];
    } else {
      d[0] = s[0];
    }
    // An alpha of 200 goes out as 55.
    if constexpr (Alpha) a[i] = static_cast<uint8_t>(255 - s[Colours * SampleBytes]);
  }
  return ConvertedRow;
}

const uint8_t* TPixPNGReadStream::ConvertGray16() { return ConvertSamples<1, 2, false>(); }
const uint8_t* TPixPNGReadStream::ConvertGrayAlpha8() { return ConvertSamples<1, 1, true>(); }
const uint8_t* TPixPNGReadStream::ConvertGrayAlpha16() { return ConvertSamples<1, 2, true>(); }
const uint8_t* TPixPNGReadStream::ConvertRGB8() { return ConvertSamples<3, 1, false>(); }
const uint8_t* TPixPNGReadStream::ConvertRGB16() { return ConvertSamples<3, 2, false>(); }
const uint8_t* TPixPNGReadStream::ConvertRGBA8() { return ConvertSamples<3, 1, true>(); }
const uint8_t* TPixPNGReadStream::ConvertRGBA16() { return ConvertSamples<3, 2, true>(); }

namespace {

inline void Store565(uint8_t* d, uint8_t r, uint8_t g, uint8_t b) {
  // Packs 5-6-5 bits into a little-endian word: pure red, 255, 0, 0, gives 0xF800, stored as 0x00
  // then 0xF8.
  const unsigned w = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
  d[0] = static_cast<uint8_t>(w);
  d[1] = static_cast<uint8_t>(w >> 8);
}

}  // namespace

const uint8_t* TPixPNGReadStream::ConvertRGB8To565() {
  const uint8_t* s = RowInflater.CurRow + 1;
  const int64_t n = PassWidth;
  // Samples are read in the order red, green, blue; each pixel takes two bytes of ConvertedRow.
  for (int64_t i = 0; i < n; ++i, s += 3) Store565(ConvertedRow + 2 * i, s[0], s[1], s[2]);
  return ConvertedRow;
}

const uint8_t* TPixPNGReadStream::ConvertRGBA8To565() {
  const uint8_t* s = RowInflater.CurRow + 1;
  const int64_t n = PassWidth;
  for (int64_t i = 0; i < n; ++i, s += 4) {
    Store565(ConvertedRow + 2 * i, s[0], s[1], s[2]);
    AlphaRow[i] = static_cast<uint8_t>(255 - s[3]);
  }
  return ConvertedRow;
}

// -------------------------------------------------------------- placers

void TPixPNGReadStream::PlaceRow(uint8_t* Dest, const uint8_t* Src) {
  // ConvertedRowSize covers the whole scan line, so a plain row replaces the line.
  if (Src != Dest) std::memcpy(Dest, Src, static_cast<size_t>(ConvertedRowSize));
}

void TPixPNGReadStream::PlaceInterlaced1(uint8_t* Dest, const uint8_t* Src) {
  int64_t x = PassByteStart;
  for (int64_t k = 0; k < PassWidth; ++k, x += PassByteStep) {
    // x counts pixels of the scan line and k pixels of the pass; each bit is set or cleared on its
    // own, so the bits other passes own in that byte are kept.
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
    if ((Src[k >> 3] >> (7 - (k & 7))) & 1)
      Dest[x >> 3] |= mask;
    else
      Dest[x >> 3] &= static_cast<uint8_t>(~mask);
  }
}

void TPixPNGReadStream::PlaceInterlaced4(uint8_t* Dest, const uint8_t* Src) {
  int64_t x = PassByteStart;
  for (int64_t k = 0; k < PassWidth; ++k, x += PassByteStep) {
    const uint8_t v = (k & 1) ? (Src[k >> 1] & 15) : (Src[k >> 1] >> 4);
    uint8_t& d = Dest[x >> 1];
    // An odd x is the low nibble; the other nibble, which belongs to another pass, is kept.
    d = (x & 1) ? static_cast<uint8_t>((d & 0xF0) | v) : static_cast<uint8_t>((d & 0x0F) | (v << 4));
  }
}

void TPixPNGReadStream::PlaceInterlaced8(uint8_t* Dest, const uint8_t* Src) {
  int64_t x = PassByteStart;
  for (int64_t k = 0; k < PassWidth; ++k, x += PassByteStep) Dest[x] = Src[k];
}

void TPixPNGReadStream::PlaceInterlaced16(uint8_t* Dest, const uint8_t* Src) {
  int64_t x = PassByteStart;
  for (int64_t k = 0; k < PassWidth; ++k, x += PassByteStep) {
    // Here x and its step count bytes, two per pixel.
    Dest[x] = Src[2 * k];
    Dest[x + 1] = Src[2 * k + 1];
  }
}

void TPixPNGReadStream::PlaceInterlaced24(uint8_t* Dest, const uint8_t* Src) {
  int64_t x = PassByteStart;
  for (int64_t k = 0; k < PassWidth; ++k, x += PassByteStep) {
    Dest[x] = Src[3 * k];
    Dest[x + 1] = Src[3 * k + 1];
    Dest[x + 2] = Src[3 * k + 2];
  }
}

void TPixPNGReadStream::PlaceAlphaRow(uint8_t* Dest, const uint8_t* Src) {
  // The alpha plane is one byte per pixel, so PassWidth bytes fill the line.
  if (Src != Dest) std::memcpy(Dest, Src, static_cast<size_t>(PassWidth));
}

void TPixPNGReadStream::PlaceInterlacedAlpha(uint8_t* Dest, const uint8_t* Src) {
  // The alpha plane uses the column fields, because its pixels are always one byte each while the
  // byte fields follow the image's pixel size.
  int64_t x = PassColStart;
  for (int64_t k = 0; k < PassWidth; ++k, x += PassColStep) Dest[x] = Src[k];
}

// ------------------------------------------------------ the IDAT chunks

int32_t FillIDATInput(TPixRowInflater& Inflater) {
  TPixPNGReadStream& r = *Inflater.Owner;
  // Loops past finished and empty IDAT chunks; each turn reads the last chunk's CRC and the next
  // chunk's header.
  while (r.ChunkLeft <= 0) {
    r.Skip(4);  // the CRC of the chunk just finished
    const uint32_t length = r.ReadDWordBE();
    r.ChunkType = r.ReadDWordBE();
    if (r.EndFlag || r.StopFlag) return -1;
    if (length > MaxChunkLength) {
      r.EndFlag = true;
      return -1;
    }
    r.ChunkLeft = static_cast<int32_t>(length);
    // Any chunk other than IDAT ends the input, with its length left in ChunkLeft.
    if (r.ChunkType != ChunkIDAT) return -1;
  }
  // At most one input buffer's worth is supplied per call.
  const int32_t n = std::min(r.ChunkLeft, Inflater.InBufferSize);
  // With no read buffer and the slice already in memory, the inflater reads from the stream's own
  // bytes, and Skip only moves the position.
  if (!r.Buffer && n <= r.BufferLeft) {
    // Read in place: the memory stream holds the slice already.
    Inflater.Stream.next_in = const_cast<Bytef*>(r.BufferPos);
    Inflater.Stream.avail_in = static_cast<uInt>(n);
    r.Skip(n);
  } else {
    Inflater.Stream.next_in = Inflater.InBuffer;
    Inflater.Stream.avail_in = static_cast<uInt>(n);
    r.ReadBytes(Inflater.InBuffer, n);
  }
  r.ChunkLeft -= n;
  if (r.EndFlag || r.StopFlag) {
    // Input cut short leaves the inflater nothing to read.
    Inflater.Stream.avail_in = 0;  // nothing was copied
    return -1;
  }
  // 0 means input was supplied; -1 means there is none.
  return 0;
}
