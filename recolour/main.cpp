#include "Forms.h"
#include "Unit_Main.h"

int main() {
  Application->Initialize();
  Application->Title = "Tintvale";
  Application->CreateForm<TfrmMain>();
  Application->Run();
  return 0;
}
