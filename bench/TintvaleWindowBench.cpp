// Tintvale's window on a 6000 x 4000 BMP, as a new user would try it: load,
// zoom x5, check, save; beside the check, a plain copy of the image's bytes
// in the same run; the repaint of the visible part of a x5 view; and the
// process's peak memory against the image's size.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Dialogs.h"
#include "Forms.h"
#include "RecolourPass.h"
#include "TempDir.h"
#include "Unit_Main.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
constexpr int64_t kImageBytes = int64_t(kWidth) * kHeight * 3;

// Peak resident memory of this process so far, in bytes.
int64_t PeakResident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  return 0;
}

struct Session {
  TempDir dir;
  std::string folder;
  TfrmMain* form = nullptr;
  std::optional<std::string> answer;

  Session() {
    folder = dir.path() + "/";
    Application->SetExeName(folder + "Tintvale");
    DialogSeam.FileDialog = [this](const TFileDialogRequest&) { return answer; };
    DialogSeam.MessageBox = [](TMsgKind, const std::string&, const std::string& text) {
      std::fprintf(stderr, "message box: %s\n", text.c_str());
    };
    std::string colours;
    for (int i = 0; i < 20; ++i) colours += ColorToString(RGB(uint8_t(i * 12), uint8_t(200 - i * 7), uint8_t(i * 5))) + "\r\n";
    TempDir::Write(folder + "Hueroll.dat", colours);
    {
      TBitmap moto;
      moto.SetPixelFormat(pf24bit);
      moto.SetSize(4, 4);
      moto.SaveToFile(folder + "moto.bmp");
      // Hue bands with a little noise, so every pass has work in and out of the band.
      TBitmap photo;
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
      photo.SaveToFile(folder + "photo.bmp");
    }
    form = Application->CreateForm<TfrmMain>();
    Application->ShowMainForm();
    QApplication::processEvents();
  }
  void Load() {
    answer = folder + "photo.bmp";
    form->ui.btnLoad->click();
  }
  void Zoom(int index) { form->ui.rgZoom->SetItemIndex(index); }
  void Check() { form->ui.btnCheck->click(); }
  void Save() {
    answer = folder + "result.bmp";
    form->ui.btnSave->click();
  }
};

Session& S() {
  static Session* session = new Session;
  return *session;
}

void Report(benchmark::State& state) {
  state.counters["peak_MB"] = double(PeakResident()) / 1e6;
  state.counters["image_MB"] = double(kImageBytes) / 1e6;
  state.counters["budget_MB"] = double(5 * kImageBytes) / 1e6 + 150;
}

void BM_Load(benchmark::State& state) {
  Session& s = S();
  for (auto _ : state) s.Load();
  Report(state);
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ZoomX5(benchmark::State& state) {
  Session& s = S();
  for (auto _ : state) {
    s.Zoom(0);
    s.Zoom(4);
    QApplication::processEvents();
  }
  Report(state);
}
BENCHMARK(BM_ZoomX5)->Unit(benchmark::kMillisecond)->Iterations(3);

// Baseline for the check: a plain copy of the same bytes.
void BM_PlainCopy(benchmark::State& state) {
  std::vector<uint8_t> from(kImageBytes, 1), to(kImageBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same copy into fresh memory, as a bitmap's Assign makes it.
void BM_PlainCopyFresh(benchmark::State& state) {
  std::vector<uint8_t> from(kImageBytes, 1);
  for (auto _ : state) {
    std::vector<uint8_t> to(from);
    benchmark::DoNotOptimize(to.data());
  }
}
BENCHMARK(BM_PlainCopyFresh)->Unit(benchmark::kMillisecond)->Iterations(5);

// The pass alone, without the view's copy and repaint.
void BM_PassOnly(benchmark::State& state) {
  Session& s = S();
  for (auto _ : state)
    RecolourPass(*s.form->bmpBefore, *s.form->bmpAfter, *s.form->slColors, 150, 30, 300);
}
BENCHMARK(BM_PassOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

// The check button's whole handler: copy, pass, show (at zoom x5).
void BM_CheckAtZoomX5(benchmark::State& state) {
  Session& s = S();
  s.form->ui.tbWidth->SetPosition(150);
  s.form->ui.tbHose->SetPosition(30);
  s.form->ui.tb->SetPosition(300);
  for (auto _ : state) s.Check();
  Report(state);
}
BENCHMARK(BM_CheckAtZoomX5)->Unit(benchmark::kMillisecond)->Iterations(3);

// One full repaint of what shows of both x5 views, scrolled to the middle.
void BM_RepaintVisibleX5(benchmark::State& state) {
  Session& s = S();
  for (TScrollBox* box : {s.form->ui.sbBefore, s.form->ui.sbAfter}) {
    box->HorzScrollBar().SetPosition(kWidth * 5 / 2);
    box->VertScrollBar().SetPosition(kHeight * 5 / 2);
  }
  QApplication::processEvents();
  for (auto _ : state) {
    // A grab runs the same paint code as the screen, for exactly the visible part.
    QPixmap before = s.form->ui.sbBefore->viewport()->grab();
    QPixmap after = s.form->ui.sbAfter->viewport()->grab();
    benchmark::DoNotOptimize(before);
    benchmark::DoNotOptimize(after);
  }
  state.counters["pixels"] = double(s.form->ui.sbBefore->viewport()->width()) * s.form->ui.sbBefore->viewport()->height() * 2;
  Report(state);
}
BENCHMARK(BM_RepaintVisibleX5)->Unit(benchmark::kMicrosecond);

void BM_SaveBmp(benchmark::State& state) {
  Session& s = S();
  for (auto _ : state) {
    s.Zoom(4);
    s.Save();
  }
  Report(state);
}
BENCHMARK(BM_SaveBmp)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  Application->Initialize();
  Application->Title = "Tintvale";
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
