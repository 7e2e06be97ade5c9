/*
 * Tests what the TGraphic base gives a graphic of another kind: change notification, file loading
 * and saving through streams, assignment to a bitmap, clipboard exchange and the TPicture registry
 * of file formats. TTestGraphic records how many bytes were left to load, can be made to fail a
 * save, fills with the canvas brush when drawn, and sizes a bitmap to 5x6 when assigned to one.
 * The registry is process-wide state, so the last test unregisters what it registered.
 */
#include <gtest/gtest.h>

#include "Graphics.h"
#include "TempDir.h"

namespace {

// A graphic of another kind, as the codec's is, to see what the base gives it.
class TTestGraphic : public TGraphic {
 public:
  const char* ClassName() const override { return "TTestGraphic"; }
  // Pairs the class name with a factory, which the registry uses to create a graphic for an
  // extension.
  static TGraphicClass Class() {
    return {"TTestGraphic", [] { return std::unique_ptr<TGraphic>(std::make_unique<TTestGraphic>()); }};
  }
  bool GetEmpty() const override { return true; }
  int GetWidth() const override { return 0; }
  int GetHeight() const override { return 0; }
  void SetWidth(int) override {}
  void SetHeight(int) override {}
  void Draw(TCanvas& Canvas, const TRect& Rect) override { Canvas.FillRect(Rect); }
  // Records the bytes between the stream's position and its end; 8 for a file holding "old file".
  void LoadFromStream(TStream& Stream) override { loaded = Stream.Size() - Stream.Position(); }
  void SaveToStream(TStream& Stream) override {
    if (failSave) throw EWriteError(PlatformText::WriteError);
    Stream.WriteBuffer("new", 3);
  }
  void AssignTo(TPersistent* Dest) override {
    if (auto* bmp = dynamic_cast<TBitmap*>(Dest)) {
      bmp->SetSize(5, 6);
      return;
    }
    TGraphic::AssignTo(Dest);
  }
  int64_t loaded = -1;
  bool failSave = false;
};

}  // namespace

// Setting the same value signals nothing and leaves Modified false. A real change calls OnChange
// once with the graphic as sender and sets Modified.
TEST(GraphicBase, SetTransparentSignalsOnlyARealChange) {
  TTestGraphic g;
  int calls = 0;
  TObject* sender = nullptr;
  g.OnChange = [&](TObject* s) {
    ++calls;
    sender = s;
  };
  g.SetTransparent(false);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(g.Modified);
  g.SetTransparent(true);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sender, &g);
  EXPECT_TRUE(g.Modified);
  EXPECT_TRUE(g.Transparent());
}

// A save that throws leaves the previous file contents in place. Loading a file that does not
// exist throws EFOpenError.
TEST(GraphicBase, FilesGoThroughTheStreamsAndAFailedSaveKeepsTheOldFile) {
  TempDir dir;
  const std::string name = dir.file("g.dat");
  TempDir::Write(name, "old file");
  TTestGraphic g;
  g.LoadFromFile(name);
  EXPECT_EQ(g.loaded, 8);
  g.failSave = true;
  EXPECT_THROW(g.SaveToFile(name), EWriteError);
  EXPECT_EQ(TempDir::Read(name), "old file");
  g.failSave = false;
  g.SaveToFile(name);
  EXPECT_EQ(TempDir::Read(name), "new");
  EXPECT_THROW(g.LoadFromFile(dir.file("none")), EFOpenError);
}

// Assign goes to the graphic's AssignTo, which sizes the bitmap to 5x6. StretchDraw calls the
// graphic's Draw, which fills only (0,0) with the red brush, leaving (1,1) black.
TEST(GraphicBase, ABitmapAssignedFromAnotherGraphicAsksItAndDrawingDelegates) {
  TTestGraphic g;
  TBitmap bmp;
  bmp.Assign(&g);
  EXPECT_EQ(bmp.Width(), 5);
  bmp.Canvas()->Brush.Color = clRed;
  bmp.Canvas()->StretchDraw(Rect(0, 0, 1, 1), &g);
  EXPECT_EQ(bmp.PixelColor(0, 0), clRed);
  EXPECT_EQ(bmp.PixelColor(1, 1), clBlack);
}

// The saved data comes back as CF_BITMAP with a palette that the caller deletes; loading it
// restores the 8-bit format and the red pixel.
TEST(GraphicClipboard, ABitmapComesBackFromTheClipboardWithItsPalette) {
  TBitmap bmp;
  bmp.SetPixelFormat(pf8bit);
  bmp.SetSize(2, 2);
  bmp.Canvas()->SetPixels(1, 0, clRed);
  uint16_t format = 0;
  uintptr_t data = 0;
  HPALETTE palette = nullptr;
  bmp.SaveToClipboardFormat(format, data, palette);
  EXPECT_EQ(format, CF_BITMAP);
  TBitmap pasted;
  pasted.LoadFromClipboardFormat(format, data, palette);
  DeleteObject(palette);
  EXPECT_EQ(pasted.PixelFormat(), pf8bit);
  EXPECT_EQ(pasted.PixelColor(1, 0), clRed);

  TBitmap later;
  later.SaveToClipboardFormat(format, data, palette);
  // After a newer save, a handle other than the one handed out, or an unknown format such as 99,
  // is rejected. A graphic that is not a bitmap cannot be saved to the clipboard.
  EXPECT_THROW(pasted.LoadFromClipboardFormat(CF_BITMAP, data - 1, nullptr), EInvalidGraphic) << "replaced";
  EXPECT_THROW(pasted.LoadFromClipboardFormat(99, data, nullptr), EInvalidGraphic);
  TTestGraphic g;
  EXPECT_THROW(g.SaveToClipboardFormat(format, data, palette), EInvalidGraphic);
}

// Lookup ignores case and a leading dot. A registered format is appended to the end of Formats,
// and unregistering its class removes it again.
TEST(PictureRegistry, FormatsAreFoundByExtensionWithoutCaseOrDot) {
  EXPECT_EQ(TPicture::CreateForExtension("xyz"), nullptr);
  auto bmp = TPicture::CreateForExtension(".BMP");
  ASSERT_NE(bmp, nullptr);
  EXPECT_STREQ(bmp->ClassName(), "TBitmap");

  TPicture::RegisterFileFormat("PNG", "PNG Format", TTestGraphic::Class());
  auto formats = TPicture::Formats();
  ASSERT_FALSE(formats.empty());
  EXPECT_EQ(formats.back().Extension, "PNG");
  EXPECT_EQ(formats.back().Description, "PNG Format");
  auto g = TPicture::CreateForExtension(".png");
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(g->ClassName(), "TTestGraphic");

  TPicture::UnregisterGraphicClass(TTestGraphic::Class());
  EXPECT_EQ(TPicture::CreateForExtension("png"), nullptr);
  EXPECT_EQ(TPicture::Formats().size(), formats.size() - 1);
}
