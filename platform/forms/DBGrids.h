// The data-aware grid: a GtkTreeView that shows the rows of the dataset of
// its data source through a model reading the dataset's row buffer, with one
// column per field built at every opening and removed at every closing.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DB.h"
#include "platform/forms/Events.h"

class TDBGrid;

class TColumn {
 public:
  TColumn(int index, std::string fieldName, GtkTreeViewColumn* column);
  int Index() const { return index_; }
  const std::string& FieldName() const { return fieldName_; }
  std::string Title() const;
  bool Visible() const;
  void SetVisible(bool visible);
  int Width() const;
  void SetWidth(int width);
  GtkTreeViewColumn* TreeColumn() const { return column_; }

 private:
  int index_;
  std::string fieldName_;
  GtkTreeViewColumn* column_;
};

class TDBGrid : public TDataLink {
 public:
  // Width of a column built at an opening of the dataset.
  static constexpr int kDefaultColumnWidth = 120;

  explicit TDBGrid(GtkWidget* gridWidget);
  ~TDBGrid() override;
  TDBGrid(const TDBGrid&) = delete;
  TDBGrid& operator=(const TDBGrid&) = delete;

  void SetDataSource(TDataSource* source);
  TDataSource* DataSource() const { return source_; }

  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  // "List index (%d) out of bounds" outside the columns.
  TColumn& Columns(int index);

  GtkWidget* Widget() const { return widget_; }
  GtkTreeView* TreeView() const { return tree_; }
  // The row the grid shows as current, or -1.
  int SelectedRow() const;
  int RowsShown() const;

  // TDataLink
  void ActiveChanged(bool active) override;
  void RecordChanged() override;
  void DataSetChanged() override;
  void DataSourceFreed() override;

 private:
  // The tree view's visible columns in display order, indicator and filler
  // included.
  std::vector<GtkTreeViewColumn*> VisibleColumns() const;
  void BuildColumns();
  void RemoveColumns();
  void AttachRows();
  void ShowCurrentRow();
  void UserMovedCursor();
  bool OnButtonPress(GdkEventButton* event);
  bool OnKeyPress(GdkEventKey* event);
  void OnExposed(GdkEventExpose* event);
  void DrawColumnLines(GdkEventExpose* event);
  // A double click on a column's title runs the double-click event like one
  // on a row.
  void ListenToTitle(GtkTreeViewColumn* column);
  void EmitDoubleClick();

  GtkWidget* widget_;
  GtkTreeView* tree_;
  GtkTreeViewColumn* indicator_;
  GtkTreeViewColumn* filler_;  // takes the room right of the last column
  TDataSource* source_ = nullptr;
  std::uint64_t sourceRequest_ = 0;  // a pending request for the named data source
  std::vector<std::unique_ptr<TColumn>> columns_;
  bool rowsPending_ = false;
  bool syncing_ = false;
};
