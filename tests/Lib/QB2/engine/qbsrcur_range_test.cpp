// Cursor ranges and filters through the engine: walks both ways, key
// searches, batches and counts inside a range and under a filter, checked
// against a model; filter time-outs and the filter set aside.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/qbsrbde.h"
#include "engine/qbsrcur.h"
#include "engine/qbsrfilt.h"
#include "engine_fixture.h"
#include "storage/qbfile.h"
#include "storage/qblldict_key.h"
#include "storage/qbtbdict.h"

namespace {

using engine_test::EngineTest;

constexpr uint16_t kId = 0, kCity = 1, kName = 2, kAmount = 3;
constexpr int32_t kById = 1, kByCityName = 2;

// SHOPS: ID (Int32, unique), CITY and NAME (zero-terminated text, composite
// index with duplicates, ascending and case-sensitive or descending and
// case-insensitive), AMOUNT (Int32, may be null).
void FillShops(TqbServerDataDict& d, bool folded) {
  d.AddField("ID", "", qbtInt32, 0, 0, true);
  d.AddField("CITY", "", qbtNullString, 12, 0, false);
  d.AddField("NAME", "", qbtNullString, 12, 0, false);
  d.AddField("AMOUNT", "", qbtInt32, 0, 0, false);
  const int32_t id = kId;
  const int32_t cityName[] = {kCity, kName};
  d.AddIndex("ById", "", 0, 1, &id, nullptr, false, true, false);
  d.AddIndex("ByCityName", "", 0, 2, cityName, nullptr, true, !folded, folded);
  d.CheckValid();
}

struct Shop {
  int32_t Id = 0;
  std::string City{};
  std::string Name{};
  std::optional<int32_t> Amount{};
  int32_t Order = 0;  // insertion order: equal keys keep it
};

// One end of a range as the model sees it.
struct Bound {
  bool Present = false;
  Shop Key;
  int32_t FieldCount = 0;
  int32_t Partial = 0;
  bool Inclusive = true;
};

class RangeTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    StartWithDataFolder();
    FillShops(Dict, Folded);
    ASSERT_EQ(Engine->TableBuild(Db, false, "SHOPS", false, Dict), 0);
  }
  void TearDown() override {
    TqbSrFilter::SetClock(nullptr);
    EngineTest::TearDown();
  }

  TqbCursorID Open(int32_t index) {
    TqbCursorID c = 0;
    EXPECT_EQ(Engine->TableOpen(Db, "SHOPS", false, "", index, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 1000,
                                c, nullptr),
              0);
    return c;
  }

  std::vector<uint8_t> Record(const Shop& s) const {
    std::vector<uint8_t> r(static_cast<size_t>(Dict.RecordLength()));
    Dict.InitRecord(r.data());
    Dict.SetRecordField(kId, r.data(), &s.Id);
    for (auto [field, text] : {std::pair{kCity, &s.City}, std::pair{kName, &s.Name}}) {
      std::vector<char> bytes(static_cast<size_t>(Dict.FieldLength(field)), 0);
      std::memcpy(bytes.data(), text->data(), std::min(text->size(), bytes.size()));
      Dict.SetRecordField(field, r.data(), bytes.data());
    }
    if (s.Amount)
      Dict.SetRecordField(kAmount, r.data(), &*s.Amount);
    else
      Dict.SetRecordFieldNull(kAmount, r.data(), true);
    return r;
  }

  int32_t IdOf(const std::vector<uint8_t>& r) const {
    bool isNull = false;
    int32_t id = 0;
    Dict.GetRecordField(kId, r.data(), isNull, &id);
    return id;
  }

  TqbResultCode Insert(TqbCursorID c, const Shop& s) {
    const std::vector<uint8_t> r = Record(s);
    return Engine->RecordInsert(c, TqbLockType::NoLock, r.data());
  }

  std::vector<int32_t> Walk(TqbCursorID c, bool forward) {
    std::vector<int32_t> ids;
    WalkRecords(c, forward, Dict.RecordLength(), [&](const std::vector<uint8_t>& r) { ids.push_back(IdOf(r)); });
    if (!forward) std::reverse(ids.begin(), ids.end());
    return ids;
  }

  TqbResultCode SetRange(TqbCursorID c, const Bound& start, const Bound& end) {
    const std::vector<uint8_t> r1 = Record(start.Key), r2 = Record(end.Key);
    return Engine->CursorSetRange(c, false, start.FieldCount, start.Partial, start.Present ? r1.data() : nullptr,
                                  start.Inclusive, end.FieldCount, end.Partial, end.Present ? r2.data() : nullptr,
                                  end.Inclusive);
  }

  TqbResultCode SetFilter(TqbCursorID c, const std::vector<uint8_t>& e, uint32_t timeout = 0) {
    return Engine->CursorSetFilter(c, e.data(), timeout);
  }

  int32_t Count(TqbCursorID c) {
    int32_t n = -1;
    EXPECT_EQ(Engine->TableGetRecCount(c, n), 0);
    return n;
  }

  TqbServerDataDict Dict;
  bool Folded = false;  // the composite index descending and case-insensitive
};

class RangeModelTest : public RangeTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    Folded = GetParam();
    RangeTest::SetUp();
  }
};

// Text comparison as the zero-terminated type orders it, of the first
// `partial` characters when given.
int CompareText(std::string a, std::string b, int32_t partial, bool folded) {
  if (folded)
    for (std::string* t : {&a, &b})
      for (char& ch : *t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (partial > 0) {
    a = a.substr(0, static_cast<size_t>(partial));
    b = b.substr(0, static_cast<size_t>(partial));
  }
  return a < b ? -1 : (a > b ? 1 : 0);
}

int CompareComposite(const Shop& s, const Bound& b, bool folded);

// The model's key comparison of a shop against a bound along an index:
// the whole fields the storage layer counts for the bound, then one more
// field of partial length characters when one is given.
int CompareWithBound(int32_t index, const Shop& s, const Bound& b, bool folded) {
  if (index == kById) return s.Id < b.Key.Id ? -1 : (s.Id > b.Key.Id ? 1 : 0);
  const int c = CompareComposite(s, b, folded);
  return folded ? -c : c;
}
int CompareComposite(const Shop& s, const Bound& b, bool folded) {
  const int32_t whole = QBWholeKeyFields(2, b.FieldCount, b.Partial);
  const std::string* mine[] = {&s.City, &s.Name};
  const std::string* theirs[] = {&b.Key.City, &b.Key.Name};
  for (int32_t i = 0; i < whole; ++i)
    if (int c = CompareText(*mine[i], *theirs[i], 0, folded)) return c;
  if (b.Partial != 0 && whole < 2) return CompareText(*mine[whole], *theirs[whole], b.Partial, folded);
  return 0;
}

bool InRange(int32_t index, const Shop& s, const Bound& start, const Bound& end, bool folded) {
  if (start.Present) {
    const int c = CompareWithBound(index, s, start, folded);
    if (c < 0 || (c == 0 && !start.Inclusive)) return false;
  }
  if (end.Present) {
    const int c = CompareWithBound(index, s, end, folded);
    if (c > 0 || (c == 0 && !end.Inclusive)) return false;
  }
  return true;
}

// Filters of a few shapes with random constants, and what each accepts.
struct FilterCase {
  std::vector<uint8_t> Expression;
  std::function<bool(const Shop&)> Accepts;
};

FilterCase RandomFilter(std::mt19937& rng) {
  const auto k = static_cast<int32_t>(rng() % 100);
  const std::string letter(1, static_cast<char>('a' + rng() % 6));
  switch (rng() % 5) {
    case 0:
      return {TqbFilterBuilder().Compare(qbfoGreater, kAmount, &k, 4).Finish(),
              [=](const Shop& s) { return s.Amount && *s.Amount > k; }};
    case 1:
      return {TqbFilterBuilder().Contains(kName, letter, false).Finish(),
              [=](const Shop& s) { return s.Name.find(letter) != std::string::npos; }};
    case 2:
      return {TqbFilterBuilder().Or(2).IsNull(kAmount).StartsWith(kCity, letter, true).Finish(),
              [=](const Shop& s) {
                return !s.Amount || (!s.City.empty() && std::tolower(static_cast<unsigned char>(s.City[0])) == letter[0]);
              }};
    case 3:
      return {TqbFilterBuilder().And(2).Not().Compare(qbfoLessEqual, kAmount, &k, 4)
                  .CompareFields(qbfoLess, kId, kAmount).Finish(),
              [=](const Shop& s) { return !(s.Amount && *s.Amount <= k) && s.Amount && s.Id < *s.Amount; }};
    default:
      return {{}, nullptr};  // no filter
  }
}

// A seeded mix of inserts, ranges (open ends, partial keys, both inclusive
// flags) and filters on both indexes; walks both ways, key searches,
// batches and counts are checked against the model.
TEST_P(RangeModelTest, RandomRangesAndFiltersMatchTheModel) {
  std::mt19937 rng(4711);
  const char* cities[] = {"aachen", "bonn", "bremen", "celle", "dresden", "essen"};
  const char* names[] = {"abe", "bea", "cid", "dan", "eve", "fay", "ada"};
  std::map<int32_t, Shop> model;
  int32_t order = 0;
  TqbCursorID byId = Open(kById), byCity = Open(kByCityName), writer = Open(0);
  auto randomShop = [&] {
    Shop s;
    s.Id = static_cast<int32_t>(rng() % 400);
    s.City = cities[rng() % 6];
    s.Name = names[rng() % 7];
    if (Folded)
      for (std::string* t : {&s.City, &s.Name})
        for (char& ch : *t)
          if (rng() % 3 == 0) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (rng() % 5 != 0) s.Amount = static_cast<int32_t>(rng() % 500);
    return s;
  };
  for (int step = 0; step < 250; ++step) {
    for (int k = 0; k < 3; ++k) {
      Shop s = randomShop();
      const TqbResultCode rc = Insert(writer, s);
      ASSERT_EQ(rc, model.count(s.Id) ? qbrcKeyViolation : 0) << step;
      if (rc == 0) {
        s.Order = ++order;
        model[s.Id] = s;
      }
    }
    const bool alongId = rng() % 2 == 0;
    const int32_t index = alongId ? kById : kByCityName;
    const TqbCursorID c = alongId ? byId : byCity;
    Bound start, end;
    for (Bound* b : {&start, &end}) {
      b->Present = rng() % 4 != 0;
      b->Key = randomShop();
      b->Inclusive = rng() % 2 == 0;
      if (!alongId) {
        b->FieldCount = static_cast<int32_t>(rng() % 3);  // 0: both fields
        b->Partial = rng() % 3 == 0 ? 1 + static_cast<int32_t>(rng() % 2) : 0;
      }
    }
    const bool ranged = rng() % 5 != 0;
    if (ranged)
      ASSERT_EQ(SetRange(c, start, end), 0) << step;
    else
      ASSERT_EQ(Engine->CursorResetRange(c), 0);
    FilterCase filter = RandomFilter(rng);
    if (filter.Accepts)
      ASSERT_EQ(SetFilter(c, filter.Expression), 0) << step;
    else
      ASSERT_EQ(Engine->CursorSetFilter(c, nullptr, 0), 0);

    // The model's answer, in index order.
    std::vector<const Shop*> all;
    for (const auto& [id, s] : model) all.push_back(&s);
    if (!alongId)
      std::stable_sort(all.begin(), all.end(), [&](const Shop* a, const Shop* b) {
        const int c = CompareWithBound(kByCityName, *a, Bound{.Present = true, .Key = *b}, Folded);
        return c != 0 ? c < 0 : a->Order < b->Order;
      });
    std::vector<int32_t> expect;
    for (const Shop* s : all)
      if ((!ranged || InRange(index, *s, start, end, Folded)) && (!filter.Accepts || filter.Accepts(*s)))
        expect.push_back(s->Id);

    auto describe = [&](const Bound& b) {
      return std::to_string(b.Present) + " " + std::to_string(b.Key.Id) + " " + b.Key.City + "/" + b.Key.Name +
             " fields " + std::to_string(b.FieldCount) + " partial " + std::to_string(b.Partial) + " incl " +
             std::to_string(b.Inclusive);
    };
    ASSERT_EQ(Walk(c, true), expect) << "step " << step << " ranged " << ranged << " [" << describe(start)
                                     << "] [" << describe(end) << "] filter " << (filter.Accepts != nullptr);
    ASSERT_EQ(Walk(c, false), expect) << "step " << step;
    ASSERT_EQ(Count(c), static_cast<int32_t>(expect.size())) << "step " << step;

    // A batch from the start stops at the range's end with 8706.
    std::vector<uint8_t> batch(static_cast<size_t>(Dict.RecordLength()) * 8);
    int32_t got = 0;
    TqbResultCode why = 0;
    ASSERT_EQ(Engine->CursorSetToBegin(c), 0);
    ASSERT_EQ(Engine->RecordGetBatch(c, 8, Dict.RecordLength(), got, batch.data(), why), 0);
    ASSERT_EQ(got, static_cast<int32_t>(std::min<size_t>(8, expect.size()))) << step;
    ASSERT_EQ(why, expect.size() >= 8 ? 0 : qbrcEndOfTable) << step;
    for (int32_t i = 0; i < got; ++i) {
      std::vector<uint8_t> r(batch.begin() + i * Dict.RecordLength(), batch.begin() + (i + 1) * Dict.RecordLength());
      ASSERT_EQ(IdOf(r), expect[static_cast<size_t>(i)]) << step;
    }

    if (alongId) {
      // A search at or after a probe, then one step: the first record of
      // range and filter at or after it.
      const auto probe = static_cast<int32_t>(rng() % 420) - 10;
      const std::vector<uint8_t> key = Record({.Id = probe});
      const TqbResultCode rc = Engine->CursorSetToKey(c, qbsaGreaterEqual, false, 0, 0, key.data());
      ASSERT_TRUE(rc == 0 || rc == qbrcEndOfTable) << step;
      const auto first = std::find_if(expect.begin(), expect.end(), [&](int32_t id) { return id >= probe; });
      std::vector<uint8_t> r(static_cast<size_t>(Dict.RecordLength()));
      const TqbResultCode next = Engine->RecordGetNext(c, TqbLockType::NoLock, r.data());
      if (first == expect.end()) {
        ASSERT_EQ(next, qbrcEndOfTable) << "step " << step << " probe " << probe;
      } else {
        ASSERT_EQ(next, 0) << "step " << step << " probe " << probe;
        ASSERT_EQ(IdOf(r), *first) << "step " << step << " probe " << probe;
      }
      // An exact search answers 8710 for a key outside the range or
      // refused by the filter.
      const std::vector<uint8_t> exact = Record({.Id = probe});
      const bool found = std::find(expect.begin(), expect.end(), probe) != expect.end();
      ASSERT_EQ(Engine->CursorSetToKey(c, qbsaEqual, false, 0, 0, exact.data()), found ? 0 : qbrcRecordNotFound)
          << "step " << step << " probe " << probe;
      if (found) {
        ASSERT_EQ(Engine->RecordGetNext(c, TqbLockType::NoLock, r.data()), 0);
        ASSERT_EQ(IdOf(r), probe);
      }
    }
  }
}

TEST_F(RangeTest, RangesAnswerTheirCodesAndFollowTheIndex) {
  const TqbCursorID seq = Open(0), byId = Open(kById);
  for (int32_t id = 1; id <= 10; ++id) ASSERT_EQ(Insert(byId, {.Id = id, .City = "x", .Name = "y"}), 0);
  Bound b{.Present = true, .Key = {.Id = 3}};
  // The sequential index has no keys to bound.
  EXPECT_EQ(SetRange(seq, b, b), qbrcNoAssociatedIndex);
  EXPECT_EQ(Engine->CursorResetRange(seq), qbrcNoAssociatedIndex);

  // [3, 7) and its count; a reset range shows everything again.
  ASSERT_EQ(SetRange(byId, b, {.Present = true, .Key = {.Id = 7}, .Inclusive = false}), 0);
  EXPECT_EQ(Walk(byId, true), (std::vector<int32_t>{3, 4, 5, 6}));
  EXPECT_EQ(Count(byId), 4);
  // Below the range an exact search answers 8710 at BOF; the next read
  // starts the range.
  const std::vector<uint8_t> two = Record({.Id = 2});
  std::vector<uint8_t> r(static_cast<size_t>(Dict.RecordLength()));
  EXPECT_EQ(Engine->CursorSetToKey(byId, qbsaEqual, false, 0, 0, two.data()), qbrcRecordNotFound);
  ASSERT_EQ(Engine->RecordGetNext(byId, TqbLockType::NoLock, r.data()), 0);
  EXPECT_EQ(IdOf(r), 3);
  EXPECT_EQ(Engine->RecordGetPrior(byId, TqbLockType::NoLock, r.data()), qbrcBeginOfTable);

  // A clone takes the range along; switching the index drops it.
  TqbCursorID clone = 0;
  ASSERT_EQ(Engine->CursorClone(byId, TqbOpenMode::ReadOnly, clone), 0);
  EXPECT_EQ(Walk(clone, true), (std::vector<int32_t>{3, 4, 5, 6}));
  ASSERT_EQ(Engine->CursorSwitchToIndex(clone, "", kById, false), 0);  // same index: unchanged
  EXPECT_EQ(Count(clone), 4);
  ASSERT_EQ(Engine->CursorSwitchToIndex(clone, "", 0, false), 0);
  ASSERT_EQ(Engine->CursorSwitchToIndex(clone, "", kById, false), 0);
  EXPECT_EQ(Count(clone), 10);

  ASSERT_EQ(Engine->CursorResetRange(byId), 0);
  EXPECT_EQ(Count(byId), 10);
}

TEST_F(RangeTest, FiltersSetAsideAndRestoredAndRefusedOnes) {
  const TqbCursorID c = Open(kById);
  for (int32_t id = 1; id <= 10; ++id)
    ASSERT_EQ(Insert(c, {.Id = id, .City = id % 2 ? "odd" : "even", .Name = "n", .Amount = id * 10}), 0);
  const int32_t fifty = 50;
  const std::vector<uint8_t> odd = TqbFilterBuilder().StartsWith(kCity, "od", false).Finish();
  const std::vector<uint8_t> small = TqbFilterBuilder().Compare(qbfoLess, kAmount, &fifty, 4).Finish();
  ASSERT_EQ(SetFilter(c, odd), 0);
  EXPECT_EQ(Walk(c, true), (std::vector<int32_t>{1, 3, 5, 7, 9}));
  EXPECT_EQ(Count(c), 5);

  // Set aside, the first filter still holds forwards; backwards only the
  // filter in force counts.
  ASSERT_EQ(Engine->CursorOverrideFilter(c, small.data(), 0), 0);
  EXPECT_EQ(Walk(c, true), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(Walk(c, false), (std::vector<int32_t>{1, 2, 3, 4}));
  ASSERT_EQ(Engine->CursorRestoreFilter(c), 0);
  EXPECT_EQ(Walk(c, true), (std::vector<int32_t>{1, 3, 5, 7, 9}));

  // A record the filter refuses is no current record.
  const std::vector<uint8_t> even = TqbFilterBuilder().StartsWith(kCity, "ev", false).Finish();
  std::vector<uint8_t> r(static_cast<size_t>(Dict.RecordLength()));
  ASSERT_EQ(Engine->CursorSetToBegin(c), 0);
  ASSERT_EQ(Engine->RecordGetNext(c, TqbLockType::NoLock, r.data()), 0);
  ASSERT_EQ(IdOf(r), 1);
  ASSERT_EQ(SetFilter(c, small), 0);
  EXPECT_EQ(Engine->RecordGet(c, TqbLockType::NoLock, r.data()), 0);
  ASSERT_EQ(SetFilter(c, even), 0);
  EXPECT_EQ(Engine->RecordGet(c, TqbLockType::NoLock, r.data()), qbrcNoCurrentRecord);
  ASSERT_EQ(Engine->RecordGetNext(c, TqbLockType::NoLock, r.data()), 0);
  EXPECT_EQ(IdOf(r), 2);

  // A malformed expression is refused and the filter in force stays; a
  // Size of 10 or less clears it.
  std::vector<uint8_t> broken = odd;
  broken[10] = 0x7F;
  ASSERT_EQ(SetFilter(c, odd), 0);
  EXPECT_EQ(SetFilter(c, broken), qbrcInvalidFilter);
  EXPECT_EQ(Count(c), 5);
  const uint8_t none[12] = {10};
  ASSERT_EQ(Engine->CursorSetFilter(c, none, 0), 0);
  EXPECT_EQ(Count(c), 10);
}

// A clock that moves 1 ms each time it is read: a walk over refused
// records runs out of its time-out after a known number of them.
TEST_F(RangeTest, FilterTimeOutStopsTheWalkAndItGoesOnFromThere) {
  const TqbCursorID c = Open(kById);
  for (int32_t id = 1; id <= 40; ++id) ASSERT_EQ(Insert(c, {.Id = id, .City = "c", .Name = "n", .Amount = id}), 0);
  auto now = std::chrono::steady_clock::now();
  TqbSrFilter::SetClock([&now] { return now += std::chrono::milliseconds(1); });
  const int32_t thirty = 30;
  const std::vector<uint8_t> late = TqbFilterBuilder().Compare(qbfoGreater, kAmount, &thirty, 4).Finish();
  ASSERT_EQ(SetFilter(c, late, 10), 0);
  ASSERT_EQ(Engine->CursorSetToBegin(c), 0);
  std::vector<uint8_t> r(static_cast<size_t>(Dict.RecordLength()));
  int timeouts = 0;
  TqbResultCode rc;
  while ((rc = Engine->RecordGetNext(c, TqbLockType::NoLock, r.data())) == qbrcFilterTimeout) ++timeouts;
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(timeouts, 3);  // 30 refused records, 10 per walk
  EXPECT_EQ(IdOf(r), 31);

  // A batch whose first read times out answers the time-out itself.
  int32_t got = -1;
  TqbResultCode why = 0;
  std::vector<uint8_t> four(r.size() * 4);
  ASSERT_EQ(Engine->CursorSetToBegin(c), 0);
  EXPECT_EQ(Engine->RecordGetBatch(c, 4, Dict.RecordLength(), got, four.data(), why), qbrcFilterTimeout);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(why, qbrcFilterTimeout);
  // Without a time-out the walk goes through.
  ASSERT_EQ(SetFilter(c, late, 0), 0);
  EXPECT_EQ(Count(c), 10);
}

// A bookmark taken outside the range the cursor has now puts it at the
// range's end on that side, so that no step returns a key outside it.
TEST_F(RangeTest, BookmarksOutsideTheRangeStandAtItsEnds) {
  const TqbCursorID c = Open(kById);
  for (int32_t id = 1; id <= 30; ++id) ASSERT_EQ(Insert(c, {.Id = id, .City = "c", .Name = "n", .Amount = id}), 0);
  int32_t size = 0;
  ASSERT_EQ(Engine->CursorGetBookmarkSize(c, size), 0);
  std::vector<uint8_t> r(static_cast<size_t>(Dict.RecordLength()));
  auto bookmarkOn = [&](int32_t id) {
    const std::vector<uint8_t> key = Record({.Id = id});
    EXPECT_EQ(Engine->CursorSetToKey(c, qbsaEqual, false, 1, 0, key.data()), 0);
    EXPECT_EQ(Engine->RecordGetNext(c, TqbLockType::NoLock, r.data()), 0);
    std::vector<uint8_t> bookmark(static_cast<size_t>(size));
    EXPECT_EQ(Engine->CursorGetBookmark(c, bookmark.data()), 0);
    return bookmark;
  };
  // What a step answers: the id read, or the code.
  auto step = [&](bool forward) {
    const TqbResultCode rc = forward ? Engine->RecordGetNext(c, TqbLockType::NoLock, r.data())
                                     : Engine->RecordGetPrior(c, TqbLockType::NoLock, r.data());
    return rc == 0 ? IdOf(r) : -static_cast<int32_t>(rc);
  };
  constexpr int32_t kEnd = -static_cast<int32_t>(qbrcEndOfTable), kBegin = -static_cast<int32_t>(qbrcBeginOfTable);
  struct Case {
    int32_t Bookmarked;
    bool Inclusive;  // both bounds of the range 10..20
    int32_t Next, Prior;
  };
  const Case cases[] = {
      {5, true, 10, kBegin},  {25, true, kEnd, 20},  {15, true, 16, 14},  {10, true, 11, kBegin},
      {20, true, kEnd, 19},   {10, false, 11, kBegin}, {20, false, kEnd, 19}, {1, false, 11, kBegin},
      {30, false, kEnd, 19},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(Engine->CursorResetRange(c), 0);
    const std::vector<uint8_t> bookmark = bookmarkOn(k.Bookmarked);
    ASSERT_EQ(SetRange(c, {.Present = true, .Key = {.Id = 10}, .FieldCount = 1, .Inclusive = k.Inclusive},
                       {.Present = true, .Key = {.Id = 20}, .FieldCount = 1, .Inclusive = k.Inclusive}),
              0);
    for (const bool forward : {true, false}) {
      ASSERT_EQ(Engine->CursorSetToBookmark(c, bookmark.data()), 0);
      EXPECT_EQ(step(forward), forward ? k.Next : k.Prior)
          << "bookmark on " << k.Bookmarked << (k.Inclusive ? " inclusive" : " exclusive")
          << (forward ? " forward" : " backward");
    }
  }
}

// Counting a range walks its keys: the request's deadline stops it with the
// time-out code, and the cursor keeps its place. The clock advances a
// millisecond each time it is read, so the walk outlives the deadline.
TEST_F(RangeTest, CountingARangeStopsAtTheRequestDeadline) {
  const TqbCursorID c = Open(kById);
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  for (int32_t id = 1; id <= 3000; ++id) ASSERT_EQ(Insert(c, {.Id = id, .City = "c", .Name = "n"}), 0);
  ASSERT_EQ(Engine->TransactionCommit(Db), 0);
  ASSERT_EQ(SetRange(c, {.Present = true, .Key = {.Id = 2}, .FieldCount = 1}, {}), 0);
  std::vector<uint8_t> r(static_cast<size_t>(Dict.RecordLength()));
  for (int i = 0; i < 7; ++i) ASSERT_EQ(Engine->RecordGetNext(c, TqbLockType::NoLock, r.data()), 0);
  ASSERT_EQ(IdOf(r), 8);

  struct TFakeClock {
    TqbTickCountPrimFn Saved = QBTickCountPrim;
    TFakeClock() {
      QBTickCountPrim = [] {
        static uint64_t now = 1000000;
        return now += 1;
      };
    }
    ~TFakeClock() { QBTickCountPrim = Saved; }
  };
  ASSERT_EQ(Engine->CursorSetTimeout(c, 500), 0);
  {
    TFakeClock clock;
    int32_t n = -1;
    EXPECT_EQ(Engine->TableGetRecCount(c, n), qbrcOperationTimeout);
  }
  ASSERT_EQ(Engine->CursorSetTimeout(c, 60000), 0);
  EXPECT_EQ(Engine->RecordGet(c, TqbLockType::NoLock, r.data()), 0);
  EXPECT_EQ(IdOf(r), 8);
  EXPECT_EQ(Count(c), 2999);
}

INSTANTIATE_TEST_SUITE_P(Orders, RangeModelTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "DescendingCaseInsensitive" : "Ascending";
                         });

}  // namespace
