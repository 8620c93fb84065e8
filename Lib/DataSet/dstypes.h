#pragma once
// Shared vocabulary of the dataset framework: field kinds, dataset states,
// the hooks' request and answer codes, bookmarks and the framework's error.
// The framework knows nothing of any storage: a concrete dataset supplies
// the records through the hooks of DataSet.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/DbError.h"

namespace dataset {

class DataSet;
class Field;

// Kind of value a field holds. The native formats (what GetFieldData and
// SetFieldData exchange) are:
//   String        zero-terminated UTF-8 text of at most Size characters, in
//                 4 * Size + 1 bytes
//   Smallint      int16_t            Word       uint16_t
//   Integer       int32_t            AutoInc    int32_t
//   LargeInt      int64_t            Boolean    int16_t, -1 true, 0 false
//   Float         double             Currency   double
//   Date          int32_t day number, day 1 = 1 January of year 1
//   Time          int32_t milliseconds since midnight
//   DateTime      double, day number * 86400000 + milliseconds
//   Bytes         Size raw bytes
//   Blob kinds    no native data: read and written through a BlobStream
enum class FieldType {
  Unknown,
  String,
  Smallint,
  Integer,
  Word,
  Boolean,
  Float,
  Currency,
  Date,
  Time,
  DateTime,
  Bytes,
  AutoInc,
  LargeInt,
  Blob,
  Memo,
  Graphic,
  FmtMemo,
  ParadoxOle,
  DBaseOle,
  TypedBinary,
};

const char* FieldTypeName(FieldType type);
bool IsBlobType(FieldType type);

enum class FieldKind { Data, Calculated, InternalCalc };

enum class DataSetState {
  Inactive,
  Browse,
  Edit,
  Insert,
  SetKey,
  CalcFields,
  Filter,
  NewValue,
  OldValue,
  CurValue,
  InternalCalc,
  Opening,
};

const char* DataSetStateName(DataSetState state);

// What GetRecord is asked to read into a buffer, and what it answers.
enum class GetMode { Current, Next, Prior };
enum class GetResult { OK, BOF, EOF_, Error };

// Where a buffer's record stands: a record read from the cursor, the
// position before the first or after the last record, or a record being
// inserted (whose bookmark data, if any, names the record it precedes).
enum class BookmarkFlag : uint8_t { Current = 0, BOF = 1, EOF_ = 2, Inserted = 3 };

// A bookmark is the concrete dataset's opaque position; empty means none.
using Bookmark = std::vector<std::byte>;

// What an error event asks the dataset to do with a failed operation.
enum class DataAction { Fail, Abort, Retry };

// The notifications a dataset sends to its data links.
enum class DataEvent {
  FieldChange,
  RecordChange,
  DataSetChange,
  DataSetScroll,
  LayoutChange,
  UpdateRecord,
  UpdateState,
  CheckBrowseMode,
  ActiveChange,
};

// How a BLOB stream is opened.
enum class BlobMode { Read, Write, ReadWrite };

// Errors the framework raises itself (state and field checks, conversions);
// the same family as the errors the client layer raises, so one handler
// shows both.
class DataSetError : public EDatabaseError {
 public:
  explicit DataSetError(const std::string& message) : EDatabaseError(message) {}
};

// Text that does not convert into a field; names the field.
class FieldConvertError : public DataSetError {
 public:
  FieldConvertError(const std::string& message, std::string fieldName)
      : DataSetError(message), FieldName(std::move(fieldName)) {}
  std::string FieldName;
};

// Raised (and silently swallowed by the framework's callers) to stop an
// operation from an event handler without an error message.
class AbortOperation : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

}  // namespace dataset
