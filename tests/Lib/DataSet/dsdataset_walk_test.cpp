// Navigation, editing and bookmarks of the base dataset checked against a
// plain vector that models the rows: a seeded random walk of operations,
// after each of which the current record, Bof/Eof and the rows every view
// shows must agree with the model.
#include <gtest/gtest.h>

#include <random>

#include "mem_dataset.h"

namespace {

using namespace dataset_test;

struct ModelRow {
  int64_t Id;
  std::string Name;
  int Qty;
};

// Counts the change and scroll notifications it gets from the dataset; CheckView reads the window
// of rows it buffers.
class View : public DataLink {
 public:
  int Changes = 0;
  int Scrolls = 0;

 protected:
  void DataSetChanged() override { ++Changes; }
  void DataSetScrolled(int) override { ++Scrolls; }
};

// Runs one dataset alongside a model: cur_ is the model index of the current record, and bof_ and
// eof_ are the flags the dataset should report. Each Step makes the same change to both.
class Walk {
 public:
  // Each appended row is read back with Current, so the model holds the ids the AutoInc field
  // gave. The views are attached only after the rows exist, with buffers of 3 and 7 rows. The
  // 3-row view is smaller than most starting tables here, and the 7-row view is larger than some
  // of them. After First, the expected Eof is true only for an empty table.
  explicit Walk(uint32_t seed, int initialRows) : rng_(seed) {
    ds_.Define("ID", FieldType::AutoInc);
    ds_.Define("NAME", FieldType::String, 12);
    ds_.Define("QTY", FieldType::Integer);
    ds_.Open();
    for (int i = 0; i < initialRows; ++i) {
      ds_.Append();
      SetValues();
      ds_.Post();
      model_.push_back(Current());
    }
    small_.SetBufferCount(3);
    small_.SetDataSet(&ds_);
    big_.SetBufferCount(7);
    big_.SetDataSet(&ds_);
    ds_.First();
    cur_ = 0;
    bof_ = true;
    eof_ = model_.empty();
  }

  void Step(int step) {
    const int n = static_cast<int>(model_.size());
    // Each of the 16 operations is equally likely; 2 and 3 both step forward, so single forward
    // moves are twice as common as single backward ones.
    const int op = Pick(0, 15);
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op) + " rows " + std::to_string(n));
    switch (op) {
      case 0: ds_.First(); cur_ = 0, bof_ = true, eof_ = n == 0; break;
      // On an empty table cur_ becomes -1, which is harmless because Check returns before indexing
      // the model when it is empty.
      case 1: ds_.Last(); cur_ = n - 1, bof_ = n == 0, eof_ = true; break;
      case 2: case 3: MoveBy(1); break;
      case 4: MoveBy(-1); break;
      case 5: MoveBy(Pick(-9, 9)); break;
      case 6:
        // Moves to row k with MoveBy(k - cur_) and takes its bookmark, then jumps back to the
        // start and on to k by bookmark. For example, with cur_ 2 and k 5 it moves by 3.
        if (n > 0) {  // a bookmark taken elsewhere
          const int k = Pick(0, n - 1);
          const Bookmark here = ds_.GetBookmark();
          ds_.MoveBy(k - cur_);
          const Bookmark there = ds_.GetBookmark();
          ds_.GotoBookmark(here);
          ds_.GotoBookmark(there);
          cur_ = k, bof_ = eof_ = false;
        }
        break;
      case 7:
        ds_.Insert();
        SetValues();
        ds_.Post();
        // Insert places the new row before the current one, at index cur_. On an empty table cur_
        // may be -1 after Last, so it is forced to 0.
        cur_ = n == 0 ? 0 : cur_;
        model_.insert(model_.begin() + cur_, Current());
        bof_ = eof_ = false;
        break;
      case 8:
        ds_.Append();
        SetValues();
        ds_.Post();
        model_.push_back(Current());
        cur_ = n, bof_ = eof_ = false;
        break;
      case 9:
        if (n == 0) break;
        ds_.Edit();
        SetValues();
        ds_.Post();
        // Post keeps the id, so only the name and quantity are copied from the dataset into the
        // model.
        model_[cur_].Name = ds_.FieldByName("NAME").AsString();
        model_[cur_].Qty = static_cast<int>(ds_.FieldByName("QTY").AsInteger());
        bof_ = eof_ = false;
        break;
      case 10:
        if (n == 0) break;
        ds_.Edit();
        SetValues();
        // The cancelled edit leaves both the model and the current record unchanged.
        ds_.Cancel();
        bof_ = eof_ = false;
        break;
      case 11:
        ds_.Insert();
        SetValues();
        ds_.Cancel();
        // The cancelled insert leaves the model and cur_ unchanged; the flags are set only when
        // the table is empty.
        bof_ = eof_ = n == 0;
        break;
      case 12:
        ds_.Append();
        SetValues();
        ds_.Cancel();
        // The cursor was at the end: the last record becomes current.
        cur_ = n - 1, bof_ = eof_ = n == 0;
        break;
      case 13:
        if (n == 0) break;
        ds_.Delete();
        model_.erase(model_.begin() + cur_);
        // The following row becomes current, or the previous one when the last row goes. For
        // example, with n 4 and cur_ 3, cur_ becomes 2; deleting the only row leaves cur_ at -1
        // and an empty model.
        if (cur_ >= n - 1) cur_ = n - 2;
        bof_ = eof_ = n == 1;
        break;
      case 14:
        // Refresh keeps the current record, so only the flags are reset.
        ds_.Refresh();
        bof_ = eof_ = n == 0;
        break;
      // Resizes one view's buffer to between 1 and 9 rows; Check then verifies that the view's
      // window still fits the model.
      case 15: (Pick(0, 1) ? small_ : big_).SetBufferCount(Pick(1, 9)); break;
    }
    Check();
  }

  void Check() {
    const int n = static_cast<int>(model_.size());
    // State and count are asserted, not just expected, because a wrong count would make the model
    // indexing below meaningless.
    ASSERT_EQ(ds_.State(), DataSetState::Browse);
    ASSERT_EQ(ds_.RecordCount(), n);
    EXPECT_EQ(ds_.Bof(), bof_);
    EXPECT_EQ(ds_.Eof(), eof_);
    EXPECT_EQ(ds_.IsEmpty(), n == 0);
    if (n == 0) {
      // An empty table has no current record, so its fields read null.
      EXPECT_TRUE(ds_.FieldByName("NAME").IsNull());
      return;
    }
    const ModelRow got = Current();
    ASSERT_EQ(got.Id, model_[cur_].Id) << "current row should be " << cur_;
    EXPECT_EQ(got.Name, model_[cur_].Name);
    EXPECT_EQ(got.Qty, model_[cur_].Qty);
    CheckView(small_);
    CheckView(big_);
  }

 private:
  // The rows a view shows are consecutive rows of the model, as many as fit,
  // and its active row is the current record.
  void CheckView(View& v) {
    // Each view row is read by making it active, and the original active row is restored
    // afterwards so the next step starts from the same record. The first row shown is cur_ -
    // active; for example, cur_ 10 with active 2 shows model rows from index 8.
    const int n = static_cast<int>(model_.size());
    const int rows = v.RecordCount();
    const int active = v.ActiveRecord();
    ASSERT_EQ(rows, std::min(v.BufferCount(), n));
    ASSERT_GE(active, 0);
    ASSERT_LT(active, rows);
    std::vector<int64_t> ids;
    for (int i = 0; i < rows; ++i) {
      v.SetActiveRecord(i);
      ids.push_back(ds_.FieldByName("ID").AsInteger());
    }
    v.SetActiveRecord(active);
    const int first = cur_ - active;
    ASSERT_GE(first, 0);
    for (int i = 0; i < rows; ++i) ASSERT_EQ(ids[i], model_.at(first + i).Id) << "view row " << i;
  }

  // A move toward an edge that is already reached moves 0 rows and leaves the flags as they are.
  // Otherwise the target is clamped: with n 5, cur_ 3 and d 4, the target 7 becomes 4, Eof is set
  // and 1 row is expected.
  void MoveBy(int d) {
    const int n = static_cast<int>(model_.size());
    int expectMoved = 0;
    if ((d > 0 && !eof_) || (d < 0 && !bof_)) {
      bof_ = eof_ = false;
      int target = cur_ + d;
      if (target > n - 1) target = n - 1, eof_ = true;
      if (target < 0) target = 0, bof_ = true;
      expectMoved = target - cur_;
      cur_ = target;
    }
    EXPECT_EQ(ds_.MoveBy(d), expectMoved) << "MoveBy(" << d << ")";
  }

  void SetValues() {
    // The name "n" plus at most five digits fits within the 12-character field.
    ds_.FieldByName("NAME").SetAsString("n" + std::to_string(Pick(0, 99999)));
    ds_.FieldByName("QTY").SetAsInteger(Pick(-1000, 1000));
  }

  ModelRow Current() {
    return {ds_.FieldByName("ID").AsInteger(), ds_.FieldByName("NAME").AsString(),
            static_cast<int>(ds_.FieldByName("QTY").AsInteger())};
  }

  // Both bounds are inclusive.
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  std::mt19937 rng_;
  MemDataSet ds_;
  View small_, big_;
  std::vector<ModelRow> model_;
  int cur_ = 0;
  bool bof_ = true, eof_ = true;
};

TEST(DataSetWalk, AgreesWithModelOfTheRows) {
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The seeds 1 to 8 start with 5, 10, 15, 0, 5, 10, 15 and 0 rows.
    Walk w(seed, static_cast<int>(seed % 4) * 5);  // from empty up to 15 rows
    for (int step = 0; step < 600; ++step) {
      w.Step(step);
      // Stops at the first fatal failure, since every later step would build on a model that no
      // longer agrees with the dataset.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// A filter hides rows: navigation, the count and the views see only the
// rows it accepts.
TEST(DataSetWalk, FilterHidesRowsFromNavigation) {
  MemDataSet ds;
  ds.Define("N", FieldType::Integer);
  ds.Open();
  for (int i = 0; i < 40; ++i) {
    ds.Append();
    ds.FieldByName("N").SetAsInteger(i);
    ds.Post();
  }
  // Accepts N values 1, 4, …, 37, which is 13 of the 40 rows.
  ds.OnFilterRecord = [](DataSet& d, bool& accept) { accept = d.FieldByName("N").AsInteger() % 3 == 1; };
  ds.SetFiltered(true);
  EXPECT_EQ(ds.RecordCount(), 13);
  std::vector<int64_t> seen;
  for (ds.First(); !ds.Eof(); ds.Next()) seen.push_back(ds.FieldByName("N").AsInteger());
  ASSERT_EQ(seen.size(), 13u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<int64_t>(3 * i + 1));
  std::vector<int64_t> back;
  for (ds.Last(); !ds.Bof(); ds.Prior()) back.push_back(ds.FieldByName("N").AsInteger());
  EXPECT_EQ(std::vector<int64_t>(seen.rbegin(), seen.rend()), back);
  ds.SetFiltered(false);
  EXPECT_EQ(ds.RecordCount(), 40);
  // With the filter off, the row with N 0 is expected to be current.
  EXPECT_EQ(ds.FieldByName("N").AsInteger(), 0);
}

}  // namespace
