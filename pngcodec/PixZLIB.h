// The zlib row layer: TPixRowInflater pulls filtered rows out of a PNG's
// image data and reconstructs them; TPixRowDeflater filters raw rows and
// compresses them into IDAT-sized buffers. Both are plain records held by
// value in their reader or writer. Operations answer 0 (or zlib's stream-end
// 1) for success and a negative value for failure; each calls back into its
// owner through a routine that answers 0 to go on. Nothing here raises.
#pragma once

#include <zlib.h>

#include <cstdint>

class TPixPNGReadStream;
class TPixPNGWriteStream;

struct TPixRowInflater;
using TPixInflaterFillProc = int32_t (*)(TPixRowInflater& Inflater);

constexpr int32_t PixInflaterInBufferSize = 0x8000;

// The most that Count bytes of zlib data can inflate to. Deflate codes at
// best 258 bytes in two bits, 1032 to 1; the margin covers a stream's first
// bytes, which cannot reach that rate but need not be counted so closely.
constexpr int64_t MaxInflatedBytes(int64_t Count) {
  constexpr int64_t ratio = 1032, margin = 1024;
  if (Count <= 0) return margin;
  return Count > (INT64_MAX - margin) / ratio ? INT64_MAX : Count * ratio + margin;
}

struct TPixRowInflater {
  TPixPNGReadStream* Owner;
  z_stream Stream;
  uint8_t* InBuffer;
  int32_t InBufferSize;
  // Called whenever the input is used up: 0 means input was supplied.
  TPixInflaterFillProc FillProc;
  int32_t RowLength;  // filter-type byte included
  uint8_t* CurRow;
  uint8_t* PrevRow;
  int32_t BitsPerPixel;

  int32_t Init();
  // Safe on a record that was never initialised, and more than once.
  void Done();
  void Reset();
  // Exactly Count bytes into Data. Every call that makes no progress, and
  // every zlib answer other than Z_OK or Z_STREAM_END, ends with a negative
  // answer, so a damaged stream cannot keep the caller looping.
  int32_t Read(uint8_t* Data, int32_t Count);
  // Reconstructs CurRow against PrevRow in place; -1 for a filter type above 4.
  int32_t Unfilter();
  int32_t ReadRow();
};

// The reader's input callback: feeds the inflater from the IDAT chunks that
// follow each other; -1 when no more image data can be had. Lives with the
// reader, which owns the chunk bookkeeping it walks.
int32_t FillIDATInput(TPixRowInflater& Inflater);

struct TPixRowDeflater;
using TPixDeflaterFlushProc = int32_t (*)(TPixRowDeflater& Deflater);

constexpr int32_t PixDeflaterDefaultBufferSize = 0x8000;
constexpr int32_t PixDeflaterMaxBufferSize = 0x3FFFF;

struct TPixRowDeflater {
  TPixPNGWriteStream* Owner;
  z_stream Stream;
  uint8_t* OutBuffer;
  int32_t OutBufferSize;
  // Takes the compressed bytes of OutBuffer; 0 means go on.
  TPixDeflaterFlushProc FlushProc;
  int32_t RowLength;  // filter-type byte included
  uint8_t* CurRow;    // raw row, no filter-type byte
  uint8_t* PrevRow;   // all zero at the start of a pass
  int32_t BitsPerPixel;
  // Low byte: 0 adaptive, 1 None, 2 Sub, 3 Up, 4 Average, 5 Paeth, above None.
  int32_t FilterMode;
  int32_t DepthBasis;
  uint8_t* BestRow;
  uint8_t* TrialRow;
  uint32_t* Histogram;  // 256 counters

  // Level -1 or 0 to 9; a buffer size outside 1 .. 262143 means 32768.
  int32_t Init(int32_t Level, int32_t BufferSize);
  int32_t Write(const uint8_t* Data, int32_t Count);
  int32_t WriteRow();
  // Leaves the filtered row to compress in BestRow.
  void FilterRow();
  // -1: take this filter now; otherwise a score, higher being better. The
  // score is 64-bit: a row of a very wide image scores above 2^31.
  int64_t ScoreRow(const uint8_t* Row);
  int32_t Finish();
  void Done();
};

// The writer's flush callback: one IDAT chunk per call; always 0. Lives with
// the writer, whose chunk framing it uses.
int32_t FlushIDAT(TPixRowDeflater& Deflater);

// The Paeth predictor of the PNG filters; ties go to a, then b. Written
// without branches: on photographs the choice is close to random.
inline uint8_t PaethPredictor(int a, int b, int c) {
  const int bc = b - c, ac = a - c;
  const int pa = bc < 0 ? -bc : bc;         // |p - a|
  const int pb = ac < 0 ? -ac : ac;         // |p - b|
  const int pc = bc + ac < 0 ? -(bc + ac) : bc + ac;  // |p - c|
  const int bOrC = pb <= pc ? b : c;
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : bOrC);
}
