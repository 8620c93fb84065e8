/*
 * Gives one B-tree operation checked access to its index slot. The TqbIndexTree constructor either
 * reuses the reader snapshot kept in the index data, or reads the index header block (and block 0
 * when the header block's number is not remembered for this file), checks it, and, for readers,
 * records a fresh snapshot. Read and QBTblAddIndexPage hand out TqbIndexPageHold objects, each
 * owning one block through its own release method; MakeDirty must come before a held page is
 * changed. SetRoot and the counter methods write into the index header block held for update, and
 * the destructor releases both header blocks and, for update, moves the slot's version.
 */
#include "storage/qbtbindx_tree.h"

#include <utility>

#include "base/qbconst.h"
#include "base/qbllexcp.h"
#include "storage/qbsrbase.h"
#include "storage/qbsrbase_page.h"
#include "storage/qbsrbase_views.h"
#include "base/qbsrmgr.h"
#include "storage/qbtbbase.h"

TqbIndexPageHold::TqbIndexPageHold(TqbIndexPageHold&& other) noexcept
    : P(other.P),
      Tree_(other.Tree_),
      Number_(other.Number_),
      Dirty_(other.Dirty_),
      ReleaseMethod_(std::move(other.ReleaseMethod_)) {
  // The source is left without a block, so its destructor's Release does nothing; the release
  // method moved along with the block.
  other.P.B = nullptr;
}

TqbIndexPageHold& TqbIndexPageHold::operator=(TqbIndexPageHold&& other) noexcept {
  if (this != &other) {
    // The block this hold already owns is given back before it takes over the other's.
    Release();
    P = other.P;
    Tree_ = other.Tree_;
    Number_ = other.Number_;
    Dirty_ = other.Dirty_;
    ReleaseMethod_ = std::move(other.ReleaseMethod_);
    other.P.B = nullptr;
  }
  return *this;
}

void TqbIndexPageHold::MakeDirty() {
  // Later calls return here, so a page is dirtied at most once per hold.
  if (Dirty_) return;
  QBBMDirtyBlock(Tree_->FileInfo(), Tree_->Trans(), Number_, P.B);
  // Attach is repeated on the same pointer so the page's view is rebuilt once the block is marked
  // dirty.
  P.Attach(P.B);
  Dirty_ = true;
}

void TqbIndexPageHold::Release() {
  // P.B is cleared afterwards, so repeated calls and the destructor are harmless.
  if (P.B != nullptr) ReleaseMethod_.Release(P.B);
  P.B = nullptr;
}

uint8_t* QBIxGetIndexHeader(TbtdFileInfo* fileInfo, const TqbTransInfo* trans,
                            const uint8_t* header, bool markDirty, TqbReleaseMethod& release) {
  // Block 0 stores the index header block's number at QB_FH_IndexHeaderBlock.
  return QBIxGetIndexHeaderAt(fileInfo, trans, QBGetInt32(header, QB_FH_IndexHeaderBlock),
                              markDirty, release);
}

uint8_t* QBIxGetIndexHeaderAt(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t number,
                              bool markDirty, TqbReleaseMethod& release) {
  uint8_t* block =
      QBTblHlpGetBlockOfKind(fileInfo, trans, number, markDirty, QB_SIG_INDEX, qbeNotIndexBlock, release);
  // The kind check covers the signature only; the page type must also say header, and the block is
  // released before raising so nothing stays held.
  if (block[QB_IH_PageType] != QB_PAGE_TYPE_HEADER) {
    release.Release(block);
    RaiseEngineError(QBServerStrings(), qbeNotIndexBlock, {fileInfo->Name, static_cast<int64_t>(number)});
  }
  return block;
}

TqbIndexTree::TqbIndexTree(TqbIndexData& data, const TqbTransInfo* trans, bool forUpdate)
    : Data_(data), Trans_(trans), ForUpdate_(forUpdate) {
  if (data.IndexNo < 0 || data.IndexNo >= QB_IX_MAX_INDEXES)
    RaiseEngineError(QBServerStrings(), qbeIndexOutOfRange, {static_cast<int64_t>(data.IndexNo)});
  // The snapshot is keyed by this transaction pointer, null when there is no transaction info.
  const TqbSrTransaction* transaction = trans ? trans->Transaction : nullptr;
  // A pinned committed image would only make the commit park a copy of it.
  if (forUpdate) data.Leaf.Drop();
  // Taken before the index header block is read: a change that lands in
  // between leaves the snapshot with the older version, so it is taken
  // again next time rather than trusted too long.
  Version_ = QBIndexVersion(data.FileInfo, data.IndexNo);
  TqbIndexSlotSnapshot& snap = data.Snapshot;
  // Only readers take the fast path; a writer always rereads the header for update.
  if (!forUpdate && snap.Version == Version_ && snap.Transaction == transaction &&
      snap.FileInfo == data.FileInfo && snap.IndexNo == data.IndexNo) {
    KeyLength_ = snap.KeyLength;
    AllowDups_ = (snap.Flags & QB_IX_FLAG_DUPS) != 0;
    RefsOnly_ = (snap.Flags & QB_IX_FLAG_REFS) != 0;
    Root_ = snap.Root;
    IndexHeaderNumber_ = data.IndexHeaderBlock;
    if (Data_.CompareRoutine == nullptr) Data_.CompareRoutine = &QBKeyCompareRefs;
    // Nothing is held on this path; CurrentLSN then answers the snapshot's LSN.
    Data_.HeaderBlock = nullptr;
    Data_.IndexHeader = nullptr;
    return;
  }
  // The snapshot stays invalid if a check below raises, and also for writers, who never refill it.
  snap.Version = 0;
  // Block 0 is needed for the index header block's number (remembered in
  // the index data) and, when pages are freed, for the free chain; it is
  // fetched only then. New pages take it by themselves.
  if (data.IndexHeaderOf != data.FileInfo || data.IndexHeaderBlock <= 0) {
    Header_ = QBBMGetBlock(data.FileInfo, trans, 0, forUpdate, HeaderRelease_);
    data.IndexHeaderBlock = QBGetInt32(Header_, QB_FH_IndexHeaderBlock);
    data.IndexHeaderOf = data.FileInfo;
    // A reader needs block 0 only for the number; a writer keeps it for FreePage and the
    // destructor releases it.
    if (!forUpdate) HeaderRelease_.Release(Header_);
  }
  IndexHeaderNumber_ = data.IndexHeaderBlock;
  IndexHeader_ = QBIxGetIndexHeaderAt(data.FileInfo, trans, IndexHeaderNumber_, forUpdate,
                                      IndexHeaderRelease_);
  const uint8_t flags = QBIxFlags(IndexHeader_, data.IndexNo);
  KeyLength_ = QBIxKeyLength(IndexHeader_, data.IndexNo);
  AllowDups_ = (flags & QB_IX_FLAG_DUPS) != 0;
  RefsOnly_ = (flags & QB_IX_FLAG_REFS) != 0;
  Root_ = QBIxRootPage(IndexHeader_, data.IndexNo);
  // A key length of zero is reported with the same error as an index number out of range.
  if (KeyLength_ == 0) {
    if (Header_) HeaderRelease_.Release(Header_);
    IndexHeaderRelease_.Release(IndexHeader_);
    RaiseEngineError(QBServerStrings(), qbeIndexOutOfRange, {static_cast<int64_t>(data.IndexNo)});
  }
  // A page must hold at least three keys, and reference-only keys must be exactly 8 bytes; both
  // header blocks are released before raising.
  if (KeyLength_ > QB_IX_MAX_KEY_LENGTH || (RefsOnly_ && KeyLength_ != 8) ||
      QBIndexMaxKeys(data.FileInfo->BlockSize, KeyLength_, false, RefsOnly_) < 3) {
    if (Header_) HeaderRelease_.Release(Header_);
    IndexHeaderRelease_.Release(IndexHeader_);
    RaiseBadPage(IndexHeaderNumber_);
  }
  if (Data_.CompareRoutine == nullptr) {
    QBAssert(RefsOnly_, "qbtbindx", "Index has no compare routine");
    Data_.CompareRoutine = &QBKeyCompareRefs;
  }
  // Published for other code during the operation; the destructor clears them before releasing.
  Data_.HeaderBlock = Header_;
  Data_.IndexHeader = IndexHeader_;
  if (!forUpdate) {
    snap.Transaction = transaction;
    snap.FileInfo = data.FileInfo;
    snap.IndexNo = data.IndexNo;
    snap.KeyLength = KeyLength_;
    snap.Flags = flags;
    snap.Root = Root_;
    // IndexHeader_ is held here, so this is the LSN read from the block or its changer's.
    snap.LSN = CurrentLSN();
    snap.Version = Version_;
  }
}

TqbIndexTree::~TqbIndexTree() {
  // Cleared first so the index data never points at a released block.
  Data_.HeaderBlock = nullptr;
  Data_.IndexHeader = nullptr;
  if (IndexHeader_) IndexHeaderRelease_.Release(IndexHeader_);
  if (Header_) HeaderRelease_.Release(Header_);
  // Also after a failure: the transaction's copies may be partly changed.
  if (ForUpdate_) QBIndexChanged(Data_.FileInfo, Data_.IndexNo);
}

void TqbIndexTree::SetRoot(int32_t block) {
  Root_ = block;
  // Each slot has a 4-byte field; slot 2's root goes at QB_IH_RootPage + 8. The header must be
  // held for update.
  QBSetInt32(IndexHeader_, QB_IH_RootPage + 4 * IndexNo(), block);
}
void TqbIndexTree::AddKeyCount(int32_t delta) {
  QBSetInt32(IndexHeader_, QB_IH_KeyCount + 4 * IndexNo(),
             QBIxKeyCount(IndexHeader_, IndexNo()) + delta);
}
void TqbIndexTree::AddPageCount(int32_t delta) {
  QBSetInt32(IndexHeader_, QB_IH_PageCount + 4 * IndexNo(),
             QBIxPageCount(IndexHeader_, IndexNo()) + delta);
}

uint32_t TqbIndexTree::CurrentLSN() const {
  // Without a held header (the snapshot path) the LSN recorded with the snapshot is used.
  if (IndexHeader_ == nullptr) return Data_.Snapshot.LSN;
  // Only the transaction that changes the block sees the change, so only it
  // stamps paths with its own LSN; everybody else sees the committed image
  // and its LSN. (Stamping a reader's path with another transaction's LSN
  // would hide that transaction's changes from the stale-path check once it
  // commits.) The hold's page is the cached block itself: no look-up needed.
  if (const TqbbmRAMPage* page = IndexHeaderRelease_.Page()) {
    const TqbSrTransaction* changer = page->Transaction;
    if (changer != nullptr && Trans_ != nullptr && changer == Trans_->Transaction)
      return changer->LSN;
  }
  return QBGetUInt32(IndexHeader_, QB_BH_LSN);
}

int TqbIndexTree::Compare(const void* key, TqbInt64 ref, bool useRef, const TqbIndexPage& page,
                          int32_t i) const {
  int c = Data_.CompareRoutine(key, page.Key(i), Data_.CompareData);
  if (c == 0 && useRef) {
    const uint64_t a = ref.AsU64(), b = page.Ref(i).AsU64();
    // References are compared as unsigned 64-bit values only when the keys are equal.
    c = a < b ? -1 : (a > b ? 1 : 0);
  }
  return c;
}

TqbPageSearch TqbIndexTree::Search(const TqbIndexPage& page, const void* key,
                                   TqbInt64 ref) const {
  // References break ties only when duplicates are allowed and a nonzero reference is given.
  const bool useRef = UseRef(ref);
  int32_t lo = 0, hi = page.KeyCount() - 1;
  while (lo <= hi) {
    // Written as lo + (hi - lo) / 2 so the sum cannot overflow.
    const int32_t i = lo + (hi - lo) / 2;
    const int c = Compare(key, ref, useRef, page, i);
    if (c > 0)
      lo = i + 1;
    else if (c < 0)
      hi = i - 1;
    else
      return {true, i};
  }
  // For keys 10, 20, 30 and key 25: i=1 gives lo=2, i=2 gives hi=1, so the insertion point 2 is
  // returned.
  return {false, lo};
}

void TqbIndexTree::RaiseBadPage(int32_t block) const {
  RaiseEngineError(QBServerStrings(), qbeNotIndexBlock, {Data_.FileInfo->Name, static_cast<int64_t>(block)});
}

TqbIndexPageHold TqbIndexTree::Read(int32_t block, int32_t level, bool markDirty) {
  TqbIndexPageHold hold;
  hold.Tree_ = this;
  hold.Number_ = block;
  uint8_t* b = QBTblHlpGetBlockOfKind(Data_.FileInfo, Trans_, block, markDirty, QB_SIG_INDEX, qbeNotIndexBlock,
                                      hold.ReleaseMethod_);
  // The level goes to the soundness check; 0 accepts any level.
  if (!QBIsSoundIndexPage(b, Data_.FileInfo->BlockSize, KeyLength_, RefsOnly_, level)) {
    hold.ReleaseMethod_.Release(b);
    RaiseBadPage(block);
  }
  hold.P.Attach(b);
  // Matches markDirty, so MakeDirty on a page read for update does nothing more.
  hold.Dirty_ = markDirty;
  return hold;
}

TqbIndexPageHold QBTblAddIndexPage(TqbIndexTree& tree, bool isLeaf, int32_t level) {
  QBAssert(tree.ForUpdate_, "qbtbindx", "Page added by a reader");
  TbtdFileInfo* fi = tree.FileInfo();
  TqbIndexPageHold hold;
  hold.Tree_ = &tree;
  uint8_t* b = QBTblHlpGetNewBlock(fi, tree.Trans(), hold.ReleaseMethod_);
  // The allocator writes the new block's own number into its header.
  hold.Number_ = QBGetInt32(b, QB_BH_ThisBlock);
  QBInitIndexPage(b, fi->BlockSize, tree.IndexNo(), tree.KeyLength_, tree.RefsOnly(), isLeaf, level);
  hold.P.Attach(b);
  hold.Dirty_ = true;
  tree.AddPageCount(1);
  return hold;
}

void TqbIndexTree::FreePage(TqbIndexPageHold& page) {
  QBAssert(ForUpdate_, "qbtbindx", "Page freed by a reader");
  page.MakeDirty();
  // Block 0 is fetched for update only the first time a page is freed, then kept until the
  // destructor.
  if (Header_ == nullptr) {
    Header_ = QBBMGetBlock(Data_.FileInfo, Trans_, 0, true, HeaderRelease_);
    Data_.HeaderBlock = Header_;
  }
  // The page is dirtied above before it is put on the free chain, then released and uncounted.
  QBTblHlpDeleteBlock(Data_.FileInfo, Header_, page.P.B);
  page.Release();
  AddPageCount(-1);
}
