// Data sources, and the data links through which controls follow a dataset.
#pragma once

#include <vector>

class TDataSet;

// Something that follows a dataset through a data source (a grid).
class TDataLink {
 public:
  virtual ~TDataLink() = default;
  // The dataset opened (its fields exist) or closed (its fields are gone).
  virtual void ActiveChanged(bool active) = 0;
  // The cursor moved to another row.
  virtual void RecordChanged() = 0;
  // The controls were resumed: show the whole dataset anew and its current row.
  virtual void DataSetChanged() = 0;
  // The data source is being freed: forget it.
  virtual void DataSourceFreed() {}
};

// Links a dataset to the controls that show it.
class TDataSource {
 public:
  TDataSource() = default;
  ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* dataSet);
  void AddLink(TDataLink* link);
  void RemoveLink(TDataLink* link);

  // Called by the dataset.
  void NotifyActiveChanged(bool active);
  void NotifyRecordChanged();
  void NotifyDataSetChanged();

 private:
  TDataSet* dataSet_ = nullptr;
  std::vector<TDataLink*> links_;
};
