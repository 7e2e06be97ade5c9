// What the window benchmarks share: the image size, the process's peak
// memory, the test photograph, and a program folder with Tintvale's window
// whose file dialogs answer the name set last.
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
#include "TempDir.h"
#include "Unit_Main.h"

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
inline void FillPhoto(TBitmap& photo) {
  photo.SetPixelFormat(pf24bit);
  photo.SetSize(kWidth, kHeight);
  uint32_t noise = 2463534242u;
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = photo.ScanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
      row[3 * x] = uint8_t(x * 255 / kWidth);
      row[3 * x + 1] = uint8_t(y * 255 / kHeight);
      row[3 * x + 2] = uint8_t(128 + (noise & 63));
    }
  }
}

// A program folder with 20 protected colours and a small moto.bmp.
struct WindowSession {
  TempDir dir;
  std::string folder;
  TfrmMain* form = nullptr;
  std::optional<std::string> answer;

  WindowSession() {
    folder = dir.path() + "/";
    Application->SetExeName(folder + "Tintvale");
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
    form = Application->CreateForm<TfrmMain>();
    Application->ShowMainForm();
    QApplication::processEvents();
  }
  // A click on a button whose dialog the user answers with Name.
  void Click(TButton* Button, const std::string& Name) {
    answer = folder + Name;
    Button->click();
  }
};

// Runs the benchmarks offscreen with the application object set up as the
// program does; Release frees the session (and its files) before Qt goes.
inline int RunWindowBenchmarks(int argc, char** argv, const std::function<void()>& Release) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  Application->Initialize();
  Application->Title = "Tintvale";
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Release();
  Application->Finalize();
  return 0;
}

}  // namespace window_bench
