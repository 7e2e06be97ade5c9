// The PNG writer: one bitmap, with an optional alpha bitmap (255 minus the
// alpha), written as signature, header chunks in a fixed order, IDAT chunks
// of the set size and IEND. The header step plans the output (palette, grey,
// RGB, with or without alpha) from the source's pixel format and the
// settings; the image-data step converts every row to that layout and hands
// it to the row deflater.
#pragma once

#include <cstdint>
#include <string>

#include "PixInterlace.h"
#include "PixPNGChunks.h"
#include "PixStream.h"
#include "PixZLIB.h"

// Fills a 7-byte time record: year (16 bits, host order), month, day, hour,
// minute, second, all UTC.
using TPixClock = void (*)(uint8_t* Time);
void GetPNGSystemTime(uint8_t* Time);
// (R x 77 + G x 150 + B x 29) shr 8, reduced to 1 or 4 bits for those depths.
int32_t ColorToGray(int32_t Depth, int32_t Color);
void StoreDWordBE(uint8_t* Dest, uint32_t Value);
void StoreWordBE(uint8_t* Dest, uint16_t Value);

inline constexpr const char* PixPNGSoftware = "PixPNG ver 3.4";

class TPixPNGWriteStream : public TPixCustomGraphicWriteStream, public TPixPassColumns {
 public:
  static constexpr int32_t MinIDATSize = 256;
  static constexpr int32_t MaxIDATSize = 100000;

  TPixPNGWriteStream();
  ~TPixPNGWriteStream() override;

  void SaveStream() override;
  // Raises EPixPNG outside MinIDATSize .. MaxIDATSize and keeps the old size.
  void SetIDATSize(int32_t Size);
  void WriteChunk(uint32_t Type, const void* Data, int32_t Length);

  // Chooses depth, colour type, grey and alpha output and the bits a pixel
  // of the PNG rows from the source and the settings; WriteHeader writes it.
  void PlanOutput();
  // Chunk writers: each decides by itself whether its chunk is written.
  void WriteHeader();
  void WriteTime();
  void WriteComment();
  // Text is written up to its first zero byte.
  void WriteText(const std::string& Keyword, const std::string& Text);
  void WritePrivateChunk();
  void WriteGifExtension();
  void WriteGamma();
  void WriteChromaticity();
  void WriteSignificantBits();
  void WritePalette();
  void WriteBackground();
  void WriteTransparency();
  void WritePhys();

  // Image data.
  void WriteImage();
  void AllocRowBuffers();
  void FreeRowBuffers();
  void BuildGrayTable();
  void ConvertRow(const uint8_t* Src, const uint8_t* Alpha);

  TPixRowDeflater RowDeflater{};
  int32_t IDATSize = 32768;
  int32_t CompressionLevel = -1;
  int32_t FilterMode = 1;
  int32_t Interlaced = 0;
  bool Grayscale = false;
  int32_t BackgroundColor = -1;
  int32_t TransparentColor = -1;
  std::string Comment;
  double Gamma = 0.0;
  int32_t PhysUnit = 0;
  int32_t PhysX = 0;
  int32_t PhysY = 0;
  uint32_t SignificantBits = 0;
  std::string Key;
  bool AlphaInUse = false;
  bool GrayOutput = false;
  bool IndexAsGray = false;
  uint8_t* RowBlock = nullptr;
  TBitmap* AlphaBitmap = nullptr;
  TBitmap* AcceptedAlpha = nullptr;
  int32_t DepthBasis = 0;
  int32_t SourceBits = 0;
  int64_t SourceRowBytes = 0;
  bool WriteSignature = true;
  bool AllowIndexAsGray = false;
  bool StampTime = true;
  const uint8_t* TimeRecord = nullptr;           // 7 bytes
  const uint32_t* ChromaticityRecord = nullptr;  // 8 values
  const uint8_t* GifExtensionRecord = nullptr;   // 4 bytes
  TPixRowEvent OnEncodeRow;
  uint8_t GrayTable[256] = {};
  int32_t HeaderDepth = 8;
  int32_t HeaderColorType = 2;
  // One more than the highest palette index the pixels use, when the
  // palette is shorter than the depth indexes; else 0.
  int32_t IndicesUsed = 0;
  // The source of tIME's current time; tests pin it.
  TPixClock Clock = GetPNGSystemTime;

 private:
  // Refuses, before any byte is written, what no decoder could read.
  void CheckSource() const;
  void CheckRowLength() const;
  // The entries PLTE carries: the source palette, or a grey ramp when the
  // source has none, padded with black up to IndicesUsed (and to one entry
  // at least), never more than the depth can index. Answers the count.
  int OutputPalette(RGBQUAD* Quads) const;
  int32_t CountIndicesUsed() const;
  // Palette index to grey sample as the pixels are written; for 1 bit only
  // entry 0, the inversion flag.
  void FillGrayTable(uint8_t* Table) const;
  // The palette index a bKGD or tRNS colour names, or -1 for no chunk.
  int ColorIndex(int32_t Color) const;
  // The grey sample of a bKGD or tRNS colour, or -1 for no chunk.
  int32_t ColorGray(int32_t Color) const;
  // 2 bytes for grey, 1 for an index, 6 for RGB; 0 for no chunk.
  int ColorBytes(int32_t Color, uint8_t* Data) const;
  void WritePass(const TPixPass& Pass, int64_t Height, int64_t& RowNumber);
  bool EncodeRows() const { return !Key.empty() && static_cast<bool>(OnEncodeRow); }
};
