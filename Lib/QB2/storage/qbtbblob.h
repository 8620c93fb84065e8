#pragma once
// BLOB storage: BLOBs kept as chains of segments in the BLOB blocks of a
// table's BLOB file, BLOBs that name an outside file, and links to a BLOB
// of another table.
//
// A BLOB number is the file offset of the BLOB's header segment; it never
// changes while the BLOB exists. Every routine works inside the caller's
// transaction through the buffer manager, under the table's content lock;
// segment allocation takes the file's resource manager lock. After the
// outcome of each nesting level the engine calls QBTblCommitBLOBSegments or
// QBTblRollbackBLOBSegments for the file with that level. A raised error may leave the
// transaction's block copies partly changed: the caller rolls it back.
//
// Header field BLOBCount (block 0) = BLOBs that exist in the file.
#include <cstdint>
#include <string>

#include "base/qbresult.h"
#include "storage/qbsrbase_trans.h"
#include "storage/qbtbbase_fileinfo.h"
#include "storage/qbtbbase_int64.h"
#include "storage/qbtbblob_layout.h"
#include "storage/qbtbblob_segmgr.h"

// What a BLOB link asks of the engine: the length of a BLOB of another table
// (Buffer null) or up to Len of its bytes from Offset into Buffer. Result
// receives the length or the bytes read.
struct TqbBLOBLinkRequest {
  int32_t Offset = 0;
  int32_t Len = 0;
  void* Buffer = nullptr;
  int32_t Result = 0;
};
using TqbBLOBLinkRoutine = TqbResultCode (*)(void* cursor, const std::string& tableName,
                                             TqbInt64 linkedBLOBNr, TqbBLOBLinkRequest& request);

// A new empty BLOB.
void QBTblAddBLOB(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64& blobNr);
// A BLOB that reads the outside file `fileName` (at most 255 bytes, no NUL;
// else 338). The file is only ever opened for reading.
void QBTblAddFileBLOB(TbtdFileInfo* fi, const TqbTransInfo* trans, const std::string& fileName,
                      TqbInt64& blobNr);
// A BLOB that reads BLOB `linkedBLOBNr` of table `tableName` (at most 255
// bytes) through the engine's link routine.
void QBTblAddBLOBLink(TbtdFileInfo* fi, const TqbTransInfo* trans, const std::string& tableName,
                      TqbInt64 linkedBLOBNr, TqbInt64& blobNr);

// The length. An outside file or a link that cannot be read leaves its code
// in errorCode (15440..15442 for files; a link with no link routine to
// follow it, General BLOB error) and gives 0.
int32_t QBTblGetBLOBLength(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 blobNr,
                           TqbResultCode& errorCode, TqbBLOBLinkRoutine linkRoutine = nullptr,
                           void* cursor = nullptr);
bool QBTblIsFileBLOB(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 blobNr,
                     std::string& fileName);
// Up to len bytes from offset into buffer; bytesRead is 0 at or after the
// end. A negative offset or length raises 338.
void QBTblReadBLOB(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 blobNr, int32_t offset,
                   int32_t len, TqbBLOBLinkRoutine linkRoutine, void* cursor, int32_t& bytesRead,
                   void* buffer, TqbResultCode& errorCode);
// Writes len bytes at offset (at most the current length), growing the BLOB
// as needed.
void QBTblUpdateBLOB(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 blobNr, int32_t offset,
                     int32_t len, const void* buffer);
void QBTblTruncateBLOB(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 blobNr,
                       int32_t newLength);
// Frees every segment of the BLOB.
void QBTblDeleteBLOB(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 blobNr);
// Frees the BLOB when it is empty; true when it did.
bool QBTblFreeEmptyBLOB(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 blobNr);

// ---- Shared by the BLOB units -----------------------------------------

// A BLOB's header segment, checked: 48 for a freed one, 51 for another mark,
// and for a BLOB of segments 51 when its length and segment count disagree.
void QBBLOBOpenHeader(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 blobNr, bool forUpdate,
                      TqbBLOBSegment& header);
// BLOBCount in block 0 changed by delta.
void QBBLOBAddToCount(TbtdFileInfo* fi, const TqbTransInfo* trans, int32_t delta);
// The short string at `offset` of a segment, bounded by the segment.
std::string QBBLOBShortString(const TbtdFileInfo* fi, const TqbBLOBSegment& seg, int offset);
