// The forms layer on its own: controls, views, dialogs, the error handler
// and starting a program.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPaintEvent>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <QTreeView>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>

#include "ColorDialog.h"
#include "ComCtrls.h"
#include "Dialogs.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "Menus.h"
#include "GuiSupport.h"
#include "LineRules.h"
#include "Process.h"
#include "QtBridge.h"
#include "StdCtrls.h"
#include "SysUtils.h"
#include "TempDir.h"

// ---------------------------------------------------------------- track bar

TEST(TrackBar, KeepsThePositionInRangeAndSignalsOnlyRealChanges) {
  TTrackBar bar;
  bar.SetRange(0, 36);
  bar.SetPosition(18);
  QSignalSpy changes(&bar, &TTrackBar::Change);

  struct Row {
    const char* name;
    int set;
    int expected;
    int changes;
  };
  const Row rows[] = {
      {"same position", 18, 18, 0}, {"inside", 20, 20, 1},      {"above the range", 99, 36, 1},
      {"at max again", 36, 36, 0},  {"below the range", -5, 0, 1}, {"at min again", 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    changes.clear();
    bar.SetPosition(row.set);
    EXPECT_EQ(bar.Position(), row.expected);
    EXPECT_EQ(changes.count(), row.changes);
  }
}

TEST(TrackBar, PageKeysMoveByThePageSize) {
  TTrackBar bar;
  bar.SetRange(0, 360);
  bar.SetPageSize(36);
  bar.SetFrequency(10);
  EXPECT_EQ(bar.tickPosition(), QSlider::TicksBelow);
  bar.show();
  QTest::keyClick(&bar, Qt::Key_PageUp);
  EXPECT_EQ(bar.Position(), 36);
  QTest::keyClick(&bar, Qt::Key_End);
  QTest::keyClick(&bar, Qt::Key_PageUp);
  EXPECT_EQ(bar.Position(), 360);
}

// -------------------------------------------------------------- radio group

TEST(RadioGroup, AnIndexSetBeforeTheItemsSelectsOnceTheyArrive) {
  TRadioGroup group;
  QSignalSpy clicks(&group, &TRadioGroup::Click);
  group.setItemIndex(0);  // the order a layout uses
  group.setItems({"x1", "x2", "x3"});
  EXPECT_EQ(group.ItemIndex(), 0);
  EXPECT_TRUE(static_cast<QRadioButton*>(group.Button(0))->isChecked());
  EXPECT_EQ(clicks.count(), 0);
}

TEST(RadioGroup, ClickFollowsEveryChangeOfTheSelection) {
  TRadioGroup group;
  group.setItems({"x1", "x2", "x3", "x4", "x5"});
  group.SetItemIndex(0);
  group.show();
  QSignalSpy clicks(&group, &TRadioGroup::Click);

  group.SetItemIndex(2);
  EXPECT_EQ(group.ItemIndex(), 2);
  EXPECT_EQ(clicks.count(), 1);
  group.SetItemIndex(2);
  EXPECT_EQ(clicks.count(), 1) << "selecting the selected item is no change";
  group.SetItemIndex(17);
  EXPECT_EQ(group.ItemIndex(), 4) << "beyond the last item selects the last";

  auto* button = static_cast<QRadioButton*>(group.Button(1));
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
  EXPECT_EQ(group.ItemIndex(), 1);
  EXPECT_EQ(clicks.count(), 3);
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
  EXPECT_EQ(clicks.count(), 3);
}

// ------------------------------------------------------------------- labels

TEST(Label, ACarriageReturnBreaksTheLineAndAutoSizeFitsTheText) {
  TLabel label;
  label.setFont(MapFont("ＭＳ Ｐゴシック", 12));
  label.SetCaption("元の色");
  const int oneLine = label.height();
  label.SetCaption("変えた\r後の色");
  EXPECT_EQ(label.text().toStdString(), "変えた\n後の色");
  EXPECT_EQ(label.Caption(), "変えた\r後の色");
  EXPECT_GE(label.height(), 2 * oneLine - 2);

  TLabel fixed;
  fixed.SetAutoSize(false);
  fixed.setGeometry(8, 80, 41, 25);
  fixed.SetCaption("a much longer text than fits");
  EXPECT_EQ(fixed.size(), QSize(41, 25));
}

TEST(Label, ClickIsAPressAndReleaseOverTheLabel) {
  TLabel label;
  label.SetCaption("lbl");
  label.show();
  QSignalSpy clicks(&label, &TLabel::Click);
  QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(clicks.count(), 1);
  QTest::mouseClick(&label, Qt::RightButton, {}, QPoint(2, 2));
  EXPECT_EQ(clicks.count(), 1);
}

TEST(StaticText, KeepsItsSizeWithASunkenBorder) {
  TStaticText text;
  text.setGeometry(216, 88, 33, 17);
  text.SetCaption("18");
  EXPECT_EQ(text.size(), QSize(33, 17));
  EXPECT_EQ(text.frameShadow(), QFrame::Sunken);
}

TEST(Button, TheAmpersandMarksTheAcceleratorAndTheHintIsATooltip) {
  TButton button;
  button.SetCaption("読み込み(&L)");
  button.SetHint("改変元のファイルを読み込みます。");
  EXPECT_EQ(button.shortcut(), QKeySequence(Qt::ALT | Qt::Key_L));
  EXPECT_EQ(button.toolTip().toStdString(), "改変元のファイルを読み込みます。");
  QSignalSpy clicks(&button, &TButton::Click);
  button.click();
  EXPECT_EQ(clicks.count(), 1);
}

TEST(Panel, ShowsItsColour) {
  TPanel panel;
  panel.resize(33, 25);
  panel.SetColor(RGB(85, 0, 255));
  EXPECT_EQ(panel.Color(), RGB(85, 0, 255));
  QImage shot = panel.grab().toImage();
  EXPECT_EQ(shot.pixelColor(16, 12), QColor(85, 0, 255));
  EXPECT_EQ(shot.pixelColor(0, 0), QColor(0, 0, 0)) << "the single border";
}

// -------------------------------------------------------------- image views

namespace {

TColor Pattern(int x, int y) { return RGB(uint8_t(x * 37 + y), uint8_t(y * 11), uint8_t(x ^ y)); }

TColor ToColor(QRgb p) { return RGB(uint8_t(qRed(p)), uint8_t(qGreen(p)), uint8_t(qBlue(p))); }

}  // namespace

TEST(ImageView, RendersAnyPixelFormatNearestNeighbour) {
  struct Row {
    const char* name;
    TPixelFormat format;
  };
  const Row rows[] = {{"24 bits", pf24bit}, {"32 bits", pf32bit}, {"16 bits", pf16bit},
                      {"8 bits palette", pf8bit}, {"1 bit", pf1bit}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TBitmap bitmap;
    FillBitmap(bitmap, 7, 5, Pattern);
    bitmap.SetPixelFormat(row.format);
    // A view three times the size, from (4, 2) on: pixel (i, j) of the
    // part shows source pixel ((4 + i) div 3, (2 + j) div 3).
    QImage part = RenderView(bitmap, 21, 15, QRect(4, 2, 17, 13));
    ASSERT_EQ(part.size(), QSize(17, 13));
    for (int j = 0; j < 13; ++j)
      for (int i = 0; i < 17; ++i)
        ASSERT_EQ(ToColor(part.pixel(i, j)), bitmap.PixelColor((4 + i) / 3, (2 + j) / 3)) << i << "," << j;
  }
}

TEST(ImageView, HoldsItsOwnCopyAndStretchesOrSizesItself) {
  TBitmap source;
  FillBitmap(source, 4, 3, Pattern);

  TImage stretched;
  stretched.setStretch(true);
  stretched.SetBounds(0, 0, 8, 6);
  stretched.AssignBitmap(source);
  FillBitmap(source, 4, 3, [](int, int) { return clBlack; });
  EXPECT_EQ(stretched.size(), QSize(8, 6)) << "a stretched view keeps its size";
  QImage shot = stretched.grab().toImage();
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(ToColor(shot.pixel(x, y)), Pattern(x / 2, y / 2)) << x << "," << y;

  TImage sized;
  sized.setAutoSize(true);
  sized.AssignBitmap(source);
  EXPECT_EQ(sized.size(), QSize(4, 3));
}

TEST(ImageView, ReportsMouseDownAndDoubleClickWithThePixelPosition) {
  TImage view;
  view.SetBounds(0, 0, 50, 40);
  view.show();
  QSignalSpy downs(&view, &TImage::MouseDown);
  QSignalSpy doubles(&view, &TImage::DblClick);
  QTest::mousePress(&view, Qt::RightButton, {}, QPoint(10, 7));
  ASSERT_EQ(downs.count(), 1);
  EXPECT_EQ(downs[0][1].value<TMouseButton>(), mbRight);
  EXPECT_EQ(downs[0][3].toInt(), 10);
  EXPECT_EQ(downs[0][4].toInt(), 7);
  QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(3, 4));
  EXPECT_EQ(doubles.count(), 1);
}

// The platform knows three buttons and raises its double-click event for the
// left one only; the side buttons raise nothing at all.
TEST(ImageView, MapsQtsButtonsOntoThePlatformsThree) {
  struct Row {
    const char* name;
    Qt::MouseButton button;
    std::optional<TMouseButton> mapped;
    uint8_t flag;
  };
  const Row rows[] = {
      {"left", Qt::LeftButton, mbLeft, ssLeft},      {"right", Qt::RightButton, mbRight, ssRight},
      {"middle", Qt::MiddleButton, mbMiddle, ssMiddle}, {"back", Qt::BackButton, std::nullopt, 0},
      {"forward", Qt::ForwardButton, std::nullopt, 0}, {"task", Qt::TaskButton, std::nullopt, 0},
  };
  TImage view;
  view.SetBounds(0, 0, 50, 40);
  view.show();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QSignalSpy downs(&view, &TImage::MouseDown);
    QSignalSpy doubles(&view, &TImage::DblClick);
    QTest::mouseClick(&view, row.button, {}, QPoint(10, 7));
    QTest::mouseDClick(&view, row.button, {}, QPoint(10, 7));
    EXPECT_EQ(doubles.count(), row.button == Qt::LeftButton ? 1 : 0);
    if (!row.mapped) {
      EXPECT_EQ(downs.count(), 0);
      continue;
    }
    ASSERT_GE(downs.count(), 2) << "a press and the double click's second press";
    for (const QList<QVariant>& down : downs) {
      EXPECT_EQ(down[1].value<TMouseButton>(), *row.mapped);
      EXPECT_TRUE(down[2].value<TShiftState>().Flags & row.flag);
    }
    EXPECT_FALSE(downs.first()[2].value<TShiftState>().Contains(ssDouble));
    EXPECT_TRUE(downs.last()[2].value<TShiftState>().Contains(ssDouble));
  }
}

// The platform's menus are worked with the left or the right button only.
TEST(PopupMenu, OnlyTheLeftAndRightButtonsChooseAnItem) {
  struct Row {
    const char* name;
    Qt::MouseButton button;
    bool chooses;
  };
  const Row rows[] = {
      {"left", Qt::LeftButton, true},     {"right", Qt::RightButton, true},     {"middle", Qt::MiddleButton, false},
      {"back", Qt::BackButton, false},    {"forward", Qt::ForwardButton, false},
  };
  QWidget owner;
  owner.resize(200, 200);
  owner.show();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TPopupMenu menu(&owner);
    auto* item = new TMenuItem("x2");
    menu.Add(item);
    QSignalSpy clicks(item, &TMenuItem::Click);
    menu.Popup(50, 50);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    const QPoint at = menu.actionGeometry(item).center();
    QTest::mouseMove(&menu, at);
    QTest::mouseClick(&menu, row.button, {}, at);
    QTest::qWait(20);
    EXPECT_EQ(clicks.count(), row.chooses ? 1 : 0);
    EXPECT_EQ(menu.isVisible(), !row.chooses) << "a choice closes the menu; another button leaves it open";
  }
}

namespace {

// Records the area each paint asks for.
class RecordingImage : public TImage {
 public:
  using TImage::TImage;
  QRect painted;

 protected:
  void paintEvent(QPaintEvent* Event) override {
    painted |= Event->region().boundingRect();
    TImage::paintEvent(Event);
  }
};

}  // namespace

TEST(ImageView, AHugeZoomedViewPaintsOnlyWhatShows) {
  TScrollBox box;
  box.resize(217, 241);
  auto* contents = new QWidget;
  auto* view = new RecordingImage(contents);
  view->setStretch(true);
  box.setWidget(contents);
  TBitmap bitmap;
  FillBitmap(bitmap, 6000, 4000, [](int x, int) { return RGB(uint8_t(x), 0, 0); });
  view->AssignBitmap(bitmap);
  view->SetBounds(0, 0, 30000, 20000);
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  box.HorzScrollBar().SetPosition(15000);
  box.VertScrollBar().SetPosition(10000);
  view->painted = QRect();
  view->update();
  ASSERT_TRUE(WaitFor([&] { return !view->painted.isEmpty(); }));
  EXPECT_LE(view->painted.width(), box.viewport()->width());
  EXPECT_LE(view->painted.height(), box.viewport()->height());
  EXPECT_GE(view->painted.left(), 15000);
  EXPECT_GE(view->painted.top(), 10000);
}

// ------------------------------------------------------------- scroll boxes

TEST(ScrollBox, ScrollsOverItsChildrenAndKeepsPositionsInRange) {
  TScrollBox box;
  box.resize(217, 241);
  auto* contents = new QWidget;
  auto* view = new TImage(contents);
  box.setWidget(contents);
  box.show();
  view->SetBounds(0, 0, 600, 450);
  EXPECT_EQ(contents->size(), QSize(600, 450));
  box.HorzScrollBar().SetPosition(100000);
  EXPECT_EQ(box.HorzScrollBar().Position(), 600 - box.viewport()->width());
  box.VertScrollBar().SetPosition(-3);
  EXPECT_EQ(box.VertScrollBar().Position(), 0);
  box.VertScrollBar().SetPosition(50);
  EXPECT_EQ(box.VertScrollBar().Position(), 50);
  EXPECT_EQ(contents->y(), -50);
}

// ------------------------------------------------- dialogs and message boxes

TEST(FileDialog, FiltersKeepTheirOrderAndTheDefaultExtensionFillsABareName) {
  ScriptedDialogs dialogs;
  TSaveDialog sd;
  sd.Filter = "PortableNetworkGraphic(*.png)|*.png|Windowsﾋﾞｯﾄﾏｯﾌﾟ(*.bmp)|*.bmp|すべてのﾌｧｲﾙ(*.*)|*.*";
  sd.DefaultExt = "png";

  struct Row {
    const char* typed;
    const char* chosen;
  };
  const Row rows[] = {{"/tmp/result", "/tmp/result.png"},
                      {"/tmp/result.jpg", "/tmp/result.jpg"},
                      {"/tmp/result.PNG", "/tmp/result.PNG"},
                      {"/tmp/my.folder/result", "/tmp/my.folder/result.png"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed);
    dialogs.Answer(std::string(row.typed));
    ASSERT_TRUE(sd.Execute());
    EXPECT_EQ(sd.FileName(), row.chosen);
  }
  const auto& filters = dialogs.Requests.front().Filters;
  ASSERT_EQ(filters.size(), 3u);
  EXPECT_EQ(filters[0].second, "*.png");
  EXPECT_EQ(filters[1].first, "Windowsﾋﾞｯﾄﾏｯﾌﾟ(*.bmp)");
  EXPECT_EQ(filters[2].second, "*.*");
  EXPECT_TRUE(dialogs.Requests.front().Save);

  dialogs.Answer(std::nullopt);
  EXPECT_FALSE(sd.Execute());
  EXPECT_EQ(sd.FileName(), "/tmp/my.folder/result.png") << "a cancel keeps the last name";
}

// As the platform's dialogs do: a dialog object keeps the filter entry last
// chosen in it and opens in the folder of its last name; one that has no name
// yet opens in the folder last chosen in any file dialog of the program.
TEST(FileDialog, OpensOnTheFilterAndTheFolderLastChosen) {
  ScriptedDialogs dialogs;
  TOpenDialog od;
  od.Filter = "All|*.bmp;*.png|BMP|*.bmp|PNG|*.png";
  TSaveDialog sd;
  sd.Filter = "PNG|*.png|BMP|*.bmp";

  struct Row {
    const char* name;
    TFileDialog* dialog;
    std::optional<std::string> answer;
    int pickedFilter;  // 0: the user leaves the filter as it opened
    int opensOnFilter;
    std::string opensIn;
  };
  const Row rows[] = {
      {"the first open: the first filter, no folder", &od, "/a/photo.png", 3, 1, ""},
      {"the open again: its filter and folder", &od, "/b/other.bmp", 0, 3, "/a/"},
      {"the save: the folder of the last load", &sd, "/c/result.png", 2, 1, "/b/"},
      {"the save again: its own", &sd, std::nullopt, 1, 2, "/c/"},
      {"a cancel keeps both", &sd, "/d/last.bmp", 0, 2, "/c/"},
      {"the open: its own folder, not the last save's", &od, std::nullopt, 0, 3, "/b/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dialogs.Answer(row.answer, row.pickedFilter);
    EXPECT_EQ(row.dialog->Execute(), row.answer.has_value());
    EXPECT_EQ(dialogs.Requests.back().FilterIndex, row.opensOnFilter);
    EXPECT_EQ(dialogs.Requests.back().Folder, row.opensIn);
  }
  EXPECT_EQ(od.FilterIndex, 3);
  EXPECT_EQ(sd.FilterIndex, 2);
  EXPECT_EQ(LastDialogFolder, "/d/");
}

namespace {

// Runs Answer on the next modal dialog Qt shows (the real dialogs, no seam).
void WhenADialogOpens(const std::function<void(QDialog&)>& Answer) {
  auto* poll = new QTimer;
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, [poll, Answer] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      poll->stop();
      poll->deleteLater();
      // Should a failed check leave the dialog open, it still goes away, so
      // the test fails instead of waiting forever.
      QTimer::singleShot(5000, dialog, &QDialog::reject);
      Answer(*dialog);
    }
  });
  poll->start();
}

QStringList ComboItems(const QComboBox& Combo) {
  QStringList items;
  for (int i = 0; i < Combo.count(); ++i) items << Combo.itemText(i);
  return items;
}

}  // namespace

// Qt's own dialogs: each filter shows its text as the program gives it, the
// dialog's own texts are Japanese, and a second opening comes back on the
// filter and the folder the user chose.
TEST(FileDialog, QtsDialogShowsTheFiltersAsGivenInJapaneseAndRemembers) {
  TempDir dir;
  const std::string folder = dir.file("pictures") + "/";
  std::filesystem::create_directory(folder);
  TempDir::Write(folder + "photo.png", "not looked at");
  LastDialogFolder.clear();
  TOpenDialog od;
  od.Filter = "対応しているﾌｧｲﾙ(*.bmp:*.png)|*.bmp;*.png|Windowsﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)|*.bmp|"
              "PortableNetworkGraphic(*.png)|*.png|すべてのﾌｧｲﾙ(*.*)|*.*";
  const QStringList shown{"対応しているﾌｧｲﾙ(*.bmp:*.png)", "Windowsﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)", "PortableNetworkGraphic(*.png)",
                          "すべてのﾌｧｲﾙ(*.*)"};

  WhenADialogOpens([&](QDialog& dialog) {
    auto& files = static_cast<QFileDialog&>(dialog);
    auto* types = files.findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(ComboItems(*types), shown);
    EXPECT_EQ(types->currentIndex(), 0);
    auto* lookIn = files.findChild<QLabel*>("lookInLabel");
    ASSERT_NE(lookIn, nullptr);
    EXPECT_NE(lookIn->text(), "Look in:");
    EXPECT_EQ(lookIn->text(), QCoreApplication::translate("QFileDialog", "Look in:"));
    files.selectNameFilter(files.nameFilters()[2]);
    files.setDirectory(ToQString(folder));
    files.selectFile("photo.png");
    static_cast<QDialog&>(files).accept();  // QFileDialog hides it, the user does not
  });
  ASSERT_TRUE(od.Execute());
  EXPECT_EQ(od.FileName(), folder + "photo.png");
  EXPECT_EQ(od.FilterIndex, 3);

  WhenADialogOpens([&](QDialog& dialog) {
    auto& files = static_cast<QFileDialog&>(dialog);
    EXPECT_EQ(files.findChild<QComboBox*>("fileTypeCombo")->currentIndex(), 2);
    EXPECT_EQ(files.directory().absolutePath().toStdString() + "/", folder);
    files.reject();
  });
  EXPECT_FALSE(od.Execute());

  TSaveDialog sd;
  sd.Filter = "PortableNetworkGraphic(*.png)|*.png";
  WhenADialogOpens([&](QDialog& dialog) {
    auto& files = static_cast<QFileDialog&>(dialog);
    EXPECT_EQ(files.directory().absolutePath().toStdString() + "/", folder) << "the folder of the last load";
    files.reject();
  });
  EXPECT_FALSE(sd.Execute());
  LastDialogFolder.clear();
}

namespace {

// Sets the modification time of Path to a local time of the machine.
void SetModified(const std::string& Path, int Year, int Month, int Day, int Hour, int Minute) {
  std::tm local{};
  local.tm_year = Year - 1900;
  local.tm_mon = Month - 1;
  local.tm_mday = Day;
  local.tm_hour = Hour;
  local.tm_min = Minute;
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), times, 0), 0) << Path;
}

// Qt's file dialogs open as the last one closed, in the view last used: the
// next one opens as on a fresh machine (the tests' settings are their own),
// in View.
void FreshDialogState(QFileDialog::ViewMode View) {
  QSettings settings(QSettings::UserScope, "QtProject");
  settings.remove("FileDialog");
  settings.setValue("FileDialog/viewMode", View == QFileDialog::Detail ? "Detail" : "List");
}

// Opens Dialog in the detail view as on a fresh machine, hands Check its
// detail view and closes it unanswered.
void CheckDetailView(TFileDialog& Dialog, const std::function<void(QTreeView&)>& Check) {
  FreshDialogState(QFileDialog::Detail);
  WhenADialogOpens([&](QDialog& dialog) {
    auto* view = dialog.findChild<QTreeView*>("treeView");
    if (view && view->isVisible())
      Check(*view);
    else
      ADD_FAILURE() << "the dialog opened without its detail view";
    dialog.reject();
  });
  EXPECT_FALSE(Dialog.Execute());
}

// The programs' file dialogs, with their filters.
struct ProgramDialog {
  const char* Name;
  bool Save;
  const char* Filter;
};
const ProgramDialog kProgramDialogs[] = {
    {"Tintvale's open dialog", false,
     "対応しているﾌｧｲﾙ(*.bmp:*.png)|*.bmp;*.png|Windowsﾋﾞｯﾄﾏｯﾌﾟ(*.bmp)|*.bmp|"
     "PortableNetworkGraphic(*.png)|*.png|すべてのﾌｧｲﾙ(*.*)|*.*"},
    {"Tintvale's save dialog", true, "PortableNetworkGraphic(*.png)|*.png|Windowsﾋﾞｯﾄﾏｯﾌﾟ(*.bmp)|*.bmp|すべてのﾌｧｲﾙ(*.*)|*.*"},
    {"Swatchery's open dialog", false,
     "対応しているﾌｧｲﾙ (*.png;*.bmp)|*.png;*.bmp|PortableNetworkGraphic(*.png)|*.png|"
     "Windowsﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)|*.bmp|すべてのﾌｧｲﾙ(*.*)|*.*"},
};

std::unique_ptr<TFileDialog> MakeDialog(const ProgramDialog& Program, const std::string& FileName) {
  std::unique_ptr<TFileDialog> dialog;
  if (Program.Save)
    dialog = std::make_unique<TSaveDialog>();
  else
    dialog = std::make_unique<TOpenDialog>();
  dialog->Filter = Program.Filter;
  dialog->SetFileName(FileName);
  return dialog;
}

}  // namespace

// The detail view of Qt's dialog speaks Japanese whatever the machine's
// locale (the tests run under C): the types of a folder and a PNG file, their
// dates and sizes in the Japanese form, and every cell and heading whole and in
// view at the size the dialog opens at (Qt sized the columns for English).
TEST(FileDialog, QtsDetailViewShowsTypesDatesAndSizesInJapaneseAndWhole) {
  TempDir dir;
  const std::string folder = dir.file("pictures");
  std::filesystem::create_directory(folder);
  std::filesystem::create_directory(folder + "/sub");
  std::string png = "\x89PNG\r\n\x1a\n";
  png.resize(12345, '\0');
  TempDir::Write(folder + "/photo.png", png);
  SetModified(folder + "/photo.png", 2026, 12, 16, 13, 49);
  SetModified(folder + "/sub", 2001, 2, 3, 4, 5);
  TOpenDialog od;
  od.Filter = "PortableNetworkGraphic(*.png)|*.png";
  od.SetFileName(folder + "/photo.png");

  CheckDetailView(od, [&](QTreeView& view) {
    const QAbstractItemModel& model = *view.model();
    // By name: Qt sorts the rows a moment after they arrive.
    auto cell = [&](const char* Name, int Column) {
      for (int row = 0; row < model.rowCount(view.rootIndex()); ++row)
        if (model.index(row, 0, view.rootIndex()).data().toString() == Name)
          return model.index(row, Column, view.rootIndex());
      return QModelIndex();
    };
    ASSERT_TRUE(WaitFor([&] { return !cell("sub", 2).data().toString().isEmpty() && cell("photo.png", 2).isValid(); }))
        << "the folder's entries";
    auto text = [&](const char* Name, int Column) { return cell(Name, Column).data().toString().toStdString(); };

    EXPECT_EQ(text("sub", 2), "フォルダ");
    EXPECT_EQ(text("photo.png", 2), "PNG 画像");
    EXPECT_EQ(text("sub", 3), "2001/02/03 4:05");
    EXPECT_EQ(text("photo.png", 3), "2026/12/16 13:49");
    EXPECT_EQ(text("sub", 1), "");
    EXPECT_EQ(text("photo.png", 1), "12.06 KiB");

    const QHeaderView& header = *view.header();
    const int shown = view.viewport()->width();
    for (int column = 0; column < header.count(); ++column) {
      SCOPED_TRACE("column " + std::to_string(column));
      EXPECT_GE(header.sectionSize(column), header.sectionSizeHint(column)) << "the heading whole";
      EXPECT_LE(header.sectionViewportPosition(column) + header.sectionSize(column), shown) << "in view";
      for (const char* name : {"sub", "photo.png"}) {
        const QModelIndex index = cell(name, column);
        EXPECT_GE(view.visualRect(index).width(), view.sizeHintForIndex(index).width())
            << name << ": " << text(name, column);
      }
    }
  });
  LastDialogFolder.clear();
}

namespace {

// The cell width the detail view's column needs for the heading and every row.
int ColumnNeed(const QTreeView& View, int Column) {
  const QAbstractItemModel& model = *View.model();
  int need = View.header()->sectionSizeHint(Column);
  for (int row = 0; row < model.rowCount(View.rootIndex()); ++row)
    need = std::max(need, View.sizeHintForIndex(model.index(row, Column, View.rootIndex())).width());
  return need;
}

// The detail columns as wide as their texts need, the name column the rest.
bool ColumnsFitted(const QTreeView& View) {
  const QHeaderView& header = *View.header();
  int others = 0;
  for (int column = 1; column <= 3; ++column) {
    if (header.sectionSize(column) != ColumnNeed(View, column)) return false;
    others += header.sectionSize(column);
  }
  return header.sectionSize(0) == std::max(header.sectionSizeHint(0), View.viewport()->width() - others);
}

}  // namespace

// Both programs' file dialogs, open and save, in a folder of a folder and one
// long-named picture (no bitmap, whose type is the longest the programs
// know): the size, type and date columns take what their texts need and no
// more, the name column all the rest, which here shows the name whole.
TEST(FileDialog, QtsDetailViewGivesTheNameColumnWhatTheOthersDoNotNeed) {
  TempDir dir;
  const std::string folder = dir.file("pictures");
  std::filesystem::create_directory(folder);
  std::filesystem::create_directory(folder + "/sub");
  const std::string name = "a_very_long_name_for_a_picture_to_look.png";
  TempDir::Write(folder + "/" + name, "not looked at");
  for (const ProgramDialog& program : kProgramDialogs) {
    SCOPED_TRACE(program.Name);
    CheckDetailView(*MakeDialog(program, folder + "/" + name), [&](QTreeView& view) {
      const QAbstractItemModel& model = *view.model();
      const QHeaderView& header = *view.header();
      auto typed = [&] {
        int rows = 0;
        for (int row = 0; row < model.rowCount(view.rootIndex()); ++row)
          rows += !model.index(row, 2, view.rootIndex()).data().toString().isEmpty();
        return rows == 2;
      };
      auto othersNeed = [&] { return ColumnNeed(view, 1) + ColumnNeed(view, 2) + ColumnNeed(view, 3); };
      ASSERT_TRUE(WaitFor(typed)) << "the folder's entries";
      WaitFor([&] { return ColumnsFitted(view); }, 2000);
      for (int column = 1; column <= 3; ++column)
        EXPECT_EQ(header.sectionSize(column), ColumnNeed(view, column)) << "column " << column;
      EXPECT_EQ(header.sectionSize(0), view.viewport()->width() - othersNeed()) << "the name column";
      for (int row = 0; row < model.rowCount(view.rootIndex()); ++row) {
        const QModelIndex cell = model.index(row, 0, view.rootIndex());
        EXPECT_GE(view.visualRect(cell).width(), view.sizeHintForIndex(cell).width())
            << cell.data().toString().toStdString() << " whole";
      }
    });
  }
  LastDialogFolder.clear();
}

// A folder of more pictures than Qt looks at to size a column: the bitmap
// that sorts last, below them, has the widest type, and its column shows it
// whole.
TEST(FileDialog, QtsDetailViewFitsTheTypeOfTheLastOfManyFiles) {
  TempDir dir;
  const std::string folder = dir.file("pictures");
  std::filesystem::create_directory(folder);
  constexpr int kPictures = 1100;
  for (int i = 0; i < kPictures; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%04d.png", i);
    TempDir::Write(folder + "/" + name, "not looked at");
  }
  TempDir::Write(folder + "/zz.bmp", "not looked at");
  TOpenDialog od;
  od.Filter = "対応しているﾌｧｲﾙ(*.bmp:*.png)|*.bmp;*.png";
  od.SetFileName(folder + "/p0000.png");
  CheckDetailView(od, [&](QTreeView& view) {
    const QAbstractItemModel& model = *view.model();
    const QHeaderView& header = *view.header();
    auto bitmap = [&] {
      const int rows = model.rowCount(view.rootIndex());
      const QModelIndex last = model.index(rows - 1, 2, view.rootIndex());
      return rows == kPictures + 1 && model.index(rows - 1, 0, view.rootIndex()).data().toString() == "zz.bmp" &&
                     !last.data().toString().isEmpty()
                 ? last
                 : QModelIndex();
    };
    ASSERT_TRUE(WaitFor([&] { return bitmap().isValid(); })) << "the folder's entries, sorted";
    const int need = view.sizeHintForIndex(bitmap()).width();
    WaitFor([&] { return header.sectionSize(2) >= need; }, 2000);
    EXPECT_GE(header.sectionSize(2), need) << bitmap().data().toString().toStdString() << " whole";
  });
  LastDialogFolder.clear();
}

// Failures name sizes as sizes.
static void PrintTo(const QSize& Size, std::ostream* Out) { *Out << Size.width() << "x" << Size.height(); }

namespace {

// Opens Dialog, waits until its detail view shows the folder's rows fitted
// (the fit that Qt then saves with its state: the name column the rest of
// the view, whatever Qt restored), hands the dialog to User and cancels it.
// The size it opened at.
QSize OpenFitAndCancel(TFileDialog& Dialog, const std::function<void(QFileDialog&)>& User = {}) {
  QSize opened;
  WhenADialogOpens([&](QDialog& dialog) {
    opened = dialog.size();
    auto& files = static_cast<QFileDialog&>(dialog);
    auto* view = files.findChild<QTreeView*>("treeView");
    if (view && view->isVisible()) {
      EXPECT_TRUE(WaitFor([&] {
        const QAbstractItemModel& rows = *view->model();
        return rows.rowCount(view->rootIndex()) > 0 &&
               !rows.index(0, 2, view->rootIndex()).data().toString().isEmpty() && ColumnsFitted(*view);
      })) << "the folder's rows, fitted";
    }
    if (User) User(files);
    dialog.reject();
  });
  EXPECT_FALSE(Dialog.Execute());
  return opened;
}

// A folder of one picture in Dir, for a dialog to open in: the picture.
std::string OnePicture(const TempDir& Dir) {
  const std::string folder = Dir.file("pictures");
  std::filesystem::create_directory(folder);
  TempDir::Write(folder + "/one.png", "not looked at");
  return folder + "/one.png";
}

QVariant KeptSize() { return QSettings(QSettings::UserScope, "QtProject").value("FileDialog/dialogSize"); }

}  // namespace

// Qt saves the dialog's state as it closed, fitted columns and all: opening
// and cancelling a dialog again and again shows it at one width, in either
// view (the detail view opens wider, to give the names room), and a dialog
// nobody resized keeps no size.
TEST(FileDialog, QtsDialogReopensAtTheWidthItFirstOpenedAt) {
  TempDir dir;
  const std::string picture = OnePicture(dir);
  for (QFileDialog::ViewMode view : {QFileDialog::Detail, QFileDialog::List}) {
    for (const ProgramDialog& program : kProgramDialogs) {
      SCOPED_TRACE(std::string(program.Name) + (view == QFileDialog::Detail ? ", detail view" : ", list view"));
      FreshDialogState(view);
      const auto dialog = MakeDialog(program, picture);
      const QSize first = OpenFitAndCancel(*dialog, [&](QFileDialog& opened) {
        EXPECT_EQ(opened.findChild<QTreeView*>("treeView")->isVisible(), view == QFileDialog::Detail);
      });
      for (int again = 1; again < 5; ++again) EXPECT_EQ(OpenFitAndCancel(*dialog), first) << "opening " << again + 1;
      EXPECT_FALSE(KeptSize().isValid());
    }
  }
  LastDialogFolder.clear();
}

// A name column the user dragged wider does not widen the next dialog; the
// size the user drags a dialog to is where every later one opens, in both
// programs.
TEST(FileDialog, QtsDialogOpensAtTheSizeTheUserGaveIt) {
  TempDir dir;
  const std::string picture = OnePicture(dir);
  const auto first = MakeDialog(kProgramDialogs[0], picture);
  auto dragNames = [](QFileDialog& dialog) {
    QHeaderView& names = *dialog.findChild<QTreeView*>("treeView")->header();
    names.resizeSection(0, 3 * names.sectionSize(0));
  };
  FreshDialogState(QFileDialog::Detail);
  const QSize fresh = OpenFitAndCancel(*first, dragNames);
  EXPECT_EQ(OpenFitAndCancel(*first), fresh);
  EXPECT_FALSE(KeptSize().isValid());

  const QSize dragged = fresh + QSize(58, 21);
  OpenFitAndCancel(*first, [&](QFileDialog& dialog) { dialog.resize(dragged); });
  EXPECT_EQ(KeptSize().toSize(), dragged);
  for (const ProgramDialog& program : kProgramDialogs) {
    SCOPED_TRACE(program.Name);
    EXPECT_EQ(OpenFitAndCancel(*MakeDialog(program, picture), dragNames), dragged);
  }
  EXPECT_EQ(OpenFitAndCancel(*first), dragged);
  LastDialogFolder.clear();
}

// The kept size is read from the user's settings: one larger than the screen
// opens the dialog within the screen, one that is no size is passed over.
TEST(FileDialog, QtsDialogOpensWithinTheScreenWhateverSizeWasKept) {
  TempDir dir;
  const std::string picture = OnePicture(dir);
  const auto dialog = MakeDialog(kProgramDialogs[0], picture);
  FreshDialogState(QFileDialog::Detail);
  const QSize fresh = OpenFitAndCancel(*dialog);
  const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
  struct Row {
    const char* Name;
    QVariant Kept;
    QSize Opens;
  };
  const Row rows[] = {
      {"larger than the screen", QSize(9000, 7000), screen},
      {"no size", QStringLiteral("wide"), fresh},
      {"empty", QSize(0, 0), fresh},
      {"negative", QSize(-800, 600), fresh},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    FreshDialogState(QFileDialog::Detail);
    QSettings(QSettings::UserScope, "QtProject").setValue("FileDialog/dialogSize", row.Kept);
    EXPECT_EQ(OpenFitAndCancel(*dialog), row.Opens);
  }
  LastDialogFolder.clear();
}

TEST(ColorDialog, QtsDialogSpeaksJapanese) {
  TColorDialog cd;
  WhenADialogOpens([](QDialog& dialog) {
    EXPECT_NE(dialog.windowTitle(), "Select Color");
    EXPECT_EQ(dialog.windowTitle(), QCoreApplication::translate("QColorDialog", "Select Color"));
    dialog.reject();
  });
  EXPECT_FALSE(cd.Execute());
}

TEST(Messages, ShowMessageAndBeepGoThroughTheSeam) {
  ScriptedDialogs dialogs;
  ShowMessage("Swatcheryがないです");
  Beep();
  ASSERT_EQ(dialogs.Messages.size(), 1u);
  EXPECT_EQ(dialogs.Messages[0].Kind, TMsgKind::Information);
  EXPECT_EQ(dialogs.Messages[0].Caption, Application->Title);
  EXPECT_EQ(dialogs.Messages[0].Text, "Swatcheryがないです");
  EXPECT_EQ(dialogs.Beeps, 1);
}

namespace {

// The lines a label shows: its own line feeds and, where it wraps, Qt's
// breaks at its width.
QStringList ShownLines(const QLabel& Label) {
  QStringList lines;
  for (const QString& paragraph : Label.text().split(QLatin1Char('\n'))) {
    if (!Label.wordWrap()) {
      lines << paragraph;
      continue;
    }
    QTextLayout layout(paragraph, Label.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(Label.contentsRect().width());
      lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
  }
  return lines;
}

}  // namespace

// Qt's own box as each program shows it, at its default size: the box leaves
// the window manager room for the whole caption in a bold title font beside
// an icon and three buttons on either side, and the message shows whole in
// lines that start with no small kana or closing mark, keep each word of a
// path (parted by ASCII or ideographic spaces) that fits a line whole and
// leave no word's last character alone.
TEST(Messages, QtsBoxFitsItsCaptionAndBreaksTheMessageWhereJapaneseAllows) {
  const std::string folder = "/home/someone/tools";
  struct Case {
    const char* Title;
    bool Error;
    std::string Text;
  };
  const Case cases[] = {
      {"Tintvale", false, ".クイズ！無理オネア"},
      {"Tintvale", false, "Swatcheryがないです"},
      {"Swatchery", false, "う～ん残念っ！対応してないっぽいッス。"},
      {"Tintvale", true, "ファイル " + folder + "/Tintvale/Hueroll.dat は開けません"},
      {"Swatchery", true, "ファイル " + folder + "/Swatchery-2026/Hueroll.dat を作成できません"},
      {"Swatchery", true, "ファイル " + folder + "/Swatchery-2026-12/Hueroll.dat を作成できません"},
      {"Swatchery", true, "ファイル " + folder + "/swatches-12/Hueroll.dat を作成できません"},
      {"Tintvale", true, "ファイル " + folder + "/とんこつらーめん　ちゃんぽん/Hueroll.dat は開けません"},
      {"Swatchery", true, "リストのインデックスが範囲を超えています (-1)"},
  };
  const std::string title = Application->Title;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Title) + ": " + c.Text);
    Application->Title = c.Title;
    WhenADialogOpens([&](QDialog& dialog) {
      auto* box = qobject_cast<QMessageBox*>(&dialog);
      ASSERT_NE(box, nullptr);
      auto* label = box->findChild<QLabel*>("qt_msgbox_label");
      ASSERT_NE(label, nullptr);
      QApplication::processEvents();

      EXPECT_EQ(box->windowTitle().toStdString(), c.Title);
      QFont titleFont = QFontDatabase::systemFont(QFontDatabase::TitleFont);
      titleFont.setBold(true);
      const QFontMetrics title(titleFont);
      EXPECT_GE(box->width(), title.horizontalAdvance(box->windowTitle()) + 2 * 3 * title.height()) << "caption";

      const QStringList lines = ShownLines(*label);
      const QString text = ToQString(c.Text);
      EXPECT_EQ(lines.join(QString()).removeIf(PartsWords), QString(text).removeIf(PartsWords));
      const QString path = text.section(QLatin1Char(' '), 1, 1);
      if (path.startsWith(QLatin1Char('/'))) {
        for (const QString& word : Words(path))
          EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(word); }))
              << "each word of the path whole on a line: " << lines.join(QLatin1Char('|')).toStdString();
      }
      for (const QString& line : lines) {
        SCOPED_TRACE("line [" + line.toStdString() + "]");
        EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->contentsRect().width());
        EXPECT_FALSE(StartsForbidden(line));
        EXPECT_FALSE(LoneLastCharacter(line, text));
      }
      dialog.accept();
    });
    if (c.Error)
      ShowErrorBox(c.Title, c.Text);
    else
      ShowMessage(c.Text);
  }
  Application->Title = title;
}

// ------------------------------------------------------------ the application

TEST(Application, IsNamedToTheDesktopAfterTheProgramsFile) {
  const QString file = ToQString(ExtractFileName(ExecutablePath()));
  EXPECT_EQ(QCoreApplication::applicationName(), file);
  EXPECT_EQ(QGuiApplication::desktopFileName(), file);
  ASSERT_FALSE(QCoreApplication::arguments().isEmpty());
  EXPECT_EQ(QCoreApplication::arguments().front().toStdString(), ExecutablePath()) << "the X instance name's source";
}

// ------------------------------------------------------------ error handler

namespace {

class Throwing : public QObject {
 public:
  int calls = 0;
  void Fail(TObject*) {
    ++calls;
    throw EFOpenError(FormatMessage(PlatformText::FOpenError, "/no/such/file"));
  }
  void NoMemory(TObject*) { throw std::bad_alloc(); }
};

}  // namespace

TEST(ErrorHandler, AnUncaughtErrorBecomesOneBoxAndTheLoopGoesOn) {
  ScriptedDialogs dialogs;
  TButton button;
  button.show();
  Throwing target;
  Connect(&button, &TButton::Click, &target, &Throwing::Fail);
  QTest::mouseClick(&button, Qt::LeftButton);
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(target.calls, 2) << "the second click still reaches its handler";
  ASSERT_EQ(dialogs.Messages.size(), 2u);
  EXPECT_EQ(dialogs.Messages[0].Kind, TMsgKind::Error);
  EXPECT_EQ(dialogs.Messages[0].Caption, "Tintvale");
  EXPECT_EQ(dialogs.Messages[0].Text, "ファイル /no/such/file は開けません");

  TButton other;
  Connect(&other, &TButton::Click, &target, &Throwing::NoMemory);
  other.click();
  ASSERT_EQ(dialogs.Messages.size(), 3u);
  EXPECT_EQ(dialogs.Messages[2].Text, PlatformText::OutOfResources);
}

// -------------------------------------------------------- text on a canvas

TEST(TextRenderer, DrawsTextInTheFontColourOnAnOpaqueBackground) {
  TBitmap bitmap;
  FillBitmap(bitmap, 25, 25, [](int, int) { return clWhite; });
  TCanvas& canvas = *bitmap.Canvas();
  canvas.Font.Color = clBlack;
  canvas.Brush.Color = clRed;
  canvas.TextOut(7, 7, "◆");
  int ink = 0, background = 0;
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 25; ++x) {
      TColor c = bitmap.PixelColor(x, y);
      if (c == clBlack) {
        ++ink;
        EXPECT_TRUE(x >= 7 && y >= 7) << x << "," << y;
      }
      if (c == clRed) ++background;
    }
  EXPECT_GT(ink, 10);
  EXPECT_GT(background, 10);
}

// ------------------------------------------------------ starting a program

TEST(StartProgram, RunsThePathAsItIsWithoutAShell) {
  TempDir dir;
  const std::string folder = dir.file("a folder; with \"blanks\" & $signs");
  std::filesystem::create_directory(folder);
  const std::string log = dir.file("log");
  const std::string program = folder + "/Swatchery";
  TempDir::Write(program, "#!/bin/sh\necho started >> '" + log + "'\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);

  ASSERT_TRUE(StartProgram(program));
  ASSERT_TRUE(WaitFor([&] { return TempDir::Read(log) == "started\n"; }));
  EXPECT_FALSE(StartProgram(folder + "/missing"));
}
