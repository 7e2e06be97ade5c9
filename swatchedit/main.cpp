#include "Forms.h"
#include "Unit_Main.h"

int main() {
  Application->Initialize();
  Application->Title = "Swatchery";
  Application->CreateForm<swatchery::TfrmMain>();
  Application->Run();
  return 0;
}
