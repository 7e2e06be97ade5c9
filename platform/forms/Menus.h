// Pop-up menus and their items.
#pragma once

#include <QAction>
#include <QMenu>
#include <cstdint>
#include <string>
#include <vector>

#include "Classes.h"
#include "Controls.h"

class TPopupMenu;

// Choosing an item raises Click. With AutoCheck the choice first flips the
// item's mark; marking a RadioItem clears the marks of the other radio items
// of its GroupIndex in the same menu. So choosing the marked radio item
// leaves none marked.
class TMenuItem : public QAction, public TObject {
  Q_OBJECT
 public:
  explicit TMenuItem(const std::string& Caption, QObject* Parent = nullptr);
  const char* ClassName() const override { return "TMenuItem"; }

  std::string Caption() const;
  bool Checked() const { return checked_; }
  void SetChecked(bool Value);
  bool AutoCheck = false;
  bool RadioItem = false;
  uint8_t GroupIndex = 0;

  // As if the user chose the item.
  void Choose();

 signals:
  void Click(TObject* Sender);

 private:
  bool checked_ = false;
};

class TPopupMenu : public QMenu, public TObject {
  Q_OBJECT
 public:
  explicit TPopupMenu(QWidget* Parent = nullptr);
  const char* ClassName() const override { return "TPopupMenu"; }

  void Add(TMenuItem* Item);
  std::vector<TMenuItem*> Items() const;
  // Opens at a screen position without waiting for the choice.
  void Popup(int X, int Y);

 protected:
  // The platform's menus take a choice from the left or right button; Qt's
  // would take it from any.
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
};

// The menu that a right click (or the menu key) on Control opens; nullptr removes it.
void SetPopupMenu(QWidget& Control, TPopupMenu* Menu);
