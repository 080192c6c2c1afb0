// The row buffer on its own: the cell header format at the lengths where it
// changes, records placed across chunk and position-block boundaries, the
// limit of what a position can number, and rows that are stored whole or not
// at all when memory runs out.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "AllocationFaults.h"
#include "platform/db/RowBuffer.h"

namespace {

using CellType = RowBuffer::CellType;

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

TEST(RowBufferTest, CellHeadersHoldShortLengthsThemselvesAndLongOnesInBase128) {
  struct Case {
    std::size_t size;
    CellType type;
    std::string header;
  };
  const std::vector<Case> cases = {
      {0, CellType::Null, Bytes({0x00})},
      {0, CellType::Text, Bytes({0x03})},
      {1, CellType::Integer, Bytes({0x09})},
      {30, CellType::Blob, Bytes({0xF4})},
      {31, CellType::Text, Bytes({0xFB, 0x1F})},
      {127, CellType::Float, Bytes({0xFA, 0x7F})},
      {128, CellType::Text, Bytes({0xFB, 0x80, 0x01})},
      {16383, CellType::Text, Bytes({0xFB, 0xFF, 0x7F})},
      {16384, CellType::Text, Bytes({0xFB, 0x80, 0x80, 0x01})},
      {2097151, CellType::Text, Bytes({0xFB, 0xFF, 0xFF, 0x7F})},
      {2097152, CellType::Blob, Bytes({0xFC, 0x80, 0x80, 0x80, 0x01})},
      {std::size_t{1} << 35, CellType::Text, Bytes({0xFB, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01})},
  };
  for (const Case& c : cases) {
    std::string out = "x";  // appended after what is there
    RowBuffer::AppendHeader(out, c.type, c.size);
    EXPECT_EQ(out, "x" + c.header) << c.size;
    CellType type{};
    std::size_t size = 0;
    const char* end = RowBuffer::DecodeHeader(out.data() + 1, type, size);
    EXPECT_EQ(end, out.data() + out.size()) << c.size;
    EXPECT_EQ(type, c.type) << c.size;
    EXPECT_EQ(size, c.size);
  }
}

// Cells of every length a header changes at come back whole, with their
// types, also in the middle of a row.
TEST(RowBufferTest, CellsComeBackWholeOnBothSidesOfEveryHeaderLength) {
  const std::vector<std::size_t> sizes = {0, 30, 31, 127, 128, 16383, 16384};
  RowBuffer rows;
  for (std::size_t size : sizes) {
    rows.AddCell(CellType::Integer, "7");
    rows.AddCell(CellType::Blob, std::string(size, static_cast<char>('a' + size % 26)));
    rows.AddCell(CellType::Null, {});
    ASSERT_TRUE(rows.EndRow());
  }
  ASSERT_EQ(rows.Count(), static_cast<std::int64_t>(sizes.size()));
  for (std::size_t r = 0; r < sizes.size(); ++r) {
    const auto row = static_cast<std::int64_t>(r);
    EXPECT_EQ(rows.Text(row, 0), "7");
    EXPECT_EQ(rows.TypeOf(row, 1), CellType::Blob);
    EXPECT_EQ(rows.Text(row, 1), std::string(sizes[r], static_cast<char>('a' + sizes[r] % 26)));
    EXPECT_EQ(rows.TypeOf(row, 2), CellType::Null);
    EXPECT_EQ(rows.Text(row, 2), "");
  }
}

// Chunks of 64 bytes, at most 4 of them, positions in blocks of 4 rows. A
// one-cell row of n bytes is a record of n + 1 bytes below 31, n + 2 up to
// 127.
constexpr RowBuffer::Layout kSmall = {6, 4, 2};

// Adds one row of one text cell of the given length; the text tells the row.
bool AddRow(RowBuffer& rows, std::size_t size, char fill) {
  rows.AddCell(CellType::Text, std::string(size, fill));
  return rows.EndRow();
}

TEST(RowBufferTest, RecordsFillChunksAndOnlyWhatDoesNotFitStartsANewOne) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;   // one row per entry
    std::vector<std::size_t> chunks;  // chunks after each row
  };
  const std::vector<Case> cases = {
      // 64 bytes exactly: the chunk is full, the next byte needs a new one.
      {"fills a chunk exactly", {62, 0}, {1, 2}},
      // 11 bytes, then 53 fit the 53 left; 54 do not.
      {"fills the rest exactly", {10, 51, 0}, {1, 1, 2}},
      {"one byte over the rest", {10, 52, 0}, {1, 2, 2}},
      // 102 bytes get a chunk of their own; nothing else goes into it.
      {"larger than a chunk", {5, 100, 0}, {1, 2, 3}},
      {"larger than a chunk first", {100, 0, 0}, {1, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RowBuffer rows(kSmall);
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      ASSERT_TRUE(AddRow(rows, c.sizes[i], static_cast<char>('a' + i)));
      EXPECT_EQ(rows.ChunkCount(), c.chunks[i]) << "after row " << i;
    }
    for (std::size_t i = 0; i < c.sizes.size(); ++i)
      EXPECT_EQ(rows.Text(static_cast<std::int64_t>(i), 0),
                std::string(c.sizes[i], static_cast<char>('a' + i)))
          << "row " << i;
  }
}

TEST(RowBufferTest, RowsGoOnAcrossPositionBlocksAndStopWhereNoPositionCanNumberThem) {
  RowBuffer rows(kSmall);
  // 9 rows of 2 bytes: three blocks of positions, one chunk.
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(AddRow(rows, 1, static_cast<char>('a' + i)));
  EXPECT_EQ(rows.ChunkCount(), 1u);
  // Three more chunks filled whole: the buffer is full.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(AddRow(rows, 100, static_cast<char>('A' + i)));
  ASSERT_EQ(rows.ChunkCount(), 4u);
  ASSERT_EQ(rows.Count(), 12);

  // A fifth chunk cannot be numbered: the row is refused and nothing of it
  // is stored; it waits until dropped.
  rows.AddCell(CellType::Text, "x");
  rows.AddCell(CellType::Text, "y");
  EXPECT_FALSE(rows.EndRow());
  EXPECT_EQ(rows.Count(), 12);
  EXPECT_EQ(rows.ChunkCount(), 4u);
  EXPECT_EQ(rows.PendingCells(), 2);
  rows.DiscardRow();
  EXPECT_EQ(rows.PendingCells(), 0);

  for (int i = 0; i < 9; ++i) EXPECT_EQ(rows.Text(i, 0), std::string(1, 'a' + i)) << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rows.Text(9 + i, 0), std::string(100, 'A' + i)) << i;

  rows.Clear();
  EXPECT_EQ(rows.Count(), 0);
  EXPECT_EQ(rows.ChunkCount(), 0u);
  ASSERT_TRUE(AddRow(rows, 3, 'z'));
  EXPECT_EQ(rows.Text(0, 0), "zzz");
}

TEST(RowBufferTest, LayoutsAPositionCannotNumberAreRefused) {
  EXPECT_THROW(RowBuffer({20, 4097, 14}), std::invalid_argument);
  EXPECT_THROW(RowBuffer({0, 1, 14}), std::invalid_argument);
  EXPECT_NO_THROW(RowBuffer({6, std::size_t{1} << 26, 0}));
}

// Every allocation of adding cells and ending rows fails in turn. The call
// that failed changed nothing: done again, it gives the same rows as a run
// without a failure, none of them with a stray or missing byte.
TEST(RowBufferTest, AFailedAllocationChangesNothingAndTheCallCanBeRepeated) {
  // Rows that start position blocks and chunks, one with a chunk of its own,
  // and a row being built that outgrows its first capacity.
  const std::vector<std::vector<std::size_t>> rowsToAdd = {{3, 4}, {50}, {0, 70}, {1, 1}, {2, 40}};
  auto cellText = [](std::size_t row, std::size_t cell, std::size_t size) {
    return std::string(size, static_cast<char>('a' + row * 3 + cell));
  };
  // Runs `step` once more if it failed.
  auto once = [](auto&& step) {
    try {
      return step();
    } catch (const std::bad_alloc&) {
      EXPECT_TRUE(NewFailureFired());
      return step();
    }
  };
  bool reached = true;
  long n = 1;
  for (; reached; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    RowBuffer rows(kSmall);
    ArmNewFailure(n);
    for (std::size_t r = 0; r < rowsToAdd.size(); ++r) {
      for (std::size_t c = 0; c < rowsToAdd[r].size(); ++c)
        once([&] { rows.AddCell(CellType::Text, cellText(r, c, rowsToAdd[r][c])); });
      ASSERT_TRUE(once([&] { return rows.EndRow(); }));
    }
    reached = NewFailureFired();
    DisarmNewFailure();
    ASSERT_EQ(rows.Count(), static_cast<std::int64_t>(rowsToAdd.size()));
    EXPECT_EQ(rows.ChunkCount(), 3u);
    for (std::size_t r = 0; r < rowsToAdd.size(); ++r)
      for (std::size_t c = 0; c < rowsToAdd[r].size(); ++c)
        ASSERT_EQ(rows.Text(static_cast<std::int64_t>(r), static_cast<int>(c)),
                  cellText(r, c, rowsToAdd[r][c]))
            << "row " << r << " cell " << c;
  }
  EXPECT_GT(n, 2) << "no allocation failed";
}

}  // namespace
