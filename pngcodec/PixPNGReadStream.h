// The PNG reader: walks the chunks of a datastream into a bitmap and, for
// images with transparency per pixel, an 8-bit alpha bitmap beside it
// (255 minus the alpha). CRCs are never checked and unknown chunks are
// skipped; data that ends between chunks loads as far as it goes.
#pragma once

#include <cstdint>
#include <string>

#include "PixInterlace.h"
#include "PixPNGChunks.h"
#include "PixStream.h"
#include "PixZLIB.h"

// The outcome of IHDR, judged in one place (ReadHeader raises what it answers).
struct TPixPNGHeader {
  uint32_t Width = 0;
  uint32_t Height = 0;
  int BitDepth = 0;
  int ColorType = 0;  // as stored
  int Compression = 0;
  int Filter = 0;
  int Interlace = 0;
};
// nullptr when the header is acceptable, else the message to raise.
const char* CheckPNGHeader(const TPixPNGHeader& Header);

class TPixPNGReadStream : public TPixCustomGraphicReadStream, public TPixPassColumns {
 public:
  enum : uint8_t {
    cfIHDR = 1,
    cfImageDone = 2,
    cfIEND = 4,
    cfPLTE = 8,
    cfTpNG = 16,
  };
  // TransparentColor of a palette image between its tRNS and SetupBitmap.
  static constexpr int32_t PaletteAlphaMarker = 0x01FFFFFF;

  TPixPNGReadStream();
  ~TPixPNGReadStream() override;

  void LoadStream() override;
  void SetupBitmap() override;

  void ReadChunks();
  void SkipChunkRest();
  void ReadHeader();
  void ReadPalette();
  void ReadEnd();
  void ReadTransparency();
  void ReadBackground();
  void ReadSignificantBits();
  void ReadGamma();
  void ReadPhys();
  void ReadChromaticity();
  void ReadGifExtension();
  void ReadTime();
  void ReadText();
  void ReadPrivateChunk();
  void FillAlphaFromPalette();
  void AllocRowBuffers();
  void FreeRowBuffers();

  // Image data.
  void ReadImage();
  void SetupRowHandlers();

  const uint8_t* ConvertDirect();
  const uint8_t* ConvertGray2To4();
  const uint8_t* ConvertGray16();
  const uint8_t* ConvertGrayAlpha8();
  const uint8_t* ConvertGrayAlpha16();
  const uint8_t* ConvertRGB8();
  const uint8_t* ConvertRGB16();
  const uint8_t* ConvertRGBA8();
  const uint8_t* ConvertRGBA16();
  const uint8_t* ConvertRGB8To565();
  const uint8_t* ConvertRGBA8To565();

  void PlaceRow(uint8_t* Dest, const uint8_t* Src);
  void PlaceInterlaced1(uint8_t* Dest, const uint8_t* Src);
  void PlaceInterlaced4(uint8_t* Dest, const uint8_t* Src);
  void PlaceInterlaced8(uint8_t* Dest, const uint8_t* Src);
  void PlaceInterlaced16(uint8_t* Dest, const uint8_t* Src);
  void PlaceInterlaced24(uint8_t* Dest, const uint8_t* Src);
  void PlaceAlphaRow(uint8_t* Dest, const uint8_t* Src);
  void PlaceInterlacedAlpha(uint8_t* Dest, const uint8_t* Src);

  using TRowConverter = const uint8_t* (TPixPNGReadStream::*)();
  using TRowPlacer = void (TPixPNGReadStream::*)(uint8_t* Dest, const uint8_t* Src);

  TPixRowInflater RowInflater{};
  uint8_t* RowBlock = nullptr;
  uint8_t* ConvertedRow = nullptr;
  uint8_t* AlphaRow = nullptr;
  // Bytes of the current chunk's data not yet consumed.
  int32_t ChunkLeft = 0;
  uint32_t ChunkType = 0;
  uint8_t ChunkFlags = 0;
  int32_t LastPass = 0;
  int64_t ConvertedRowSize = 0;
  std::string RowKey;
  bool IndexedGray = false;
  bool HasAlpha = false;
  bool Grayscale = false;
  bool PaletteAlpha = false;
  int32_t Interlaced = 0;
  int32_t ColorType = -1;
  TBitmap* AlphaBitmap = nullptr;
  TBitmap* ActiveAlphaBitmap = nullptr;
  double Gamma = 0.0;
  uint32_t SignificantBits = 0;
  uint8_t* TimeRecord = nullptr;             // 7 bytes
  uint32_t* ChromaticityRecord = nullptr;    // 8 values
  uint8_t* GifExtensionRecord = nullptr;     // 4 bytes
  int32_t BackgroundColor = -1;
  int32_t TransparentColor = -1;
  uint8_t AlphaTable[256];
  TRowConverter RowConverter = nullptr;
  TRowPlacer RowPlacer = nullptr;
  TRowPlacer AlphaPlacer = nullptr;
  bool CheckSignature = true;
  bool AcceptIndexedGray = false;
  bool SBITTo16Bit = false;
  std::string Key;
  TPixGetKeyEvent OnGetKey;
  TPixRowEvent OnDecodeRow;

 private:
  // The grey sample of tRNS and bKGD: its high byte at depth 16, the whole
  // word otherwise.
  uint32_t ReadGraySample();
  // The red, green and blue samples of tRNS and bKGD as a colour: the high
  // byte of each at depth 16, the low byte otherwise.
  int32_t ReadRGBSamples();
  // IHDR read and the image data not yet begun: where most chunks count.
  bool InHeaderPhase() const;
  // The index a palette's tRNS table makes transparent when it names exactly
  // one, all else opaque; -1 when the table needs an alpha bitmap.
  int SingleTransparentIndex() const;
  // The row block's parts: two PNG rows, each long enough for the longest
  // filtered row of any pass, the converted row and the alpha row.
  struct TRowBlockLayout {
    int64_t PngRow, ConvertedRow, AlphaRow;
    int64_t Total() const { return 2 * PngRow + ConvertedRow + AlphaRow; }
  };
  TRowBlockLayout RowBlockLayout() const;
  // Judges, before anything of the image is allocated, what it would cost:
  // stores beyond the bitmap's limit raise EOutOfResources as the bitmap
  // would, and image data the rest of the stream could never inflate to
  // raises the read error the rows would end with.
  void CheckImageCost() const;
  // The row converters that keep the first byte of every sample.
  template <int Colours, int SampleBytes, bool Alpha>
  const uint8_t* ConvertSamples();
  void DecodePass(int Pass, int64_t& RowNumber);
  void EndImage();
  // Leading bytes of the two PNG rows that may hold data: the block comes
  // zeroed, so a pass clears only what an earlier pass wrote.
  int64_t RowsDirty = 0;
};
