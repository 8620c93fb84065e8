// The ring of record buffers and navigation through it.
#include <algorithm>
#include <cstring>

#include "DataSet/dsdataset.h"

namespace dataset {

// Empties the ring and marks the cursor's position unknown (-1). Both bof_ and eof_ hold, which is
// how an empty dataset reads after First or Last.
void DataSet::ClearBuffers() {
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = true;
  eof_ = true;
}

// Makes buffer 0 the single record, with the active row and the cursor both on it. Callers read
// that record into what is then buffer 0, or move its buffer there, first.
void DataSet::ActivateBuffers() {
  recordCount_ = 1;
  activeRecord_ = 0;
  currentRecord_ = 0;
  bof_ = false;
  eof_ = false;
}

// Moves the buffer at `from` to `to`, shifting those between by one.
void DataSet::MoveBuffer(int from, int to) {
  if (from == to) return;
  // Example with [A,B,C,S]: MoveBuffer(0, 3) gives [B,C,S,A], and MoveBuffer(3, 0) gives
  // [S,A,B,C].
  if (from < to)
    std::rotate(buffers_.begin() + from, buffers_.begin() + from + 1, buffers_.begin() + to + 1);
  else
    std::rotate(buffers_.begin() + to, buffers_.begin() + from, buffers_.begin() + from + 1);
}

// Puts the underlying cursor on the record held in buffers_[index]: by its bookmark, or at the
// start or end for a BOF or EOF flag. currentRecord_ remembers the index, so a repeated call does
// nothing.
void DataSet::SetCurrentRecord(int index) {
  if (currentRecord_ == index) return;
  std::byte* buffer = buffers_[index];
  switch (GetBookmarkFlag(buffer)) {
    case BookmarkFlag::Current:
    case BookmarkFlag::Inserted: InternalSetToRecord(buffer); break;
    case BookmarkFlag::BOF: InternalFirst(); break;
    case BookmarkFlag::EOF_: InternalLast(); break;
  }
  currentRecord_ = index;
}

// Only with buffered records, since an empty ring has no active buffer.
void DataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

void DataSet::InternalSetToRecord(std::byte* buffer) { InternalGotoBookmark(GetBookmarkData(buffer)); }

// Reads the record after the last buffered one into the spare buffer, then
// grows the ring or drops its first record.
bool DataSet::GetNextRecord() {
  GetMode mode = GetMode::Next;
  if (recordCount_ > 0) {
    // Reading goes on from the last buffered record, so the cursor must stand there first.
    SetCurrentRecord(recordCount_ - 1);
    // The cursor of a record being inserted stands on the record that will
    // follow it: that one comes next.
    if (state_ == DataSetState::Insert && currentRecord_ == activeRecord_ &&
        GetBookmarkFlag(ActiveBuffer()) == BookmarkFlag::Inserted)
      mode = GetMode::Current;
  }
  // buffers_[recordCount_] is the spare, so a failed read leaves the buffered records as they
  // were.
  if (GetRecord(buffers_[recordCount_], mode, true) != GetResult::OK) {
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else if (recordCount_ < bufferCount_) {
    ++recordCount_;
  } else {
    // Full ring: the oldest buffer moves to the spare slot and the new record lands at
    // recordCount_ - 1. With bufferCount_ 3, [A,B,C,X] becomes [B,C,X,A]. activeRecord_ keeps its
    // index, which now holds the following record.
    MoveBuffer(0, recordCount_);
  }
  // The cursor was left on the record just read.
  currentRecord_ = recordCount_ - 1;
  return true;
}

bool DataSet::GetPriorRecord() {
  if (recordCount_ > 0) SetCurrentRecord(0);
  if (GetRecord(buffers_[recordCount_], GetMode::Prior, true) != GetResult::OK) {
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else {
    // The spare, holding the new record, moves to the front. In a full ring the last record falls
    // into the spare slot and activeRecord_ keeps its index, now one record earlier. Otherwise the
    // ring grows and activeRecord_ follows its record.
    MoveBuffer(recordCount_, 0);
    if (recordCount_ < bufferCount_) {
      ++recordCount_;
      ++activeRecord_;
    }
  }
  currentRecord_ = 0;
  return true;
}

// Fills forward until the ring is full or no record follows, and returns how many were read.
int DataSet::GetNextRecords() {
  int n = 0;
  while (recordCount_ < bufferCount_ && GetNextRecord()) ++n;
  return n;
}

int DataSet::GetPriorRecords() {
  int n = 0;
  while (recordCount_ < bufferCount_ && GetPriorRecord()) ++n;
  return n;
}

void DataSet::First() {
  CheckBrowseMode();
  CallEvent(BeforeScroll);
  ClearBuffers();
  try {
    // From the start, the first Next read gives the first record; the ring then fills forward.
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    bof_ = true;
    DataEventOut(DataEvent::DataSetChange);
    throw;
  }
  // Set after ActivateBuffers cleared it; with no records, eof_ also stays set from ClearBuffers.
  // Listeners are told of the change even when a read throws.
  bof_ = true;
  DataEventOut(DataEvent::DataSetChange);
  CallEvent(AfterScroll);
}

void DataSet::Last() {
  CheckBrowseMode();
  CallEvent(BeforeScroll);
  ClearBuffers();
  try {
    // Mirror of First: reads backward from the end.
    InternalLast();
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    eof_ = true;
    DataEventOut(DataEvent::DataSetChange);
    throw;
  }
  eof_ = true;
  DataEventOut(DataEvent::DataSetChange);
  CallEvent(AfterScroll);
}

int DataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  // A zero distance, or a move toward an edge already reached, returns 0 without scroll events.
  if (!((distance > 0 && !eof_) || (distance < 0 && !bof_))) return 0;
  CallEvent(BeforeScroll);
  bof_ = false;
  eof_ = false;
  const int oldRecordCount = recordCount_;
  int scrollCount = 0;
  // Listeners get a full change when the ring grew, and otherwise a scroll by scrollCount rows.
  // Each record dropped at the front while moving forward counts -1, and each dropped at the end
  // while moving back counts +1.
  auto notify = [&] {
    if (recordCount_ != oldRecordCount)
      DataEventOut(DataEvent::DataSetChange);
    else
      DataEventOut(DataEvent::DataSetScroll, scrollCount);
  };
  try {
    while (distance > 0) {
      if (activeRecord_ < recordCount_ - 1) {
        ++activeRecord_;
      } else {
        // A full ring drops its first buffer: the window moves.
        const int shift = recordCount_ < bufferCount_ ? 0 : 1;
        if (!GetNextRecord()) {
          eof_ = true;
          break;
        }
        scrollCount -= shift;
        // When the ring grew, the new record is the next row; when it shifted, activeRecord_
        // already indexes it.
        if (activeRecord_ < recordCount_ - 1) ++activeRecord_;
      }
      --distance;
      ++moved;
    }
    while (distance < 0) {
      if (activeRecord_ > 0) {
        --activeRecord_;
      } else {
        const int shift = recordCount_ < bufferCount_ ? 0 : 1;
        if (!GetPriorRecord()) {
          bof_ = true;
          break;
        }
        scrollCount += shift;
        if (activeRecord_ > 0) --activeRecord_;
      }
      ++distance;
      --moved;
    }
  } catch (...) {
    notify();
    throw;
  }
  notify();
  CallEvent(AfterScroll);
  // Positive forward, negative backward; e.g. MoveBy(5) from two rows before the last record
  // returns 2 and sets eof_.
  return moved;
}

void DataSet::Resync(bool exact, bool center) {
  // The cursor's record is read into the spare buffer.
  std::byte* spare = buffers_[recordCount_];
  if (exact) {
    CursorPosChanged();
    // An exact resync needs that very record. Otherwise the first of current, next or prior will
    // do, and with none the ring empties.
    if (GetRecord(spare, GetMode::Current, true) != GetResult::OK)
      throw DataSetError(Name + ": Record not found");
  } else if (GetRecord(spare, GetMode::Current, false) != GetResult::OK &&
             GetRecord(spare, GetMode::Next, false) != GetResult::OK &&
             GetRecord(spare, GetMode::Prior, false) != GetResult::OK) {
    ClearBuffers();
    DataEventOut(DataEvent::DataSetChange);
    return;
  }
  // Rows to fill before the record: centred, e.g. (5 - 1) / 2 = 2 with five buffers, or at its old
  // row.
  int count = center ? (bufferCount_ - 1) / 2 : activeRecord_;
  // The spare becomes buffer 0 and the only record. Each GetPriorRecord then pushes it one row
  // down, keeping it active.
  MoveBuffer(recordCount_, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    // Fills after it, then before again when the end came too soon.
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEventOut(DataEvent::DataSetChange);
    throw;
  }
  DataEventOut(DataEvent::DataSetChange);
}

void DataSet::Refresh() {
  CheckBrowseMode();
  CallEvent(BeforeRefresh);
  // The cursor goes to the active record first, so the resync reopens the ring around it at the
  // same row, or around a neighbour when it is gone.
  UpdateCursorPos();
  InternalRefresh();
  Resync(false, false);
  CallEvent(AfterRefresh);
}

int DataSet::RecordCount() { return -1; }

// --- bookmarks

bool DataSet::BookmarkAvailable() const {
  // Only a real record in browse or edit state has a bookmark; rows flagged BOF, EOF or Inserted
  // do not.
  return (state_ == DataSetState::Browse || state_ == DataSetState::Edit) && recordCount_ > 0 &&
         GetBookmarkFlag(ActiveBuffer()) == BookmarkFlag::Current;
}

Bookmark DataSet::GetBookmark() const {
  if (!BookmarkAvailable()) return {};
  return GetBookmarkData(ActiveBuffer());
}

void DataSet::GotoBookmark(const Bookmark& bookmark) {
  // An empty bookmark is ignored, without events.
  if (bookmark.empty()) return;
  CheckBrowseMode();
  CallEvent(BeforeScroll);
  InternalGotoBookmark(bookmark);
  // Centres the record, and throws when it is not found.
  Resync(true, true);
  CallEvent(AfterScroll);
}

int DataSet::CompareBookmarks(const Bookmark& a, const Bookmark& b) {
  if (a.empty() && b.empty()) return 0;
  // An empty bookmark sorts after any other.
  if (b.empty()) return -1;
  if (a.empty()) return 1;
  // Byte order; a dataset whose bookmarks do not sort so overrides this.
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c < 0 ? -1 : 1;
  // With an equal prefix the shorter sorts first, e.g. {1} before {1, 0}.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// --- views

void DataSet::SetBufferCount(int count) {
  count = std::max(count, 1);
  if (count == bufferCount_) return;
  // Before buffers exist, only the count is kept.
  if (buffers_.empty()) {
    bufferCount_ = count;
    return;
  }
  if (count < bufferCount_) {
    // Keep the active record: drop buffers from the front when it would
    // fall outside the smaller ring.
    const int drop = std::max(0, activeRecord_ - (count - 1));
    // Example: shrinking [A,B,C,D,E,S] to three with activeRecord_ 4 drops two. The rotation gives
    // [C,D,E,S,A,B], the active record becomes row 2, and the loop below frees B and A, keeping
    // one spare.
    if (drop > 0) {
      std::rotate(buffers_.begin(), buffers_.begin() + drop, buffers_.end());
      activeRecord_ -= drop;
      recordCount_ -= drop;
      // A cursor on a dropped record has no row left, so its position becomes unknown.
      currentRecord_ = currentRecord_ >= drop ? currentRecord_ - drop : -1;
    }
    // Records past the new end are dropped too.
    recordCount_ = std::min(recordCount_, count);
    if (currentRecord_ >= recordCount_) currentRecord_ = -1;
    while (static_cast<int>(buffers_.size()) > count + 1) {
      FreeRecordBuffer(buffers_.back());
      buffers_.pop_back();
    }
    bufferCount_ = count;
  } else {
    // New buffers go behind the filled ones (the spare is any unused one).
    while (static_cast<int>(buffers_.size()) < count + 1) buffers_.push_back(AllocRecordBuffer());
    bufferCount_ = count;
    // Fill the larger window only while browsing: a record being edited
    // must keep the cursor where it is.
    if (state_ == DataSetState::Browse && recordCount_ > 0) {
      GetNextRecords();
      GetPriorRecords();
    }
  }
  DataEventOut(DataEvent::DataSetChange);
}

}  // namespace dataset
