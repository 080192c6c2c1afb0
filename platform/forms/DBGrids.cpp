#include "platform/forms/DBGrids.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cmath>

#include "platform/db/DataLinks.h"
#include "platform/forms/Controls.h"
#include "platform/forms/RowModel.h"
#include "platform/rtl/ExceptionHook.h"
#include "platform/rtl/FlagGuard.h"
#include "platform/rtl/SysUtils.h"

// ---- TColumn --------------------------------------------------------------

TColumn::TColumn(int index, std::string fieldName, GtkTreeViewColumn* column)
    : index_(index), fieldName_(std::move(fieldName)), column_(column) {}

std::string TColumn::Title() const {
  const gchar* title = gtk_tree_view_column_get_title(column_);
  return title ? title : "";
}

bool TColumn::Visible() const {
  return gtk_tree_view_column_get_visible(column_);
}
void TColumn::SetVisible(bool visible) {
  gtk_tree_view_column_set_visible(column_, visible);
}

int TColumn::Width() const {
  int width = gtk_tree_view_column_get_width(column_);
  return width > 0 ? width : gtk_tree_view_column_get_fixed_width(column_);
}

void TColumn::SetWidth(int width) {
  gtk_tree_view_column_set_fixed_width(column_, std::max(width, 1));
}

// ---- TDBGrid --------------------------------------------------------------

namespace {

void IndicatorCell(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel* model,
                   GtkTreeIter* iter, gpointer data) {
  auto* grid = static_cast<TDBGrid*>(data);
  GtkTreePath* path = gtk_tree_model_get_path(model, iter);
  int row = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);
  TDataSet* dataSet = grid->DataSource() ? grid->DataSource()->DataSet() : nullptr;
  bool current = dataSet && dataSet->Active() && dataSet->RecNo() == row;
  g_object_set(cell, "text", current ? "\xE2\x96\xB6" : "", nullptr);
}

// Columns are never dropped in front of the indicator nor behind the filler.
gboolean ColumnDropAllowed(GtkTreeView*, GtkTreeViewColumn*, GtkTreeViewColumn* previous,
                           GtkTreeViewColumn* next, gpointer) {
  return previous != nullptr && next != nullptr;
}

}  // namespace

TDBGrid::TDBGrid(GtkWidget* gridWidget) : widget_(gridWidget) {
  tree_ = GTK_TREE_VIEW(gtk_tree_view_new());
  gtk_tree_view_set_fixed_height_mode(tree_, TRUE);
  gtk_tree_view_set_enable_search(tree_, FALSE);
  gtk_tree_view_set_headers_visible(tree_, TRUE);
  gtk_tree_view_set_headers_clickable(tree_, TRUE);
  // Lines between rows and between columns. The tree view would stroke each
  // column line over the height of all rows, whatever the exposed area, which
  // costs a tenth of a second per redraw with 100,000 rows; the grid draws
  // those lines itself over the exposed rows only (DrawColumnLines).
  gtk_tree_view_set_grid_lines(tree_, GTK_TREE_VIEW_GRID_LINES_HORIZONTAL);
  gtk_tree_view_set_column_drag_function(tree_, ColumnDropAllowed, nullptr, nullptr);
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(tree_), GTK_SELECTION_SINGLE);

  indicator_ = gtk_tree_view_column_new();
  gtk_tree_view_column_set_sizing(indicator_, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(indicator_, 16);
  GtkCellRenderer* mark = gtk_cell_renderer_text_new();
  g_object_set(mark, "xalign", 0.5, nullptr);
  gtk_tree_view_column_pack_start(indicator_, mark, TRUE);
  gtk_tree_view_column_set_cell_data_func(indicator_, mark, IndicatorCell, this, nullptr);
  gtk_tree_view_append_column(tree_, indicator_);

  // The toolkit widens the last column to the grid's edge; an empty column
  // behind the data columns takes that room, so theirs keep their widths.
  filler_ = gtk_tree_view_column_new();
  gtk_tree_view_column_set_sizing(filler_, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(filler_, 1);
  gtk_tree_view_column_set_expand(filler_, TRUE);
  gtk_tree_view_column_pack_start(filler_, gtk_cell_renderer_text_new(), TRUE);
  gtk_tree_view_append_column(tree_, filler_);
  ListenToTitle(indicator_);
  ListenToTitle(filler_);

  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(widget_), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(widget_), GTK_SHADOW_NONE);
  gtk_container_add(GTK_CONTAINER(widget_), GTK_WIDGET(tree_));
  gtk_widget_show(GTK_WIDGET(tree_));

  g_signal_connect(tree_, "cursor-changed", G_CALLBACK(+[](GtkTreeView*, gpointer self) {
                     Guarded([self] { static_cast<TDBGrid*>(self)->UserMovedCursor(); });
                   }),
                   this);
  g_signal_connect(tree_, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                     bool stop = false;
                     Guarded([&] { stop = static_cast<TDBGrid*>(self)->OnButtonPress(event); });
                     return stop;
                   }),
                   this);
  g_signal_connect(tree_, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
                     bool stop = false;
                     Guarded([&] { stop = static_cast<TDBGrid*>(self)->OnKeyPress(event); });
                     return stop;
                   }),
                   this);
  g_signal_connect_after(tree_, "expose-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventExpose* event, gpointer self) {
                           Guarded([&] { static_cast<TDBGrid*>(self)->OnExposed(event); });
                           return FALSE;
                         }),
                         this);
  g_signal_connect(tree_, "map", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     Guarded([self] {
                       auto* grid = static_cast<TDBGrid*>(self);
                       if (grid->rowsPending_) grid->AttachRows();
                     });
                   }),
                   this);

  if (const char* name = DBGridDataSourceName(widget_); name && *name)
    sourceRequest_ = RequestDataSource(name, [this](TDataSource* source) {
      sourceRequest_ = 0;
      SetDataSource(source);
    });
}

TDBGrid::~TDBGrid() {
  // A grid freed before its data source exists must not be bound to it later.
  if (sourceRequest_) WithdrawRequest(sourceRequest_);
  if (source_) source_->RemoveLink(this);
}

std::vector<GtkTreeViewColumn*> TDBGrid::VisibleColumns() const {
  std::vector<GtkTreeViewColumn*> visible;
  GList* all = gtk_tree_view_get_columns(tree_);
  for (GList* l = all; l; l = l->next) {
    auto* column = static_cast<GtkTreeViewColumn*>(l->data);
    if (gtk_tree_view_column_get_visible(column)) visible.push_back(column);
  }
  g_list_free(all);
  return visible;
}

void TDBGrid::SetDataSource(TDataSource* source) {
  if (source_) source_->RemoveLink(this);
  source_ = nullptr;
  if (source) {
    // Linked first: a grid that the source does not know of would keep the
    // source's address after it is freed.
    source->AddLink(this);
    source_ = source;
    TDataSet* dataSet = source_->DataSet();
    if (dataSet && dataSet->Active()) ActiveChanged(true);
  }
}

TColumn& TDBGrid::Columns(int index) {
  if (index < 0 || index >= ColumnCount()) RaiseListIndexError(index);
  return *columns_[static_cast<size_t>(index)];
}

void TDBGrid::ActiveChanged(bool active) {
  RemoveColumns();
  if (!active) return;
  BuildColumns();
  if (gtk_widget_get_mapped(GTK_WIDGET(tree_)))
    AttachRows();
  else
    rowsPending_ = true;  // the rows are fetched when the grid is first shown
}

void TDBGrid::BuildColumns() {
  TDataSet* dataSet = source_->DataSet();
  for (int i = 0; i < dataSet->FieldCount(); ++i) {
    GtkCellRenderer* renderer = gtk_cell_renderer_text_new();
    g_object_set(renderer, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    const std::string& name = dataSet->Fields(i).FieldName();
    GtkTreeViewColumn* column = gtk_tree_view_column_new_with_attributes(
        ValidUtf8ForDisplay(name).c_str(), renderer, "text", i, nullptr);
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(column, kDefaultColumnWidth);
    gtk_tree_view_column_set_resizable(column, TRUE);
    gtk_tree_view_column_set_reorderable(column, TRUE);
    // The title is the field's name as it stands: an underscore is no mnemonic.
    GtkWidget* title = gtk_label_new(ValidUtf8ForDisplay(name).c_str());
    gtk_widget_show(title);
    gtk_tree_view_column_set_widget(column, title);
    gtk_tree_view_insert_column(tree_, column, i + 1);  // after the indicator, before the filler
    ListenToTitle(column);
    columns_.push_back(std::make_unique<TColumn>(i, name, column));
  }
}

void TDBGrid::RemoveColumns() {
  rowsPending_ = false;
  syncing_ = true;
  gtk_tree_view_set_model(tree_, nullptr);
  syncing_ = false;
  for (auto& column : columns_) gtk_tree_view_remove_column(tree_, column->TreeColumn());
  columns_.clear();
}

void TDBGrid::AttachRows() {
  rowsPending_ = false;
  TDataSet* dataSet = source_ ? source_->DataSet() : nullptr;
  if (!dataSet || !dataSet->Active()) return;
  std::int64_t rows = dataSet->RecordCount();
  GtkTreeModel* model = RowModelNew(dataSet, rows, dataSet->FieldCount());
  syncing_ = true;
  gtk_tree_view_set_model(tree_, model);
  syncing_ = false;
  g_object_unref(model);
  ShowCurrentRow();
}

int TDBGrid::RowsShown() const {
  GtkTreeModel* model = gtk_tree_view_get_model(tree_);
  return model ? gtk_tree_model_iter_n_children(model, nullptr) : 0;
}

int TDBGrid::SelectedRow() const {
  GtkTreeModel* model = nullptr;
  GtkTreeIter iter;
  if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(tree_), &model, &iter))
    return -1;
  GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
  int row = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);
  return row;
}

void TDBGrid::ShowCurrentRow() {
  TDataSet* dataSet = source_ ? source_->DataSet() : nullptr;
  GtkTreeModel* model = gtk_tree_view_get_model(tree_);
  if (!dataSet || !model || !dataSet->Active()) return;
  std::int64_t row = dataSet->RecNo();
  if (row < 0 || row >= RowsShown()) return;
  GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<gint>(row), -1);
  GtkTreeViewColumn* focusColumn = nullptr;
  gtk_tree_view_get_cursor(tree_, nullptr, &focusColumn);
  syncing_ = true;
  gtk_tree_view_set_cursor(tree_, path, focusColumn, FALSE);
  syncing_ = false;
  gtk_tree_path_free(path);
  gtk_widget_queue_draw(GTK_WIDGET(tree_));
}

void TDBGrid::RecordChanged() {
  if (!syncing_) ShowCurrentRow();
}

void TDBGrid::DataSourceFreed() {
  RemoveColumns();
  source_ = nullptr;
}

void TDBGrid::DataSetChanged() {
  ShowCurrentRow();
}

void TDBGrid::UserMovedCursor() {
  if (syncing_) return;
  TDataSet* dataSet = source_ ? source_->DataSet() : nullptr;
  if (!dataSet || !dataSet->Active()) return;
  GtkTreePath* path = nullptr;
  gtk_tree_view_get_cursor(tree_, &path, nullptr);
  if (!path) return;
  int row = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);
  TFlagGuard syncing(syncing_);
  dataSet->MoveTo(row);
  gtk_widget_queue_draw(GTK_WIDGET(tree_));
}

void TDBGrid::ListenToTitle(GtkTreeViewColumn* column) {
  // A title that is not clickable swallows every click, double clicks too.
  gtk_tree_view_column_set_clickable(column, TRUE);
  GtkWidget* button = column->button;
  if (!button) return;
  // A click on a title does not take the keyboard focus.
  gtk_button_set_focus_on_click(GTK_BUTTON(button), FALSE);
  g_signal_connect(button, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                     if (event->type != GDK_2BUTTON_PRESS || event->button != 1) return FALSE;
                     Guarded([self] { static_cast<TDBGrid*>(self)->EmitDoubleClick(); });
                     return TRUE;
                   }),
                   this);
}

void TDBGrid::EmitDoubleClick() {
  g_signal_emit_by_name(widget_, "dbl-click");
}

bool TDBGrid::OnButtonPress(GdkEventButton* event) {
  if (event->type != GDK_2BUTTON_PRESS || event->button != 1) return false;
  // A double click on a column border, where a drag resizes the column,
  // neither edits nor sizes the column.
  GList* columns = gtk_tree_view_get_columns(tree_);
  bool onBorder = false;
  for (GList* l = columns; l && !onBorder; l = l->next) {
    auto* column = static_cast<GtkTreeViewColumn*>(l->data);
    onBorder = column->window && event->window == column->window;
  }
  g_list_free(columns);
  if (onBorder) return true;
  EmitDoubleClick();
  return true;
}

bool TDBGrid::OnKeyPress(GdkEventKey* event) {
  if (event->keyval != GDK_Tab && event->keyval != GDK_ISO_Left_Tab && event->keyval != GDK_KP_Tab)
    return false;
  bool back = event->keyval == GDK_ISO_Left_Tab || (event->state & GDK_SHIFT_MASK);
  // Tab moves across the visible columns and wraps to the next or previous
  // row; it never leaves the grid.
  std::vector<GtkTreeViewColumn*> order = VisibleColumns();
  std::erase_if(order, [this](GtkTreeViewColumn* c) { return c == indicator_ || c == filler_; });
  int rows = RowsShown();
  if (order.empty() || rows == 0) return true;
  GtkTreePath* path = nullptr;
  GtkTreeViewColumn* focus = nullptr;
  gtk_tree_view_get_cursor(tree_, &path, &focus);
  int row = path ? gtk_tree_path_get_indices(path)[0] : 0;
  if (path) gtk_tree_path_free(path);
  int at = -1;
  for (size_t i = 0; i < order.size(); ++i)
    if (order[i] == focus) at = static_cast<int>(i);
  int count = static_cast<int>(order.size());
  if (!back) {
    if (at + 1 < count) {
      ++at;
    } else if (row + 1 < rows) {
      ++row;
      at = 0;
    }
  } else {
    if (at > 0) {
      --at;
    } else if (row > 0) {
      --row;
      at = count - 1;
    } else {
      at = 0;
    }
  }
  GtkTreePath* target = gtk_tree_path_new_from_indices(row, -1);
  gtk_tree_view_set_cursor(tree_, target, order[static_cast<size_t>(std::max(at, 0))], FALSE);
  gtk_tree_path_free(target);
  return true;
}

// The column lines as the tree view draws them for GTK_TREE_VIEW_GRID_LINES_BOTH:
// at the right edge of every visible column but the last, in the style's
// grid-line width and dash pattern, from the top of the rows' window down to
// the height of all rows, here cut to the exposed area.
void TDBGrid::DrawColumnLines(GdkEventExpose* event) {
  const int rows = RowsShown();
  if (rows == 0) return;
  GdkRectangle last;
  GtkTreePath* path = gtk_tree_path_new_from_indices(rows - 1, -1);
  gtk_tree_view_get_background_area(tree_, path, nullptr, &last);
  gtk_tree_path_free(path);
  GtkAdjustment* vadj = gtk_tree_view_get_vadjustment(tree_);
  const int dy = vadj ? static_cast<int>(gtk_adjustment_get_value(vadj)) : 0;
  const int height = last.y + last.height + dy;

  gint lineWidth = 1;
  gchar* pattern = nullptr;
  gtk_widget_style_get(GTK_WIDGET(tree_), "grid-line-width", &lineWidth, "grid-line-pattern",
                       &pattern, nullptr);
  double dashes[2] = {0, 0};
  if (pattern) {
    dashes[0] = static_cast<guchar>(pattern[0]);
    dashes[1] = dashes[0] ? static_cast<guchar>(pattern[1]) : 0;
    g_free(pattern);
  }
  // Whole dash periods past the exposed area keep the pattern where it was.
  const double period = std::max(1.0, dashes[0] + dashes[1]);
  const int bottom = event->area.y + event->area.height;
  const int end = std::min<double>(height, (std::floor(bottom / period) + 2) * period);

  const std::vector<GtkTreeViewColumn*> visible = VisibleColumns();
  cairo_t* cr = gdk_cairo_create(event->window);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, lineWidth);
  if (dashes[0]) cairo_set_dash(cr, dashes, 2, 0.5);
  int x = 0;
  for (std::size_t i = 0; i + 1 < visible.size(); ++i) {
    x += gtk_tree_view_column_get_width(visible[i]);
    // Each line stroked on its own, so every one starts its dashes at the top.
    cairo_move_to(cr, x - 1 + 0.5, 0 + 0.5);
    cairo_line_to(cr, x - 1 + 0.5, end + 0.5);
    cairo_stroke(cr);
  }
  cairo_destroy(cr);
}

void TDBGrid::OnExposed(GdkEventExpose* event) {
  if (event->window != gtk_tree_view_get_bin_window(tree_)) return;
  DrawColumnLines(event);
  if (columns_.empty()) return;
  GtkTreePath *first = nullptr, *last = nullptr;
  if (!gtk_tree_view_get_visible_range(tree_, &first, &last)) return;
  int from = gtk_tree_path_get_indices(first)[0], to = gtk_tree_path_get_indices(last)[0];
  gtk_tree_path_free(first);
  gtk_tree_path_free(last);
  // A column's left edge in the rows' window: the widths of the visible
  // columns before it. The handler gets it less the horizontal scroll, in the
  // grid's own coordinates.
  GtkAdjustment* hadj = gtk_tree_view_get_hadjustment(tree_);
  int scroll = hadj ? static_cast<int>(gtk_adjustment_get_value(hadj)) : 0;
  struct Placed {
    TColumn* column;
    int left, width;
  };
  std::vector<Placed> placed;
  int x = 0;
  for (GtkTreeViewColumn* column : VisibleColumns()) {
    const int width = gtk_tree_view_column_get_width(column);
    for (auto& c : columns_)
      if (c->TreeColumn() == column) placed.push_back({c.get(), x, width});
    x += width;
  }
  for (int row = from; row <= to; ++row) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    GdkRectangle area;
    gtk_tree_view_get_background_area(tree_, path, nullptr, &area);
    gtk_tree_path_free(path);
    for (const Placed& p : placed) {
      // Only the cells painted now: a column scrolled out of view, or outside
      // the area being redrawn, raises nothing.
      GdkRectangle cell{p.left, area.y, p.width, area.height};
      if (gdk_region_rect_in(event->region, &cell) == GDK_OVERLAP_RECTANGLE_OUT) continue;
      TDrawCellInfo info;
      info.Rect = {p.left - scroll, area.y, p.left - scroll + p.width, area.y + area.height};
      info.DataCol = p.column->Index();
      info.Column = p.column;
      g_signal_emit_by_name(widget_, "draw-column-cell", &info);
    }
  }
}
