// A query whose rows fail to arrive part of the way through (a damaged page
// of the file, memory running out while a row is stored): it ends closed, its
// controls told, with no rows and no fields left to act on, and the page
// cache back to SQLite's usual size, whatever asked for the rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "AllocationFaults.h"
#include "DbTestSupport.h"
#include "platform/db/SQLite3.h"
#include "support/Messages.h"

namespace {

constexpr int kPageSize = 512;
constexpr int kRows = 300;

// The leaf pages of a table or index, in the order of its keys.
std::vector<int> LeafPages(const RawDb& db, const std::string& name) {
  std::vector<int> pages;
  for (const auto& row : db.Rows("select pageno from dbstat where name = '" + name +
                                 "' and pagetype = 'leaf' order by path"))
    pages.push_back(std::stoi(row[0]));
  return pages;
}

// Overwrites a page of the file with bytes no page holds.
void DamagePage(const std::string& path, int page) {
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fseek(f, static_cast<long>(page - 1) * kPageSize, SEEK_SET), 0);
  const std::string garbage(kPageSize, '\xff');
  ASSERT_EQ(std::fwrite(garbage.data(), 1, garbage.size(), f), garbage.size());
  ASSERT_EQ(std::fclose(f), 0);
}

struct RecordingLink : TDataLink {
  std::vector<std::string> log;
  void ActiveChanged(bool active) override { log.push_back(active ? "open" : "close"); }
  void RecordChanged() override {}
  void DataSetChanged() override {}
};

class FetchFailureTest : public ::testing::Test {
 protected:
  FetchFailureTest() {
    conn.DatabaseName = path;
    tr.SetDatabase(&conn);
    q.SetDatabase(&conn);
    q.SetTransaction(&tr);
    source.SetDataSet(&q);
    source.AddLink(&link);
  }
  // Small pages, so that a few hundred rows spread over many leaves.
  void CreateTable() {
    RawDb db(path);
    db.Exec("PRAGMA page_size=" + std::to_string(kPageSize) +
            "; CREATE TABLE t(id INTEGER PRIMARY KEY, call TEXT, via TEXT, r REAL);"
            "CREATE INDEX via ON t(via);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(kRows) +
            ") INSERT INTO t SELECT i, printf('CALL%05d', i), printf('VIA%05d', " +
            std::to_string(kRows) + " - i), i + 0.5 FROM n");
  }
  std::string RowText(std::int64_t row) {
    std::string text;
    for (int c = 0; c < q.FieldCount(); ++c) text.append(c ? "|" : "").append(q.CellText(row, c));
    return text;
  }
  std::string CacheSize() { return RawRows(conn.Handle(), "PRAGMA cache_size")[0][0]; }
  void OpenQuery(const std::string& sql) {
    q.SQL.Clear();
    q.SQL.Add(sql);
    q.Open();
  }
  // What a query that failed while its rows were fetched must leave.
  void ExpectClosed(const std::string& usualCache) {
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(q.FieldCount(), 0);
    EXPECT_EQ(q.FetchedCount(), 0);
    EXPECT_EQ(q.RecNo(), -1);
    EXPECT_EQ(MessageOf([&] { q.CellText(0, 0); }), "List index (0) out of bounds");
    EXPECT_EQ(MessageOf([&] { q.First(); }),
              "Operation cannot be performed on an inactive dataset");
    EXPECT_EQ(CacheSize(), usualCache);
    if (!link.log.empty()) {
      EXPECT_EQ(link.log.back(), "close");
    }
  }

  TempDir dir;
  std::string path = dir / "t.sq3";
  TSQLite3Connection conn{"SqlC"};
  TSQLTransaction tr{"tr"};
  TSQLQuery q{"qMain"};
  RecordingLink link;  // outlives the source, which tells it when freed
  TDataSource source;
};

TEST_F(FetchFailureTest, ADamagedPageMetWhileRowsAreFetchedClosesTheQuery) {
  CreateTable();
  if (!sqlite3_compileoption_used("ENABLE_DBSTAT_VTAB"))
    GTEST_SKIP() << "this SQLite has no dbstat table to find the pages with";
  std::vector<int> indexLeaves, tableLeaves;
  {
    RawDb db(path);
    indexLeaves = LeafPages(db, "via");
    tableLeaves = LeafPages(db, "t");
  }
  ASSERT_GE(indexLeaves.size(), 4u);
  ASSERT_GE(tableLeaves.size(), 4u);

  const std::string byVia = "select * from t order by via";
  const std::string byId = "select * from t order by id";
  struct Case {
    const char* name;
    int page;
    std::string sql;
    std::function<void(TSQLQuery&)> read;  // after the opening
  };
  const std::vector<Case> cases = {
      {"index, all rows counted", indexLeaves[indexLeaves.size() / 2], byVia,
       [](TSQLQuery& query) { query.RecordCount(); }},
      {"index, the last row asked for", indexLeaves[indexLeaves.size() / 2], byVia,
       [](TSQLQuery& query) { query.MoveTo(kRows - 1); }},
      {"index, walked row by row", indexLeaves[indexLeaves.size() / 2], byVia,
       [](TSQLQuery& query) {
         for (query.First(); !query.Eof(); query.Next()) {
         }
       }},
      {"index, copied into a memory table", indexLeaves[indexLeaves.size() / 2], byVia,
       [](TSQLQuery& query) {
         TMemDataset mem("mem");
         try {
           mem.CopyFromDataset(query);
         } catch (...) {
           EXPECT_FALSE(mem.Active());
           EXPECT_EQ(mem.FieldCount(), 0);
           EXPECT_EQ(mem.FetchedCount(), 0);
           throw;
         }
       }},
      {"table, all rows counted", tableLeaves[tableLeaves.size() / 2], byId,
       [](TSQLQuery& query) { query.RecordCount(); }},
      {"table, at the opening", tableLeaves[0], byId, nullptr},
  };
  const std::string intact = dir / "intact.sq3";
  ASSERT_EQ(std::rename(path.c_str(), intact.c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link.log.clear();
    WriteFile(path, ReadFile(intact));
    DamagePage(path, c.page);
    conn.Open();
    const std::string usualCache = CacheSize();
    try {
      OpenQuery(c.sql);
      ASSERT_TRUE(c.read) << "the opening did not fail";
      EXPECT_EQ(q.RecNo(), 0);
      EXPECT_NE(CacheSize(), usualCache);  // wide while the rows are fetched
      c.read(q);
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), "database disk image is malformed");
      EXPECT_EQ(e.ErrorCode(), SQLITE_CORRUPT);
    }
    ExpectClosed(usualCache);
    const std::vector<std::string> told = {"open", "close"};
    EXPECT_EQ(link.log, c.read ? told : std::vector<std::string>());
    // The query opens again and fails again the same way; nothing was left.
    EXPECT_EQ(MessageOf([&] {
                OpenQuery(c.sql);
                q.RecordCount();
              }),
              "database disk image is malformed");
    ExpectClosed(usualCache);
    tr.Rollback();
    conn.Close();
  }
}

TEST_F(FetchFailureTest, TheCacheIsBackToItsUsualSizeAfterTheLastRowAndAfterClose) {
  CreateTable();
  conn.Open();
  const std::string usualCache = CacheSize();
  OpenQuery("select * from t order by via");
  EXPECT_EQ(CacheSize(), "-32768");
  q.Close();
  EXPECT_EQ(CacheSize(), usualCache);
  OpenQuery("select * from t order by via");
  EXPECT_EQ(q.RecordCount(), kRows);
  EXPECT_EQ(CacheSize(), usualCache);
  EXPECT_TRUE(q.Active());
  // Ending the transaction closes its query, and with it the fetching.
  OpenQuery("select * from t order by id");
  tr.Commit();
  EXPECT_EQ(CacheSize(), usualCache);
}

// Each allocation of the opening and the fetching fails in turn, the
// program's own (a row being stored) and SQLite's (a real number turned into
// text, a step): either every row arrives whole or the query ends closed,
// never with part of the rows or part of a row, and a query opens afterwards.
TEST_F(FetchFailureTest, AFailedAllocationWhileRowsAreFetchedLeavesNoPartOfThem) {
  CreateTable();
  SQLiteAllocationFaults sqliteFaults;
  ASSERT_TRUE(sqliteFaults.Installed());
  const std::string sql = "select id, call, via, r, x'00ff' from t where id <= 3 order by via";
  const std::vector<std::string> expected = {
      "3|CALL00003|VIA00297|3.5|" + std::string("\0\xff", 2),
      "2|CALL00002|VIA00298|2.5|" + std::string("\0\xff", 2),
      "1|CALL00001|VIA00299|1.5|" + std::string("\0\xff", 2)};
  struct Fault {
    const char* name;
    std::function<void(long)> arm;
    std::function<bool()> fired;
    std::function<long()> disarm;
  };
  const std::vector<Fault> faults = {
      {"C++ allocation", ArmNewFailure, NewFailureFired, DisarmNewFailure},
      {"SQLite allocation", [&](long n) { sqliteFaults.Arm(n); },
       [&] { return sqliteFaults.Fired(); }, [&] { return sqliteFaults.Disarm(); }},
  };
  for (const Fault& fault : faults) {
    conn.Open();
    const std::string usualCache = CacheSize();
    bool reached = true;
    for (long n = 1; reached; ++n) {
      SCOPED_TRACE(std::string(fault.name) + " " + std::to_string(n) + " fails");
      ASSERT_LT(n, 10000) << "the loop does not end";
      link.log.clear();
      bool failed = false;
      fault.arm(n);
      try {
        OpenQuery(sql);
        // The first row arrives with the opening: whole, or the opening
        // fails. (Checked with the countdown paused: the check allocates.)
        const long left = fault.disarm();
        EXPECT_EQ(RowText(0), expected[0]);
        if (left > 0) fault.arm(left);
        q.RecordCount();
      } catch (const std::bad_alloc&) {
        failed = true;
      } catch (const EDatabaseError& e) {
        failed = true;
        EXPECT_EQ(e.Message(), "out of memory");
        EXPECT_EQ(e.ErrorCode(), SQLITE_NOMEM);
      }
      reached = fault.fired();
      fault.disarm();
      if (failed) {
        EXPECT_TRUE(reached);
        ExpectClosed(usualCache);
      } else {
        ASSERT_EQ(q.FetchedCount(), 3);
        EXPECT_EQ((std::vector<std::string>{RowText(0), RowText(1), RowText(2)}), expected);
        EXPECT_EQ(CacheSize(), usualCache);
        EXPECT_EQ(link.log, std::vector<std::string>{"open"});
      }
      // The next opening works.
      q.Close();
      OpenQuery(sql);
      EXPECT_EQ(q.RecordCount(), 3);
      q.Close();
      tr.Rollback();
    }
    conn.Close();
  }
}

}  // namespace
