// Helpers for tests of the database components: raw SQLite access beside the
// components, and capturing standard output.
#pragma once

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/StdoutCapture.h"
#include "support/TempDir.h"

// Runs SQL on a handle and fails loudly; for fixtures only.
inline void RawExec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error("fixture SQL failed: " + message + " in " + sql);
  }
}

// Every row of a query, each cell as text; NULL shows as "<NULL>".
inline std::vector<std::vector<std::string>> RawRows(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("fixture query failed: ") + sqlite3_errmsg(db));
  std::vector<std::vector<std::string>> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
        row.emplace_back("<NULL>");
      } else {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        row.emplace_back(text, static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return rows;
}

// Records in `sent` every statement that reaches SQLite on the handle, as
// SQLite's trace sees it; the connection's own page-cache settings (PRAGMA)
// are left out. `sent` must outlive the handle.
inline void TraceStatements(sqlite3* db, std::vector<std::string>* sent) {
  sqlite3_trace_v2(
      db, SQLITE_TRACE_STMT,
      [](unsigned, void* ctx, void* p, void*) {
        const std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
        if (sql.rfind("PRAGMA ", 0) != 0)
          static_cast<std::vector<std::string>*>(ctx)->push_back(sql);
        return 0;
      },
      sent);
}

// A second connection to a database file, for checking what was committed.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
      throw std::runtime_error("cannot open " + path);
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;
  sqlite3* get() const { return db_; }
  void Exec(const std::string& sql) const { RawExec(db_, sql); }
  std::vector<std::vector<std::string>> Rows(const std::string& sql) const {
    return RawRows(db_, sql);
  }

 private:
  sqlite3* db_ = nullptr;
};

// Points standard output (fd 1) at a pipe that nobody reads, until
// destruction: every write to it fails with EPIPE.
class BrokenPipeStdout {
 public:
  BrokenPipeStdout() {
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("cannot make a pipe");
    ::close(fds[0]);
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
  }
  ~BrokenPipeStdout() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  BrokenPipeStdout(const BrokenPipeStdout&) = delete;
  BrokenPipeStdout& operator=(const BrokenPipeStdout&) = delete;

 private:
  int saved_ = -1;
};
