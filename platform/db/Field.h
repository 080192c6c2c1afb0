// One column of a dataset.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class TFieldType { ftString, ftInteger, ftFloat, ftBlob };

class TDataSet;

// A column of a dataset, read at the dataset's current row.
class TField {
 public:
  TField(TDataSet& dataSet, int index, std::string name, TFieldType type)
      : dataSet_(&dataSet), index_(index), name_(std::move(name)), type_(type) {}
  const std::string& FieldName() const { return name_; }
  TFieldType DataType() const { return type_; }
  int Index() const { return index_; }
  bool IsNull() const;
  // The text as stored (whole, bytes unchanged); NULL reads as the empty text.
  std::string AsString() const;
  std::string_view AsStringView() const;
  // Integer value; NULL reads as 0.
  std::int64_t AsLargeInt() const;

 private:
  TDataSet* dataSet_;
  int index_;
  std::string name_;
  TFieldType type_;
};
