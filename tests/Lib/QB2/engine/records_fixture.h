/*
 * Builds a test ITEMS table from a Shape and turns Item values into raw record buffers and back
 * through the data dictionary Dict, so tests compare plain values instead of bytes. Every record
 * helper sizes and lays out its buffer from Dict, so BuildItems must run before Record, Decode,
 * Buffer or any helper that reads records. The cursor helpers wrap engine calls one to one and
 * return the engine's result code. GoTo, Ids and the bookmark helpers walk or read a cursor on top
 * of them.
 */
#pragma once
// A table of items for the record-change tests: ID (required Int32, unique
// index "ById"), NAME (string, index "ByName" whose duplicates, direction
// and case follow the shape), CITY (string; composite index "ByCityName" on
// CITY and NAME, duplicates allowed), SEQ (auto-increment) and, when the
// shape asks, MEMO (a BLOB field).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/qbsrbde.h"
#include "engine/qbsrcur.h"
#include "engine_fixture.h"
#include "storage/qblldict_key.h"
#include "storage/qbtbdict.h"

namespace records_test {

// Field positions follow the order in which FillItems adds the fields, and kMemo exists only when
// the shape sets WithMemo. The index numbers follow the order of its AddIndex calls.
constexpr int kId = 0, kName = 1, kCity = 2, kSeq = 3, kMemo = 4;
constexpr int32_t kById = 1, kByName = 2, kByCityName = 3;

// Only ByName and the memo field change with the shape. NameUnique is passed inverted as the
// index's duplicates flag, and Label is not read in this header.
struct Shape {
  const char* Label = "";
  bool NameUnique = false;
  bool NameAscend = true;
  bool NameCaseInsensitive = false;
  bool WithMemo = false;
};

inline void FillItems(TqbServerDataDict& d, const Shape& shape) {
  d.AddField("ID", "", qbtInt32, 0, 0, true);
  d.AddField("NAME", "", qbtNullAnsiStr, 10, 0, false);
  d.AddField("CITY", "", qbtNullAnsiStr, 6, 0, false);
  d.AddField("SEQ", "", qbtAutoInc, 0, 0, false);
  if (shape.WithMemo) d.AddField("MEMO", "", qbtBLOBMemo, 0, 0, false);
  // ByCityName lists CITY before NAME, so its keys order by city first and by name within a city.
  const int32_t id = kId, name = kName, cityName[] = {kCity, kName};
  d.AddIndex("ById", "", 0, 1, &id, nullptr, false, true, false);
  d.AddIndex("ByName", "", 0, 1, &name, nullptr, !shape.NameUnique, shape.NameAscend, shape.NameCaseInsensitive);
  d.AddIndex("ByCityName", "", 0, 2, cityName, nullptr, true, true, false);
  d.CheckValid();
  d.BindIndexHelpers();
}

// A Seq of 0 stands for a null SEQ both when building and when decoding a record. MemoNull starts
// true, so items without a memo write a null BLOB field, and Memo holds the field's contents as a
// TqbInt64.
struct Item {
  int32_t Id = 0;
  bool NameNull = false;
  std::string Name;
  bool CityNull = false;
  std::string City;
  int32_t Seq = 0;
  bool MemoNull = true;
  TqbInt64 Memo;
};

class RecordsTest : public engine_test::EngineTest {
 protected:
  // Fills a fresh dictionary, copies it into Dict and binds Dict's helpers again before the build,
  // so the conversions below use the layout the table was built with.
  void BuildItems(const Shape& shape, TqbDatabaseID db, const std::string& table = "ITEMS") {
    TqbServerDataDict fresh;
    FillItems(fresh, shape);
    Dict.Assign(fresh);
    Dict.BindIndexHelpers();
    ASSERT_EQ(Engine->TableBuild(db, true, table, false, Dict), 0);
  }

  TqbCursorID Open(TqbDatabaseID db, int32_t index, TqbOpenMode mode = TqbOpenMode::ReadWrite,
                   const std::string& table = "ITEMS") {
    TqbCursorID c = 0;
    EXPECT_EQ(Engine->TableOpen(db, table, false, "", index, mode, TqbShareMode::Shared, 1000, c, nullptr), 0);
    return c;
  }

  // Non-null text goes into a zeroed buffer of the field's length with at most length - 1 bytes
  // copied, so it is truncated and always ends in a zero byte. With a length of 10, an 11-letter
  // name keeps its first 9 letters.
  void SetText(int field, std::vector<uint8_t>& r, bool isNull, const std::string& text) const {
    if (isNull) {
      Dict.SetRecordFieldNull(field, r.data(), true);
      return;
    }
    std::vector<char> buffer(static_cast<size_t>(Dict.FieldLength(field)), 0);
    std::memcpy(buffer.data(), text.data(), std::min(text.size(), buffer.size() - 1));
    Dict.SetRecordField(field, r.data(), buffer.data());
  }

  std::vector<uint8_t> Record(const Item& item) const {
    std::vector<uint8_t> r(static_cast<size_t>(Dict.RecordLength()));
    Dict.InitRecord(r.data());
    Dict.SetRecordField(kId, r.data(), &item.Id);
    SetText(kName, r, item.NameNull, item.Name);
    SetText(kCity, r, item.CityNull, item.City);
    // A Seq of 0 becomes a null field; any other value is stored as given.
    if (item.Seq == 0)
      Dict.SetRecordFieldNull(kSeq, r.data(), true);
    else
      Dict.SetRecordField(kSeq, r.data(), &item.Seq);
    // FieldCount exceeds kMemo only for a table built with WithMemo.
    if (Dict.FieldCount() > kMemo) {
      if (item.MemoNull)
        Dict.SetRecordFieldNull(kMemo, r.data(), true);
      else
        Dict.SetRecordField(kMemo, r.data(), &item.Memo);
    }
    return r;
  }

  // Text is read into a 32-byte buffer that is cleared between fields, so CITY never keeps bytes
  // left over from NAME. A null text field decodes as an empty string and a null SEQ as 0, while
  // ID's null flag is dropped.
  Item Decode(const std::vector<uint8_t>& r) const {
    Item item;
    bool isNull = false;
    Dict.GetRecordField(kId, r.data(), isNull, &item.Id);
    std::vector<char> text(32, 0);
    Dict.GetRecordField(kName, r.data(), item.NameNull, text.data());
    item.Name = item.NameNull ? "" : text.data();
    std::fill(text.begin(), text.end(), 0);
    Dict.GetRecordField(kCity, r.data(), item.CityNull, text.data());
    item.City = item.CityNull ? "" : text.data();
    Dict.GetRecordField(kSeq, r.data(), isNull, &item.Seq);
    if (isNull) item.Seq = 0;
    if (Dict.FieldCount() > kMemo) Dict.GetRecordField(kMemo, r.data(), item.MemoNull, &item.Memo);
    return item;
  }

  std::vector<uint8_t> Buffer() const { return std::vector<uint8_t>(static_cast<size_t>(Dict.RecordLength())); }

  TqbResultCode Insert(TqbCursorID c, const Item& item, TqbLockType lock = TqbLockType::NoLock) {
    const std::vector<uint8_t> r = Record(item);
    return Engine->RecordInsert(c, lock, r.data());
  }
  TqbResultCode Modify(TqbCursorID c, const Item& item) {
    const std::vector<uint8_t> r = Record(item);
    return Engine->RecordModify(c, r.data(), false);
  }
  // The item the cursor stands on, or its result code.
  TqbResultCode Get(TqbCursorID c, Item& item) {
    std::vector<uint8_t> r = Buffer();
    const TqbResultCode rc = Engine->RecordGet(c, TqbLockType::NoLock, r.data());
    // On any non-zero result the caller's item is left as it was.
    if (rc == 0) item = Decode(r);
    return rc;
  }
  TqbResultCode Next(TqbCursorID c, Item& item) {
    std::vector<uint8_t> r = Buffer();
    const TqbResultCode rc = Engine->RecordGetNext(c, TqbLockType::NoLock, r.data());
    if (rc == 0) item = Decode(r);
    return rc;
  }
  TqbResultCode Prior(TqbCursorID c, Item& item) {
    std::vector<uint8_t> r = Buffer();
    const TqbResultCode rc = Engine->RecordGetPrior(c, TqbLockType::NoLock, r.data());
    if (rc == 0) item = Decode(r);
    return rc;
  }
  // Puts the cursor on the record with that ID (along any index).
  void GoTo(TqbCursorID c, int32_t id) {
    ASSERT_EQ(Engine->CursorSetToBegin(c), 0);
    Item item;
    for (;;) {
      // Reaching the end without finding the ID fails the test and returns from GoTo.
      ASSERT_EQ(Next(c, item), 0) << "no record " << id;
      if (item.Id == id) return;
    }
  }
  // The IDs along the cursor's index.
  std::vector<int32_t> Ids(TqbCursorID c, bool forward = true) {
    std::vector<int32_t> ids;
    EXPECT_EQ(forward ? Engine->CursorSetToBegin(c) : Engine->CursorSetToEnd(c), 0);
    Item item;
    while ((forward ? Next(c, item) : Prior(c, item)) == 0) ids.push_back(item.Id);
    // A backward walk is reversed so both directions give the index order: Prior yielding 3, 2, 1
    // returns {1, 2, 3}.
    if (!forward) std::reverse(ids.begin(), ids.end());
    return ids;
  }
  int32_t Count(TqbCursorID c) {
    // n starts at -1, so a call that does not set it shows up as -1.
    int32_t n = -1;
    EXPECT_EQ(Engine->TableGetRecCount(c, n), 0);
    return n;
  }
  // The record reference the cursor stands on, from its bookmark.
  uint64_t Reference(TqbCursorID c) {
    int32_t size = 0;
    EXPECT_EQ(Engine->CursorGetBookmarkSize(c, size), 0);
    std::vector<uint8_t> mark(static_cast<size_t>(size));
    EXPECT_EQ(Engine->CursorGetBookmark(c, mark.data()), 0);
    TqbBookmarkHeader head;
    // Only the header at the front of the bookmark is read, and its Reference is the value
    // returned.
    std::memcpy(&head, mark.data(), sizeof head);
    return head.Reference;
  }
  std::vector<uint8_t> Bookmark(TqbCursorID c) {
    int32_t size = 0;
    EXPECT_EQ(Engine->CursorGetBookmarkSize(c, size), 0);
    std::vector<uint8_t> mark(static_cast<size_t>(size));
    EXPECT_EQ(Engine->CursorGetBookmark(c, mark.data()), 0);
    return mark;
  }
  TqbSrCursor& CursorObject(TqbCursorID c) {
    // Dereferences the registry result at once, so c must be a registered cursor.
    return *Engine->Registry().FindAs<TqbSrCursor>(c, TqbServerObjectClass::Cursor);
  }

  // Holds the layout every conversion uses; BuildItems sets it.
  TqbServerDataDict Dict;
};

}  // namespace records_test
