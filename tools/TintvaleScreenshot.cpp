// Takes a picture of Tintvale's window after a check on a sample image, on
// the offscreen platform: tintvale_screenshot OUTPUT.png
#include <cmath>

#include "ColorConvert.h"
#include "ScreenshotStage.h"
#include "Unit_Main.h"

namespace {

// A hue wheel on a grey ground: every hue once, so the band shows plainly.
void MakeSample(TBitmap& bmp) {
  const int w = 200, h = 226;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(w, h);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = bmp.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      const double dx = x - w / 2.0, dy = y - h / 2.0, r = std::hypot(dx, dy);
      TRGB c{170, 170, 170};
      if (r < 90) {
        double hue = std::atan2(dy, dx) * 180 / M_PI + 180;
        TColorConvert::HSVToRGB(c, std::fmod(hue, 360.0), std::min(1.0, r / 60), 0.95);
      }
      row[3 * x] = c.B, row[3 * x + 1] = c.G, row[3 * x + 2] = c.R;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!ScreenshotStage::Usage(argc, argv)) return 2;
  TBitmap sample;
  MakeSample(sample);
  ScreenshotStage stage("Tintvale",
                        {clRed, clYellow, clLime, clAqua, clBlue, clFuchsia, RGB(255, 128, 0), clWhite, clBlack, clGray},
                        sample);
  auto* form = Application->CreateForm<TfrmMain>();
  Application->ShowMainForm();
  form->ui.btnLoad->click();
  form->ui.tbWidth->SetPosition(120);
  form->ui.tbHose->SetPosition(30);
  form->ui.tb->SetPosition(300);
  form->ui.btnCheck->click();
  return stage.Save(*form, argv[1]);
}
