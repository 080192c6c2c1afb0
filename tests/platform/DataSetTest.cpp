// Datasets over SQLite: cursor, fields, values, attached controls, lazy
// fetching and the in-memory copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DbTestSupport.h"
#include "platform/db/SQLite3.h"
#include "support/Messages.h"

namespace {

// One connection, one transaction and one query on a fresh database file.
class DataSetTest : public ::testing::Test {
 protected:
  DataSetTest() {
    conn.DatabaseName = dir / "t.sq3";
    tr.SetDatabase(&conn);
    q.SetDatabase(&conn);
    q.SetTransaction(&tr);
    conn.Open();
    RawExec(conn.Handle(),
            "CREATE TABLE t(id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), d VARCHAR(8), r "
            "REAL, b BLOB)");
  }
  void OpenQuery(const std::string& sql) {
    q.SQL.Clear();
    q.SQL.Add(sql);
    q.Open();
  }
  TempDir dir;
  TSQLite3Connection conn{"SqlC"};
  TSQLTransaction tr{"tr"};
  TSQLQuery q{"qMain"};
};

TEST_F(DataSetTest, CursorWalksRowsAndStaysOnLastAtEof) {
  RawExec(conn.Handle(), "INSERT INTO t(name) VALUES('a'),('b'),('c')");
  OpenQuery("select name from t order by id");
  EXPECT_FALSE(q.Eof());
  EXPECT_EQ(q.RecNo(), 0);
  std::string seen;
  for (q.First(); !q.Eof(); q.Next()) seen += q.Fields(0).AsString();
  EXPECT_EQ(seen, "abc");
  EXPECT_EQ(q.RecNo(), 2);
  EXPECT_EQ(q.Fields(0).AsString(), "c");
  q.Next();  // past the end again: still on the last row
  EXPECT_TRUE(q.Eof());
  EXPECT_EQ(q.RecNo(), 2);
  q.First();
  EXPECT_FALSE(q.Eof());
  EXPECT_EQ(q.Fields(0).AsString(), "a");
}

TEST_F(DataSetTest, EmptyResultIsAtEofAtOnce) {
  OpenQuery("select * from t");
  EXPECT_TRUE(q.Eof());
  EXPECT_EQ(q.RecNo(), -1);
  q.First();
  q.Next();
  EXPECT_TRUE(q.Eof());
  EXPECT_EQ(q.FieldCount(), 5);
  EXPECT_TRUE(q.Fields(1).IsNull());
  EXPECT_EQ(q.Fields(1).AsString(), "");
}

TEST_F(DataSetTest, ClosedDatasetHasNoFieldsAndNoCursor) {
  const std::string inactive = "Operation cannot be performed on an inactive dataset";
  EXPECT_EQ(MessageOf([&] { q.First(); }), inactive);
  EXPECT_EQ(MessageOf([&] { q.Next(); }), inactive);
  EXPECT_EQ(MessageOf([&] { q.Fields(0); }), "List index (0) out of bounds");
  OpenQuery("select id, name from t");
  EXPECT_EQ(MessageOf([&] { q.Fields(2); }), "List index (2) out of bounds");
  EXPECT_EQ(MessageOf([&] { q.Fields(-1); }), "List index (-1) out of bounds");
  q.Close();
  EXPECT_EQ(q.FieldCount(), 0);
  EXPECT_EQ(MessageOf([&] { q.Fields(0); }), "List index (0) out of bounds");
  EXPECT_EQ(MessageOf([&] { q.First(); }), inactive);
}

TEST_F(DataSetTest, FieldsByNameIgnoreAsciiCaseOnly) {
  OpenQuery("select id, name as \"Näme\", d from t");
  EXPECT_EQ(q.FieldByName("ID").Index(), 0);
  EXPECT_EQ(q.FieldByName("D").Index(), 2);
  EXPECT_EQ(q.FieldByName("NäME").Index(), 1);
  EXPECT_EQ(q.FindField("NÄME"), nullptr);
  EXPECT_EQ(MessageOf([&] { q.FieldByName("call"); }), "qMain : Field not found : \"call\"");
}

TEST_F(DataSetTest, ValuesTypesAndNulls) {
  RawExec(conn.Handle(),
          "INSERT INTO t VALUES(1099511627777, 'ABCDEFGHIJKLMNOPQRSTUVWXY', '31.12.2014', 2.5, "
          "x'00ff');"
          "INSERT INTO t VALUES(2, NULL, '', NULL, NULL);"
          "INSERT INTO t VALUES(3, CAST(x'410042' AS TEXT), 'x', 1, x'')");
  OpenQuery("select id, name, d, r, b, min(d) over () as m, 7 from t order by id desc");
  const std::vector<TFieldType> types = {
      TFieldType::ftInteger, TFieldType::ftString, TFieldType::ftString, TFieldType::ftFloat,
      TFieldType::ftBlob,    TFieldType::ftString, TFieldType::ftString};
  for (int i = 0; i < q.FieldCount(); ++i)
    EXPECT_EQ(q.Fields(i).DataType(), types[static_cast<size_t>(i)]) << i;

  // Key beyond 32 bits; texts arrive whole, whatever their declared width.
  EXPECT_EQ(q.Fields(0).AsLargeInt(), 1099511627777);
  EXPECT_EQ(q.Fields(0).AsString(), "1099511627777");
  EXPECT_EQ(q.Fields(1).AsString(), "ABCDEFGHIJKLMNOPQRSTUVWXY");
  EXPECT_EQ(q.Fields(2).AsString(), "31.12.2014");
  EXPECT_EQ(q.Fields(4).AsString(), std::string("\0\xff", 2));
  EXPECT_EQ(q.Fields(3).AsString(), "2.5");
  q.Next();
  EXPECT_EQ(q.Fields(0).AsLargeInt(), 3);
  EXPECT_EQ(q.Fields(1).AsString(), std::string("A\0B", 3));
  q.Next();
  EXPECT_TRUE(q.Fields(1).IsNull());
  EXPECT_EQ(q.Fields(1).AsString(), "");
  EXPECT_EQ(q.Fields(3).AsLargeInt(), 0);
  EXPECT_FALSE(q.Fields(2).IsNull());  // the empty text is not NULL
  EXPECT_EQ(q.Fields(5).AsString(), "");
}

// Records what the controls are told, and when AfterOpen runs.
struct RecordingLink : TDataLink {
  std::vector<std::string>* log;
  explicit RecordingLink(std::vector<std::string>* l) : log(l) {}
  void ActiveChanged(bool active) override { log->push_back(active ? "open" : "close"); }
  void RecordChanged() override { log->push_back("record"); }
  void DataSetChanged() override { log->push_back("dataset"); }
};

TEST_F(DataSetTest, ControlsAreToldInOrderAndSuspensionIsCounted) {
  RawExec(conn.Handle(), "INSERT INTO t(name) VALUES('a'),('b'),('c')");
  std::vector<std::string> log;
  RecordingLink link(&log);
  TDataSource source;
  source.SetDataSet(&q);
  source.AddLink(&link);
  q.AfterOpen = [&](TDataSet& ds) { log.push_back("afteropen:" + IntToStr(ds.FieldCount())); };

  OpenQuery("select name from t");
  EXPECT_EQ(log, (std::vector<std::string>{"open", "afteropen:1"}));

  log.clear();
  q.Next();
  EXPECT_EQ(log, (std::vector<std::string>{"record"}));

  log.clear();
  q.DisableControls();
  q.DisableControls();
  q.First();
  q.Next();
  q.EnableControls();
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(q.ControlsDisabled());
  q.EnableControls();
  EXPECT_EQ(log, (std::vector<std::string>{"dataset"}));
  EXPECT_EQ(q.RecNo(), 1);

  log.clear();
  q.Close();
  EXPECT_EQ(log, (std::vector<std::string>{"close"}));
  // Resumed while closed: nothing to show.
  q.DisableControls();
  q.EnableControls();
  EXPECT_EQ(log.size(), 1u);

  // A failed opening tells nothing and does not run AfterOpen.
  q.SQL.Clear();
  q.SQL.Add("select nope from t");
  EXPECT_EQ(MessageOf([&] { q.Open(); }), "no such column: nope");
  EXPECT_EQ(log.size(), 1u);
  EXPECT_FALSE(q.Active());
}

TEST_F(DataSetTest, RowsAreFetchedOnlyAsNeeded) {
  RawExec(conn.Handle(),
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000) "
          "INSERT INTO t(name) SELECT 'x' || i FROM n");
  OpenQuery("select * from t order by id");
  EXPECT_EQ(q.FetchedCount(), 1);
  q.MoveTo(9);
  EXPECT_EQ(q.FetchedCount(), 10);
  EXPECT_EQ(q.FieldByName("name").AsString(), "x10");
  EXPECT_EQ(q.RecordCount(), 1000);
  EXPECT_EQ(q.CellText(999, 1), "x1000");
  EXPECT_EQ(q.RecNo(), 9);  // counting does not move the cursor
}

// A cell outside the fetched rows or the fields is refused, by the text as by
// the NULL test, on an open and on a closed dataset.
TEST_F(DataSetTest, CellsOutsideTheRowsOrFieldsAreRefused) {
  RawExec(conn.Handle(), "INSERT INTO t(name) VALUES('a'),('b'),('c')");
  OpenQuery("select id, name from t order by id");
  ASSERT_EQ(q.FetchedCount(), 1);  // only the first row is fetched yet
  struct Case {
    std::int64_t row;
    int column;
    std::string message;
  };
  const std::vector<Case> cases = {
      {-1, 0, "List index (-1) out of bounds"}, {1, 0, "List index (1) out of bounds"},
      {0, -1, "List index (-1) out of bounds"}, {0, 2, "List index (2) out of bounds"},
      {5, 9, "List index (5) out of bounds"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageOf([&] { q.CellText(c.row, c.column); }), c.message)
        << c.row << "," << c.column;
    EXPECT_EQ(MessageOf([&] { q.CellIsNull(c.row, c.column); }), c.message)
        << c.row << "," << c.column;
  }
  EXPECT_EQ(q.CellText(0, 1), "a");
  q.Close();
  EXPECT_EQ(MessageOf([&] { q.CellText(0, 0); }), "List index (0) out of bounds");
}

TEST_F(DataSetTest, StatementErrorsCarrySQLiteTextAlone) {
  struct Case {
    std::string sql;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"selec * from t", "near \"selec\": syntax error"},
      {"select * from nope", "no such table: nope"},
      // The statement text ends at an embedded NUL.
      {std::string("insert into t(name) values('a") + '\0' + "b')", "unrecognized token: \"'a\""},
      {"insert into t(id) values(1),(1)", "UNIQUE constraint failed: t.id"},
  };
  for (const Case& c : cases) {
    q.SQL.Clear();
    q.SQL.Add(c.sql);
    EXPECT_EQ(MessageOf([&] { q.ExecSQL(); }), c.message) << c.sql;
  }
  tr.Rollback();
  EXPECT_EQ(RawRows(conn.Handle(), "select count(*) from t")[0][0], "0");

  // A query that fails while its rows are fetched, at the opening or later.
  RawExec(conn.Handle(), "INSERT INTO t(id, name) VALUES(1, 'a'), (2, 'b')");
  EXPECT_EQ(MessageOf([&] { OpenQuery("select abs(-9223372036854775807 - 1) from t"); }),
            "integer overflow");
  EXPECT_FALSE(q.Active());
  OpenQuery(
      "select case id when 2 then abs(-9223372036854775807 - 1) else id end from t "
      "order by id");
  EXPECT_EQ(MessageOf([&] { q.RecordCount(); }), "integer overflow");
}

// The row buffer packs rows into chunks of 1 MiB and numbers them in blocks of
// 16,384: 20,000 rows of texts from 1 to 230 bytes (both sides of the lengths
// a cell header holds itself) cross several chunk and block boundaries, and
// one text of 1.5 MiB needs a chunk of its own. Every cell must come back
// whole, NULL apart from the empty text, in the query and in a copy of it.
TEST_F(DataSetTest, RowBufferKeepsEveryCellAcrossChunksAndBlocks) {
  constexpr int kRows = 20000;
  constexpr int kHuge = 12345;
  constexpr int kHugeSize = 3 << 19;
  RawExec(
      conn.Handle(),
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + IntToStr(kRows) +
          ") INSERT INTO t(id, name, d, b) SELECT i, substr(printf('%.230c', 'a'), 1, i % 230) || "
          "'#' || i, CASE i % 3 WHEN 0 THEN NULL WHEN 1 THEN '' ELSE 'd' || i END, CASE i WHEN " +
          IntToStr(kHuge) + " THEN printf('%.*c', " + IntToStr(kHugeSize) +
          ", 'z') ELSE NULL END FROM n");
  auto check = [&](TDataSet& ds, const char* which) {
    ASSERT_EQ(ds.RecordCount(), kRows) << which;
    for (int i = 1; i <= kRows; ++i) {
      const std::int64_t row = i - 1;
      ASSERT_EQ(ds.CellText(row, 0), IntToStr(i)) << which << " row " << i;
      ASSERT_EQ(ds.CellText(row, 1),
                std::string(static_cast<size_t>(i % 230), 'a') + "#" + IntToStr(i))
          << which << " row " << i;
      ASSERT_EQ(ds.CellIsNull(row, 2), i % 3 == 0) << which << " row " << i;
      ASSERT_EQ(ds.CellText(row, 2), i % 3 == 2 ? std::string("d").append(IntToStr(i)) : "")
          << which << " row " << i;
      ASSERT_EQ(ds.CellIsNull(row, 3), i != kHuge) << which << " row " << i;
      if (i == kHuge) {
        ASSERT_EQ(ds.CellText(row, 3), std::string(kHugeSize, 'z')) << which;
      } else {
        ASSERT_EQ(ds.CellText(row, 3), "") << which << " row " << i;
      }
    }
  };
  OpenQuery("select id, name, d, b from t order by id");
  check(q, "query");
  TMemDataset mem("mem");
  q.First();
  mem.CopyFromDataset(q);
  check(mem, "copy");
  // Emptied and filled again, the buffer holds only the new rows.
  q.Close();
  OpenQuery("select id, name, d, b from t where id > " + IntToStr(kRows - 2) + " order by id");
  EXPECT_EQ(q.RecordCount(), 2);
  EXPECT_EQ(q.CellText(1, 1), std::string(kRows % 230, 'a') + "#" + IntToStr(kRows));
}

TEST(StringListTest, TextEndsEveryLine) {
  TStringList sql;
  EXPECT_EQ(sql.Text(), "");
  sql.Add("a");
  sql.Add("");
  sql.Add("b");
  EXPECT_EQ(sql.Text(), "a\n\nb\n");
}

TEST_F(DataSetTest, MemDatasetCopiesFromTheCurrentRowWithFieldDefinitions) {
  RawExec(conn.Handle(), "INSERT INTO t(id, name, d) VALUES(1,'a','1'),(2,'b',NULL),(3,'c','3')");
  TMemDataset mem("mem");
  mem.FieldDefs = {{"call", TFieldType::ftString}, {"qsl_via", TFieldType::ftString}};
  mem.Open();
  EXPECT_EQ(mem.FieldCount(), 2);
  EXPECT_TRUE(mem.Eof());

  OpenQuery("select id, name, min(d) from t group by id order by id");
  q.Next();
  mem.CopyFromDataset(q);
  EXPECT_TRUE(mem.Active());
  ASSERT_EQ(mem.FieldCount(), 3);
  EXPECT_EQ(mem.Fields(2).FieldName(), "min(d)");
  EXPECT_EQ(mem.Fields(0).DataType(), TFieldType::ftInteger);
  EXPECT_EQ(mem.RecordCount(), 2);
  EXPECT_EQ(mem.Fields(1).AsString(), "b");
  EXPECT_TRUE(mem.Fields(2).IsNull());
  mem.Next();
  EXPECT_EQ(mem.Fields(0).AsLargeInt(), 3);

  q.Close();  // the copy does not depend on its source
  EXPECT_EQ(mem.Fields(1).AsString(), "c");

  OpenQuery("select name from t where 0");
  mem.CopyFromDataset(q);
  EXPECT_EQ(mem.FieldCount(), 1);
  EXPECT_TRUE(mem.Eof());
}

}  // namespace
