/*
 * Runs Swatchery, the editor for the protected-colour list in Hueroll.dat that Tintvale reads. The
 * list lives in slColors from FormCreate to FormClose. Adding, deleting and clicking swatches
 * change the list or selIndex, and every change redraws through ShowList. Saving and reloading go
 * straight to the file. An eyedropper image, kept unscaled in bmpSpuit, is shown at 1, 2 or 4
 * times through the popup menu, and a left click on it sets the colour panel that Add reads.
 */
#include "Unit_Main.h"

#include <zlib.h>

#include <cstdint>

#include "PixPNG.h"
#include "QtBridge.h"
#include "SwatchGrid.h"
#include "SysUtils.h"

namespace swatchery {

// The three zoom items go into PMenu, the eyedropper image's popup. As auto-checking radio items,
// checking one clears the others, and x1 starts checked.
TfrmMain::TfrmMain()
    : mnux1(new TMenuItem("x1")), mnux2(new TMenuItem("x2")), mnux4(new TMenuItem("x4")) {
  setFont(MapFont("ＭＳ Ｐゴシック", 12));
  ui.setupUi(this);
  FixClientSize();

  cd.Ctl3D = true;
  od.Filter =
      "対応しているﾌｧｲﾙ (*.png;*.bmp)|*.png;*.bmp|PortableNetworkGraphic(*.png)|*.png|"
      "Windowsﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)|*.bmp|すべてのﾌｧｲﾙ(*.*)|*.*";
  for (TMenuItem* item : {mnux1, mnux2, mnux4}) {
    item->RadioItem = true;
    item->AutoCheck = true;
    PMenu.Add(item);
  }
  mnux1->SetChecked(true);
  SetPopupMenu(*ui.imgSpuit, &PMenu);

  ConnectHandlers();
}

TfrmMain::~TfrmMain() { DisconnectHandlers(); }

void TfrmMain::ConnectHandlers() {
  Connect(this, &TForm::Create, this, &TfrmMain::FormCreate);
  Connect(this, &TForm::Close, this, &TfrmMain::FormClose);
  Connect(ui.pnColor, &TPanel::Click, this, &TfrmMain::pnColorClick);
  Connect(ui.btnAdd, &TButton::Click, this, &TfrmMain::btnAddClick);
  Connect(ui.btnDel, &TButton::Click, this, &TfrmMain::btnDelClick);
  Connect(ui.imgColor, &TImage::MouseDown, this, &TfrmMain::imgColorMouseDown);
  Connect(ui.btnSave, &TButton::Click, this, &TfrmMain::btnSaveClick);
  Connect(ui.btnLoad, &TButton::Click, this, &TfrmMain::btnLoadClick);
  Connect(ui.btnSpuitOpen, &TButton::Click, this, &TfrmMain::btnSpuitOpenClick);
  Connect(ui.imgSpuit, &TImage::MouseDown, this, &TfrmMain::imgSpuitMouseDown);
  Connect(mnux1, &TMenuItem::Click, this, &TfrmMain::mnux1Click);
  Connect(mnux2, &TMenuItem::Click, this, &TfrmMain::mnux2Click);
  Connect(mnux4, &TMenuItem::Click, this, &TfrmMain::mnux4Click);
}

std::string TfrmMain::ProgramFolder() const { return ExtractFilePath(Application->ExeName()); }

// ------------------------------------------------------- creation, closing

void TfrmMain::FormCreate(TObject*) {
  slColors = std::make_unique<TStringList>();
  bmpSpuit = std::make_unique<TBitmap>();
  slColors->LoadFromFile(ProgramFolder() + "Hueroll.dat");
  // The eyedropper image stays at zero size until a picture is opened.
  ui.imgSpuit->SetBounds(ui.imgSpuit->Left(), ui.imgSpuit->Top(), 0, 0);
  ShowList();
  ui.lblC->SetCaption(std::string("Swatchery  (c) the Tintvale project\r") +
                      "PNG codec TPixPNG  (c) the Tintvale project\r" + "zlib " + zlibVersion() +
                      "  (c) Jean-loup Gailly and Mark Adler");
  ui.lblWar->SetCaption("※注：変更しても起動元のソフトを\r再起動しないと変更は適用されません");
}

void TfrmMain::FormClose(TObject*, TCloseAction&) {
  slColors.reset();
  bmpSpuit.reset();
}

// ------------------------------------------------------------ the list

void TfrmMain::ShowList() {
  std::unique_ptr<TBitmap> grid = BuildSwatchGrid(*slColors, ProgramFolder() + "moto.bmp", selIndex);
  ui.imgColor->AssignBitmap(*grid);
  ui.imgColor->Refresh();
}

// Beeps and puts the reason in the status bar when a button's action is declined.
void TfrmMain::Refuse(const std::string& Status) {
  Beep();
  ui.SBar->SetSimpleText(Status);
}

void TfrmMain::pnColorClick(TObject*) {
  if (cd.Execute()) ui.pnColor->SetColor(cd.Color);
}

void TfrmMain::btnAddClick(TObject*) {
  const std::string text = ColorToString(ui.pnColor->Color());
  // The colour text is the key, so this button never adds the same colour twice.
  if (slColors->IndexOf(text) != -1) {
    Refuse("すでに存在している色なので追加できません");
    return;
  }
  slColors->Add(text);
  ShowList();
}

void TfrmMain::btnDelClick(TObject*) {
  if (slColors->Count() == 0) {
    Refuse("削除する色がありません。");
    return;
  }
  // Deletes at selIndex, then clamps it to the new last index: deleting index 4 of 5 entries
  // leaves selIndex 3, and emptying the list leaves -1.
  slColors->Delete(selIndex);
  if (selIndex >= slColors->Count()) selIndex = slColors->Count() - 1;
  ShowList();
}

void TfrmMain::imgColorMouseDown(TObject*, TMouseButton, TShiftState, int X, int Y) {
  // The cell number is used as the list index itself, and kept only when below Count; it is not
  // mapped through EntryOfCell. The grid is redrawn either way.
  const int cell = (Y / kSwatchCell) * kSwatchColumns + X / kSwatchCell;
  if (cell < slColors->Count()) selIndex = cell;
  ShowList();
}

void TfrmMain::btnSaveClick(TObject*) {
  // Writes the list as it stands; Tintvale reads the file in its own FormCreate.
  slColors->SaveToFile(ProgramFolder() + "Hueroll.dat");
  ui.SBar->SetSimpleText("色リスト 保存完了!");
}

void TfrmMain::btnLoadClick(TObject*) {
  // Rereading the file drops unsaved changes; selIndex keeps its value.
  slColors->LoadFromFile(ProgramFolder() + "Hueroll.dat");
  ShowList();
  ui.SBar->SetSimpleText("色リスト 読み込み完了！");
}

// ------------------------------------------------------------ the eyedropper

void TfrmMain::btnSpuitOpenClick(TObject*) {
  if (!od.Execute()) return;
  const std::string ext = ExtractFileExt(od.FileName());
  // Read into a fresh bitmap, so that a file that fails leaves both images as they were.
  auto loaded = std::make_unique<TBitmap>();
  if (ext == ".png") {
    auto png = std::make_unique<TPixPNG>();
    png->LoadFromFile(od.FileName());
    loaded->Assign(png.get());
  } else if (ext == ".bmp") {
    loaded->LoadFromFile(od.FileName());
  } else {
    ShowMessage("う～ん残念っ！対応してないっぽいッス。");
    return;
  }
  // The view takes the new image at full size before bmpSpuit is replaced. A checked x2 or x4 is
  // then reapplied from bmpSpuit, while x1 needs nothing more.
  ui.imgSpuit->AssignBitmap(*loaded);
  bmpSpuit = std::move(loaded);
  if (mnux2->Checked()) mnux2Click(this);
  if (mnux4->Checked()) mnux4Click(this);
  ui.SBar->SetSimpleText("スポイト用画像 読み込み完了！");
}

void TfrmMain::MakeView(int K) {
  TBitmap& shown = ui.imgSpuit->Bitmap();
  // Sizes are multiplied in 64 bits, so a width of 600000000 times 4 gives 2400000000, which the
  // check below catches instead of letting it wrap.
  const int64_t w = int64_t{K} * bmpSpuit->Width();
  const int64_t h = int64_t{K} * bmpSpuit->Height();
  // A view no bitmap can be fails as a bitmap too large for memory does.
  if (w > INT32_MAX || h > INT32_MAX) throw EOutOfResources(PlatformText::OutOfResources);
  shown.SetWidth(static_cast<int>(w));
  shown.SetHeight(static_cast<int>(h));
  // A plain copy: drawing the bitmap would skip the key colour of a transparent
  // one and leave those cells showing the view before.
  shown.Canvas()->CopyRect(Rect(0, 0, static_cast<int>(w), static_cast<int>(h)), *bmpSpuit->Canvas(),
                           Rect(0, 0, bmpSpuit->Width(), bmpSpuit->Height()));
  ui.imgSpuit->PictureChanged();
}

// x1 puts the unscaled image back into the view.
void TfrmMain::mnux1Click(TObject*) { ui.imgSpuit->AssignBitmap(*bmpSpuit); }
void TfrmMain::mnux2Click(TObject*) { MakeView(2); }
void TfrmMain::mnux4Click(TObject*) { MakeView(4); }

void TfrmMain::imgSpuitMouseDown(TObject*, TMouseButton Button, TShiftState, int X, int Y) {
  if (Button != mbLeft) return;
  // Reads the view's own bitmap, scaled as shown, so the click point needs no division by the
  // zoom.
  ui.pnColor->SetColor(ui.imgSpuit->Bitmap().Canvas()->Pixels(X, Y));
}

}  // namespace swatchery
