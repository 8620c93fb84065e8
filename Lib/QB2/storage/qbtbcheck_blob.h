#pragma once
// The part of the consistency check that covers BLOB storage: every BLOB
// block is split into its segments (lengths tile the segment area, and
// UsedSegments counts the segments in use), the free-segment chain is
// walked both ways against the header, BLOBCount is compared with the
// header segments found, and every BLOB is followed through its lookup and
// content chains (marks, owners, counts, lengths). When the records are
// known, each BLOB a record names must exist and each BLOB must be named.
// It only reads, never raises for damage and never follows a link twice.
// Nothing is kept per segment: links are followed by reading their blocks
// and what must agree across the file is counted, so memory stays bounded
// by the largest BLOB and the names the records give.
#include <cstdint>
#include <vector>

#include "storage/qblldict.h"
#include "storage/qblldict_fieldtype.h"
#include "storage/qbtbcheck.h"

// A BLOB number found in a record, with the record's place.
struct TqbCheckBLOBName {
  int32_t Block = -1;
  int32_t Slot = -1;
  TqbInt64 Number;
};

// `header` is block 0 as read by the checker. `named` holds the BLOBs the
// records name; namesKnown says whether it is complete.
void QBCheckBLOBs(TbtdFileInfo* fi, const TqbTransInfo* trans, const uint8_t* header,
                  const std::vector<TqbCheckBLOBName>& named, bool namesKnown,
                  std::vector<TqbCheckProblem>& problems);

// The BLOB fields of one record (not null, not 0) appended to `named`.
void QBCheckCollectBLOBNames(const TqbDataDictionary& dictionary, int32_t block, int32_t slot,
                             const uint8_t* record, std::vector<TqbCheckBLOBName>& named);
