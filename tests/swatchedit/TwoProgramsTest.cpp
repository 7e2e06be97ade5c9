// Swatchery and Tintvale meet only through Hueroll.dat and the start of the
// editor from Tintvale's folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QProcess>
#include <QTest>
#include <filesystem>

#include "QtBridge.h"
#include "SwatcherySupport.h"
#include "XServer.h"
#include "recolour/Unit_Main.h"

namespace {

// Checks that Tintvale and Swatchery share only the colour list file and the editor that Tintvale
// starts from its own folder. OpenTintvale switches the fixture to Tintvale with RunAs before
// building a window, and Check drives one load-and-recolour pass on that window. The first test
// shows a Tintvale window keeps the list it had when it was made, so only a later window protects
// a colour Swatchery saved. The other tests start real program copies and watch /proc or a private
// X server.
constexpr TColor kKept = RGB(10, 200, 10);  // inside the green band

class TwoPrograms : public SwatcheryFolder {
 protected:
  // Tintvale's window from the same folder.
  ::TfrmMain& OpenTintvale() {
    // RunAs must come before CreateForm, because the form is built for whichever program the
    // fixture last ran as.
    RunAs("Tintvale");
    return *Application->CreateForm<::TfrmMain>();
  }
  // Loads the image and recolours the green band to red.
  void Check(::TfrmMain& t) {
    // The answer is queued before the click so the load's file dialog gets greens.bmp.
    dialogs_.Answer(folder_ + "greens.bmp");
    t.ui.btnLoad->click();
    t.ui.tbWidth->SetPosition(120);
    t.ui.tbHose->SetPosition(18);
    t.ui.tb->SetPosition(0);
    t.ui.btnCheck->click();
  }
};

TEST_F(TwoPrograms, AColourSavedBySwatcheryIsProtectedByTheNextTintvaleWindow) {
  WriteColorList("clRed\r\n");
  // Pixel 0 is lime, inside the band, and pixel 1 is kKept, which only a window that read the
  // saved list protects.
  WriteBmp("greens.bmp", 2, 1, [](int x, int) { return x == 0 ? clLime : kKept; });
  ::TfrmMain& before = OpenTintvale();

  RunAs("Swatchery");
  swatchery::TfrmMain& s = OpenSwatchery();
  PickColour(kKept);
  s.ui.btnAdd->click();
  s.ui.btnSave->click();
  s.close();
  // kKept, RGB(10, 200, 10), is written as $00BBGGRR, giving $000AC80A.
  EXPECT_EQ(ColorListFile(), "clRed\r\n$000AC80A\r\n");

  // A Tintvale window made before the save still has the old list.
  Check(before);
  // The old window does not protect kKept, so only its hue moves from green to red and 200/10
  // becomes RGB(200, 10, 10).
  EXPECT_EQ(before.bmpAfter->PixelColor(1, 0), RGB(200, 10, 10)) << "recoloured, saturation and value kept";

  ::TfrmMain& after = OpenTintvale();
  Check(after);
  EXPECT_EQ(after.bmpAfter->PixelColor(0, 0), clRed) << "green, in the band";
  EXPECT_EQ(after.bmpAfter->PixelColor(1, 0), kKept) << "protected";
  EXPECT_TRUE(dialogs_.Messages.empty());
}

// The processes running the program file at Path.
std::vector<pid_t> ProcessesOf(const std::string& Path) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only all-digit entries under /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    // ec absorbs processes that ended or can't be read, and their empty path never equals Path.
    if (std::filesystem::read_symlink(entry.path() / "exe", ec).string() == Path) found.push_back(std::stoi(name));
  }
  return found;
}

TEST_F(TwoPrograms, TintvalesDoubleClickStartsTheRealSwatcheryOncePerDoubleClick) {
  WriteColorList("clRed\r\n");
  const std::string editor = folder_ + "Swatchery";
  // A real copy of the editor sits in Tintvale's folder, so the double click starts it from there.
  std::filesystem::copy_file(SWATCHERY_PROGRAM, editor);
  ::TfrmMain& t = OpenTintvale();
  Application->ShowMainForm();

  std::vector<pid_t> started;
  for (std::size_t count : {1u, 2u}) {
    QTest::mouseDClick(t.ui.imgColor, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(WaitFor([&] { return ProcessesOf(editor).size() >= count; })) << "start " << count;
    // The pause lets an extra start or an early exit show before counting.
    QTest::qWait(300);
    started = ProcessesOf(editor);
    EXPECT_EQ(started.size(), count) << "one program per double click, still running";
  }
  EXPECT_TRUE(dialogs_.Messages.empty());
  for (pid_t pid : started) ::kill(pid, SIGTERM);
  EXPECT_TRUE(WaitFor([&] { return ProcessesOf(editor).empty(); }));
}

// A task bar groups windows by their class: each program names itself, so
// the editor never shows as Tintvale.
TEST_F(TwoPrograms, EachProgramGivesTheDesktopItsOwnName) {
  WriteColorList("clRed\r\n");
  std::filesystem::copy_file(TINTVALE_PROGRAM, folder_ + "Tintvale");
  std::filesystem::copy_file(SWATCHERY_PROGRAM, folder_ + "Swatchery");
  XServer x;
  ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start (scripts/packages.txt installs it)";
  for (const std::string program : {"Tintvale", "Swatchery"}) {
    SCOPED_TRACE(program);
    QProcess running;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", ToQString(x.Display()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    running.setProcessEnvironment(env);
    running.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    running.start(ToQString(folder_ + program), {});
    ASSERT_TRUE(running.waitForStarted());
    std::vector<std::pair<std::string, std::string>> classes;
    EXPECT_TRUE(WaitFor([&] { return !(classes = x.WindowClasses()).empty(); }, 20000)) << "no window";
    for (const auto& [instance, windowClass] : classes) {
      EXPECT_EQ(instance, program);
      EXPECT_EQ(windowClass, program);
    }
    // Each window must be gone before the next program starts, so the two programs' classes never
    // mix.
    running.kill();
    running.waitForFinished();
    ASSERT_TRUE(WaitFor([&] { return x.WindowClasses().empty(); })) << "the window is gone";
  }
}

}  // namespace
