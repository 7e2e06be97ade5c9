// Tintvale's real main window on the offscreen platform, each test with its
// own program folder (a temp folder whose path has blanks).
#include <gtest/gtest.h>
#include <zlib.h>

#include <QSignalSpy>
#include <QTest>
#include <filesystem>

#include "CaptionFit.h"
#include "KeyedPng.h"
#include "LibpngDecode.h"
#include "NamedPipe.h"
#include "PNGFileFixture.h"
#include "PixMessages.h"
#include "PixPNG.h"
#include "ProgramFolder.h"
#include "QtBridge.h"
#include "TempDir.h"
#include "Unit_Main.h"
#include "Unprivileged.h"

namespace {

// SessionPixel puts this colour in column 3 of every six, and the colour lists below name it
// "$000AC80A" to protect it during a pass.
constexpr TColor kProtected = RGB(10, 200, 10);  // "$000AC80A", inside the green band
// The macro is a string literal fixed when the tests are built; the trailing slash lets file names
// be appended directly.
const std::string kSuite = TINTVALE_PNGSUITE_DIR "/";

class TintvaleWindow : public ProgramFolder {
 protected:
  // The program name makes the executable path the program folder plus "Tintvale", and the window
  // title the same.
  TintvaleWindow() : ProgramFolder("Tintvale") {}

  // A sound file with one byte changed; the old byte is checked first.
  void WritePatched(std::string bytes, const std::string& name, size_t at, uint8_t from, uint8_t to) {
    // A fatal assertion here returns only from this helper; the test then goes on without the file
    // written and fails later on it.
    ASSERT_LT(at, bytes.size());
    // Checking the old byte first makes a fixture whose layout shifted fail here, naming the
    // offset, instead of yielding a file broken in some other way.
    ASSERT_EQ(static_cast<uint8_t>(bytes[at]), from) << name << ": the fixture changed at byte " << at;
    bytes[at] = static_cast<char>(to);
    TempDir::Write(folder_ + name, bytes);
  }
  TfrmMain& Open() {
    // form_ keeps the window so that Load and Save can reach its buttons; each test calls Open or
    // OpenWith before either.
    form_ = Application->CreateForm<TfrmMain>();
    Application->ShowMainForm();
    return *form_;
  }
  // The window on this colour list and the grid's background image.
  TfrmMain& OpenWith(const std::string& colorList) {
    // The colour list and moto.bmp must be in the folder before Open, because the window reads
    // both while it starts, as the tests without them show.
    WriteColorList(colorList);
    WriteMoto();
    return Open();
  }
  void Load(const std::string& name) {
    // The answer is queued first: the click opens the file dialog, which takes the queued path
    // instead of waiting for a user.
    dialogs_.Answer(folder_ + name);
    form_->ui.btnLoad->click();
  }
  void Save(const std::string& name) {
    dialogs_.Answer(folder_ + name);
    form_->ui.btnSave->click();
  }
  static QSize ViewSize(const TImage* view) { return view->size(); }

  TfrmMain* form_ = nullptr;
};

// The source image of the session: pure red, (255, 128, 0), pure green, the
// protected green, grey and (200, 100, 100) in columns, repeated.
TColor SessionPixel(int x, int) {
  // Column x takes entry x % 6: x = 62 gives 2, pure green, and x = 3 gives the protected green.
  static const TColor columns[] = {clRed, RGB(255, 128, 0), clLime, kProtected, RGB(128, 128, 128), RGB(200, 100, 100)};
  return columns[x % 6];
}

std::vector<TColor> PixelsOf(const TBitmap& bmp) {
  // Row-major order, so two bitmaps of equal size compare equal only when every pixel matches.
  std::vector<TColor> pixels;
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x) pixels.push_back(bmp.PixelColor(x, y));
  return pixels;
}

}  // namespace

// ------------------------------------------------------------------ start-up

TEST_F(TintvaleWindow, StartsWithCreditsLabelsPreviewsAndSwatches) {
  // The empty third line takes no swatch, so three colours show.
  TfrmMain& f = OpenWith("clRed\r\n$000AC80A\r\n\r\nclBlue\r\n");

  EXPECT_TRUE(dialogs_.Messages.empty());
  EXPECT_EQ(f.windowTitle().toStdString(), "Tintvale");
  EXPECT_EQ(f.size(), QSize(562, 454));
  // An equal minimum and maximum size means the window cannot be resized.
  EXPECT_EQ(f.minimumSize(), f.maximumSize()) << "a fixed client area";

  const std::string credits = f.ui.lbl->Caption();
  // Two carriage returns split the credits into three lines.
  ASSERT_EQ(std::count(credits.begin(), credits.end(), '\r'), 2) << credits;
  // rfind from position 0 can match only at the start, so this checks that the credits begin with
  // the program's name.
  EXPECT_EQ(credits.rfind("Tintvale", 0), 0u);
  EXPECT_NE(credits.find("PNG"), std::string::npos);
  EXPECT_NE(credits.find("reads and writes PNG and BMP"), std::string::npos) << "what the program handles";
  // zlibVersion reports the linked library, so the credits must quote the version actually in use.
  EXPECT_NE(credits.find(std::string("zlib ") + zlibVersion()), std::string::npos);
  EXPECT_GT(f.ui.lbl->height(), 30) << "three lines";

  EXPECT_EQ(f.ui.Label2->Caption(), "変えた\r後の色");
  EXPECT_EQ(f.ui.Label3->Caption(), "誤差\r補正値");
  EXPECT_GT(f.ui.Label2->height(), 20) << "two lines";
  EXPECT_EQ(f.ui.lblHose->Caption(), "18");
  EXPECT_EQ(f.ui.pnWidth->Color(), RGB(85, 0, 255));
  EXPECT_EQ(f.ui.pntb->Color(), clRed);
  EXPECT_TRUE(f.ui.sbBefore->HorzScrollBar().Smooth && f.ui.sbAfter->VertScrollBar().Smooth);

  // Three swatches (the empty entry takes no cell), in a 225 x 25 grid.
  const TBitmap& grid = f.ui.imgColor->Bitmap();
  // Swatches are 25 pixels square in one row: cell i spans x = 25i to 25i + 24, so the sampled
  // centres are 12, 37 and 62, and the fourth cell at 87 holds no colour.
  ASSERT_EQ(grid.Width(), 225);
  ASSERT_EQ(grid.Height(), 25);
  EXPECT_EQ(ViewSize(f.ui.imgColor), QSize(225, 25));
  EXPECT_EQ(grid.PixelColor(12, 12), clRed);
  EXPECT_EQ(grid.PixelColor(37, 12), kProtected);
  EXPECT_EQ(grid.PixelColor(62, 12), clBlue);
  EXPECT_EQ(grid.PixelColor(87, 12), ColorToRGB(clBtnFace));
  // Column 25 of row 0 is where the first two cells meet.
  EXPECT_EQ(grid.PixelColor(25, 0), ColorToRGB(clBtnFace)) << "the outline";
  // grab renders the widget itself, so this checks that the pixels reach the screen and not only
  // the bitmap.
  QImage shot = f.ui.imgColor->grab().toImage();
  EXPECT_EQ(shot.pixelColor(62, 12), QColor(0, 0, 255)) << "the grid is on screen";
}

// The layout's positions stand; every line of every caption the window sets
// shows whole inside its control and the client area.
TEST_F(TintvaleWindow, EveryCaptionShowsWhole) {
  TfrmMain& f = OpenWith("clRed\r\n");
  EXPECT_EQ(f.ui.lbl->pos(), QPoint(8, 416));
  EXPECT_EQ(f.ui.Label3->geometry(), QRect(8, 80, 41, 25));
  EXPECT_EQ(CutCaptions(f), std::vector<std::string>{});
  // The window is 454 pixels high, so 453 is its last row and the credits may not end below it.
  EXPECT_LE(f.ui.lbl->geometry().bottom(), 453) << "the credits' last line";
  // A click turns the credits into the joke, whose caption must fit as well.
  QTest::mouseClick(f.ui.lbl, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(CutCaptions(f), std::vector<std::string>{}) << "the joke";
  // Releasing the forms destroys the window, so the next Open builds a new one.
  Application->ReleaseForms();

  std::filesystem::remove(folder_ + "Hueroll.dat");  // the start stops early: the layout's captions stay
  TfrmMain& layout = Open();
  // With the list missing, the start never sets the two-line caption, and the layout's single-line
  // text has to fit by wrapping.
  EXPECT_EQ(layout.ui.Label3->Caption(), "誤差補正値") << "wrapped in its fixed size";
  EXPECT_EQ(CutCaptions(layout), std::vector<std::string>{});
}

TEST_F(TintvaleWindow, WithoutTheColourListOneErrorBoxThenTheLayoutsTexts) {
  WriteMoto();
  TfrmMain& f = Open();

  // Exactly one message is shown, and it is the error box.
  auto errors = ErrorBoxes();
  ASSERT_EQ(dialogs_.Messages.size(), 1u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].Caption, "Tintvale");
  // The error quotes the full path of the colour list inside the program folder.
  EXPECT_EQ(errors[0].Text, FormatMessage(PlatformText::FOpenError, folder_ + "Hueroll.dat"));
  EXPECT_TRUE(f.isVisible());

  // These are the layout's own texts and defaults: the start stopped before replacing them.
  EXPECT_EQ(f.ui.lbl->Caption(), "lbl");
  EXPECT_EQ(f.ui.Label2->Caption(), "変化色");
  EXPECT_EQ(f.ui.Label3->Caption(), "誤差補正値");
  EXPECT_EQ(f.ui.lblHose->Caption(), "0");
  EXPECT_EQ(f.ui.pnWidth->Color(), clRed);
  EXPECT_TRUE(f.ui.imgColor->Bitmap().Empty());
  EXPECT_FALSE(f.ui.sbBefore->HorzScrollBar().Smooth);

  // All else works, and a pass protects nothing: the protected green turns red too.
  WriteBmp("src.bmp", 6, 2, SessionPixel);
  Load("src.bmp");
  // The same width and tbHose settings as the session below, with tb left where the window opened
  // it.
  f.ui.tbWidth->SetPosition(120);
  f.ui.tbHose->SetPosition(18);
  f.ui.btnCheck->click();
  EXPECT_EQ(f.bmpAfter->PixelColor(2, 0), clRed);
  const TColor green = f.bmpAfter->PixelColor(3, 0);
  // Column 3 is no longer protected: its red exceeds its green, its green equals its blue, and the
  // colour is printed on failure.
  EXPECT_TRUE(GetRValue(green) > GetGValue(green) && GetGValue(green) == GetBValue(green)) << ColorToString(green);
  // The count stays one: the pass adds nothing to the start's error.
  EXPECT_EQ(dialogs_.Messages.size(), 1u);
}

// A colour list that is a pipe no program writes: the window opens at once,
// with an empty list, as from an empty file.
TEST_F(TintvaleWindow, AColourListPipeNoProgramWritesOpensTheWindowAtOnce) {
  WriteMoto();
  // The lambda's report comes back as outcome; a window that waited on the pipe would not produce
  // the expected report.
  const auto outcome = LoadInChild(folder_ + "Hueroll.dat", NotAFile::SilentPipe(), [&] {
    TfrmMain& f = Open();
    return std::to_string(ErrorBoxes().size()) + " error boxes, " + std::to_string(f.slColors->Count()) +
           " colours, grid " + std::to_string(f.ui.imgColor->Bitmap().Width()) + " wide";
  });
  // The grid is still built at its 225-pixel width, with no colours in it.
  EXPECT_EQ(outcome, "0 error boxes, 0 colours, grid 225 wide") << "nothing: the window waited";
}

TEST_F(TintvaleWindow, WithoutMotoTheGridStaysEmptyAndTheRestIsSkipped) {
  WriteColorList("clRed\r\n");
  TfrmMain& f = Open();
  // One error, for moto.bmp, and none for the colour list, which was readable.
  ASSERT_EQ(ErrorBoxes().size(), 1u);
  EXPECT_EQ(ErrorBoxes()[0].Text, FormatMessage(PlatformText::FOpenError, folder_ + "moto.bmp"));
  EXPECT_EQ(f.ui.lbl->Caption(), "lbl");
  EXPECT_EQ(f.ui.pnWidth->Color(), clRed);
  EXPECT_EQ(f.slColors->Count(), 1) << "the list was read before the grid failed";
}

TEST_F(TintvaleWindow, AMegabyteBadLineIsQuotedByItsStartAndTheListStillProtects) {
  // The bad line is 1 << 20 = 1,048,576 x's, and it follows the protected green.
  TfrmMain& f = OpenWith("$000AC80A\r\n" + std::string(1 << 20, 'x') + "\r\n");
  ASSERT_EQ(ErrorBoxes().size(), 1u);
  // Only the first 64 characters are quoted, followed by an ellipsis, so the box stays short.
  EXPECT_EQ(ErrorBoxes()[0].Text, "'" + std::string(64, 'x') + "…' は整数ではありません");
  // Both lines are counted, the bad one as well as the good.
  EXPECT_EQ(f.slColors->Count(), 2);
  WriteBmp("src.bmp", 6, 1, SessionPixel);
  Load("src.bmp");
  f.ui.tbWidth->SetPosition(120);
  f.ui.tbHose->SetPosition(18);
  // Target 0 is pure red, as the slider preview test shows.
  f.ui.tb->SetPosition(0);
  f.ui.btnCheck->click();
  EXPECT_EQ(f.bmpAfter->PixelColor(3, 0), kProtected) << "the good entry before the bad line protects";
  EXPECT_EQ(f.bmpAfter->PixelColor(2, 0), clRed);
}

// ---------------------------------------------------------- a user session

TEST_F(TintvaleWindow, AWholeSessionThroughScriptedDialogs) {
  TfrmMain& f = OpenWith("$000AC80A\r\n");
  WriteBmp("photo.bmp", 100, 50, SessionPixel);

  // Load at x1.
  Load("photo.bmp");
  ASSERT_TRUE(dialogs_.Messages.empty());
  const auto& open = dialogs_.Requests.back();
  // The open dialog offers four filters: the first covers both formats and the last every file.
  ASSERT_EQ(open.Filters.size(), 4u);
  EXPECT_EQ(open.Filters[0].first, "対応しているﾌｧｲﾙ(*.bmp:*.png)");
  EXPECT_EQ(open.Filters[0].second, "*.bmp;*.png");
  EXPECT_EQ(open.Filters[3].second, "*.*");
  EXPECT_EQ(ViewSize(f.ui.imgBefore), QSize(100, 50));
  EXPECT_EQ(ViewSize(f.ui.imgAfter), QSize(100, 50));
  EXPECT_EQ(f.ui.imgAfter->Bitmap().PixelColor(3, 0), kProtected);

  // Zoom x3: both views grow; a click at (10, 7) reads pixel (3, 2).
  f.ui.rgZoom->SetItemIndex(2);
  EXPECT_EQ(ViewSize(f.ui.imgBefore), QSize(300, 150));
  EXPECT_EQ(ViewSize(f.ui.imgAfter), QSize(300, 150));
  // (1, 1) / 3 is pixel (0, 0) in column 0; pure red puts the slider at 235.
  QTest::mouseClick(f.ui.imgBefore, Qt::LeftButton, {}, QPoint(1, 1));  // pure red
  EXPECT_EQ(f.ui.tbWidth->Position(), 235);
  QTest::mouseClick(f.ui.imgBefore, Qt::LeftButton, {}, QPoint(10, 7));  // pixel (3, 2), hue 120
  // Pure green, hue 120, lands 120 below pure red's 235.
  EXPECT_EQ(f.ui.tbWidth->Position(), 115);
  // 3 * 4 + 2 = 14, and 14 / 3 = 4: column 4, the grey.
  QTest::mouseClick(f.ui.imgBefore, Qt::LeftButton, {}, QPoint(3 * 4 + 2, 3));  // grey
  EXPECT_EQ(f.ui.tbWidth->Position(), 115) << "a grey has no hue: the slider stays";

  // Check: band around green, target red; the protected green keeps its colour.
  f.ui.tbWidth->SetPosition(120);
  f.ui.tb->SetPosition(0);
  f.ui.btnCheck->click();
  ASSERT_TRUE(dialogs_.Messages.empty());
  const TBitmap& after = f.ui.imgAfter->Bitmap();
  EXPECT_EQ(after.PixelColor(2, 10), clRed) << "pure green, in the band";
  EXPECT_EQ(after.PixelColor(3, 10), kProtected) << "protected";
  EXPECT_EQ(after.PixelColor(0, 10), clRed) << "red was not in the band";
  EXPECT_EQ(after.PixelColor(1, 10), RGB(255, 128, 0));
  EXPECT_EQ(after.PixelColor(4, 10), RGB(128, 128, 128));
  // The pass writes a separate bitmap, so the source keeps its lime.
  EXPECT_EQ(f.bmpBefore->PixelColor(2, 10), clLime) << "the source is untouched";
  // At x3, pixel (2, 10) covers screen x 6 to 8 and y 30 to 32, so the 3 x 3 grab lies inside it
  // and the grab's (1, 1) is screen (7, 31).
  QImage shot = f.ui.imgAfter->grab(QRect(6, 30, 3, 3)).toImage();
  EXPECT_EQ(shot.pixelColor(1, 1), QColor(255, 0, 0)) << "the x3 view shows pixel (2, 10)";

  // Right arrow: the result is discarded; left arrow: a result becomes the source.
  f.ui.btnR->click();
  EXPECT_EQ(f.ui.imgAfter->Bitmap().PixelColor(2, 10), clLime);
  EXPECT_EQ(f.bmpAfter->PixelColor(2, 10), clLime);
  // A new pass comes first, so that the left arrow has a result to promote.
  f.ui.btnCheck->click();
  f.ui.btnL->click();
  EXPECT_EQ(f.bmpBefore->PixelColor(2, 10), clRed);
  EXPECT_EQ(f.ui.imgBefore->Bitmap().PixelColor(2, 10), clRed);
  EXPECT_EQ(ViewSize(f.ui.imgBefore), QSize(300, 150)) << "the arrows keep the view sizes";

  // Zoom x5 and back.
  f.ui.rgZoom->SetItemIndex(4);
  EXPECT_EQ(ViewSize(f.ui.imgAfter), QSize(500, 250));

  // Save as BMP: the zoom goes back to x1, the file holds the after view.
  Save("result.bmp");
  EXPECT_EQ(f.ui.rgZoom->ItemIndex(), 0);
  EXPECT_EQ(ViewSize(f.ui.imgBefore), QSize(100, 50));
  // The save dialog defaults to png and lists PNG first, yet the ".bmp" name chosen is written as
  // a BMP.
  EXPECT_EQ(dialogs_.Requests.back().DefaultExt, "png");
  EXPECT_EQ(dialogs_.Requests.back().Filters[0].second, "*.png");
  // ReadPlainBmp yields nothing for a file it cannot parse; each of the 5,000 pixels must then
  // match the after view.
  auto saved = ReadPlainBmp(TempDir::Read(folder_ + "result.bmp"));
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->Width, 100);
  ASSERT_EQ(saved->Height, 50);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) ASSERT_EQ(saved->At(x, y), after.PixelColor(x, y)) << x << "," << y;

  // ".PNG" loads nothing and says nothing; the views are sized from the source again.
  f.ui.rgZoom->SetItemIndex(1);
  TempDir::Write(folder_ + "photo.PNG", "not looked at");
  // The uppercase extension is not taken as PNG: no image and no message.
  Load("photo.PNG");
  EXPECT_TRUE(dialogs_.Messages.empty());
  EXPECT_EQ(ViewSize(f.ui.imgBefore), QSize(200, 100));
  // Pixel (2, 10) is red because the left arrow made the result the source.
  EXPECT_EQ(f.ui.imgAfter->Bitmap().PixelColor(2, 10), clRed) << "both views show the source again";

  // An extension that saves nothing.
  Save("result.jpg");
  // An unknown extension gives an information box, not an error, and no file is written.
  ASSERT_EQ(dialogs_.Messages.size(), 1u);
  EXPECT_EQ(dialogs_.Messages[0].Kind, TMsgKind::Information);
  EXPECT_EQ(dialogs_.Messages[0].Text, ".jpgクイズ！無理オネア");
  EXPECT_FALSE(std::filesystem::exists(folder_ + "result.jpg"));

  // A cancelled dialog does nothing.
  dialogs_.Answer(std::nullopt);
  f.ui.btnSave->click();
  EXPECT_EQ(dialogs_.Messages.size(), 1u);
  // AllAnswered checks that a dialog took every queued answer.
  EXPECT_TRUE(dialogs_.AllAnswered());
}

TEST_F(TintvaleWindow, TheDialogsOpenOnTheFilterAndTheFolderLastChosen) {
  TfrmMain& f = OpenWith("");
  WriteBmp("photo.bmp", 6, 2, SessionPixel);
  const std::string elsewhere = dir_.file("elsewhere") + "/";
  std::filesystem::create_directory(elsewhere);
  // Each row answers one dialog and checks what that dialog opened on: FilterIndex counts from 1,
  // and the index is the filter picked in the previous dialog of the same button.
  struct Row {
    const char* name;
    TButton* button;
    std::string answer;
    int pickedFilter;
    int opensOnFilter;
    std::string opensIn;
  };
  // The first load opens with no folder set, and the first save opens in the load's folder.
  const Row rows[] = {
      {"the first load: the first filter", f.ui.btnLoad, folder_ + "photo.bmp", 2, 1, ""},
      {"the first save: the first filter, the folder of the load", f.ui.btnSave, elsewhere + "result.bmp", 2, 1,
       folder_},
      {"the load again: its filter and folder", f.ui.btnLoad, folder_ + "photo.bmp", 0, 2, folder_},
      {"the save again: its filter and folder", f.ui.btnSave, elsewhere + "again.png", 0, 2, elsewhere},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The answer carries the filter picked, which only the next dialog of that button shows.
    dialogs_.Answer(row.answer, row.pickedFilter);
    row.button->click();
    EXPECT_EQ(dialogs_.Requests.back().FilterIndex, row.opensOnFilter);
    EXPECT_EQ(dialogs_.Requests.back().Folder, row.opensIn);
  }
  EXPECT_TRUE(dialogs_.Messages.empty());
  // again.png was written although filter 0 was picked, so the name's extension decides the
  // format.
  EXPECT_TRUE(std::filesystem::exists(elsewhere + "again.png")) << "the filter chosen plays no part in the format";
}

TEST_F(TintvaleWindow, TheCheckButtonNeedsTheChosenFileToStillExist) {
  TfrmMain& f = OpenWith("");
  // With nothing loaded, the check button leaves bmpAfter empty.
  f.ui.btnCheck->click();
  EXPECT_TRUE(f.bmpAfter->Empty()) << "nothing loaded yet";

  WriteBmp("photo.bmp", 6, 1, SessionPixel);
  Load("photo.bmp");
  // The file chosen at the load is deleted before the check.
  std::filesystem::remove(folder_ + "photo.bmp");
  f.ui.tbWidth->SetPosition(120);
  f.ui.btnCheck->click();
  EXPECT_TRUE(f.bmpAfter->Empty());
  // The after view still shows the loaded source, lime in column 2.
  EXPECT_EQ(f.ui.imgAfter->Bitmap().PixelColor(2, 0), clLime);
  EXPECT_TRUE(dialogs_.Messages.empty());
}

TEST_F(TintvaleWindow, TheLeftArrowBeforeAnyPassEmptiesTheSourceAndKeepsTheSizes) {
  TfrmMain& f = OpenWith("");
  WriteBmp("photo.bmp", 20, 10, SessionPixel);
  Load("photo.bmp");
  // The left arrow copies the empty result over the source.
  f.ui.btnL->click();
  EXPECT_TRUE(f.bmpBefore->Empty());
  EXPECT_TRUE(f.ui.imgBefore->Bitmap().Empty());
  EXPECT_TRUE(f.ui.imgAfter->Bitmap().Empty());
  // The views keep the loaded image's 20 x 10.
  EXPECT_EQ(ViewSize(f.ui.imgBefore), QSize(20, 10));

  // Nothing to save: the writer refuses the empty image and the file already
  // there stays as it was.
  TempDir::Write(folder_ + "result.png", "the old file");
  // Counting the folder's entries shows whether a failed save left a file beside its target.
  const auto before = std::distance(std::filesystem::directory_iterator(folder_), {});

  Save("result.png");
  ASSERT_EQ(dialogs_.Messages.size(), 1u);
  EXPECT_EQ(dialogs_.Messages[0].Kind, TMsgKind::Error);
  EXPECT_EQ(dialogs_.Messages[0].Caption, "Tintvale");
  // The PNG writer's error, unlike the bitmap's own error for a BMP.
  EXPECT_EQ(dialogs_.Messages[0].Text, PixText::WriteImageSize);
  EXPECT_EQ(TempDir::Read(folder_ + "result.png"), "the old file");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), before) << "nothing left beside it";

  dialogs_.Messages.clear();
  // A name with no extension: still one error, and no fresh.png.
  Save("fresh");
  ASSERT_EQ(dialogs_.Messages.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(folder_ + "fresh.png"));
}

TEST_F(TintvaleWindow, ASaveWritesWhatTheAfterViewShows) {
  TfrmMain& f = OpenWith("");
  WriteBmp("first.bmp", 6, 2, SessionPixel);
  WriteBmp("second.bmp", 6, 2, [](int, int) { return clBlue; });

  Load("first.bmp");
  // Right after a load, the after view holds the loaded image.
  Save("loaded.bmp");
  auto loaded = ReadPlainBmp(TempDir::Read(folder_ + "loaded.bmp"));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->At(2, 1), clLime) << "right after a load: the loaded image";

  f.ui.tbWidth->SetPosition(120);
  f.ui.btnCheck->click();
  // A new image, then the left arrow without a pass: the previous result becomes the source.
  Load("second.bmp");
  f.ui.btnL->click();
  // The earlier result, column 2 turned red, becomes the source in place of the blue image.
  EXPECT_EQ(f.bmpBefore->PixelColor(2, 1), clRed);
  Save("previous.bmp");
  auto previous = ReadPlainBmp(TempDir::Read(folder_ + "previous.bmp"));
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous->At(2, 1), clRed);
  // Column 0 was red before the pass and stays so, where second.bmp would give blue.
  EXPECT_EQ(previous->At(0, 0), clRed);
}

TEST_F(TintvaleWindow, ScrollingOneViewLeavesTheOther) {
  TfrmMain& f = OpenWith("");
  WriteBmp("photo.bmp", 200, 200, SessionPixel);
  Load("photo.bmp");
  // Item 4 is x5, so the 200 x 200 image is 1000 x 1000 on screen.
  f.ui.rgZoom->SetItemIndex(4);
  f.ui.sbBefore->HorzScrollBar().SetPosition(300);
  f.ui.sbBefore->VertScrollBar().SetPosition(400);
  EXPECT_EQ(f.ui.sbBefore->HorzScrollBar().Position(), 300);
  // The after box's scroll bars stay at 0 while the before box scrolls.
  EXPECT_EQ(f.ui.sbAfter->HorzScrollBar().Position(), 0);
  EXPECT_EQ(f.ui.sbAfter->VertScrollBar().Position(), 0);
  // The scrolled view paints what is now visible: pixel (300 / 5, 400 / 5) at the top left.
  QImage shot = f.ui.sbBefore->viewport()->grab(QRect(0, 0, 1, 1)).toImage();
  // 300 / 5 = 60 and 400 / 5 = 80; 60 % 6 = 0, so that pixel is pure red.
  EXPECT_EQ(FromQColor(shot.pixelColor(0, 0)), SessionPixel(60, 80));

  // Setting a box's size passes its scroll positions to the other box.
  f.ui.sbBefore->resize(217, 240);
  EXPECT_EQ(f.ui.sbAfter->HorzScrollBar().Position(), 300);
  EXPECT_EQ(f.ui.sbAfter->VertScrollBar().Position(), 400);
}

// ---------------------------------------------------------- the editor

TEST_F(TintvaleWindow, DoubleClickingTheSwatchesStartsTheEditorOncePerDoubleClick) {
  WriteColorList("clRed\r\n");
  WriteMoto();
  const std::string log = dir_.file("started.log");
  // The script named Swatchery appends its argument count to the log, one line for each start.
  TempDir::Write(folder_ + "Swatchery", "#!/bin/sh\necho \"$#\" >> '" + log + "'\n");
  // owner_all makes the script executable by the test's user.
  std::filesystem::permissions(folder_ + "Swatchery", std::filesystem::perms::owner_all);
  TfrmMain& f = Open();

  QTest::mouseDClick(f.ui.imgColor, Qt::LeftButton, {}, QPoint(5, 5));
  // WaitFor polls until the first start has written "0", meaning no arguments.
  ASSERT_TRUE(WaitFor([&] { return TempDir::Read(log) == "0\n"; })) << TempDir::Read(log);
  QTest::mouseDClick(f.ui.imgColor, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(WaitFor([&] { return TempDir::Read(log) == "0\n0\n"; })) << TempDir::Read(log);
  // The 200 ms wait gives any extra start the time to write another line.
  QTest::qWait(200);
  EXPECT_EQ(TempDir::Read(log), "0\n0\n") << "started with no arguments, once per double click";
  EXPECT_TRUE(dialogs_.Messages.empty());
}

TEST_F(TintvaleWindow, WithoutTheEditorADoubleClickShowsTheMessage) {
  TfrmMain& f = OpenWith("clRed\r\n");
  // Double clicks with the other buttons come first and must show nothing.
  for (Qt::MouseButton other : {Qt::RightButton, Qt::MiddleButton, Qt::BackButton, Qt::ForwardButton})
    QTest::mouseDClick(f.ui.imgColor, other, {}, QPoint(5, 5));
  EXPECT_TRUE(dialogs_.Messages.empty()) << "the double click is the left button's alone";
  QTest::mouseDClick(f.ui.imgColor, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_EQ(dialogs_.Messages.size(), 1u);
  EXPECT_EQ(dialogs_.Messages[0].Kind, TMsgKind::Information);
  EXPECT_EQ(dialogs_.Messages[0].Caption, "Tintvale");
  // With no Swatchery in the folder, the left double click gives this information box.
  EXPECT_EQ(dialogs_.Messages[0].Text, "Swatcheryがないです");
}

TEST_F(TintvaleWindow, TheCreditLabelTurnsIntoTheJokeAndStays) {
  TfrmMain& f = OpenWith("");
  QTest::mouseClick(f.ui.lbl, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(f.ui.lbl->Caption(), "ぽんたさん飯はまだかのぅ。");
  // A second click leaves the joke in place.
  QTest::mouseClick(f.ui.lbl, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(f.ui.lbl->Caption(), "ぽんたさん飯はまだかのぅ。");
}

TEST_F(TintvaleWindow, ClosingSavesNothing) {
  const std::string list = "clRed\r\nclblue\r\n";
  TfrmMain& f = OpenWith(list);
  // Closing frees the colour list, leaving slColors null, and writes nothing back: the file keeps
  // its lowercase clblue.
  f.close();
  EXPECT_EQ(ColorListFile(), list);
  EXPECT_EQ(f.slColors, nullptr);
  EXPECT_TRUE(dialogs_.Messages.empty());
}

// ---------------------------------------------------------------- bad input

TEST_F(TintvaleWindow, BadFilesGiveThePlatformsErrorAndChangeNothing) {
  TfrmMain& f = OpenWith("");
  WriteBmp("good.bmp", 12, 8, SessionPixel);
  // The state after a load, a pass and zoom x2 is recorded; each bad row must leave it unchanged.
  Load("good.bmp");
  f.ui.tbWidth->SetPosition(120);
  f.ui.btnCheck->click();
  f.ui.rgZoom->SetItemIndex(1);
  const auto before = PixelsOf(*f.bmpBefore);
  const auto after = PixelsOf(*f.bmpAfter);
  const auto viewAfter = PixelsOf(f.ui.imgAfter->Bitmap());

  std::string corrupt = TempDir::Read(folder_ + "good.bmp");
  // A BMP starts with "BM"; changing the first byte breaks that signature.
  ASSERT_EQ(corrupt.substr(0, 2), "BM");
  corrupt[0] = 'X';
  TempDir::Write(folder_ + "corrupt.bmp", corrupt);
  // Directories named like files make their load or save fail.
  std::filesystem::create_directory(folder_ + "folder.bmp");
  std::filesystem::create_directory(folder_ + "folder.png");
  const std::string png = TempDir::Read(kSuite + "basn2c08.png");
  // Byte 1 of the PNG signature is 'P'.
  WritePatched(png, "signature.png", 1, 'P', 'X');
  // Byte 25 is IHDR's colour type (8 signature bytes, then 4 of length, 4 of type, 4 of width, 4
  // of height and 1 of bit depth); the file has type 2, and 1 is not a PNG colour type.
  WritePatched(png, "colourtype.png", 25, 2, 1);
  // Right after the IDAT type comes the zlib header, whose first byte here is 0x78; a 0 there
  // breaks the stream.
  WritePatched(png, "zlib.png", png.find("IDAT") + 4, 0x78, 0x00);
  // The signature and IHDR, then nothing or IEND: no image data.
  TempDir::Write(folder_ + "header.png", png.substr(0, 33));
  TempDir::Write(folder_ + "noimage.png", png.substr(0, 33) + png.substr(png.size() - 12));
  // The image data before IHDR, and the file without its IHDR.
  const size_t idat = png.find("IDAT") - 4;
  // A chunk is 12 bytes of length, type and CRC plus its data length.
  const std::string idatChunk = png.substr(idat, 12 + fixture::BE32(reinterpret_cast<const uint8_t*>(&png[idat])));
  // The copy of IDAT goes right after the signature, with the file's own chunks after it.
  TempDir::Write(folder_ + "datafirst.png", png.substr(0, 8) + idatChunk + png.substr(8));
  // Dropping bytes 8 to 32 removes IHDR.
  TempDir::Write(folder_ + "headless.png", png.substr(0, 8) + png.substr(33));

  struct Row {
    const char* name;
    bool save;
    std::string file;
    std::string message;
  };
  const Row rows[] = {
      {"corrupt BMP", false, "corrupt.bmp", PlatformText::InvalidBitmap},
      {"missing file", false, "missing.bmp", FormatMessage(PlatformText::FOpenError, folder_ + "missing.bmp")},
      {"unwritable target", true, "folder.bmp", FormatMessage(PlatformText::FCreateError, folder_ + "folder.bmp")},
      {"PNG without the signature", false, "signature.png", PixText::NotPNGFormat},
      {"PNG of an unknown colour type", false, "colourtype.png", PixText::ErrorColorType},
      {"PNG with broken image data", false, "zlib.png", PixText::ReadError},
      {"PNG cut after its header", false, "header.png", PixText::ReadError},
      {"PNG ending without image data", false, "noimage.png", PixText::ReadError},
      {"PNG with its image data before the header", false, "datafirst.png", PixText::ReadError},
      {"PNG without a header", false, "headless.png", PixText::ReadError},
      {"missing PNG", false, "missing.png", FormatMessage(PlatformText::FOpenError, folder_ + "missing.png")},
      {"unwritable PNG target", true, "folder.png", FormatMessage(PlatformText::FCreateError, folder_ + "folder.png")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts with no messages and at zoom x2.
    dialogs_.Messages.clear();
    f.ui.rgZoom->SetItemIndex(1);
    if (row.save)
      Save(row.file);
    else
      Load(row.file);
    ASSERT_EQ(dialogs_.Messages.size(), 1u);
    EXPECT_EQ(dialogs_.Messages[0].Kind, TMsgKind::Error);
    EXPECT_EQ(dialogs_.Messages[0].Caption, "Tintvale");
    EXPECT_EQ(dialogs_.Messages[0].Text, row.message);
    // Source, result and both views must be as they were before the bad file.
    EXPECT_EQ(PixelsOf(*f.bmpBefore), before);
    EXPECT_EQ(PixelsOf(*f.bmpAfter), after);
    EXPECT_EQ(PixelsOf(f.ui.imgAfter->Bitmap()), viewAfter);
    EXPECT_EQ(PixelsOf(f.ui.imgBefore->Bitmap()), before);
    const QSize expected = row.save ? QSize(12, 8) : QSize(24, 16);  // a save has reset the zoom
    EXPECT_EQ(ViewSize(f.ui.imgBefore), expected);
  }
  // The failed saves left the directories as they were.
  EXPECT_TRUE(std::filesystem::is_directory(folder_ + "folder.bmp"));
  EXPECT_TRUE(std::filesystem::is_directory(folder_ + "folder.png"));

  // The window stays usable.
  dialogs_.Messages.clear();
  // A good file loads afterwards without a message.
  Load("good.bmp");
  EXPECT_TRUE(dialogs_.Messages.empty());
}

// A pipe chosen as the image: the load ends at once with the error box, and
// the window goes on. Each row runs in a child with a time limit, so that a
// load that waits fails here instead of holding the run.
TEST_F(TintvaleWindow, APipeChosenAsTheImageGivesTheErrorAtOnceAndTheWindowGoesOn) {
  TfrmMain& f = OpenWith("");
  WriteBmp("good.bmp", 12, 8, SessionPixel);
  // Its first 20 bytes end inside the BMP headers: the 14-byte file header and part of the next.
  const std::string bmp = TempDir::Read(folder_ + "good.bmp");
  struct Row {
    const char* name;
    std::string file;
    NotAFile source;
    std::string message;
  };
  const Row rows[] = {
      {"a .png pipe that no program writes", "x.png", NotAFile::SilentPipe(), PixText::NotPNGFormat},
      {"a .bmp pipe whose writer stopped in the header", "x.bmp", NotAFile::PipeHolding(bmp.substr(0, 20)),
       PlatformText::InvalidBitmap},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The row's report comes back as outcome.
    const auto outcome = LoadInChild(folder_ + row.file, row.source, [&] {
      dialogs_.Messages.clear();
      Load(row.file);
      const auto boxes = ErrorBoxes();
      // The report gives the caption and text of the single error box.
      std::string report = boxes.size() == 1 ? boxes[0].Caption + ": " + boxes[0].Text : "no single error box";
      Load("good.bmp");
      // ErrorBoxes still holds only the first error, so a second box, a wrong width or a wrong
      // view size marks the good load as failed.
      if (ErrorBoxes().size() != 1 || f.bmpBefore->Width() != 12 || ViewSize(f.ui.imgAfter) != QSize(12, 8))
        report += ", then the image did not load";
      return report;
    });
    EXPECT_EQ(outcome, "Tintvale: " + row.message) << "nothing: the load waited";
  }
}

// ------------------------------------------------------ sliders and previews

TEST_F(TintvaleWindow, SliderPreviewsAndClicksFollowTheHueScales) {
  TfrmMain& f = OpenWith("");
  // Without a loaded image, a click on the before view leaves tbWidth at 17.
  f.ui.tbWidth->SetPosition(17);
  QTest::mouseClick(f.ui.imgBefore, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(f.ui.tbWidth->Position(), 17) << "no image: the slider stays";

  struct Preview {
    const char* name;
    int position;
    TColor colour;
  };
  // Target previews show the hue at the slider's position at full saturation and value: 30 gives
  // (255, 128, 0), and 360 is red again.
  const Preview targets[] = {
      {"target 0", 0, RGB(255, 0, 0)},     {"target 30", 30, RGB(255, 128, 0)}, {"target 60", 60, RGB(255, 255, 0)},
      {"target 120", 120, RGB(0, 255, 0)}, {"target 180", 180, RGB(0, 255, 255)}, {"target 240", 240, RGB(0, 0, 255)},
      {"target 300", 300, RGB(255, 0, 255)}, {"target 360", 360, RGB(255, 0, 0)},
  };
  for (const Preview& row : targets) {
    SCOPED_TRACE(row.name);
    // Moving to another position first makes the next move a real change, so the preview is
    // repainted: 1 before 0, else 0.
    f.ui.tb->SetPosition(row.position == 0 ? 1 : 0);
    f.ui.tb->SetPosition(row.position);
    EXPECT_EQ(f.ui.pntb->Color(), row.colour);
  }
  // Source previews run the other way from hue 260: position p shows hue 260 - p, wrapped, so 0 is
  // (85, 0, 255), 80 is cyan at 180 and 260 is red.
  const Preview sources[] = {
      {"source 0", 0, RGB(85, 0, 255)},     {"source 79", 79, RGB(0, 251, 255)},  {"source 80", 80, RGB(0, 255, 255)},
      {"source 120", 120, RGB(0, 255, 85)}, {"source 180", 180, RGB(170, 255, 0)}, {"source 240", 240, RGB(255, 85, 0)},
      {"source 260", 260, RGB(255, 0, 0)},  {"source 300", 300, RGB(255, 0, 170)}, {"source 360", 360, RGB(85, 0, 255)},
  };
  for (const Preview& row : sources) {
    SCOPED_TRACE(row.name);
    f.ui.tbWidth->SetPosition(row.position == 0 ? 1 : 0);
    f.ui.tbWidth->SetPosition(row.position);
    EXPECT_EQ(f.ui.pnWidth->Color(), row.colour);
  }
  // lblHose shows tbHose's position as text.
  for (int t : {36, 0, 7}) {
    f.ui.tbHose->SetPosition(t);
    EXPECT_EQ(f.ui.lblHose->Caption(), IntToStr(t));
  }

  struct Click {
    const char* name;
    TColor pixel;
    int position;
  };
  // Pure red 235, pure green 115 and pure blue 355 lie 120 apart going down, wrapping: 235 - 240 +
  // 360 = 355.
  const Click clicks[] = {
      {"pure red", RGB(255, 0, 0), 235},   {"orange", RGB(255, 128, 0), 205}, {"pure green", RGB(0, 255, 0), 115},
      {"red with blue 1", RGB(255, 0, 1), 236}, {"pure blue", RGB(0, 0, 255), 355},
  };
  for (const Click& row : clicks) {
    SCOPED_TRACE(row.name);
    // A new 1 x 1 file for each row; the slider goes back to 17 so that any move by the click
    // shows.
    WriteBmp("one.bmp", 1, 1, [&](int, int) { return row.pixel; });
    Load("one.bmp");
    f.ui.tbWidth->SetPosition(17);
    QTest::mouseClick(f.ui.imgBefore, Qt::LeftButton, {}, QPoint(0, 0));
    EXPECT_EQ(f.ui.tbWidth->Position(), row.position);
  }

  // A click that leaves the slider where it is raises no change: the preview is not repainted.
  QSignalSpy changes(f.ui.tbWidth, &TTrackBar::Change);
  QTest::mouseClick(f.ui.imgBefore, Qt::LeftButton, {}, QPoint(0, 0));
  EXPECT_EQ(changes.count(), 0);
}

// ------------------------------------------------------------------ PNG files

namespace {

std::vector<uint8_t> FileBytes(const std::string& path) {
  const std::string s = TempDir::Read(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// The bitmap against libpng's colours, pixel by pixel.
::testing::AssertionResult SameColours(const TBitmap& bmp, const LibpngImage& img) {
  // A failed decode reports libpng's error.
  if (!img.ok) return ::testing::AssertionFailure() << "libpng refused the file: " << img.error;
  if (bmp.Width() != static_cast<int>(img.width) || bmp.Height() != static_cast<int>(img.height))
    return ::testing::AssertionFailure() << "size " << bmp.Width() << "x" << bmp.Height() << ", libpng "
                                         << img.width << "x" << img.height;
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x) {
      // The first three bytes of each libpng pixel are compared as red, green and blue; any
      // further byte is not looked at.
      const uint8_t* p = img.Pixel(x, y);
      const TColor c = bmp.PixelColor(static_cast<int>(x), static_cast<int>(y));
      if (c != RGB(p[0], p[1], p[2]))
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << ColorToString(c);
    }
  return ::testing::AssertionSuccess();
}

}  // namespace

// One file per colour type, bit depth and interlace: the colour image reaches
// the source and both views (and the screen); an alpha channel stays behind.
TEST_F(TintvaleWindow, LoadsEveryKindOfPngIntoBothViews) {
  TfrmMain& f = OpenWith("");
  const char* files[] = {
      "basn0g01.png", "basn0g02.png", "basn0g04.png", "basn0g08.png", "basn0g16.png", "basn2c08.png",
      "basn2c16.png", "basn3p01.png", "basn3p02.png", "basn3p04.png", "basn3p08.png", "basn4a08.png",
      "basn4a16.png", "basn6a08.png", "basn6a16.png", "basi0g04.png", "basi2c08.png", "basi3p02.png",
      "basi4a16.png", "basi6a08.png", "tbrn2c08.png",
  };
  // Item 1 is x2; each file here is 32 x 32, as the 64 x 64 views require.
  f.ui.rgZoom->SetItemIndex(1);
  for (const char* file : files) {
    SCOPED_TRACE(file);
    // The files are copied into the program folder so that the dialog's answer is a path there.
    std::filesystem::copy_file(kSuite + file, folder_ + file);
    Load(file);
    // On failure the first message's text is printed.
    ASSERT_TRUE(dialogs_.Messages.empty()) << dialogs_.Messages[0].Text;
    const LibpngImage img = DecodeWithLibpng(FileBytes(folder_ + file));
    EXPECT_TRUE(SameColours(*f.bmpBefore, img));
    EXPECT_TRUE(SameColours(f.ui.imgBefore->Bitmap(), img));
    EXPECT_TRUE(SameColours(f.ui.imgAfter->Bitmap(), img));
    EXPECT_EQ(ViewSize(f.ui.imgBefore), QSize(64, 64));
    EXPECT_EQ(ViewSize(f.ui.imgAfter), QSize(64, 64));
    const QImage shot = f.ui.imgAfter->grab().toImage();
    // Every fifth row and third column is sampled; at x2, pixel (x, y) covers screen 2x to 2x + 1,
    // so (2x + 1, 2y + 1) lies inside it.
    for (int y = 0; y < 32; y += 5)
      for (int x = 0; x < 32; x += 3) {
        const uint8_t* p = img.Pixel(x, y);
        ASSERT_EQ(FromQColor(shot.pixelColor(2 * x + 1, 2 * y + 1)), RGB(p[0], p[1], p[2])) << x << "," << y;
      }
  }
}

// A keyed PNG loads as a transparent bitmap; both views still show its own
// pixels at every zoom, and a click on a key-colour pixel reads that pixel:
// the slider goes where the same click on a plain BMP of the same colours takes it.
TEST_F(TintvaleWindow, KeyedPngsShowAndPickTheirOwnPixelsAtEveryZoom) {
  TfrmMain& f = OpenWith("");
  for (const std::string& file : StageKeyedPngs(folder_)) {
    SCOPED_TRACE(file);
    const KeyedPng png = KeyedPng::Decode(folder_ + file);
    ASSERT_TRUE(png.Image.ok) << png.Image.error;
    ASSERT_GE(png.KeyX, 0) << "the fixture has a key-colour pixel";
    // A BMP with the same pixels gives the click result to compare against.
    WriteBmp("plain.bmp", png.Width(), png.Height(), [&](int x, int y) { return png.At(x, y); });
    for (int z : {1, 2, 3, 4, 5}) {
      SCOPED_TRACE(z);
      f.ui.rgZoom->SetItemIndex(z - 1);
      // At zoom z the key pixel covers z * KeyX to z * KeyX + z - 1; the click takes the last
      // point, e.g. z = 3, KeyX = 4 gives 14, and 14 / 3 = 4.
      const QPoint key(z * png.KeyX + z - 1, z * png.KeyY + z - 1);
      auto clickKey = [&](const std::string& name) {
        Load(name);
        f.ui.tbWidth->SetPosition(17);
        QTest::mouseClick(f.ui.imgBefore, Qt::LeftButton, {}, key);
        return f.ui.tbWidth->Position();
      };
      const int plain = clickKey("plain.bmp");
      const TColor k = png.Key();
      // The slider leaves 17 exactly when the key colour is not a grey.
      EXPECT_EQ(plain != 17, GetRValue(k) != GetGValue(k) || GetGValue(k) != GetBValue(k)) << "a hue moves the slider";
      EXPECT_EQ(clickKey(file), plain) << "the click reads the key colour";
      ASSERT_TRUE(dialogs_.Messages.empty()) << dialogs_.Messages[0].Text;
      ASSERT_TRUE(f.bmpBefore->Transparent()) << "the case at hand: a bitmap marked transparent";
      for (TImage* view : {f.ui.imgBefore, f.ui.imgAfter}) {
        EXPECT_TRUE(png.ShownAt(view->Bitmap(), 1));
        EXPECT_EQ(ViewSize(view), QSize(z * png.Width(), z * png.Height()));
        const QImage shot = view->grab().toImage();
        for (int y = 0; y < shot.height(); ++y)
          for (int x = 0; x < shot.width(); ++x)
            ASSERT_EQ(FromQColor(shot.pixelColor(x, y)), png.At(x / z, y / z)) << "on screen at " << x << "," << y;
      }
    }
  }
}

TEST_F(TintvaleWindow, APngSessionCheckedAndSavedUnderTheDefaultExtension) {
  TfrmMain& f = OpenWith("$000AC80A\r\n");
  {
    TBitmap source;
    FillBitmap(source, 60, 20, SessionPixel);
    TPixPNG png;
    png.Assign(&source);
    png.SaveToFile(folder_ + "photo.png");
  }
  Load("photo.png");
  f.ui.tbWidth->SetPosition(120);
  f.ui.tb->SetPosition(0);
  f.ui.btnCheck->click();
  ASSERT_EQ(f.ui.imgAfter->Bitmap().PixelColor(2, 0), clRed);
  ASSERT_EQ(f.ui.imgAfter->Bitmap().PixelColor(3, 0), kProtected);

  f.ui.rgZoom->SetItemIndex(2);
  // The name typed is saved as result.png, under the default extension.
  Save("result");  // typed without an extension
  ASSERT_TRUE(dialogs_.Messages.empty()) << dialogs_.Messages[0].Text;
  EXPECT_EQ(f.ui.rgZoom->ItemIndex(), 0);
  EXPECT_FALSE(std::filesystem::exists(folder_ + "result"));
  const auto bytes = FileBytes(folder_ + "result.png");
  const LibpngImage saved = DecodeWithLibpng(bytes);
  EXPECT_TRUE(SameColours(f.ui.imgAfter->Bitmap(), saved));
  // Colour type 2 is RGB with no alpha, and interlace 0 is none.
  EXPECT_EQ(saved.colorType, 2);
  EXPECT_EQ(saved.interlace, 0);
  EXPECT_TRUE(saved.warnings.empty());
  const auto chunks = fixture::ChunksOf(bytes);
  const auto* gama = fixture::Find(chunks, "gAMA");
  ASSERT_TRUE(gama) << "the default settings write gAMA";
  // gAMA holds gamma times 100,000, so 45455 is 0.45455.
  EXPECT_EQ(fixture::BE32(gama->data.data()), 45455u);

  // The right arrow, then a save: the source goes to the file.
  f.ui.btnR->click();
  Save("source.png");
  EXPECT_TRUE(SameColours(*f.bmpBefore, DecodeWithLibpng(FileBytes(folder_ + "source.png"))));
}

TEST_F(TintvaleWindow, APngWithAlphaLoadsAsItsColourImageAndSavesWithoutAlpha) {
  TfrmMain& f = OpenWith("");
  std::filesystem::copy_file(kSuite + std::string("basn6a08.png"), folder_ + "alpha.png");
  Load("alpha.png");
  Save("again.png");
  ASSERT_TRUE(dialogs_.Messages.empty());
  const LibpngImage saved = DecodeWithLibpng(FileBytes(folder_ + "again.png"));
  // The alpha channel is dropped: type 2, RGB only.
  EXPECT_EQ(saved.colorType, 2);
  EXPECT_TRUE(SameColours(*f.bmpBefore, saved));
}

// ------------------------------------------------------- saves at their edges

// An empty after view has nothing a BMP file could hold: the bitmap refuses
// the save with its error, the chosen file keeps its bytes and nothing is
// made beside it, before any load as after the left arrow before any pass.
TEST_F(TintvaleWindow, AnEmptyAfterViewSavedAsBmpGivesTheErrorAndKeepsTheFile) {
  TfrmMain& f = OpenWith("");
  WriteBmp("photo.bmp", 20, 10, SessionPixel);
  TempDir::Write(folder_ + "result.bmp", "the old file");
  const auto entries = std::distance(std::filesystem::directory_iterator(folder_), {});
  // The first emptying does nothing, before any load; the second loads and then empties the views
  // with the left arrow.
  const std::function<void()> emptyings[] = {[] {}, [&] {
                                               Load("photo.bmp");
                                               f.ui.btnL->click();
                                             }};
  for (const auto& empty : emptyings) {
    empty();
    ASSERT_TRUE(f.ui.imgAfter->Bitmap().Empty());
    for (const char* name : {"result.bmp", "fresh.bmp"}) {
      SCOPED_TRACE(name);
      dialogs_.Messages.clear();
      Save(name);
      ASSERT_EQ(dialogs_.Messages.size(), 1u);
      EXPECT_EQ(dialogs_.Messages[0].Kind, TMsgKind::Error);
      EXPECT_EQ(dialogs_.Messages[0].Caption, "Tintvale");
      // The bitmap's own error, unlike the PNG writer's WriteImageSize.
      EXPECT_EQ(dialogs_.Messages[0].Text, PlatformText::EmptyBitmapSave);
      EXPECT_EQ(TempDir::Read(folder_ + "result.bmp"), "the old file");
      // The count shows that nothing was made beside the target.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), entries);
    }
  }
}

// A user may write the files of a program folder that is not theirs: both
// saves rewrite the chosen file in place, and a refused save still leaves it.
TEST_F(TintvaleWindow, SavesIntoAFolderWeMayNotWriteRewriteTheFileInPlace) {
  TfrmMain& f = OpenWith("");
  WriteBmp("photo.bmp", 12, 4, SessionPixel);
  for (const char* name : {"result.bmp", "result.png"}) {
    TempDir::Write(folder_ + name, "the old file");
    // 0666 lets any user rewrite the file.
    std::filesystem::permissions(folder_ + name, std::filesystem::perms(0666));
  }
  // 0755 lets other users pass through the temp folder into the program folder.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
  // 0555 forbids creating or removing entries in the folder, so a save can only overwrite an
  // existing file in place.
  std::filesystem::permissions(folder_, std::filesystem::perms(0555));
  auto saves = [&](std::initializer_list<const char*> names, const std::string& error) {
    return RunUnprivileged([&] {
      for (const char* name : names) Save(name);
      std::vector<std::string> texts;
      for (const auto& m : dialogs_.Messages) texts.push_back(m.Text);
      // True only when the messages shown are exactly the expected error, or none at all when
      // error is empty.
      return texts == (error.empty() ? std::vector<std::string>{} : std::vector<std::string>{error});
    });
  };
  // Nothing has been checked yet, so the PNG save of the empty after view is refused and the file
  // stays as it was.
  EXPECT_TRUE(saves({"result.png"}, PixText::WriteImageSize)) << "an empty after view";
  EXPECT_EQ(TempDir::Read(folder_ + "result.png"), "the old file");

  Load("photo.bmp");
  f.ui.tbWidth->SetPosition(120);
  f.ui.btnCheck->click();
  EXPECT_TRUE(saves({"result.bmp", "result.png"}, "")) << "the saves gave an error";
  // Write permission comes back so that the files can be read and the temp folder removed.
  std::filesystem::permissions(folder_, std::filesystem::perms(0755));

  const auto bmp = ReadPlainBmp(TempDir::Read(folder_ + "result.bmp"));
  ASSERT_TRUE(bmp);
  // The BMP's pixels must match the after view, pixel for pixel.
  EXPECT_EQ(bmp->Pixels, PixelsOf(f.ui.imgAfter->Bitmap()));
  EXPECT_TRUE(SameColours(f.ui.imgAfter->Bitmap(), DecodeWithLibpng(FileBytes(folder_ + "result.png"))));
}
