// A seeded random walk through the table dataset on a real engine, checked
// against a model of the table: moves, bookmarks, index switches by name
// and by field list, exact and nearest key searches, local filters, and
// views of several sizes whose rows must be consecutive records of the
// current order.
#include "qbtable_fixture.h"

#include <algorithm>
#include <random>

#include "base/qbcodepage.h"
#include "engine/qbsreng.h"

namespace {

using table_test::TableTest;
using table_test::View;

// The model's copy of one inserted record.
struct Row {
  int32_t Id;
  std::string Name;
  int64_t Cents;  // AMOUNT in hundredths
};

// Upper-cases each byte, used to model the name index, which compares without regard to case.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class TableWalk : public TableTest {
 protected:
  // Inserts n records straight through the engine and mirrors each one in rows_ in insertion
  // order. IDs are 10, 20 and so on up to 10n, shuffled, which leaves gaps for key searches.
  void Fill(int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int32_t> ids(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) ids[i] = 10 * (i + 1);
    std::shuffle(ids.begin(), ids.end(), rng);
    table->Open();
    const TqbDataDictionary& d = table->Dictionary();
    std::vector<uint8_t> record(static_cast<size_t>(d.RecordLength()));
    for (int i = 0; i < n; ++i) {
      Row r;
      r.Id = ids[i];
      // Unique without regard to case, in mixed case.
      std::string name;
      // Spells i in three base-26 letters, each randomly upper or lower case. After the reverse,
      // the most significant letter comes first: i = 27 gives bba reversed to abb.
      for (int k = 0, v = i; k < 3; ++k, v /= 26) name += static_cast<char>((rng() % 2 ? 'a' : 'A') + v % 26);
      std::reverse(name.begin(), name.end());
      r.Name = name + std::to_string(rng() % 10);
      // 37 is prime and shares no factor with n = 57, so i*37 % n runs through every value once.
      // For i = 2: 74 % 57 = 17, and 1700 + 5 - 2850 = -1145 cents.
      r.Cents = static_cast<int64_t>(i) * 37 % n * 100 + 5 - 50 * n;  // distinct, some negative
      rows_.push_back(r);
      d.InitRecord(record.data());
      d.SetRecordField(0, record.data(), &r.Id);
      // The name is copied into a zero-filled buffer as long as the field, so the bytes after it
      // are zero.
      std::vector<char> text(static_cast<size_t>(d.FieldLength(1)), 0);
      std::memcpy(text.data(), r.Name.data(), r.Name.size());
      d.SetRecordField(1, record.data(), text.data());
      // Cents times 100 stores the amount in ten-thousandths.
      const int64_t money = r.Cents * 100;
      d.SetRecordField(2, record.data(), &money);
      ASSERT_EQ(Engine->RecordInsert(table->CursorID(), TqbLockType::NoLock, record.data()), 0);
    }
    table->First();
  }

  void Walk(uint32_t seed);

 public:
  // Row numbers in the order of an index (0: insertion order).
  std::vector<int> Order(int index) const {
    std::vector<int> order(rows_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    // stable_sort keeps insertion order among equal keys. Index 3 sorts amounts from largest down,
    // matching ByAmount.
    auto by = [&](auto less) { std::stable_sort(order.begin(), order.end(), less); };
    if (index == 1) by([&](int a, int b) { return rows_[a].Id < rows_[b].Id; });
    if (index == 2) by([&](int a, int b) { return Upper(rows_[a].Name) < Upper(rows_[b].Name); });
    if (index == 3) by([&](int a, int b) { return rows_[a].Cents > rows_[b].Cents; });
    return order;
  }

 protected:
  std::vector<Row> rows_;
};

// A model cursor: an order of row numbers, a position in it and Bof/Eof flags. The walk moves it
// in step with the table, and Check compares the two.
class Walker {
 public:
  Walker(TqbTable& t, TableWalk& fixture, std::vector<Row>& rows) : t_(t), rows_(rows), fixture_(fixture) {}

  // Keeps the current row across an index change by finding it in the new order. On the first call
  // there is no order yet, so row is -1 and pos_ becomes N(); the walk calls First right after.
  void Switch(int index) {
    const int row = order_.empty() ? -1 : order_[pos_];
    order_ = fixture_.Order(index);
    index_ = index;
    pos_ = static_cast<int>(std::find(order_.begin(), order_.end(), row) - order_.begin());
    bof_ = eof_ = false;
  }
  void First() { pos_ = 0, bof_ = true, eof_ = false; }
  void Last() { pos_ = N() - 1, eof_ = true, bof_ = false; }
  void MoveBy(int d) {
    // A move towards an edge already reached does nothing. Otherwise the flags are cleared and set
    // again only on overshoot: at position 55 of 57, MoveBy(5) aims at 60, sets Eof and clamps to
    // 56.
    if (d == 0 || (d > 0 && eof_) || (d < 0 && bof_)) return;
    bof_ = eof_ = false;
    const int to = pos_ + d;
    if (to >= N()) eof_ = true;
    if (to < 0) bof_ = true;
    pos_ = std::clamp(to, 0, N() - 1);
  }
  void GoToRow(int row) {
    pos_ = static_cast<int>(std::find(order_.begin(), order_.end(), row) - order_.begin());
    bof_ = eof_ = false;
  }
  int N() const { return static_cast<int>(order_.size()); }
  int Row() const { return order_[pos_]; }
  int Index() const { return index_; }
  const std::vector<int>& Order() const { return order_; }

  // Each view must hold its buffer count of rows, or all rows when there are fewer. Every row is
  // read by making it active, the active row is then restored, and the IDs must be consecutive in
  // the current order, starting at pos_ minus the active row.
  void Check(std::vector<View*> views) {
    ASSERT_EQ(t_.Bof(), bof_);
    ASSERT_EQ(t_.Eof(), eof_);
    ASSERT_EQ(t_.FieldByName("ID").AsInteger(), rows_[Row()].Id) << "position " << pos_ << " of index " << index_;
    EXPECT_EQ(t_.FieldByName("NAME").AsString(), rows_[Row()].Name);
    for (View* v : views) {
      const int count = v->RecordCount(), active = v->ActiveRecord();
      ASSERT_EQ(count, std::min(v->BufferCount(), N()));
      std::vector<int64_t> ids;
      for (int i = 0; i < count; ++i) {
        v->SetActiveRecord(i);
        ids.push_back(t_.FieldByName("ID").AsInteger());
      }
      v->SetActiveRecord(active);
      const int first = pos_ - active;
      ASSERT_GE(first, 0);
      for (int i = 0; i < count; ++i) ASSERT_EQ(ids[i], rows_[order_.at(first + i)].Id) << "view row " << i;
    }
  }

 private:
  TqbTable& t_;
  // ::Row names the record struct, because inside Walker the name Row means the member function.
  std::vector<::Row>& rows_;
  TableWalk& fixture_;
  std::vector<int> order_;
  int index_ = 0;
  int pos_ = 0;
  bool bof_ = true, eof_ = false;
};

void TableWalk::Walk(uint32_t seed) {
  constexpr int kRows = 57;
  {
    Fill(kRows, seed);
    // The walk draws from its own generator, seeded differently from the one Fill uses.
    std::mt19937 rng(seed * 7919);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Two views over the table, of 3 and 8 rows. Only the small one is resized during the walk.
    View small(*table, 3), big(*table, 8);
    Walker w(*table, *this, rows_);
    w.Switch(0);
    w.First();
    table->First();
    // Starts as the name selection of the sequential index, the index in force after Fill, so
    // picking it again counts as no change.
    std::string lastSelection = "name:";
    std::vector<std::pair<dataset::Bookmark, int>> marks;  // bookmark and row, of the index in force
    static const char* kNames[] = {"", "ById", "ByName", "ByAmount"};
    for (int step = 0; step < 400; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const int op = pick(0, 11);
      SCOPED_TRACE("operation " + std::to_string(op));
      switch (op) {
        case 0: table->First(), w.First(); break;
        case 1: table->Last(), w.Last(); break;
        case 2:
        case 3: table->Next(), w.MoveBy(1); break;
        case 4: table->Prior(), w.MoveBy(-1); break;
        case 5: {
          const int d = pick(-12, 12);
          table->MoveBy(d), w.MoveBy(d);
          break;
        }
        case 6: {
          const int index = pick(0, 3);
          std::string selection;
          // The sequential index and ByAmount are always chosen by name. ById and ByName are
          // chosen by name or by field list at random.
          if (pick(0, 1) == 0 || index == 0 || index == 3) {
            table->SetIndexName(kNames[index]);
            selection = std::string("name:") + kNames[index];
          } else {
            table->SetIndexFieldNames(index == 1 ? "ID" : "NAME");
            selection = std::string("fields:") + (index == 1 ? "ID" : "NAME");
          }
          // The same selection again changes nothing.
          if (selection == lastSelection) break;
          lastSelection = selection;
          w.Switch(index);
          // Bookmarks are dropped on every index change, so GotoBookmark only ever uses ones from
          // the index in force.
          marks.clear();
          break;
        }
        case 7:
          marks.emplace_back(table->GetBookmark(), w.Row());
          break;
        case 8:
          if (!marks.empty()) {
            const auto& m = marks[static_cast<size_t>(pick(0, static_cast<int>(marks.size()) - 1))];
            table->GotoBookmark(m.first);
            w.GoToRow(m.second);
          }
          break;
        case 9:
        case 10: {
          if (w.Index() != 1 && w.Index() != 2) break;
          // A key of a record, or one between keys.
          const int row = pick(0, kRows - 1);
          const bool exact = pick(0, 1) == 0;
          const bool nearest = pick(0, 1) == 0;
          std::string key;
          if (w.Index() == 1)
            key = std::to_string(rows_[row].Id + (exact ? 0 : 5));
          else
            key = exact ? rows_[row].Name : Upper(rows_[row].Name) + "!";  // '!' sorts before digits
          if (!nearest) {
            const bool found = table->FindKey({key});
            ASSERT_EQ(found, exact);
            if (found) w.GoToRow(row);
            break;
          }
          table->FindNearest({key});
          // The first record at or after the key, else the last.
          const std::vector<int>& order = w.Order();
          int target = order.back();
          for (int r : order) {
            // Names compare upper-cased on both sides, as the name index ignores case.
            const bool atOrAfter = w.Index() == 1 ? rows_[r].Id >= std::stoi(key) : Upper(rows_[r].Name) >= Upper(key);
            if (atOrAfter) {
              target = r;
              break;
            }
          }
          w.GoToRow(target);
          break;
        }
        case 11: {
          // Only the view's buffer count changes, not the position. Check then confirms that the
          // view still shows consecutive records around the current one.
          small.SetBufferCount(pick(1, 6));
          break;
        }
      }
      w.Check({&small, &big});
      // The walk stops at the first fatal mismatch, so a model that has drifted off does not pile
      // up further errors.
      if (HasFatalFailure()) return;
    }
    // No step inserts or deletes, so all 57 records remain.
    EXPECT_EQ(table->RecordCount(), kRows);
  }
}

// Each seed draws its own table and walk; a failure names its seed.
class SeededTableWalk : public TableWalk, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SeededTableWalk, MatchesTheModel) { Walk(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Seeds, SeededTableWalk, ::testing::Values(1u, 2u, 3u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return "Seed" + std::to_string(info.param);
                         });

}  // namespace
