/*
 * Tests the buffered PNG write stream against TRecordingStream, which logs the size of each write
 * it receives. BeginWrite attaches the target stream, PutBytes and WriteDWordBE fill the buffer or
 * write past it, and EndWrite sends what is left. Writer records each progress percentage passed
 * to DoProgress.
 */
#include <gtest/gtest.h>

#include <vector>

#include "PixStream.h"
#include "TestStreams.h"

namespace {

class Writer : public TPixCustomWriteStream {
 public:
  bool DoProgress(int Percent) override {
    reports.push_back(Percent);
    return false;
  }
  std::vector<int> reports;
};

}  // namespace

// 65519 bytes stay buffered; adding 17 would make 65536, so the buffer is sent first and the 17
// start it afresh.
TEST(WriteStream, SmallBlocksAreBufferedAndFlushedBeforeTheBufferFills) {
  TRecordingStream s;
  Writer w;
  w.BeginWrite(s);
  const std::vector<uint8_t> a = PatternBytes(65519), b(17, 0xEE);
  w.PutBytes(a.data(), 65519);
  EXPECT_TRUE(s.writes.empty());
  EXPECT_EQ(w.BufferCount, 65519);
  w.PutBytes(b.data(), 17);
  EXPECT_EQ(s.writes, (std::vector<int64_t>{65519}));
  EXPECT_EQ(w.BufferCount, 17);
  w.EndWrite();
  EXPECT_EQ(s.writes, (std::vector<int64_t>{65519, 17}));
  EXPECT_TRUE(std::equal(a.begin(), a.end(), s.data.begin()));
  EXPECT_EQ(s.data.back(), 0xEE);
}

// The 100 buffered bytes are sent before the 65520-byte block, which is written without buffering.
TEST(WriteStream, LargeBlocksGoStraightToTheStreamInOrder) {
  TRecordingStream s;
  Writer w;
  w.BeginWrite(s);
  const std::vector<uint8_t> small(100, 1), large(65520, 2);
  w.PutBytes(small.data(), 100);
  w.PutBytes(large.data(), 65520);
  EXPECT_EQ(s.writes, (std::vector<int64_t>{100, 65520}));
  EXPECT_EQ(w.BufferCount, 0);
}

TEST(WriteStream, DWordsAreMostSignificantFirstAndFlushAtTheEdge) {
  TRecordingStream s;
  Writer w;
  w.BeginWrite(s);
  // 258 is 0x00000102, so the bytes are 0, 0, 1, 2.
  w.WriteDWordBE(258);
  w.EndWrite();
  EXPECT_EQ(s.data, (std::vector<uint8_t>{0, 0, 1, 2}));

  const std::vector<uint8_t> fill(65532, 0);
  TRecordingStream t;
  w.BeginWrite(t);
  w.PutBytes(fill.data(), 65000);
  w.PutBytes(fill.data(), 532);
  // A dword that brings the count to 65536 flushes the first 65532 bytes; in the next case 65531 +
  // 4 = 65535 stays buffered.
  w.WriteDWordBE(1);  // 65532 + 4 reaches 65536
  EXPECT_EQ(t.writes, (std::vector<int64_t>{65532}));
  EXPECT_EQ(w.BufferCount, 4);

  TRecordingStream u;
  w.BeginWrite(u);
  w.PutBytes(fill.data(), 65000);
  w.PutBytes(fill.data(), 531);
  w.WriteDWordBE(1);
  EXPECT_TRUE(u.writes.empty());
  EXPECT_EQ(w.BufferCount, 65535);
}

// After a zero-length put sets StopFlag, later puts and dwords are dropped, while the three bytes
// already buffered still reach the stream at EndWrite.
TEST(WriteStream, AZeroLengthPutStopsFurtherWritesButKeepsWhatWasBuffered) {
  TRecordingStream s;
  Writer w;
  w.BeginWrite(s);
  const uint8_t abc[] = {'a', 'b', 'c'};
  w.PutBytes(abc, 3);
  w.PutBytes(abc, 0);
  EXPECT_TRUE(w.StopFlag);
  w.PutBytes(abc, 3);
  w.WriteDWordBE(7);
  w.EndWrite();
  EXPECT_EQ(s.data, (std::vector<uint8_t>{'a', 'b', 'c'}));

  TRecordingStream t;
  Writer quiet;
  quiet.BeginWrite(t);
  // Ending with an empty buffer issues no write.
  quiet.EndWrite();
  EXPECT_TRUE(t.writes.empty());
}

// The first stage ends at 29 percent; the seven rows of the second add 10 each, from 39 to 99, and
// EndProgress reports 100.
TEST(WriteStream, ProgressOfThePngWritersStages) {
  Writer w;
  w.StartProgress();
  w.BeginProgressStage(0, 10, 30);  // the mode is ignored: always by count
  EXPECT_EQ(w.StageMode, 1);
  EXPECT_EQ(w.StageShare, 29);
  w.UpdateProgress(10);
  w.BeginProgressStage(1, 7, 0);
  EXPECT_EQ(w.StageShare, 70);
  for (int row = 1; row <= 7; ++row) w.UpdateProgress(row);
  w.EndProgress();
  EXPECT_EQ(w.reports, (std::vector<int>{0, 29, 39, 49, 59, 69, 79, 89, 99, 100}));
}
