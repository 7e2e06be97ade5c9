#include "Process.h"

#include <QProcess>
#include <QString>

#include "QtBridge.h"

bool StartProgram(const std::string& Path) {
  // Detached: the program outlives us and leaves no child to reap.
  return QProcess::startDetached(ToQString(Path), QStringList{});
}
