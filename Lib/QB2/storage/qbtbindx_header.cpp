// The index header block: creating it, and registering and removing the
// slots of indexes.
#include <cstring>

#include "base/qbllexcp.h"
#include "base/qbconst.h"
#include "base/qbsrmgr.h"
#include "storage/qbsrbase_views.h"
#include "storage/qbtbbase.h"
#include "storage/qbtbindx.h"
#include "storage/qbtbindx_page.h"
#include "storage/qbtbindx_tree.h"

namespace {

// Rejects index numbers outside 0..QB_IX_MAX_INDEXES - 1 (0..255) before any slot offset is
// computed from them, so every slot address below stays inside its array of the header block.
void CheckIndexNo(int32_t indexNo) {
  if (indexNo < 0 || indexNo >= QB_IX_MAX_INDEXES)
    RaiseEngineError(QBServerStrings(), qbeIndexOutOfRange, {static_cast<int64_t>(indexNo)});
}

// One slot lives at the same index in five parallel arrays, each at its own offset and width; for
// ix 3 the key length sits at 36 + 6 = 42, the flags at 551 and the root page at 1828 + 12 = 1840.
void SetSlot(uint8_t* ih, int32_t ix, int32_t keyLength, uint8_t flags, int32_t keyCount,
             int32_t rootPage, int32_t pageCount) {
  QBIxSetKeyLength(ih, ix, keyLength);
  ih[QB_IH_Flags + ix] = flags;
  QBSetInt32(ih, QB_IH_KeyCount + 4 * ix, keyCount);
  QBSetInt32(ih, QB_IH_RootPage + 4 * ix, rootPage);
  QBSetInt32(ih, QB_IH_PageCount + 4 * ix, pageCount);
}

// Block 0 and the index header block, both held for update.
class HeaderPair {
 public:
  // Block 0 is taken first because the index header block is found through it; the destructor
  // releases the two in the opposite order.
  HeaderPair(TbtdFileInfo* fileInfo, const TqbTransInfo* trans) {
    Header = QBBMGetBlock(fileInfo, trans, 0, true, HeaderRelease_);
    IndexHeader = QBIxGetIndexHeader(fileInfo, trans, Header, true, IndexRelease_);
  }
  ~HeaderPair() {
    if (IndexHeader) IndexRelease_.Release(IndexHeader);
    if (Header) HeaderRelease_.Release(Header);
  }
  // Copying is refused so that each held block is released exactly once.
  HeaderPair(const HeaderPair&) = delete;
  HeaderPair& operator=(const HeaderPair&) = delete;

  uint8_t* Header = nullptr;
  uint8_t* IndexHeader = nullptr;

 private:
  TqbReleaseMethod HeaderRelease_;
  TqbReleaseMethod IndexRelease_;
};

}  // namespace

// The index header block is created here: block 0 and a new block are taken for update, the new
// one gets the index signature, page type 0 and empty slots, and block 0 records its number. If no
// new block can be had, block 0 is released before the error goes on.
void QBTblPrepareIndexes(TbtdFileInfo* fileInfo, const TqbTransInfo* trans) {
  TqbReleaseMethod headerRelease, blockRelease;
  uint8_t* header = QBBMGetBlock(fileInfo, trans, 0, true, headerRelease);
  uint8_t* block = nullptr;
  try {
    block = QBTblHlpGetNewBlock(fileInfo, trans, blockRelease);
  } catch (...) {
    headerRelease.Release(header);
    throw;
  }
  QBSetUInt32(block, QB_BH_Signature, QB_SIG_INDEX);
  QBSetInt32(block, QB_BH_NextBlock, -1);
  QBSetUInt32(block, QB_BH_LSN, 0);
  std::memset(block + QB_IH_PageType, 0, 4);
  const int16_t minusOne = -1, zero = 0;
  std::memcpy(block + 20, &minusOne, 2);
  std::memcpy(block + 22, &zero, 2);
  QBSetInt32(block, 24, 0);
  QBSetInt32(block, 28, 0);
  QBSetInt32(block, 32, -1);
  // Clears the five slot arrays in one pass: 3876 - 36 = 3840 bytes, that is 256 slots of 2 + 1 +
  // 4 + 4 + 4 = 15 bytes.
  std::memset(block + QB_IH_KeyLength, 0, QB_IH_End - QB_IH_KeyLength);
  // Root pages start at -1 rather than 0, because insertion reads a root of -1 as an empty tree
  // and builds its first leaf then.
  for (int32_t ix = 0; ix < QB_IX_MAX_INDEXES; ++ix) QBSetInt32(block, QB_IH_RootPage + 4 * ix, -1);
  // Block 0 is given the header block's own number, read from the block's header.
  QBSetInt32(header, QB_FH_IndexHeaderBlock, QBGetInt32(block, QB_BH_ThisBlock));
  blockRelease.Release(block);
  headerRelease.Release(header);
}

// Both branches write a slot with no keys, no pages and root -1. A sequential index ignores
// keyLength: its slot gets key length 8 and the REFS flag, and block 0 notes that the file has
// one. Any other index needs a key length of 1..1024 and gets the DUPS flag only when allowDups is
// set.
void QBTblAddIndex(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t indexNo,
                   bool isSequential, bool allowDups, int32_t keyLength) {
  CheckIndexNo(indexNo);
  if (!isSequential && (keyLength < 1 || keyLength > QB_IX_MAX_KEY_LENGTH))
    RaiseEngineError(QBGeneralStrings(), qbgBadKeyLength, {static_cast<int64_t>(keyLength)});
  HeaderPair headers(fileInfo, trans);
  if (isSequential) {
    SetSlot(headers.IndexHeader, indexNo, 8, QB_IX_FLAG_REFS, 0, -1, 0);
    QBSetInt32(headers.Header, QB_FH_HasSequentialIndex, 1);
  } else {
    SetSlot(headers.IndexHeader, indexNo, keyLength, allowDups ? QB_IX_FLAG_DUPS : 0, 0, -1, 0);
  }
  // This runs while both header blocks are still held; they are released when headers leaves
  // scope.
  QBIndexChanged(fileInfo, indexNo);
}

// Removing a slot shifts every higher slot down by one in each of the five arrays and then clears
// slot 255. For indexNo 254, above is 1 and only slot 255 moves; for indexNo 255 nothing moves and
// the slot is just cleared.
void QBTblDeleteIndex(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t indexNo) {
  CheckIndexNo(indexNo);
  HeaderPair headers(fileInfo, trans);
  uint8_t* ih = headers.IndexHeader;
  const int32_t above = QB_IX_MAX_INDEXES - 1 - indexNo;
  // Key lengths are 2 bytes wide, so the moved span is 2 * above bytes; the other arrays scale by
  // their own widths.
  std::memmove(ih + QB_IH_KeyLength + 2 * indexNo, ih + QB_IH_KeyLength + 2 * (indexNo + 1), 2 * above);
  std::memmove(ih + QB_IH_Flags + indexNo, ih + QB_IH_Flags + indexNo + 1, above);
  for (int area : {QB_IH_KeyCount, QB_IH_RootPage, QB_IH_PageCount})
    std::memmove(ih + area + 4 * indexNo, ih + area + 4 * (indexNo + 1), 4 * above);
  SetSlot(ih, QB_IX_MAX_INDEXES - 1, 0, 0, 0, -1, 0);
  // Every slot from indexNo up now holds a different index, or none, so each one is reported.
  for (int32_t ix = indexNo; ix < QB_IX_MAX_INDEXES; ++ix) QBIndexChanged(fileInfo, ix);
}
