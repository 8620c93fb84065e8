#pragma once
// B-tree indexes. Every index of a table is a classic B-tree (entries in
// interior pages and leaves alike) stored in "QBIH" blocks of the file its
// descriptor names; one index header block per file keeps, for each index
// number, the key length, flags, entry count, root page and page count.
// Index 0 holds the record references themselves as keys.
//
// Trees change top-down: an insert never enters a full page (it rotates into
// a sibling or splits first) and a delete never enters a page holding only
// the minimum (it borrows or merges first), so every operation passes down
// the tree once. Pages are released as soon as the descent leaves them.
//
// The routines take the caller's transaction; a failure in the middle of a
// change leaves the transaction's page copies partly changed and the caller
// rolls it back.
#include <cstdint>

#include "storage/qblldict_key.h"
#include "storage/qbsrbase_trans.h"
#include "storage/qbtbbase_fileinfo.h"
#include "storage/qbtbbase_int64.h"
#include "storage/qbtbindx_path.h"
#include "storage/qbtbindx_pin.h"

// A reader's copy of one slot of the index header block, so that a cursor
// step need not read that block: valid while the slot's version
// (qbsrbase_views.h) is the one it was taken under, for the transaction
// that took it.
struct TqbIndexSlotSnapshot {
  uint64_t Version = 0;  // 0: none taken
  const TqbSrTransaction* Transaction = nullptr;
  const TbtdFileInfo* FileInfo = nullptr;
  int32_t IndexNo = -1;
  int32_t KeyLength = 0;
  uint8_t Flags = 0;
  int32_t Root = -1;
  uint32_t LSN = 0;  // what key paths are stamped with
};

// What the engine passes for one index. HeaderBlock and IndexHeader are set
// only while an operation runs (they point at the held block 0, held only
// when the operation needs it, and the index header block; IndexHeader is
// nil while a reader works from its snapshot). One cursor's index data is
// used by one thread at a time.
struct TqbIndexData {
  TbtdFileInfo* FileInfo = nullptr;
  int32_t IndexNo = 0;
  TqbKeyCompareFunc CompareRoutine = nullptr;
  TqbKeyCompareData CompareData;
  uint8_t* HeaderBlock = nullptr;
  uint8_t* IndexHeader = nullptr;
  // The index header block of FileInfo, remembered after the first
  // operation so that readers need not read block 0 (the block never moves
  // once a file has one).
  TbtdFileInfo* IndexHeaderOf = nullptr;
  int32_t IndexHeaderBlock = -1;
  TqbIndexSlotSnapshot Snapshot;
  // The leaf the last step ended in, held for the next step. Destroying or
  // copying the index data lets it go; so does any change through it.
  TqbIndexLeafPin Leaf;
};

// Allocates and initialises the file's index header block and records its
// number in the file header.
void QBTblPrepareIndexes(TbtdFileInfo* fileInfo, const TqbTransInfo* trans);
// Registers an empty index in slot indexNo. The sequential index has 8-byte
// reference keys and sets the file header's HasSequentialIndex.
void QBTblAddIndex(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t indexNo,
                   bool isSequential, bool allowDups, int32_t keyLength);
// Removes slot indexNo; the slots above it move down one place. The pages of
// the index must have been freed (QBTblDeleteAllKeys) by the caller. Pages
// of the moved indexes keep the IndexNo they were made with: nothing reads
// it as a check, so a drop costs one block however large the trees are.
void QBTblDeleteIndex(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t indexNo);

// False when the index does not allow the key twice and holds it already,
// or when the exact (key, reference) pair is present; the tree's entries are
// then unchanged. For index 0 `key` may be null: the reference is the key.
bool QBTblInsertKey(TqbIndexData& indexData, TqbInt64 refNr, const TqbTransInfo* trans,
                    const void* key);
// False when the entry is not found. `changed` tells whether pages other
// than the entry's own were restructured on the way.
bool QBTblDeleteKey(const TqbTransInfo* trans, const void* key, TqbInt64 refNr, bool& changed,
                    TqbIndexData& indexData);
// The same; when the entry left a leaf and no other page changed, `crack`
// receives the path to the place it left (on the crack before the entry that
// follows it, or after the one before it), for the caller to stamp with the
// index's version; otherwise its status is qbkpUnknown.
bool QBTblDeleteKey(const TqbTransInfo* trans, const void* key, TqbInt64 refNr, bool& changed,
                    TqbIndexData& indexData, TqbKeyPath* crack);
// Frees every page of the tree; the index is left empty.
void QBTblDeleteAllKeys(const TqbTransInfo* trans, TqbIndexData& indexData);

// Positions `keyPath` by `key` (and refNr when the index allows duplicates
// and refNr is not 0). On an entry, refNr and key receive it. `key` must
// hold KeyLength bytes (8 for index 0).
bool QBTblFindKey(TqbIndexData& indexData, TqbInt64& refNr, const TqbTransInfo* trans,
                  TqbSearchKeyAction action, TqbKeyPath& keyPath, void* key);
// One entry forwards or backwards from the path. refNr and key hold the
// current entry on the way in (used to re-position a path made under
// another version of the tree) and the new one on the way out. While the
// tree is unchanged a step reads only the page it moves in.
bool QBTblNextKey(TqbIndexData& indexData, TqbInt64& refNr, const TqbTransInfo* trans,
                  TqbKeyPath& keyPath, void* key);
bool QBTblPrevKey(TqbIndexData& indexData, TqbInt64& refNr, const TqbTransInfo* trans,
                  TqbKeyPath& keyPath, void* key);
