// Searching a table dataset by field values: Locate and Lookup.
//
// The values are written into a record image (in the filter state, so that
// the fields translate them as they would any value) and the search runs
// one of two ways:
// - by index, when no range is set and an index's leading key fields are
//   exactly the searched ones (the partial field last) with the search's
//   case sensitivity where a text field is searched: a key search on the
//   dataset's own cursor when that is the current index and the engine
//   applies no filter on it, else on the second cursor, a read-only clone
//   switched to that index without range or filter. The engine's key search
//   stops at the first key whose record a filter refuses, so the dataset's
//   filters are applied here, to every record with the key in turn;
// - by scan otherwise: the records are read from the first along the
//   dataset's own cursor (Locate) or a clone of it (Lookup), which keep the
//   dataset's range, with the comparisons as a filter. The engine evaluates
//   that filter (joined to the dataset's own) when the dataset's filters are
//   evaluated there and the engine can say it; else each record is tested
//   here.
#include <algorithm>

#include "base/qbdbbase.h"
#include "base/qbllcomp.h"
#include "base/qbsrbde.h"
#include "client/qbfilter.h"
#include "client/qbtable.h"
#include "engine/qbsreng.h"

using dataset::DataSetState;
using dataset::Field;

namespace {

bool IsTextType(int type) { return QBIsStringFieldType(type) || type == qbtChar || type == qbtWideChar; }

// Characters of a text value as the engine's partial key length counts
// them: bytes of a narrow text, UTF-16 units of a wide one.
int32_t StoredTextUnits(const TqbDataDictionary& d, int32_t field, const uint8_t* record) {
  const uint8_t* p = record + d.FieldOffset(field);
  const int32_t length = d.FieldLength(field);
  switch (d.FieldType(field)) {
    case qbtShortString:
    case qbtShortAnsiStr: return std::min<int32_t>(p[0], length - 1);
    case qbtWideString: {
      int32_t n = 0;
      while (2 * n + 1 < length && (p[2 * n] != 0 || p[2 * n + 1] != 0)) ++n;
      return n;
    }
    default: return static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(p), static_cast<size_t>(length)));
  }
}

// The cursor's own filter comes back however the search ends.
class FilterOverride {
 public:
  FilterOverride(TqbServerEngine& engine, TqbCursorID cursor) : engine_(engine), cursor_(cursor) {}
  ~FilterOverride() {
    if (active_) engine_.CursorRestoreFilter(cursor_);
  }
  FilterOverride(const FilterOverride&) = delete;
  FilterOverride& operator=(const FilterOverride&) = delete;
  void Set(const std::vector<uint8_t>& expression, uint32_t timeout) {
    CheckResult(engine_.CursorOverrideFilter(cursor_, expression.data(), timeout));
    active_ = true;
  }
  bool Active() const { return active_; }

 private:
  TqbServerEngine& engine_;
  TqbCursorID cursor_;
  bool active_ = false;
};

// A cursor closed when the search ends.
class TemporaryCursor {
 public:
  explicit TemporaryCursor(TqbServerEngine& engine) : engine_(engine) {}
  ~TemporaryCursor() {
    if (id != 0) engine_.CursorClose(id);
  }
  TemporaryCursor(const TemporaryCursor&) = delete;
  TemporaryCursor& operator=(const TemporaryCursor&) = delete;
  TqbCursorID id = 0;

 private:
  TqbServerEngine& engine_;
};

}  // namespace

bool TqbTable::Locate(const std::string& keyFields, const TqbFieldValues& values, uint32_t options) {
  CheckActive();
  CheckBrowseMode();
  std::vector<std::byte> found;
  // The cursor leaves the ring's records: the framework puts it back on
  // them when it next needs it, so a failed search leaves the dataset where
  // it was.
  CursorPosChanged();
  if (!FindRecord(keyFields, values, options, true, found)) return false;
  if (BeforeScroll) BeforeScroll(*this);
  Resync(true, true);
  if (AfterScroll) AfterScroll(*this);
  return true;
}

std::optional<TqbFieldValues> TqbTable::Lookup(const std::string& keyFields, const TqbFieldValues& values,
                                               const std::string& resultFields) {
  CheckActive();
  std::vector<Field*> results;
  for (const std::string& name : dataset::SplitFieldList(resultFields)) results.push_back(&FieldByName(name));
  std::vector<std::byte> found;
  if (!FindRecord(keyFields, values, 0, false, found)) return std::nullopt;
  GetCalcFields(found.data());
  TqbFieldValues out;
  const DataSetState saved = SetTempState(DataSetState::CalcFields, found.data());
  try {
    for (Field* f : results) {
      if (f->IsNull())
        out.emplace_back(std::nullopt);
      else
        out.emplace_back(f->AsString());
    }
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return out;
}

bool TqbTable::FindRecord(const std::string& keyFields, const TqbFieldValues& values, uint32_t options,
                          bool locate, std::vector<std::byte>& found) {
  const std::vector<std::string> names = dataset::SplitFieldList(keyFields);
  if (names.empty() || names.size() != values.size())
    throw dataset::DataSetError(Name + ": a search needs one value for each of its fields");
  std::vector<Field*> fields;
  std::vector<int32_t> numbers;  // 0-based dictionary fields
  for (const std::string& name : names) {
    Field& f = FieldByName(name);
    if (f.IsCalculated() || f.IsBlob() || f.FieldNo() < 1)
      throw dataset::DataSetError(Name + ": field '" + f.FieldName() + "' cannot be searched");
    fields.push_back(&f);
    numbers.push_back(f.FieldNo() - 1);
  }
  const bool ignoreCase = (options & qbloCaseInsensitive) != 0;

  // The values, translated by their fields into a record image.
  std::vector<std::byte> key(static_cast<size_t>(bufferSize_));
  dictionary_.InitRecord(key.data());
  const DataSetState saved = SetTempState(DataSetState::Filter, key.data());
  try {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (values[i])
        fields[i]->SetAsString(*values[i]);
      else
        fields[i]->Clear();
    }
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  const uint8_t* keyRecord = Rec(key.data());

  const int32_t last = numbers.back();
  const bool partial = (options & qbloPartialKey) != 0 && QBIsStringFieldType(dictionary_.FieldType(last)) &&
                       !dictionary_.IsRecordFieldNull(last, keyRecord);
  const int32_t partialUnits = partial ? StoredTextUnits(dictionary_, last, keyRecord) : 0;
  const bool anyText = std::any_of(numbers.begin(), numbers.end(),
                                   [&](int32_t f) { return IsTextType(dictionary_.FieldType(f)); });

  // An index whose leading key fields are the searched ones; the current
  // index first. A range binds the dataset's own cursor only, so a search
  // on another cursor could find what the dataset does not show.
  int32_t index = -1;
  if (!ranges_.HasCurrent() && (!partial || partialUnits > 0)) {
    const int32_t n = static_cast<int32_t>(numbers.size());
    auto fits = [&](int32_t i) {
      if (i <= 0 || i >= dictionary_.IndexCount()) return false;
      if (i < indexDefs_.Count() && indexDefs_[i].Has(dataset::ixExpression)) return false;
      const TqbIndexDescriptor& ix = dictionary_.Index(i);
      if (ix.FieldCount < n) return false;
      if (anyText && ix.CaseInsensitive != ignoreCase) return false;
      for (int32_t k = 0; k < n; ++k)
        if (std::find(numbers.begin(), numbers.end(), ix.FieldNumbers[k]) == numbers.end()) return false;
      return !partial || ix.FieldNumbers[n - 1] == last;
    };
    if (fits(indexId_)) {
      index = indexId_;
    } else {
      for (int32_t i = 1; i < dictionary_.IndexCount() && index < 0; ++i)
        if (fits(i)) index = i;
    }
  }

  found.assign(static_cast<size_t>(bufferSize_), std::byte{0});
  uint8_t* record = Rec(found.data());
  TqbServerEngine& engine = Engine();

  if (index > 0) {
    // Locate on the current index moves the dataset's own cursor, unless the
    // engine applies a filter on it; Lookup never moves it (it may be in the
    // middle of an edit).
    const bool own = locate && index == indexId_ && !serverFilter_;
    const TqbCursorID c = own ? cursor_ : LookupCursor(index, keyFields, ignoreCase);
    // A partial key: the whole fields before it, then the leading part.
    const int32_t fieldCount = static_cast<int32_t>(numbers.size()) - (partial ? 1 : 0);
    for (bool first = true;; first = false) {
      const TqbResultCode rc =
          engine.RecordGetForKey(c, false, fieldCount, partialUnits, keyRecord, record, first);
      if (rc == qbrcRecordNotFound) return false;
      CheckResult(rc);
      if (FiltersAccept(found.data(), false)) break;
    }
    if (locate && !own) CheckResult(engine.CursorSetToCursor(cursor_, c));
    return true;
  }

  // A scan along the dataset's own cursor, or a clone of it that keeps its
  // range and its filter.
  TemporaryCursor clone(engine);
  TqbCursorID c = cursor_;
  if (!locate) {
    CheckResult(engine.CursorClone(cursor_, TqbOpenMode::ReadOnly, clone.id));
    c = clone.id;
  }
  std::unique_ptr<TqbFilterExpr> wanted = TqbFilterExpr::Equalities(dictionary_, numbers, keyRecord, ignoreCase, partial);
  FilterOverride override(engine, c);
  if (filterEval_ == qbeServer) {
    // The override replaces the cursor's filter: the dataset's goes with it.
    std::unique_ptr<TqbFilterExpr> both = TqbFilterExpr::Equalities(dictionary_, numbers, keyRecord, ignoreCase, partial);
    if (serverFilter_) both->AndWith(ParseFilter(filter_, filterOptions_));
    std::vector<uint8_t> expression;
    if (both->EngineExpression(expression)) override.Set(expression, FilterTimeout);
  }
  CheckResult(engine.CursorSetToBegin(c));
  for (;;) {
    const TqbResultCode rc = FetchNextOn(c, record);
    if (rc == qbrcEndOfTable) return false;
    CheckResult(rc);
    if (!override.Active() && !wanted->Accepts(record)) continue;
    if (FiltersAccept(found.data(), serverFilter_)) return true;
  }
}

TqbCursorID TqbTable::LookupCursor(int32_t index, const std::string& fields, bool ignoreCase) {
  if (lookupCursor_ != 0 && lookupIndex_ == index && lookupCaseInsensitive_ == ignoreCase &&
      QBSameTextNoCase(lookupFields_, fields))
    return lookupCursor_;
  CloseLookupCursor();
  TqbServerEngine& engine = Engine();
  TemporaryCursor clone(engine);
  CheckResult(engine.CursorClone(cursor_, TqbOpenMode::ReadOnly, clone.id));
  if (const TqbResultCode rc = engine.CursorResetRange(clone.id); rc != qbrcNoAssociatedIndex) CheckResult(rc);
  CheckResult(engine.CursorSwitchToIndex(clone.id, dictionary_.IndexName(index), 0, false));
  const std::vector<uint8_t> none = QBNoFilterExpression();
  CheckResult(engine.CursorSetFilter(clone.id, none.data(), 0));
  lookupCursor_ = clone.id;
  clone.id = 0;
  lookupIndex_ = index;
  lookupFields_ = fields;
  lookupCaseInsensitive_ = ignoreCase;
  return lookupCursor_;
}

void TqbTable::CloseLookupCursor() noexcept {
  if (lookupCursor_ != 0 && engine_ != nullptr) engine_->CursorClose(lookupCursor_);
  lookupCursor_ = 0;
  lookupIndex_ = 0;
  lookupFields_.clear();
  lookupCaseInsensitive_ = false;
}
