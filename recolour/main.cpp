/*
 * Registers PNG, creates the main window and runs it, then unregisters PNG once the loop ends.
 */
#include "Forms.h"
#include "PixPNG.h"
#include "Unit_Main.h"

int main() {
  RegisterPNGFormat();
  Application->Initialize();
  Application->SetIcon(":/icons/Tintvale.png");
  Application->Title = "Tintvale";
  Application->CreateForm<TfrmMain>();
  Application->Run();
  UnregisterPNGFormat();
  return 0;
}
