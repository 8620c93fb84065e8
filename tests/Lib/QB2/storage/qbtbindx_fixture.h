#pragma once
// Test support for the B-tree indexes: a table file with an index header
// block, transactions by LSN, byte-ordered keys of any length that carry a
// number, and walks of a whole tree in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage/qbtbcheck.h"
#include "storage/qbtbindx.h"
#include "storage/qbtbindx_page.h"
#include "storage_fixture.h"

namespace index_test {

using storage_test::ErrorCodeOf;

// Keys compare as bytes; the number sits big-endian at the front.
inline int CompareBytes(const void* a, const void* b, const TqbKeyCompareData& data) {
  const int c = std::memcmp(a, b, static_cast<size_t>(data.KeyLength));
  return (c > 0) - (c < 0);
}

inline std::vector<uint8_t> MakeKey(uint32_t n, int32_t keyLength) {
  std::vector<uint8_t> key(static_cast<size_t>(keyLength), static_cast<uint8_t>('a' + n % 26));
  for (int i = 0; i < 4 && i < keyLength; ++i) key[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (24 - 8 * i));
  return key;
}
inline uint32_t KeyNumber(const uint8_t* key) {
  return (uint32_t{key[0]} << 24) | (uint32_t{key[1]} << 16) | (uint32_t{key[2]} << 8) | key[3];
}
inline TqbInt64 Ref(uint64_t n) { return TqbInt64::FromU64(n); }

// One entry as the tests see it: the key's number and the reference.
using Entry = std::pair<uint32_t, uint64_t>;

class IndexFile {
 public:
  explicit IndexFile(int32_t blockSize = 4096) {
    TqbFileHeaderInit init;
    init.BlockSize = blockSize;
    storage_test::WriteAll(Folder.File("T.QB2"), storage_test::MakeTableImage(1, init));
    Table = std::make_unique<storage_test::OpenTable>(Manager, Folder.File("T.QB2"));
    Table->Register();
    Begin();
    QBTblPrepareIndexes(Table->Info, T());
    Commit();
    Begin();
  }
  ~IndexFile() {
    if (Current_) Manager.RollbackTransaction(&Current_->T);
  }

  // The open transaction; a new one gets the next LSN.
  const TqbTransInfo* T() { return &Current_->Info; }
  void Begin() { Current_ = std::make_unique<storage_test::Trans>(++LastLSN_); }
  void Commit() {
    Manager.CommitTransaction(&Current_->T);
    Current_.reset();
  }
  void CommitAndBegin() {
    Commit();
    Begin();
  }
  void RollbackAndBegin() {
    Manager.RollbackTransaction(&Current_->T);
    Begin();
  }

  TqbIndexData AddIndex(int32_t ix, int32_t keyLength, bool dups) {
    QBTblAddIndex(Table->Info, T(), ix, ix == 0, dups, keyLength);
    return Data(ix, keyLength);
  }
  TqbIndexData Data(int32_t ix, int32_t keyLength) {
    TqbIndexData d;
    d.FileInfo = Table->Info;
    d.IndexNo = ix;
    d.CompareRoutine = ix == 0 ? &QBKeyCompareRefs : &CompareBytes;
    d.CompareData.KeyLength = ix == 0 ? 8 : keyLength;
    d.CompareData.IndexNo = ix;
    return d;
  }

  bool Insert(TqbIndexData& d, uint32_t n, uint64_t ref) {
    const std::vector<uint8_t> key = MakeKey(n, d.CompareData.KeyLength);
    return QBTblInsertKey(d, Ref(ref), T(), key.data());
  }
  bool Delete(TqbIndexData& d, uint32_t n, uint64_t ref) {
    const std::vector<uint8_t> key = MakeKey(n, d.CompareData.KeyLength);
    bool changed = false;
    return QBTblDeleteKey(T(), key.data(), Ref(ref), changed, d);
  }

  // Every entry by QBTblNextKey (or QBTblPrevKey from the end).
  std::vector<Entry> Walk(TqbIndexData& d, bool forward = true) {
    std::vector<Entry> out;
    TqbKeyPath path;
    QBTblKeyPathInit(path);
    std::vector<uint8_t> key(static_cast<size_t>(d.CompareData.KeyLength));
    TqbInt64 ref;
    while (forward ? QBTblNextKey(d, ref, T(), path, key.data())
                   : QBTblPrevKey(d, ref, T(), path, key.data()))
      out.emplace_back(d.IndexNo == 0 ? 0 : KeyNumber(key.data()), ref.AsU64());
    if (!forward) std::reverse(out.begin(), out.end());
    return out;
  }

  std::vector<TqbCheckProblem> Check(TqbIndexData& d) {
    return QBTblCheckIndex(Table->Info, T(), d.IndexNo, d.CompareRoutine, d.CompareData);
  }

  // The whole file's check, after committing what the test built.
  std::string CheckFile() {
    CommitAndBegin();
    std::string out;
    for (const TqbCheckProblem& p : QBTblCheckFile(Table->Info, T(), nullptr))
      out += QBFormatCheckProblem(p) + "\n";
    return out;
  }

  // Slot fields and header fields as the transaction sees them.
  int32_t Slot(int area, int32_t ix) {
    TqbReleaseMethod r0, r1;
    uint8_t* header = QBBMGetBlock(Table->Info, T(), 0, false, r0);
    uint8_t* ih = QBBMGetBlock(Table->Info, T(), QBGetInt32(header, QB_FH_IndexHeaderBlock), false, r1);
    const int32_t v = area == QB_IH_KeyLength ? QBIxKeyLength(ih, ix)
                      : area == QB_IH_Flags  ? QBIxFlags(ih, ix)
                                             : QBGetInt32(ih, area + 4 * ix);
    r1.Release(ih);
    r0.Release(header);
    return v;
  }
  int32_t HeaderField(int offset) {
    TqbReleaseMethod r;
    uint8_t* header = QBBMGetBlock(Table->Info, T(), 0, false, r);
    const int32_t v = QBGetInt32(header, offset);
    r.Release(header);
    return v;
  }
  int32_t Root(int32_t ix) { return Slot(QB_IH_RootPage, ix); }
  int32_t Pages(int32_t ix) { return Slot(QB_IH_PageCount, ix); }
  int32_t Keys(int32_t ix) { return Slot(QB_IH_KeyCount, ix); }

  // Changes a block in the open transaction.
  template <class F>
  void Patch(int32_t block, F&& change) {
    TqbReleaseMethod r;
    uint8_t* b = QBBMGetBlock(Table->Info, T(), block, true, r);
    change(b);
    r.Release(b);
  }
  // Reads a page header field or child of a block.
  TqbIndexPage PageCopy(int32_t block, std::vector<uint8_t>& storage) {
    TqbReleaseMethod r;
    uint8_t* b = QBBMGetBlock(Table->Info, T(), block, false, r);
    storage.assign(b, b + Table->Info->BlockSize);
    r.Release(b);
    return TqbIndexPage(storage.data());
  }

  storage_test::TempFolder Folder;
  TqbBufferManager Manager{Folder.Path(), 1};
  std::unique_ptr<storage_test::OpenTable> Table;

 private:
  std::unique_ptr<storage_test::Trans> Current_;
  uint32_t LastLSN_ = 0;
};

}  // namespace index_test
