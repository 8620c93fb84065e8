// A seeded mix of inserts, modifies (key changes among them), deletes, key
// searches and steps in both directions, through two cursors of one
// database and one of another, inside and outside transactions, checked
// step by step against a model of the table and its indexes, across close
// and reopen.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>

#include "records_fixture.h"

namespace {

using namespace records_test;

// The model: the items by reference, and each cursor's place as the
// engine defines it (a record, or a crack at a key and reference).
class ModelTest : public RecordsTest, public ::testing::WithParamInterface<Shape> {
 protected:
  struct Row {
    Item Value;
    uint64_t Ref = 0;
  };
  enum class Place { BOF, EOF_, OnRow, Crack };
  struct Position {
    Place At = Place::BOF;
    std::vector<uint8_t> Key;
    uint64_t Ref = 0;
    bool Deleted = false;
  };
  struct CursorModel {
    TqbCursorID Handle = 0;
    TqbDatabaseID Db = 0;
    int32_t IndexNo = 0;
    Position Pos;
  };

  std::vector<uint8_t> KeyOf(int32_t indexNo, const Item& item) const {
    std::vector<uint8_t> key(static_cast<size_t>(Dict.IndexKeyLength(indexNo)));
    const std::vector<uint8_t> r = Record(item);
    QBBuildCompositeKey(Dict, indexNo, r.data(), key.data());
    return key;
  }
  int CompareKeys(int32_t indexNo, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
    TqbKeyCompareData data;
    data.KeyLength = Dict.IndexKeyLength(indexNo);
    data.Dictionary = &Dict;
    data.IndexNo = indexNo;
    data.Ascend = Dict.IndexAscend(indexNo);
    data.CaseInsensitive = Dict.IndexCaseInsensitive(indexNo);
    return QBKeyCompareComposite(a.data(), b.data(), data);
  }
  // Entry order: the key, then (duplicates allowed) the reference. A unique
  // index finds a place by key alone.
  int ComparePlace(int32_t indexNo, const std::vector<uint8_t>& key, uint64_t ref,
                   const std::vector<uint8_t>& key2, uint64_t ref2) const {
    const int c = CompareKeys(indexNo, key, key2);
    if (c != 0 || !Dict.IndexAllowDups(indexNo)) return c;
    return ref < ref2 ? -1 : (ref > ref2 ? 1 : 0);
  }
  // The rows along an index with their keys; kept until the rows change.
  using Ordered = std::vector<std::pair<std::vector<uint8_t>, const Row*>>;
  const Ordered& Order(int32_t indexNo) const {
    Ordered& keyed = orders_[indexNo];
    if (!keyed.empty() || rows_.empty()) return keyed;
    for (const auto& [ref, row] : rows_) keyed.emplace_back(KeyOf(indexNo, row.Value), &row);
    std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
      return ComparePlace(indexNo, a.first, a.second->Ref, b.first, b.second->Ref) < 0;
    });
    return keyed;
  }
  void RowsChanged() { orders_.clear(); }

  // A record that would collide with `item` in a unique index.
  bool Collides(const Item& item, uint64_t self) const {
    for (const auto& [ref, row] : rows_) {
      if (ref == self) continue;
      if (row.Value.Id == item.Id) return true;
      if (!Dict.IndexAllowDups(kByName) && CompareKeys(kByName, KeyOf(kByName, row.Value), KeyOf(kByName, item)) == 0)
        return true;
    }
    return false;
  }
  // A cursor on a record that another writer changed finds out on its next
  // move: the record must still be there at the same key.
  void Settle(CursorModel& c) const {
    if (c.Pos.At != Place::OnRow) return;
    auto it = rows_.find(c.Pos.Ref);
    if (it != rows_.end() && CompareKeys(c.IndexNo, KeyOf(c.IndexNo, it->second.Value), c.Pos.Key) == 0) return;
    c.Pos.At = Place::Crack;
    c.Pos.Deleted = true;
  }
  void PlaceOn(CursorModel& c, const Row& row) const {
    c.Pos = Position{Place::OnRow, KeyOf(c.IndexNo, row.Value), row.Ref, false};
  }
  // What the next (prior) step reaches from the cursor's place.
  const Row* Neighbour(const CursorModel& c, bool forward) const {
    const Ordered& order = Order(c.IndexNo);
    if (c.Pos.At == Place::BOF) return forward && !order.empty() ? order.front().second : nullptr;
    if (c.Pos.At == Place::EOF_) return !forward && !order.empty() ? order.back().second : nullptr;
    // The first entry after the place (at or after it, from a crack).
    auto after = std::partition_point(order.begin(), order.end(), [&](const auto& entry) {
      const int cmp = ComparePlace(c.IndexNo, entry.first, entry.second->Ref, c.Pos.Key, c.Pos.Ref);
      return cmp < 0 || (cmp == 0 && c.Pos.At != Place::Crack);
    });
    if (forward) return after == order.end() ? nullptr : after->second;
    auto before = std::partition_point(order.begin(), order.end(), [&](const auto& entry) {
      return ComparePlace(c.IndexNo, entry.first, entry.second->Ref, c.Pos.Key, c.Pos.Ref) < 0;
    });
    return before == order.begin() ? nullptr : std::prev(before)->second;
  }
  // Another cursor of the same database on a record whose key along its
  // index changed (or that was deleted) is put on the crack at once.
  void CrackOthers(const CursorModel& self, uint64_t ref, const Item& before, const std::optional<Item>& after) {
    for (CursorModel& other : cursors_) {
      if (&other == &self || other.Db != self.Db || other.Pos.At != Place::OnRow || other.Pos.Ref != ref) continue;
      if (after && KeyOf(other.IndexNo, before) == KeyOf(other.IndexNo, *after)) continue;
      other.Pos.At = Place::Crack;
      other.Pos.Deleted = true;
    }
  }

  Item RandomItem(std::mt19937& rng) const {
    static const char* names[] = {"ann", "Ann", "bo", "BO", "cy", "zed", "", "Mo"};
    static const char* cities[] = {"rome", "Oslo", "oslo", "", "Lima"};
    Item item;
    item.Id = static_cast<int32_t>(rng() % 400) - 50;
    item.NameNull = rng() % 7 == 0;
    if (!item.NameNull) {
      item.Name = names[rng() % 8];
      // Unique names need room for more than a handful of records.
      if (!Dict.IndexAllowDups(kByName) && rng() % 4 != 0) item.Name += std::to_string(rng() % 40);
    }
    item.CityNull = rng() % 6 == 0;
    if (!item.CityNull) item.City = cities[rng() % 5];
    return item;
  }
  static void ExpectSame(const Item& got, const Item& want, int step) {
    ASSERT_EQ(got.Id, want.Id) << "step " << step;
    ASSERT_EQ(got.NameNull, want.NameNull) << "step " << step;
    ASSERT_EQ(got.Name, want.Name) << "step " << step;
    ASSERT_EQ(got.CityNull, want.CityNull) << "step " << step;
    ASSERT_EQ(got.City, want.City) << "step " << step;
    ASSERT_EQ(got.Seq, want.Seq) << "step " << step;
  }

  // One random operation through cursor c; the model follows.
  void Step(std::mt19937& rng, CursorModel& c, int step) {
    Settle(c);
    const unsigned what = rng() % 100;
    Item got;
    if (what < 30) {
      Item item = RandomItem(rng);
      const TqbResultCode rc = Insert(c.Handle, item);
      if (Collides(item, 0)) {
        ASSERT_EQ(rc, qbrcKeyViolation) << "step " << step;
        return;
      }
      ASSERT_EQ(rc, 0) << "step " << step;
      item.Seq = ++seq_;
      const uint64_t ref = Reference(c.Handle);
      ASSERT_EQ(rows_.count(ref), 0u) << "step " << step;
      rows_[ref] = Row{item, ref};
      RowsChanged();
      PlaceOn(c, rows_[ref]);
    } else if (what < 50) {
      const bool forward = rng() % 2 == 0;
      const Row* want = Neighbour(c, forward);
      const TqbResultCode rc = forward ? Next(c.Handle, got) : Prior(c.Handle, got);
      if (want == nullptr) {
        ASSERT_EQ(rc, forward ? qbrcEndOfTable : qbrcBeginOfTable) << "step " << step;
        c.Pos = Position{forward ? Place::EOF_ : Place::BOF};
        return;
      }
      ASSERT_EQ(rc, 0) << "step " << step;
      ExpectSame(got, want->Value, step);
      PlaceOn(c, *want);
    } else if (what < 65) {
      // A modify, often of a key.
      Item item = RandomItem(rng);
      const TqbResultCode rc = Modify(c.Handle, item);
      if (c.Pos.At != Place::OnRow) {
        const TqbResultCode want = c.Pos.Deleted             ? qbrcRecordKeyDeleted
                                   : c.Pos.At == Place::BOF  ? qbrcBeginOfTable
                                   : c.Pos.At == Place::EOF_ ? qbrcEndOfTable
                                                             : qbrcNoCurrentRecord;
        ASSERT_EQ(rc, want) << "step " << step;
        return;
      }
      Row& row = rows_.at(c.Pos.Ref);
      if (Collides(item, row.Ref)) {
        ASSERT_EQ(rc, qbrcKeyViolation) << "step " << step;
        return;
      }
      ASSERT_EQ(rc, 0) << "step " << step;
      item.Seq = 0;  // a null auto-increment value is stored as given
      const Item before = row.Value;
      row.Value = item;
      RowsChanged();
      CrackOthers(c, row.Ref, before, item);
      PlaceOn(c, row);
    } else if (what < 75) {
        const TqbResultCode rc = Engine->RecordDelete(c.Handle, nullptr);
      if (c.Pos.At != Place::OnRow) {
        ASSERT_EQ(rc, c.Pos.Deleted ? qbrcRecordKeyDeleted : qbrcNoCurrentRecord) << "step " << step;
        return;
      }
      ASSERT_EQ(rc, 0) << "step " << step;
      const Item before = rows_.at(c.Pos.Ref).Value;
      rows_.erase(c.Pos.Ref);
      RowsChanged();
      CrackOthers(c, c.Pos.Ref, before, std::nullopt);
      c.Pos.At = Place::Crack;
      c.Pos.Deleted = true;
    } else if (what < 87) {
      const TqbResultCode rc = Get(c.Handle, got);
      switch (c.Pos.At) {
        case Place::OnRow:
          ASSERT_EQ(rc, 0) << "step " << step;
          ExpectSame(got, rows_.at(c.Pos.Ref).Value, step);
          break;
        case Place::EOF_:
          ASSERT_EQ(rc, qbrcEndOfTable) << "step " << step;
          break;
        default:
          ASSERT_EQ(rc, c.Pos.Deleted ? qbrcRecordKeyDeleted : qbrcNoCurrentRecord) << "step " << step;
      }
    } else if (what < 93) {
      // To the record a sibling cursor of the same database stands on, so
      // that two cursors meet on one record.
      if (c.Db != cursors_[0].Db) return;
      CursorModel& sibling = &c == &cursors_[0] ? cursors_[1] : cursors_[0];
      Settle(sibling);
      if (sibling.Pos.At != Place::OnRow) return;
      ASSERT_EQ(Engine->CursorSetToCursor(c.Handle, sibling.Handle), 0) << "step " << step;
      PlaceOn(c, rows_.at(sibling.Pos.Ref));
    } else {
      // A key search: the cursor stands before the first key at or after
      // the one searched.
      const Item probe = RandomItem(rng);
      const std::vector<uint8_t> r = Record(probe);
      ASSERT_EQ(Engine->CursorSetToKey(c.Handle, qbsaGreaterEqual, false, 0, 0, r.data()), 0) << "step " << step;
      const std::vector<uint8_t> key = KeyOf(c.IndexNo, probe);
      c.Pos = Position{Place::EOF_};
      for (const auto& [k, row] : Order(c.IndexNo)) {
        if (CompareKeys(c.IndexNo, k, key) >= 0) {
          c.Pos = Position{Place::Crack, k, row->Ref, false};
          break;
        }
      }
    }
  }

  void CheckWalks(int step) {
    for (CursorModel& c : cursors_) {
      std::vector<int32_t> want;
      for (const auto& entry : Order(c.IndexNo)) want.push_back(entry.second->Value.Id);
      ASSERT_EQ(Ids(c.Handle, (step / 50) % 2 == 0), want) << "index " << c.IndexNo << " step " << step;
      c.Pos = Position{Place::EOF_};
      if ((step / 50) % 2 != 0) c.Pos = Position{Place::BOF};
    }
    ASSERT_EQ(Count(cursors_[0].Handle), static_cast<int32_t>(rows_.size()));
  }

  // Thousands of commits each wait for the disk: the tables live in
  // memory where there is a memory file system.
  struct MemoryFolder {
    MemoryFolder() {
      char pattern[] = "/dev/shm/rowlens-model-XXXXXX";
      if (const char* made = ::mkdtemp(pattern)) Path = made;
    }
    ~MemoryFolder() {
      std::error_code ec;
      if (!Path.empty()) std::filesystem::remove_all(Path, ec);
    }
    std::string Path;
  };
  MemoryFolder memory_;

  std::map<uint64_t, Row> rows_;
  mutable std::map<int32_t, Ordered> orders_;
  std::vector<CursorModel> cursors_;
  int32_t seq_ = 0;
};

TEST_P(ModelTest, RandomChangesMatchTheModel) {
  Start();
  const TqbClientID client = AddClient("C");
  const TqbClientID other = AddClient("D");
  const std::string folder = memory_.Path.empty() ? DataFolder() : memory_.Path;
  const TqbDatabaseID db1 = OpenFolder(client, folder);
  const TqbDatabaseID db2 = OpenFolder(other, folder);
  BuildItems(GetParam(), db1);
  std::mt19937 rng(20261216);
  const int32_t indexes[] = {kById, kByName, kByCityName};
  for (int round = 0; round < 3; ++round) {
    cursors_.clear();
    for (int i = 0; i < 3; ++i) {
      CursorModel c;
      c.Db = i < 2 ? db1 : db2;
      c.IndexNo = indexes[(round + i) % 3];
      c.Handle = Open(c.Db, c.IndexNo);
      cursors_.push_back(c);
    }
    for (int step = 0; step < 600; ++step) {
      CursorModel& c = cursors_[rng() % 3];
      const bool inTrans = rng() % 5 == 0;
      if (!inTrans) {
        Step(rng, c, step);
        if (HasFatalFailure()) return;
      } else {
        // One cursor's changes in a transaction of its database, kept or
        // rolled back.
        ASSERT_EQ(Engine->TransactionStart(c.Db, false), 0);
        const auto rowsBefore = rows_;
        const int32_t seqBefore = seq_;
        const int ops = 1 + static_cast<int>(rng() % 5);
        for (int k = 0; k < ops; ++k) {
          Step(rng, c, step);
          if (HasFatalFailure()) return;
        }
        if (rng() % 3 == 0) {
          ASSERT_EQ(Engine->TransactionRollback(c.Db), 0);
          rows_ = rowsBefore;
          RowsChanged();
          seq_ = seqBefore;
        } else {
          ASSERT_EQ(Engine->TransactionCommit(c.Db), 0) << "step " << step;
        }
      }
      if (step % 50 == 49) {
        CheckWalks(step);
        if (HasFatalFailure()) return;
      }
    }
    for (const CursorModel& c : cursors_) ASSERT_EQ(Engine->CursorClose(c.Handle), 0);
    ASSERT_EQ(Engine->OpenTableCount(), 0u);
  }
  // Everything is on disk as the model has it.
  const TqbCursorID c = Open(db2, kById);
  std::map<int32_t, Item> byId;
  for (const auto& [ref, row] : rows_) byId[row.Value.Id] = row.Value;
  ASSERT_EQ(Engine->CursorSetToBegin(c), 0);
  Item got;
  for (const auto& [id, item] : byId) {
    ASSERT_EQ(Next(c, got), 0);
    ExpectSame(got, item, -1);
  }
  EXPECT_EQ(Next(c, got), qbrcEndOfTable);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ModelTest,
                         ::testing::Values(Shape{"DuplicateNamesDescendingCaseless", false, false, true},
                                           Shape{"UniqueNamesAscending", true, true, false},
                                           Shape{"UniqueNamesCaselessWithMemo", true, true, true, true}),
                         [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.Label); });

}  // namespace
