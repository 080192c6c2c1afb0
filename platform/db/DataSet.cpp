#include "platform/db/DataSet.h"

#include <algorithm>

#include "platform/db/DataSource.h"
#include "platform/db/DatabaseError.h"
#include "platform/rtl/ForEachMember.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TryFinally.h"

TDataSet::~TDataSet() {
  std::vector<TDataSource*> sources;
  sources.swap(sources_);
  for (TDataSource* source : sources) source->SetDataSet(nullptr);
}

TField& TDataSet::Fields(int index) {
  if (index < 0 || index >= FieldCount()) RaiseListIndexError(index);
  return fields_[static_cast<size_t>(index)];
}

TField* TDataSet::FindField(std::string_view name) {
  // A walk over the rows asks for the same name at every row.
  if (lastFound_ >= 0 && name == lastAsked_) return &fields_[static_cast<size_t>(lastFound_)];
  for (TField& field : fields_)
    if (SameTextAscii(field.FieldName(), name)) {
      lastAsked_.assign(name);
      lastFound_ = field.Index();
      return &field;
    }
  return nullptr;
}

TField& TDataSet::FieldByName(std::string_view name) {
  if (TField* field = FindField(name)) return *field;
  throw EDatabaseError(name_ + " : Field not found : \"" + std::string(name) + "\"");
}

void TDataSet::RequireActive() const {
  if (!active_) throw EDatabaseError("Operation cannot be performed on an inactive dataset");
}

// The cursor on the first row, or nowhere and at the end on an empty dataset.
void TDataSet::PlaceOnFirstRow() {
  const bool any = EnsureRow(0);
  current_ = any ? 0 : -1;
  eof_ = !any;
}

void TDataSet::First() {
  RequireActive();
  PlaceOnFirstRow();
  NotifyRecordChanged();
}

void TDataSet::Next() {
  RequireActive();
  if (current_ >= 0 && EnsureRow(current_ + 1)) {
    ++current_;
    eof_ = false;
    NotifyRecordChanged();
  } else {
    eof_ = true;
  }
}

void TDataSet::MoveTo(std::int64_t row) {
  RequireActive();
  if (row < 0 || !EnsureRow(row)) RaiseListIndexError(row);
  current_ = row;
  eof_ = false;
  NotifyRecordChanged();
}

std::int64_t TDataSet::RecordCount() {
  while (Fetch()) {
  }
  return FetchedCount();
}

bool TDataSet::EnsureRow(std::int64_t row) {
  if (row < 0) return false;
  while (FetchedCount() <= row)
    if (!Fetch()) return false;
  return true;
}

// A row stored in part, or rows that stop short of the query's result, must
// never stay readable: the dataset closes (which also drops the half-built
// row) before the failure goes on to its handler.
bool TDataSet::Fetch() {
  try {
    return FetchMore();
  } catch (...) {
    Close();
    throw;
  }
}

void TDataSet::RequireCell(std::int64_t row, int column) const {
  if (row < 0 || row >= FetchedCount()) RaiseListIndexError(row);
  if (column < 0 || column >= FieldCount()) RaiseListIndexError(column);
}

bool TDataSet::CellIsNull(std::int64_t row, int column) const {
  return TypeOf(row, column) == CellType::Null;
}

std::string_view TDataSet::CellText(std::int64_t row, int column) const {
  RequireCell(row, column);
  return rows_.Text(row, column);
}

TDataSet::CellType TDataSet::TypeOf(std::int64_t row, int column) const {
  RequireCell(row, column);
  return rows_.TypeOf(row, column);
}

void TDataSet::DisableControls() {
  ++disableCount_;
}

void TDataSet::EnableControls() {
  if (disableCount_ == 0) return;
  if (--disableCount_ == 0 && active_)
    ForEachMember(sources_, [](TDataSource* source) { source->NotifyDataSetChanged(); });
}

void TDataSet::NotifyRecordChanged() {
  if (ControlsDisabled()) return;
  ForEachMember(sources_, [](TDataSource* source) { source->NotifyRecordChanged(); });
}

void TDataSet::AttachSource(TDataSource* source) {
  if (std::find(sources_.begin(), sources_.end(), source) == sources_.end())
    sources_.push_back(source);
}

void TDataSet::DetachSource(TDataSource* source) {
  std::erase(sources_, source);
}

// All fields or, should building them fail, none.
void TDataSet::DefineFields(const std::vector<ColumnDef>& defs) {
  std::vector<TField> fields;
  fields.reserve(defs.size());
  for (const ColumnDef& def : defs)
    fields.emplace_back(*this, static_cast<int>(fields.size()), def.Name, def.Type);
  ClearRows();
  fields_.swap(fields);
  lastFound_ = -1;
}

void TDataSet::AppendCell(CellType type, std::string_view bytes) {
  rows_.AddCell(type, bytes);
  if (rows_.PendingCells() == Width() && !rows_.EndRow())
    throw EDatabaseError(name_ + " : the rows exceed the buffer's size");
}

// An opening that fails before it is complete (a control that fetches the
// rest of the rows and meets a damaged page, say) leaves the dataset closed.
void TDataSet::SetOpened() {
  try {
    active_ = true;
    PlaceOnFirstRow();
    ForEachMember(sources_, [](TDataSource* source) { source->NotifyActiveChanged(true); });
  } catch (...) {
    Close();
    throw;
  }
  if (AfterOpen) AfterOpen(*this);
}

void TDataSet::SetClosed() {
  const bool wasActive = active_;
  active_ = false;
  current_ = -1;
  eof_ = true;
  // The controls are told while the rows they show are still there; the
  // fields and rows go whatever a control does.
  TryFinally(
      [&] {
        if (wasActive)
          ForEachMember(sources_, [](TDataSource* source) { source->NotifyActiveChanged(false); });
      },
      [&] {
        fields_.clear();
        lastFound_ = -1;
        ClearRows();
      });
}

void TDataSet::ClearRows() {
  rows_.Clear();
  current_ = -1;
  eof_ = true;
}
