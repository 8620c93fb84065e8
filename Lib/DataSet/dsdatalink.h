#pragma once
// A data link: how a view (a grid, a navigator, an edit box) follows a
// dataset. The view asks for a number of buffers (the rows it shows) and
// reads row i by SetActiveRecord(i) before reading the fields; the dataset
// tells it when the record, the window of rows, the state or the layout
// changed. A link detaches itself when destroyed, and the dataset detaches
// its links when it goes. Main thread only.
#include <cstdint>

#include "DataSet/dstypes.h"

namespace dataset {

class DataLink {
 public:
  DataLink() = default;
  DataLink(const DataLink&) = delete;
  DataLink& operator=(const DataLink&) = delete;
  virtual ~DataLink();

  void SetDataSet(DataSet* ds);
  DataSet* GetDataSet() const { return dataSet_; }
  bool Active() const;
  bool Editing() const;

  // Rows the view shows; the dataset keeps at least as many buffers as its
  // most demanding link.
  int BufferCount() const { return bufferCount_; }
  void SetBufferCount(int count);
  // Rows filled (at most BufferCount), and which of them is the dataset's
  // current record.
  int RecordCount() const;
  int ActiveRecord() const;
  // Makes row i the one the fields read, without moving the dataset. Put
  // the row back (SetActiveRecord(ActiveRecord())) before anything else.
  void SetActiveRecord(int row);

 protected:
  virtual void ActiveChanged() {}
  // field = nullptr: the whole record.
  virtual void RecordChanged(Field* field) {}
  // The window moved by `distance` rows (positive: towards the end).
  virtual void DataSetScrolled(int distance) {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void StateChanged() {}
  // The view writes pending edits into the fields.
  virtual void UpdateData() {}

 private:
  friend class DataSet;
  void Notify(DataEvent event, intptr_t info);
  void UpdateRange();

  DataSet* dataSet_ = nullptr;
  int bufferCount_ = 1;
  int firstRecord_ = 0;  // dataset buffer shown in the view's first row
};

}  // namespace dataset
