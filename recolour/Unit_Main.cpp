/*
 * Runs Tintvale's main window. FormCreate builds the before and after bitmaps, loads the colour
 * list from Hueroll.dat beside the program, and ShowList draws that list into the swatch image.
 * Loading a file fills bmpBefore and both views. The check button runs RecolourPass from the
 * sliders into bmpAfter and shows the result. The L and R buttons copy one side onto the other,
 * and saving writes the after view's bitmap. The working objects exist only between FormCreate and
 * FormClose, and the handlers that touch them rely on that order.
 */
#include "Unit_Main.h"

#include <zlib.h>

#include <cmath>

#include "ColorConvert.h"
#include "PixPNG.h"
#include "Process.h"
#include "QtBridge.h"
#include "RecolourPass.h"
#include "SwatchGrid.h"
#include "SysUtils.h"

TfrmMain::TfrmMain() {
  setFont(MapFont("ＭＳ Ｐゴシック", 12));
  ui.setupUi(this);
  FixClientSize();
  // Wiring comes after setupUi, because it connects the control pointers that setupUi fills in.
  ConnectHandlers();

  od.Filter =
      "対応しているﾌｧｲﾙ(*.bmp:*.png)|*.bmp;*.png|Windowsﾋﾞｯﾄﾏｯﾌﾟ(*.bmp)|*.bmp|"
      "PortableNetworkGraphic(*.png)|*.png|すべてのﾌｧｲﾙ(*.*)|*.*";
  sd.Filter = "PortableNetworkGraphic(*.png)|*.png|Windowsﾋﾞｯﾄﾏｯﾌﾟ(*.bmp)|*.bmp|すべてのﾌｧｲﾙ(*.*)|*.*";
  sd.DefaultExt = "png";
}

TfrmMain::~TfrmMain() { DisconnectHandlers(); }

void TfrmMain::ConnectHandlers() {
  Connect(this, &TForm::Create, this, &TfrmMain::FormCreate);
  Connect(this, &TForm::Close, this, &TfrmMain::FormClose);
  Connect(ui.btnLoad, &TButton::Click, this, &TfrmMain::btnLoadClick);
  Connect(ui.btnSave, &TButton::Click, this, &TfrmMain::btnSaveClick);
  Connect(ui.rgZoom, &TRadioGroup::Click, this, &TfrmMain::rgZoomClick);
  Connect(ui.btnL, &TButton::Click, this, &TfrmMain::btnLClick);
  Connect(ui.btnR, &TButton::Click, this, &TfrmMain::btnRClick);
  Connect(ui.sbBefore, &TScrollBox::ConstrainedResize, this, &TfrmMain::sbBeforeConstrainedResize);
  Connect(ui.sbAfter, &TScrollBox::ConstrainedResize, this, &TfrmMain::sbAfterConstrainedResize);
  Connect(ui.btnCheck, &TButton::Click, this, &TfrmMain::tbChange);
  Connect(ui.tbWidth, &TTrackBar::Change, this, &TfrmMain::tbWidthChange);
  Connect(ui.tb, &TTrackBar::Change, this, &TfrmMain::tbChangeColor);
  Connect(ui.tbHose, &TTrackBar::Change, this, &TfrmMain::tbHoseChange);
  Connect(ui.imgBefore, &TImage::MouseDown, this, &TfrmMain::imgBeforeMouseDown);
  Connect(ui.imgColor, &TImage::DblClick, this, &TfrmMain::imgColorDblClick);
  Connect(ui.lbl, &TLabel::Click, this, &TfrmMain::lblClick);
}

std::string TfrmMain::ProgramFolder() const { return ExtractFilePath(Application->ExeName()); }

// ------------------------------------------------------- creation, closing

void TfrmMain::FormCreate(TObject*) {
  bmpBefore = std::make_unique<TBitmap>();
  bmpAfter = std::make_unique<TBitmap>();
  slColors = std::make_unique<TStringList>();

  // The list is read before ShowList draws from it; if the read raises, the rest of FormCreate is
  // skipped.
  slColors->LoadFromFile(ProgramFolder() + "Hueroll.dat");
  ShowList();

  ui.lbl->SetCaption(std::string("Tintvale  reads and writes PNG and BMP  (c) the Tintvale project\r") +
                     "PNG codec TPixPNG  (c) the Tintvale project\r" + "zlib " + zlibVersion() +
                     "  (c) Jean-loup Gailly and Mark Adler");
  ui.Label2->SetCaption("変えた\r後の色");
  ui.Label3->SetCaption("誤差\r補正値");
  ui.lblHose->SetCaption(IntToStr(ui.tbHose->Position()));
  // Called directly, so the hue panel matches the slider's starting position before any change
  // event fires.
  tbWidthChange(this);
  for (TScrollBox* box : {ui.sbBefore, ui.sbAfter}) {
    box->HorzScrollBar().Smooth = true;
    box->VertScrollBar().Smooth = true;
  }
}

void TfrmMain::FormClose(TObject*, TCloseAction&) {
  // Releases the working objects; handlers that use them must not run after this point.
  bmpBefore.reset();
  bmpAfter.reset();
  slColors.reset();
}

// ------------------------------------------------------------ swatch grid

void TfrmMain::ShowList() {
  std::unique_ptr<TBitmap> grid = BuildSwatchGrid(*slColors, ProgramFolder() + "moto.bmp");
  ui.imgColor->AssignBitmap(*grid);
  ui.imgColor->Refresh();
}

void TfrmMain::imgColorDblClick(TObject*) {
  std::string path = ProgramFolder() + "Swatchery";
  if (FileExists(path))
    StartProgram(path);
  else
    ShowMessage("Swatcheryがないです");
}

void TfrmMain::lblClick(TObject*) { ui.lbl->SetCaption("ぽんたさん飯はまだかのぅ。"); }

// ---------------------------------------------------- sliders and previews

void TfrmMain::tbWidthChange(TObject*) {
  // Hue is 440 minus position p, wrapped once when above 360: p = 300 gives 140, and p = 50 gives
  // 390, which wraps to 30.
  int a = 440 - ui.tbWidth->Position();
  if (a > 360) a -= 360;
  TRGB rgb{};
  TColorConvert::HSVToRGB(rgb, a, 1, 1);
  // The panel shows the complement of that hue at full saturation and value.
  ui.pnWidth->SetColor(RGB(255 - rgb.R, 255 - rgb.G, 255 - rgb.B));
}

void TfrmMain::tbChangeColor(TObject* Sender) {
  auto* slider = dynamic_cast<TTrackBar*>(Sender);
  // Only a track bar sender has a position to show; any other sender leaves the panel as it is.
  if (!slider) return;
  TRGB rgb{};
  TColorConvert::HSVToRGB(rgb, slider->Position(), 1, 1);
  ui.pntb->SetColor(RGB(rgb.R, rgb.G, rgb.B));
}

void TfrmMain::tbHoseChange(TObject*) { ui.lblHose->SetCaption(IntToStr(ui.tbHose->Position())); }

void TfrmMain::imgBeforeMouseDown(TObject*, TMouseButton, TShiftState, int X, int Y) {
  // Zoom z is ItemIndex + 1, and dividing the click by it maps view coordinates to source pixels:
  // (45, 30) at z = 3 reads (15, 10).
  const int z = ui.rgZoom->ItemIndex() + 1;
  const TColor c = ui.imgBefore->Bitmap().Canvas()->Pixels(X / z, Y / z);
  const uint8_t r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  // A grey has no hue (and a point outside the image reads as white): the slider stays.
  if (r == g && g == b) return;
  THSV hsv{};
  TColorConvert::RGBToHSV(r, g, b, hsv);
  // Position is 235 minus the truncated hue, wrapped into range: hue 100.7 gives 135, and hue 300
  // gives -65, which becomes 295.
  int d = 235 - static_cast<int>(std::trunc(hsv.H));
  if (d < 0) d += 360;
  ui.tbWidth->SetPosition(d);
}

// -------------------------------------------------------- recolouring pass

void TfrmMain::tbChange(TObject*) {
  // Runs only while the open dialog's file exists on disk. Nothing here checks that bmpBefore
  // holds that file.
  if (!FileExists(od.FileName())) return;
  // Argument order sets the roles: tbWidth is the source hue, tbHose the tolerance and tb the
  // target hue.
  RecolourPass(*bmpBefore, *bmpAfter, *slColors, ui.tbWidth->Position(), ui.tbHose->Position(),
               ui.tb->Position());
  ui.imgAfter->AssignBitmap(*bmpAfter);
  ui.imgAfter->Refresh();
}

// Forwards to the free function of the same name, which switches Bitmap to 24 bits first.
void TfrmMain::ScanPixel(TBitmap& Bitmap, int X, int Y, uint8_t& B, uint8_t& G, uint8_t& R) {
  ::ScanPixel(Bitmap, X, Y, B, G, R);
}

void TfrmMain::PrintPixel(int X, int Y, uint8_t R, uint8_t G, uint8_t B, TBitmap& Bitmap) {
  ::PrintPixel(X, Y, R, G, B, Bitmap);
}

// ------------------------------------------------------- files and views

void TfrmMain::SizeViews() {
  // The product is taken in 64 bits, so width times zoom cannot wrap an int.
  const int64_t z = ui.rgZoom->ItemIndex() + 1;
  const int64_t w = bmpBefore->Width() * z;
  const int64_t h = bmpBefore->Height() * z;
  ui.imgBefore->SetBounds(0, 0, w, h);
  ui.imgAfter->SetBounds(0, 0, w, h);
}

void TfrmMain::btnLoadClick(TObject*) {
  if (!od.Execute()) return;
  const std::string ext = ExtractFileExt(od.FileName());
  // Read into a fresh object, so that a file that fails leaves the source as it was.
  if (ext == ".png") {
    LoadPng(od.FileName(), *bmpBefore);
  } else if (ext == ".bmp") {
    auto loaded = std::make_unique<TBitmap>();
    loaded->LoadFromFile(od.FileName());
    bmpBefore = std::move(loaded);
  }
  // Both views show the new source; the after view holds that copy until the check button runs.
  SizeViews();
  ui.imgBefore->AssignBitmap(*bmpBefore);
  ui.imgAfter->AssignBitmap(*bmpBefore);
}

void TfrmMain::btnSaveClick(TObject* Sender) {
  if (!sd.Execute()) return;
  // Zoom is set back to 1 and the views are resized before the after view's bitmap is written.
  ui.rgZoom->SetItemIndex(0);
  rgZoomClick(Sender);
  const std::string ext = ExtractFileExt(sd.FileName());
  if (ext == ".png")
    SavePng(ui.imgAfter->Bitmap(), sd.FileName());
  else if (ext == ".bmp")
    ui.imgAfter->Bitmap().SaveToFile(sd.FileName());
  else
    ShowMessage(ext + "クイズ！無理オネア");
}

// The colour image alone reaches Target: an alpha plane stays in the graphic.
void TfrmMain::LoadPng(const std::string& FileName, TBitmap& Target) {
  auto png = std::make_unique<TPixPNG>();
  png->LoadFromFile(FileName);
  Target.Assign(png.get());
}

// Default settings; the safe save keeps an existing file when writing fails.
void TfrmMain::SavePng(TBitmap& Source, const std::string& FileName) {
  auto png = std::make_unique<TPixPNG>();
  png->Assign(&Source);
  png->SaveToFile(FileName);
}

void TfrmMain::rgZoomClick(TObject*) { SizeViews(); }

void TfrmMain::btnLClick(TObject*) {
  // L makes the result the new source, so a further pass works on top of this one.
  bmpBefore->Assign(bmpAfter.get());
  ui.imgBefore->AssignBitmap(*bmpAfter);
  ui.imgAfter->AssignBitmap(*bmpAfter);
}

void TfrmMain::btnRClick(TObject*) {
  // R puts the before view's bitmap back into the result and its view.
  bmpAfter->Assign(&ui.imgBefore->Bitmap());
  ui.imgAfter->AssignBitmap(ui.imgBefore->Bitmap());
}

void TfrmMain::sbBeforeConstrainedResize(TObject*, int&, int&, int&, int&) {
  // Copies this box's scroll positions to the other, so both views stay on the same part of the
  // image.
  ui.sbAfter->HorzScrollBar().SetPosition(ui.sbBefore->HorzScrollBar().Position());
  ui.sbAfter->VertScrollBar().SetPosition(ui.sbBefore->VertScrollBar().Position());
}

void TfrmMain::sbAfterConstrainedResize(TObject*, int&, int&, int&, int&) {
  ui.sbBefore->HorzScrollBar().SetPosition(ui.sbAfter->HorzScrollBar().Position());
  ui.sbBefore->VertScrollBar().SetPosition(ui.sbAfter->VertScrollBar().Position());
}
