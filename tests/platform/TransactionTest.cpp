// The one-connection transaction rules: start, commit, rollback, the active
// flag, implicit start, closing queries, and the end of a connection.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DbTestSupport.h"
#include "platform/db/SQLite3.h"
#include "support/Messages.h"

namespace {

class TransactionTest : public ::testing::Test {
 protected:
  // The table is made through a separate raw handle that is closed at the end of the inner block.
  // The fixture's connection stays unopened, so each test opens it itself: explicitly, by starting
  // a transaction, or by a query's implicit start. qa is bound to a and qb to b, both on the one
  // connection.
  TransactionTest() {
    {
      RawDb setup(path);
      setup.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    }
    conn.DatabaseName = path;
    for (TSQLTransaction* t : {&a, &b}) t->SetDatabase(&conn);
    qa.SetDatabase(&conn);
    qa.SetTransaction(&a);
    qb.SetDatabase(&conn);
    qb.SetTransaction(&b);
  }
  // Statements that reach SQLite, as the connection's trace sees them.
  void TraceStatements() { ::TraceStatements(conn.Handle(), &sent); }
  // Run is for statements without a result set; OpenQ is for queries that return rows.
  static void Run(TSQLQuery& q, const std::string& sql) {
    q.SQL.Clear();
    q.SQL.Add(sql);
    q.ExecSQL();
  }
  static void OpenQ(TSQLQuery& q, const std::string& sql) {
    q.SQL.Clear();
    q.SQL.Add(sql);
    q.Open();
  }
  // Reads through its own connection, so only committed rows count. Values are joined with ";",
  // giving "kept;" for one row and "" for none.
  std::string Committed() {
    RawDb check(path);
    std::string all;
    for (const auto& row : check.Rows("select v from t order by id")) all += row[0] + ";";
    return all;
  }

  // Members are destroyed in reverse order, so this vector outlives conn, and conn outlives the
  // transactions and queries declared after it.
  std::vector<std::string> sent;  // outlives the connection that traces into it
  TempDir dir;
  // dir must be declared before path, because this initializer uses it.
  std::string path = dir / "t.sq3";
  TSQLite3Connection conn{"SqlC"};
  TSQLTransaction a{"a"}, b{"b"};
  TSQLQuery qa{"qa"}, qb{"qb"};
};

TEST_F(TransactionTest, StartOpensTheConnectionAndRefusesASecondStart) {
  EXPECT_FALSE(conn.Connected());
  a.StartTransaction();
  EXPECT_TRUE(conn.Connected());
  EXPECT_TRUE(a.Active());
  // Tracing starts after the first BEGIN, so sent holds only the statements that follow.
  TraceStatements();

  // The second start on the same object is refused by the transaction itself, before any SQL is
  // sent.
  EXPECT_EQ(MessageOf([&] { a.StartTransaction(); }), "Transaction already active");
  EXPECT_TRUE(sent.empty());  // nothing reached SQLite
  EXPECT_TRUE(a.Active());

  // Another transaction on the same connection: SQLite refuses the nested BEGIN.
  EXPECT_EQ(MessageOf([&] { b.StartTransaction(); }),
            "cannot start a transaction within a transaction");
  EXPECT_FALSE(b.Active());
  // b's BEGIN appears in the trace because it reached SQLite and was refused there.
  EXPECT_EQ(sent, (std::vector<std::string>{"BEGIN"}));
  // So does the implicit start of a query whose transaction is inactive.
  EXPECT_EQ(MessageOf([&] { OpenQ(qb, "select * from t"); }),
            "cannot start a transaction within a transaction");
  EXPECT_FALSE(qb.Active());
  EXPECT_TRUE(a.Active());
}

TEST_F(TransactionTest, CommitAndRollbackOfAnInactiveTransactionDoNothing) {
  // While the connection is closed, these calls neither open it nor raise anything.
  a.Commit();
  a.Rollback();
  a.SetActive(false);
  EXPECT_FALSE(conn.Connected());
  conn.Open();
  TraceStatements();
  a.Commit();
  a.Rollback();
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(a.Active());
}

TEST_F(TransactionTest, CommitKeepsRollbackUndoesAndBothCloseTheQueries) {
  // The commit pass keeps 'kept' and the rollback pass drops 'undone', so only "kept;" remains at
  // the end.
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    Run(qa, "insert into t(v) values('" + std::string(commit ? "kept" : "undone") +
                "')");  // implicit start
    EXPECT_TRUE(a.Active());
    OpenQ(qa, "select * from t");
    EXPECT_TRUE(qa.Active());
    if (commit)
      a.Commit();
    else
      a.Rollback();
    EXPECT_FALSE(a.Active());
    EXPECT_FALSE(qa.Active());
    // A field count of 0 shows the query was fully closed, not just moved.
    EXPECT_EQ(qa.FieldCount(), 0);
  }
  EXPECT_EQ(Committed(), "kept;");
}

TEST_F(TransactionTest, ActiveFlagStartsAndRollsBack) {
  // Setting the flag starts a transaction; setting it again, unlike a second StartTransaction,
  // raises nothing.
  a.SetActive(true);
  EXPECT_TRUE(a.Active());
  a.SetActive(true);  // already active: stays as it is
  Run(qa, "insert into t(v) values('x')");
  OpenQ(qa, "select * from t");
  // Clearing the flag rolls back and closes qa, so the insert of 'x' is gone.
  a.SetActive(false);
  EXPECT_FALSE(a.Active());
  EXPECT_FALSE(qa.Active());
  EXPECT_EQ(Committed(), "");
}

TEST_F(TransactionTest, ClosingOrDestroyingEndsActiveTransactionsByRollback) {
  Run(qa, "insert into t(v) values('x')");
  OpenQ(qa, "select * from t");
  // Closing the connection rolls back every active transaction on it and closes their queries.
  conn.Close();
  EXPECT_FALSE(conn.Connected());
  EXPECT_FALSE(a.Active());
  EXPECT_FALSE(qa.Active());
  EXPECT_EQ(Committed(), "");

  {
    auto c = std::make_unique<TSQLTransaction>("c");
    c->SetDatabase(&conn);
    TSQLQuery qc("qc");
    qc.SetDatabase(&conn);
    qc.SetTransaction(c.get());
    Run(qc, "insert into t(v) values('y')");
    // Destroying the transaction rolls back 'y' and clears qc's pointer to it, leaving the
    // connection with no transaction open.
    c.reset();  // the query forgets its transaction
    EXPECT_EQ(qc.Transaction(), nullptr);
  }
  b.StartTransaction();  // the connection is free again
  b.Commit();
  EXPECT_EQ(Committed(), "");

  // The connection's own end rolls back too.
  auto owned = std::make_unique<TSQLite3Connection>("SqlC");
  owned->DatabaseName = path;
  TSQLTransaction d("d");
  d.SetDatabase(owned.get());
  TSQLQuery qd("qd");
  qd.SetDatabase(owned.get());
  qd.SetTransaction(&d);
  Run(qd, "insert into t(v) values('z')");
  // d outlives its connection; the connection's destruction rolls d back and detaches it.
  owned.reset();
  EXPECT_FALSE(d.Active());
  EXPECT_EQ(d.Database(), nullptr);
  EXPECT_EQ(Committed(), "");
}

// An authorizer that refuses ROLLBACK makes it fail while SQLite keeps the
// transaction open.
int RefuseRollback(void*, int action, const char* operation, const char*, const char*,
                   const char*) {
  // Only the ROLLBACK transaction action is denied; every other request passes.
  return action == SQLITE_TRANSACTION && operation && std::string(operation) == "ROLLBACK"
             ? SQLITE_DENY
             : SQLITE_OK;
}

TEST_F(TransactionTest, ARollbackThatFailedIsNeverCommittedLater) {
  Run(qa, "insert into t(v) values('must not stay')");
  OpenQ(qa, "select * from t");
  sqlite3_set_authorizer(conn.Handle(), RefuseRollback, nullptr);
  // The failed rollback still closes qa, yet a stays active because SQLite still holds the
  // transaction.
  EXPECT_EQ(MessageOf([&] { a.Rollback(); }), "not authorized");
  EXPECT_TRUE(a.Active());  // SQLite still holds the transaction
  EXPECT_FALSE(qa.Active());
  sqlite3_set_authorizer(conn.Handle(), nullptr, nullptr);

  TraceStatements();
  // The pending rollback is remembered: Commit sends ROLLBACK instead of COMMIT, so the row is
  // discarded.
  a.Commit();
  EXPECT_EQ(sent, (std::vector<std::string>{"ROLLBACK"}));
  EXPECT_FALSE(a.Active());
  EXPECT_EQ(Committed(), "");

  // The next transaction of the same object commits normally.
  Run(qa, "insert into t(v) values('later')");
  a.Commit();
  EXPECT_EQ(Committed(), "later;");
}

TEST_F(TransactionTest, AFailedCommitLeavesTheFlagAsSQLiteHasIt) {
  conn.Open();
  // The deferred foreign key is checked only at commit, so inserting pid 7 with no matching parent
  // succeeds until Commit.
  RawExec(conn.Handle(),
          "PRAGMA foreign_keys=ON;"
          "CREATE TABLE p(id INTEGER PRIMARY KEY);"
          "CREATE TABLE c(pid INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)");
  Run(qa, "insert into c values(7)");
  EXPECT_EQ(MessageOf([&] { a.Commit(); }), "FOREIGN KEY constraint failed");
  // SQLite keeps the transaction open after the failed commit, so the flag stays true; the
  // rollback then frees the connection for b.
  EXPECT_TRUE(a.Active());
  a.Rollback();
  EXPECT_FALSE(a.Active());
  b.StartTransaction();
  b.Rollback();
}

TEST_F(TransactionTest, OpenFailuresCarryTheConnectionName) {
  // The connection's name "SqlC" prefixes the open error, both for Open and for the open that
  // StartTransaction triggers.
  TSQLite3Connection missing("SqlC");
  missing.DatabaseName = dir / "no/such/dir/x.sq3";
  EXPECT_EQ(MessageOf([&] { missing.Open(); }), "SqlC : unable to open database file");
  EXPECT_FALSE(missing.Connected());
  TSQLTransaction t("t");
  t.SetDatabase(&missing);
  EXPECT_EQ(MessageOf([&] { t.StartTransaction(); }), "SqlC : unable to open database file");
  EXPECT_FALSE(t.Active());
}

}  // namespace
