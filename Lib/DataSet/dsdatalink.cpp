/*
 * Keeps a view's window of rows (firstRecord_ and bufferCount_) aligned with its dataset's record
 * ring. Attaching or detaching makes the dataset recompute its buffer count. Notify receives the
 * dataset's events, shifts the window when the ring moves and dispatches to the virtual handlers.
 * Row numbers and ring buffers convert by adding or subtracting firstRecord_.
 */
#include "DataSet/dsdatalink.h"

#include <algorithm>

#include "DataSet/dsdataset.h"

namespace dataset {

DataLink::~DataLink() {
  if (dataSet_ != nullptr) dataSet_->DetachLink(this);
}

void DataLink::SetDataSet(DataSet* ds) {
  if (ds == dataSet_) return;
  if (dataSet_ != nullptr) dataSet_->DetachLink(this);
  dataSet_ = ds;
  firstRecord_ = 0;
  if (dataSet_ != nullptr) dataSet_->AttachLink(this);
  UpdateRange();
  ActiveChanged();
}

bool DataLink::Active() const { return dataSet_ != nullptr && dataSet_->Active(); }

bool DataLink::Editing() const {
  return Active() &&
         (dataSet_->State() == DataSetState::Edit || dataSet_->State() == DataSetState::Insert);
}

void DataLink::SetBufferCount(int count) {
  // Zero or negative counts become 1.
  count = std::max(count, 1);
  if (count == bufferCount_) return;
  bufferCount_ = count;
  if (dataSet_ != nullptr) {
    dataSet_->UpdateBufferCount();
    UpdateRange();
  }
}

int DataLink::RecordCount() const {
  if (!Active()) return 0;
  // Example: 10 buffered records, window starting at 8, 5 rows asked: clamp(2, 0, 5) gives 2
  // filled rows.
  return std::clamp(dataSet_->recordCount_ - firstRecord_, 0, bufferCount_);
}

int DataLink::ActiveRecord() const {
  if (!Active()) return 0;
  return dataSet_->activeRecord_ - firstRecord_;
}

void DataLink::SetActiveRecord(int row) {
  if (!Active()) return;
  const int index = firstRecord_ + row;
  // A row outside the filled buffers is ignored, leaving the active buffer as it was.
  if (index < 0 || index >= dataSet_->recordCount_) return;
  dataSet_->activeRecord_ = index;
}

// Keeps the dataset's active record inside the rows this view shows,
// moving the window as little as possible.
void DataLink::UpdateRange() {
  if (!Active()) {
    firstRecord_ = 0;
    return;
  }
  const int active = dataSet_->activeRecord_;
  const int last = firstRecord_ + bufferCount_ - 1;
  // Example: first 3 and 5 rows give last 7; with the active record at 9 the window moves by 2 to
  // start at 5.
  if (active > last)
    firstRecord_ += active - last;
  else if (active < firstRecord_)
    firstRecord_ = active;
  // Show as many rows as the ring holds.
  firstRecord_ = std::min(firstRecord_, std::max(0, dataSet_->recordCount_ - bufferCount_));
  // The min above can still leave a negative start, so the window is floored at buffer 0.
  firstRecord_ = std::max(firstRecord_, 0);
}

void DataLink::Notify(DataEvent event, intptr_t info) {
  switch (event) {
    case DataEvent::ActiveChange:
      firstRecord_ = 0;
      UpdateRange();
      ActiveChanged();
      break;
    case DataEvent::FieldChange: RecordChanged(reinterpret_cast<Field*>(info)); break;
    case DataEvent::RecordChange: RecordChanged(nullptr); break;
    case DataEvent::DataSetChange:
    case DataEvent::DataSetScroll:
    case DataEvent::LayoutChange: {
      if (!Active()) break;
      const int oldFirst = firstRecord_;
      // In SetKey the window keeps its place; only the handler runs.
      if (dataSet_->State() != DataSetState::SetKey) {
        // The ring shifted by `info` buffers; follow the same records, then
        // bring the active one back into view.
        firstRecord_ += static_cast<int>(info);
        UpdateRange();
      }
      // The scroll distance is the window's move beyond the ring's own shift. Example: oldFirst 2
      // and info 1 give 3; if UpdateRange keeps 3, the distance is 0.
      if (event == DataEvent::DataSetChange)
        DataSetChanged();
      else if (event == DataEvent::LayoutChange)
        LayoutChanged();
      else
        DataSetScrolled(firstRecord_ - oldFirst - static_cast<int>(info));
      break;
    }
    case DataEvent::UpdateRecord: UpdateData(); break;
    case DataEvent::UpdateState: StateChanged(); break;
    case DataEvent::CheckBrowseMode: break;
  }
}

}  // namespace dataset
