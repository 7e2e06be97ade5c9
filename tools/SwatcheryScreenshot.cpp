// Takes a picture of Swatchery's window with a list, a selected swatch and
// an eyedropper image at x2, on the offscreen platform:
// swatchery_screenshot OUTPUT.png
#include "ColorConvert.h"
#include "PixPNG.h"
#include "ScreenshotStage.h"
#include "swatchedit/Unit_Main.h"

namespace {

// Hue across, brightness down: something to pick colours from.
void MakeSample(TBitmap& bmp) {
  const int w = 80, h = 60;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(w, h);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = bmp.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      TRGB c{};
      TColorConvert::HSVToRGB(c, x * 360.0 / w, 1, 1 - y / (h * 1.5));
      row[3 * x] = c.B, row[3 * x + 1] = c.G, row[3 * x + 2] = c.R;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!ScreenshotStage::Usage(argc, argv)) return 2;
  RegisterPNGFormat();
  TBitmap sample;
  MakeSample(sample);
  int result = 1;
  {
    ScreenshotStage stage("Swatchery",
                          {clRed, clYellow, clLime, clAqua, clBlue, clFuchsia, RGB(255, 128, 0), clWhite, clBlack,
                           clGray, RGB(0x12, 0x34, 0x56), clSkyBlue},
                          sample);
    auto* form = Application->CreateForm<swatchery::TfrmMain>();
    Application->ShowMainForm();
    form->mnux2->trigger();
    form->ui.btnSpuitOpen->click();
    form->imgColorMouseDown(form, mbLeft, {}, 4 * 25 + 12, 12);
    form->imgSpuitMouseDown(form, mbLeft, {}, 70, 30);
    result = stage.Save(*form, argv[1]);
  }
  UnregisterPNGFormat();
  return result;
}
