// The data module: the one SQLite connection, its transactions and queries,
// the in-memory scratch table and the grid's data source, with the database
// file's creation, the record search and the two clean-up operations.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "platform/db/DataModule.h"
#include "platform/db/SQLite3.h"

// What the data module needs of the main window's grid: its column count and
// each column's visibility. The program plugs the real grid in.
class TGridColumnsAccess {
 public:
  virtual ~TGridColumnsAccess() = default;
  virtual int ColumnCount() const = 0;
  virtual void SetColumnVisible(int index, bool visible) = 0;
};

// The value searched by FindRecord: a text or an integer.
using TSearchValue = std::variant<std::string, std::int64_t>;

// A single-quoted SQL literal with every inner single quote doubled.
std::string QuotedSQLValue(std::string_view text);

// Replaces a query's SQL text by one statement, kept byte for byte.
void SetSQL(TSQLQuery& query, std::string statement);
// A statement that is traced: set as the query's SQL text, written to standard
// output, then executed (or, for a query that returns rows, opened). A trace
// line that cannot be written stops the statement.
void ExecTraced(TSQLQuery& query, std::string statement);
void OpenTraced(TSQLQuery& query, std::string statement);
// The same for the SQL text the query already holds (set before its
// transaction was started): written to standard output, then executed.
void ExecTraced(TSQLQuery& query);

// The statements that store one entry, its three texts quoted:
// "insert into qslmgrs(call,qsl_via,date_to) values(...)" and
// "update qslmgrs set call=...,qsl_via=...,date_to=... where id_qslmgrs = <key>".
std::string InsertStatement(std::string_view call, std::string_view qslVia,
                            std::string_view dateTo);
std::string UpdateStatement(std::string_view call, std::string_view qslVia, std::string_view dateTo,
                            std::int64_t key);

class TdmData : public TDataModule {
 public:
  // Builds the components from the stored description "TdmData" and binds the
  // handlers it names; does not run the create handler.
  TdmData();
  // The same from a given description text (for tests of the loader).
  explicit TdmData(std::string_view description);
  ~TdmData() override;
  TdmData(const TdmData&) = delete;
  TdmData& operator=(const TdmData&) = delete;

  // Components, in the stored description's creation order.
  TDataSource* dsrMain = nullptr;
  TMemDataset* mem = nullptr;
  TSQLite3Connection* SqlC = nullptr;
  TSQLQuery* Q = nullptr;
  TSQLTransaction* trQ = nullptr;
  TSQLQuery* qMain = nullptr;
  TSQLTransaction* trMain = nullptr;
  TSQLQuery* Q1 = nullptr;
  TSQLTransaction* trQ1 = nullptr;

  // Handlers bound by name from the stored description.
  void DataModuleCreate();
  void qMainAfterOpen(TDataSet& dataSet);

  void CreateTables();
  bool FindRecord(const std::string& fieldName, const TSearchValue& value, bool exact);
  void RemoveDupes();
  void RemoveSelfManaged();
  // Brings the browse query back in a fresh browse transaction: qMain closed,
  // trMain rolled back when active and started again, qMain opened.
  void ReopenBrowseQuery();

 private:
  void RunCleanUp(const std::function<void()>& work);
  // The finally part of schema creation and of the clean-up operations.
  void CommitWorkIfActive();
};

extern TdmData* dmData;
// Access to the columns of the main window's grid, set by the main window
// while it exists; the after-open handler hides the key column through it.
extern TGridColumnsAccess* MainFormGridColumns;
