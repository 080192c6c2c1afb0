/*
 * Stores rows as packed records in fixed-size chunks, with 32-bit positions in fixed-size blocks,
 * so held data never moves. AddCell builds the pending record. EndRow allocates everything it
 * needs before changing any member, then copies the record into the last chunk or a new one and
 * records its position. Cell decodes headers from that position to reach a column.
 */
#include "platform/db/RowBuffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// Room for one more element, growing by doubling as push_back would; done
// before anything changes, so that the push_back that follows cannot fail.
template <class T>
void ReserveOneMore(std::vector<T>& v) {
  if (v.size() == v.capacity()) v.reserve(std::max<std::size_t>(8, 2 * v.capacity()));
}

}  // namespace

RowBuffer::RowBuffer(Layout layout) : layout_(layout) {
  // ChunkBits up to 31 keeps a chunk offset inside 32 bits, and MaxChunks up to 2^(32-ChunkBits)
  // keeps the chunk number in the remaining high bits; the defaults 20 and 4096 use all 32.
  if (layout.ChunkBits < 1 || layout.ChunkBits > 31 || layout.BlockBits < 0 ||
      layout.BlockBits > 30 || layout.MaxChunks < 1 ||
      layout.MaxChunks > std::size_t{1} << (32 - layout.ChunkBits))
    throw std::invalid_argument("RowBuffer: a row position cannot number this layout");
}

void RowBuffer::AppendHeader(std::string& out, CellType type, std::size_t size) {
  const auto code = static_cast<unsigned char>(type);
  if (size < 31) {
    out.push_back(static_cast<char>(code | size << 3));
    return;
  }
  // For length 300 this writes code|248 (31 in the high bits), then 300&127|128 = 172, then 300>>7
  // = 2.
  out.push_back(static_cast<char>(code | 31 << 3));
  for (std::size_t n = size;; n >>= 7) {
    if (n < 0x80) {
      out.push_back(static_cast<char>(n));
      break;
    }
    out.push_back(static_cast<char>((n & 0x7f) | 0x80));
  }
}

const char* RowBuffer::DecodeHeader(const char* p, CellType& type, std::size_t& size) {
  const auto header = static_cast<unsigned char>(*p++);
  type = static_cast<CellType>(header & 7);
  size = header >> 3;
  if (size == 31) {
    size = 0;
    for (int shift = 0;; shift += 7) {
      const auto digit = static_cast<unsigned char>(*p++);
      size |= static_cast<std::size_t>(digit & 0x7f) << shift;
      if (digit < 0x80) break;
    }
  }
  return p;
}

void RowBuffer::AddCell(CellType type, std::string_view bytes) {
  const std::size_t before = pending_.size();
  try {
    AppendHeader(pending_, type, bytes.size());
    pending_.append(bytes);
  } catch (...) {
    pending_.resize(before);
    throw;
  }
  ++pendingCells_;
}

bool RowBuffer::EndRow() {
  const std::size_t size = pending_.size();
  const std::size_t chunkBytes = ChunkBytes();
  // The first row always needs a chunk; otherwise the record fits when the last chunk's free bytes
  // cover it.
  const bool fits = !chunks_.empty() && size <= chunkBytes - used_;
  if (!fits && chunks_.size() == layout_.MaxChunks) return false;
  const auto row = static_cast<std::size_t>(count_);

  // Everything that may fail comes first: until the row is stored, nothing
  // held changes.
  std::unique_ptr<std::uint32_t[]> block;
  // A new block is needed once the row number reaches the rows already covered: with BlockBits 14,
  // row 16384 opens block 1.
  if (positions_.size() * BlockRows() == row) {
    block = std::make_unique_for_overwrite<std::uint32_t[]>(BlockRows());
    ReserveOneMore(positions_);
  }
  std::unique_ptr<char[]> chunk;
  if (!fits) {
    // A record larger than a chunk fills a chunk of its own size alone.
    chunk = std::make_unique_for_overwrite<char[]>(std::max(size, chunkBytes));
    ReserveOneMore(chunks_);
  }

  if (block) positions_.push_back(std::move(block));
  if (chunk) {
    chunks_.push_back(std::move(chunk));
    used_ = 0;
  }
  std::memcpy(chunks_.back().get() + used_, pending_.data(), size);
  const auto position =
      static_cast<std::uint32_t>((chunks_.size() - 1) << layout_.ChunkBits | used_);
  // A record larger than a chunk marks its own chunk full, so the next row starts a new chunk.
  used_ = size > chunkBytes ? chunkBytes : used_ + size;
  positions_[row >> layout_.BlockBits][row & (BlockRows() - 1)] = position;
  ++count_;
  DiscardRow();
  return true;
}

void RowBuffer::DiscardRow() {
  pending_.clear();
  // A very long row leaves no lasting copy behind.
  if (pending_.capacity() > ChunkBytes()) pending_.shrink_to_fit();
  pendingCells_ = 0;
}

const char* RowBuffer::Cell(std::int64_t row, int column, CellType& type, std::size_t& size) const {
  const auto r = static_cast<std::size_t>(row);
  const std::uint32_t position = positions_[r >> layout_.BlockBits][r & (BlockRows() - 1)];
  const char* p = chunks_[position >> layout_.ChunkBits].get() + (position & (ChunkBytes() - 1));
  p = DecodeHeader(p, type, size);
  // Each earlier cell's bytes are skipped in turn, so reaching column c takes c+1 header decodes.
  for (int c = 0; c < column; ++c) p = DecodeHeader(p + size, type, size);
  return p;
}

RowBuffer::CellType RowBuffer::TypeOf(std::int64_t row, int column) const {
  CellType type;
  std::size_t size;
  Cell(row, column, type, size);
  return type;
}

std::string_view RowBuffer::Text(std::int64_t row, int column) const {
  CellType type;
  std::size_t size;
  const char* p = Cell(row, column, type, size);
  return {p, size};
}

void RowBuffer::Clear() {
  chunks_.clear();
  chunks_.shrink_to_fit();
  positions_.clear();
  positions_.shrink_to_fit();
  used_ = 0;
  count_ = 0;
  pending_.clear();
  pending_.shrink_to_fit();
  pendingCells_ = 0;
}
