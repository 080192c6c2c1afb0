// Database components: datasets, fields, data sources and the data links
// through which controls follow a dataset. Nothing here knows SQLite.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/SysUtils.h"

// Failures of connections, transactions and queries. An error that comes
// from SQLite keeps SQLite's result code; the components' own errors have 0.
class EDatabaseError : public Exception {
 public:
  explicit EDatabaseError(std::string message, int errorCode = 0)
      : Exception(std::move(message)), errorCode_(errorCode) {}
  const char* ClassName() const override { return "EDatabaseError"; }
  int ErrorCode() const { return errorCode_; }

 private:
  int errorCode_;
};

enum class TFieldType { ftString, ftInteger, ftFloat, ftBlob };

class TDataSet;
class TDataSource;

// One column of a dataset, read at the dataset's current row.
class TField {
 public:
  TField(TDataSet& dataSet, int index, std::string name, TFieldType type)
      : dataSet_(&dataSet), index_(index), name_(std::move(name)), type_(type) {}
  const std::string& FieldName() const { return name_; }
  TFieldType DataType() const { return type_; }
  int Index() const { return index_; }
  bool IsNull() const;
  // The text as stored (whole, bytes unchanged); NULL reads as the empty text.
  std::string AsString() const;
  std::string_view AsStringView() const;
  // Integer value; NULL reads as 0.
  std::int64_t AsLargeInt() const;

 private:
  TDataSet* dataSet_;
  int index_;
  std::string name_;
  TFieldType type_;
};

// Something that follows a dataset through a data source (a grid).
class TDataLink {
 public:
  virtual ~TDataLink() = default;
  // The dataset opened (its fields exist) or closed (its fields are gone).
  virtual void ActiveChanged(bool active) = 0;
  // The cursor moved to another row.
  virtual void RecordChanged() = 0;
  // The controls were resumed: show the whole dataset anew and its current row.
  virtual void DataSetChanged() = 0;
  // The data source is being freed: forget it.
  virtual void DataSourceFreed() {}
};

// Links a dataset to the controls that show it.
class TDataSource {
 public:
  TDataSource() = default;
  ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* dataSet);
  void AddLink(TDataLink* link);
  void RemoveLink(TDataLink* link);

  // Called by the dataset.
  void NotifyActiveChanged(bool active);
  void NotifyRecordChanged();
  void NotifyDataSetChanged();

 private:
  TDataSet* dataSet_ = nullptr;
  std::vector<TDataLink*> links_;
};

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

  // Rows: fetches every remaining row when asked for the count.
  std::int64_t RecordCount();
  // Rows fetched so far, without fetching more.
  std::int64_t FetchedCount() const { return rows_.Count(); }
  // Fetches rows up to and including the given one; false when there is none.
  bool EnsureRow(std::int64_t row);

  // Reading a cell of a fetched row.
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
  enum class CellType : std::uint8_t { Null, Integer, Float, Text, Blob };
  struct ColumnDef {
    std::string Name;
    TFieldType Type;
  };
  // For subclasses: define the fields, append rows cell by cell, mark opened
  // or closed. FetchMore appends at least one row or returns false at the end.
  void DefineFields(const std::vector<ColumnDef>& defs);
  void AppendCell(CellType type, std::string_view bytes);
  virtual bool FetchMore() { return false; }
  void SetOpened();  // active, cursor on the first row, controls told, AfterOpen
  void SetClosed();  // controls told, fields and rows dropped
  void ClearRows();
  int Width() const { return fields_.empty() ? 1 : static_cast<int>(fields_.size()); }
  CellType TypeOf(std::int64_t row, int column) const;

 private:
  // The fetched rows, compactly. Each complete row is one record: per cell a
  // header byte (the type in its low 3 bits; the length in its high 5 bits
  // when below 31, else 31 and the length in base-128 digits after it), then
  // the cell's bytes. Records are packed into chunks of fixed size that are
  // never moved or copied as rows arrive (a record larger than a chunk gets a
  // chunk of its own), and each row's position (chunk number and offset) is
  // kept in fixed-size blocks too, so that growing never copies what is held.
  // The cells of a row still being appended wait apart until it is complete.
  class RowBuffer {
   public:
    std::int64_t Count() const { return count_; }
    // False when the buffer cannot take the row (more chunks than a position
    // can number).
    bool Append(CellType type, std::string_view bytes, int width);
    CellType TypeOf(std::int64_t row, int column) const;
    std::string_view Text(std::int64_t row, int column) const;
    void Clear();

   private:
    static constexpr int kOffsetBits = 20;  // 1 MiB chunks, 4096 of them
    static constexpr std::size_t kChunkBytes = std::size_t{1} << kOffsetBits;
    static constexpr std::size_t kMaxChunks = std::size_t{1} << (32 - kOffsetBits);
    static constexpr int kBlockBits = 14;  // row positions per block
    // The header of the cell at p: its type, its length and where its bytes
    // begin.
    static const char* Decode(const char* p, CellType& type, std::size_t& size);
    const char* Cell(std::int64_t row, int column, CellType& type, std::size_t& size) const;
    bool CommitRow();

    std::vector<std::unique_ptr<char[]>> chunks_;
    std::size_t used_ = 0;  // bytes used in the last chunk
    std::vector<std::unique_ptr<std::uint32_t[]>> positions_;
    std::int64_t count_ = 0;
    std::string pending_;
    int pendingCells_ = 0;
  };

  void RequireActive() const;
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

// An in-memory table filled by copying another dataset.
class TMemDataset : public TDataSet {
 public:
  explicit TMemDataset(std::string name) : TDataSet(std::move(name)) {}
  // Field definitions of the stored description (replaced by CopyFromDataset).
  std::vector<ColumnDef> FieldDefs;
  void Open() override;
  void Close() override;
  // Empties this table, takes over the source's field definitions and copies
  // every row from the source's current row to its end. Leaves it open.
  void CopyFromDataset(TDataSet& source);
};
