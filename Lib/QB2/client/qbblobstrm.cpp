/*
 * Implements the stream over one BLOB field of a table's active record. The constructor checks the
 * dataset state and the field, records write access and has the table prepare a BLOB of the edit's
 * own. The destructor records whether the field was written, releases the BLOB's engine resources
 * if it never was, and raises a field-change event. Read, Write and Truncate look up the BLOB
 * number in the record buffer through BlobNumber and call the engine at the stream's 32-bit
 * position. Streams on the same field share the table's blobModified_ set, so after one stream has
 * written, later streams skip the checks and the release.
 */
#include "client/qbblobstrm.h"

#include <algorithm>
#include <limits>

#include "DataSet/dsfield.h"
#include "base/qbdbbase.h"
#include "base/qbsrbde.h"
#include "client/qbtable.h"
#include "engine/qbsreng.h"
#include "storage/qbtbbase_block.h"

using dataset::BlobMode;
using dataset::DataSetState;

namespace {

// Errors about a field carry the field's name as their label.
[[noreturn]] void RaiseFieldError(const dataset::Field& field, uint32_t code) {
  TComponent label;
  label.Name = field.FieldName();
  RaiseComponentError(&label, code);
}

}  // namespace

// fieldNo_ is FieldNo less one, the 0-based index the dictionary takes, while calls into the table
// still pass FieldNo itself. The record buffer is taken once here, so the stream stays on that
// buffer.
TqbBlobStream::TqbBlobStream(TqbTable& table, dataset::Field& field, BlobMode mode)
    : table_(table), buffer_(table.GetActiveRecordBuffer()), field_(field), fieldNo_(field.FieldNo() - 1), mode_(mode) {
  if (buffer_ == nullptr) return;  // no record: reads nothing, writes nothing
  // Filter state is refused in every mode, before any other check.
  if (table.State() == DataSetState::Filter) RaiseFieldError(field, 0xD531);
  // Only while the field is not yet in blobModified_ are write permission checked and
  // blobWriteAccess_ set; after that these steps are skipped.
  if (table.blobModified_.count(field.FieldNo()) == 0) {
    if (mode != BlobMode::Read) {
      if (field.ReadOnly) RaiseFieldError(field, 0xD532);
      if (table.State() != DataSetState::Edit && table.State() != DataSetState::Insert)
        RaiseFieldError(field, 0xD533);
    }
    table.blobWriteAccess_ = mode != BlobMode::Read;
  }
  // Writing works on a BLOB of the edit's own, never on the stored one.
  if (mode != BlobMode::Read) table.PrepareBlobWrite(buffer_, field.FieldNo(), mode == BlobMode::ReadWrite);
  // opened_ is set only after the checks and the write preparation, so a stream made with no
  // record returns zero from every call and its destructor does nothing.
  opened_ = true;
  // Write mode starts empty: Truncate at position 0 cuts the BLOB to nothing, or leaves a null
  // field null but still marks the stream modified.
  if (mode == BlobMode::Write) Truncate();
}

TqbBlobStream::~TqbBlobStream() {
  if (!opened_) return;
  try {
    // The field enters the set before the release check, so a stream that wrote never releases its
    // BLOB.
    if (modified_) table_.blobModified_.insert(field_.FieldNo());
    if (table_.blobModified_.count(field_.FieldNo()) == 0) table_.ReleaseBlob(buffer_, field_.FieldNo());
    // The field's address travels as the event's argument; in Filter state no event is sent.
    if (modified_ && table_.State() != DataSetState::Filter) table_.DataEventOut(dataset::DataEvent::FieldChange,
                                                                                 reinterpret_cast<intptr_t>(&field_));
  } catch (...) {
    // A view's handler failing must not escape a destructor.
  }
}

bool TqbBlobStream::BlobNumber(TqbInt64& number) const {
  const TqbDataDictionary& d = table_.Dictionary();
  const auto* record = reinterpret_cast<const uint8_t*>(buffer_);
  // A null field has no BLOB: Size and Read treat it as empty, and Write takes it as the cue to
  // create one.
  if (d.IsRecordFieldNull(fieldNo_, record)) return false;
  number = QBGetInt64(record, d.FieldOffset(fieldNo_));
  if (number.AsU64() == 0) RaiseResultError(qbrcInvalidBlobHandle);
  return true;
}

int64_t TqbBlobStream::Size() {
  if (!opened_) return 0;
  TqbInt64 number;
  if (!BlobNumber(number)) return 0;
  uint32_t length = 0;
  CheckResult(table_.Engine().BLOBGetLength(table_.CursorID(), number, length));
  return length;
}

int64_t TqbBlobStream::Seek(int64_t offset, dataset::SeekOrigin origin) {
  int64_t to = offset;
  if (origin == dataset::SeekOrigin::Current) to = position_ + offset;
  // With End the size is fetched from the engine, so the end of a null field is 0.
  if (origin == dataset::SeekOrigin::End) to = offset + Size();
  // Positions are 32-bit in the engine: keep them in range.
  position_ = static_cast<uint32_t>(std::clamp<int64_t>(to, 0, std::numeric_limits<uint32_t>::max()));
  return position_;
}

// The BLOB number is looked up again for each chunk. A short chunk ends the loop: asking 100000
// bytes of a 70000-byte BLOB from 0 gets 64000, then 6000 of a 36000 chunk, and returns 70000.
int64_t TqbBlobStream::Read(void* buffer, int64_t count) {
  if (!opened_) return 0;
  int64_t done = 0;
  while (count > 0) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<int64_t>(count, ChunkSize));
    TqbInt64 number;
    if (!BlobNumber(number)) break;  // null reads as empty
    uint32_t got = 0;
    const TqbResultCode rc = table_.Engine().BLOBRead(table_.CursorID(), number, position_, chunk,
                                                      static_cast<uint8_t*>(buffer) + done, got);
    if (rc == 0 || rc == qbrcEndOfBlob) {
      position_ += got;
    } else if (rc == qbrcInvalidBlobOffset) {
      got = 0;
    } else {
      RaiseResultError(rc);
    }
    done += got;
    count -= got;
    if (got < chunk) break;
  }
  return done;
}

// Position, count and total advance by the whole chunk once the engine call passes CheckResult. A
// count of zero skips the loop but still sets modified_.
int64_t TqbBlobStream::Write(const void* buffer, int64_t count) {
  if (!opened_) return 0;
  const TqbDataDictionary& d = table_.Dictionary();
  auto* record = reinterpret_cast<uint8_t*>(buffer_);
  int64_t written = 0;
  while (count > 0) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<int64_t>(count, ChunkSize));
    TqbInt64 number;
    // On a null field the first chunk creates the BLOB, stores its number in the record, clears
    // the null flag and reports it through BlobCreated.
    if (!BlobNumber(number)) {
      CheckResult(table_.Engine().BLOBCreate(table_.CursorID(), number));
      d.SetRecordFieldNull(fieldNo_, record, false);
      QBSetInt64(record, d.FieldOffset(fieldNo_), number);
      table_.BlobCreated(field_.FieldNo(), number);
    }
    CheckResult(table_.Engine().BLOBWrite(table_.CursorID(), number, position_, chunk,
                                          static_cast<const uint8_t*>(buffer) + written));
    position_ += chunk;
    count -= chunk;
    written += chunk;
  }
  modified_ = true;
  return written;
}

void TqbBlobStream::Truncate() {
  if (!opened_) return;
  TqbInt64 number;
  if (!BlobNumber(number)) {
    // A null field can be truncated only at position 0.
    if (position_ != 0) RaiseResultError(qbrcInvalidBlobOffset);
  } else {
    CheckResult(table_.Engine().BLOBTruncate(table_.CursorID(), number, position_));
  }
  // Truncate counts as a change even on a null field or at the end.
  modified_ = true;
}
