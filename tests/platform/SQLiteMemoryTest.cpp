// SQLite's pooled allocator: the sizes it reports, contents kept across every
// kind of reallocation, and SQLite itself running on it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "DbTestSupport.h"
#include "platform/db/SQLiteMemory.h"

namespace {

// SQLite takes an allocator only before it initialises: the test shuts it
// down first (every connection of the other tests is closed by then).
class SQLiteMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_shutdown(), SQLITE_OK);
    ASSERT_TRUE(UsePooledSQLiteMemory());
    ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
  }
};

void Fill(void* p, int size, char seed) {
  for (int i = 0; i < size; ++i) static_cast<char*>(p)[i] = static_cast<char>(seed + i % 97);
}

bool Holds(const void* p, int size, char seed) {
  for (int i = 0; i < size; ++i)
    if (static_cast<const char*>(p)[i] != static_cast<char>(seed + i % 97)) return false;
  return true;
}

TEST_F(SQLiteMemoryTest, BlocksKeepTheirBytesThroughEveryReallocation) {
  // From, to: within a size class, between small classes, small to large,
  // large to small, large to large (both ways).
  const std::vector<std::pair<int, int>> moves = {{1, 9},       {16, 17},    {100, 40},
                                                  {500, 513},   {512, 5000}, {4096, 300},
                                                  {700, 70000}, {70000, 900}};
  for (const auto& [from, to] : moves) {
    void* p = sqlite3_malloc(from);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(sqlite3_msize(p), static_cast<sqlite3_uint64>(from)) << from;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u) << from;
    Fill(p, from, 'a');
    void* q = sqlite3_realloc(p, to);
    ASSERT_NE(q, nullptr);
    EXPECT_GE(sqlite3_msize(q), static_cast<sqlite3_uint64>(to)) << from << "->" << to;
    EXPECT_TRUE(Holds(q, std::min(from, to), 'a')) << from << "->" << to;
    Fill(q, to, 'k');  // the whole new size is usable
    sqlite3_free(q);
  }
  // Freed blocks are handed out again whole.
  std::vector<void*> blocks;
  for (int i = 1; i <= 600; ++i) {
    blocks.push_back(sqlite3_malloc(i));
    Fill(blocks.back(), i, static_cast<char>(i));
  }
  for (int i = 1; i <= 600; ++i) {
    EXPECT_TRUE(Holds(blocks[static_cast<size_t>(i - 1)], i, static_cast<char>(i))) << i;
    sqlite3_free(blocks[static_cast<size_t>(i - 1)]);
  }
  EXPECT_EQ(sqlite3_msize(nullptr), 0u);
}

TEST_F(SQLiteMemoryTest, SQLiteRunsOnIt) {
  TempDir dir;
  RawDb db(dir / "m.sq3");
  db.Exec("CREATE TABLE t(a TEXT); BEGIN");
  for (int i = 0; i < 2000; ++i)
    db.Exec("INSERT INTO t VALUES('" + std::string(static_cast<size_t>(i % 700), 'x') + "')");
  db.Exec("COMMIT");
  // A text that SQLite grows by reallocation, well past the small blocks.
  const auto rows = db.Rows("SELECT count(*), sum(length(a)), length(group_concat(a, '')) FROM t");
  long long total = 0;
  for (int i = 0; i < 2000; ++i) total += i % 700;
  EXPECT_EQ(rows[0][0], "2000");
  EXPECT_EQ(rows[0][1], std::to_string(total));
  EXPECT_EQ(rows[0][2], std::to_string(total));
}

}  // namespace
