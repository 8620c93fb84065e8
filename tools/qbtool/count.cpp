// qbtool count TABLE.QB2 [--index NAME [--from KEY] [--to KEY]]: the number
// of records, or of those whose key along an index lies from one key to
// another, both included. A key gives the values of the index's first
// fields, separated by commas ("Paris,Smith"); fewer values than the index
// has fields match every key that starts with them.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "ExpImpLayouts.h"
#include "FieldText.h"
#include "base/qbsrbde.h"
#include "qbtool_args.h"
#include "qbtool_engine.h"
#include "qbtool_table.h"

namespace {

const char kUsage[] =
    "Usage: qbtool count TABLE.QB2 [--index NAME [--from KEY] [--to KEY]]\n"
    "Prints the number of records. With --index, counts the records whose key lies\n"
    "from KEY to KEY (both included; either end may be left open). A KEY gives the\n"
    "values of the index's first fields separated by commas, e.g. \"Paris,Smith\".\n";

// The key values as a record buffer, and how many index fields they give.
int32_t KeyRecord(const TqbServerDataDict& d, int32_t index, const std::string& key, std::vector<uint8_t>& record) {
  TStringList values;
  SplitDelimitedLine(key, ',', true, '"', values);
  if (values.Empty()) values.Add("");
  const TqbIndexDescriptor& x = d.Index(index);
  if (x.IsUserDefined()) throw std::runtime_error("index " + x.Name + " has a user-defined key");
  if (static_cast<int32_t>(values.Count()) > x.FieldCount)
    throw std::runtime_error("key \"" + key + "\" has more values than index " + x.Name + " has fields");
  record.assign(static_cast<size_t>(d.RecordLength()), 0);
  d.InitRecord(record.data());
  std::string reason;
  for (size_t i = 0; i < values.Count(); ++i) {
    const int32_t no = x.FieldNumbers[i];
    if (!FieldTextToRecord(d, no, values[i], record.data(), reason))
      throw std::runtime_error("key \"" + key + "\", field " + d.FieldName(no) + ": " + reason);
  }
  return static_cast<int32_t>(values.Count());
}

// A second cursor on the same table, closed with this object.
class TClone {
 public:
  TClone(TqbServerEngine& engine, TqbCursorID cursor) : Engine_(engine) {
    QbtoolCheck(engine.CursorClone(cursor, TqbOpenMode::ReadOnly, Cursor_));
  }
  ~TClone() { Engine_.CursorClose(Cursor_); }
  TqbCursorID Get() const { return Cursor_; }

 private:
  TqbServerEngine& Engine_;
  TqbCursorID Cursor_ = 0;
};

std::vector<uint8_t> Bookmark(TqbServerEngine& engine, TqbCursorID cursor) {
  int32_t size = 0;
  QbtoolCheck(engine.CursorGetBookmarkSize(cursor, size));
  std::vector<uint8_t> mark(static_cast<size_t>(size));
  QbtoolCheck(engine.CursorGetBookmark(cursor, mark.data()));
  return mark;
}

// Walks from the first key at or after `from` until the first record past
// `to`, which a second cursor finds first; its bookmark ends the walk.
int64_t CountRange(TQbtoolCursor& table, int32_t index, const TQbtoolArgs& args) {
  TqbServerEngine& engine = table.Engine();
  const TqbServerDataDict& d = table.Dictionary();
  std::vector<uint8_t> key, record(static_cast<size_t>(d.RecordLength()));
  std::vector<uint8_t> end;
  if (args.Has("--to")) {
    const int32_t fields = KeyRecord(d, index, args.Value("--to"), key);
    const TClone clone(engine, table.Cursor());
    TqbResultCode rc = engine.CursorSetToKey(clone.Get(), qbsaGreater, false, fields, 0, key.data());
    if (rc == 0) rc = engine.RecordGetNext(clone.Get(), TqbLockType::NoLock, record.data());
    if (rc == 0)
      end = Bookmark(engine, clone.Get());
    else if (rc != qbrcEndOfTable && rc != qbrcRecordNotFound)
      QbtoolCheck(rc);
  }
  if (args.Has("--from")) {
    const int32_t fields = KeyRecord(d, index, args.Value("--from"), key);
    const TqbResultCode rc = engine.CursorSetToKey(table.Cursor(), qbsaGreaterEqual, false, fields, 0, key.data());
    if (rc == qbrcEndOfTable || rc == qbrcRecordNotFound) return 0;
    QbtoolCheck(rc);
  } else {
    QbtoolCheck(engine.CursorSetToBegin(table.Cursor()));
  }
  int64_t count = 0;
  for (;;) {
    const TqbResultCode rc = engine.RecordGetNext(table.Cursor(), TqbLockType::NoLock, record.data());
    if (rc == qbrcEndOfTable) break;
    QbtoolCheck(rc);
    if (!end.empty()) {
      const std::vector<uint8_t> here = Bookmark(engine, table.Cursor());
      int32_t order = 0;
      QbtoolCheck(engine.CursorCompareBookmarks(table.Cursor(), here.data(), end.data(), order));
      // At or past the first record after the range (a --to below --from
      // is met at once).
      if (order >= 0) break;
    }
    ++count;
  }
  return count;
}

}  // namespace

int QbtoolCount(int argc, char** argv) {
  const TQbtoolArgs args(argc, argv, {"--index", "--from", "--to"}, {});
  if (int rc = QbtoolUsageExit(args, kUsage, 1, 1); rc >= 0) return rc;
  if ((args.Has("--from") || args.Has("--to")) && !args.Has("--index")) {
    std::fprintf(stderr, "qbtool: --from and --to need --index\n%s", kUsage);
    return 2;
  }
  return QbtoolRunGuarded([&] {
    TQbtoolEngine engine;
    const std::string indexName = args.Value("--index");
    TQbtoolCursor table(engine, args.Positional()[0], true, indexName);
    int64_t count = 0;
    if (args.Has("--index") && (args.Has("--from") || args.Has("--to"))) {
      count = CountRange(table, table.Dictionary().IndexByName(indexName), args);
    } else {
      int32_t n = 0;
      QbtoolCheck(table.Engine().TableGetRecCount(table.Cursor(), n));
      count = n;
    }
    std::printf("%lld\n", static_cast<long long>(count));
    return 0;
  });
}
