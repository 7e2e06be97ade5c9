// Buffered bases of the codec's image readers and writers: bounded byte
// reading and buffered writing over a platform stream, the staged progress
// reckoning both share, and the read and write templates over a bitmap.
// Nothing here raises of its own: the end of the region and a stop request
// are flags that every later call tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Classes.h"
#include "Graphics.h"
#include "WinApi.h"

TPixelFormat BitsToPixelFormat(int Bits);
int PixelFormatToBits(TPixelFormat Format);

// Percent 0 to 100 over stages: 99 points are shared out among the stages
// and the last point comes only with EndProgress.
class TPixProgressStages : public TObject {
 public:
  int32_t ProgressBase = 0;
  int32_t ProgressLast = 0;
  int32_t StageShare = 0;
  int32_t ProgressLeft = 0;
  int64_t StageTotal = 1;
  int32_t StageMode = 0;
  bool StopFlag = false;

  void StartProgress();
  void EndProgress();
  // Answers whether to stop.
  virtual bool DoProgress(int Percent);

 protected:
  // Closes the current stage at its full share and opens one of Share
  // percent of what is left (0 or 100 and above: all of it).
  void OpenStage(int64_t Total, int Share);
  // Reports Done of StageTotal when the percent has grown.
  void ReportStage(int64_t Done);
};

class TPixCustomReadStream : public TPixProgressStages {
 public:
  static constexpr int64_t BufferSize = 65536;

  TPixCustomReadStream() = default;
  TPixCustomReadStream(const TPixCustomReadStream&) = delete;
  TPixCustomReadStream& operator=(const TPixCustomReadStream&) = delete;
  ~TPixCustomReadStream() override = default;

  // Binds Stream from its position on; Size 0 or less means to its end.
  void BeginRead(TStream& Stream, int64_t Size);
  // Frees the buffer and leaves the stream just after the bytes consumed.
  void EndRead();
  void Skip(int64_t Count);
  void ReadBytes(void* Dest, int64_t Count);
  uint8_t ReadByte();
  uint16_t ReadWordBE();
  uint32_t ReadDWordBE();

  // Mode 0 follows ReadCount over the whole region, mode 1 the count passed in.
  void BeginProgressStage(int Mode, int64_t Total, int Share);
  void UpdateProgress(int64_t Count);

  int64_t StageStart = 0;
  int64_t DataSize = 0;
  int64_t ReadCount = 0;
  const uint8_t* BufferPos = nullptr;
  std::unique_ptr<uint8_t[]> Buffer;
  int64_t BufferLeft = 0;
  int64_t StartPosition = 0;
  bool EndFlag = false;
  bool CheckMacBinary = false;
  TStream* SourceStream = nullptr;

 protected:
  // Refills the buffer behind Keep bytes already moved to its start.
  void FillBuffer(int64_t Keep);

 private:
  // True when Count more bytes lie in the region; otherwise sets EndFlag.
  bool Claim(int64_t Count);
  template <int N>
  uint32_t ReadBE();
};

class TPixCustomGraphicReadStream : public TPixCustomReadStream {
 public:
  TPixCustomGraphicReadStream();

  bool DoProgress(int Percent) override;
  // The format reader itself.
  virtual void LoadStream() = 0;
  // Prepares the target bitmap from Width, Height, BitCount and the palette.
  virtual void SetupBitmap();

  // Bitmap nullptr reads the header data only.
  void ReadBitmap(TBitmap* Bitmap, TStream& Stream, int64_t Size);
  // 256 entries, zeroed when first allocated.
  RGBQUAD* GetPaletteBuffer();
  void FreePaletteBuffer();

  std::string Comment;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitCount = 0;
  int32_t BitDepth = 0;
  int32_t PaletteCount = 0;
  int32_t PhysUnit = 0;
  int32_t PhysX = 0;
  int32_t PhysY = 0;
  TBitmap* Bitmap = nullptr;
  std::unique_ptr<RGBQUAD[]> PaletteBuffer;
  bool HeaderOnly = false;
};

class TPixCustomWriteStream : public TPixProgressStages {
 public:
  static constexpr int64_t BufferSize = 65536;
  // Blocks at least this long bypass the buffer.
  static constexpr int64_t DirectWriteSize = 65520;

  TPixCustomWriteStream();
  TPixCustomWriteStream(const TPixCustomWriteStream&) = delete;
  TPixCustomWriteStream& operator=(const TPixCustomWriteStream&) = delete;
  // Frees the buffer without writing it.
  ~TPixCustomWriteStream() override = default;

  void BeginWrite(TStream& Stream);
  void PutBytes(const void* Src, int64_t Count);
  void WriteDWordBE(uint32_t Value);
  void FlushBuffer();
  void EndWrite();

  // Always a stage by count; Mode is not used.
  void BeginProgressStage(int Mode, int64_t Total, int Share);
  void UpdateProgress(int64_t Count);

  int64_t BufferCount = 0;
  std::unique_ptr<uint8_t[]> Buffer;
  uint8_t* BufferPos = nullptr;
  TStream* DestStream = nullptr;
};

class TPixCustomGraphicWriteStream : public TPixCustomWriteStream {
 public:
  bool DoProgress(int Percent) override;
  // The format writer itself.
  virtual void SaveStream() = 0;
  // No protected block: when SaveStream raises, what is still buffered is lost.
  void WriteBitmap(TBitmap& Bitmap, TStream& Stream);

  TBitmap* Bitmap = nullptr;
};
