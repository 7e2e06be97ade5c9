/*
 * Checks the buffered reader under TPixCustomReadStream through a subclass that logs progress
 * reports. Each test opens a region with BeginRead over a TRecordingStream, whose reads and pos
 * the tests inspect, or over a memory stream, then reads and checks EndFlag, StopFlag and
 * ReadCount and, after EndRead, where the stream was left. A failed read or a stop keeps its flag
 * until the next BeginRead. Progress goes StartProgress, then stages opened by BeginProgressStage
 * and advanced by UpdateProgress, then EndProgress.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "PixStream.h"
#include "TestStreams.h"

namespace {

class Reader : public TPixCustomReadStream {
 public:
  // Logs every percent reported; from stopAt on it answers true, which the reader takes as a stop,
  // while the default -1 never stops.
  bool DoProgress(int Percent) override {
    reports.push_back(Percent);
    return stopAt >= 0 && Percent >= stopAt;
  }
  std::vector<int> reports;
  int stopAt = -1;
};

}  // namespace

// An empty stream, or one already at its end, gives a region of no bytes: BeginRead itself sets
// EndFlag, reads yield 0, and EndRead leaves the stream where it was.
TEST(ReadStream, EmptyRegionSetsTheEndFlagAtOnce) {
  TRecordingStream empty;
  Reader r;
  r.BeginRead(empty, 0);
  EXPECT_TRUE(r.EndFlag);
  EXPECT_EQ(r.Buffer, nullptr);
  EXPECT_EQ(r.ReadByte(), 0);
  EXPECT_EQ(r.ReadDWordBE(), 0u);

  TRecordingStream atEnd(PatternBytes(20));
  atEnd.pos = 20;
  r.BeginRead(atEnd, 0);
  EXPECT_TRUE(r.EndFlag);
  EXPECT_EQ(r.ReadWordBE(), 0);
  r.EndRead();
  EXPECT_EQ(atEnd.pos, 20);
}

// Seven bytes: the second dword needs four with three left, so it yields 0, sets EndFlag and
// consumes nothing, which is why ReadCount stays 4 and EndRead leaves the stream at 4.
TEST(ReadStream, ValuesAreBigEndianAndAFailedReadSticks) {
  TRecordingStream s(std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE});
  Reader r;
  r.BeginRead(s, 0);
  EXPECT_EQ(r.ReadDWordBE(), 0x12345678u);
  EXPECT_EQ(r.ReadDWordBE(), 0u);  // three bytes left
  EXPECT_TRUE(r.EndFlag);
  EXPECT_EQ(r.ReadCount, 4);
  EXPECT_EQ(r.ReadByte(), 0);  // a byte remains, but the end flag holds
  r.EndRead();
  EXPECT_EQ(s.pos, 4);
}

// The buffer holds 65536 bytes: the dword at 65534 takes two bytes from the first fill and two
// from a refill that asks only for the two bytes left.
TEST(ReadStream, AValueStraddlingARefillIsAssembledWhole) {
  std::vector<uint8_t> bytes(65538, 0);
  bytes[65534] = 0xA1, bytes[65535] = 0xB2, bytes[65536] = 0xC3, bytes[65537] = 0xD4;
  TRecordingStream s(bytes);
  Reader r;
  r.BeginRead(s, 0);
  r.Skip(65534);
  EXPECT_EQ(r.ReadDWordBE(), 0xA1B2C3D4u);
  EXPECT_FALSE(r.EndFlag);
  EXPECT_EQ(s.reads, (std::vector<int64_t>{65536, 2}));  // never past the region
  r.EndRead();
  EXPECT_EQ(s.pos, 65538);
}

// A request for zero bytes sets StopFlag, after which reads give 0, copy nothing and Skip adds
// nothing to ReadCount.
TEST(ReadStream, ZeroLengthRequestsStopEverythingUntilTheNextBegin) {
  TRecordingStream s(PatternBytes(10));
  Reader r;
  r.BeginRead(s, 0);
  uint8_t b[4] = {9, 9, 9, 9};
  r.ReadBytes(b, 0);
  EXPECT_TRUE(r.StopFlag);
  EXPECT_EQ(r.ReadByte(), 0);
  r.ReadBytes(b, 2);
  EXPECT_EQ(b[0], 9);
  r.Skip(3);
  EXPECT_EQ(r.ReadCount, 0);

  s.pos = 0;
  r.BeginRead(s, 0);
  EXPECT_FALSE(r.StopFlag);
  r.Skip(10);
  r.Skip(0);  // at the very end of the region, still a stop
  EXPECT_TRUE(r.StopFlag);
  EXPECT_FALSE(r.EndFlag);
}

// BeginRead with 50 bounds the region to 50 bytes, so a skip of 2 after 49 fails whole and
// ReadCount keeps 49.
TEST(ReadStream, NoRequestPassesTheRegion) {
  TRecordingStream s(PatternBytes(100));
  Reader r;
  r.BeginRead(s, 50);
  r.Skip(49);
  r.Skip(2);
  EXPECT_TRUE(r.EndFlag);
  EXPECT_EQ(r.ReadCount, 49);

  r.EndRead();
  uint8_t b[8] = {};
  r.BeginRead(s, 0);  // the rest: bytes 49 to 99
  r.ReadBytes(b, 52);  // one too many: nothing copied, not even what is there
  EXPECT_TRUE(r.EndFlag);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(r.ReadCount, 0);

  // Counts near the 64-bit limit must not wrap around the region test.
  const int64_t huge = std::numeric_limits<int64_t>::max();
  for (int64_t count : {huge, huge - 10, int64_t{1} << 62}) {
    SCOPED_TRACE(count);
    s.pos = 0;
    r.BeginRead(s, 0);
    r.Skip(5);
    r.Skip(count);
    EXPECT_TRUE(r.EndFlag);
    EXPECT_EQ(r.ReadCount, 5);
    s.pos = 0;
    r.BeginRead(s, 0);
    r.Skip(5);
    r.ReadBytes(b, count);
    EXPECT_TRUE(r.EndFlag);
    EXPECT_EQ(r.ReadCount, 5);
  }
}

// Of the 200000 bytes asked, the 10 left in the buffer are copied, 134454 are read straight into
// out, and the last 65536 come through one refill: 10 + 134454 + 65536 = 200000.
TEST(ReadStream, LongReadsGoStraightIntoTheCallersMemory) {
  const std::vector<uint8_t> bytes = PatternBytes(65526 + 200000);
  TRecordingStream s(bytes);
  Reader r;
  r.BeginRead(s, 0);
  r.Skip(65526);  // 10 bytes stay in the buffer
  std::vector<uint8_t> out(200000);
  r.ReadBytes(out.data(), 200000);
  EXPECT_FALSE(r.EndFlag);
  EXPECT_EQ(s.reads, (std::vector<int64_t>{65536, 134454, 65536}));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + 65526));
  EXPECT_EQ(r.ReadCount, 265526);
}

// The skip lands at 150010, past the first fill, and reading resumes there; EndRead leaves the
// stream just after the byte read, at 150011.
TEST(ReadStream, SkipBeyondTheBufferSeeksAndRefillsWhereItLands) {
  const std::vector<uint8_t> bytes = PatternBytes(300000);
  TRecordingStream s(bytes);
  Reader r;
  r.BeginRead(s, 0);
  r.Skip(10);
  r.Skip(150000);
  EXPECT_EQ(r.ReadByte(), bytes[150010]);
  r.EndRead();
  EXPECT_EQ(s.pos, 150011);
}

// Bytes 0 and 74 are zeroed for every row; only a file longer than 128 bytes with the check on
// starts reading at 128.
TEST(ReadStream, MacBinaryHeaderIsPassedOverOnlyWhenItCanBeOne) {
  std::vector<uint8_t> bytes = PatternBytes(70000);
  bytes[0] = 0, bytes[74] = 0;
  struct Row { const char* name; size_t size; bool check; int64_t first; };
  const Row rows[] = {{"long file", bytes.size(), true, 128},
                      {"exactly 128 bytes", 128, true, 0},
                      {"check off", bytes.size(), false, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TRecordingStream s(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(row.size)));
    Reader r;
    r.CheckMacBinary = row.check;
    r.BeginRead(s, 0);
    EXPECT_EQ(r.ReadCount, row.first);
    EXPECT_EQ(r.ReadByte(), bytes[static_cast<size_t>(row.first)]);
  }
  // Nothing repeated or lost at the first refill behind the header.
  TRecordingStream s(bytes);
  Reader r;
  r.CheckMacBinary = true;
  r.BeginRead(s, 0);
  // This puts the next byte at file offset 65535, the last of the first fill behind the header, so
  // the word after it straddles the refill.
  r.Skip(65535 - 128);
  EXPECT_EQ(r.ReadByte(), bytes[65535]);
  EXPECT_EQ(r.ReadWordBE(), bytes[65536] * 256 + bytes[65537]);
}

// Over a memory stream no buffer is allocated and the stream stays at 10 while reading; EndRead
// moves it to 10 + 1 + 5 + 3 = 19.
TEST(ReadStream, MemoryStreamIsReadInPlace) {
  TMemoryStream m;
  const std::vector<uint8_t> bytes = PatternBytes(40);
  m.WriteBuffer(bytes.data(), 40);
  m.SetPosition(10);
  Reader r;
  r.BeginRead(m, 0);
  EXPECT_EQ(r.Buffer, nullptr);
  EXPECT_EQ(r.ReadByte(), 10);
  r.Skip(5);
  uint8_t b[3];
  r.ReadBytes(b, 3);
  EXPECT_EQ(b[2], 18);
  EXPECT_EQ(m.Position(), 10);
  r.EndRead();
  EXPECT_EQ(m.Position(), 19);
}

// Shares: 30 percent of 99 is 29.7, kept as 29; 98 percent of the 70 left is 68; a stage asking 0
// gets the 2 left. Reports: 0 at start, 14 for 500 of 1000 bytes in the 29-point stage, 63 for 29
// plus half of 68, 97 at the full share, 98 within the last stage, 100 from EndProgress.
TEST(ReadStream, ProgressStagesShareOut99Points) {
  TRecordingStream s(PatternBytes(1000));
  Reader r;
  r.BeginRead(s, 0);
  r.StartProgress();
  EXPECT_EQ(r.ProgressLeft, 99);
  r.BeginProgressStage(0, 0, 30);
  EXPECT_EQ(r.StageShare, 29);
  EXPECT_EQ(r.StageTotal, 1000);
  r.Skip(500);
  r.UpdateProgress(12345);  // a stage by bytes ignores the count
  r.UpdateProgress(0);      // equal: not reported again
  r.BeginProgressStage(1, 10, 98);
  EXPECT_EQ(r.StageShare, 68);
  r.UpdateProgress(5);
  r.UpdateProgress(50);  // beyond the total: the whole share
  r.BeginProgressStage(0, 0, 0);
  EXPECT_EQ(r.StageShare, 2);
  r.Skip(500);
  r.UpdateProgress(0);
  r.EndProgress();
  EXPECT_EQ(r.reports, (std::vector<int>{0, 14, 63, 97, 98, 100}));
}

// A count of 0 becomes 1, so UpdateProgress(1) reports the whole share: 50 percent of 99 gives 49.
TEST(ReadStream, ProgressStageOfCountZeroCountsAsOne) {
  Reader r;
  r.StartProgress();
  r.BeginProgressStage(1, 0, 50);
  EXPECT_EQ(r.StageTotal, 1);
  r.UpdateProgress(1);
  EXPECT_EQ(r.reports, (std::vector<int>{0, 49}));
}

// Half the bytes of this stage reports well past stopAt 10, so DoProgress answers true and
// StopFlag is set.
TEST(ReadStream, AProgressAnswerStopsReading) {
  TRecordingStream s(PatternBytes(100));
  Reader r;
  r.stopAt = 10;
  r.BeginRead(s, 0);
  r.StartProgress();
  r.BeginProgressStage(0, 0, 100);
  r.Skip(50);
  r.UpdateProgress(0);
  EXPECT_TRUE(r.StopFlag);
  EXPECT_EQ(r.ReadByte(), 0);
}
