// The read and write templates over a bitmap: change handler, progress
// reports, palette set-up and what an exception leaves behind.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "PixStream.h"
#include "SFunc.h"
#include "TestStreams.h"

namespace {

// LoadStream runs the script in body, so each test controls what happens inside ReadBitmap.
class Reader : public TPixCustomGraphicReadStream {
 public:
  std::function<void(Reader&)> body;
  void LoadStream() override {
    if (body) body(*this);
  }
};

// SaveStream runs body, so each test scripts what happens inside WriteBitmap.
class Writer : public TPixCustomGraphicWriteStream {
 public:
  std::function<void(Writer&)> body;
  void SaveStream() override {
    if (body) body(*this);
  }
};

// Collects the stage and percent of every progress call. The handler captures this, so the
// Recorded must outlive the bitmap that holds the handler.
struct Recorded {
  std::vector<std::pair<TProgressStage, int>> reports;
  TProgressEvent handler() {
    return [this](TObject*, TProgressStage s, uint8_t p, bool, const TRect&, const std::string&) {
      reports.push_back({s, p});
    };
  }
};

}  // namespace

// OnChange is cleared while LoadStream runs. After the throw it is put back without having fired,
// while the bitmap keeps the size SetupBitmap gave it.
TEST(GraphicReadStream, ChangeHandlerIsSilencedAndPutBackAlsoAfterAnError) {
  TBitmap bitmap;
  int changes = 0;
  bitmap.OnChange = [&](TObject*) { ++changes; };
  TRecordingStream s(PatternBytes(10));
  Reader r;
  r.body = [&](Reader& self) {
    EXPECT_FALSE(bitmap.OnChange);
    self.Width = 3;
    self.Height = 2;
    self.BitCount = 8;
    self.SetupBitmap();
    throw std::runtime_error("stop");
  };
  EXPECT_THROW(r.ReadBitmap(&bitmap, s, 0), std::runtime_error);
  EXPECT_EQ(changes, 0);
  ASSERT_TRUE(bitmap.OnChange);
  EXPECT_EQ(bitmap.Width(), 3);  // what the set-up did stays
  EXPECT_EQ(r.Buffer, nullptr);  // the read was ended
  // The script read nothing, so the stream has not moved.
  EXPECT_EQ(s.pos, 0);
  bitmap.Changed(&bitmap);
  EXPECT_EQ(changes, 1);
}

// A first DoProgress of 50 reports psRunning and returns false, meaning no stop. At 100 the stage
// becomes psEnding, and 250 is clamped to 100.
TEST(GraphicReadStream, ProgressGoesThroughTheBitmapWithItsStages) {
  TBitmap bitmap;
  Recorded rec;
  bitmap.OnProgress = rec.handler();
  TRecordingStream s(PatternBytes(10));
  Reader r;
  r.body = [](Reader& self) {
    self.StartProgress();
    EXPECT_FALSE(self.DoProgress(50));
    self.DoProgress(100);
    self.DoProgress(250);
  };
  r.ReadBitmap(&bitmap, s, 0);
  EXPECT_EQ(rec.reports, (std::vector<std::pair<TProgressStage, int>>{
                             {psStarting, 0}, {psRunning, 50}, {psEnding, 100}, {psEnding, 100}}));

  // No handler, or no bitmap: nothing reported, and the reading goes on.
  TBitmap quiet;
  // A bitmap without OnProgress reports nothing, and the same script still runs through.
  r.ReadBitmap(&quiet, s, 0);
  r.body = [](Reader& self) {
    EXPECT_TRUE(self.HeaderOnly);
    self.StartProgress();
    self.SetupBitmap();
    EXPECT_FALSE(self.StopFlag);
  };
  // With no bitmap the read is header only, and SetupBitmap and StartProgress do nothing that sets
  // StopFlag.
  r.ReadBitmap(nullptr, s, 0);
}

TEST(GraphicReadStream, AnAllocatedPaletteBufferIsWhatGivesTheBitmapAPalette) {
  TRecordingStream s(PatternBytes(10));
  Reader r;
  r.body = [](Reader& self) {
    self.Width = 2;
    self.Height = 2;
    self.BitCount = 8;
    // Asking for the palette buffer alone is what gives the bitmap a palette, even with
    // PaletteCount left at 0.
    self.GetPaletteBuffer()[0] = {1, 2, 3, 0};
    self.PaletteCount = 0;
    self.SetupBitmap();
  };
  TBitmap bitmap;
  r.ReadBitmap(&bitmap, s, 0);
  EXPECT_EQ(PaletteEntryCount(bitmap.Palette()), 0);  // a palette of no entries
  EXPECT_EQ(r.PaletteBuffer, nullptr);                // freed with the read

  r.body = [](Reader& self) {
    self.Width = 2;
    self.Height = 2;
    self.BitCount = 4;
    self.PaletteCount = 16;
    // No palette buffer was requested, so the 4-bit bitmap keeps the default palette of its
    // format.
    self.SetupBitmap();
  };
  TBitmap other, reference;
  r.ReadBitmap(&other, s, 0);
  reference.SetPixelFormat(pf4bit);
  EXPECT_EQ(other.PixelFormat(), pf4bit);
  EXPECT_EQ(PaletteEntryCount(other.Palette()), PaletteEntryCount(reference.Palette()));  // the default one

  // A buffer asked for after the read starts with every colour zeroed, across all 256 entries.
  RGBQUAD* fresh = r.GetPaletteBuffer();
  for (int i = 0; i < 256; ++i) ASSERT_EQ(fresh[i].rgbRed | fresh[i].rgbGreen | fresh[i].rgbBlue, 0);
}

TEST(GraphicWriteStream, AnExceptionLosesWhatIsStillBuffered) {
  TBitmap bitmap;
  TRecordingStream s;
  Writer w;
  w.body = [](Writer& self) {
    const std::vector<uint8_t> bytes(10000, 1);
    // 10000 bytes stay buffered. The throw discards them, so no write reaches the stream.
    self.PutBytes(bytes.data(), 10000);
    throw std::runtime_error("fail");
  };
  EXPECT_THROW(w.WriteBitmap(bitmap, s), std::runtime_error);
  EXPECT_TRUE(s.writes.empty());

  w.body = [](Writer& self) {
    // Written big-endian and flushed only when SaveStream returns normally.
    self.WriteDWordBE(1);
    EXPECT_NE(self.Bitmap, nullptr);
  };
  w.WriteBitmap(bitmap, s);
  EXPECT_EQ(s.data, (std::vector<uint8_t>{0, 0, 0, 1}));
}

TEST(GraphicWriteStream, ProgressOfThePngWritersStagesThroughTheBitmap) {
  TBitmap bitmap;
  Recorded rec;
  bitmap.OnProgress = rec.handler();
  TRecordingStream s;
  Writer w;
  w.body = [](Writer& self) {
    self.StartProgress();
    self.BeginProgressStage(1, 10, 30);
    self.UpdateProgress(10);
    self.BeginProgressStage(1, 2, 0);
    self.UpdateProgress(1);
    self.UpdateProgress(2);
    self.EndProgress();
  };
  w.WriteBitmap(bitmap, s);
  EXPECT_EQ(rec.reports, (std::vector<std::pair<TProgressStage, int>>{
                             {psStarting, 0}, {psRunning, 29}, {psRunning, 64}, {psRunning, 99}, {psEnding, 100}}));
  TBitmap quiet;
  w.WriteBitmap(quiet, s);
  // A bitmap without a handler adds nothing to the five earlier reports.
  EXPECT_EQ(rec.reports.size(), 5u);
}
