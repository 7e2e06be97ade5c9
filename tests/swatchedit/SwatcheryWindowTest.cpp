// Swatchery's real main window on the offscreen platform.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QContextMenuEvent>
#include <QTest>
#include <filesystem>
#include <functional>

#include "CaptionFit.h"
#include "KeyedPng.h"
#include "NamedPipe.h"
#include "PixMessages.h"
#include "PngTestSupport.h"
#include "QtBridge.h"
#include "SwatcherySupport.h"
#include "Unprivileged.h"

namespace {

using swatchery::TfrmMain;

// Adds nothing to SwatcheryFolder; the empty subclass only gives these tests their own suite name.
class SwatcheryWindow : public SwatcheryFolder {};

// ------------------------------------------------------------------ start-up

TEST_F(SwatcheryWindow, StartsWithTheLayoutTheTextsAndTheFirstSwatchMarked) {
  // "$00563412" is read as $00BBGGRR: blue 0x56, green 0x34, red 0x12, which is why the grid check
  // below expects RGB(0x12, 0x34, 0x56).
  WriteColorList("clRed\r\n$00563412\r\nclBlue\r\n");
  TfrmMain& f = OpenSwatchery();

  EXPECT_TRUE(dialogs_.Messages.empty());
  EXPECT_EQ(f.windowTitle().toStdString(), "色リストの設定");
  EXPECT_EQ(f.size(), QSize(449, 403));
  EXPECT_EQ(f.minimumSize(), f.maximumSize()) << "a fixed client area";

  struct Place {
    const char* name;
    QRect rect;
  };
  // Each rect is x, y, width and height in client coordinates; the ASSERT_NE below stops a row
  // whose control is not found before its geometry is read.
  const Place places[] = {
      {"sb", {8, 8, 245, 329}},          {"sb2", {264, 144, 177, 169}},    {"pnColor", {272, 72, 161, 33}},
      {"btnAdd", {264, 112, 97, 25}},    {"btnDel", {368, 112, 75, 25}},   {"btnSave", {264, 40, 65, 25}},
      {"btnLoad", {336, 40, 107, 25}},   {"btnSpuitOpen", {264, 320, 177, 17}}, {"SBar", {0, 384, 449, 19}},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.name);
    auto* control = f.findChild<QWidget*>(p.name);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->geometry(), p.rect);
  }
  EXPECT_EQ(f.ui.lblC->pos(), QPoint(8, 344));
  EXPECT_EQ(f.ui.lblWar->pos(), QPoint(256, 8));
  EXPECT_EQ(f.ui.btnAdd->Caption(), "追加(&A)");
  EXPECT_EQ(f.ui.btnDel->Caption(), "削除(&D)");
  EXPECT_EQ(f.ui.btnSave->Caption(), "保存(&S)");
  EXPECT_EQ(f.ui.btnLoad->Caption(), "元の状態に戻す(&O)");
  EXPECT_EQ(f.ui.btnSpuitOpen->Caption(), "↑ｽﾎﾟｲﾄ用画像を開く(&P)");
  EXPECT_EQ(f.ui.pnColor->Color(), clRed);

  EXPECT_EQ(f.ui.lblWar->Caption(), "※注：変更しても起動元のソフトを\r再起動しないと変更は適用されません");
  EXPECT_GT(f.ui.lblWar->height(), 20) << "two lines";
  const std::string credits = f.ui.lblC->Caption();
  // Two CR breaks make three lines; rfind at position 0 only matches when the credits begin with
  // "Swatchery".
  ASSERT_EQ(std::count(credits.begin(), credits.end(), '\r'), 2) << credits;
  EXPECT_EQ(credits.rfind("Swatchery", 0), 0u);
  EXPECT_NE(credits.find("PNG"), std::string::npos);
  // zlibVersion() is the version of the zlib actually linked, so the credits are checked against
  // the running library, not a fixed number.
  EXPECT_NE(credits.find(std::string("zlib ") + zlibVersion()), std::string::npos);

  EXPECT_EQ(f.ui.SBar->SimpleText(), "");
  EXPECT_EQ(f.ui.imgSpuit->size(), QSize(0, 0)) << "no eyedropper image until one is loaded";
  EXPECT_EQ(f.selIndex, 0);

  const TBitmap& grid = f.ui.imgColor->Bitmap();
  // With three entries the grid needs a single row of cells, so it is one cell high.
  EXPECT_EQ(f.ui.imgColor->size(), QSize(225, 25));
  EXPECT_EQ(SwatchColours(grid), (std::vector<TColor>{clRed, RGB(0x12, 0x34, 0x56), clBlue}));
  EXPECT_EQ(MarkedCells(grid), std::vector<int>{0});
  // The mark: the inverted colour on the swatch colour, and the dotted frame.
  bool inverted = false;
  // The search stays inside cell 0, away from its frame. Cyan RGB(0, 255, 255) is red RGB(255, 0,
  // 0) inverted, so any cyan pixel there belongs to the mark.
  for (int y = 7; y < 24; ++y)
    for (int x = 7; x < 24; ++x) inverted |= grid.PixelColor(x, y) == RGB(0, 255, 255);
  EXPECT_TRUE(inverted) << "a cyan diamond on the red swatch";
  // (0, 0) and (1, 0) are neighbours on the cell's outline: a dotted frame makes them differ,
  // while a plain frame would draw them alike.
  EXPECT_NE(grid.PixelColor(0, 0), grid.PixelColor(1, 0)) << "every other outline pixel inverted";
}

// The layout's positions stand; every caption and every status text the window
// sets shows whole inside its control and the client area.
TEST_F(SwatcheryWindow, EveryCaptionAndStatusTextShowsWhole) {
  WriteColorList("clRed\r\n");
  TfrmMain& f = OpenSwatchery();
  EXPECT_EQ(f.ui.lblWar->pos(), QPoint(256, 8));
  EXPECT_EQ(f.ui.lblC->pos(), QPoint(8, 344));
  EXPECT_EQ(CutCaptions(f), std::vector<std::string>{});
  // A 3 x 3 yellow bitmap for the eyedropper row of the table below.
  WriteBmp("pic.bmp", 3, 3, [](int, int) { return clYellow; });
  // The rows run in order on one window, so each relies on the one before. The add is refused
  // because the panel starts on red, which is already listed. The save and revert then work on
  // that list, and the first of the two deletes removes the only entry, so the second finds none
  // and sets its text.
  const std::vector<std::pair<std::string, std::function<void()>>> actions = {
      {"すでに存在している色なので追加できません", [&] { f.ui.btnAdd->click(); }},
      {"色リスト 保存完了!", [&] { f.ui.btnSave->click(); }},
      {"色リスト 読み込み完了！", [&] { f.ui.btnLoad->click(); }},
      {"スポイト用画像 読み込み完了！", [&] { OpenSpuit("pic.bmp"); }},
      {"削除する色がありません。", [&] {
         f.ui.btnDel->click();
         f.ui.btnDel->click();
       }},
  };
  for (const auto& [status, action] : actions) {
    SCOPED_TRACE(status);
    action();
    // ASSERT ends the loop at a wrong status text, so captions are only judged after the action
    // really ran.
    ASSERT_EQ(f.ui.SBar->SimpleText(), status);
    EXPECT_EQ(CutCaptions(f), std::vector<std::string>{});
  }
  EXPECT_TRUE(ErrorBoxes().empty());
  // The first window is freed before a second one is opened in the same program folder.
  Application->ReleaseForms();

  // Without the list the next start stops at its open error. That is the path on which lblC and
  // lblWar keep their layout captions, and those must fit as well.
  std::filesystem::remove(folder_ + "Hueroll.dat");
  TfrmMain& layout = OpenSwatchery();  // with no list the layout's captions stay
  EXPECT_EQ(CutCaptions(layout), std::vector<std::string>{});
}

TEST_F(SwatcheryWindow, WithoutTheColourListTheRestOfTheStartIsSkippedButEverythingWorks) {
  // Nothing writes Hueroll.dat here, so the start meets a missing list.
  TfrmMain& f = OpenSwatchery();
  ASSERT_EQ(dialogs_.Messages.size(), 1u);
  EXPECT_EQ(dialogs_.Messages[0].Kind, TMsgKind::Error);
  EXPECT_EQ(dialogs_.Messages[0].Caption, "Swatchery");
  // The platform's open error is formatted with the list's full path in the program folder.
  EXPECT_EQ(dialogs_.Messages[0].Text, FormatMessage(PlatformText::FOpenError, folder_ + "Hueroll.dat"));
  EXPECT_TRUE(f.isVisible());
  // The placeholder captions show that the start stopped before it set its texts.
  EXPECT_EQ(f.ui.lblC->Caption(), "lblC");
  EXPECT_EQ(f.ui.lblWar->Caption(), "lblWar");
  EXPECT_EQ(f.ui.imgSpuit->size(), QSize(100, 100)) << "keeps its layout size";
  EXPECT_TRUE(f.ui.imgColor->Bitmap().Empty()) << "no grid drawn";

  PickColour(clBlue);
  f.ui.btnAdd->click();
  EXPECT_EQ(SwatchColours(f.ui.imgColor->Bitmap()), std::vector<TColor>{clBlue});
  f.ui.btnSave->click();
  // The save makes the missing file and ends its single entry with CR LF.
  EXPECT_EQ(ColorListFile(), "clBlue\r\n") << "a save creates the file";
  EXPECT_EQ(f.ui.SBar->SimpleText(), "色リスト 保存完了!");
  WriteBmp("pic.bmp", 3, 3, [](int, int) { return clYellow; });
  OpenSpuit("pic.bmp");
  EXPECT_EQ(f.ui.imgSpuit->size(), QSize(3, 3));
  // Only the start-up error remains: the add, the save and the image load raised no message of
  // their own.
  EXPECT_EQ(dialogs_.Messages.size(), 1u);
}

TEST_F(SwatcheryWindow, TheColourDialogOpensOnItsOwnLastColour) {
  // An empty list file exists, so the start succeeds with no entries.
  WriteColorList("");
  TfrmMain& f = OpenSwatchery();
  PickColour(RGB(1, 2, 3));
  EXPECT_EQ(f.ui.pnColor->Color(), RGB(1, 2, 3));
  f.ui.pnColor->SetColor(clLime);  // as the eyedropper would
  PickColour(std::nullopt);
  EXPECT_EQ(f.ui.pnColor->Color(), clLime) << "a cancel changes nothing";
  PickColour(clWhite);
  // Each request records the colour the dialog opened on. It is black the first time, then the
  // last colour chosen in the dialog, RGB(1, 2, 3), twice: the cancel chose nothing, and the
  // clLime set straight on the panel is not used.
  EXPECT_EQ(dialogs_.ColourRequests, (std::vector<TColor>{clBlack, RGB(1, 2, 3), RGB(1, 2, 3)}));
  EXPECT_EQ(f.ui.pnColor->Color(), clWhite);
}

// ------------------------------------------------------------ the list

struct Step {
  // One action of a scenario. Only the fields noted beside a member matter for its kind; the
  // others keep their defaults.
  enum Kind { Pick, Add, Del, Click, Save, Revert, Rewrite, Close } kind;
  TColor colour = 0;     // Pick
  int cell = 0;          // Click
  std::string text = {};  // Rewrite: the file's new bytes
  Qt::MouseButton button = Qt::LeftButton;  // Click
};
// The helpers fill the aggregate in member order: kind, colour, cell, text, button.
Step Pick(TColor c) { return {Step::Pick, c}; }
Step Click(int cell, Qt::MouseButton button = Qt::LeftButton) { return {Step::Click, 0, cell, {}, button}; }
Step Rewrite(std::string text) { return {Step::Rewrite, 0, 0, std::move(text)}; }
// Steps that take no argument are shared constants.
const Step Add{Step::Add}, Del{Step::Del}, Save{Step::Save}, Revert{Step::Revert}, Close{Step::Close};

struct Scenario {
  const char* name;
  std::string file;
  std::vector<Step> steps;
  // After the steps (a closed window has no list to look at).
  std::optional<std::string> list;
  // The remaining fields are the outcome after all steps: selected index, marked cells, status
  // text, number of beeps and error box texts.
  int selIndex;
  std::vector<int> marked;
  std::string status;
  int beeps;
  std::vector<std::string> errors;
  // The bytes of Hueroll.dat after the steps, which show what reached the disk as opposed to what
  // is only in the window's list.
  std::string fileAfter;
};

// The platform's list-index message with the index as text, raised by a delete at an index the
// list does not have.
std::string ListIndexError(int index) { return FormatMessage(PlatformText::ListIndexError, IntToStr(index)); }

TEST_F(SwatcheryWindow, ListOperationsScenarios) {
  const std::string three = "clRed\r\nclLime\r\nclBlue\r\n";
  const std::string five = "clRed\r\nclLime\r\nclBlue\r\nclYellow\r\nclAqua\r\n";
  // Nine entries fill a whole row, so the grid grows an empty second row of cells 9 to 17, where
  // two of the clicks below land.
  const std::string nine = "clRed\r\nclLime\r\nclBlue\r\nclYellow\r\nclAqua\r\nclFuchsia\r\nclNavy\r\nclTeal\r\nclOlive\r\n";
  // Tracing "an add after emptying is not selected until a click": the first Del empties the list
  // and sets selIndex to -1. The Add lists clRed but leaves -1. The next Del then raises
  // ListIndexError(-1) without a beep and leaves the list as it is. Click(0) selects the new
  // entry, and the last Del removes it. The result is an empty list, selIndex -1 and one error
  // box.
  const Scenario scenarios[] = {
      {"start with three colours", three, {}, three, 0, {0}, "", 0, {}, three},
      {"a listed colour in other letter case is refused; a later add keeps the refusal text",
       "CLRED\r\n$00563412\r\n", {Add, Pick(clBlue), Add},
       "CLRED\r\n$00563412\r\nclBlue\r\n", 0, {0}, "すでに存在している色なので追加できません", 1, {},
       "CLRED\r\n$00563412\r\n"},
      {"pure red in hexadecimal protects nothing, so red is added", "$000000FF\r\n", {Add},
       "$000000FF\r\nclRed\r\n", 0, {0}, "", 0, {}, "$000000FF\r\n"},
      {"deleting the last of five marks the new last", five, {Click(4), Del},
       "clRed\r\nclLime\r\nclBlue\r\nclYellow\r\n", 3, {3}, "", 0, {}, five},
      {"deleting in the middle selects the entry that followed", five, {Click(1), Del},
       "clRed\r\nclBlue\r\nclYellow\r\nclAqua\r\n", 1, {1}, "", 0, {}, five},
      {"deleting the only entry, then the beep", "clRed\r\n", {Del, Del},
       "", -1, {}, "削除する色がありません。", 1, {}, "clRed\r\n"},
      {"an add after emptying is not selected until a click", "clLime\r\n",
       {Del, Add, Del, Click(0), Del}, "", -1, {}, "", 0, {ListIndexError(-1)}, "clLime\r\n"},
      {"an add after emptying shows no mark", "clLime\r\n", {Del, Add}, "clRed\r\n", -1, {}, "", 0, {},
       "clLime\r\n"},
      {"clicks on the empty rest of the last row change nothing", three, {Click(1), Click(2), Click(5), Click(8)},
       three, 2, {2}, "", 0, {}, three},
      {"a click on the empty row after a full one changes nothing", nine, {Click(3), Click(9), Click(17)},
       nine, 3, {3}, "", 0, {}, nine},
      {"a right or middle click selects too", three, {Click(2, Qt::RightButton), Click(1, Qt::MiddleButton)}, three,
       1, {1}, "", 0, {}, three},
      {"the side buttons raise no mouse event", three, {Click(2, Qt::BackButton), Click(1, Qt::ForwardButton)}, three,
       0, {0}, "", 0, {}, three},
      {"revert to a shorter file: no mark, and delete reports the index", five,
       {Click(4), Rewrite("clGray\r\nclWhite\r\n"), Revert, Del},
       "clGray\r\nclWhite\r\n", 4, {}, "色リスト 読み込み完了！", 0, {ListIndexError(4)}, "clGray\r\nclWhite\r\n"},
      {"revert drops unsaved changes", three, {Pick(clGray), Add, Click(0), Del, Revert}, three, 0, {0},
       "色リスト 読み込み完了！", 0, {}, three},
      {"save writes every entry with CR LF", "clred\r\n\r\n$00ABCDEF", {Pick(RGB(0x12, 0x34, 0x56)), Add, Save},
       "clred\r\n\r\n$00ABCDEF\r\n$00563412\r\n", 0, {0}, "色リスト 保存完了!", 0, {},
       "clred\r\n\r\n$00ABCDEF\r\n$00563412\r\n"},
      {"closing after additions without saving leaves the file", three, {Pick(clGray), Add, Close}, std::nullopt, 0,
       {}, "", 0, {}, three},
  };
  // Each scenario writes its own file, clears the recorded messages and beeps, and opens a fresh
  // window, so rows do not see each other's state.
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    WriteColorList(s.file);
    dialogs_.Messages.clear();
    dialogs_.Beeps = 0;
    TfrmMain& f = OpenSwatchery();
    for (const Step& step : s.steps) {
      switch (step.kind) {
        case Step::Pick: PickColour(step.colour); break;
        case Step::Add: f.ui.btnAdd->click(); break;
        case Step::Del: f.ui.btnDel->click(); break;
        case Step::Click: ClickCell(step.cell, step.button); break;
        case Step::Save: f.ui.btnSave->click(); break;
        case Step::Revert: f.ui.btnLoad->click(); break;
        // Only the file on disk changes; the window's list is untouched until a Revert reads it
        // again.
        case Step::Rewrite: WriteColorList(step.text); break;
        case Step::Close: f.close(); break;
      }
    }
    // Error boxes are compared as texts in order, so both their number and their sequence count.
    EXPECT_EQ(ErrorTexts(), s.errors);
    EXPECT_EQ(dialogs_.Beeps, s.beeps);
    EXPECT_EQ(f.ui.SBar->SimpleText(), s.status);
    // Only Save writes the file, so in any other scenario this is the starting bytes or those of a
    // Rewrite.
    EXPECT_EQ(ColorListFile(), s.fileAfter);
    if (s.list) {
      ASSERT_NE(f.slColors, nullptr);
      EXPECT_EQ(f.slColors->Text(), *s.list);
      EXPECT_EQ(f.selIndex, s.selIndex);
      EXPECT_EQ(MarkedCells(f.ui.imgColor->Bitmap()), s.marked);
      const int n = f.slColors->Count();
      // The grid is always one row taller than n / kSwatchColumns full rows. Fewer than
      // kSwatchColumns entries give one row, and exactly kSwatchColumns give a second, empty row.
      EXPECT_EQ(f.ui.imgColor->Bitmap().Height(), kSwatchCell * (n / kSwatchColumns + 1));
    } else {
      // After close the form has set its list pointer to null.
      EXPECT_EQ(f.slColors, nullptr) << "the window has freed its list";
    }
    // Frees the window so the next scenario starts from a new form.
    Application->ReleaseForms();
  }
}

// With empty entries a click on cell c still selects entry c; the mark
// stands on that entry's own swatch, or nowhere when it is empty.
TEST_F(SwatcheryWindow, WithEmptyEntriesTheSelectionIsAListIndex) {
  // Entry 1 is empty and draws no swatch, so from entry 2 on, each entry's cell is one less than
  // its index.
  WriteColorList("clRed\r\n\r\nclLime\r\nclBlue\r\n");
  TfrmMain& f = OpenSwatchery();
  ClickCell(2);  // the third swatch is entry 3, but entry 2 is selected: clLime, drawn in cell 1
  EXPECT_EQ(f.selIndex, 2);
  EXPECT_EQ(MarkedCells(f.ui.imgColor->Bitmap()), std::vector<int>{1});
  ClickCell(1);
  EXPECT_EQ(f.selIndex, 1);
  EXPECT_TRUE(MarkedCells(f.ui.imgColor->Bitmap()).empty()) << "the empty entry is selected";
  // Deleting empty entry 1 keeps selIndex at 1, which is now clLime, still drawn in cell 1, so the
  // mark returns there.
  f.ui.btnDel->click();
  EXPECT_EQ(f.slColors->Text(), "clRed\r\nclLime\r\nclBlue\r\n");
  EXPECT_EQ(MarkedCells(f.ui.imgColor->Bitmap()), std::vector<int>{1});
}

// --------------------------------------------------------------- bad input

TEST_F(SwatcheryWindow, AnEntryThatIsNoColourFailsEveryRedrawWhileTheListStillChanges) {
  WriteColorList("clRed\r\nno colour\r\nclBlue\r\n");
  // "no colour" is neither a colour name nor a number, so converting it fails with the
  // invalid-integer message quoting the entry.
  const std::string bad = FormatMessage(PlatformText::InvalidInteger, "no colour");
  TfrmMain& f = OpenSwatchery();
  // The start's first redraw fails once and stops the rest of the start.
  EXPECT_EQ(ErrorTexts(), std::vector<std::string>{bad});
  EXPECT_TRUE(f.ui.imgColor->Bitmap().Empty()) << "no half-drawn grid";
  EXPECT_EQ(f.ui.lblC->Caption(), "lblC") << "the rest of the start is skipped";

  PickColour(clLime);
  f.ui.btnAdd->click();
  EXPECT_EQ(f.slColors->Count(), 4) << "the add stands";
  ClickCell(1);
  EXPECT_EQ(f.selIndex, 1) << "the click stands";
  f.ui.btnLoad->click();
  EXPECT_EQ(f.slColors->Count(), 3) << "the revert stands";
  EXPECT_EQ(f.ui.SBar->SimpleText(), "") << "a revert whose redraw fails sets no status text";
  // There are four failed redraws: one each for the start, the add, the click and the revert.
  EXPECT_EQ(ErrorTexts(), std::vector<std::string>(4, bad)) << "one error box for each redraw";
  EXPECT_TRUE(f.ui.imgColor->Bitmap().Empty());

  f.ui.btnDel->click();  // removes the bad entry: the grid draws again
  EXPECT_EQ(ErrorTexts().size(), 4u);
  // After the revert the list is red, "no colour", blue, and the click left selIndex at 1. The
  // delete removes the bad entry, so index 1 is now blue, marked in cell 1.
  EXPECT_EQ(SwatchColours(f.ui.imgColor->Bitmap()), (std::vector<TColor>{clRed, clBlue}));
  EXPECT_EQ(MarkedCells(f.ui.imgColor->Bitmap()), std::vector<int>{1});
}

TEST_F(SwatcheryWindow, ALongCodePage932LineIsQuotedReadablyAndSavedAsItWas) {
  // "赤" (red) in code page 932, a megabyte of it: no UTF-8.
  std::string line;
  // 1 << 19 copies of a two-byte character make one mebibyte, 1,048,576 bytes.
  for (int i = 0; i < (1 << 19); ++i) line += "\x90\xD4";
  const std::string file = "clRed\r\n" + line + "\r\n$00563412\r\n";
  WriteColorList(file);
  TfrmMain& f = OpenSwatchery();
  std::string red64;
  for (int i = 0; i < 64; ++i) red64 += "赤";
  // The error quotes only the first 64 characters, converted to readable text, followed by an
  // ellipsis, instead of the whole megabyte.
  EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"'" + red64 + "…' は整数ではありません"});
  f.ui.btnSave->click();
  EXPECT_EQ(f.ui.SBar->SimpleText(), "色リスト 保存完了!");
  // EXPECT_TRUE on == keeps gtest from printing both megabyte strings when they differ.
  EXPECT_TRUE(ColorListFile() == file) << "the list's bytes are written back as they were read";
}

TEST_F(SwatcheryWindow, FailedSavesAndRevertsKeepTheList) {
  WriteColorList("clRed\r\n");
  TfrmMain& f = OpenSwatchery();
  PickColour(clBlue);
  f.ui.btnAdd->click();
  // With the file gone the revert fails on opening it; the list keeps the unsaved blue and sets no
  // status text.
  std::filesystem::remove(folder_ + "Hueroll.dat");
  f.ui.btnLoad->click();
  EXPECT_EQ(ErrorTexts(), std::vector<std::string>{FormatMessage(PlatformText::FOpenError, folder_ + "Hueroll.dat")});
  EXPECT_EQ(f.slColors->Text(), "clRed\r\nclBlue\r\n");
  EXPECT_EQ(f.ui.SBar->SimpleText(), "");

  // A folder in the list's place makes the save fail to create the file; the error names the path,
  // and the list is unchanged.
  std::filesystem::create_directory(folder_ + "Hueroll.dat");
  f.ui.btnSave->click();
  ASSERT_EQ(ErrorTexts().size(), 2u);
  EXPECT_EQ(ErrorTexts()[1], FormatMessage(PlatformText::FCreateError, folder_ + "Hueroll.dat"));
  EXPECT_EQ(f.ui.SBar->SimpleText(), "");
  EXPECT_EQ(f.slColors->Text(), "clRed\r\nclBlue\r\n");
}

// ---------------------------------------------------------- the eyedropper

// A 10 x 10 image in which every pixel has its own colour.
TColor Distinct(int x, int y) { return RGB(static_cast<uint8_t>(20 * x + 5), static_cast<uint8_t>(20 * y + 5), 99); }

TEST_F(SwatcheryWindow, TheEyedropperOpensBmpImagesAndRefusesOtherSpellings) {
  WriteColorList("");
  TfrmMain& f = OpenSwatchery();
  WriteBmp("ten.bmp", 10, 10, Distinct);
  OpenSpuit("ten.bmp");
  ASSERT_TRUE(dialogs_.Messages.empty());
  // back() is the request this open made: an open dialog starting on the first filter.
  const TFileDialogRequest& open = dialogs_.Requests.back();
  EXPECT_FALSE(open.Save);
  EXPECT_EQ(open.FilterIndex, 1);
  // Each pair is a description and its pattern, in the order the dialog lists them.
  EXPECT_EQ(open.Filters, (std::vector<std::pair<std::string, std::string>>{
                              {"対応しているﾌｧｲﾙ (*.png;*.bmp)", "*.png;*.bmp"},
                              {"PortableNetworkGraphic(*.png)", "*.png"},
                              {"Windowsﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)", "*.bmp"},
                              {"すべてのﾌｧｲﾙ(*.*)", "*.*"}}));
  EXPECT_EQ(f.ui.imgSpuit->size(), QSize(10, 10));
  EXPECT_EQ(f.bmpSpuit->PixelColor(3, 7), Distinct(3, 7));
  EXPECT_EQ(f.ui.SBar->SimpleText(), "スポイト用画像 読み込み完了！");
  QImage shot = f.ui.imgSpuit->grab().toImage();
  EXPECT_EQ(FromQColor(shot.pixelColor(3, 7)), Distinct(3, 7)) << "the image is on screen";

  // The status is cleared so that a refused open, which sets none, can be told from the earlier
  // success.
  f.ui.SBar->SetSimpleText("");
  // Every name is a byte-for-byte copy of the valid bitmap, yet each gets the information box:
  // upper or mixed case, another extension, or none at all.
  for (const char* name : {"ten.PNG", "ten.Bmp", "ten.BMP", "ten.gif", "ten"}) {
    SCOPED_TRACE(name);
    dialogs_.Messages.clear();
    std::filesystem::copy_file(folder_ + "ten.bmp", folder_ + name);
    OpenSpuit(name);
    ASSERT_EQ(dialogs_.Messages.size(), 1u);
    EXPECT_EQ(dialogs_.Messages[0].Kind, TMsgKind::Information);
    EXPECT_EQ(dialogs_.Messages[0].Caption, "Swatchery");
    EXPECT_EQ(dialogs_.Messages[0].Text, "う～ん残念っ！対応してないっぽいッス。");
    EXPECT_EQ(f.ui.SBar->SimpleText(), "");
  }
  // A cancelled dialog loads nothing: the image keeps its 10 x 10 size, and AllAnswered confirms
  // the scripted answer was used.
  dialogs_.Answer(std::nullopt);
  f.ui.btnSpuitOpen->click();
  EXPECT_TRUE(dialogs_.AllAnswered());
  EXPECT_EQ(f.ui.imgSpuit->size(), QSize(10, 10));
}

TEST_F(SwatcheryWindow, TheEyedropperDialogOpensOnTheFilterAndTheFolderLastChosen) {
  WriteColorList("");
  OpenSwatchery();
  WriteBmp("ten.bmp", 10, 10, Distinct);
  // The file is chosen with filter 3, the bitmap filter, which the next dialog must open on.
  dialogs_.Answer(folder_ + "ten.bmp", 3);
  swatchery_->ui.btnSpuitOpen->click();
  dialogs_.Answer(std::nullopt);
  swatchery_->ui.btnSpuitOpen->click();
  ASSERT_EQ(dialogs_.Requests.size(), 2u);
  EXPECT_EQ(dialogs_.Requests[0].FilterIndex, 1);
  EXPECT_EQ(dialogs_.Requests[0].Folder, "");
  EXPECT_EQ(dialogs_.Requests[1].FilterIndex, 3);
  // The second request opens in the chosen file's folder and proposes that file again.
  EXPECT_EQ(dialogs_.Requests[1].Folder, folder_);
  EXPECT_EQ(dialogs_.Requests[1].FileName, folder_ + "ten.bmp");
}

TEST_F(SwatcheryWindow, TheEyedropperReadsPngThroughTheCodec) {
  WriteColorList("");
  TfrmMain& f = OpenSwatchery();
  std::vector<pngtest::Bytes> rows(10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      const TColor c = Distinct(x, y);
      // Three bytes per pixel, red, green and blue in that order, as an 8-bit RGB PNG stores them.
      rows[y].insert(rows[y].end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
    }
  // The same pixels are encoded without and with interlacing; both must decode to the same bitmap.
  for (bool interlace : {false, true}) {
    SCOPED_TRACE(interlace ? "interlaced" : "plain");
    const pngtest::Bytes bytes = pngtest::LibpngEncode(10, 10, 8, PNG_COLOR_TYPE_RGB, interlace, rows);
    TempDir::Write(folder_ + "ten.png", std::string(bytes.begin(), bytes.end()));
    // Each pass clears the status text so that it must come from that pass's own load.
    f.ui.SBar->SetSimpleText("");
    OpenSpuit("ten.png");
    // The message text is only evaluated when the assertion fails, that is, when a message exists.
    ASSERT_TRUE(dialogs_.Messages.empty()) << dialogs_.Messages[0].Text;
    EXPECT_EQ(f.ui.SBar->SimpleText(), "スポイト用画像 読み込み完了！");
    EXPECT_EQ(f.ui.imgSpuit->size(), QSize(10, 10));
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        // Both the source bitmap and the shown view are checked, and the view is at x1 here.
        ASSERT_EQ(f.bmpSpuit->PixelColor(x, y), Distinct(x, y)) << x << "," << y;
        ASSERT_EQ(f.ui.imgSpuit->Bitmap().PixelColor(x, y), Distinct(x, y)) << x << "," << y;
      }
    // At x1 the view pixel (7, 4) is source pixel (7, 4).
    QTest::mouseClick(f.ui.imgSpuit, Qt::LeftButton, {}, QPoint(7, 4));
    EXPECT_EQ(f.ui.pnColor->Color(), Distinct(7, 4));
  }
}

TEST_F(SwatcheryWindow, ZoomViewsFromThePopupMenu) {
  WriteColorList("");
  TfrmMain& f = OpenSwatchery();
  EXPECT_TRUE(f.mnux1->Checked());
  EXPECT_FALSE(f.mnux2->Checked() || f.mnux4->Checked());
  EXPECT_EQ((std::vector<std::string>{f.mnux1->Caption(), f.mnux2->Caption(), f.mnux4->Caption()}),
            (std::vector<std::string>{"x1", "x2", "x4"}));

  // x4 marked before the load: the new image shows four times its size at once.
  f.mnux4->trigger();
  EXPECT_TRUE(f.mnux4->Checked());
  EXPECT_FALSE(f.mnux1->Checked());
  WriteBmp("ten.bmp", 10, 10, Distinct);
  OpenSpuit("ten.bmp");
  // The 10 x 10 source is shown at four times its size, 40 x 40.
  EXPECT_EQ(f.ui.imgSpuit->size(), QSize(40, 40));
  // View pixel (39, 39) maps to source pixel (39 / 4, 39 / 4) = (9, 9).
  EXPECT_EQ(f.ui.imgSpuit->Bitmap().PixelColor(39, 39), Distinct(9, 9));
  EXPECT_EQ(f.bmpSpuit->Width(), 10) << "the source stays at its own size";

  // Views start from the source: x2 then x4 is x4, not x8.
  f.mnux2->trigger();
  EXPECT_EQ(f.ui.imgSpuit->size(), QSize(20, 20));
  f.mnux4->trigger();
  EXPECT_EQ(f.ui.imgSpuit->size(), QSize(40, 40));
  EXPECT_TRUE(f.mnux4->Checked() && !f.mnux2->Checked());

  // In x2, a left click at (5, 3) takes source pixel (2, 1); every pixel a 2 x 2 block.
  f.mnux2->trigger();
  QTest::mouseClick(f.ui.imgSpuit, Qt::LeftButton, {}, QPoint(5, 3));
  EXPECT_EQ(f.ui.pnColor->Color(), Distinct(2, 1));
  // Each view pixel (x, y) maps to source pixel (x / 2, y / 2).
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(f.ui.imgSpuit->Bitmap().PixelColor(x, y), Distinct(x / 2, y / 2));
  // The right button leaves the colour and opens the menu; the middle one and
  // the side buttons leave it too.
  for (Qt::MouseButton other : {Qt::RightButton, Qt::MiddleButton, Qt::BackButton, Qt::ForwardButton}) {
    // Single and double clicks with any button other than the left one must leave the panel
    // colour.
    QTest::mouseClick(f.ui.imgSpuit, other, {}, QPoint(12, 12));
    QTest::mouseDClick(f.ui.imgSpuit, other, {}, QPoint(12, 12));
  }
  EXPECT_EQ(f.ui.pnColor->Color(), Distinct(2, 1));
  // A context-menu event at the same point, sent straight to the view, must show PMenu.
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(12, 12), f.ui.imgSpuit->mapToGlobal(QPoint(12, 12)));
  QCoreApplication::sendEvent(f.ui.imgSpuit, &menuEvent);
  EXPECT_TRUE(f.PMenu.isVisible());
  // The menu is closed again so it stays out of the later steps.
  f.PMenu.close();

  // Choosing the marked item clears every mark; x1 then shows the own size.
  f.mnux1->trigger();
  EXPECT_TRUE(f.mnux1->Checked());
  EXPECT_EQ(f.ui.imgSpuit->size(), QSize(10, 10));
  // Choosing x1 again while it is marked clears every mark; the view stays at the source's 10 x
  // 10.
  f.mnux1->trigger();
  EXPECT_FALSE(f.mnux1->Checked() || f.mnux2->Checked() || f.mnux4->Checked());
  EXPECT_EQ(f.ui.imgSpuit->size(), QSize(10, 10));

  // A second image replaces the first in every view; with no mark it stays at its own size.
  WriteBmp("six.bmp", 6, 4, [](int, int) { return clTeal; });
  OpenSpuit("six.bmp");
  // With no mark the new 6 x 4 source is shown at its own size.
  EXPECT_EQ(f.ui.imgSpuit->size(), QSize(6, 4));
  EXPECT_FALSE(f.mnux1->Checked() || f.mnux2->Checked() || f.mnux4->Checked());
  f.mnux4->trigger();
  // x4 of 6 x 4 gives 24 x 16, and view pixel (23, 15) maps to source pixel (5, 3).
  EXPECT_EQ(f.ui.imgSpuit->size(), QSize(24, 16));
  EXPECT_EQ(f.ui.imgSpuit->Bitmap().PixelColor(23, 15), clTeal);
  QTest::mouseClick(f.ui.imgSpuit, Qt::LeftButton, {}, QPoint(23, 15));
  EXPECT_EQ(f.ui.pnColor->Color(), clTeal);
  EXPECT_TRUE(dialogs_.Messages.empty());

  // The picked colour is what the add button lists.
  f.ui.btnAdd->click();
  // The panel's teal is listed as the name clTeal, as the list spells it.
  EXPECT_EQ(f.slColors->Text(), "clTeal\r\n");
}

// Marks Item (choosing a marked item would clear its mark) and makes its view.
void ChooseZoom(TMenuItem* Item) {
  // Choosing a marked item clears its mark, as the zoom test shows, so a marked item is triggered
  // once to clear the mark and again to set it and build its view. An unmarked item needs only the
  // second trigger.
  if (Item->Checked()) Item->trigger();
  Item->trigger();
}

// A keyed PNG loads as a transparent bitmap; its views are plain copies all
// the same, so the key colour's cells hold the image's pixels, not what the
// view held before, and a click there picks the key colour.
TEST_F(SwatcheryWindow, KeyedPngsShowAndPickTheirOwnPixelsAtEveryZoom) {
  WriteColorList("");
  TfrmMain& f = OpenSwatchery();
  // A 32 x 32 gradient, loaded before each keyed PNG, so any pixel a view keeps from it would
  // differ from the PNG's own.
  WriteBmp("previous.bmp", 32, 32, [](int x, int y) { return RGB(uint8_t(8 * x), uint8_t(8 * y), 77); });
  for (const std::string& file : StageKeyedPngs(folder_)) {
    SCOPED_TRACE(file);
    const KeyedPng png = KeyedPng::Decode(folder_ + file);
    ASSERT_TRUE(png.Image.ok) << png.Image.error;
    ASSERT_GE(png.KeyX, 0) << "the fixture has a key-colour pixel";

    // x4 is marked before the loads, so the load itself builds an x4 view, the first view checked
    // below.
    ChooseZoom(f.mnux4);
    OpenSpuit("previous.bmp");
    OpenSpuit(file);
    ASSERT_TRUE(dialogs_.Messages.empty()) << dialogs_.Messages[0].Text;
    ASSERT_TRUE(f.bmpSpuit->Transparent()) << "the case at hand: a bitmap marked transparent";

    struct View {
      TMenuItem* item;  // nullptr: the view the load made
      int k;
    };
    // The first entry checks the view the load made; the others rebuild it from the menu at x2, x4
    // and x1.
    for (const View view : {View{nullptr, 4}, View{f.mnux2, 2}, View{f.mnux4, 4}, View{f.mnux1, 1}}) {
      SCOPED_TRACE(view.k);
      if (view.item) ChooseZoom(view.item);
      EXPECT_TRUE(png.ShownAt(f.ui.imgSpuit->Bitmap(), view.k));
      EXPECT_EQ(f.ui.imgSpuit->size(), QSize(view.k * png.Width(), view.k * png.Height()));
      // The bottom-right pixel of the key pixel's k x k block. For example, with k = 4 and KeyX =
      // 2 the column is 4 * 2 + 3 = 11.
      const QPoint key(view.k * png.KeyX + view.k - 1, view.k * png.KeyY + view.k - 1);
      // The panel is reset first, so the check cannot pass on a colour left from an earlier pick.
      f.ui.pnColor->SetColor(clBtnFace);
      QTest::mouseClick(f.ui.imgSpuit, Qt::LeftButton, {}, key);
      EXPECT_EQ(f.ui.pnColor->Color(), png.Key()) << "the pick at a key-colour pixel";
      EXPECT_EQ(FromQColor(f.ui.imgSpuit->grab(QRect(key, QSize(1, 1))).toImage().pixelColor(0, 0)), png.Key())
          << "on screen";
    }
    f.ui.btnAdd->click();
    // The key colour is looked up in the list as ColorToString spells it.
    EXPECT_NE(f.slColors->IndexOf(ColorToString(png.Key())), -1) << "the key colour is what the add lists";
  }
}

TEST_F(SwatcheryWindow, APaletteImageKeepsItsFormatAndGivesPaletteColours) {
  WriteColorList("");
  TfrmMain& f = OpenSwatchery();
  TBitmap bmp;
  bmp.SetPixelFormat(pf8bit);
  bmp.SetSize(4, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) bmp.ScanLine(y)[x] = static_cast<uint8_t>(40 * x + 7 * y);
  bmp.SaveToFile(folder_ + "palette.bmp");
  // x2 is marked before the load, so the 4 x 3 source shows at 8 x 6.
  f.mnux2->trigger();
  OpenSpuit("palette.bmp");
  ASSERT_TRUE(dialogs_.Messages.empty());
  EXPECT_EQ(f.bmpSpuit->PixelFormat(), pf8bit);
  EXPECT_EQ(f.ui.imgSpuit->Bitmap().PixelFormat(), pf8bit);
  EXPECT_EQ(f.ui.imgSpuit->size(), QSize(8, 6));
  // At x2, view pixel (7, 5) is source pixel (3, 2).
  QTest::mouseClick(f.ui.imgSpuit, Qt::LeftButton, {}, QPoint(7, 5));
  EXPECT_EQ(f.ui.pnColor->Color(), bmp.PixelColor(3, 2));
  EXPECT_EQ(static_cast<uint32_t>(f.ui.pnColor->Color()) >> 24, 0u) << "a plain RGB value";
}

TEST_F(SwatcheryWindow, ABadImageFileKeepsThePreviousImage) {
  WriteColorList("");
  TfrmMain& f = OpenSwatchery();
  WriteBmp("ten.bmp", 10, 10, Distinct);
  // At x2 the 10 x 10 image shows at 20 x 20; every failed load must leave exactly this.
  f.mnux2->trigger();
  OpenSpuit("ten.bmp");
  ASSERT_EQ(f.ui.imgSpuit->size(), QSize(20, 20));
  f.ui.SBar->SetSimpleText("");

  TempDir::Write(folder_ + "text.bmp", "this is no bitmap");
  // The eight signature bytes with the fourth byte changed, followed by zero padding.
  TempDir::Write(folder_ + "corrupt.png", std::string("\x89PNX\r\n\x1a\n", 8) + std::string(40, '\0'));
  // A valid header for a 4 x 4, 8-bit RGB image (colour type 2) closed by IEND without any image
  // data.
  const pngtest::Bytes noImage = pngtest::Cat({pngtest::Signature(), pngtest::IHDR(4, 4, 8, 2), pngtest::IEND()});
  TempDir::Write(folder_ + "noimage.png", std::string(noImage.begin(), noImage.end()));
  // Image data before IHDR, and image data without any IHDR.
  const pngtest::Bytes idat =
      pngtest::Chunk("IDAT", pngtest::PlainImageData(std::vector<pngtest::Bytes>(4, pngtest::Bytes(12, 9))));
  // The IDAT holds four rows of twelve bytes, that is 4 pixels x 3 bytes. It stands both before
  // and after the header, so data ahead of IHDR fails even when valid data follows.
  const pngtest::Bytes dataFirst =
      pngtest::Cat({pngtest::Signature(), idat, pngtest::IHDR(4, 4, 8, 2), idat, pngtest::IEND()});
  const pngtest::Bytes headless = pngtest::Cat({pngtest::Signature(), idat, pngtest::IEND()});
  TempDir::Write(folder_ + "datafirst.png", std::string(dataFirst.begin(), dataFirst.end()));
  TempDir::Write(folder_ + "headless.png", std::string(headless.begin(), headless.end()));
  struct Row {
    const char* name;
    std::string file;
    std::string message;
  };
  // PNG content errors give the codec's texts; missing files give the platform's open error with
  // the full path.
  const Row rows[] = {
      {"a .bmp that is no bitmap", "text.bmp", PlatformText::InvalidBitmap},
      {"a missing .bmp", "missing.bmp", FormatMessage(PlatformText::FOpenError, folder_ + "missing.bmp")},
      {"a corrupt PNG", "corrupt.png", PixText::NotPNGFormat},
      {"a PNG without image data", "noimage.png", PixText::ReadError},
      {"a PNG with its image data before the header", "datafirst.png", PixText::ReadError},
      {"a PNG without a header", "headless.png", PixText::ReadError},
      {"a missing .png", "missing.png", FormatMessage(PlatformText::FOpenError, folder_ + "missing.png")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dialogs_.Messages.clear();
    f.mnux4->trigger();
    f.mnux2->trigger();  // back to x2, so a re-applied zoom would show
    OpenSpuit(row.file);
    ASSERT_EQ(dialogs_.Messages.size(), 1u);
    EXPECT_EQ(dialogs_.Messages[0].Kind, TMsgKind::Error);
    EXPECT_EQ(dialogs_.Messages[0].Caption, "Swatchery");
    EXPECT_EQ(dialogs_.Messages[0].Text, row.message);
    // The view and the source both stay those of ten.bmp: 20 x 20 shown, 10 wide at source.
    EXPECT_EQ(f.ui.imgSpuit->size(), QSize(20, 20));
    EXPECT_EQ(f.ui.imgSpuit->Bitmap().PixelColor(19, 19), Distinct(9, 9));
    EXPECT_EQ(f.bmpSpuit->Width(), 10);
    EXPECT_EQ(f.bmpSpuit->PixelColor(9, 9), Distinct(9, 9));
    // A failed load sets no status text.
    EXPECT_EQ(f.ui.SBar->SimpleText(), "");
  }
}

// A pipe in place of a file: the eyedropper image gives the error box, the
// list what the pipe holds at once, and the window goes on. Each row runs in
// a child with a time limit, so that a load that waits fails here instead of
// holding the run.
TEST_F(SwatcheryWindow, APipeInPlaceOfAFileEndsTheLoadAtOnceAndTheWindowGoesOn) {
  WriteColorList("");
  TfrmMain& f = OpenSwatchery();
  WriteBmp("ten.bmp", 10, 10, Distinct);
  struct Row {
    const char* name;
    std::string file;
    // What stands at the path in place of a regular file.
    NotAFile source;
    std::function<void()> load;
    std::string outcome;
  };
  // A report lists each error box as "Swatchery: " plus its text, then the entries joined by "|"
  // in brackets, then the status. The empty list file gives "[]" in the first row.
  const Row rows[] = {
      {"an eyedropper image from a .bmp pipe that no program writes", "x.bmp", NotAFile::SilentPipe(),
       [&] { OpenSpuit("x.bmp"); }, std::string("Swatchery: ") + PlatformText::InvalidBitmap + " [] "},
      {"a revert from a list pipe whose writer keeps it open", "Hueroll.dat",
       NotAFile::PipeHolding("clRed\r\nclBlue\r\n"), [&] { f.ui.btnLoad->click(); },
       "[clRed|clBlue] 色リスト 読み込み完了！"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The regular file is removed so the pipe can take its path.
    std::filesystem::remove(folder_ + row.file);
    // LoadInChild gives back the lambda's report; the "nothing" message below marks the case where
    // the load waited and no report came.
    const auto outcome = LoadInChild(folder_ + row.file, row.source, [&] {
      dialogs_.Messages.clear();
      f.ui.SBar->SetSimpleText("");
      row.load();
      std::string report;
      for (const auto& text : ErrorTexts()) report += "Swatchery: " + text + " ";
      report += "[";
      for (int i = 0; i < f.slColors->Count(); ++i) report += (i ? "|" : "") + f.slColors->Strings(i);
      report += "] " + f.ui.SBar->SimpleText();
      const size_t errors = ErrorTexts().size();
      // A normal image must still open afterwards. A new error, or a source that is not 10 wide,
      // adds a suffix that fails the row.
      OpenSpuit("ten.bmp");
      if (ErrorTexts().size() != errors || f.bmpSpuit->Width() != 10) report += ", then the image did not load";
      return report;
    });
    EXPECT_EQ(outcome, row.outcome) << "nothing: the load waited";
  }
}

// ------------------------------------------------------------------- saves

// The program folder is not ours but its list is writable: "保存(&S)" rewrites
// the list in place, an emptied list too, where no file can be made beside it.
TEST_F(SwatcheryWindow, SavesIntoAFolderWeMayNotWriteRewriteTheListInPlace) {
  WriteColorList("clRed\r\n");
  // The list is writable by anyone and the temp root can be entered, but the program folder is
  // read-only, so no file can be created beside the list.
  std::filesystem::permissions(folder_ + "Hueroll.dat", std::filesystem::perms(0666));
  std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
  std::filesystem::permissions(folder_, std::filesystem::perms(0555));
  TfrmMain& f = OpenSwatchery();
  PickColour(clBlue);
  f.ui.btnAdd->click();
  // The child runs as an ordinary user, for whom the folder's permissions apply. Its window
  // changes stay in the child, but its saves reach the shared disk.
  EXPECT_TRUE(RunUnprivileged([&] {
    f.ui.btnSave->click();
    const bool saved = f.ui.SBar->SimpleText() == "色リスト 保存完了!" && ColorListFile() == "clRed\r\nclBlue\r\n";
    f.ui.SBar->SetSimpleText("");
    // Two deletes empty the two-entry list, so the second save writes an empty list.
    f.ui.btnDel->click();
    f.ui.btnDel->click();
    f.ui.btnSave->click();
    return saved && f.slColors->Count() == 0 && f.ui.SBar->SimpleText() == "色リスト 保存完了!" && ErrorTexts().empty();
  })) << "the saves in the child failed";
  // Write permission on the program folder is restored so its files can be removed afterwards.
  std::filesystem::permissions(folder_, std::filesystem::perms(0755));
  // The parent's window never saved, so this content can only come from the child's second save.
  EXPECT_EQ(ColorListFile(), "") << "an empty list is a file of 0 bytes";
}

}  // namespace
