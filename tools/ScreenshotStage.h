// What the screenshot makers share: the offscreen application, a program
// folder of their own with moto.bmp, a colour list and a sample image, file
// dialogs that always answer the sample, and the picture of the window.
#pragma once

#include <QApplication>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "Dialogs.h"
#include "Forms.h"
#include "Graphics.h"

class ScreenshotStage {
 public:
  // Program is the title and the executable's name in the folder.
  ScreenshotStage(const std::string& Program, std::initializer_list<TColor> Colours, TBitmap& Sample)
      : folder_((std::filesystem::temp_directory_path() / (Program + "-screenshot")).string()) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Application->Initialize();
    Application->Title = Program;

    // moto.bmp from beside this tool, where the build puts it.
    std::filesystem::create_directories(folder_);
    std::filesystem::copy_file(ExtractFilePath(ExecutablePath()) + "moto.bmp", folder_ + "/moto.bmp",
                               std::filesystem::copy_options::overwrite_existing);
    TStringList colours;
    for (TColor c : Colours) colours.Add(ColorToString(c));
    colours.SaveToFile(folder_ + "/Hueroll.dat");
    Sample.SaveToFile(folder_ + "/sample.bmp");
    Application->SetExeName(folder_ + "/" + Program);

    DialogSeam.FileDialog = [this](const TFileDialogRequest& request) {
      return std::optional<TFileDialogChoice>({folder_ + "/sample.bmp", request.FilterIndex});
    };
    DialogSeam.MessageBox = [this](TMsgKind, const std::string&, const std::string& text) { failure_ = text; };
  }
  ~ScreenshotStage() {
    Application->Finalize();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  // The program's exit code: a message box shown on the way fails it.
  int Save(QWidget& Window, const char* Output) {
    QApplication::processEvents();
    if (!failure_.empty()) {
      std::fprintf(stderr, "%s\n", failure_.c_str());
      return 1;
    }
    return Window.grab().save(QString::fromUtf8(Output)) ? 0 : 1;
  }

  static bool Usage(int argc, char** argv) {
    if (argc == 2) return true;
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return false;
  }

 private:
  std::string folder_;
  std::string failure_;
};
