// Fuzz target: a table file as someone might hand it to the program (copied,
// cut short, edited by another tool). The input is the bytes of the data
// file. It is opened read-only and shared as qbtool opens it; the dictionary
// is read, the records are walked both ways, every index of the file is
// walked both ways and searched with each search action, every BLOB the
// records name is read, and the consistency check runs over the whole file.
//
// Asserts: an engine error is the only way out (anything else, a sanitizer
// report, a hang or a leak is a fault), and the file is byte for byte as it
// was afterwards.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/qbllexcp.h"
#include "fuzz_support.h"
#include "qbtool_table.h"
#include "storage/qblldict_fieldtype.h"
#include "storage/qbsrbase.h"
#include "storage/qbtbbase.h"
#include "storage/qbtbbase_block.h"
#include "storage/qbtbblob.h"
#include "storage/qbtbcheck.h"
#include "storage/qbtbcheck_tree.h"
#include "storage/qbtbdata.h"
#include "storage/qbtbdata_block.h"
#include "storage/qbtbindx.h"
#include "storage/qbtbindx_page.h"

namespace {

// Bounds that keep one run short whatever the header claims; a walk that
// goes on past them on a small file is caught by the engine's own limits.
constexpr uint64_t kMaxSteps = 4096;
constexpr int32_t kMaxBLOBBytes = 1 << 20;

void ReadBLOBs(TQbtoolTable& table, const uint8_t* record) {
  const TqbServerDataDict& d = table.Dictionary();
  if (d.BLOBFileNumber() != 0) return;  // only file 0 is in the input
  std::vector<uint8_t> chunk(4096);
  for (int32_t f = 0; f < d.FieldCount(); ++f) {
    if (!QBIsBLOBFieldType(d.FieldType(f)) || d.FieldType(f) == qbtBLOBFile) continue;
    const TqbInt64 blobNr = QBGetInt64(record, d.FieldOffset(f));
    if (blobNr.AsU64() == 0) continue;
    try {
      TqbResultCode code = 0;
      const int32_t length = QBTblGetBLOBLength(table.Info(), table.Trans(), blobNr, code);
      for (int32_t at = 0; code == 0 && at < length && at < kMaxBLOBBytes;
           at += int32_t(chunk.size())) {
        int32_t got = 0;
        QBTblReadBLOB(table.Info(), table.Trans(), blobNr, at, int32_t(chunk.size()), nullptr,
                      nullptr, got, chunk.data(), code);
        if (got <= 0) break;
      }
    } catch (const EqbException&) {
      // A damaged BLOB spoils only itself; the walk goes on.
    }
  }
}

void WalkRecords(TQbtoolTable& table, bool forward) {
  const TqbRecordGeometry g = QBTblHlpRecordGeometry(table.Info());
  std::vector<uint8_t> record(size_t(g.RecordLength) + 8);
  TqbInt64 ref{};
  for (uint64_t n = 0; n < kMaxSteps; ++n) {
    if (forward)
      QBTblNextRecord(table.Info(), table.Trans(), ref, ref, record.data());
    else
      QBTblPrevRecord(table.Info(), table.Trans(), ref, ref, record.data());
    if (ref.AsU64() == 0) return;
    if (forward) ReadBLOBs(table, record.data());
  }
}

void WalkIndex(TQbtoolTable& table, const uint8_t* indexHeader, int32_t ix, const uint8_t* data,
               size_t size) {
  const int32_t keyLength = QBIxKeyLength(indexHeader, ix);
  if (keyLength <= 0 || keyLength > 1024) return;
  TqbIndexData index;
  index.FileInfo = table.Info();
  index.IndexNo = ix;
  if (!QBCheckCompareOf(&table.Dictionary(), ix, QBIxFlags(indexHeader, ix), keyLength,
                        index.CompareRoutine, index.CompareData))
    return;
  if (table.Dictionary().IndexCount() > ix && table.Dictionary().IndexFileNumber(ix) != 0) return;

  std::vector<uint8_t> key(static_cast<size_t>(keyLength));
  std::vector<uint8_t> firstKey;
  for (bool forward : {true, false}) {
    TqbKeyPath path;
    QBTblKeyPathInit(path);
    TqbInt64 ref{};
    for (uint64_t n = 0; n < kMaxSteps; ++n) {
      const bool more = forward ? QBTblNextKey(index, ref, table.Trans(), path, key.data())
                                : QBTblPrevKey(index, ref, table.Trans(), path, key.data());
      if (!more) break;
      if (firstKey.empty()) firstKey = key;
    }
  }
  // Searches for a key from the tree itself and for one made of input bytes.
  std::vector<uint8_t> probe(static_cast<size_t>(keyLength), 0);
  std::memcpy(probe.data(), data, std::min(size, probe.size()));
  for (const std::vector<uint8_t>* k : {&firstKey, &probe}) {
    if (k->empty()) continue;
    for (int action = qbsaEqual; action <= qbsaGreaterEqual; ++action) {
      std::vector<uint8_t> search = *k;
      TqbKeyPath path;
      QBTblKeyPathInit(path);
      TqbInt64 ref{};
      if (QBTblFindKey(index, ref, table.Trans(), TqbSearchKeyAction(action), path, search.data()))
        QBTblNextKey(index, ref, table.Trans(), path, search.data());
    }
  }
}

void Exercise(const std::string& path, const uint8_t* data, size_t size) {
  TQbtoolTable table(path);
  const std::vector<uint8_t> header = table.Header();
  WalkRecords(table, true);
  WalkRecords(table, false);
  const int32_t ihBlock = QBGetInt32(header.data(), QB_FH_IndexHeaderBlock);
  if (ihBlock <= 0) return;
  TqbReleaseMethod release;
  uint8_t* ih = QBBMGetBlock(table.Info(), table.Trans(), ihBlock, false, release);
  const std::vector<uint8_t> indexHeader(ih, ih + table.Info()->BlockSize);
  release.Release(ih);
  if (QBGetUInt32(indexHeader.data(), QB_BH_Signature) != QB_SIG_INDEX) return;
  for (int32_t ix = 0; ix < QB_IX_MAX_INDEXES; ++ix) {
    try {
      WalkIndex(table, indexHeader.data(), ix, data, size);
    } catch (const EqbException&) {
      // One damaged index spoils only itself.
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_support::ScratchFolder() + "/FUZZ.QB2";
  fuzz_support::WriteWholeFile(path, data, size);
  try {
    Exercise(path, data, size);
  } catch (const EqbException&) {
    // Refused as damaged: the expected way out.
  }
  QBTblCheckTableFile(path);
  fuzz_support::RequireUnchanged(path, data, size);
  return 0;
}
