#pragma once
// What the table-file fuzz targets do with a table once it is open: walk the
// records both ways (reading every BLOB they name), walk every index both
// ways and search it with each search action, and run the consistency
// check. A table may keep its indexes and BLOBs in files of their own; each
// routine is told which open file holds what (null: not in the input).
//
// Walks are bounded, so that one run stays short whatever a header claims;
// a walk that would go on past the bounds on a small file is caught by the
// engine's own limits.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/qbllexcp.h"
#include "storage/qblldict_fieldtype.h"
#include "storage/qbtbbase.h"
#include "storage/qbtbbase_block.h"
#include "storage/qbtbblob.h"
#include "storage/qbtbcheck.h"
#include "storage/qbtbcheck_tree.h"
#include "storage/qbtbdata.h"
#include "storage/qbtbdata_block.h"
#include "storage/qbtbdict.h"
#include "storage/qbtbindx.h"
#include "storage/qbtbindx_page.h"

namespace table_walk {

constexpr uint64_t kMaxSteps = 4096;
constexpr int32_t kMaxBLOBBytes = 1 << 20;

// The open files of one table, by the dictionary's file numbers.
struct TOpenTable {
  const TqbServerDataDict* Dictionary = nullptr;
  const TqbTransInfo* Trans = nullptr;
  std::vector<TbtdFileInfo*> Files;  // [0] is the data file; null: not open

  TbtdFileInfo* File(int32_t fileNo) const {
    return fileNo >= 0 && size_t(fileNo) < Files.size() ? Files[size_t(fileNo)] : nullptr;
  }
};

inline void ReadBLOBs(const TOpenTable& t, const uint8_t* record) {
  const TqbServerDataDict& d = *t.Dictionary;
  TbtdFileInfo* blobFile = t.File(d.BLOBFileNumber());
  if (blobFile == nullptr) return;
  std::vector<uint8_t> chunk(4096);
  for (int32_t f = 0; f < d.FieldCount(); ++f) {
    if (!QBIsBLOBFieldType(d.FieldType(f)) || d.FieldType(f) == qbtBLOBFile) continue;
    const TqbInt64 blobNr = QBGetInt64(record, d.FieldOffset(f));
    if (blobNr.AsU64() == 0) continue;
    try {
      TqbResultCode code = 0;
      const int32_t length = QBTblGetBLOBLength(blobFile, t.Trans, blobNr, code);
      for (int32_t at = 0; code == 0 && at < length && at < kMaxBLOBBytes;
           at += int32_t(chunk.size())) {
        int32_t got = 0;
        QBTblReadBLOB(blobFile, t.Trans, blobNr, at, int32_t(chunk.size()), nullptr, nullptr, got,
                      chunk.data(), code);
        if (got <= 0) break;
      }
    } catch (const EqbException&) {
      // A damaged BLOB spoils only itself; the walk goes on.
    }
  }
}

inline void WalkRecords(const TOpenTable& t, bool forward) {
  TbtdFileInfo* data = t.File(0);
  const TqbRecordGeometry g = QBTblHlpRecordGeometry(data);
  std::vector<uint8_t> record(size_t(g.RecordLength) + 8);
  TqbInt64 ref{};
  for (uint64_t n = 0; n < kMaxSteps; ++n) {
    if (forward)
      QBTblNextRecord(data, t.Trans, ref, ref, record.data());
    else
      QBTblPrevRecord(data, t.Trans, ref, ref, record.data());
    if (ref.AsU64() == 0) return;
    if (forward) ReadBLOBs(t, record.data());
  }
}

// `probeBytes` make one of the search keys, so that searches for keys the
// tree does not hold are fuzzed too.
inline void WalkIndex(const TOpenTable& t, TbtdFileInfo* file, const uint8_t* indexHeader,
                      int32_t ix, const uint8_t* probeBytes, size_t probeSize) {
  const int32_t keyLength = QBIxKeyLength(indexHeader, ix);
  if (keyLength <= 0 || keyLength > 1024) return;
  TqbIndexData index;
  index.FileInfo = file;
  index.IndexNo = ix;
  if (!QBCheckCompareOf(t.Dictionary, ix, QBIxFlags(indexHeader, ix), keyLength,
                        index.CompareRoutine, index.CompareData))
    return;

  std::vector<uint8_t> key(static_cast<size_t>(keyLength));
  std::vector<uint8_t> firstKey;
  for (bool forward : {true, false}) {
    TqbKeyPath path;
    QBTblKeyPathInit(path);
    TqbInt64 ref{};
    for (uint64_t n = 0; n < kMaxSteps; ++n) {
      const bool more = forward ? QBTblNextKey(index, ref, t.Trans, path, key.data())
                                : QBTblPrevKey(index, ref, t.Trans, path, key.data());
      if (!more) break;
      if (firstKey.empty()) firstKey = key;
    }
  }
  // Searches for a key from the tree itself and for one made of input bytes.
  std::vector<uint8_t> probe(static_cast<size_t>(keyLength), 0);
  std::memcpy(probe.data(), probeBytes, std::min(probeSize, probe.size()));
  for (const std::vector<uint8_t>* k : {&firstKey, &probe}) {
    if (k->empty()) continue;
    for (int action = qbsaEqual; action <= qbsaGreaterEqual; ++action) {
      std::vector<uint8_t> search = *k;
      TqbKeyPath path;
      QBTblKeyPathInit(path);
      TqbInt64 ref{};
      if (QBTblFindKey(index, ref, t.Trans, TqbSearchKeyAction(action), path, search.data()))
        QBTblNextKey(index, ref, t.Trans, path, search.data());
    }
  }
}

// Every index slot in use in file `fileNo` that the dictionary places there
// (slots the dictionary does not know are walked in the data file).
inline void WalkIndexes(const TOpenTable& t, int32_t fileNo, const uint8_t* probeBytes,
                        size_t probeSize) {
  TbtdFileInfo* file = t.File(fileNo);
  if (file == nullptr) return;
  std::vector<uint8_t> indexHeader;
  {
    TqbReleaseMethod release;
    uint8_t* header = QBBMGetBlock(file, t.Trans, 0, false, release);
    const int32_t ihBlock = QBGetInt32(header, QB_FH_IndexHeaderBlock);
    release.Release(header);
    if (ihBlock <= 0) return;
    uint8_t* ih = QBBMGetBlock(file, t.Trans, ihBlock, false, release);
    indexHeader.assign(ih, ih + file->BlockSize);
    release.Release(ih);
  }
  if (QBGetUInt32(indexHeader.data(), QB_BH_Signature) != QB_SIG_INDEX) return;
  const TqbServerDataDict& d = *t.Dictionary;
  for (int32_t ix = 0; ix < QB_IX_MAX_INDEXES; ++ix) {
    const int32_t home = ix < d.IndexCount() ? d.IndexFileNumber(ix) : 0;
    if (home != fileNo) continue;
    try {
      WalkIndex(t, file, indexHeader.data(), ix, probeBytes, probeSize);
    } catch (const EqbException&) {
      // One damaged index spoils only itself.
    }
  }
}

// The consistency check over every open file: file 0 against the
// dictionary, the others for their own structures and their indexes' order.
inline void CheckOpenTable(const TOpenTable& t) {
  // The check wants a dictionary bound to its key helpers; the open table's
  // own is read-only, so it reads a second one (from blocks already cached).
  auto bound = std::make_unique<TqbServerDataDict>(t.File(0)->BlockSize);
  bound->ReadFromFile(t.File(0), t.Trans);
  bound->BindIndexHelpers();
  QBTblCheckFile(t.File(0), t.Trans, bound.get());
  for (int32_t f = 1; f < int32_t(t.Files.size()); ++f) {
    TbtdFileInfo* file = t.File(f);
    if (file == nullptr) continue;
    QBTblCheckFile(file, t.Trans, nullptr);
    for (int32_t ix = 0; ix < bound->IndexCount(); ++ix)
      if (bound->IndexFileNumber(ix) == f) QBTblCheckIndex(file, t.Trans, ix, bound.get());
  }
}

}  // namespace table_walk
