// What SQLite receives, the result codes that its errors keep, and the
// transactions that SQLite ends by itself after a failure.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DbTestSupport.h"
#include "platform/db/SQLite3.h"

namespace {

class SQLiteCheckTest : public ::testing::Test {
 protected:
  SQLiteCheckTest() {
    {
      RawDb setup(path);
      setup.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT NOT NULL)");
    }
    conn.DatabaseName = path;
    a.SetDatabase(&conn);
    b.SetDatabase(&conn);
    q.SetDatabase(&conn);
    q.SetTransaction(&a);
  }
  // Statements that reach SQLite, as the connection's trace sees them.
  void TraceStatements() { ::TraceStatements(conn.Handle(), &sent); }
  void Run(const std::string& sql) {
    q.SQL.Clear();
    q.SQL.Add(sql);
    q.ExecSQL();
  }
  std::string Committed() {
    RawDb check(path);
    std::string all;
    for (const auto& row : check.Rows("select v from t order by id")) all += row[0] + ";";
    return all;
  }

  std::vector<std::string> sent;
  TempDir dir;
  std::string path = dir / "t.sq3";
  TSQLite3Connection conn{"SqlC"};
  TSQLTransaction a{"a"}, b{"b"};
  TSQLQuery q{"q"};
};

struct Failure {
  std::string message = "<no exception>";
  int code = -1;
};

template <typename F>
Failure FailureOf(F&& f) {
  try {
    f();
  } catch (const EDatabaseError& e) {
    return {e.Message(), e.ErrorCode()};
  }
  return {};
}

TEST_F(SQLiteCheckTest, SQLiteReceivesTheLinesJoinedWithoutAFinalLineEnd) {
  conn.Open();
  TraceStatements();
  q.SQL.Clear();
  q.SQL.Add("insert into t(v)");
  q.SQL.Add("values('x')");
  q.ExecSQL();
  q.SQL.Clear();
  q.SQL.Add("select v");
  q.SQL.Add("from t");
  q.Open();
  EXPECT_EQ(sent, (std::vector<std::string>{"BEGIN", "insert into t(v)\nvalues('x')",
                                            "select v\nfrom t"}));
  // The trace text is unchanged: every line ends in a line feed.
  EXPECT_EQ(q.SQL.Text(), "select v\nfrom t\n");
}

TEST_F(SQLiteCheckTest, ErrorsKeepSQLitesTextAndResultCode) {
  TSQLite3Connection missing("SqlC");
  missing.DatabaseName = dir / "no/such/dir/x.sq3";
  struct Case {
    std::string what;
    std::function<void()> fail;
    std::string message;
    int code;
  };
  const std::vector<Case> cases = {
      {"prepare", [&] { Run("selec 1"); }, "near \"selec\": syntax error", SQLITE_ERROR},
      {"step", [&] { Run("insert into t(v) values(NULL)"); }, "NOT NULL constraint failed: t.v",
       SQLITE_CONSTRAINT},
      {"nested BEGIN", [&] { b.StartTransaction(); },
       "cannot start a transaction within a transaction", SQLITE_ERROR},
      {"the component's own error", [&] { a.StartTransaction(); }, "Transaction already active", 0},
      {"opening", [&] { missing.Open(); }, "SqlC : unable to open database file", SQLITE_CANTOPEN},
  };
  a.StartTransaction();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Failure f = FailureOf(c.fail);
    EXPECT_EQ(f.message, c.message);
    EXPECT_EQ(f.code, c.code);
    EXPECT_TRUE(a.Active());  // SQLite still holds the transaction
    EXPECT_FALSE(b.Active());
  }
}

// A trigger's RAISE(ROLLBACK) ends the whole transaction inside SQLite, as a
// full disk, an I/O error or running out of memory do; RAISE(ABORT) fails the
// statement alone.
TEST_F(SQLiteCheckTest, ATransactionThatSQLiteEndedItselfBecomesInactive) {
  struct Case {
    const char* raise;
    bool ended;
    std::string committed;
  };
  for (const Case& c : {Case{"ROLLBACK", true, ""}, Case{"ABORT", false, "kept;"}}) {
    SCOPED_TRACE(c.raise);
    {
      RawDb setup(path);
      setup.Exec(std::string("DELETE FROM t; DROP TRIGGER IF EXISTS refuse;") +
                 "CREATE TRIGGER refuse BEFORE INSERT ON t WHEN new.v = 'refused' BEGIN SELECT "
                 "RAISE(" +
                 c.raise + ", 'refused by trigger'); END;");
    }
    Run("insert into t(v) values('kept')");
    const Failure f = FailureOf([&] { Run("insert into t(v) values('refused')"); });
    EXPECT_EQ(f.message, "refused by trigger");
    EXPECT_EQ(f.code, SQLITE_CONSTRAINT);
    EXPECT_EQ(a.Active(), !c.ended);
    EXPECT_FALSE(b.Active());  // an inactive transaction never becomes active this way

    // Commit sends nothing to a transaction that SQLite ended, so no second
    // error replaces the first; otherwise it commits what stands.
    TraceStatements();
    sent.clear();
    a.Commit();
    a.Rollback();
    EXPECT_EQ(sent, c.ended ? std::vector<std::string>{} : std::vector<std::string>{"COMMIT"});
    EXPECT_FALSE(a.Active());
    EXPECT_EQ(Committed(), c.committed);
    // The connection is free for the next transaction.
    b.StartTransaction();
    b.Commit();
    sqlite3_trace_v2(conn.Handle(), 0, nullptr, nullptr);
  }
}

}  // namespace
