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
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dialogs.h"
#include "Forms.h"
#include "RecolourPass.h"
#include "TempDir.h"
#include "Unit_Main.h"
#include "WindowSession.h"

namespace {

using namespace window_bench;

struct Session : WindowSession<TfrmMain> {
  Session() {
    {
      TBitmap photo;
      FillPhoto(photo);
      photo.SaveToFile(folder + "photo.bmp");
    }
    OpenWindow();
    Load();
  }
  void Load() { Click(form->ui.btnLoad, "photo.bmp"); }
  void Zoom(int index) { form->ui.rgZoom->SetItemIndex(index); }
  void Check() { form->ui.btnCheck->click(); }
  void Save() { Click(form->ui.btnSave, "result.bmp"); }
};

std::unique_ptr<Session> session;

Session& S() {
  if (!session) session = std::make_unique<Session>();
  return *session;
}

void Report(benchmark::State& state) {
  state.counters["peak_MB"] = double(PeakResident()) / 1e6;
  state.counters["image_MB"] = double(kImageBytes) / 1e6;
  state.counters["budget_MB"] = double(5 * kImageBytes) / 1e6 + 150;
}

// Each load into fresh memory, as in a window that has held no image yet.
void BM_Load(benchmark::State& state) {
  Session& s = S();
  for (auto _ : state) {
    state.PauseTiming();
    ForgetImages(*s.form);
    state.ResumeTiming();
    s.Load();
  }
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

// The pass alone, without the view's copy and repaint, into a fresh result.
void BM_PassOnly(benchmark::State& state) {
  Session& s = S();
  for (auto _ : state) {
    state.PauseTiming();
    s.form->bmpAfter->Assign(nullptr);
    state.ResumeTiming();
    RecolourPass(*s.form->bmpBefore, *s.form->bmpAfter, *s.form->slColors, 150, 30, 300);
  }
}
BENCHMARK(BM_PassOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

// The handler's last step alone: the after view takes a copy, into fresh
// memory, and repaints.
void BM_ShowResultOnly(benchmark::State& state) {
  Session& s = S();
  for (auto _ : state) {
    state.PauseTiming();
    s.form->ui.imgAfter->Bitmap().Assign(nullptr);
    state.ResumeTiming();
    s.form->ui.imgAfter->AssignBitmap(*s.form->bmpAfter);
    s.form->ui.imgAfter->Refresh();
  }
}
BENCHMARK(BM_ShowResultOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

void SetSliders(Session& s) {
  s.form->ui.tbWidth->SetPosition(150);
  s.form->ui.tbHose->SetPosition(30);
  s.form->ui.tb->SetPosition(300);
}

// The check button's whole handler: copy, pass, show (at zoom x5), each
// time the first check after a load, whose result bitmap is fresh memory.
void BM_CheckAtZoomX5(benchmark::State& state) {
  Session& s = S();
  SetSliders(s);
  for (auto _ : state) {
    state.PauseTiming();
    s.form->bmpAfter->Assign(nullptr);
    state.ResumeTiming();
    s.Check();
  }
  Report(state);
}
BENCHMARK(BM_CheckAtZoomX5)->Unit(benchmark::kMillisecond)->Iterations(3);

// A check after a check: the result bitmap's pages are touched already.
void BM_CheckAgainAtZoomX5(benchmark::State& state) {
  Session& s = S();
  SetSliders(s);
  s.Check();
  for (auto _ : state) s.Check();
  Report(state);
}
BENCHMARK(BM_CheckAgainAtZoomX5)->Unit(benchmark::kMillisecond)->Iterations(3);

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
  return window_bench::RunWindowBenchmarks(argc, argv, [] { session.reset(); });
}
