/*
 * Each item's check mark lives in checked_, not in Qt's own state. When an item is triggered, it
 * puts Qt's mark back from checked_ and then runs Choose, which may flip the mark through
 * SetChecked and then emits Click. Radio groups work by scanning the other items of the parent
 * TPopupMenu. TPopupMenu lets only the left or right button choose an item. SetPopupMenu hangs a
 * named event-filter child on a control; the filter opens the menu on a context-menu event and
 * takes the place of any earlier one.
 */
#include "Menus.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPointer>

#include "QtBridge.h"

// ---------------------------------------------------------------- TMenuItem

TMenuItem::TMenuItem(const std::string& Caption, QObject* Parent) : QAction(ToQString(Caption), Parent) {
  // Checkable only so that Qt shows the mark; the mark itself is ours.
  setCheckable(true);
  // Qt has already toggled its own mark by the time triggered fires, so setting it back from
  // checked_ undoes that: only Choose, through AutoCheck, changes the mark.
  connect(this, &QAction::triggered, this, [this] {
    QAction::setChecked(checked_);
    Choose();
  });
}

std::string TMenuItem::Caption() const { return FromQString(text()); }

void TMenuItem::SetChecked(bool Value) {
  checked_ = Value;
  QAction::setChecked(Value);
  // Clearing a mark, or marking a non-radio item, leaves the other items alone. The recursive
  // SetChecked(false) calls also stop here, so the scan never repeats.
  if (!Value || !RadioItem) return;
  // Only an item whose parent is a TPopupMenu, as Add makes it, has group siblings to clear.
  auto* menu = qobject_cast<TPopupMenu*>(parent());
  if (!menu) return;
  for (TMenuItem* other : menu->Items())
    if (other != this && other->RadioItem && other->GroupIndex == GroupIndex) other->SetChecked(false);
}

void TMenuItem::Choose() {
  // For example, choosing an AutoCheck radio item that is already marked calls SetChecked(false),
  // which leaves the whole group unmarked.
  if (AutoCheck) SetChecked(!checked_);
  emit Click(this);
}

// --------------------------------------------------------------- TPopupMenu

TPopupMenu::TPopupMenu(QWidget* Parent) : QMenu(Parent) {}

// Reparenting gives the menu ownership of the item and lets SetChecked find its group through
// parent().
void TPopupMenu::Add(TMenuItem* Item) {
  Item->setParent(this);
  addAction(Item);
}

std::vector<TMenuItem*> TPopupMenu::Items() const {
  std::vector<TMenuItem*> items;
  for (QAction* action : actions())
    if (auto* item = qobject_cast<TMenuItem*>(action)) items.push_back(item);
  return items;
}

void TPopupMenu::Popup(int X, int Y) { popup(QPoint(X, Y)); }

namespace {

bool ChoosesAnItem(const QMouseEvent& Event) {
  return Event.button() == Qt::LeftButton || Event.button() == Qt::RightButton;
}

}  // namespace

// Another button over the menu does nothing; outside it, a press still
// closes the menu as any click away does.
void TPopupMenu::mousePressEvent(QMouseEvent* Event) {
  // Accepting the event and returning keeps a middle-button press inside the menu away from QMenu.
  // A press outside still reaches QMenu, which closes the menu.
  if (!ChoosesAnItem(*Event) && rect().contains(Event->position().toPoint())) return Event->accept();
  QMenu::mousePressEvent(Event);
}

void TPopupMenu::mouseReleaseEvent(QMouseEvent* Event) {
  // QMenu chooses an item on release, so the release of any other button is swallowed wherever it
  // happens.
  if (!ChoosesAnItem(*Event)) return Event->accept();
  QMenu::mouseReleaseEvent(Event);
}

namespace {

class PopupFilter : public QObject {
 public:
  static constexpr const char* kName = "popupMenuFilter";
  PopupFilter(QWidget* Control, TPopupMenu* Menu) : QObject(Control), menu_(Menu) { setObjectName(kName); }

 protected:
  bool eventFilter(QObject*, QEvent* Event) override {
    // Once the menu is deleted, the QPointer reads null and the event passes on to the control.
    if (Event->type() != QEvent::ContextMenu || !menu_) return false;
    const QPoint at = static_cast<QContextMenuEvent*>(Event)->globalPos();
    menu_->Popup(at.x(), at.y());
    return true;
  }

 private:
  QPointer<TPopupMenu> menu_;
};

}  // namespace

void SetPopupMenu(QWidget& Control, TPopupMenu* Menu) {
  // The object name marks the filters this function installed, so a second call replaces the
  // filter instead of stacking another; deleting each old filter frees it.
  for (QObject* old : Control.findChildren<QObject*>(PopupFilter::kName, Qt::FindDirectChildrenOnly)) {
    Control.removeEventFilter(old);
    delete old;
  }
  if (!Menu) return;
  // DefaultContextMenu makes Qt send the QContextMenuEvent that the filter waits for.
  Control.setContextMenuPolicy(Qt::DefaultContextMenu);
  Control.installEventFilter(new PopupFilter(&Control, Menu));
}
