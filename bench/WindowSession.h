// What the window benchmarks share: the image size, the process's peak
// memory, the test photograph, and a program folder with a program's window
// whose file dialogs answer the name set last. Each benchmark includes its
// program's Unit_Main.h first.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "Dialogs.h"
#include "Forms.h"
#include "Graphics.h"
#include "TempDir.h"

namespace window_bench {

constexpr int kWidth = 6000, kHeight = 4000;
constexpr int64_t kImageBytes = int64_t(kWidth) * kHeight * 3;

// Peak resident memory of this process so far, in bytes.
inline int64_t PeakResident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  return 0;
}

// Hue bands with a little noise, so every pass has work in and out of the band.
inline void FillPhoto(TBitmap& photo, int width = kWidth, int height = kHeight) {
  photo.SetPixelFormat(pf24bit);
  photo.SetSize(width, height);
  uint32_t noise = 2463534242u;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = photo.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
      row[3 * x] = uint8_t(x * 255 / width);
      row[3 * x + 1] = uint8_t(y * 255 / height);
      row[3 * x + 2] = uint8_t(128 + (noise & 63));
    }
  }
}

// A program folder with 20 protected colours and a small moto.bmp.
template <class Form>
struct WindowSession {
  TempDir dir;
  std::string folder;
  Form* form = nullptr;
  std::optional<std::string> answer;

  explicit WindowSession(const std::string& Program = "Tintvale") {
    folder = dir.path() + "/";
    Application->SetExeName(folder + Program);
    DialogSeam.FileDialog = [this](const TFileDialogRequest& request) -> std::optional<TFileDialogChoice> {
      if (!answer) return std::nullopt;
      return TFileDialogChoice{*answer, request.FilterIndex};
    };
    DialogSeam.MessageBox = [](TMsgKind, const std::string&, const std::string& text) {
      std::fprintf(stderr, "message box: %s\n", text.c_str());
    };
    std::string colours;
    for (int i = 0; i < 20; ++i)
      colours += ColorToString(RGB(uint8_t(i * 12), uint8_t(200 - i * 7), uint8_t(i * 5))) + "\r\n";
    TempDir::Write(folder + "Hueroll.dat", colours);
    TBitmap moto;
    moto.SetPixelFormat(pf24bit);
    moto.SetSize(4, 4);
    moto.SaveToFile(folder + "moto.bmp");
  }
  void OpenWindow() {
    form = Application->CreateForm<Form>();
    Application->ShowMainForm();
    QApplication::processEvents();
  }
  // A click on a button whose dialog the user answers with Name.
  void Click(TButton* Button, const std::string& Name) {
    answer = folder + Name;
    Button->click();
  }
};

// Empties Tintvale's source and result and both views, so that the next step
// meets fresh memory as it does in a window that has held no image yet.
template <class Form>
void ForgetImages(Form& form) {
  form.bmpBefore->Assign(nullptr);
  form.bmpAfter->Assign(nullptr);
  form.ui.imgBefore->Bitmap().Assign(nullptr);
  form.ui.imgAfter->Bitmap().Assign(nullptr);
}

// Runs the benchmarks offscreen with the application object set up as the
// program does; Release frees the session (and its files) before Qt goes.
inline int RunWindowBenchmarks(int argc, char** argv, const std::function<void()>& Release,
                               const std::string& Title = "Tintvale") {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  Application->Initialize();
  Application->Title = Title;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Release();
  Application->Finalize();
  return 0;
}

}  // namespace window_bench
