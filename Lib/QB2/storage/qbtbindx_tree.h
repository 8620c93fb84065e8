#pragma once
// One operation on one B-tree: holds the index header block for its whole
// run (for update when it changes the tree) and block 0 from the moment it
// is needed until the end (for update), reads and checks
// pages, searches inside a page, makes and frees pages and keeps the slot's
// counters. Every page hold is an RAII object released when the descent
// leaves the page.
//
// A reader whose snapshot of the slot is still current (same version, same
// transaction) does not read the index header block at all; otherwise it
// reads it and takes a new snapshot. An operation that changes the tree
// moves the slot's version when it ends.
#include <cstdint>

#include "storage/qbsrbase_release.h"
#include "storage/qbtbindx.h"
#include "storage/qbtbindx_page.h"

class TqbIndexTree;

// A held, checked page of the tree.
class TqbIndexPageHold {
 public:
  TqbIndexPageHold() = default;
  ~TqbIndexPageHold() { Release(); }
  TqbIndexPageHold(TqbIndexPageHold&& other) noexcept;
  TqbIndexPageHold& operator=(TqbIndexPageHold&& other) noexcept;
  TqbIndexPageHold(const TqbIndexPageHold&) = delete;
  TqbIndexPageHold& operator=(const TqbIndexPageHold&) = delete;

  // Takes the transaction's own copy before the first change.
  void MakeDirty();
  void Release();
  bool Held() const { return P.B != nullptr; }
  int32_t Number() const { return Number_; }

  TqbIndexPage P;

 private:
  friend class TqbIndexTree;
  friend TqbIndexPageHold QBTblAddIndexPage(TqbIndexTree& tree, bool isLeaf, int32_t level);
  TqbIndexTree* Tree_ = nullptr;
  int32_t Number_ = -1;
  bool Dirty_ = false;
  TqbReleaseMethod ReleaseMethod_;
};

struct TqbPageSearch {
  bool Found = false;
  int32_t Pos = 0;  // the entry when found, else the insertion point
};

class TqbIndexTree {
 public:
  TqbIndexTree(TqbIndexData& data, const TqbTransInfo* trans, bool forUpdate);
  ~TqbIndexTree();
  TqbIndexTree(const TqbIndexTree&) = delete;
  TqbIndexTree& operator=(const TqbIndexTree&) = delete;

  TbtdFileInfo* FileInfo() const { return Data_.FileInfo; }
  const TqbTransInfo* Trans() const { return Trans_; }
  int32_t IndexNo() const { return Data_.IndexNo; }
  int32_t KeyLength() const { return KeyLength_; }  // 8 for reference keys
  bool AllowDups() const { return AllowDups_; }
  bool RefsOnly() const { return RefsOnly_; }
  bool IsPartialSearch() const {
    return Data_.CompareData.PartialFieldCount != 0 || Data_.CompareData.PartialLength != 0;
  }

  int32_t Root() const { return Root_; }
  void SetRoot(int32_t block);
  void AddKeyCount(int32_t delta);
  void AddPageCount(int32_t delta);
  int32_t IndexHeaderNumber() const { return IndexHeaderNumber_; }
  // The LSN a key path is stamped with: this operation's transaction's when
  // it has changed the index header block, else the one stored in the
  // committed block.
  uint32_t CurrentLSN() const;
  // The slot's version when a reader started: what its key paths are
  // stamped with.
  uint64_t Version() const { return Version_; }

  // The key bytes a search compares: for reference keys the reference
  // itself when no key is given.
  const void* SearchKey(const void* key, const TqbInt64& ref) const {
    return RefsOnly_ && key == nullptr ? static_cast<const void*>(&ref) : key;
  }
  // key against the page's entry i, with the reference as tie-break when
  // useRef (duplicates allowed and a reference given).
  int Compare(const void* key, TqbInt64 ref, bool useRef, const TqbIndexPage& page,
              int32_t i) const;
  int CompareKeys(const void* key1, const void* key2) const {
    return Data_.CompareRoutine(key1, key2, Data_.CompareData);
  }
  bool UseRef(TqbInt64 ref) const { return AllowDups_ && ref.AsU64() != 0; }
  TqbPageSearch Search(const TqbIndexPage& page, const void* key, TqbInt64 ref) const;

  // A page of the tree, checked: code 33 outside the file, code 80 when it
  // is not a sound page of this index at `level` (0: any level).
  TqbIndexPageHold Read(int32_t block, int32_t level, bool markDirty = false);
  // A new empty page, held dirty; PageCount + 1.
  friend TqbIndexPageHold QBTblAddIndexPage(TqbIndexTree& tree, bool isLeaf, int32_t level);
  // Frees a held page onto the file's free chain; PageCount - 1.
  void FreePage(TqbIndexPageHold& page);
  // Code 80 naming the block.
  [[noreturn]] void RaiseBadPage(int32_t block) const;
  // A reader keeps `block` pinned in `pin` when it is a leaf whose held
  // image is the committed one; otherwise the pin is left empty.
  void PinLeaf(TqbIndexLeafPin& pin, int32_t block);

 private:
  TqbIndexData& Data_;
  const TqbTransInfo* Trans_;
  bool ForUpdate_;
  int32_t KeyLength_ = 0;
  bool AllowDups_ = false;
  bool RefsOnly_ = false;
  int32_t IndexHeaderNumber_ = -1;
  int32_t Root_ = -1;
  uint64_t Version_ = 0;
  uint8_t* Header_ = nullptr;
  uint8_t* IndexHeader_ = nullptr;
  TqbReleaseMethod HeaderRelease_;
  TqbReleaseMethod IndexHeaderRelease_;
};

// A new empty page of the tree (a leaf at level 1), held dirty; PageCount + 1.
TqbIndexPageHold QBTblAddIndexPage(TqbIndexTree& tree, bool isLeaf, int32_t level);

// Checked access to a file's index header block (code 80 when the header
// names no sound one).
uint8_t* QBIxGetIndexHeader(TbtdFileInfo* fileInfo, const TqbTransInfo* trans,
                            const uint8_t* header, bool markDirty, TqbReleaseMethod& release);
uint8_t* QBIxGetIndexHeaderAt(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t number,
                              bool markDirty, TqbReleaseMethod& release);
