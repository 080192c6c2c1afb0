#include "platform/db/DataSource.h"

#include <algorithm>

#include "platform/db/DataSet.h"

TDataSource::~TDataSource() {
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->DataSourceFreed();
  links_.clear();
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet_) dataSet_->DetachSource(this);
  dataSet_ = dataSet;
  if (dataSet_) dataSet_->AttachSource(this);
}

void TDataSource::AddLink(TDataLink* link) {
  if (std::find(links_.begin(), links_.end(), link) == links_.end()) links_.push_back(link);
}

void TDataSource::RemoveLink(TDataLink* link) {
  std::erase(links_, link);
}

// The links are copied first: a control may detach itself while being told.
void TDataSource::NotifyActiveChanged(bool active) {
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->ActiveChanged(active);
}

void TDataSource::NotifyRecordChanged() {
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->RecordChanged();
}

void TDataSource::NotifyDataSetChanged() {
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->DataSetChanged();
}
