// The codec's public class: a graphic holding one image in a platform bitmap,
// an optional alpha plane beside it (255 minus the alpha, 8 bits with a grey
// palette) and the PNG settings and chunk values that travel with the image.
// Loading and saving hand the stream to the PNG reader or writer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "Graphics.h"
#include "PixMessages.h"
#include "PixPNGChunks.h"

class TPixPNGReadStream;
class TPixPNGWriteStream;

class TPixPNG : public TGraphic {
 public:
  TPixPNG();
  ~TPixPNG() override;
  TPixPNG(const TPixPNG&) = delete;
  TPixPNG& operator=(const TPixPNG&) = delete;
  const char* ClassName() const override { return "TPixPNG"; }
  static TGraphicClass Class();

  // Another TPixPNG: image, alpha plane and settings (not HasAlpha, BitDepth,
  // Key, CheckMacBinary, GifExtension, SBITTo16Bit or the events); any other
  // graphic: its image alone.
  void Assign(TPersistent* Source) override;
  // A graphic destination receives the current bitmap; the alpha plane and
  // the settings stay behind.
  void AssignTo(TPersistent* Dest) override;

  void Draw(TCanvas& Canvas, const TRect& Rect) override;
  bool GetEmpty() const override;
  int GetWidth() const override;
  int GetHeight() const override;
  // Resize the current bitmaps that are not empty, then signal a change.
  void SetWidth(int Value) override;
  void SetHeight(int Value) override;
  HPALETTE GetPalette() const override;
  void SetPalette(HPALETTE Value) override;
  void SetTransparent(bool Value) override;

  // Reads one PNG from the stream's position into the current bitmaps and
  // copies the chunk values back; a load that raises copies nothing back.
  void LoadFromStream(TStream& Stream) override;
  // Writes the current bitmap (with the alpha plane when HasAlpha) as one PNG.
  void SaveToStream(TStream& Stream) override;
  void LoadFromClipboardFormat(uint16_t Format, uintptr_t Data, HPALETTE Palette) override;
  void SaveToClipboardFormat(uint16_t& Format, uintptr_t& Data, HPALETTE& Palette) override;

  // A picture kept in a form's stored data: the owned bitmaps alone, with
  // the reader's and writer's own defaults for everything not handed over.
  void ReadData(TStream& Stream) override;
  void WriteData(TStream& Stream) override;

  // ExternalBitmap / ExternalAlphaBitmap when set, else the owned ones.
  TBitmap* GetBitmap() const;
  TBitmap* GetAlphaBitmap() const;
  // Takes the bitmap's Transparent flag into the graphic with exactly one
  // change notification.
  void SyncTransparent(TBitmap& Source);

  TBitmap* Bitmap() const { return bitmap_.get(); }
  TBitmap* AlphaBitmap() const { return alphaBitmap_.get(); }

  bool SyncingTransparent = false;
  // Data bytes in each IDAT chunk written; the writer accepts 256 to 100000.
  int32_t IDATSize = 32768;
  // zlib level 0 to 9; anything else is the library's default.
  int32_t CompressionLevel = -1;
  // 0 a filter chosen per row, 1 None, 2 Sub, 3 Up, 4 Average, 5 Paeth.
  uint8_t FilterMode = 1;
  uint8_t Interlaced = 0;
  bool Grayscale = false;
  // Not owned; when set they take the place of the owned bitmaps.
  TBitmap* ExternalAlphaBitmap = nullptr;
  TBitmap* ExternalBitmap = nullptr;
  // Only when set does a save hand the alpha plane to the writer.
  bool HasAlpha = false;
  int32_t BitDepth = 0;
  // Red in the low byte; PaletteIndexFlag marks a palette index; -1 none.
  int32_t BackgroundColor = -1;
  int32_t TransparentColor = -1;
  std::string Comment;
  // Written times 100000, truncated, when that is 16 to 625,000,000, the
  // range decoders accept.
  double Gamma = 0.45455;
  std::string Key;
  // Red in the low byte, then green, blue, alpha.
  uint32_t SignificantBits = 0;
  // 0 not specified, 1 metre; the writer also takes 2 for inches.
  uint8_t PhysUnit = 0;
  int32_t PhysX = 0;
  int32_t PhysY = 0;
  bool CheckMacBinary = true;
  bool StampTime = true;
  // Year (16 bits, host order), month, day, hour, minute, second, UTC.
  std::array<uint8_t, 7> Time{};
  // White x, y, red x, y, green x, y, blue x, y, each times 100000.
  std::array<uint32_t, 8> Chromaticity{};
  // As stored: disposal method, user-input flag, delay (16 bits big-endian).
  std::array<uint8_t, 4> GifExtension{};
  bool SBITTo16Bit = false;
  TPixGetKeyEvent OnGetKey;
  TPixRowEvent OnEncodeRow;
  TPixRowEvent OnDecodeRow;

 private:
  // The records the reader fills in place.
  void LendRecords(TPixPNGReadStream& Reader);
  // What both loads take from the reader (Interlaced only LoadFromStream).
  void CopyBack(const TPixPNGReadStream& Reader);
  // The chunk values both saves hand over, with the three records.
  void HandChunkValues(TPixPNGWriteStream& Writer, const TBitmap& Source) const;

  // A grey image of 1, 2 or 4 bits gives back its tRNS and bKGD as the raw
  // sample in all three bytes, which a save would take for a colour. What
  // the last load gave (or the TPixPNG assigned from) is kept with the
  // palette index it stands for (the bitmap's grey ramp has one entry a
  // sample); a save of the same value from a bitmap of 1 or 4 bits hands the
  // writer that index instead, so the same pixels stay transparent and the
  // background stays.
  struct TLoadedGrayKey {
    int32_t Loaded = -1;
    int32_t Index = -1;
  };
  static TLoadedGrayKey RawGrayKey(const TPixPNGReadStream& Reader, int32_t Value);
  static int32_t KeyForWriter(int32_t Value, const TLoadedGrayKey& Key, const TBitmap& Source);
  TLoadedGrayKey loadedTransparent_, loadedBackground_;

  // Declared in this order so that the alpha plane is freed first.
  std::unique_ptr<TBitmap> bitmap_;
  std::unique_ptr<TBitmap> alphaBitmap_;
};

// The picture-format registry entry "PNG", "PNG Format", counted: only the
// first registration and the last unregistration reach the registry.
void RegisterPNGFormat();
void UnregisterPNGFormat();
