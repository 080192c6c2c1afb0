// The two search boxes above the grid: entering a box sets the order,
// releasing Enter finds an entry, and each box follows its column.
#include <gdk/gdkkeysyms.h>

#include "gui/GuiFixture.h"
#include "platform/forms/Controls.h"

namespace {

// Call order (call,date_to):     DL1ABC/1, DL1ABC/2, K3LR, dl1xyz, dlö, zz1zz
// Manager order (qsl_via,date_to): AA1A, Q, W3LPL/0, W3LPL/1.1.14, X, ZZ9Z
const char* kSeed =
    "insert into qslmgrs(call,qsl_via,date_to) values('K3LR','W3LPL','1.1.14');"
    "insert into qslmgrs(call,qsl_via,date_to) values('DL1ABC','ZZ9Z','2');"
    "insert into qslmgrs(call,qsl_via,date_to) values('DL1ABC','AA1A','1');"
    "insert into qslmgrs(call,qsl_via,date_to) values('dl1xyz','W3LPL','0');"
    "insert into qslmgrs(call,qsl_via,date_to) values('dlö','X','');"
    "insert into qslmgrs(call,qsl_via,date_to) values('zz1zz','Q','');";

const std::vector<std::string> kCallOrder = {"DL1ABC|AA1A|1",  "DL1ABC|ZZ9Z|2", "K3LR|W3LPL|1.1.14",
                                             "dl1xyz|W3LPL|0", "dlö|X|",        "zz1zz|Q|"};
const std::vector<std::string> kManagerOrder = {"DL1ABC|AA1A|1",     "zz1zz|Q|", "dl1xyz|W3LPL|0",
                                                "K3LR|W3LPL|1.1.14", "dlö|X|",   "DL1ABC|ZZ9Z|2"};

class SearchTest : public GuiTest {
 protected:
  static std::string Statement() { return dmData->qMain->SQL.Text(); }
  static void MoveTo(int row) {
    dmData->qMain->MoveTo(row);
    Pump();
  }
};

TEST_F(SearchTest, EnteringABoxOrdersTheGridAndGoesToTheFirstRow) {
  StartProgram(kSeed);
  EXPECT_EQ(Statement(), "select * from qslmgrs order by call\n");
  struct {
    Gtk::Entry* box;
    const char* statement;
    const std::vector<std::string>* rows;
  } cases[] = {
      {frmMain->edtCall, "select * from qslmgrs order by call,date_to\n", &kCallOrder},
      {frmMain->edtQSLVia, "select * from qslmgrs order by qsl_via,date_to\n", &kManagerOrder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    MoveTo(3);
    c.box->grab_focus();
    Pump();
    EXPECT_EQ(Statement(), c.statement);
    EXPECT_EQ(GridRows(), *c.rows);
    EXPECT_EQ(GridSelectedRow(), 0);
    EXPECT_EQ(dmData->qMain->RecNo(), 0);

    // Back from the grid into the same box: refreshed all the same.
    gtk_widget_grab_focus(GTK_WIDGET(frmMain->dbgrdQSL->TreeView()));
    MoveTo(4);
    c.box->grab_focus();
    Pump();
    EXPECT_EQ(GridSelectedRow(), 0);
    EXPECT_EQ(dmData->qMain->RecNo(), 0);
  }
}

TEST_F(SearchTest, TabBetweenTheBoxesSwitchesTheOrder) {
  StartProgram(kSeed);
  frmMain->edtCall->grab_focus();
  Pump();
  MoveTo(2);
  SendKeyToWindow(frmMain->Window(), GDK_Tab);
  EXPECT_EQ(FocusId(frmMain->Window()), "edtQSLVia");
  EXPECT_EQ(GridRows(), kManagerOrder);
  EXPECT_EQ(GridSelectedRow(), 0);
  MoveTo(2);
  SendKeyToWindow(frmMain->Window(), GDK_ISO_Left_Tab, GDK_SHIFT_MASK);
  EXPECT_EQ(FocusId(frmMain->Window()), "edtCall");
  EXPECT_EQ(GridRows(), kCallOrder);
  EXPECT_EQ(GridSelectedRow(), 0);
}

TEST_F(SearchTest, ReleasingEnterFindsTheWholeTextWithAsciiFolding) {
  StartProgram(kSeed);
  struct {
    const char* typed;
    int row;  // in call order; a miss ends on the last row
  } cases[] = {
      {"DL1ABC", 0},   // several entries: the smallest date first
      {"dl1xyz", 3},   // the box shows DL1XYZ; the stored lower case folds
      {"k3lr", 2},     //
      {"DL1", 5},      // a beginning is not enough
      {"DL1ABC ", 5},  // nor is a text with a trailing blank
      {"dlö", 5},      // DLÖ: ö is not folded, so the stored dlö is missed
      {"", 5},         // no empty call sign
  };
  frmMain->edtCall->grab_focus();
  Pump();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    frmMain->edtCall->set_text(c.typed);
    MoveTo(1);
    SendKey(*frmMain->edtCall, GDK_Return);
    EXPECT_EQ(GridSelectedRow(), c.row);
    EXPECT_EQ(dmData->qMain->RecNo(), c.row);
  }

  // The manager box searches the manager column in manager order.
  frmMain->edtQSLVia->grab_focus();
  Pump();
  frmMain->edtQSLVia->set_text("w3lpl");
  MoveTo(4);
  SendKey(*frmMain->edtQSLVia, GDK_Return);
  EXPECT_EQ(GridSelectedRow(), 2);
}

TEST_F(SearchTest, EveryEnterKeySearchesAndNoOtherKeyDoes) {
  StartProgram(kSeed + std::string("insert into qslmgrs(call,qsl_via,date_to) values('','E','');"));
  frmMain->edtCall->grab_focus();
  Pump();
  // Call order now begins with the empty call sign.
  struct {
    guint keyval, state;
    int row;
  } cases[] = {
      {GDK_Return, 0, 0},
      {GDK_KP_Enter, 0, 0},
      {GDK_ISO_Enter, 0, 0},
      {GDK_Return, GDK_SHIFT_MASK, 0},
      {GDK_Return, GDK_CONTROL_MASK, 0},
      {GDK_KP_Enter, GDK_SHIFT_MASK, 0},
      {GDK_Escape, 0, 3},
      {GDK_End, 0, 3},
      {GDK_F5, 0, 3},
      {GDK_Tab, 0, 3},
      {GDK_m, GDK_CONTROL_MASK, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "keyval " << c.keyval << " state " << c.state);
    frmMain->edtCall->set_text("");
    MoveTo(3);
    SendKey(*frmMain->edtCall, c.keyval, c.state);
    EXPECT_EQ(GridSelectedRow(), c.row);
  }
}

TEST_F(SearchTest, BoxesStandAboveTheirColumnsAndFollowThem) {
  StartProgram(kSeed);
  GtkTreeView* tree = frmMain->dbgrdQSL->TreeView();
  TDBGrid& grid = *frmMain->dbgrdQSL;
  GtkWidget* top = GTK_WIDGET(frmMain->Window().gobj());
  // A column's left edge and width in the window, from its cell in row 0.
  auto columnSpan = [&](int index) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(0, -1);
    GdkRectangle cell;
    gtk_tree_view_get_background_area(tree, path, grid.Columns(index).TreeColumn(), &cell);
    gtk_tree_path_free(path);
    int wx = 0, wy = 0, x = 0, y = 0;
    gtk_tree_view_convert_bin_window_to_widget_coords(tree, cell.x, cell.y, &wx, &wy);
    gtk_widget_translate_coordinates(GTK_WIDGET(tree), top, wx, wy, &x, &y);
    return std::make_pair(x, cell.width);
  };
  auto boxSpan = [&](Gtk::Entry* box) {
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(box->gobj()), top, 0, 0, &x, &y);
    return std::make_pair(x, box->get_allocation().get_width());
  };
  auto aligned = [&] {
    return boxSpan(frmMain->edtCall) == columnSpan(1) &&
           boxSpan(frmMain->edtQSLVia) == columnSpan(2);
  };
  struct {
    const char* step;
    std::function<void()> change;
  } steps[] = {
      {"after the refresh", [] {}},
      {"call column narrowed", [&] { grid.Columns(1).SetWidth(150); }},
      {"manager column widened", [&] { grid.Columns(2).SetWidth(260); }},
      {"call column dragged to the end",
       [&] {
         gtk_tree_view_move_column_after(tree, grid.Columns(1).TreeColumn(),
                                         grid.Columns(3).TreeColumn());
       }},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    s.change();
    Pump();
    WaitFor(aligned, 2000);
    EXPECT_EQ(boxSpan(frmMain->edtCall), columnSpan(1));
    EXPECT_EQ(boxSpan(frmMain->edtQSLVia), columnSpan(2));
  }
  EXPECT_EQ(columnSpan(1).second, 150);
  EXPECT_EQ(columnSpan(2).second, 260);
}

TEST_F(SearchTest, BoxesShowUpperCaseBeyondAscii) {
  StartProgram();
  frmMain->edtCall->set_text("dl1äß/p");
  EXPECT_EQ(frmMain->edtCall->get_text(), "DL1ÄSS/P");
  // Typed: the cursor stays behind what was typed, also when ß grows to SS.
  frmMain->edtQSLVia->grab_focus();
  Pump();
  for (guint key : {GDK_a, GDK_ssharp, GDK_adiaeresis, GDK_x}) SendKey(*frmMain->edtQSLVia, key);
  EXPECT_EQ(frmMain->edtQSLVia->get_text(), "ASSÄX");
}

}  // namespace

namespace {

TEST_F(SearchTest, ABoxWhoseColumnIsScrolledOutOfViewKeepsItsPlace) {
  StartProgram(kSeed);
  GtkWidget* call = GTK_WIDGET(frmMain->edtCall->gobj());
  GtkWidget* manager = GTK_WIDGET(frmMain->edtQSLVia->gobj());
  frmMain->SetWidth(300);
  ASSERT_TRUE(WaitFor([] { return frmMain->Width() == 300; }));
  Pump();
  const int callLeft = ChildLeft(call), callWidth = ChildWidth(call);
  const int managerLeft = ChildLeft(manager);
  // Scrolled right past the call column's right edge.
  GtkAdjustment* hadj = gtk_tree_view_get_hadjustment(frmMain->dbgrdQSL->TreeView());
  auto farRight = [hadj] {
    return gtk_adjustment_get_upper(hadj) - gtk_adjustment_get_page_size(hadj);
  };
  WaitFor([&] { return farRight() > 0; }, 2000);
  const double scroll = farRight();
  ASSERT_GE(scroll, callLeft + callWidth);
  gtk_adjustment_set_value(hadj, scroll);
  // The manager column is still in view: its box follows it.
  EXPECT_TRUE(
      WaitFor([&] { return ChildLeft(manager) == managerLeft - static_cast<int>(scroll); }, 2000))
      << ChildLeft(manager);
  Pump();
  EXPECT_EQ(ChildLeft(call), callLeft);
  EXPECT_EQ(ChildWidth(call), callWidth);
}

}  // namespace
