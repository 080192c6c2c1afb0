// A dataset: a table of rows with a cursor, read by the controls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Field.h"
#include "platform/db/RowBuffer.h"

class TDataSource;

// A table of rows held in one compact buffer, with a cursor. Subclasses fill
// the rows (a query fetches them from SQLite as they are needed).
class TDataSet {
 public:
  explicit TDataSet(std::string name) : name_(std::move(name)) {}
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  const std::string& Name() const { return name_; }
  bool Active() const { return active_; }
  virtual void Open() = 0;
  virtual void Close() = 0;

  // Fields by position ("List index (%d) out of bounds" outside them; a closed
  // dataset has no fields) and by name without regard to ASCII case.
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField& Fields(int index);
  TField* FindField(std::string_view name);
  // Name + " : Field not found : \"" + name + "\"" when there is none.
  TField& FieldByName(std::string_view name);

  // Cursor. First and Next fail with "Operation cannot be performed on an
  // inactive dataset" on a closed dataset. Next past the last row sets EOF and
  // leaves the cursor on the last row; an empty dataset is at EOF at once.
  void First();
  void Next();
  bool Eof() const { return eof_; }
  // Zero-based current row; -1 when the dataset holds no rows.
  std::int64_t RecNo() const { return current_; }
  // Moves the cursor to a row (the grid's selection). Clears EOF.
  void MoveTo(std::int64_t row);

  // Rows. Whatever fails while rows are fetched (SQLite's error, a damaged
  // file, memory) closes the dataset before the error is passed on: the
  // controls are told, fields and rows are dropped, so that nothing can act
  // on part of the rows.
  // Fetches every remaining row when asked for the count.
  std::int64_t RecordCount();
  // Rows fetched so far, without fetching more.
  std::int64_t FetchedCount() const { return rows_.Count(); }
  // Fetches rows up to and including the given one; false when there is none.
  bool EnsureRow(std::int64_t row);

  // Reading a cell of a fetched row ("List index (%d) out of bounds" for a
  // row or column outside them).
  bool CellIsNull(std::int64_t row, int column) const;
  std::string_view CellText(std::int64_t row, int column) const;

  // Counted suspension of the attached controls. When the last resumption
  // brings the count to zero and the dataset is open, the controls are told
  // once that the dataset changed and then show the current row.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }

  // Runs after every successful opening, after the controls were told.
  std::function<void(TDataSet&)> AfterOpen;

  // Data sources attached to this dataset (maintained by TDataSource).
  void AttachSource(TDataSource* source);
  void DetachSource(TDataSource* source);

 protected:
  using CellType = RowBuffer::CellType;
  struct ColumnDef {
    std::string Name;
    TFieldType Type;
  };
  // For subclasses: define the fields, append rows cell by cell, mark opened
  // or closed. FetchMore appends at least one row or returns false at the
  // end; it is called only through Fetch, which closes the dataset when it
  // fails.
  void DefineFields(const std::vector<ColumnDef>& defs);
  void AppendCell(CellType type, std::string_view bytes);
  virtual bool FetchMore() { return false; }
  bool Fetch();
  void SetOpened();  // active, cursor on the first row, controls told, AfterOpen
  void SetClosed();  // controls told, fields and rows dropped
  void ClearRows();
  int Width() const { return fields_.empty() ? 1 : static_cast<int>(fields_.size()); }
  CellType TypeOf(std::int64_t row, int column) const;

 private:
  void RequireActive() const;
  void RequireCell(std::int64_t row, int column) const;
  void PlaceOnFirstRow();
  void NotifyRecordChanged();

  std::string name_;
  bool active_ = false;
  bool eof_ = true;
  std::int64_t current_ = -1;
  int disableCount_ = 0;
  std::vector<TField> fields_;
  // The last name FindField found, and the index of its field (-1: none).
  std::string lastAsked_;
  int lastFound_ = -1;
  RowBuffer rows_;
  std::vector<TDataSource*> sources_;

  friend class TField;
  friend class TMemDataset;  // copies another dataset's cells with their types
};
