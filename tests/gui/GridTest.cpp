// The main window's browse grid: its columns after a refresh and after a plain
// reopening, the indicator of the current row, the double click that edits a
// row, and a grid that never edits.
#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/GuiFixture.h"
#include "platform/forms/Application.h"
#include "platform/forms/RowModel.h"

namespace {

// In the start-up order (by call sign): DL1ABC, K3LR, OH2BH.
const char* kSeed =
    "insert into qslmgrs(call,qsl_via,date_to) values('K3LR','W3LPL','1.1.14');"
    "insert into qslmgrs(call,qsl_via,date_to) values('DL1ABC','DL2XYZ','');"
    "insert into qslmgrs(call,qsl_via,date_to) values('OH2BH','OH2BH','31.12.99');";

// Answers every modal window that shows while it lives (Cancel, or the close
// box) and counts them, so that a command which should open nothing can
// neither hang a test nor go unnoticed.
class DialogWatch {
 public:
  DialogWatch() {
    connection_ = Glib::signal_timeout().connect(
        [this] {
          for (Gtk::Window* w : VisibleToplevels()) {
            if (w == &frmMain->Window() || !w->get_modal()) continue;
            ++count_;
            if (auto* dialog = dynamic_cast<Gtk::Dialog*>(w))
              dialog->response(Gtk::RESPONSE_CANCEL);
            else
              SendDeleteEvent(*w);
          }
          return true;
        },
        20);
  }
  ~DialogWatch() { connection_.disconnect(); }
  int Count() const { return count_; }

 private:
  sigc::connection connection_;
  int count_ = 0;
};

class GridTest : public GuiTest {
 protected:
  GtkTreeView* Tree() { return frmMain->dbgrdQSL->TreeView(); }

  // Four columns in field order: the key hidden, the others shown with their
  // field names as titles, underscores included, and the given width.
  void ExpectColumns(int width) {
    TDBGrid& grid = *frmMain->dbgrdQSL;
    ASSERT_EQ(grid.ColumnCount(), 4);
    const char* names[] = {"id_qslmgrs", "call", "qsl_via", "date_to"};
    GList* order = gtk_tree_view_get_columns(Tree());
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(names[i]);
      TColumn& column = grid.Columns(i);
      EXPECT_EQ(column.Title(), names[i]);
      EXPECT_EQ(g_list_nth_data(order, static_cast<guint>(i + 1)), column.TreeColumn());
      GtkWidget* title = gtk_tree_view_column_get_widget(column.TreeColumn());
      ASSERT_TRUE(title && GTK_IS_LABEL(title));
      EXPECT_STREQ(pango_layout_get_text(gtk_label_get_layout(GTK_LABEL(title))), names[i]);
      EXPECT_EQ(column.Visible(), i != 0);
      if (i != 0) {
        EXPECT_EQ(gtk_tree_view_column_get_width(column.TreeColumn()), width);
      }
    }
    g_list_free(order);
  }
};

TEST_F(GridTest, RefreshLaysOutColumnsAndUndoesMovesAndResizes) {
  StartProgram(kSeed);
  ExpectColumns(200);
  EXPECT_EQ(GridSelectedRow(), 0);

  // The user drags the call column to the end, narrows it and moves down a
  // row; the next refresh brings back field order, 200 pixels and row 0.
  TDBGrid& grid = *frmMain->dbgrdQSL;
  gtk_tree_view_move_column_after(Tree(), grid.Columns(1).TreeColumn(),
                                  grid.Columns(3).TreeColumn());
  grid.Columns(1).SetWidth(90);
  dmData->qMain->MoveTo(2);
  Pump();
  ASSERT_EQ(GridSelectedRow(), 2);
  frmMain->RefreshGrid();
  Pump();
  ExpectColumns(200);
  EXPECT_EQ(GridSelectedRow(), 0);
  EXPECT_EQ(dmData->qMain->RecNo(), 0);
}

TEST_F(GridTest, PlainReopeningHidesKeyButKeepsDefaultWidths) {
  StartProgram(kSeed);
  StartCapture();
  frmMain->MenuItem9->activate();  // "Remove call=kestrel" reopens the query itself
  StopCapture();
  Pump();
  ExpectColumns(TDBGrid::kDefaultColumnWidth);
  EXPECT_EQ(GridRows(), (std::vector<std::string>{"DL1ABC|DL2XYZ|", "K3LR|W3LPL|1.1.14"}));
  frmMain->RefreshGrid();
  Pump();
  ExpectColumns(200);
}

TEST_F(GridTest, DoubleClickOnRowEditsThatRow) {
  StartProgram(kSeed);
  ASSERT_EQ(GridSelectedRow(), 0);
  std::string caption, call, manager, date;
  AnswerNextDialog([&](Gtk::Window& w) {
    caption = w.get_title();
    call = static_cast<Gtk::Entry*>(FindWidget(w, "edtNCall"))->get_text();
    manager = static_cast<Gtk::Entry*>(FindWidget(w, "edtNManager"))->get_text();
    date = static_cast<Gtk::Entry*>(FindWidget(w, "edtNDateTo"))->get_text();
    FindButton(w, "Cancel")->clicked();
  });
  GtkTreePath* path = gtk_tree_path_new_from_indices(2, -1);
  GdkRectangle cell;
  gtk_tree_view_get_background_area(Tree(), path, frmMain->dbgrdQSL->Columns(2).TreeColumn(),
                                    &cell);
  gtk_tree_path_free(path);
  GdkWindow* bin = gtk_tree_view_get_bin_window(Tree());
  double x = cell.x + cell.width / 2.0, y = cell.y + cell.height / 2.0;
  StartCapture();
  SendButton(bin, GDK_BUTTON_PRESS, x, y);
  SendButton(bin, GDK_2BUTTON_PRESS, x, y);
  SendButton(bin, GDK_BUTTON_RELEASE, x, y);
  Pump();
  EXPECT_EQ(StopCapture(), "");
  EXPECT_EQ(caption, "Edit QSL manager");
  EXPECT_EQ(call + "|" + manager + "|" + date, "OH2BH|OH2BH|31.12.99");
  EXPECT_EQ(GridSelectedRow(), 2);
  EXPECT_EQ(dmData->qMain->RecNo(), 2);
}

TEST_F(GridTest, DoubleClickOnColumnBorderOpensNothing) {
  StartProgram(kSeed);
  GtkTreeViewColumn* call = frmMain->dbgrdQSL->Columns(1).TreeColumn();
  ASSERT_TRUE(call->window != nullptr);  // the border's resize area
  DialogWatch watch;
  SendButton(call->window, GDK_BUTTON_PRESS, 1, 5);
  SendButton(call->window, GDK_2BUTTON_PRESS, 1, 5);
  SendButton(call->window, GDK_BUTTON_RELEASE, 1, 5);
  Pump();
  EXPECT_EQ(watch.Count(), 0);
  EXPECT_EQ(gtk_tree_view_column_get_width(call), 200);
}

TEST_F(GridTest, KeysInGridNeitherEditNorOpenAnything) {
  StartProgram(kSeed);
  gtk_widget_grab_focus(GTK_WIDGET(Tree()));
  Pump();
  const std::vector<std::string> rows = GridRows();
  const auto stored = QueryRows("select * from qslmgrs order by id_qslmgrs");
  DialogWatch watch;
  StartCapture();
  struct Key {
    guint keyval, state;
  } keys[] = {{GDK_x, 0},      {GDK_1, 0},        {GDK_Insert, 0},
              {GDK_Return, 0}, {GDK_KP_Enter, 0}, {GDK_Delete, GDK_CONTROL_MASK},
              {GDK_Delete, 0}, {GDK_F2, 0},       {GDK_BackSpace, 0}};
  for (const Key& key : keys) SendKeyToWindow(frmMain->Window(), key.keyval, key.state);
  Pump();
  EXPECT_EQ(StopCapture(), "");
  EXPECT_EQ(watch.Count(), 0);
  EXPECT_EQ(GridRows(), rows);
  EXPECT_EQ(QueryRows("select * from qslmgrs order by id_qslmgrs"), stored);
  EXPECT_EQ(frmMain->Window().get_focus(), Glib::wrap(GTK_WIDGET(Tree())));
}

TEST_F(GridTest, TabMovesFromCellToCellAndNeverLeavesTheGrid) {
  StartProgram(kSeed);
  gtk_widget_grab_focus(GTK_WIDGET(Tree()));
  Pump();
  Gtk::Widget* tree = Glib::wrap(GTK_WIDGET(Tree()));
  // Three rows of three visible cells: twelve Tabs run past the last cell.
  for (int i = 0; i < 12; ++i) {
    SendKeyToWindow(frmMain->Window(), GDK_Tab);
    ASSERT_EQ(frmMain->Window().get_focus(), tree) << "after Tab " << i + 1;
  }
  EXPECT_EQ(GridSelectedRow(), 2);
  EXPECT_EQ(dmData->qMain->RecNo(), 2);
  for (int i = 0; i < 12; ++i) {
    SendKeyToWindow(frmMain->Window(), GDK_ISO_Left_Tab, GDK_SHIFT_MASK);
    ASSERT_EQ(frmMain->Window().get_focus(), tree) << "after Shift+Tab " << i + 1;
  }
  EXPECT_EQ(GridSelectedRow(), 0);
  EXPECT_EQ(dmData->qMain->RecNo(), 0);
}

// The pixels of each row's indicator cell that differ from that cell's own
// background, as the grid draws itself now (the cells inset by a few pixels,
// clear of the lines between rows and columns).
std::vector<int> IndicatorInk(GtkTreeView* tree, int rows) {
  GdkPixmap* pixmap = gtk_widget_get_snapshot(GTK_WIDGET(tree), nullptr);
  if (!pixmap) return {};
  int width = 0, height = 0;
  gdk_drawable_get_size(GDK_DRAWABLE(pixmap), &width, &height);
  GdkPixbuf* image =
      gdk_pixbuf_get_from_drawable(nullptr, pixmap, nullptr, 0, 0, 0, 0, width, height);
  g_object_unref(pixmap);
  if (!image) return {};
  const guchar* pixels = gdk_pixbuf_get_pixels(image);
  const int stride = gdk_pixbuf_get_rowstride(image), channels = gdk_pixbuf_get_n_channels(image);
  auto rgb = [&](int x, int y) {
    const guchar* p = pixels + y * stride + x * channels;
    return (p[0] << 16) | (p[1] << 8) | p[2];
  };
  constexpr int kInset = 3;
  std::vector<int> ink;
  for (int row = 0; row < rows; ++row) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    GdkRectangle cell;
    gtk_tree_view_get_background_area(tree, path, gtk_tree_view_get_column(tree, 0), &cell);
    gtk_tree_path_free(path);
    int x0 = 0, y0 = 0;
    gtk_tree_view_convert_bin_window_to_widget_coords(tree, cell.x, cell.y, &x0, &y0);
    const int background = rgb(x0 + kInset, y0 + kInset);
    int count = 0;
    for (int y = y0 + kInset; y < std::min(y0 + cell.height - kInset, height); ++y)
      for (int x = x0 + kInset; x < std::min(x0 + cell.width - kInset, width); ++x)
        count += rgb(x, y) != background;
    ink.push_back(count);
  }
  g_object_unref(image);
  return ink;
}

// The indicator column marks the current row, and only it, wherever the
// current row goes.
TEST_F(GridTest, TheIndicatorMarksTheCurrentRow) {
  StartProgram(kSeed);
  for (int current : {0, 1, 2, 0}) {
    SCOPED_TRACE("current row " + std::to_string(current));
    dmData->qMain->MoveTo(current);
    Pump();
    const std::vector<int> ink = IndicatorInk(Tree(), 3);
    ASSERT_EQ(ink.size(), 3u);
    std::vector<int> marked;
    for (int row = 0; row < 3; ++row)
      if (ink[static_cast<size_t>(row)] > 0) marked.push_back(row);
    EXPECT_EQ(marked, std::vector<int>{current})
        << "ink per row: " << ink[0] << " " << ink[1] << " " << ink[2];
  }
}

TEST(GridErrorBox, TextEndsTheMessageWithOneFullStop) {
  const std::string tail =
      "\n\nPress OK to ignore and risk data corruption.\nPress Cancel to kill the program.";
  struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"database is locked", "database is locked."},
      {"Transaction already active.", "Transaction already active."},
      {"ends with a blank ", "ends with a blank ."},
      {"...", "..."},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DefaultErrorBoxText(c.message), c.shown + tail) << "message: " << c.message;
}

}  // namespace

namespace {

TEST_F(GridTest, DoubleClickOnATitleEdits) {
  StartProgram(kSeed);
  GList* all = gtk_tree_view_get_columns(Tree());
  std::vector<GtkTreeViewColumn*> columns;
  for (GList* l = all; l; l = l->next) columns.push_back(static_cast<GtkTreeViewColumn*>(l->data));
  g_list_free(all);
  ASSERT_EQ(columns.size(), 6u);  // indicator, the four fields, filler
  struct {
    const char* title;
    GtkTreeViewColumn* column;
  } cases[] = {
      {"indicator", columns[0]}, {"call", columns[2]},   {"qsl_via", columns[3]},
      {"date_to", columns[4]},   {"filler", columns[5]},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::string caption;
    AnswerNextDialog([&](Gtk::Window& w) {
      caption = w.get_title();
      FindButton(w, "Cancel")->clicked();
    });
    GtkButton* title = GTK_BUTTON(c.column->button);
    GdkWindow* window = gtk_button_get_event_window(title);
    ASSERT_TRUE(window != nullptr);
    GtkAllocation allocation;
    gtk_widget_get_allocation(GTK_WIDGET(title), &allocation);
    double x = allocation.width / 2.0, y = allocation.height / 2.0;
    SendButton(window, GDK_BUTTON_PRESS, x, y);
    SendButton(window, GDK_2BUTTON_PRESS, x, y);
    SendButton(window, GDK_BUTTON_RELEASE, x, y);
    ASSERT_TRUE(WaitFor([&] { return !caption.empty(); }));
    EXPECT_EQ(caption, "Edit QSL manager");
  }
}

TEST_F(GridTest, AVeryLongTextIsShownCutWhileTheQueryKeepsItWhole) {
  // "A" and five million "Ä": 10,000,001 bytes; the display limit falls
  // inside an "Ä".
  StartProgram(
      "insert into qslmgrs(call,qsl_via,date_to) "
      "values('A' || replace(hex(zeroblob(2500000)),'0','Ä'),'W3LPL','1.1.14');");
  const std::vector<std::string> rows = GridRows();
  ASSERT_EQ(rows.size(), 1u);
  const std::string shown = rows[0].substr(0, rows[0].find('|'));
  EXPECT_LE(shown.size(), kCellDisplayBytes);
  EXPECT_GT(shown.size(), kCellDisplayBytes - 4);
  EXPECT_TRUE(g_utf8_validate(shown.data(), static_cast<gssize>(shown.size()), nullptr));
  const std::string whole = dmData->qMain->Fields(1).AsString();
  EXPECT_EQ(whole.size(), 10000001u);
  EXPECT_EQ(whole.compare(0, shown.size(), shown), 0);
  // The search finds the entry by its whole text.
  EXPECT_TRUE(dmData->FindRecord("CALL", TSearchValue(whole), true));
}

TEST_F(GridTest, AGridFreedBeforeItsDataSourceExistsIsNeverBoundToIt) {
  // The window's grid asks for the data module's data source by name; freed
  // before the module exists, it must not be bound when the module comes.
  { TfrmMain early; }
  StartProgram(kSeed);
  EXPECT_EQ(GridRows().size(), 3u);
  frmMain->RefreshGrid();
  StopProgram();  // the data source tells its grids that it goes
}

}  // namespace
