/*
 * Keeps a data source's single dataset and its list of data links in step: setting a dataset
 * detaches this source from the old one and attaches it to the new one, and the dataset's
 * notifications are passed on to each link.
 */
#include "platform/db/DataSource.h"

#include <algorithm>

#include "platform/db/DataSet.h"
#include "platform/rtl/ForEachMember.h"

TDataSource::~TDataSource() {
  // Links are told before the dataset is detached; the list is then emptied.
  ForEachMember(links_, [](TDataLink* link) { link->DataSourceFreed(); });
  links_.clear();
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  // Setting the current dataset again attaches nothing twice.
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

void TDataSource::NotifyActiveChanged(bool active) {
  ForEachMember(links_, [active](TDataLink* link) { link->ActiveChanged(active); });
}

void TDataSource::NotifyRecordChanged() {
  ForEachMember(links_, [](TDataLink* link) { link->RecordChanged(); });
}

void TDataSource::NotifyDataSetChanged() {
  ForEachMember(links_, [](TDataLink* link) { link->DataSetChanged(); });
}
