// Takes a picture of Tintvale's window after a check on a sample image, on
// the offscreen platform: tintvale_screenshot OUTPUT.png
#include <QApplication>
#include <QPixmap>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ColorConvert.h"
#include "Dialogs.h"
#include "Forms.h"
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
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Application->Initialize();
  Application->Title = "Tintvale";

  // The program's folder: beside this tool, where the build puts moto.bmp and Hueroll.dat.
  const std::string folder = std::filesystem::temp_directory_path() / "tintvale-screenshot";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(ExtractFilePath(ExecutablePath()) + "moto.bmp", folder + "/moto.bmp",
                             std::filesystem::copy_options::overwrite_existing);
  TStringList colours;
  for (TColor c : {clRed, clYellow, clLime, clAqua, clBlue, clFuchsia, RGB(255, 128, 0), clWhite, clBlack, clGray})
    colours.Add(ColorToString(c));
  colours.SaveToFile(folder + "/Hueroll.dat");
  TBitmap sample;
  MakeSample(sample);
  sample.SaveToFile(folder + "/sample.bmp");
  Application->SetExeName(folder + "/Tintvale");

  std::string failure;
  DialogSeam.FileDialog = [&](const TFileDialogRequest&) { return std::optional<std::string>(folder + "/sample.bmp"); };
  DialogSeam.MessageBox = [&](TMsgKind, const std::string&, const std::string& text) { failure = text; };

  auto* form = Application->CreateForm<TfrmMain>();
  Application->ShowMainForm();
  form->ui.btnLoad->click();
  form->ui.tbWidth->SetPosition(120);
  form->ui.tbHose->SetPosition(30);
  form->ui.tb->SetPosition(300);
  form->ui.btnCheck->click();
  QApplication::processEvents();
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
  }
  bool saved = form->grab().save(QString::fromStdString(argv[1]));
  Application->Finalize();
  std::filesystem::remove_all(folder);
  return saved ? 0 : 1;
}
