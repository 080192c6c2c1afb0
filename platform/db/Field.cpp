/*
 * Reads one column's cell at the dataset's current row. A row number below zero reads as NULL and
 * as empty text. The integer reading parses the stored text, and takes a real number's whole part
 * when the text is not a plain integer.
 */
#include "platform/db/Field.h"

#include <charconv>
#include <limits>

#include "platform/db/DataSet.h"
#include "platform/rtl/SysUtils.h"

bool TField::IsNull() const {
  const std::int64_t row = dataSet_->RecNo();
  return row < 0 || dataSet_->CellIsNull(row, index_);
}

std::string_view TField::AsStringView() const {
  const std::int64_t row = dataSet_->RecNo();
  if (row < 0) return {};
  return dataSet_->CellText(row, index_);
}

std::string TField::AsString() const {
  return std::string(AsStringView());
}

std::int64_t TField::AsLargeInt() const {
  const std::string_view text = AsStringView();
  if (text.empty()) return 0;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc() && end == text.data() + text.size()) return value;
  // A real number stored in the cell: its whole part.
  double real = 0;
  // "12.7" stops the integer parse at the dot, then reads as 12.7 here and returns 12; the cast
  // truncates toward zero, so "-3.9" gives -3.
  auto [rend, rec] = std::from_chars(text.data(), text.data() + text.size(), real);
  if (rec == std::errc() && rend == text.data() + text.size() &&
      real >= static_cast<double>(std::numeric_limits<std::int64_t>::min()) &&
      real < static_cast<double>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(real);
  throw EConvertError("\"" + std::string(text) + "\" is an invalid integer");
}
