// Restructure through the engine interface: the records of a table are
// copied, field by field through a field map, into a new table built from
// another dictionary, which then takes the table's name. It runs as a pack
// does (its own thread, intermediate commits, progress, cancel, the
// crash-safe swap); only the copy of each record differs.
#include "engine/qbsreng_restructure.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/qbconst.h"
#include "base/qbsrmgr.h"
#include "engine/qbsreng_rebuildjob.h"
#include "engine/qbsreng_with.h"
#include "engine/qbsrrbld.h"
#include "engine/qbsrtabl.h"
#include "storage/qbtbswap.h"
#include "storage/qblldict_convert.h"

namespace {

// Strips only spaces, not tabs, from both ends, so a map entry " CITY = TOWN " yields the names
// "CITY" and "TOWN".
std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A user-defined index keeps its key routine only when the old table has
// the same kind of index with the same key length at that number.
bool UserIndexesKept(const TqbDataDictionary& oldDict, const TqbDataDictionary& newDict) {
  // The scan starts at index 1, so index 0 is not examined. The first user-defined new index that
  // is past the old count, is not user-defined in the old dictionary, or has a different key
  // length fails the whole check.
  for (int32_t i = 1; i < newDict.IndexCount(); ++i) {
    if (!newDict.IndexIsUserDefined(i)) continue;
    if (i >= oldDict.IndexCount() || !oldDict.IndexIsUserDefined(i) ||
        oldDict.IndexKeyLength(i) != newDict.IndexKeyLength(i))
      return false;
  }
  return true;
}

}  // namespace

// Fills `entries` with (new, old) field pairs and then checks every pair's types. On an error it
// returns early and `entries` may hold the pairs resolved so far. A new field named twice in the
// map gives two entries, and Convert then writes that field once per entry.
TqbResultCode TqbRecordConverter::Resolve(const TqbDataDictionary& oldDict, const TqbDataDictionary& newDict,
                                          const TqbStringList* fieldMap, std::vector<TEntry>& entries) {
  entries.clear();
  // Without a map, new fields whose names the old dictionary lacks are skipped, not refused. They
  // stay null in Convert unless they are required.
  if (fieldMap == nullptr) {
    for (int32_t f = 0; f < newDict.FieldCount(); ++f) {
      const int32_t old = oldDict.FieldByName(newDict.FieldName(f));
      if (old >= 0) entries.push_back({f, old});
    }
  } else {
    for (int i = 0; i < fieldMap->Count(); ++i) {
      const std::string text = fieldMap->Strings(i);
      const size_t eq = text.find('=');
      const std::string_view newName = Trim(std::string_view(text).substr(0, eq));
      // With no '=', substr(0, npos) keeps the whole text, so "CITY" maps CITY to CITY.
      std::string_view oldName = eq == std::string::npos ? newName : Trim(std::string_view(text).substr(eq + 1));
      // "CITY=" or "CITY=   " trims to an empty old name and falls back to the new name.
      if (oldName.empty()) oldName = newName;
      const int32_t newField = newDict.FieldByName(newName);
      const int32_t oldField = oldDict.FieldByName(oldName);
      // An empty new name, as in "=TOWN", is refused even when both lookups happen to succeed.
      if (newName.empty() || newField < 0 || oldField < 0) return qbrcInvalidFieldName;
      entries.push_back({newField, oldField});
    }
  }
  // Types are checked only after every name has resolved, so a bad name is reported before a bad
  // type pair.
  for (const TEntry& e : entries)
    if (!QBCanConvertFieldType(oldDict.FieldType(e.OldField), newDict.FieldType(e.NewField)))
      return qbrcInvalidFieldTransform;
  return 0;
}

TqbRecordConverter::TqbRecordConverter(const TqbDataDictionary& oldDict, const TqbDataDictionary& newDict,
                                       std::vector<TEntry> entries)
    : old_(oldDict), new_(newDict), entries_(std::move(entries)) {
  // The scratch buffer is as long as the longest new field and at least 8 bytes. New fields of
  // lengths 4, 20 and 2 give 20 bytes; fields of length 4 only give 8.
  int32_t longest = 8;
  for (int32_t f = 0; f < new_.FieldCount(); ++f) longest = std::max(longest, new_.FieldLength(f));
  value_.resize(static_cast<size_t>(longest));
}

// Starts from the new dictionary's initial record, copies each mapped field that is not null in
// the old record, and then fills required fields that are still null.
void TqbRecordConverter::Convert(const void* oldRecord, void* newRecord,
                                 const std::function<TqbInt64(TqbInt64)>& copyBLOB,
                                 const std::function<TqbInt64()>& newBLOB) const {
  new_.InitRecord(newRecord);
  const uint8_t* from = static_cast<const uint8_t*>(oldRecord);
  uint8_t* value = value_.data();
  for (const TEntry& e : entries_) {
    // A null old value leaves the new field as InitRecord set it, so the required pass below may
    // still fill it.
    if (old_.IsRecordFieldNull(e.OldField, oldRecord)) continue;
    const TqbFieldDescriptor& oldField = old_.Field(e.OldField);
    const TqbFieldDescriptor& newField = new_.Field(e.NewField);
    // The BLOB test uses the old field's type. The stored BLOB number is read with memcpy from the
    // field's offset and replaced by the number `copyBLOB` returns.
    if (QBIsBLOBFieldType(oldField.FieldType)) {
      TqbInt64 blob;
      std::memcpy(&blob, from + oldField.Offset, sizeof blob);
      const TqbInt64 copy = copyBLOB(blob);
      new_.SetRecordField(e.NewField, newRecord, &copy);
      continue;
    }
    // qbfcNull leaves the new field unset. qbfcFailed raises, so the record is not finished and
    // the error carries both field names.
    switch (QBConvertFieldValue(oldField, from + oldField.Offset, newField, value)) {
      case TqbFieldConversion::qbfcValue: new_.SetRecordField(e.NewField, newRecord, value); break;
      case TqbFieldConversion::qbfcNull: break;
      case TqbFieldConversion::qbfcFailed:
        RaiseEngineError(QBServerStrings(), qbeFieldCopyTypes, {oldField.Name, newField.Name});
    }
  }
  // This pass covers every new field, mapped or not, so a required field that no entry filled is
  // also given a value here.
  for (int32_t f = 0; f < new_.FieldCount(); ++f) {
    if (!new_.FieldRequired(f) || !new_.IsRecordFieldNull(f, newRecord)) continue;
    if (QBIsBLOBFieldType(new_.FieldType(f))) {
      const TqbInt64 blob = newBLOB();
      new_.SetRecordField(f, newRecord, &blob);
    } else {
      // The field is marked present, keeping whatever InitRecord put in it.
      new_.SetRecordFieldNull(f, newRecord, false);
    }
  }
}

// Refuses read-only engines and databases, and asks the extenders first. Next it copies and
// validates the new dictionary, reads the old one, and resolves the map once. A bad request
// therefore fails before any job starts. The job itself runs RunPack.
TqbResultCode TqbServerEngine::TableRestructure(TqbDatabaseID database, const std::string& tableName,
                                                TqbDataDictionary& dictionary, const TqbStringList* fieldMap,
                                                TqbRebuildID& rebuild) {
  rebuild = qbNoRebuildID;
  if (GetIsReadOnly()) return qbrcReadOnlyTable;
  return WithDatabase(database, [&](TqbSrDatabase& d) -> TqbResultCode {
    if (d.OpenMode == TqbOpenMode::ReadOnly) return qbrcReadOnlyDatabase;
    if (TqbResultCode rc = d.Extenders.Notify(qbeaRestructure, qbeaRestructureUndo)) return rc;
    auto newDict = std::make_shared<TqbServerDataDict>();
    newDict->Assign(dictionary);
    newDict->CheckValid();
    // Everything the request names is checked before anything is touched.
    TqbServerDataDict oldDict;
    if (TqbResultCode rc = ReadTableDictionary(d, tableName, false, oldDict)) return rc;
    // Keeping user-defined indexes is checked only when a field map is given.
    if (fieldMap != nullptr && !UserIndexesKept(oldDict, *newDict)) return qbrcInvalidRestructure;
    std::vector<TqbRecordConverter::TEntry> entries;
    if (TqbResultCode rc = TqbRecordConverter::Resolve(oldDict, *newDict, fieldMap, entries)) return rc;
    std::vector<int32_t> blobFields;
    // With no map and identical fields, no converter is built and records go across unchanged.
    const bool sameFields = fieldMap == nullptr && oldDict.HasSameFields(*newDict, blobFields);

    TRebuildStart start;
    start.Run = &TqbServerEngine::RunPack;
    start.Prepare = [&](TRebuildJob& job) {
      // The table is the job's alone now; the map is resolved again
      // against the dictionary the copy reads.
      if (!sameFields) {
        // The second resolve runs against the job's own dictionary, and a failure here raises with
        // the table name and the result code.
        std::vector<TqbRecordConverter::TEntry> checked;
        if (TqbResultCode rc = TqbRecordConverter::Resolve(job.Dictionary, *newDict, fieldMap, checked))
          RaiseEngineError(QBServerStrings(), qbeFieldCopyTypes, {tableName, tableName, int64_t{rc}});
        job.Converter = std::make_shared<TqbRecordConverter>(job.Dictionary, *newDict, std::move(checked));
      }
      PrepareNewTable(job, qbTempRestructurePrefix, *newDict);
    };
    rebuild = StartRebuildJob(d, tableName, start);
    return 0;
  });
}
