/*
 * Tests the zlib row layer: TPixRowInflater pulls compressed bytes through its FillProc callback,
 * inflates them into CurRow and undoes the PNG row filter against PrevRow. FeedFill plays the
 * callback's part, reaching the active Feed through the global currentFeed, and counts its calls
 * so the tests can check slicing and that failures end rather than loop. The fixture installs
 * FeedFill and calls Init before each test and Done after it. A test that uses the inflater for
 * several cases replaces the Feed and calls Reset before each one. Row buffers hold the
 * filter-type byte at index 0 and then the data bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "PixZLIB.h"
#include "ZlibFixture.h"

using fixture::Bytes;

namespace {

// Plays the reader's part: hands out the compressed bytes in slices of a
// set size and counts its calls.
struct Feed {
  Bytes data;
  size_t pos = 0;
  // By default a slice may fill the whole input buffer.
  size_t slice = PixInflaterInBufferSize;
  int calls = 0;
  int32_t answer = 0;      // forced answer once the data is used up
  // When set, each call answers success without giving the inflater any input.
  bool supplyNothing = false;
};

// FeedFill receives only the inflater, so it finds the Feed through this pointer, which SetUp sets
// and TearDown clears.
Feed* currentFeed = nullptr;

// Copies the next slice into InBuffer, points Stream at it and answers 0, or passes on a set
// answer (else -1) once the data is used up.
int32_t FeedFill(TPixRowInflater& r) {
  Feed& f = *currentFeed;
  ++f.calls;
  // Reports the failure but goes on, so an inflater that keeps calling fails the test instead of
  // hanging it.
  if (f.calls > 100000) ADD_FAILURE() << "fill called without end";
  if (f.supplyNothing) return 0;
  if (f.pos >= f.data.size()) return f.answer ? f.answer : -1;
  // The slice is bounded by the set size, the bytes left and the buffer; for example slice 5 with
  // 12 bytes left copies 5.
  const size_t n = std::min({f.slice, f.data.size() - f.pos, static_cast<size_t>(r.InBufferSize)});
  std::memcpy(r.InBuffer, f.data.data() + f.pos, n);
  f.pos += n;
  r.Stream.next_in = r.InBuffer;
  r.Stream.avail_in = static_cast<uInt>(n);
  return 0;
}

class RowInflaterTest : public testing::Test {
 protected:
  void SetUp() override {
    currentFeed = &feed;
    inflater.FillProc = FeedFill;
    ASSERT_EQ(inflater.Init(), 0);
  }
  void TearDown() override {
    inflater.Done();
    currentFeed = nullptr;
  }

  // Points the inflater at buffers for rows of n data bytes.
  void SetRows(int32_t bitsPerPixel, size_t n) {
    // The 0xEE fill makes any byte the inflater fails to write show up, and the zeroed prev row
    // stands for the row above the first row.
    cur.assign(n + 1, 0xEE);
    prev.assign(n + 1, 0);
    inflater.BitsPerPixel = bitsPerPixel;
    // RowLength counts the filter byte, so n data bytes give n + 1.
    inflater.RowLength = static_cast<int32_t>(n + 1);
    inflater.CurRow = cur.data();
    inflater.PrevRow = prev.data();
  }
  // The data bytes of the current row, without its filter byte.
  Bytes Data() const { return Bytes(cur.begin() + 1, cur.end()); }

  Feed feed;
  TPixRowInflater inflater{};
  Bytes cur, prev;
};

// For every depth and filter type, five rows are filtered with the literal fixture filter,
// compressed, fed 5 bytes at a time and must come back unchanged with their filter byte kept.
TEST_F(RowInflaterTest, RowsOfEveryFilterAndUnitComeBackAsTheyWere) {
  struct Case {
    const char* name;
    int32_t bits;
    int unit;
  } cases[] = {{"1 bit", 1, 1},     {"2 bits", 2, 1},   {"4 bits", 4, 1},         {"grey 8", 8, 1},
               {"grey alpha", 16, 2}, {"rgb", 24, 3},   {"rgba", 32, 4},          {"rgb 16", 48, 6},
               {"rgba 16", 64, 8}};
  for (const Case& c : cases) {
    for (int type = 0; type <= 4; ++type)
    // 120 bytes are whole pixels of every unit; 61 are not.
    for (const size_t n : {120u, 61u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", filter " << type << ", " << n << " bytes");
      std::vector<Bytes> raw;
      Bytes stream, prior(n, 0);
      for (int row = 0; row < 5; ++row) {
        raw.push_back(fixture::Noise(n, 7 * row + type + c.bits));
        // A row of 255s makes sums such as a + b reach 510 when the next row averages against it.
        if (row == 2) std::fill(raw.back().begin(), raw.back().end(), 255);  // the 9-bit sums
        Bytes filtered = fixture::LiteralFilter(type, raw.back(), prior, c.unit);
        stream.insert(stream.end(), filtered.begin(), filtered.end());
        prior = raw.back();
      }
      // Each case starts from a fresh Feed and a reset inflater.
      feed = Feed{};
      feed.data = fixture::Compress(stream);
      feed.slice = 5;
      inflater.Reset();
      SetRows(c.bits, n);
      for (int row = 0; row < 5; ++row) {
        ASSERT_GE(inflater.ReadRow(), 0) << "row " << row;
        EXPECT_EQ(cur[0], type);
        EXPECT_EQ(Data(), raw[row]) << "row " << row;
        // The row just read becomes the row above the next one.
        std::swap(cur, prev);
        inflater.CurRow = cur.data();
        inflater.PrevRow = prev.data();
      }
    }
  }
}

// Reconstructs one filtered row against a given row above.
Bytes Reconstruct(TPixRowInflater& r, int32_t bits, Bytes filtered, Bytes prior) {
  prior.insert(prior.begin(), 0x99);  // the filter byte of the row above is never read
  r.BitsPerPixel = bits;
  r.RowLength = static_cast<int32_t>(filtered.size());
  r.CurRow = filtered.data();
  r.PrevRow = prior.data();
  EXPECT_EQ(r.Unfilter(), 0);
  return Bytes(filtered.begin() + 1, filtered.end());
}

// Worked cases for each filter: in the first one Paeth gives p = 0 + 2 - 0 = 2, choosing b = 2 so
// 1 becomes 3, then a = 3, b = 0, c = 2 give p = 1 with pb and pc both 1, so b wins and 10 stays
// 10.
TEST_F(RowInflaterTest, GoldenReconstructions) {
  struct Case {
    const char* name;
    int32_t bits;
    Bytes filtered, prior, expected;
  } cases[] = {
      {"paeth tie between b and c goes to b", 8, {4, 1, 10}, {2, 0}, {3, 10}},
      {"paeth tie between a and c goes to a", 8, {4, 254, 10}, {4, 5}, {2, 12}},
      {"average of 255 and 255 adds 255", 8, {3, 255, 0}, {0, 255}, {255, 255}},
      {"paeth b and c tie at 3 bytes a pixel", 24, {4, 1, 1, 1, 10, 10, 10}, {2, 2, 2, 0, 0, 0},
       {3, 3, 3, 10, 10, 10}},
      {"paeth a and c tie at 4 bytes a pixel", 32, {4, 254, 254, 254, 254, 10, 10, 10, 10},
       {4, 4, 4, 4, 5, 5, 5, 5}, {2, 2, 2, 2, 12, 12, 12, 12}},
      {"average of 255 and 255 at 4 bytes a pixel", 32, {3, 255, 255, 255, 255, 0, 0, 0, 0},
       {0, 0, 0, 0, 255, 255, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255}},
      {"sub keeps the first unit", 24, {1, 1, 2, 3, 10, 20, 30}, {9, 9, 9, 9, 9, 9}, {1, 2, 3, 11, 22, 33}},
      {"paeth first unit takes the byte above", 24, {4, 1, 1, 1}, {10, 20, 30}, {11, 21, 31}},
      {"average first unit takes half the byte above", 16, {3, 5, 5}, {9, 200}, {9, 105}},
      {"up adds modulo 256", 8, {2, 200, 100}, {100, 200}, {44, 44}},
      {"none leaves the row", 8, {0, 7, 8}, {1, 1}, {7, 8}},
      {"sub at 1 bit uses one byte", 1, {1, 0x0F, 0x10}, {0, 0}, {0x0F, 0x1F}},
      {"sub of 16-bit rgba uses eight bytes", 64, {1, 1, 2, 3, 4, 5, 6, 7, 8, 1, 1, 1, 1, 1, 1, 1, 1},
       Bytes(16, 0), {1, 2, 3, 4, 5, 6, 7, 8, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Reconstruct(inflater, c.bits, c.filtered, c.prior), c.expected);
  }
}

// Types 5, 6 and 255 make Unfilter answer -1 and leave all four row bytes as they were.
TEST_F(RowInflaterTest, FilterTypeAboveFourIsRefusedAndTheRowStays) {
  for (int type : {5, 6, 255}) {
    Bytes row{static_cast<uint8_t>(type), 1, 2, 3}, prior{0, 9, 9, 9};
    inflater.BitsPerPixel = 8;
    inflater.RowLength = 4;
    inflater.CurRow = row.data();
    inflater.PrevRow = prior.data();
    EXPECT_EQ(inflater.Unfilter(), -1) << type;
    EXPECT_EQ(row, (Bytes{static_cast<uint8_t>(type), 1, 2, 3}));
  }
}

// Eighty rows of 1000 bytes, each with filter byte 0, are compressed at level 0, and the feed's
// slice is large enough that only the 32768-byte input buffer limits each fill.
TEST_F(RowInflaterTest, InputSlicesAreUpToTheBufferSize) {
  // Stored blocks: the compressed data is larger than two input buffers.
  const Bytes raw = fixture::Noise(80000, 3);
  Bytes rows;
  for (size_t i = 0; i < raw.size(); i += 1000) {
    rows.push_back(0);
    rows.insert(rows.end(), raw.begin() + i, raw.begin() + i + 1000);
  }
  feed.data = fixture::Compress(rows, 0);
  feed.slice = 1 << 20;
  SetRows(8, 1000);
  for (size_t i = 0; i < raw.size(); i += 1000) {
    ASSERT_GE(inflater.ReadRow(), 0);
    // Compares the row's data bytes with the matching thousand raw bytes.
    ASSERT_TRUE(std::equal(cur.begin() + 1, cur.end(), raw.begin() + i));
  }
  // 32768 + 32768 + the rest.
  EXPECT_EQ(feed.calls, static_cast<int>((feed.data.size() + 32767) / 32768));
}

// Read with a count of 0 or less answers 0 without calling fill, and the stream end is reported
// only by the call that reaches it.
TEST_F(RowInflaterTest, ReadAnswers) {
  const Bytes payload = fixture::Noise(100, 5);
  feed.data = fixture::Compress(payload);
  Bytes out(100);
  EXPECT_EQ(inflater.Read(out.data(), 0), 0);
  EXPECT_EQ(inflater.Read(out.data(), -3), 0);
  EXPECT_EQ(feed.calls, 0);
  EXPECT_EQ(inflater.Read(out.data(), 60), Z_OK);
  // The call that completes the count at the stream's end answers stream end.
  EXPECT_EQ(inflater.Read(out.data() + 60, 40), Z_STREAM_END);
  EXPECT_EQ(out, payload);
  // Past the end: failure, not a loop.
  EXPECT_EQ(inflater.Read(out.data(), 1), -1);
}

// Four bytes after the end of the zlib stream are never turned into row data.
TEST_F(RowInflaterTest, TrailingBytesAfterTheStreamDoNotChangeTheRows) {
  const Bytes payload = {0, 1, 2, 3, 0, 4, 5, 6};
  feed.data = fixture::Compress(payload);
  feed.data.insert(feed.data.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  SetRows(8, 3);
  ASSERT_GE(inflater.ReadRow(), 0);
  EXPECT_EQ(Data(), (Bytes{1, 2, 3}));
  std::swap(cur, prev);
  inflater.CurRow = cur.data();
  inflater.PrevRow = prev.data();
  EXPECT_EQ(inflater.ReadRow(), 0);  // the row result, not the stream end
  EXPECT_EQ(Data(), (Bytes{4, 5, 6}));
}

// Each case must make one of two ReadRow calls fail, with fewer than 10 fill calls, and a fill's
// own error code must reach the caller unchanged.
TEST_F(RowInflaterTest, FailuresEndTheReadInsteadOfSpinning) {
  struct Case {
    const char* name;
    std::function<void(Feed&)> setup;
    bool negative = true;
  };
  // Two 3-byte rows, each with filter type 0.
  const Bytes rows = {0, 1, 2, 3, 0, 4, 5, 6};
  Bytes withDictionary;
  {
    // A header asking for a preset dictionary makes inflate answer Z_NEED_DICT.
    z_stream s{};
    deflateInit(&s, 9);
    const uint8_t dict[] = "dictionary";
    deflateSetDictionary(&s, dict, sizeof dict);
    withDictionary.resize(100);
    s.next_in = const_cast<uint8_t*>(rows.data());
    s.avail_in = static_cast<uInt>(rows.size());
    s.next_out = withDictionary.data();
    s.avail_out = 100;
    deflate(&s, Z_FINISH);
    // Keeps only the bytes deflate produced.
    withDictionary.resize(100 - s.avail_out);
    deflateEnd(&s);
  }
  Case cases[] = {
      {"stream that ends before the last row", [&](Feed& f) { f.data = fixture::Compress(Bytes(rows.begin(), rows.begin() + 6)); }},
      {"short stream followed by more bytes",
       [&](Feed& f) {
         // Six bytes hold the first row and two bytes of the second, so the second read runs
         // short.
         f.data = fixture::Compress(Bytes(rows.begin(), rows.begin() + 6));
         f.data.insert(f.data.end(), 20, 0x55);
       }},
      {"input that runs out", [&](Feed& f) { f.data = fixture::Compress(rows); f.data.resize(f.data.size() - 6); }},
      {"garbage", [&](Feed& f) { f.data = fixture::Noise(50, 1); }},
      {"preset dictionary", [&](Feed& f) { f.data = withDictionary; }},
      {"fill that answers 0 but brings nothing", [&](Feed& f) { f.supplyNothing = true; }},
      {"fill answer is passed on", [&](Feed& f) { f.answer = -7; }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    feed = Feed{};
    c.setup(feed);
    inflater.Reset();
    SetRows(8, 3);
    int32_t r = inflater.ReadRow();
    // The second row is read only when the first succeeded.
    if (r >= 0) r = inflater.ReadRow();
    EXPECT_LT(r, 0);
    EXPECT_LT(feed.calls, 10);
    if (feed.answer) {
      EXPECT_EQ(r, -7);
    }
  }
}

// Done on a zeroed record and a repeated Done are both expected to leave InBuffer null and
// InBufferSize 0, and Init after Done still succeeds.
TEST(RowInflater, DoneIsSafeOnAFreshRecordAndTwice) {
  TPixRowInflater r{};
  r.Done();
  EXPECT_EQ(r.InBuffer, nullptr);
  ASSERT_EQ(r.Init(), 0);
  EXPECT_NE(r.InBuffer, nullptr);
  EXPECT_EQ(r.InBufferSize, 32768);
  // A second Init ends the first use (the sanitizer build sees a leak otherwise).
  ASSERT_EQ(r.Init(), 0);
  r.Done();
  EXPECT_EQ(r.InBuffer, nullptr);
  EXPECT_EQ(r.InBufferSize, 0);
  r.Done();
  ASSERT_EQ(r.Init(), 0);
  r.Done();
}

}  // namespace
