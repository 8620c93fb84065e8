// The merge sort engine against std::sort: random records with nulls,
// descending fields, more than five runs (one final merge) and more than
// twenty-five (intermediate merges), and the small cases that show the
// order rules.
#include "engine/qbsrsort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/qbassert.h"
#include "base/qbllexcp.h"
#include "base/qbsrbde.h"
#include "base/qbsrcvex.h"
#include "storage/qbsrbase.h"
#include "storage/qblltemp.h"
#include "table_file.h"

namespace {

// Fields: 0 Num (Int32), 1 Name (short string of 6), 2 Tag (Int32, the put
// order), 3 Filler (byte array, makes records long enough for many runs).
class SortTest : public ::testing::Test {
 protected:
  SortTest() : Manager(Scratch.Path(), 256), Dict(4096) {
    Dict.AddField("Num", "", qbtInt32, 0, 0, false);
    Dict.AddField("Name", "", qbtShortString, 6, 0, false);
    Dict.AddField("Tag", "", qbtInt32, 0, 0, false);
    Dict.AddField("Filler", "", qbtByteArray, 100, 0, false);
    const int32_t nameField = 1;
    Dict.AddIndex("ByNameCI", "", 0, 1, &nameField, nullptr, true, true, true);
    Dict.CheckValid();
    Manager.SetMaxRAM(4);  // runs must leave RAM for temporary storage
  }

  struct Row {
    bool NumNull = false;
    int32_t Num = 0;
    bool NameNull = false;
    std::string Name;
    int32_t Tag = 0;
  };

  std::vector<uint8_t> Record(const Row& row) const {
    std::vector<uint8_t> rec(static_cast<size_t>(Dict.RecordLength()), 0);
    for (int32_t f = 0; f < Dict.FieldCount(); ++f) Dict.SetRecordFieldNull(f, rec.data(), true);
    if (!row.NumNull) Dict.SetRecordField(0, rec.data(), &row.Num);
    if (!row.NameNull) {
      uint8_t name[7] = {};
      name[0] = static_cast<uint8_t>(row.Name.size());
      std::memcpy(name + 1, row.Name.data(), row.Name.size());
      Dict.SetRecordField(1, rec.data(), name);
    }
    Dict.SetRecordField(2, rec.data(), &row.Tag);
    std::vector<uint8_t> filler(100, static_cast<uint8_t>(row.Tag));
    Dict.SetRecordField(3, rec.data(), filler.data());
    return rec;
  }

  Row Decode(const std::vector<uint8_t>& rec) const {
    Row row;
    bool null = false;
    Dict.GetRecordField(0, rec.data(), null, &row.Num);
    row.NumNull = null;
    uint8_t name[7] = {};
    Dict.GetRecordField(1, rec.data(), null, name);
    row.NameNull = null;
    if (!null) row.Name.assign(reinterpret_cast<const char*>(name + 1), name[0]);
    Dict.GetRecordField(2, rec.data(), null, &row.Tag);
    return row;
  }

  // Runs the sort and answers the rows in the order Get gave them.
  std::vector<Row> Sort(TqbSrMergeSortEngine& engine, const std::vector<Row>& rows) {
    for (const Row& row : rows) EXPECT_EQ(engine.Put(Record(row).data()), 0);
    std::vector<Row> out;
    std::vector<uint8_t> rec(static_cast<size_t>(Dict.RecordLength()));
    while (engine.Get(rec.data())) out.push_back(Decode(rec));
    EXPECT_FALSE(engine.Get(rec.data())) << "the end stays the end";
    return out;
  }

  std::vector<Row> RandomRows(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Row> rows(count);
    for (size_t i = 0; i < count; ++i) {
      Row& r = rows[i];
      r.NumNull = rng() % 10 == 0;
      r.Num = static_cast<int32_t>(rng() % 2000) - 1000;  // many equal keys
      r.NameNull = rng() % 10 == 0;
      const size_t length = rng() % 7;
      for (size_t k = 0; k < length; ++k) r.Name += static_cast<char>('a' + rng() % 4);
      if (r.NameNull) r.Name.clear();
      r.Tag = static_cast<int32_t>(i);
    }
    return rows;
  }

  // The reference order: nulls first, then by value; `descending` inverts.
  static int CompareNum(const Row& a, const Row& b) {
    if (a.NumNull || b.NumNull) return a.NumNull == b.NumNull ? 0 : (a.NumNull ? -1 : 1);
    return a.Num < b.Num ? -1 : (a.Num > b.Num ? 1 : 0);
  }
  static int CompareName(const Row& a, const Row& b) {
    if (a.NameNull || b.NameNull) return a.NameNull == b.NameNull ? 0 : (a.NameNull ? -1 : 1);
    return a.Name < b.Name ? -1 : (a.Name > b.Name ? 1 : 0);
  }

  table_test::ScratchFolder Scratch;
  TqbBufferManager Manager;
  TqbDataDictionary Dict;
};

struct SortCase {
  const char* Name;
  std::vector<int32_t> Fields;  // 0 Num, 1 Name
  std::vector<uint8_t> Descending;
  size_t Count;
  int32_t BufferSize;
  int32_t MinRuns;  // runs the sort must have written
};

TEST_F(SortTest, AgreesWithStdSortOnRandomRecords) {
  const std::vector<SortCase> cases = {
      // Over five full 1 MB runs: one final five-way merge is not enough.
      {"num asc, name desc, 1 MB runs", {0, 1}, {0, 1}, 70000, qbSortBufferSize, 7},
      {"name desc, num asc, 1 MB runs", {1, 0}, {1, 0}, 70000, qbSortBufferSize, 7},
      // Small runs: over 125 of them, merged in several rounds.
      {"num desc, name asc, small runs", {0, 1}, {1, 0}, 6000, 4096, 150},
      {"name asc only, small runs", {1}, {0}, 3000, 2048, 100},
  };
  for (const SortCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<Row> rows = RandomRows(c.Count, static_cast<uint32_t>(c.Count + c.Fields[0]));
    auto compare = [&](const Row& a, const Row& b) {
      for (size_t i = 0; i < c.Fields.size(); ++i) {
        int r = c.Fields[i] == 0 ? CompareNum(a, b) : CompareName(a, b);
        if (r != 0) return c.Descending[i] ? r > 0 : r < 0;
      }
      return false;
    };
    TqbSrMergeSortEngine engine(&Manager, -1, Dict, static_cast<int32_t>(c.Fields.size()), c.Fields.data(),
                                c.Descending.data(), c.BufferSize);
    std::vector<Row> sorted = Sort(engine, rows);
    EXPECT_GE(engine.RunsWritten(), c.MinRuns);
    std::vector<Row> expected = rows;
    std::sort(expected.begin(), expected.end(), compare);
    ASSERT_EQ(sorted.size(), expected.size());
    // Equal keys may come in any order: compare the keys in sequence and
    // the records as a set.
    for (size_t i = 0; i < sorted.size(); ++i) {
      ASSERT_FALSE(compare(sorted[i], expected[i]) || compare(expected[i], sorted[i])) << "position " << i;
      if (i > 0) ASSERT_FALSE(compare(sorted[i], sorted[i - 1])) << "position " << i;
    }
    std::vector<bool> seen(rows.size(), false);
    for (const Row& r : sorted) {
      ASSERT_FALSE(seen.at(static_cast<size_t>(r.Tag))) << "record " << r.Tag << " twice";
      seen[static_cast<size_t>(r.Tag)] = true;
      const Row& original = rows[static_cast<size_t>(r.Tag)];
      ASSERT_TRUE(original.Num == r.Num || original.NumNull) << r.Tag;
      ASSERT_EQ(original.Name, r.Name) << r.Tag;
    }
  }
  EXPECT_EQ(Manager.TempStorage() ? Manager.TempStorage()->UsedCount() : 0, 0)
      << "every run's pages were freed with its engine";
}

// Long texts and byte arrays whose first eight bytes often agree, with
// zero bytes inside, nulls and empty values: the order must be the field's
// own beyond any shortcut taken on the first bytes, both ways.
TEST_F(SortTest, LongValuesThatShareTheirFirstBytesKeepTheFieldOrder) {
  TqbDataDictionary dict(4096);
  dict.AddField("Text", "", qbtShortString, 20, 0, false);
  dict.AddField("Bytes", "", qbtByteArray, 12, 0, false);
  dict.AddField("Tag", "", qbtInt32, 0, 0, false);
  dict.CheckValid();
  struct Value {
    bool Null;
    std::string Bytes;
  };
  std::mt19937 rng(5);
  auto randomValue = [&](size_t maxLength) {
    Value v{rng() % 12 == 0, std::string(rng() % 2 ? "prefix\0x" : "prefix\0", 8)};
    const size_t extra = rng() % (maxLength - 7);
    v.Bytes.resize(std::min(maxLength, 8 + extra));
    for (size_t k = 8; k < v.Bytes.size(); ++k) v.Bytes[k] = static_cast<char>(rng() % 3);
    if (rng() % 5 == 0) v.Bytes.resize(rng() % 9);  // short, shorter than the shortcut
    if (v.Null) v.Bytes.clear();
    return v;
  };
  // Nulls first; texts by bytes then length; byte arrays padded to 12.
  auto compareValues = [](const Value& a, const Value& b, bool padded) {
    if (a.Null || b.Null) return a.Null == b.Null ? 0 : (a.Null ? -1 : 1);
    std::string x = a.Bytes, y = b.Bytes;
    if (padded) {
      x.resize(12, '\0');
      y.resize(12, '\0');
    }
    const int c = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
    if (c != 0) return c < 0 ? -1 : 1;
    return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
  };
  for (const int32_t field : {0, 1}) {
    for (const uint8_t descending : {uint8_t{0}, uint8_t{1}}) {
      SCOPED_TRACE(std::string(field == 0 ? "text" : "bytes") + (descending ? " descending" : " ascending"));
      std::vector<Value> values;
      TqbSrMergeSortEngine engine(&Manager, -1, dict, 1, &field, &descending, 2048);
      std::vector<uint8_t> rec(static_cast<size_t>(dict.RecordLength()));
      for (int32_t i = 0; i < 3000; ++i) {
        values.push_back(randomValue(field == 0 ? 19 : 12));
        const Value& v = values.back();
        dict.InitRecord(rec.data());
        if (v.Null) {
          dict.SetRecordFieldNull(field, rec.data(), true);
        } else if (field == 0) {
          uint8_t text[21] = {};
          text[0] = static_cast<uint8_t>(v.Bytes.size());
          std::memcpy(text + 1, v.Bytes.data(), v.Bytes.size());
          dict.SetRecordField(0, rec.data(), text);
        } else {
          uint8_t bytes[12] = {};
          std::memcpy(bytes, v.Bytes.data(), v.Bytes.size());
          dict.SetRecordField(1, rec.data(), bytes);
        }
        dict.SetRecordField(2, rec.data(), &i);
        ASSERT_EQ(engine.Put(rec.data()), 0);
      }
      std::vector<int32_t> order;
      while (engine.Get(rec.data())) {
        int32_t tag = 0;
        bool null = false;
        dict.GetRecordField(2, rec.data(), null, &tag);
        order.push_back(tag);
      }
      ASSERT_EQ(order.size(), values.size());
      EXPECT_GT(engine.RunsWritten(), 5);
      for (size_t i = 1; i < order.size(); ++i) {
        int c = compareValues(values[static_cast<size_t>(order[i - 1])], values[static_cast<size_t>(order[i])], field == 1);
        if (descending) c = -c;
        ASSERT_LE(c, 0) << "position " << i;
      }
    }
  }
}

TEST_F(SortTest, NothingPutAnswersFalseAtOnce) {
  const int32_t field = 0;
  TqbSrMergeSortEngine engine(&Manager, -1, Dict, 1, &field, nullptr);
  std::vector<uint8_t> rec(static_cast<size_t>(Dict.RecordLength()));
  EXPECT_FALSE(engine.Get(rec.data()));
  EXPECT_EQ(engine.RunsWritten(), 0);
}

TEST_F(SortTest, WhatFitsTheBufferNeverBecomesARun) {
  const int32_t field = 0;
  TqbSrMergeSortEngine engine(&Manager, -1, Dict, 1, &field, nullptr);
  std::vector<Row> rows = RandomRows(static_cast<size_t>(engine.BufferCapacity()), 7);
  std::vector<Row> sorted = Sort(engine, rows);
  EXPECT_EQ(sorted.size(), rows.size());
  EXPECT_EQ(engine.RunsWritten(), 0);
  for (size_t i = 1; i < sorted.size(); ++i) ASSERT_LE(CompareNum(sorted[i - 1], sorted[i]), 0) << i;
}

// Names in the order Get gives them, for small hand-made inputs.
TEST_F(SortTest, NullsTextDirectionAndCaseFollowTheFields) {
  struct Case {
    const char* Name;
    int32_t IndexNo;  // 1 = the case-insensitive index
    uint8_t Descending;
    std::vector<const char*> Input;  // nullptr = null
    std::vector<const char*> Expected;
  };
  const std::vector<Case> cases = {
      {"ascending: null first", -1, 0, {"b", nullptr, "a"}, {nullptr, "a", "b"}},
      {"descending: b before a, null last", -1, 1, {"a", nullptr, "b"}, {"b", "a", nullptr}},
      {"empty text is a value, after null", -1, 0, {"a", "", nullptr}, {nullptr, "", "a"}},
      {"case-insensitive index: a equals A", 1, 0, {"b", "A", "c"}, {"A", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const int32_t field = 1;
    TqbSrMergeSortEngine engine(&Manager, c.IndexNo, Dict, 1, &field, &c.Descending);
    std::vector<Row> rows;
    for (const char* text : c.Input) {
      Row r;
      r.NameNull = text == nullptr;
      if (text) r.Name = text;
      rows.push_back(r);
    }
    std::vector<Row> sorted = Sort(engine, rows);
    ASSERT_EQ(sorted.size(), c.Expected.size());
    for (size_t i = 0; i < sorted.size(); ++i) {
      if (c.Expected[i] == nullptr)
        EXPECT_TRUE(sorted[i].NameNull) << i;
      else
        EXPECT_EQ(sorted[i].Name, c.Expected[i]) << i;
    }
  }
}

TEST_F(SortTest, EqualKeysComeFromTheEarlierRunFirst) {
  const int32_t field = 0;
  // 2048 bytes hold 8 records of this layout: 24 records make three runs.
  TqbSrMergeSortEngine engine(&Manager, -1, Dict, 1, &field, nullptr, 2048);
  const int32_t perRun = engine.BufferCapacity();
  std::vector<Row> rows(static_cast<size_t>(perRun) * 3);
  for (size_t i = 0; i < rows.size(); ++i) rows[i].Tag = static_cast<int32_t>(i);
  std::vector<Row> sorted = Sort(engine, rows);
  ASSERT_EQ(sorted.size(), rows.size());
  EXPECT_GE(engine.RunsWritten(), 2);
  for (size_t i = 0; i < sorted.size(); ++i)
    EXPECT_EQ(sorted[i].Tag / perRun, static_cast<int32_t>(i) / perRun) << "position " << i;
}

// Entries ordered by a routine of the caller (as index keys with their
// references are): more than twenty-five runs, so intermediate merges too,
// against std::sort with the same order.
TEST_F(SortTest, EntriesFollowTheCallersOrderThroughRunsAndMerges) {
  struct Entry {
    uint32_t Key;
    uint64_t Ref;
  };
  // Keys descending, then references ascending.
  auto order = [](const uint8_t* a, const uint8_t* b, const void* context) -> int {
    ++*static_cast<int64_t*>(const_cast<void*>(context));
    Entry x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    if (x.Key != y.Key) return x.Key > y.Key ? -1 : 1;
    return x.Ref < y.Ref ? -1 : (x.Ref > y.Ref ? 1 : 0);
  };
  int64_t compares = 0;
  TqbSrMergeSortEngine engine(&Manager, static_cast<int32_t>(sizeof(Entry)), order, &compares, 4096);
  std::mt19937 rng(11);
  std::vector<Entry> expected(30000);
  for (size_t i = 0; i < expected.size(); ++i) {
    Entry e{};
    e.Key = rng() % 500;
    e.Ref = (i * 2654435761u) % 1000003u;
    expected[i] = e;
    ASSERT_EQ(engine.Put(&e), 0);
  }
  std::sort(expected.begin(), expected.end(), [](const Entry& x, const Entry& y) {
    return x.Key != y.Key ? x.Key > y.Key : x.Ref < y.Ref;
  });
  Entry got{};
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(engine.Get(&got)) << "entry " << i;
    ASSERT_EQ(got.Key, expected[i].Key) << "entry " << i;
    ASSERT_EQ(got.Ref, expected[i].Ref) << "entry " << i;
  }
  EXPECT_FALSE(engine.Get(&got));
  EXPECT_GT(engine.RunsWritten(), 25);
  EXPECT_GT(compares, 0) << "the caller's routine did the ordering";
}

TEST_F(SortTest, PutAfterGetIsAnInternalError) {
  const int32_t field = 0;
  TqbSrMergeSortEngine engine(&Manager, -1, Dict, 1, &field, nullptr);
  std::vector<uint8_t> rec = Record(Row{});
  ASSERT_EQ(engine.Put(rec.data()), 0);
  ASSERT_TRUE(engine.Get(rec.data()));
  EXPECT_THROW(engine.Put(rec.data()), EqbAssertionFailed);
}

}  // namespace

namespace {

// Temporary storage that cannot be made (its folder is missing): once the
// runs outgrow the RAM limit, moving a page out fails, and the sort ends
// with code 197 naming the step that was writing; the result code an
// engine operation answers for it is the storage's own (0x3C14), not an
// unknown error.
TEST(SortFailureTest, AWriteFailureNamesItsStepAndEndsTheSort) {
  struct Case {
    const char* Step;
    int32_t RAMMegabytes;
    int32_t FullRuns;  // buffers written while putting
    int32_t Extra;     // records left in the buffer for the first Get
  };
  const std::vector<Case> cases = {
      // The last buffer does not fit beside the earlier runs.
      {"TqbSrMergeSortEngine.Get", 6, 4, 4000},
      // Six runs fit; the first five merged into a seventh do not.
      {"msMergeCursors", 9, 6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Step);
    table_test::ScratchFolder scratch;
    TqbBufferManager manager(scratch.File("missing/folder"), 64);
    manager.SetMaxRAM(c.RAMMegabytes);
    TqbDataDictionary dict(4096);
    dict.AddField("Num", "", qbtInt32, 0, 0, false);
    dict.AddField("Filler", "", qbtByteArray, 200, 0, false);
    dict.CheckValid();
    const int32_t field = 0;
    TqbSrMergeSortEngine engine(&manager, -1, dict, 1, &field, nullptr);
    std::vector<uint8_t> rec(static_cast<size_t>(dict.RecordLength()), 0);
    const int32_t count = c.FullRuns * engine.BufferCapacity() + c.Extra;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t value = (i * 7919) % 40000;
      std::memcpy(rec.data(), &value, sizeof value);
      ASSERT_EQ(engine.Put(rec.data()), 0) << i;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      int32_t code = -1;
      TqbResultCode result = 0;
      std::string message;
      try {
        while (engine.Get(rec.data())) {
        }
      } catch (const EqbException& e) {
        code = e.ErrorCode;
        message = e.what();
        result = ConvertEngineException(std::current_exception());
      }
      EXPECT_EQ(code, 197) << "attempt " << attempt;
      EXPECT_EQ(result, qbrcTempStorageCreate) << "attempt " << attempt;
      EXPECT_NE(message.find(c.Step), std::string::npos) << message;
    }
  }
}

}  // namespace
