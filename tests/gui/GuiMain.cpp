// Runs the GUI tests on Qt's offscreen platform, with the application
// object set up once as a program would.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "Forms.h"
#include "TempDir.h"

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Qt's dialogs read and write the settings of whoever runs them: the tests,
  // and the programs they start, keep to a folder of their own, gone after.
  TempDir settings;
  ::setenv("XDG_CONFIG_HOME", settings.path().c_str(), 1);
  // Where there is no runtime folder (root without a login session, as in CI)
  // Qt warns at every start, and so in every build's listing of the tests.
  TempDir runtime;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 0);
  ::testing::InitGoogleTest(&argc, argv);
  Application->Initialize();
  Application->Title = "Tintvale";
  // Closing a window in a test must not end the application.
  QApplication::setQuitOnLastWindowClosed(false);
  int result = RUN_ALL_TESTS();
  Application->Finalize();
  return result;
}
