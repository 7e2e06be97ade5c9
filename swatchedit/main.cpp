/*
 * Registers the PNG format, sets the application's icon and title, runs Swatchery's main window,
 * then unregisters the format.
 */
#include "Forms.h"
#include "PixPNG.h"
#include "Unit_Main.h"

int main() {
  RegisterPNGFormat();
  Application->Initialize();
  Application->SetIcon(":/icons/Swatchery.png");
  Application->Title = "Swatchery";
  // Qualified with swatchery:: because both programs name their main window TfrmMain.
  Application->CreateForm<swatchery::TfrmMain>();
  Application->Run();
  UnregisterPNGFormat();
  return 0;
}
