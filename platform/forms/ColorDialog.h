// The colour dialog, through the same seam as the other dialogs (Dialogs.h).
#pragma once

#include "Classes.h"
#include "Graphics.h"

class TColorDialog : public TObject {
 public:
  const char* ClassName() const override { return "TColorDialog"; }

  // The dialog opens on this colour and holds the chosen one after OK, so it
  // opens on its own last choice: black the first time.
  TColor Color = clBlack;
  // The three-dimensional look; Qt's dialog always has it.
  bool Ctl3D = true;

  // True when the user confirmed a colour; Color then holds it as a plain RGB value.
  bool Execute();
};
