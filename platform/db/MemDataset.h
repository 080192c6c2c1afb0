// An in-memory table filled by copying another dataset.
#pragma once

#include <string>
#include <vector>

#include "platform/db/DataSet.h"

class TMemDataset : public TDataSet {
 public:
  explicit TMemDataset(std::string name) : TDataSet(std::move(name)) {}
  // Field definitions of the stored description (replaced by CopyFromDataset).
  std::vector<ColumnDef> FieldDefs;
  void Open() override;
  void Close() override;
  // Empties this table, takes over the source's field definitions and copies
  // every row from the source's current row to its end. Leaves it open; a
  // failure leaves it closed.
  void CopyFromDataset(TDataSet& source);
};
