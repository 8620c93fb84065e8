#pragma once
// The table dataset: an engine cursor on one table behind the dataset
// framework's ring of record buffers. The grid, the navigator and the
// exchange wizards bind to it; they never call the engine themselves.
//
// It is bound by name to a session and a database through its table proxy
// (which it owns); the cursor is opened through that database and every
// later call names the cursor. Field values are translated between the
// engine record and the framework's native formats (qbtable_translate.h).
//
// Record buffer, its parts in this order: the engine record (record
// length), the calculated fields (per field a has-value byte then its
// native data), the bookmark of the record (room for the longest bookmark
// of any index, so that switching the index keeps the ring), the bookmark
// flag (8-bit), a reserved 32-bit 0.
//
// Main thread only. The dataset holds no locks of its own: record and table
// locks are the engine's, held for this cursor.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DataSet/dsdataset.h"
#include "client/qbtable_range.h"
#include "client/qbtblproxy.h"
#include "engine/qblleng_types.h"
#include "storage/qblldict.h"
#include "storage/qbtbbase_int64.h"

class TqbDatabase;
class TqbSession;
class TqbServerEngine;
class TqbBlobStream;
class TqbFilterExpr;

enum TqbFilterEvaluationType { qbeLocal = 0, qbeServer = 1 };

// FilterOptions flags.
enum TqbFilterOption : uint32_t {
  qbfoCaseInsensitive = 1,
  qbfoNoPartialCompare = 2,
};

// Locate options.
enum TqbLocateOption : uint32_t {
  qbloCaseInsensitive = 1,  // texts compare without regard to case
  qbloPartialKey = 2,       // the last field, when text, matches the texts starting with its value
};

// Field values to search for or looked up, one per field, as the fields'
// texts (what Field::SetAsString takes and AsString gives); nullopt: null.
using TqbFieldValues = std::vector<std::optional<std::string>>;

class TqbTable : public dataset::DataSet, public TqbProxyDataSet {
 public:
  explicit TqbTable(TComponent* owner = nullptr);
  ~TqbTable() override;
  std::string ClassName() const override { return "TqbTable"; }

  // --- published properties
  // Stores the part after the last backslash (or slash) and before the
  // last dot, at most 31 characters: "D:\DATA\CUSTOMER.QB2" -> "CUSTOMER".
  const std::string& TableName() const { return proxy_.TableName(); }
  void SetTableName(const std::string& name);
  std::string DatabaseName() { return proxy_.DatabaseName(); }
  void SetDatabaseName(const std::string& name);
  const std::string& SessionName() const { return proxy_.SessionName(); }
  void SetSessionName(const std::string& name);
  // The component's name; the proxy takes it with "_Proxy" appended.
  void SetName(const std::string& name);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  // -1: the database's timeout.
  int32_t Timeout() const { return timeout_; }
  void SetTimeout(int32_t value);
  // Reads empty while the index was chosen by IndexFieldNames.
  std::string IndexName() const { return indexByFields_ ? std::string() : indexName_; }
  void SetIndexName(const std::string& name);
  std::string IndexFieldNames() const { return indexByFields_ ? indexFieldNames_ : std::string(); }
  void SetIndexFieldNames(const std::string& fields);
  dataset::FieldDefs& FieldDefs() { return GetFieldDefs(); }
  // Brought up to date from the dictionary when needed.
  dataset::IndexDefs& IndexDefs();
  // Master/detail: with a master dataset and its MasterFields (";" between
  // them) this dataset shows only the records whose leading fields of the
  // current index equal, in order, the master fields of the master's
  // current record (null when the master is closed or empty); it follows
  // the master as that moves, and a record inserted here takes those values
  // in those fields. The current index needs as many fields as MasterFields
  // names. nullptr / an empty list: no master.
  dataset::DataSet* MasterSource() const;
  void SetMasterSource(dataset::DataSet* master);
  const std::string& MasterFields() const { return masterFields_; }
  void SetMasterFields(const std::string& fields);
  // Whether a change of the filter text, its options or where it is
  // evaluated re-reads an open, filtered dataset at once (from its first
  // record). Without it the records shown stay until the dataset next
  // moves or is refreshed, and the new filter applies from then on.
  bool FilterResync = true;
  uint32_t FilterTimeout = 500;  // milliseconds
  const std::string& Filter() const { return filter_; }
  void SetFilter(const std::string& text);
  TqbFilterEvaluationType FilterEval() const { return filterEval_; }
  void SetFilterEval(TqbFilterEvaluationType value);
  uint32_t FilterOptions() const { return filterOptions_; }
  void SetFilterOptions(uint32_t value);
  std::string Version() const;
  // Called while a server-side filter keeps timing out; setting cancel
  // ends the read with the timeout's error.
  std::function<void(TqbTable&, bool& cancel)> OnServerFilterTimeout;

  // --- what the dataset is bound to
  TqbDatabase* Database();
  TqbSession* Session();
  TqbTableProxy& Proxy() { return proxy_; }
  TqbCursorID CursorID() const { return cursor_; }
  const TqbDataDictionary& Dictionary() const { return dictionary_; }
  int32_t IndexNumber() const { return indexId_; }
  int RecNo() const { return -1; }  // not sequenced
  int RecordSize() const { return recordLength_; }
  int RecordCount() override;
  // Records read from the cursor since the dataset was created: views use
  // it to show that they read only the records they display.
  int64_t RecordsRead() const { return recordsRead_; }

  // --- approximate position in the natural order (index 0), which has no
  // key to interpolate: the record references grow with the records' place
  // in the file, so a proportion of the reference span stands for a
  // proportion of the table. Neither walks the records between.
  // Where the current record stands, from 0 to 1; negative when another
  // index is current or the table is empty.
  double NaturalOrderFraction();
  // Moves to the first record at or after that proportion of the span (the
  // last record beyond it); false when another index is current.
  bool GotoNaturalOrderFraction(double fraction);

  // --- the current index's key fields
  int IndexFieldCount() const { return static_cast<int>(keyFields_.size()); }
  dataset::Field& IndexFields(int i) const;

  // --- key search. SetKey/EditKey put the dataset into the set-key state,
  // where writes to the index fields fill the search key; GotoKey and
  // GotoNearest search it.
  void SetKey();
  void EditKey();
  bool GotoKey();
  void GotoNearest();
  // The values go to the leading index fields as text.
  bool FindKey(const std::vector<std::string>& values);
  void FindNearest(const std::vector<std::string>& values);
  // Whether the key being set excludes its bound (ranges).
  bool KeyExclusive() const;
  void SetKeyExclusive(bool value);
  // Number of leading index fields the key being set compares.
  int KeyFieldCount() const;
  void SetKeyFieldCount(int count);

  // --- search by field values. `keyFields` names any data fields, ";"
  // between them; one value for each. A record matches when each field
  // equals its value (is null for nullopt). Only the records the dataset
  // shows count: those in its range that pass its filters.
  // An index whose leading key fields are the searched ones serves the
  // search (the current one when it fits, else one of a second cursor that
  // is kept for the next search on the same fields); without one the
  // records are read from the first.
  // Locate makes the first match current and answers true; without a match
  // it answers false and the dataset stays where it was.
  bool Locate(const std::string& keyFields, const TqbFieldValues& values, uint32_t options = 0);
  // The texts of `resultFields` (";" between them; calculated fields too)
  // in the first match, nullopt when there is none. The dataset does not
  // move; it may be in any state.
  std::optional<TqbFieldValues> Lookup(const std::string& keyFields, const TqbFieldValues& values,
                                       const std::string& resultFields);
  // The second cursor of searches on another index (0 = none).
  TqbCursorID LookupCursorID() const { return lookupCursor_; }

  // --- ranges over the current index
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();
  void SetRange(const std::vector<std::string>& startValues, const std::vector<std::string>& endValues);
  const TqbTableRangeStack& RangeStack() const { return ranges_; }

  // Puts this dataset on the current record of another dataset on the same
  // table (same database and table name, case-insensitive).
  void GotoCurrent(TqbTable& other);

  // --- maintenance (also while closed); results are returned, not raised
  TqbResultCode PackTable(TqbRebuildID& rebuild);
  TqbResultCode ReindexTable(int32_t indexNumber, TqbRebuildID& rebuild);
  // Removes every record at once; the dataset (and every other dataset of
  // this program on the table) must be closed. Crash-safe: a crash leaves
  // the whole table or the empty one.
  TqbResultCode EmptyTable();
  TqbResultCode PollRebuildStatus(TqbRebuildID rebuild, bool& finished, TqbRebuildStatus& status);

  // --- framework hooks
  bool GetFieldData(const dataset::Field& field, void* buffer) override;
  void SetFieldData(dataset::Field& field, const void* buffer) override;
  std::unique_ptr<dataset::BlobStream> CreateBlobStream(dataset::Field& field, dataset::BlobMode mode) override;
  bool IsBlobNull(const dataset::Field& field) override;
  // Memo fields keep their text as storage/qbtbblob_memotext.h says; other
  // BLOBs are bytes.
  std::string BlobBytesToText(const dataset::Field& field, std::string bytes) override;
  std::string BlobTextToBytes(const dataset::Field& field, const std::string& text) override;
  std::byte* GetActiveRecordBuffer() const override;
  int CompareBookmarks(const dataset::Bookmark& a, const dataset::Bookmark& b) override;
  bool BookmarkValid(const dataset::Bookmark& bookmark) override;
  void Post() override;
  void Cancel() override;
  void SetFiltered(bool on) override;

  // --- proxy hooks
  void ProxyClosing() override;
  void DatabaseSetReadOnly() override;
  void DatabaseSetExclusive() override;

 protected:
  std::byte* AllocRecordBuffer() override;
  void FreeRecordBuffer(std::byte*& buffer) override;
  dataset::GetResult GetRecord(std::byte* buffer, dataset::GetMode mode, bool doCheck) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return cursor_ != 0; }
  void InternalInitFieldDefs() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalInitRecord(std::byte* buffer) override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalCancel() override;
  void InternalGotoBookmark(const dataset::Bookmark& bookmark) override;
  dataset::BookmarkFlag GetBookmarkFlag(const std::byte* buffer) const override;
  void SetBookmarkFlag(std::byte* buffer, dataset::BookmarkFlag flag) override;
  dataset::Bookmark GetBookmarkData(const std::byte* buffer) const override;
  void SetBookmarkData(std::byte* buffer, const dataset::Bookmark& bookmark) override;
  bool GetCanModify() const override { return !readOnly_; }
  void ClearCalcFields(std::byte* buffer) override;
  void DoOnNewRecord() override;

 private:
  friend class TqbBlobStream;
  class MasterLink;

  // A search key or range bound: a record image with the key fields set
  // like record fields, and its trailer.
  struct KeyBuffer {
    std::vector<uint8_t> Record;
    int32_t FieldCount = 0;
    bool Exclusive = false;
    bool Modified = false;
    bool operator==(const KeyBuffer&) const = default;
  };
  enum KeyIndex { kbLookup, kbRangeStart, kbRangeEnd, kbCurRangeStart, kbCurRangeEnd, kbSave, kbCount };

  TqbServerEngine& Engine() const;
  TqbDatabase& OpenDatabase();
  int32_t ResolvedTimeout();
  void OpenCursorHandle();
  void CloseCursorHandle() noexcept;
  void ReadDictionaryFrom(TqbMemoryStream& stream);
  void ReadDictionaryClosed();
  // The index name the selection stands for ("" = index 0).
  std::string ResolveIndexName();
  void SwitchToIndex(const std::string& name, bool byFields, const std::string& text);
  void ReadKeyInfo();
  void ReadBookmarkSize();
  uint8_t* Rec(std::byte* buffer) const { return reinterpret_cast<uint8_t*>(buffer); }
  const uint8_t* Rec(const std::byte* buffer) const { return reinterpret_cast<const uint8_t*>(buffer); }
  // The local filters (the filter-record event) accept the buffer.
  bool LocalFiltersAccept(std::byte* buffer);
  bool HasLocalFilters() const;
  TqbResultCode FetchRecord(dataset::GetMode mode, uint8_t* record);
  void InitKeyBuffer(KeyBuffer& key);
  void BeginKeyEdit(KeyIndex index, bool clear);
  void CheckKeyIndex();
  bool SearchKey(TqbSearchKeyAction action);
  void SetKeyValues(const std::vector<std::string>& values);
  // SetKeyValues in the key buffer, posted (cancelled when a value does not take).
  void PostKeyValues(const std::vector<std::string>& values);
  void DropRange();
  // Sets the range of the start and end key buffers on the cursor unless it
  // is set already; true when it changed.
  bool SetCursorRange();
  // --- master/detail
  bool MasterLinked() const;
  // The master's values into the start and end key buffers, quietly (no
  // field events, the dataset's modified flag untouched).
  void SetMasterKeys();
  // The range of the master's values on the cursor; true when it changed.
  bool ApplyMasterRange();
  // The master moved, changed or opened or closed.
  void MasterChanged();
  void FilterSettingsChanged();
  // Reads the first record matching the search into `found` (a record
  // buffer); with `locate` the dataset's cursor ends on it.
  bool FindRecord(const std::string& keyFields, const TqbFieldValues& values, uint32_t options, bool locate,
                  std::vector<std::byte>& found);
  // The second cursor on index `index`, kept while fields and case stay.
  TqbCursorID LookupCursor(int32_t index, const std::string& fields, bool ignoreCase);
  void CloseLookupCursor() noexcept;
  // The record passes the dataset's filters as the dataset shows records;
  // `serverApplied`: the engine already applied the filter expression.
  bool FiltersAccept(std::byte* buffer, bool serverApplied);
  TqbResultCode FetchNextOn(TqbCursorID cursor, uint8_t* record);
  TqbRange RangeOf(const KeyBuffer& start, const KeyBuffer& end) const;
  void ReleaseBlob(std::byte* buffer, int fieldNo) noexcept;
  void ClearBlobState() { blobModified_.clear(); }
  // A BLOB field being written in edit or insert gets a BLOB of its own
  // (copied from the stored one when kept), so that the stored value is
  // untouched until the post and a cancel leaves it as it was.
  struct BlobSwap {
    int FieldNo = 0;                   // 1-based
    std::optional<TqbInt64> Original;  // the stored record's BLOB, freed once posted
    std::optional<TqbInt64> Fresh;     // made for this edit, freed when cancelled
  };
  BlobSwap* FindBlobSwap(int fieldNo);
  // Before a stream writes into the field of the record being edited.
  void PrepareBlobWrite(std::byte* buffer, int fieldNo, bool keepValue);
  // A BLOB the stream made for a null field.
  void BlobCreated(int fieldNo, TqbInt64 number);
  void FinishBlobSwaps(bool posted) noexcept;
  void CheckFilterSettingsChange();
  // Parses the filter text for the current settings (nullptr for none);
  // a bad text raises before anything changes.
  std::unique_ptr<TqbFilterExpr> ParseFilter(const std::string& text, uint32_t options) const;
  void InstallFilter(std::unique_ptr<TqbFilterExpr> filter);
  // Hands the filter to the engine when it is evaluated there and the
  // engine's filter can say it; otherwise it is evaluated here.
  void ApplyFilter();

  TqbTableProxy proxy_;
  TqbServerEngine* engine_ = nullptr;  // the proxy's database's, while open
  TqbCursorID cursor_ = 0;
  TqbDataDictionary dictionary_{4096};
  bool dictionaryRead_ = false;
  bool readOnly_ = false;
  bool exclusive_ = false;
  int32_t timeout_ = -1;
  bool closing_ = false;  // ignores the proxy's close request while we close

  // Current index: its ID and name, the text last set and which kind it was.
  int32_t indexId_ = 0;
  std::string indexName_;
  std::string indexFieldNames_;
  bool indexByFields_ = false;
  std::vector<int32_t> keyFields_;  // 0-based field numbers of the index's key fields
  bool keyCaseInsensitive_ = false;

  // Buffer layout.
  int32_t recordLength_ = 0;
  int32_t bookmarkSize_ = 0;      // of the current index
  int32_t bookmarkCapacity_ = 0;  // the longest of any index
  int32_t calcOffset_ = 0;
  int32_t bookmarkOffset_ = 0;
  int32_t flagOffset_ = 0;
  int32_t bufferSize_ = 0;
  int64_t recordsRead_ = 0;

  std::vector<KeyBuffer> keys_;     // kbCount of them while open
  KeyBuffer* keyBuffer_ = nullptr;  // the one being set in set-key state
  TqbTableRangeStack ranges_;

  std::unique_ptr<MasterLink> masterLink_;
  std::string masterFields_;
  bool masterPending_ = false;  // the master's range waits for the first read (fields unbound before)
  bool masterRange_ = false;    // the current range is the master's
  bool linking_ = false;        // following the master
  bool quietKeys_ = false;      // key values written without field events

  // The second cursor of Locate and Lookup on another index: a read-only
  // clone without range or filter (the dataset's filters are applied here).
  TqbCursorID lookupCursor_ = 0;
  int32_t lookupIndex_ = 0;
  std::string lookupFields_;
  bool lookupCaseInsensitive_ = false;

  // Locks and edits.
  bool lockHeld_ = false;                // a record lock may be held for this cursor
  std::vector<std::byte> oldValues_;     // the record as editing began
  std::set<int> blobModified_;           // 1-based numbers of BLOB fields written in this edit
  std::vector<BlobSwap> blobSwaps_;      // of the record being edited or inserted
  bool blobWriteAccess_ = false;

  std::string filter_;
  std::unique_ptr<TqbFilterExpr> filterExpr_;  // the parsed filter while open
  bool serverFilter_ = false;                  // the engine applies filterExpr_
  TqbFilterEvaluationType filterEval_ = qbeServer;
  uint32_t filterOptions_ = 0;
};
