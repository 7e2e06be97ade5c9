// Tintvale's main window: the before and after views, the hue controls, the
// swatch grid of protected colours and the image files.
#pragma once

#include <memory>
#include <string>

#include "ComCtrls.h"
#include "Dialogs.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "Graphics.h"
#include "StdCtrls.h"
#include "ui_Tintvale.h"

class TfrmMain : public TForm {
  Q_OBJECT
 public:
  TfrmMain();
  ~TfrmMain() override;

  // The layout's controls, by their names.
  Ui::TfrmMain ui;
  TOpenDialog od;
  TSaveDialog sd;

  // Working objects, from FormCreate to FormClose.
  std::unique_ptr<TBitmap> bmpBefore;
  std::unique_ptr<TBitmap> bmpAfter;
  std::unique_ptr<TStringList> slColors;

  void FormCreate(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);

  void btnLoadClick(TObject* Sender);
  void btnSaveClick(TObject* Sender);
  void rgZoomClick(TObject* Sender);
  void btnLClick(TObject* Sender);
  void btnRClick(TObject* Sender);
  void sbBeforeConstrainedResize(TObject* Sender, int& MinWidth, int& MinHeight, int& MaxWidth, int& MaxHeight);
  void sbAfterConstrainedResize(TObject* Sender, int& MinWidth, int& MinHeight, int& MaxWidth, int& MaxHeight);

  void tbChange(TObject* Sender);
  void tbWidthChange(TObject* Sender);
  void tbChangeColor(TObject* Sender);
  void tbHoseChange(TObject* Sender);
  void imgBeforeMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);

  void imgColorDblClick(TObject* Sender);
  void lblClick(TObject* Sender);

  void ShowList();
  void ScanPixel(TBitmap& Bitmap, int X, int Y, uint8_t& B, uint8_t& G, uint8_t& R);
  void PrintPixel(int X, int Y, uint8_t R, uint8_t G, uint8_t B, TBitmap& Bitmap);

 private:
  void ConnectHandlers();
  // Sizes both views to the source image times the zoom, at the top left of their boxes.
  void SizeViews();
  std::string ProgramFolder() const;

  // The PNG graphic class's part of loading and saving; LoadPng answers
  // whether Target now holds the file's image.
  bool LoadPng(const std::string& FileName, TBitmap& Target);
  void SavePng(TBitmap& Source, const std::string& FileName);
};
