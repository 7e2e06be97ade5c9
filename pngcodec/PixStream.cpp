/*
 * Implements the shared stream bases: pixel format and bit count mapping, the staged progress
 * percent, a reader that serves a bounded region of a platform stream, and a buffered writer. The
 * reader reads a memory stream's bytes in place and any other stream through a refill buffer. A
 * read runs BeginRead, reads, then EndRead, which leaves the stream just after the bytes consumed;
 * a write runs BeginWrite, writes, then EndWrite to flush. ReadCount, BufferPos and BufferLeft
 * move together on every read path, and the end and stop flags turn later calls into no-ops.
 */
#include "PixStream.h"

#include <algorithm>
#include <cstring>

TPixelFormat BitsToPixelFormat(int Bits) {
  switch (Bits) {
    case 1: return pf1bit;
    case 4: return pf4bit;
    case 8: return pf8bit;
    case 15: return pf15bit;
    case 16: return pf16bit;
    case 32: return pf32bit;
    // Any count not listed, 24 included, maps to pf24bit.
    default: return pf24bit;
  }
}

int PixelFormatToBits(TPixelFormat Format) {
  switch (Format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit: return 15;
    case pf16bit: return 16;
    case pf32bit: return 32;
    // pfCustom is reckoned as 15 bits; any other unlisted format as 24.
    case pfCustom: return 15;
    default: return 24;
  }
}

// ------------------------------------------------------------ progress

void TPixProgressStages::StartProgress() {
  ProgressBase = 0;
  ProgressLast = 0;
  StageShare = 0;
  // Only 99 points are shared among the stages, so EndProgress alone reports 100.
  ProgressLeft = 99;
  StopFlag = false;
  StopFlag = DoProgress(0);
}

void TPixProgressStages::EndProgress() { StopFlag = DoProgress(100); }

bool TPixProgressStages::DoProgress(int) { return false; }

void TPixProgressStages::OpenStage(int64_t Total, int Share) {
  // The stage being closed counts at its full share, whatever it last reported. Example: a first
  // stage with Share 50 gets 99 x 50 / 100 = 49 points; a next stage with Share 0 gets the
  // remaining 50 on base 49, ending at 99.
  ProgressBase += StageShare;
  ProgressLast = ProgressBase;
  ProgressLeft -= StageShare;
  // A zero total becomes 1 so ReportStage never divides by zero.
  StageTotal = Total == 0 ? 1 : Total;
  StageShare = (Share >= 1 && Share <= 99) ? ProgressLeft * Share / 100 : ProgressLeft;
}

void TPixProgressStages::ReportStage(int64_t Done) {
  // Done at or above the total gives the whole share. Example: share 49, total 200 and Done 100
  // give 100 x 49 / 200 = 24 points.
  const int64_t points = Done < StageTotal ? Done * StageShare / StageTotal : StageShare;
  const int64_t percent = ProgressBase + points;
  // Only growth is reported, so ProgressLast never falls and DoProgress sees each percent once at
  // most.
  if (percent > ProgressLast) {
    ProgressLast = static_cast<int32_t>(percent);
    StopFlag = DoProgress(ProgressLast);
  }
}

// --------------------------------------------------------------- reader

void TPixCustomReadStream::BeginRead(TStream& Stream, int64_t Size) {
  SourceStream = &Stream;
  StartPosition = Stream.Position();
  // Size 0 or less takes everything from the current position to the stream's end.
  DataSize = Size > 0 ? Size : Stream.Size() - StartPosition;
  ReadCount = 0;
  StopFlag = false;
  EndFlag = false;
  BufferLeft = 0;
  BufferPos = nullptr;
  if (DataSize <= 0) {
    EndFlag = true;
    return;
  }
  // A memory stream is read in place: the whole region is one buffer, so Claim keeps every later
  // read inside it and the refill and seek paths below are never taken for it.
  if (auto* memory = dynamic_cast<TMemoryStream*>(&Stream)) {
    BufferPos = memory->Memory() + StartPosition;
    BufferLeft = DataSize;
  } else {
    // The buffer is kept across reads and freed only by EndRead.
    if (!Buffer) Buffer = std::make_unique<uint8_t[]>(BufferSize);
    BufferPos = Buffer.get();
    FillBuffer(0);
  }
  // A MacBinary header is recognised by nothing more than its bytes 0 and 74.
  if (CheckMacBinary && DataSize > 128 && BufferPos[0] == 0 && BufferPos[74] == 0) {
    BufferPos += 128;
    BufferLeft -= 128;
    ReadCount = 128;
  }
}

void TPixCustomReadStream::EndRead() {
  Buffer.reset();
  // On the buffered path the stream has run ahead by whatever is still buffered; seeking to
  // StartPosition + ReadCount undoes that read-ahead.
  if (SourceStream) SourceStream->Seek(StartPosition + ReadCount, soBeginning);
}

void TPixCustomReadStream::FillBuffer(int64_t Keep) {
  // Region bytes not yet fetched: the stream sits just past the consumed bytes and the Keep bytes
  // already held, so both are subtracted.
  const int64_t rest = DataSize - ReadCount - Keep;
  const int64_t n = std::min(BufferSize - Keep, rest);
  if (n > 0) SourceStream->ReadBuffer(Buffer.get() + Keep, n);
  BufferLeft = Keep + std::max<int64_t>(n, 0);
  BufferPos = Buffer.get();
}

bool TPixCustomReadStream::Claim(int64_t Count) {
  // Compared against what is left, so no sum can overflow.
  if (Count > DataSize - ReadCount) {
    EndFlag = true;
    return false;
  }
  return true;
}

void TPixCustomReadStream::Skip(int64_t Count) {
  if (EndFlag || StopFlag) return;
  if (!Claim(Count)) return;
  // A zero or negative count is taken as a stop request rather than as nothing to do.
  if (Count <= 0) {
    StopFlag = true;
    return;
  }
  if (Count <= BufferLeft) {
    BufferPos += Count;
    BufferLeft -= Count;
    ReadCount += Count;
    return;
  }
  // Only the buffered path gets here: the bytes beyond the buffer are seeked over and the next
  // read refills.
  ReadCount += Count;
  SourceStream->Seek(Count - BufferLeft, soCurrent);
  BufferLeft = 0;
}

void TPixCustomReadStream::ReadBytes(void* Dest, int64_t Count) {
  if (EndFlag || StopFlag) return;
  if (Count <= 0) {
    StopFlag = true;
    return;
  }
  if (!Claim(Count)) return;
  auto* out = static_cast<uint8_t*>(Dest);
  // After the buffered bytes are copied, all but the last BufferSize bytes go straight to Dest and
  // FillBuffer loads the last ones, which Claim guarantees exist. Example: 100 buffered and Count
  // 200000 copy 100, read 134364 directly and take the final 65536 from a refill.
  if (Count > BufferLeft) {
    if (BufferLeft > 0) std::memcpy(out, BufferPos, static_cast<size_t>(BufferLeft));
    out += BufferLeft;
    ReadCount += BufferLeft;
    Count -= BufferLeft;
    BufferLeft = 0;
    if (Count >= BufferSize) {
      const int64_t direct = Count - BufferSize;
      SourceStream->ReadBuffer(out, direct);
      out += direct;
      ReadCount += direct;
      Count -= direct;
    }
    FillBuffer(0);
  }
  std::memcpy(out, BufferPos, static_cast<size_t>(Count));
  BufferPos += Count;
  BufferLeft -= Count;
  ReadCount += Count;
}

template <int N>
uint32_t TPixCustomReadStream::ReadBE() {
  if (EndFlag || StopFlag) return 0;
  if (!Claim(N)) return 0;
  // A value straddling the buffer end keeps its leading bytes, moved to the buffer start, and
  // refills behind them.
  if (BufferLeft < N) {
    // Only the buffered path gets here: the memory path always holds the rest.
    if (BufferLeft > 0) std::memmove(Buffer.get(), BufferPos, static_cast<size_t>(BufferLeft));
    FillBuffer(BufferLeft);
  }
  uint32_t v = 0;
  // Bytes are assembled most significant first; after the end or a stop the answer is 0.
  for (int i = 0; i < N; ++i) v = (v << 8) | BufferPos[i];
  BufferPos += N;
  BufferLeft -= N;
  ReadCount += N;
  return v;
}

uint8_t TPixCustomReadStream::ReadByte() { return static_cast<uint8_t>(ReadBE<1>()); }
uint16_t TPixCustomReadStream::ReadWordBE() { return static_cast<uint16_t>(ReadBE<2>()); }
uint32_t TPixCustomReadStream::ReadDWordBE() { return ReadBE<4>(); }

void TPixCustomReadStream::BeginProgressStage(int Mode, int64_t Total, int Share) {
  // Mode 0 measures the whole region by bytes consumed since the stage opened, ignoring the counts
  // UpdateProgress receives.
  if (Mode == 0) {
    Total = DataSize;
    StageStart = ReadCount;
  }
  OpenStage(Total, Share);
  StageMode = Mode;
}

void TPixCustomReadStream::UpdateProgress(int64_t Count) {
  ReportStage(StageMode == 0 ? ReadCount - StageStart : Count);
}

// --------------------------------------------------------------- writer

TPixCustomWriteStream::TPixCustomWriteStream()
    : Buffer(std::make_unique<uint8_t[]>(BufferSize)), BufferPos(Buffer.get()) {}

void TPixCustomWriteStream::BeginWrite(TStream& Stream) {
  DestStream = &Stream;
  BufferPos = Buffer.get();
  BufferCount = 0;
}

void TPixCustomWriteStream::PutBytes(const void* Src, int64_t Count) {
  if (StopFlag) return;
  if (Count <= 0) {
    StopFlag = true;
    return;
  }
  // A long block flushes what is buffered first so the output keeps its order, then skips the
  // copy.
  if (Count >= DirectWriteSize) {
    FlushBuffer();
    DestStream->WriteBuffer(Src, Count);
    return;
  }
  // The test uses >=, so a block that would exactly fill the buffer flushes it first.
  if (BufferCount + Count >= BufferSize) FlushBuffer();
  std::memcpy(BufferPos, Src, static_cast<size_t>(Count));
  BufferPos += Count;
  BufferCount += Count;
}

void TPixCustomWriteStream::WriteDWordBE(uint32_t Value) {
  if (StopFlag) return;
  if (BufferCount + 4 >= BufferSize) FlushBuffer();
  BufferPos[0] = static_cast<uint8_t>(Value >> 24);
  BufferPos[1] = static_cast<uint8_t>(Value >> 16);
  BufferPos[2] = static_cast<uint8_t>(Value >> 8);
  BufferPos[3] = static_cast<uint8_t>(Value);
  BufferPos += 4;
  BufferCount += 4;
}

void TPixCustomWriteStream::FlushBuffer() {
  if (BufferCount == 0) return;
  DestStream->WriteBuffer(Buffer.get(), BufferCount);
  BufferCount = 0;
  BufferPos = Buffer.get();
}

void TPixCustomWriteStream::EndWrite() {
  if (BufferCount > 0) FlushBuffer();
}

void TPixCustomWriteStream::BeginProgressStage(int, int64_t Total, int Share) {
  OpenStage(Total, Share);
  StageMode = 1;
}

void TPixCustomWriteStream::UpdateProgress(int64_t Count) { ReportStage(Count); }
