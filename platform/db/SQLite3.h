// The SQLite connection, its transactions and its queries.
//
// One connection holds one SQLite handle. A transaction object only marks
// which queries belong together and when BEGIN, COMMIT and ROLLBACK are sent.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/DB.h"
#include "platform/rtl/StringList.h"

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

  // Opens the database file (SQLite creates a missing one). Failures while
  // opening or closing read "<name> : <SQLite's text>".
  void Open();
  void Close();  // rolls back every active transaction first
  bool Connected() const { return db_ != nullptr; }
  sqlite3* Handle() const { return db_.get(); }

  // Used by transactions to register themselves.
  void AddTransaction(TSQLTransaction* t);
  void RemoveTransaction(TSQLTransaction* t);

  // Every result code of a call into SQLite on this connection passes through
  // here. SQLITE_OK, SQLITE_ROW and SQLITE_DONE are returned as they are. Any
  // other code raises EDatabaseError with SQLite's text (after "<name> : "
  // while the connection opens or closes) and the code; before that, when
  // SQLite holds no transaction any more (it rolls a transaction back itself
  // on a full disk, an I/O error, out of memory, an interrupt or a trigger's
  // RAISE(ROLLBACK)), every transaction that believes itself active becomes
  // inactive, so that its commit or rollback does nothing.
  enum class Stage { Working, OpeningOrClosing };
  int Check(int rc, Stage stage = Stage::Working);
  // The page cache while a query's rows are fetched: wider than usual, and
  // back to SQLite's usual size once they are all fetched, the fetching
  // failed or the query closed. Allocates nothing of its own, so that it may
  // run while an allocation failure unwinds.
  void SetReadCache(bool wide) noexcept;

 private:
  struct HandleCloser {
    void operator()(sqlite3* db) const;
  };
  std::string name_;
  std::unique_ptr<sqlite3, HandleCloser> db_;
  std::vector<TSQLTransaction*> transactions_;
  std::string narrowCacheSql_;  // back to the usual size read when the handle opens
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
  void MarkEnded() {
    active_ = false;
    rollbackPending_ = false;
  }
  std::string name_;
  TSQLite3Connection* database_ = nullptr;
  bool active_ = false;
  bool rollbackPending_ = false;
  std::vector<TSQLQuery*> queries_;
  // The connection marks its transactions ended when it closes or when SQLite
  // has ended the transaction itself.
  friend class TSQLite3Connection;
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
  // The connection's page cache, held wide for as long as this lives.
  class WideReadCache {
   public:
    explicit WideReadCache(TSQLite3Connection& connection) : connection_(connection) {
      connection_.SetReadCache(true);
    }
    ~WideReadCache() { connection_.SetReadCache(false); }
    WideReadCache(const WideReadCache&) = delete;
    WideReadCache& operator=(const WideReadCache&) = delete;

   private:
    TSQLite3Connection& connection_;
  };
  // While rows remain to be fetched: the statement that yields them and the
  // wide cache. Ending it (last row, failure, close) finalizes the one and
  // narrows the other, whichever way the fetching ends.
  struct Fetching {
    Fetching(Statement statement, TSQLite3Connection& connection)
        : Stmt(std::move(statement)), Cache(connection) {}
    Statement Stmt;
    WideReadCache Cache;
  };
  // The SQL text prepared, after the implicit start; empty for a text
  // without a statement.
  Statement Prepare();
  void ReadRow();
  TSQLite3Connection* database_ = nullptr;
  TSQLTransaction* transaction_ = nullptr;
  std::optional<Fetching> fetching_;
  friend class TSQLTransaction;  // forgets itself when destroyed first
};
