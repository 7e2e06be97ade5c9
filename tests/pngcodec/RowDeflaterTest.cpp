/*
 * Checks TPixRowDeflater, which filters PNG rows and deflates data into an output buffer of a set
 * size, passing each filled buffer to FlushProc. The fixture routes FlushProc to a sink that keeps
 * every flush as one chunk, so tests can inflate the joined chunks and compare. Init sets the
 * level and buffer size, Write and WriteRow feed data, Finish ends the stream and flushes the
 * rest, and Done releases the buffer. FilterRow puts the filter-type byte and the filtered row in
 * BestRow, the filter fixed by FilterMode or, at mode 0, chosen by scoring each filter's row,
 * checked against fixture::LiteralFilter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "PixZLIB.h"
#include "ZlibFixture.h"

using fixture::Bytes;

namespace {

// Plays the writer's part: keeps every flushed buffer as one chunk.
struct Sink {
  // Every buffer SinkFlush kept, in flush order.
  std::vector<Bytes> chunks;
  // From the flush numbered stopAfter on, counting from 0, SinkFlush returns answer and keeps
  // nothing; -1 never stops.
  int32_t answer = 0;
  int stopAfter = -1;  // answer `answer` from this flush on
};

// FlushProc is passed only the deflater, so SinkFlush reaches the fixture's sink through this
// pointer, set in SetUp and cleared in TearDown.
Sink* currentSink = nullptr;

// Keeps the filled part of OutBuffer, OutBufferSize less avail_out bytes, and answers 0; a nonzero
// answer comes back out of Write or Finish, as AFlushAnswerStopsWriteAndFinish shows.
int32_t SinkFlush(TPixRowDeflater& d) {
  Sink& s = *currentSink;
  if (s.stopAfter >= 0 && static_cast<int>(s.chunks.size()) >= s.stopAfter) return s.answer;
  s.chunks.emplace_back(d.OutBuffer, d.OutBuffer + (d.OutBufferSize - d.Stream.avail_out));
  return 0;
}

class RowDeflaterTest : public testing::Test {
 protected:
  void SetUp() override {
    currentSink = &sink;
    deflater.FlushProc = SinkFlush;
    deflater.Histogram = histogram;
  }
  void TearDown() override {
    // Done runs after every test, including those that already called it or whose Init failed.
    deflater.Done();
    currentSink = nullptr;
  }
  // RowLength is the row plus its filter-type byte; BestRow and TrialRow start filled with 0xEE so
  // a byte FilterRow leaves unwritten shows in Best.
  void SetRows(int32_t bits, const Bytes& x, const Bytes& prior) {
    cur = x;
    prev = prior;
    best.assign(x.size() + 1, 0xEE);
    trial.assign(x.size() + 1, 0xEE);
    deflater.BitsPerPixel = bits;
    deflater.RowLength = static_cast<int32_t>(x.size() + 1);
    deflater.CurRow = cur.data();
    deflater.PrevRow = prev.data();
    deflater.BestRow = best.data();
    deflater.TrialRow = trial.data();
  }
  // The chosen row: filter-type byte first, then the filtered bytes.
  Bytes Best() const { return Bytes(deflater.BestRow, deflater.BestRow + deflater.RowLength); }
  // All chunks joined in order form the whole zlib stream.
  Bytes Joined() const {
    Bytes all;
    for (const Bytes& c : sink.chunks) all.insert(all.end(), c.begin(), c.end());
    return all;
  }

  Sink sink;
  TPixRowDeflater deflater{};
  uint32_t histogram[256];
  Bytes cur, prev, best, trial;
};

// Sizes 0, negative or 262144 fall back to 32768, anything from 1 to 262143 is kept, and avail_out
// starts at the full size; level -1 is zlib's default.
TEST_F(RowDeflaterTest, InitTakesBufferSizesFromOneTo262143) {
  struct Case {
    int32_t asked, used;
  } cases[] = {{0, 32768}, {-5, 32768}, {262144, 32768}, {1, 1}, {262143, 262143}, {1000, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    ASSERT_EQ(deflater.Init(-1, c.asked), 0);
    EXPECT_EQ(deflater.OutBufferSize, c.used);
    EXPECT_EQ(deflater.Stream.avail_out, static_cast<uInt>(c.used));
  }
}

// 70000 noise bytes go in as ten writes of 7000; every chunk but the last is a full buffer, and
// the last holds 1 to size bytes.
TEST_F(RowDeflaterTest, ChunksAreFullBuffersAndTheRestAndInflateToTheRows) {
  for (int32_t size : {256, 1000, 32768}) {
    SCOPED_TRACE(size);
    sink = Sink{};
    ASSERT_EQ(deflater.Init(6, size), 0);
    const Bytes data = fixture::Noise(70000, 11);
    for (size_t i = 0; i < data.size(); i += 7000)
      ASSERT_EQ(deflater.Write(data.data() + i, 7000), 0);
    ASSERT_EQ(deflater.Finish(), 0);
    ASSERT_GE(sink.chunks.size(), 2u);
    for (size_t i = 0; i + 1 < sink.chunks.size(); ++i) EXPECT_EQ(sink.chunks[i].size(), size_t(size));
    EXPECT_GE(sink.chunks.back().size(), 1u);
    EXPECT_LE(sink.chunks.back().size(), size_t(size));
    EXPECT_EQ(fixture::Inflate(Joined()), data);
  }
}

TEST_F(RowDeflaterTest, AStreamThatFillsItsLastBufferExactlyHasNoEmptyChunk) {
  // Stored blocks make the compressed length known in advance.
  const Bytes data = fixture::Noise(5000, 2);
  const size_t total = fixture::Compress(data, 0).size();
  // The buffer is total / parts bytes, so the stream ends exactly at a buffer's end and Finish
  // must make exactly parts chunks, none empty; a count that does not divide total is skipped.
  for (size_t parts : {1, 2, 3}) {
    if (total % parts) continue;
    SCOPED_TRACE(parts);
    sink = Sink{};
    ASSERT_EQ(deflater.Init(0, static_cast<int32_t>(total / parts)), 0);
    ASSERT_EQ(deflater.Write(data.data(), static_cast<int32_t>(data.size())), 0);
    ASSERT_EQ(deflater.Finish(), 0);
    ASSERT_EQ(sink.chunks.size(), parts);
    for (const Bytes& c : sink.chunks) EXPECT_EQ(c.size(), total / parts);
    EXPECT_EQ(fixture::Inflate(Joined()), data);
  }
}

// With a 1000-byte buffer the first flush is kept and the second answers 9, which Write returns at
// once.
TEST_F(RowDeflaterTest, AFlushAnswerStopsWriteAndFinish) {
  const Bytes data = fixture::Noise(100000, 3);
  ASSERT_EQ(deflater.Init(1, 1000), 0);
  sink.stopAfter = 1;
  sink.answer = 9;
  EXPECT_EQ(deflater.Write(data.data(), 100000), 9);
  EXPECT_EQ(sink.chunks.size(), 1u);

  // A 100000-byte buffer takes 5000 bytes without a flush, so the first flush, answered -4, comes
  // inside Finish.
  sink = Sink{};
  ASSERT_EQ(deflater.Init(0, 100000), 0);
  ASSERT_EQ(deflater.Write(data.data(), 5000), 0);
  sink.stopAfter = 0;
  sink.answer = -4;
  EXPECT_EQ(deflater.Finish(), -4);
}

// Init refuses level 42 with -1; afterwards Write and Finish fail without any flush, and Done
// leaves OutBuffer null.
TEST_F(RowDeflaterTest, AFailedInitMakesEveryLaterCallFail) {
  EXPECT_EQ(deflater.Init(42, 1000), -1);
  const Bytes data(10, 1);
  EXPECT_LT(deflater.Write(data.data(), 10), 0);
  EXPECT_EQ(deflater.Finish(), -1);
  EXPECT_TRUE(sink.chunks.empty());
  deflater.Done();
  deflater.Done();
  EXPECT_EQ(deflater.OutBuffer, nullptr);
  // A record never initialised fails the same way.
  TPixRowDeflater fresh{};
  EXPECT_LT(fresh.Write(data.data(), 10), 0);
  EXPECT_EQ(fresh.Finish(), -1);
  fresh.Done();
}

// After Finish, Write starts a new stream without another Init, and each image's chunks inflate on
// their own.
TEST_F(RowDeflaterTest, FinishResetsTheStreamForAnotherImage) {
  ASSERT_EQ(deflater.Init(-1, 1000), 0);
  const Bytes a(300, 1), b = fixture::Noise(300, 4);
  ASSERT_EQ(deflater.Write(a.data(), 300), 0);
  ASSERT_EQ(deflater.Finish(), 0);
  const Bytes first = Joined();
  sink.chunks.clear();
  ASSERT_EQ(deflater.Write(b.data(), 300), 0);
  ASSERT_EQ(deflater.Finish(), 0);
  EXPECT_EQ(fixture::Inflate(first), a);
  EXPECT_EQ(fixture::Inflate(Joined()), b);
}

// ScoreRow answers -1 for at most eight distinct values or one value filling at least 90 of 100
// bytes. Otherwise, at 8 or 24 bits, the score is n / 1.5 / distinct * 1000 plus the three largest
// value counts / n * 1000: nine gives 13 / 1.5 / 9 * 1000 = 962.96 plus (3 + 2 + 2) / 13 * 1000 =
// 538.46, so 1501; eightyNine gives 5555.6 plus (89 + 1 + 1) / 100 * 1000 = 910, so 6465.
TEST_F(RowDeflaterTest, ScoreRow) {
  struct Case {
    const char* name;
    Bytes row;
    int32_t bits;
    int64_t score;
  };
  Bytes ninety(100, 7), eightyNine(100, 7);
  for (int i = 0; i < 10; ++i) ninety[90 + i] = static_cast<uint8_t>(100 + i);
  for (int i = 0; i < 11; ++i) eightyNine[89 + i] = static_cast<uint8_t>(100 + i);
  const Bytes nine = {0, 10, 10, 10, 20, 20, 30, 30, 40, 50, 60, 70, 80};
  Bytes eight = nine;
  eight.back() = 70;
  const Case cases[] = {
      {"nine distinct values", nine, 8, 1501},
      {"nine distinct values below 8 bits", nine, 4, 1829},
      {"eight distinct values", eight, 8, -1},
      {"one value 90 percent", ninety, 8, -1},
      {"one value 89 percent", eightyNine, 8, 6465},
      {"all zero", Bytes(50, 0), 24, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    deflater.BitsPerPixel = c.bits;
    deflater.RowLength = static_cast<int32_t>(c.row.size());
    EXPECT_EQ(deflater.ScoreRow(c.row.data()), c.score);
  }
}

// Nine values over 30 million bytes give about 30000000 / 1.5 / 9 * 1000, some 2.22 billion, above
// 2^31 - 1; the expected value uses the same formula in long double.
TEST_F(RowDeflaterTest, AScoreAbove2To31DoesNotWrap) {
  // 30 million bytes in nine values: the score is about 2.2 billion.
  const int64_t n = 30000000;
  Bytes row(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) row[static_cast<size_t>(i)] = static_cast<uint8_t>(i % 9);
  deflater.BitsPerPixel = 24;
  deflater.RowLength = static_cast<int32_t>(n);
  const long double expected = static_cast<long double>(n) / 1.5f / 9 * 1000.0f +
                               static_cast<long double>(3 * ((n + 8) / 9)) / n * 1000.0f;
  EXPECT_EQ(deflater.ScoreRow(row.data()), static_cast<int64_t>(expected));
  EXPECT_GT(deflater.ScoreRow(row.data()), int64_t{0x7FFFFFFF});
}

// Filtered bytes of the raw row below over the row above, worked by hand
// from the filter definitions, for every pixel unit: 2 pixels a row.
TEST_F(RowDeflaterTest, GoldenFilterTables) {
  // At 8 bits, n = 2: row 200, 10 over 100, 250 gives Sub 200 and 66 (10 - 200 mod 256), Up 100
  // and 16, Average 150 (200 - 100 / 2) and 41 (10 - 225), and Paeth 100 and 16, the byte above
  // being the nearest predictor both times.
  const Bytes x = {200, 10, 255, 0, 128, 64, 1, 250, 30, 40, 220, 5, 90, 17, 3, 240};
  const Bytes p = {100, 250, 0, 255, 60, 70, 200, 3, 33, 180, 7, 99, 150, 2, 255, 128};
  struct Case {
    int32_t bits;
    Bytes sub, up, average, paeth;
  } cases[] = {
      {8, {200, 66}, {100, 16}, {150, 41}, {100, 16}},
      {16, {200, 10, 55, 246}, {100, 16, 255, 1}, {150, 141, 155, 124}, {100, 16, 155, 246}},
      {24, {200, 10, 255, 56, 118, 65}, {100, 16, 255, 1, 68, 250}, {150, 141, 255, 29, 93, 158},
       {100, 16, 255, 1, 118, 65}},
      {32, {200, 10, 255, 0, 184, 54, 2, 250}, {100, 16, 255, 1, 68, 250, 57, 247},
       {150, 141, 255, 129, 254, 24, 30, 249}, {100, 16, 255, 1, 184, 54, 2, 250}},
      {48, {200, 10, 255, 0, 128, 64, 57, 240, 31, 40, 92, 197},
       {100, 16, 255, 1, 68, 250, 57, 247, 253, 116, 213, 162},
       {150, 141, 255, 129, 98, 29, 57, 244, 142, 206, 153, 180},
       {100, 16, 255, 1, 68, 250, 57, 247, 31, 40, 160, 162}},
      {64, {200, 10, 255, 0, 128, 64, 1, 250, 86, 30, 221, 5, 218, 209, 2, 246},
       {100, 16, 255, 1, 68, 250, 57, 247, 253, 116, 213, 162, 196, 15, 4, 112},
       {150, 141, 255, 129, 98, 29, 157, 249, 170, 201, 89, 212, 207, 240, 131, 51},
       {100, 16, 255, 1, 68, 250, 57, 247, 186, 30, 221, 5, 196, 15, 2, 246}},
  };
  // For each type FilterMode is the type plus one, and Best must be the type byte followed by the
  // expected bytes, the raw row for type 0.
  for (const Case& c : cases) {
    const size_t n = c.sub.size();
    const Bytes row(x.begin(), x.begin() + n), above(p.begin(), p.begin() + n);
    const Bytes* expected[] = {&row, &c.sub, &c.up, &c.average, &c.paeth};
    for (int type = 0; type <= 4; ++type) {
      SCOPED_TRACE(testing::Message() << c.bits << " bits a pixel, filter type " << type);
      SetRows(c.bits, row, above);
      deflater.FilterMode = type + 1;
      deflater.FilterRow();
      Bytes want = *expected[type];
      want.insert(want.begin(), static_cast<uint8_t>(type));
      EXPECT_EQ(Best(), want);
    }
  }
}

TEST_F(RowDeflaterTest, FixedModesMatchTheLiteralFiltersOnRandomRows) {
  for (int32_t bits : {1, 4, 8, 16, 24, 32, 48, 64}) {
    // Below 8 bits the filters step by one byte; otherwise by a whole pixel's bytes.
    const int unit = bits < 8 ? 1 : bits / 8;
    for (int type = 0; type <= 4; ++type) {
      SCOPED_TRACE(testing::Message() << bits << " bits, filter " << type);
      const Bytes x = fixture::Noise(97, bits * 5 + type), prior = fixture::Noise(97, bits + 77);
      SetRows(bits, x, prior);
      deflater.FilterMode = type + 1;
      deflater.FilterRow();
      EXPECT_EQ(Best(), fixture::LiteralFilter(type, x, prior, unit));
    }
  }
}

// Modes 6 to 255 fall back to None; above 255 only the low byte counts, so 0x102 acts as mode 2
// (Sub), 0x105 as mode 5 (Paeth) and 0x201 as mode 1 (None).
TEST_F(RowDeflaterTest, ModesAboveFiveAndTheLowByteRule) {
  const Bytes x = fixture::Noise(30, 1), prior = fixture::Noise(30, 2);
  struct Case {
    int32_t mode;
    int type;
  } cases[] = {{6, 0}, {200, 0}, {255, 0}, {0x102, 1}, {0x105, 4}, {0x201, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    SetRows(24, x, prior);
    deflater.FilterMode = c.mode;
    deflater.FilterRow();
    EXPECT_EQ(Best(), fixture::LiteralFilter(c.type, x, prior, 3));
  }
}

TEST_F(RowDeflaterTest, AdaptiveChoice) {
  struct Case {
    const char* name;
    Bytes x, prior;
    int32_t depthBasis;
    int type;
  };
  // Scores: None 1029, Sub 1172, Up 1029, Average 1328, Paeth 897.
  const Bytes mixedX = {12, 0, 27, 4, 2, 5, 15, 9, 10, 18, 30, 8};
  const Bytes mixedP = {1, 11, 0, 1, 2, 2, 2, 8, 3, 4, 5, 9};
  // The row above is this row moved one pixel right: Sub and Up tie at 1162.
  const Bytes tieX = {19, 34, 23, 21, 5, 7, 37, 38, 4, 4, 10, 6, 11, 25, 30, 19};
  const Bytes tieP = {0, 19, 34, 23, 21, 5, 7, 37, 38, 4, 4, 10, 6, 11, 25, 30};
  // Scores: None 1457, Sub 1701, Up 1314, Average 1595, Paeth 1748.
  const Bytes paethX = {11, 18, 15, 15, 2, 9, 9, 4, 3, 10, 24, 11, 8, 6, 6, 0, 11, 5, 6, 3};
  const Bytes paethP = {11, 11, 6, 10, 2, 5, 9, 3, 10, 3, 7, 4, 4, 9, 10, 8, 8, 11, 9, 8};
  Bytes ramp(40);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i * 7);
  // Mode 0 keeps the highest-scoring filter. At DepthBasis 8 or 1, None's 1029 doubled is 2058,
  // above every filter; at 4, None is written whatever the scores; Sub and Up tying at 1162 keep
  // Sub; at 32, Paeth's 1748 wins last. Sub of ramp is 0 then 39 sevens, a row ScoreRow answers -1
  // for, and the all-9 row gives that already for None.
  const Case cases[] = {
      {"highest score wins", mixedX, mixedP, 24, 3},
      {"None doubled at depth 8 beats every filter", mixedX, mixedP, 8, 0},
      {"None doubled at depth 1 beats every filter", mixedX, mixedP, 1, 0},
      {"depth 4 always writes None", paethX, paethP, 4, 0},
      {"a tie keeps the filter tried first", tieX, tieP, 24, 1},
      {"the last filter can win", paethX, paethP, 32, 4},
      {"a flat row is taken at once", ramp, Bytes(40, 0), 24, 1},
      {"a row None answers at once keeps None", Bytes(40, 9), ramp, 24, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses 8 bits a pixel, so LiteralFilter steps by one byte; only DepthBasis changes
    // between cases.
    SetRows(8, c.x, c.prior);
    deflater.FilterMode = 0;
    deflater.DepthBasis = c.depthBasis;
    deflater.FilterRow();
    EXPECT_EQ(Best(), fixture::LiteralFilter(c.type, c.x, c.prior, 1));
  }
}

// Two rows with the Up filter go through WriteRow; the inflated stream must be both filtered rows,
// each led by type byte 2.
TEST_F(RowDeflaterTest, WriteRowCompressesTheChosenRow) {
  ASSERT_EQ(deflater.Init(-1, 256), 0);
  const Bytes a = fixture::Noise(50, 1), b = fixture::Noise(50, 2);
  SetRows(8, a, Bytes(50, 0));
  deflater.FilterMode = 3;  // Up
  ASSERT_EQ(deflater.WriteRow(), 0);
  // The row pointers are swapped so the first row becomes the prior, and b is copied into the
  // buffer now read as CurRow.
  deflater.CurRow = prev.data();
  deflater.PrevRow = cur.data();
  std::memcpy(prev.data(), b.data(), 50);
  ASSERT_EQ(deflater.WriteRow(), 0);
  ASSERT_EQ(deflater.Finish(), 0);
  Bytes expected = fixture::LiteralFilter(2, a, Bytes(50, 0), 1);
  const Bytes second = fixture::LiteralFilter(2, b, a, 1);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(fixture::Inflate(Joined()), expected);
}

}  // namespace
