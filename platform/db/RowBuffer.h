// The fetched rows of a dataset, held compactly.
//
// Each complete row is one record: per cell a header byte (the type in its low
// 3 bits; the length in its high 5 bits when below 31, else 31 and the length
// in base-128 digits after it, lowest first), then the cell's bytes. Records
// are packed into chunks of fixed size that are never moved or copied as rows
// arrive (a record larger than a chunk gets a chunk of its own), and each
// row's position (chunk number and offset, 32 bits) is kept in fixed-size
// blocks too, so that growing never copies what is held. The cells of the row
// being built wait apart until it is ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class RowBuffer {
 public:
  // What a cell holds; it fits the low 3 bits of a cell header.
  enum class CellType : std::uint8_t { Null, Integer, Float, Text, Blob };

  // Chunks of 2^ChunkBits bytes, at most MaxChunks of them (a position must
  // still number them: MaxChunks <= 2^(32 - ChunkBits)), and row positions
  // in blocks of 2^BlockBits. The buffer of a dataset takes the defaults.
  struct Layout {
    int ChunkBits;
    std::size_t MaxChunks;
    int BlockBits;
  };
  static constexpr Layout kDefaultLayout = {20, std::size_t{1} << (32 - 20), 14};

  explicit RowBuffer(Layout layout = kDefaultLayout);

  // Complete rows held.
  std::int64_t Count() const { return count_; }
  // Cells of the row being built.
  int PendingCells() const { return pendingCells_; }
  // Adds a cell to the row being built. Should it fail (out of memory), the
  // row being built is as it was before the call.
  void AddCell(CellType type, std::string_view bytes);
  // Stores the row being built as the next row and starts a new one; false
  // when the buffer cannot take it (more chunks than a position can number).
  // Either the row is stored whole or nothing changes: after false or a
  // failure the row being built is still there (DiscardRow drops it).
  bool EndRow();
  void DiscardRow();

  // A cell of a stored row; both must be in range.
  CellType TypeOf(std::int64_t row, int column) const;
  std::string_view Text(std::int64_t row, int column) const;

  std::size_t ChunkCount() const { return chunks_.size(); }
  // Drops every row, the one being built too, and the memory they held.
  void Clear();

  // The cell header format: appends the header of a cell of the given type
  // and length, and reads one back, returning where the cell's bytes begin.
  static void AppendHeader(std::string& out, CellType type, std::size_t size);
  static const char* DecodeHeader(const char* p, CellType& type, std::size_t& size);

 private:
  const char* Cell(std::int64_t row, int column, CellType& type, std::size_t& size) const;
  std::size_t ChunkBytes() const { return std::size_t{1} << layout_.ChunkBits; }
  std::size_t BlockRows() const { return std::size_t{1} << layout_.BlockBits; }

  Layout layout_;
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t used_ = 0;  // bytes used in the last chunk
  std::vector<std::unique_ptr<std::uint32_t[]>> positions_;
  std::int64_t count_ = 0;
  std::string pending_;
  int pendingCells_ = 0;
};
