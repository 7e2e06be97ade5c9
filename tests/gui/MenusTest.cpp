// Pop-up menus, the status bar and the colour dialog of the forms layer.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QTest>

#include "ColorDialog.h"
#include "GuiSupport.h"
#include "Menus.h"
#include "StatusBar.h"

namespace {

// Reads each item's mark, checking along the way that the Qt-side isChecked() agrees with
// Checked(), so the mark the user sees never drifts from the item's own.
struct Marks {
  std::vector<bool> operator()(const std::vector<TMenuItem*>& items) const {
    std::vector<bool> marks;
    for (TMenuItem* item : items) {
      EXPECT_EQ(item->isChecked(), item->Checked()) << "the shown mark follows the item's";
      marks.push_back(item->Checked());
    }
    return marks;
  }
};

TEST(PopupMenu, RadioItemsOfAGroupMarkOneOrNoneAndClickAfterTheMark) {
  TPopupMenu menu;
  std::vector<TMenuItem*> items;
  for (const char* caption : {"a", "b", "c", "other group", "plain", "fixed"}) items.push_back(new TMenuItem(caption));
  for (TMenuItem* item : items) menu.Add(item);
  // The first four are auto-checking radio items, and item 3 moves to group 1 so it keeps its own
  // mark; "plain" auto-checks without a group, and "fixed" does neither.
  for (int i = 0; i < 4; ++i) items[i]->RadioItem = items[i]->AutoCheck = true;
  items[3]->GroupIndex = 1;
  items[4]->AutoCheck = true;
  EXPECT_EQ(menu.Items(), items);

  std::vector<std::string> clicks;
  // Each click records the caption with + or - for the mark at that moment, which shows whether
  // the click came after the mark changed.
  for (TMenuItem* item : items)
    QObject::connect(item, &TMenuItem::Click, item, [&clicks, item](TObject* sender) {
      EXPECT_EQ(sender, item);
      clicks.push_back(item->Caption() + (item->Checked() ? "+" : "-"));
    });

  Marks marks;
  items[0]->SetChecked(true);
  items[3]->SetChecked(true);
  EXPECT_EQ(marks(items), (std::vector<bool>{true, false, false, true, false, false}));
  // Triggering b moves the group's mark from a; triggering the marked b again clears it, so a
  // group may end with none marked.
  items[1]->trigger();
  EXPECT_EQ(marks(items), (std::vector<bool>{false, true, false, true, false, false})) << "the other group keeps its mark";
  items[1]->trigger();
  EXPECT_EQ(marks(items), (std::vector<bool>{false, false, false, true, false, false})) << "none marked";
  items[4]->trigger();
  items[5]->trigger();
  EXPECT_EQ(marks(items), (std::vector<bool>{false, false, false, true, true, false})) << "no AutoCheck, no mark";
  // Choose clicks like trigger and toggles "plain" back off, which gives the last entry "plain-".
  items[4]->Choose();
  EXPECT_EQ(clicks, (std::vector<std::string>{"b+", "b-", "plain+", "fixed-", "plain-"}));
}

TEST(PopupMenu, OpensOnTheContextMenuOfItsControlUntilRemoved) {
  QWidget control;
  control.resize(50, 50);
  control.show();
  TPopupMenu menu;
  menu.Add(new TMenuItem("x1"));
  // Sends a mouse context-menu event at (5, 5) straight to the control, as a right click would.
  auto contextMenu = [&] {
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), control.mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(&control, &event);
  };
  SetPopupMenu(control, &menu);
  SetPopupMenu(control, &menu);  // replaces the first: removing it below leaves nothing behind
  contextMenu();
  EXPECT_TRUE(menu.isVisible());
  menu.close();
  SetPopupMenu(control, nullptr);
  contextMenu();
  EXPECT_FALSE(menu.isVisible());
}

TEST(StatusBar, TheSimpleTextStaysUntilReplaced) {
  TStatusBar bar;
  EXPECT_EQ(bar.SimpleText(), "");
  bar.SetSimpleText("色リスト 保存完了!");
  // Lets events run for 50 ms; the text must still be there after, since it never expires on its
  // own.
  QTest::qWait(50);
  EXPECT_EQ(bar.SimpleText(), "色リスト 保存完了!");
  bar.SetSimpleText("");
  EXPECT_EQ(bar.SimpleText(), "");
}

TEST(ColorDialog, OpensOnItsOwnColourAndKeepsTheLastChoice) {
  // Its destructor resets DialogSeam, undoing the local ColorDialog set just below.
  ScriptedDialogs dialogs;
  std::vector<TColor> opened;
  // Answered in turn: a pick, a cancel, then a system colour.
  std::vector<std::optional<TColor>> answers{RGB(1, 2, 3), std::nullopt, clBtnFace};
  DialogSeam.ColorDialog = [&](TColor initial) {
    opened.push_back(initial);
    auto answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  };
  TColorDialog cd;
  EXPECT_TRUE(cd.Execute());
  EXPECT_EQ(cd.Color, RGB(1, 2, 3));
  EXPECT_FALSE(cd.Execute());
  EXPECT_EQ(cd.Color, RGB(1, 2, 3));
  EXPECT_TRUE(cd.Execute());
  EXPECT_EQ(cd.Color, ColorToRGB(clBtnFace)) << "a plain RGB value";
  // The first dialog opens on clBlack, and each later one on the last pick; the cancel changes
  // neither.
  EXPECT_EQ(opened, (std::vector<TColor>{clBlack, RGB(1, 2, 3), RGB(1, 2, 3)}));
}

}  // namespace
