// The status bar with one simple panel showing a text.
#pragma once

#include <QStatusBar>
#include <string>

#include "Classes.h"

// Along the bottom of its window, no size grip; the text stays until another replaces it.
class TStatusBar : public QStatusBar, public TObject {
  Q_OBJECT
 public:
  explicit TStatusBar(QWidget* Parent = nullptr);
  const char* ClassName() const override { return "TStatusBar"; }

  std::string SimpleText() const;
  void SetSimpleText(const std::string& Value);
};
