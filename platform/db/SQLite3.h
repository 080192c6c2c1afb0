// The SQLite connection, its transactions and its queries.
//
// One connection holds one SQLite handle. A transaction object only marks
// which queries belong together and when BEGIN, COMMIT and ROLLBACK are sent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/db/DB.h"

struct sqlite3;
struct sqlite3_stmt;

class TSQLTransaction;
class TSQLQuery;

class TSQLite3Connection {
 public:
  explicit TSQLite3Connection(std::string name);
  ~TSQLite3Connection();  // rolls back every active transaction, then closes
  TSQLite3Connection(const TSQLite3Connection&) = delete;
  TSQLite3Connection& operator=(const TSQLite3Connection&) = delete;

  const std::string& Name() const { return name_; }
  std::string DatabaseName;
  // The connection's default transaction (used for nothing by the program).
  TSQLTransaction* Transaction = nullptr;

  // Opens the database file (SQLite creates a missing one). Failures while
  // opening or closing read "<name> : <SQLite's text>".
  void Open();
  void Close();  // rolls back every active transaction first
  bool Connected() const { return db_ != nullptr; }
  sqlite3* Handle() const { return db_.get(); }

  // Used by transactions to register themselves.
  void AddTransaction(TSQLTransaction* t);
  void RemoveTransaction(TSQLTransaction* t);
  // Raises EDatabaseError with SQLite's current error text.
  [[noreturn]] void RaiseError() const;
  // The page cache while a query's rows are fetched: wider than usual, and
  // back to SQLite's usual size once they are all fetched or the query closes.
  void SetReadCache(bool wide);

 private:
  struct HandleCloser {
    void operator()(sqlite3* db) const;
  };
  std::string name_;
  std::unique_ptr<sqlite3, HandleCloser> db_;
  std::vector<TSQLTransaction*> transactions_;
  std::string usualCacheSize_;  // read when the handle opens
  bool wideCache_ = false;
};

class TSQLTransaction {
 public:
  explicit TSQLTransaction(std::string name);
  ~TSQLTransaction();  // an active transaction ends by rollback
  TSQLTransaction(const TSQLTransaction&) = delete;
  TSQLTransaction& operator=(const TSQLTransaction&) = delete;

  const std::string& Name() const { return name_; }
  TSQLite3Connection* Database() const { return database_; }
  void SetDatabase(TSQLite3Connection* database);

  // "Transaction already active" when active; otherwise opens the connection
  // if needed, sends BEGIN and marks the transaction active on success.
  void StartTransaction();
  // Inactive: nothing. Active: closes the transaction's queries, sends COMMIT
  // (ROLLBACK when a rollback of this transaction was asked for and failed),
  // and marks it inactive on success; after a failure the active flag follows
  // SQLite's own state.
  void Commit();
  void Rollback();
  bool Active() const { return active_; }
  void SetActive(bool active);

  void AddQuery(TSQLQuery* q);
  void RemoveQuery(TSQLQuery* q);

 private:
  void End(const char* sql);
  std::string name_;
  TSQLite3Connection* database_ = nullptr;
  bool active_ = false;
  bool rollbackPending_ = false;
  std::vector<TSQLQuery*> queries_;
  friend class TSQLite3Connection;  // marks its transactions ended when it closes
};

// The SQL text as a list of lines; Text() joins them, each followed by "\n".
class TStringList {
 public:
  void Clear() { lines_.clear(); }
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  std::string Text() const;
  // Splits the text at line ends (LF, CR LF, CR) into lines.
  void SetText(std::string_view text);
  int Count() const { return static_cast<int>(lines_.size()); }
  const std::string& operator[](int i) const { return lines_.at(static_cast<size_t>(i)); }

 private:
  std::vector<std::string> lines_;
};

class TSQLQuery : public TDataSet {
 public:
  explicit TSQLQuery(std::string name);
  ~TSQLQuery() override;

  TSQLite3Connection* Database() const { return database_; }
  TSQLTransaction* Transaction() const { return transaction_; }
  void SetDatabase(TSQLite3Connection* database) { database_ = database; }
  void SetTransaction(TSQLTransaction* transaction);  // registers with it
  TStringList SQL;

  // Both first open the connection if needed and start the query's
  // transaction when it is inactive. Statement errors carry SQLite's text.
  void Open() override;
  void Close() override;
  void ExecSQL();

 protected:
  bool FetchMore() override;

 private:
  struct StmtDeleter {
    void operator()(sqlite3_stmt* s) const;
  };
  using Statement = std::unique_ptr<sqlite3_stmt, StmtDeleter>;
  // The SQL text prepared, after the implicit start; empty for a text
  // without a statement.
  Statement Prepare();
  void ReadRow();
  TSQLite3Connection* database_ = nullptr;
  TSQLTransaction* transaction_ = nullptr;
  Statement stmt_;
  friend class TSQLTransaction;  // forgets itself when destroyed first
};
