#include "platform/db/SQLite3.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "platform/db/SQLiteMemory.h"
#include "platform/rtl/ForEachMember.h"

// Whether AddressSanitizer is on: GCC defines __SANITIZE_ADDRESS__, Clang
// answers __has_feature(address_sanitizer).
#if defined(__SANITIZE_ADDRESS__)
#define KESTREL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTREL_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

// Field type from a column's declared type, after SQLite's affinity rules.
TFieldType FieldTypeOf(const char* declared) {
  if (!declared || !*declared) return TFieldType::ftString;
  const std::string type = AsciiUpperCase(declared);
  auto has = [&type](const char* part) { return type.find(part) != std::string::npos; };
  if (has("INT")) return TFieldType::ftInteger;
  if (has("CHAR") || has("CLOB") || has("TEXT")) return TFieldType::ftString;
  if (has("BLOB")) return TFieldType::ftBlob;
  return TFieldType::ftFloat;
}

// The text SQLite receives: the lines joined by single line feeds, without a
// line end after the last.
std::string StatementText(const TStringList& lines) {
  std::string text;
  for (int i = 0; i < lines.Count(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

// SQLite's process-wide settings, made once before it initialises (a later
// call is refused by SQLite and changes nothing). Memory statistics off: with
// them on, every allocation SQLite makes (many per prepared statement, and the
// program prepares one per imported line) takes a global mutex to count it.
// The program reads no statistic and sets no heap limit. Small allocations
// come from pools (SQLiteMemory.cpp), except under AddressSanitizer, which
// then still sees every block SQLite hands out (a text read after its
// statement moved on, say).
void ConfigureSQLiteOnce() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
#if !defined(KESTREL_ADDRESS_SANITIZER)
    UsePooledSQLiteMemory();
#endif
    return true;
  }();
  (void)configured;
}

// The value of a pragma that reads as one number, or 0.
long long PragmaValue(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  long long value = 0;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) == SQLITE_OK &&
      sqlite3_step(raw) == SQLITE_ROW)
    value = sqlite3_column_int64(raw, 0);
  sqlite3_finalize(raw);
  return value;
}

// Connection settings that change nothing in the file. A write transaction
// keeps up to kDirtyCacheBytes of changed pages in memory before it starts
// writing them to the file early (and reading them back): with the default
// 2 MB page cache, an import or a clean-up of 100,000 entries would otherwise
// write and re-read most of its pages once more. Memory stays bounded; the
// cache shrinks back to its usual size when the transaction ends.
// Returns the cache size SQLite uses for the connection (pages, or KiB when
// negative).
long long ConfigureConnection(sqlite3* db) {
  constexpr long long kDirtyCacheBytes = 32LL << 20;
  const long long pageSize = PragmaValue(db, "PRAGMA page_size");
  const std::string spill =
      "PRAGMA cache_spill=" + std::to_string(kDirtyCacheBytes / (pageSize > 0 ? pageSize : 4096));
  // Only speed depends on it: a refusal leaves SQLite's defaults.
  sqlite3_exec(db, spill.c_str(), nullptr, nullptr, nullptr);
  return PragmaValue(db, "PRAGMA cache_size");
}

}  // namespace

// --- TSQLite3Connection -----------------------------------------------------

void TSQLite3Connection::HandleCloser::operator()(sqlite3* db) const {
  // A handle with statements still alive is closed once they are finalized.
  sqlite3_close_v2(db);
}

TSQLite3Connection::TSQLite3Connection(std::string name) : name_(std::move(name)) {}

TSQLite3Connection::~TSQLite3Connection() {
  try {
    Close();
  } catch (...) {
    // A destructor reports nothing; SQLite rolls back what is left when the
    // handle closes.
  }
  for (TSQLTransaction* t : transactions_) t->database_ = nullptr;
}

void TSQLite3Connection::Open() {
  if (db_) return;
  ConfigureSQLiteOnce();
  sqlite3* raw = nullptr;
  // What sqlite3_open does (read and write, create a missing file), without
  // the handle's own mutex: the program uses its connections on one thread,
  // and every column read of a fetched row would otherwise lock and unlock it.
  const int rc =
      sqlite3_open_v2(DatabaseName.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  db_.reset(raw);
  try {
    Check(rc, Stage::OpeningOrClosing);
  } catch (...) {
    db_.reset();
    throw;
  }
  const long long usual = ConfigureConnection(db_.get());
  narrowCacheSql_ = "PRAGMA cache_size=" + (usual ? std::to_string(usual) : std::string("-2000"));
  wideCache_ = false;
}

// The browse query reads its table in the order of an index; with SQLite's
// usual 2 MB page cache, a list of some 100,000 entries or more has most of
// its pages read from the file several times over. While the rows are fetched
// the cache may hold up to 32 MiB; it shrinks back as soon as they are all
// there, before the grid builds its own rows, so it adds nothing at rest.
// The setting is a statement that SQLite must allocate for, and a failure
// it reports may come after the size was set. So the cache counts as wide
// from any attempt to widen it until a narrowing succeeds; when memory is
// short for a moment the narrowing is tried once more, and should that fail
// too, the next fetching that ends tries again.
void TSQLite3Connection::SetReadCache(bool wide) noexcept {
  if (!db_ || wide == wideCache_) return;
  if (wide) {
    wideCache_ = true;
    sqlite3_exec(db_.get(), "PRAGMA cache_size=-32768", nullptr, nullptr, nullptr);
    return;
  }
  for (int attempt = 0; attempt < 2 && wideCache_; ++attempt)
    if (sqlite3_exec(db_.get(), narrowCacheSql_.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK)
      wideCache_ = false;
}

void TSQLite3Connection::Close() {
  if (!db_) return;
  // Every active transaction ends by rollback; the first failure is reported
  // once the handle is closed, which makes SQLite roll back whatever remains.
  std::string failure;
  ForEachMember(transactions_, [&](TSQLTransaction* t) {
    try {
      t->Rollback();
    } catch (const Exception& e) {
      if (failure.empty()) failure = e.Message();
    }
  });
  for (TSQLTransaction* t : transactions_) {
    t->MarkEnded();
  }
  const int rc = sqlite3_close(db_.get());
  if (rc == SQLITE_OK) {
    (void)db_.release();  // closed
  } else {
    try {
      Check(rc, Stage::OpeningOrClosing);
    } catch (...) {
      db_.reset();  // closed once its statements are finalized
      throw;
    }
  }
  if (!failure.empty()) throw EDatabaseError(failure);
}

void TSQLite3Connection::AddTransaction(TSQLTransaction* t) {
  if (std::find(transactions_.begin(), transactions_.end(), t) == transactions_.end())
    transactions_.push_back(t);
}

void TSQLite3Connection::RemoveTransaction(TSQLTransaction* t) {
  std::erase(transactions_, t);
}

int TSQLite3Connection::Check(int rc, Stage stage) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
  // Without a handle (SQLite could not even allocate one) only the code's
  // own text is known.
  std::string text = db_ ? sqlite3_errmsg(db_.get()) : sqlite3_errstr(rc);
  if (stage == Stage::OpeningOrClosing) text = name_ + " : " + text;
  if (db_ && sqlite3_get_autocommit(db_.get()) != 0) {
    for (TSQLTransaction* t : transactions_) {
      t->MarkEnded();
    }
  }
  throw EDatabaseError(std::move(text), rc);
}

// --- TSQLTransaction --------------------------------------------------------

TSQLTransaction::TSQLTransaction(std::string name) : name_(std::move(name)) {}

TSQLTransaction::~TSQLTransaction() {
  try {
    Rollback();
  } catch (...) {
    // Closing the connection rolls back what is left.
  }
  for (TSQLQuery* q : queries_) q->transaction_ = nullptr;
  if (database_) database_->RemoveTransaction(this);
}

void TSQLTransaction::SetDatabase(TSQLite3Connection* database) {
  if (database == database_) return;
  if (database_) database_->RemoveTransaction(this);
  database_ = database;
  if (database_) database_->AddTransaction(this);
}

void TSQLTransaction::StartTransaction() {
  if (active_) throw EDatabaseError("Transaction already active");
  if (!database_) throw EDatabaseError(name_ + " : Database not assigned");
  database_->Open();
  database_->Check(sqlite3_exec(database_->Handle(), "BEGIN", nullptr, nullptr, nullptr));
  active_ = true;
  rollbackPending_ = false;
}

void TSQLTransaction::Commit() {
  if (!active_) return;
  // A transaction whose rollback was asked for is never committed later.
  End(rollbackPending_ ? "ROLLBACK" : "COMMIT");
}

void TSQLTransaction::Rollback() {
  if (!active_) return;
  rollbackPending_ = true;
  End("ROLLBACK");
}

void TSQLTransaction::End(const char* sql) {
  ForEachMember(queries_, [](TSQLQuery* q) { q->Close(); });
  sqlite3* db = database_ && database_->Connected() ? database_->Handle() : nullptr;
  if (!db) {
    // Without a handle there is nothing left to end.
    MarkEnded();
    return;
  }
  // After a failure the flag follows SQLite: the transaction stays active
  // only while SQLite still holds it.
  database_->Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
  MarkEnded();
}

void TSQLTransaction::SetActive(bool active) {
  if (active && !active_)
    StartTransaction();
  else if (!active && active_)
    Rollback();
}

void TSQLTransaction::AddQuery(TSQLQuery* q) {
  if (std::find(queries_.begin(), queries_.end(), q) == queries_.end()) queries_.push_back(q);
}

void TSQLTransaction::RemoveQuery(TSQLQuery* q) {
  std::erase(queries_, q);
}

// --- TSQLQuery --------------------------------------------------------------

void TSQLQuery::StmtDeleter::operator()(sqlite3_stmt* s) const {
  sqlite3_finalize(s);
}

TSQLQuery::TSQLQuery(std::string name) : TDataSet(std::move(name)) {}

TSQLQuery::~TSQLQuery() {
  fetching_.reset();
  SetClosed();
  if (transaction_) transaction_->RemoveQuery(this);
}

void TSQLQuery::SetTransaction(TSQLTransaction* transaction) {
  if (transaction == transaction_) return;
  if (transaction_) transaction_->RemoveQuery(this);
  transaction_ = transaction;
  if (transaction_) transaction_->AddQuery(this);
}

TSQLQuery::Statement TSQLQuery::Prepare() {
  if (!database_) throw EDatabaseError(Name() + " : Database not assigned");
  if (!transaction_) throw EDatabaseError(Name() + " : Transaction not set");
  database_->Open();
  if (!transaction_->Active()) transaction_->StartTransaction();
  const std::string text = StatementText(SQL);
  // The text ends at its first NUL, as a C string does.
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(database_->Handle(), text.c_str(), -1, &raw, nullptr);
  Statement stmt(raw);
  database_->Check(rc);
  return stmt;
}

void TSQLQuery::Open() {
  if (Active()) return;
  Statement stmt = Prepare();
  if (!stmt) throw EDatabaseError(Name() + " : No SQL statement to open");
  const int columns = sqlite3_column_count(stmt.get());
  if (columns == 0) throw EDatabaseError(Name() + " : Cannot open a non-select statement");
  std::vector<ColumnDef> defs;
  defs.reserve(static_cast<size_t>(columns));
  for (int i = 0; i < columns; ++i) {
    const char* name = sqlite3_column_name(stmt.get(), i);
    defs.push_back({name ? name : "", FieldTypeOf(sqlite3_column_decltype(stmt.get(), i))});
  }
  DefineFields(defs);
  fetching_.emplace(std::move(stmt), *database_);
  // The first step runs here, so that an error of the statement fails the
  // opening (and closes the query) rather than a later read.
  Fetch();
  SetOpened();
}

void TSQLQuery::Close() {
  fetching_.reset();
  SetClosed();
}

bool TSQLQuery::FetchMore() {
  if (!fetching_) return false;
  const int rc = sqlite3_step(fetching_->Stmt.get());
  if (rc == SQLITE_ROW) {
    ReadRow();
    return true;
  }
  // Any other code raises here with SQLite's text; the query then closes,
  // which ends the fetching (only after the text is taken: narrowing the
  // cache replaces the handle's error).
  if (rc != SQLITE_DONE) database_->Check(rc);
  fetching_.reset();
  return false;
}

void TSQLQuery::ReadRow() {
  sqlite3_stmt* s = fetching_->Stmt.get();
  const int columns = FieldCount();
  for (int i = 0; i < columns; ++i) {
    // One look-up of the cell; its type and bytes are then read from it
    // directly (the connection is used on one thread only).
    sqlite3_value* cell = sqlite3_column_value(s, i);
    switch (sqlite3_value_type(cell)) {
      case SQLITE_NULL:
        AppendCell(CellType::Null, {});
        break;
      case SQLITE_INTEGER:
        AppendCell(CellType::Integer, IntToStr(sqlite3_value_int64(cell)));
        break;
      case SQLITE_BLOB: {
        // An empty blob has no bytes to point at; a blob with bytes but no
        // pointer is one SQLite had no memory to hand out.
        const auto* data = static_cast<const char*>(sqlite3_value_blob(cell));
        const auto size = static_cast<size_t>(sqlite3_value_bytes(cell));
        if (!data && size > 0) database_->Check(SQLITE_NOMEM);
        AppendCell(CellType::Blob, data ? std::string_view(data, size) : std::string_view());
        break;
      }
      default: {
        // Texts arrive whole, embedded NULs included; a real number as SQLite
        // writes it. A text that is not NULL always has a pointer, even an
        // empty one: without one SQLite ran out of memory converting it.
        const CellType type =
            sqlite3_value_type(cell) == SQLITE_FLOAT ? CellType::Float : CellType::Text;
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(cell));
        if (!text) database_->Check(SQLITE_NOMEM);
        const auto size = static_cast<size_t>(sqlite3_value_bytes(cell));
        AppendCell(type, std::string_view(text, size));
        break;
      }
    }
  }
}

void TSQLQuery::ExecSQL() {
  Statement stmt = Prepare();
  if (!stmt) return;
  while (database_->Check(sqlite3_step(stmt.get())) == SQLITE_ROW) {
  }
}
