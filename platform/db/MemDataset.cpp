/*
 * Fills an in-memory dataset through the base class's DefineFields, AppendCell and SetOpened,
 * copying another dataset's field definitions and its rows cell by cell.
 */
#include "platform/db/MemDataset.h"

#include <algorithm>

void TMemDataset::Open() {
  if (Active()) return;
  DefineFields(FieldDefs);
  SetOpened();
}

void TMemDataset::Close() {
  SetClosed();
}

void TMemDataset::CopyFromDataset(TDataSet& source) {
  Close();
  FieldDefs.clear();
  for (int i = 0; i < source.FieldCount(); ++i) {
    const TField& field = source.Fields(i);
    FieldDefs.push_back({field.FieldName(), field.DataType()});
  }
  DefineFields(FieldDefs);
  const int width = source.FieldCount();
  try {
    // A closed or column-less source gives definitions only; rows are pulled until EnsureRow
    // reports none, from row 0 when the source has no current row.
    if (source.Active() && width > 0)
      for (std::int64_t row = std::max<std::int64_t>(source.RecNo(), 0); source.EnsureRow(row);
           ++row)
        for (int column = 0; column < width; ++column)
          AppendCell(source.TypeOf(row, column), source.CellText(row, column));
  } catch (...) {
    // No part of the source's rows stays behind.
    Close();
    throw;
  }
  SetOpened();
}
