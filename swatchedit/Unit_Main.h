// Swatchery's main window: the protected-colour list as a swatch grid with a
// selected swatch, the current colour, the list buttons and the eyedropper.
// Both programs' windows are TfrmMain; this one lives in its own namespace so
// that one process (a test) can hold both.
#pragma once

#include <memory>
#include <string>

#include "ColorDialog.h"
#include "Dialogs.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "Graphics.h"
#include "Menus.h"
#include "StatusBar.h"
#include "StdCtrls.h"
#include "ui_Swatchery.h"

namespace swatchery {

class TfrmMain : public TForm {
  Q_OBJECT
 public:
  TfrmMain();
  ~TfrmMain() override;

  // The layout's controls, by their names.
  Ui::TfrmMain ui;
  TColorDialog cd;
  TOpenDialog od;
  TPopupMenu PMenu;
  TMenuItem* mnux1;
  TMenuItem* mnux2;
  TMenuItem* mnux4;

  // Working objects, from FormCreate to FormClose.
  std::unique_ptr<TStringList> slColors;
  std::unique_ptr<TBitmap> bmpSpuit;
  // A list index; -1, or beyond the list after a revert, names no entry.
  int selIndex = 0;

  void FormCreate(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);

  void pnColorClick(TObject* Sender);
  void btnAddClick(TObject* Sender);
  void btnDelClick(TObject* Sender);
  void imgColorMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void btnSaveClick(TObject* Sender);
  void btnLoadClick(TObject* Sender);

  void btnSpuitOpenClick(TObject* Sender);
  void imgSpuitMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void mnux1Click(TObject* Sender);
  void mnux2Click(TObject* Sender);
  void mnux4Click(TObject* Sender);

  void ShowList();

 private:
  void ConnectHandlers();
  std::string ProgramFolder() const;
  // The shown bitmap becomes bmpSpuit enlarged K times.
  void MakeView(int K);
  void Refuse(const std::string& Status);
};

}  // namespace swatchery
