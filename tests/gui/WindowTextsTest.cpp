// What the user reads in the two windows, and where the Close button stays
// when the main window changes its width.
#include "gui/GuiFixture.h"

namespace {

// A menu item as the user sees it: its caption ("-" for a separator) and its
// shortcut as the menu shows it, if it has one.
std::string Shown(Gtk::MenuItem& item) {
  // Tested first, so a separator gives "-" whatever its label holds.
  if (dynamic_cast<Gtk::SeparatorMenuItem*>(&item)) return "-";
  std::string text = item.get_label();
  // The list is newly allocated and freed after the loop. Each closure is mapped back to its
  // group, and gtk_accel_group_find with a callback that matches only this very closure yields the
  // key and modifiers bound to it.
  GList* closures = gtk_widget_list_accel_closures(GTK_WIDGET(item.gobj()));
  for (GList* c = closures; c; c = c->next) {
    auto* closure = static_cast<GClosure*>(c->data);
    GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
    GtkAccelKey* key = group ? gtk_accel_group_find(
                                   group,
                                   [](GtkAccelKey*, GClosure* candidate,
                                      gpointer wanted) -> gboolean { return candidate == wanted; },
                                   closure)
                             : nullptr;
    // A closure without a group or key adds nothing. Each shortcut found appends its label after a
    // blank: the item "Close" bound to Q with Control gives "Close Ctrl+Q".
    if (!key) continue;
    // The label is newly allocated and freed once copied into the text.
    gchar* name = gtk_accelerator_get_label(key->accel_key, key->accel_mods);
    text += std::string(" ") + name;
    g_free(name);
  }
  g_list_free(closures);
  return text;
}

TEST_F(GuiTest, MainWindowTexts) {
  StartProgram();
  std::vector<std::string> menu;
  // Each child of MainMenu1, in the menu's order, becomes its shown text.
  for (Gtk::Widget* child : frmMain->MainMenu1->get_children())
    menu.push_back(Shown(*dynamic_cast<Gtk::MenuItem*>(child)));
  // Each row pairs the text read from a widget with the one expected. The menu is printed to a
  // single string, so one comparison covers order, separators and shortcuts.
  struct {
    const char* what;
    std::string shown, expected;
  } rows[] = {
      {"caption", frmMain->Window().get_title(), "Kestrel"},
      {"menu", frmMain->MenuItem1->get_label(), "File"},
      {"menu items", testing::PrintToString(menu),
       testing::PrintToString(std::vector<std::string>{"Import ...", "Export ...", "-",
                                                       "Remove dupes", "-", "Remove call=kestrel",
                                                       "-", "Close Ctrl+Q"})},
      {"button", frmMain->btnClose->get_label(), "Close"},
      {"button", frmMain->btnNew->get_label(), "New"},
      {"button", frmMain->btnEdit->get_label(), "Edit"},
      {"button", frmMain->btnDelete->get_label(), "Delete"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.shown, row.expected) << row.what;
}

TEST_F(GuiTest, EditorTexts) {
  StartProgram();
  std::vector<std::string> texts;
  // Runs when the editor opens. A missing label or button is recorded as "no " and its id, so the
  // comparison names it. Cancel then closes the editor without storing anything.
  AnswerNextDialog([&](Gtk::Window& w) {
    for (const char* id : {"Label1", "Label2", "Label3"}) {
      auto* label = dynamic_cast<Gtk::Label*>(FindWidget(w, id));
      texts.push_back(label ? std::string(label->get_text()) : std::string("no ") + id);
    }
    for (const char* id : {"Button1", "Button2"}) {
      auto* button = dynamic_cast<Gtk::Button*>(FindWidget(w, id));
      texts.push_back(button ? std::string(button->get_label()) : std::string("no ") + id);
    }
    FindButton(w, "Cancel")->clicked();
  });
  frmMain->btnNew->clicked();
  Pump();
  EXPECT_EQ(texts, (std::vector<std::string>{"Call:", "Manager:", "Date to:", "OK", "Cancel"}));
}

TEST_F(GuiTest, CloseButtonStays15PixelsFromTheRightEdge) {
  StartProgram();
  Gtk::Window& window = frmMain->Window();
  auto gap = [&] {
    const Gtk::Allocation panel = frmMain->Panel1->get_allocation();
    const Gtk::Allocation button = frmMain->btnClose->get_allocation();
    // The space between the button's right edge and the panel's: a panel at x 0 that is 906 wide,
    // with a 75-wide button at x 816, gives 906 - 816 - 75 = 15.
    return panel.get_width() - (button.get_x() - panel.get_x()) - button.get_width();
  };
  // Narrower, then wider again, so the button must follow both a shrinking and a growing window.
  for (int width : {906, 500, 706}) {
    SCOPED_TRACE(width);
    window.resize(width, window.get_height());
    EXPECT_TRUE(WaitFor([&] { return frmMain->Panel1->get_allocation().get_width() == width; }));
    // The layout may settle after the panel's width changes. The result of this wait is not
    // checked, so a gap that never reaches 15 is reported by the next line with its value.
    WaitFor([&] { return gap() == 15; }, 2000);
    EXPECT_EQ(gap(), 15);
    EXPECT_EQ(frmMain->btnClose->get_allocation().get_width(), 75);
  }
}

}  // namespace
