/*
 * Holds the dataset layer: fields read cells of their dataset's current row, a dataset keeps its
 * fetched rows packed in a RowBuffer and moves a cursor over them, and data sources relay a
 * dataset's changes to their links. Rows arrive through AppendCell, one cell at a time, and are
 * read lazily: EnsureRow calls FetchMore until the wanted row is loaded. While DisableControls is
 * in force, cursor moves notify no source, and the matching EnableControls sends one
 * dataset-changed notice instead. TMemDataset fills itself by copying the cells of another
 * dataset.
 */
#include "platform/db/DB.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "platform/rtl/ForEachMember.h"

// --- TField -----------------------------------------------------------------

bool TField::IsNull() const {
  // With no current row (-1, after a close or on an empty dataset), the field reads as NULL.
  const std::int64_t row = dataSet_->RecNo();
  return row < 0 || dataSet_->CellIsNull(row, index_);
}

// The view points into the dataset's row storage, so it is valid only until the rows are cleared
// by a close or by redefining the fields.
std::string_view TField::AsStringView() const {
  const std::int64_t row = dataSet_->RecNo();
  if (row < 0) return {};
  return dataSet_->CellText(row, index_);
}

std::string TField::AsString() const {
  return std::string(AsStringView());
}

// Empty text gives 0 and "42" gives 42. For "3.9" the integer parse stops at '.', so the double
// parse gives 3.9, truncated to 3 ("-2.5" gives -2). "abc" raises EConvertError.
std::int64_t TField::AsLargeInt() const {
  const std::string_view text = AsStringView();
  if (text.empty()) return 0;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc() && end == text.data() + text.size()) return value;
  // A real number stored in the cell: its whole part.
  double real = 0;
  auto [rend, rec] = std::from_chars(text.data(), text.data() + text.size(), real);
  // The upper bound is strict because int64 max rounds up to 2^63 as a double, and casting 2^63
  // would overflow.
  if (rec == std::errc() && rend == text.data() + text.size() &&
      real >= static_cast<double>(std::numeric_limits<std::int64_t>::min()) &&
      real < static_cast<double>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(real);
  throw EConvertError("\"" + std::string(text) + "\" is an invalid integer");
}

// --- TDataSource ------------------------------------------------------------

TDataSource::~TDataSource() {
  // Links learn the source is gone before the list is emptied, then the source leaves its dataset.
  ForEachMember(links_, [](TDataLink* link) { link->DataSourceFreed(); });
  links_.clear();
  SetDataSet(nullptr);
}

// Setting the same dataset again returns early, so it is never detached and attached twice.
void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet_) dataSet_->DetachSource(this);
  dataSet_ = dataSet;
  if (dataSet_) dataSet_->AttachSource(this);
}

// A link already present is not added again, so it gets each notice once.
void TDataSource::AddLink(TDataLink* link) {
  if (std::find(links_.begin(), links_.end(), link) == links_.end()) links_.push_back(link);
}

void TDataSource::RemoveLink(TDataLink* link) {
  std::erase(links_, link);
}

void TDataSource::NotifyActiveChanged(bool active) {
  ForEachMember(links_, [active](TDataLink* link) { link->ActiveChanged(active); });
}

void TDataSource::NotifyRecordChanged() {
  ForEachMember(links_, [](TDataLink* link) { link->RecordChanged(); });
}

void TDataSource::NotifyDataSetChanged() {
  ForEachMember(links_, [](TDataLink* link) { link->DataSetChanged(); });
}

// --- TDataSet ---------------------------------------------------------------

TDataSet::~TDataSet() {
  // The list is swapped out first because SetDataSet calls DetachSource, which erases from
  // sources_; erasing from the vector being iterated would break the loop.
  std::vector<TDataSource*> sources;
  sources.swap(sources_);
  for (TDataSource* source : sources) source->SetDataSet(nullptr);
}

TField& TDataSet::Fields(int index) {
  if (index < 0 || index >= FieldCount()) RaiseListIndexError(index);
  return fields_[static_cast<size_t>(index)];
}

// The cache hits only on the exact bytes last asked; a differently cased name takes the
// case-insensitive scan. A miss leaves the cache as it was, and DefineFields and SetClosed reset
// it.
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

// On the last row, Next sets eof_ and stays there without a notice. On an empty dataset (current_
// -1) it only sets eof_.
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

// A row past the end is found only after fetching as far as possible, then raises a list index
// error.
void TDataSet::MoveTo(std::int64_t row) {
  RequireActive();
  if (row < 0 || !EnsureRow(row)) RaiseListIndexError(row);
  current_ = row;
  eof_ = false;
  NotifyRecordChanged();
}

// Every remaining row is fetched first, so on a query not yet read through this costs a full
// fetch.
std::int64_t TDataSet::RecordCount() {
  while (FetchMore()) {
  }
  return FetchedCount();
}

// Example: asking for row 5 with 3 rows fetched calls FetchMore until 6 rows are loaded, or
// returns false when the source runs out.
bool TDataSet::EnsureRow(std::int64_t row) {
  if (row < 0) return false;
  while (FetchedCount() <= row)
    if (!FetchMore()) return false;
  return true;
}

bool TDataSet::CellIsNull(std::int64_t row, int column) const {
  return TypeOf(row, column) == CellType::Null;
}

std::string_view TDataSet::CellText(std::int64_t row, int column) const {
  return rows_.Text(row, column);
}

TDataSet::CellType TDataSet::TypeOf(std::int64_t row, int column) const {
  if (row < 0 || row >= FetchedCount() || column < 0 || column >= FieldCount())
    RaiseListIndexError(row < 0 || row >= FetchedCount() ? row : column);
  return rows_.TypeOf(row, column);
}

void TDataSet::DisableControls() {
  // Calls nest: each DisableControls needs its own EnableControls.
  ++disableCount_;
}

// An unmatched call does nothing. Only the call that brings the count to zero, on an active
// dataset, sends one dataset-changed notice, so a grid redraws once after a walk such as
// FindRecord.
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

// Fields get indexes in definition order, and any rows held under the old fields are dropped.
void TDataSet::DefineFields(const std::vector<ColumnDef>& defs) {
  ClearRows();
  fields_.clear();
  lastFound_ = -1;
  fields_.reserve(defs.size());
  for (const ColumnDef& def : defs)
    fields_.emplace_back(*this, static_cast<int>(fields_.size()), def.Name, def.Type);
}

void TDataSet::AppendCell(CellType type, std::string_view bytes) {
  // A row is committed once Width() cells have been appended. When the buffer has no room for it,
  // EDatabaseError is raised.
  if (!rows_.Append(type, bytes, Width()))
    throw EDatabaseError(name_ + " : the rows exceed the buffer's size");
}

// Active is set and the cursor placed before sources and the AfterOpen handler run, so both see an
// open dataset on its first row.
void TDataSet::SetOpened() {
  active_ = true;
  PlaceOnFirstRow();
  ForEachMember(sources_, [](TDataSource* source) { source->NotifyActiveChanged(true); });
  if (AfterOpen) AfterOpen(*this);
}

void TDataSet::SetClosed() {
  const bool wasActive = active_;
  active_ = false;
  current_ = -1;
  eof_ = true;
  // Sources hear of the close while the fields still exist; then fields and rows go.
  if (wasActive)
    ForEachMember(sources_, [](TDataSource* source) { source->NotifyActiveChanged(false); });
  fields_.clear();
  lastFound_ = -1;
  ClearRows();
}

void TDataSet::ClearRows() {
  rows_.Clear();
  current_ = -1;
  eof_ = true;
}

// --- TDataSet::RowBuffer ---------------------------------------------------

bool TDataSet::RowBuffer::Append(CellType type, std::string_view bytes, int width) {
  // The header byte keeps the type code in its low three bits and the size in its high five. Size
  // 31 marks a base-128 length that follows, low digit first. Example: 300 bytes gives header
  // code|248, then 172 (44|0x80), then 2; Decode gives 44 + (2<<7) = 300.
  const auto code = static_cast<unsigned char>(type);
  if (bytes.size() < 31) {
    pending_.push_back(static_cast<char>(code | bytes.size() << 3));
  } else {
    pending_.push_back(static_cast<char>(code | 31 << 3));
    for (std::size_t n = bytes.size();; n >>= 7) {
      if (n < 0x80) {
        pending_.push_back(static_cast<char>(n));
        break;
      }
      pending_.push_back(static_cast<char>((n & 0x7f) | 0x80));
    }
  }
  pending_.append(bytes);
  // Returns true until a row's last cell; that cell commits the row.
  if (++pendingCells_ < width) return true;
  const bool taken = CommitRow();
  pending_.clear();
  // A very long row leaves no lasting copy behind.
  if (pending_.capacity() > kChunkBytes) pending_.shrink_to_fit();
  pendingCells_ = 0;
  return taken;
}

// Returns false only when a new chunk is needed and kMaxChunks are in use; the row is then not
// stored. Each position packs the chunk index above kOffsetBits with the offset below it.
// Positions live in fixed blocks of 2^kBlockBits, so growing never moves existing entries.
bool TDataSet::RowBuffer::CommitRow() {
  const std::size_t size = pending_.size();
  const bool fits = !chunks_.empty() && size <= kChunkBytes - used_;
  if (!fits && chunks_.size() == kMaxChunks) return false;
  if (positions_.size() << kBlockBits == static_cast<std::size_t>(count_))
    positions_.push_back(
        std::make_unique_for_overwrite<std::uint32_t[]>(std::size_t{1} << kBlockBits));
  if (!fits) {
    // A record larger than a chunk fills a chunk of its own size alone.
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(size, kChunkBytes)));
    used_ = 0;
  }
  std::memcpy(chunks_.back().get() + used_, pending_.data(), size);
  const auto position = static_cast<std::uint32_t>((chunks_.size() - 1) << kOffsetBits | used_);
  // An oversized record marks its chunk full, so the next row starts a new chunk.
  used_ = size > kChunkBytes ? kChunkBytes : used_ + size;
  const auto row = static_cast<std::size_t>(count_++);
  positions_[row >> kBlockBits][row & ((std::size_t{1} << kBlockBits) - 1)] = position;
  return true;
}

const char* TDataSet::RowBuffer::Decode(const char* p, CellType& type, std::size_t& size) {
  const auto header = static_cast<unsigned char>(*p++);
  type = static_cast<CellType>(header & 7);
  size = header >> 3;
  if (size == 31) {
    size = 0;
    for (int shift = 0;; shift += 7) {
      const auto digit = static_cast<unsigned char>(*p++);
      size |= static_cast<std::size_t>(digit & 0x7f) << shift;
      if (digit < 0x80) break;
    }
  }
  return p;
}

const char* TDataSet::RowBuffer::Cell(std::int64_t row, int column, CellType& type,
                                      std::size_t& size) const {
  const auto r = static_cast<std::size_t>(row);
  const std::uint32_t position =
      positions_[r >> kBlockBits][r & ((std::size_t{1} << kBlockBits) - 1)];
  const char* p = chunks_[position >> kOffsetBits].get() + (position & (kChunkBytes - 1));
  p = Decode(p, type, size);
  // Earlier cells are stepped over one by one, so reading a column costs time in proportion to its
  // index.
  for (int c = 0; c < column; ++c) p = Decode(p + size, type, size);
  return p;
}

TDataSet::CellType TDataSet::RowBuffer::TypeOf(std::int64_t row, int column) const {
  CellType type;
  std::size_t size;
  Cell(row, column, type, size);
  return type;
}

std::string_view TDataSet::RowBuffer::Text(std::int64_t row, int column) const {
  CellType type;
  std::size_t size;
  const char* p = Cell(row, column, type, size);
  return {p, size};
}

// Memory is released, not only emptied.
void TDataSet::RowBuffer::Clear() {
  chunks_.clear();
  chunks_.shrink_to_fit();
  positions_.clear();
  positions_.shrink_to_fit();
  used_ = 0;
  count_ = 0;
  pending_.clear();
  pending_.shrink_to_fit();
  pendingCells_ = 0;
}

// --- TMemDataset ------------------------------------------------------------

void TMemDataset::Open() {
  // Opening gives empty rows with the fields of FieldDefs.
  if (Active()) return;
  DefineFields(FieldDefs);
  SetOpened();
}

void TMemDataset::Close() {
  SetClosed();
}

void TMemDataset::CopyFromDataset(TDataSet& source) {
  Close();
  FieldDefs.clear();
  for (int i = 0; i < source.FieldCount(); ++i) {
    const TField& field = source.Fields(i);
    FieldDefs.push_back({field.FieldName(), field.DataType()});
  }
  DefineFields(FieldDefs);
  const int width = source.FieldCount();
  // Copying starts at the source's current row (or row 0 when it has none) and fetches as it goes,
  // so rows before the cursor are not copied. Each cell keeps its type and bytes. An inactive
  // source, or one with no fields, gives an open empty dataset.
  if (source.Active() && width > 0)
    for (std::int64_t row = std::max<std::int64_t>(source.RecNo(), 0); source.EnsureRow(row); ++row)
      for (int column = 0; column < width; ++column)
        AppendCell(source.TypeOf(row, column), source.CellText(row, column));
  SetOpened();
}
