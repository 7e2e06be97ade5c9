// The reader's input callback of the row inflater: IDAT chunks in a row feed
// the inflater; anything else, the end of the data or a stop ends the input.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "PixPNGReadStream.h"
#include "ZlibFixture.h"

using fixture::Bytes;

namespace {

void Put32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }

// What follows the chunk just consumed: its CRC, then chunk headers and data.
Bytes After(const std::vector<std::pair<std::string, size_t>>& chunks) {
  // Four bytes for the CRC of the chunk just consumed. They are not among the bytes handed to the
  // inflater.
  Bytes b = {0xC0, 0xC1, 0xC2, 0xC3};
  uint8_t value = 0;
  for (const auto& [type, length] : chunks) {
    Put32(b, static_cast<uint32_t>(length));
    b.insert(b.end(), type.begin(), type.end());
    // Data bytes count up across all chunks, wrapping at 256, so each slice shows where in the
    // data it began.
    for (size_t i = 0; i < length; ++i) b.push_back(value++);
    // Zero CRC bytes, which these cases show do not end the input.
    b.insert(b.end(), {0, 0, 0, 0});
  }
  return b;
}

class IDATInput : public testing::Test {
 protected:
  void Start(const Bytes& bytes) {
    memory = std::make_unique<TMemoryStream>();
    reader = std::make_unique<TPixPNGReadStream>();
    memory->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    memory->SetPosition(0);
    reader->BeginRead(*memory, 0);
    // Zero left in the current chunk puts the reader just after a chunk's data, so the first fill
    // starts at the CRC.
    reader->ChunkLeft = 0;
    // The inflater must be initialised before FillIDATInput can set its input.
    ASSERT_EQ(reader->RowInflater.Init(), 0);
  }
  int32_t Fill() { return FillIDATInput(reader->RowInflater); }
  Bytes Supplied() const {
    const TPixRowInflater& r = reader->RowInflater;
    return Bytes(r.Stream.next_in, r.Stream.next_in + r.Stream.avail_in);
  }

  std::unique_ptr<TMemoryStream> memory;
  std::unique_ptr<TPixPNGReadStream> reader;
};

// The two empty chunks give no input, so the first fill already holds data byte 0. The 40000-byte
// chunk arrives as 32768 then 7232 bytes. The 3-byte chunk then continues at 40000 % 256, which is
// 64.
TEST_F(IDATInput, ChunksOfLengthZeroArePassedOverAndBigOnesSliced) {
  Start(After({{"IDAT", 0}, {"IDAT", 0}, {"IDAT", 40000}, {"IDAT", 3}, {"IEND", 0}}));
  EXPECT_EQ(Fill(), 0);
  ASSERT_EQ(Supplied().size(), 32768u);
  EXPECT_EQ(Supplied()[0], 0);
  EXPECT_EQ(Fill(), 0);
  EXPECT_EQ(Supplied().size(), 40000u - 32768u);
  EXPECT_EQ(Fill(), 0);
  EXPECT_EQ(Supplied(), (Bytes{uint8_t(40000 % 256), uint8_t(40001 % 256), uint8_t(40002 % 256)}));
  EXPECT_EQ(Fill(), -1);  // IEND
}

// Each case must return -1 and leave no input, whatever state of the data caused the end.
TEST_F(IDATInput, TheEndOfTheDataAndAStopEndTheInput) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool stop;
  } cases[] = {
      {"another chunk type", After({{"tEXt", 4}}), false},
      {"data cut inside the chunk", [] { Bytes b = After({{"IDAT", 100}}); b.resize(50); return b; }(), false},
      {"data cut inside the header", [] { Bytes b = After({{"IDAT", 100}}); b.resize(9); return b; }(), false},
      {"a length of 2^31 or more", [] { Bytes b = After({{"IDAT", 4}}); b[4] = 0x80; return b; }(), false},
      {"a stop", After({{"IDAT", 100}}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.bytes);
    reader->StopFlag = c.stop;
    EXPECT_EQ(Fill(), -1);
    EXPECT_EQ(reader->RowInflater.Stream.avail_in, 0u);
  }
}

}  // namespace
