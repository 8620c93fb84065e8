#pragma once
// Layout of index blocks: the index header block (one per file, 256 slots by
// index number) and the B-tree pages, with a view that reads and moves
// entries in place.
//
// Page (after the common 16-byte header, NextBlock -1):
//   16 PageType = 1, 17 IsLeaf, 18 Level (1 = leaf), 19 RefsOnly,
//   20 IndexNo (16-bit), 22 KeyLength (16-bit), 24 KeyCount, 28 MaxKeys,
//   32 child 0 (-1 in leaves), then from 36:
//   leaf:     MaxKeys references (8 bytes), MaxKeys keys
//   interior: MaxKeys child numbers (children 1..MaxKeys), MaxKeys
//             references, MaxKeys keys
// Keys are absent when RefsOnly: the reference is the key. Child i holds the
// entries below entry i and child i + 1 those above it.
#include <cstdint>
#include <cstring>

#include "storage/qbtbbase_block.h"

constexpr int QB_IX_MAX_INDEXES = 256;
constexpr int32_t QB_IX_MAX_KEY_LENGTH = 1024;

// Index header block.
constexpr int QB_IH_PageType = 16;
constexpr int QB_IH_KeyLength = 36;    // 256 x 16-bit
constexpr int QB_IH_Flags = 548;       // 256 x 8-bit
constexpr int QB_IH_KeyCount = 804;    // 256 x 32-bit
constexpr int QB_IH_RootPage = 1828;   // 256 x 32-bit
constexpr int QB_IH_PageCount = 2852;  // 256 x 32-bit
constexpr int QB_IH_End = 3876;
constexpr uint8_t QB_IX_FLAG_DUPS = 1;
constexpr uint8_t QB_IX_FLAG_REFS = 2;

// Page header.
constexpr int QB_IP_PageType = 16;
constexpr int QB_IP_IsLeaf = 17;
constexpr int QB_IP_Level = 18;
constexpr int QB_IP_RefsOnly = 19;
constexpr int QB_IP_IndexNo = 20;
constexpr int QB_IP_KeyLength = 22;
constexpr int QB_IP_KeyCount = 24;
constexpr int QB_IP_MaxKeys = 28;
constexpr int QB_IP_Child0 = 32;
constexpr int QB_IP_Body = 36;
constexpr uint8_t QB_PAGE_TYPE_HEADER = 0;
constexpr uint8_t QB_PAGE_TYPE_BTREE = 1;

// Entries a page holds: always odd (2h + 1), h being the least fill of a
// page other than the root.
constexpr int32_t QBIndexMaxKeys(int32_t blockSize, int32_t keyLength, bool isLeaf,
                                 bool refsOnly) {
  const int32_t entry = (refsOnly ? 0 : keyLength) + (isLeaf ? 8 : 12);
  const int32_t n = (blockSize - QB_IP_Body) / entry;
  return n % 2 == 0 ? n - 1 : n;
}

// Slot access of the index header block.
inline int32_t QBIxKeyLength(const uint8_t* ih, int32_t ix) {
  uint16_t v;
  std::memcpy(&v, ih + QB_IH_KeyLength + 2 * ix, 2);
  return v;
}
inline void QBIxSetKeyLength(uint8_t* ih, int32_t ix, int32_t kl) {
  const uint16_t v = static_cast<uint16_t>(kl);
  std::memcpy(ih + QB_IH_KeyLength + 2 * ix, &v, 2);
}
inline uint8_t QBIxFlags(const uint8_t* ih, int32_t ix) { return ih[QB_IH_Flags + ix]; }
inline int32_t QBIxKeyCount(const uint8_t* ih, int32_t ix) { return QBGetInt32(ih, QB_IH_KeyCount + 4 * ix); }
inline int32_t QBIxRootPage(const uint8_t* ih, int32_t ix) { return QBGetInt32(ih, QB_IH_RootPage + 4 * ix); }
inline int32_t QBIxPageCount(const uint8_t* ih, int32_t ix) { return QBGetInt32(ih, QB_IH_PageCount + 4 * ix); }

// A view of one B-tree page in a held block. The geometry is read once from
// the page header; the page must have been checked (QBCheckIndexPage) so that
// every offset stays inside the block.
class TqbIndexPage {
 public:
  TqbIndexPage() = default;
  explicit TqbIndexPage(uint8_t* block) { Attach(block); }
  void Attach(uint8_t* block) {
    B = block;
    Leaf_ = block[QB_IP_IsLeaf] != 0;
    RefsOnly_ = block[QB_IP_RefsOnly] != 0;
    KeyLength_ = QBGetInt16(QB_IP_KeyLength);
    MaxKeys_ = QBGetInt32(block, QB_IP_MaxKeys);
    RefsOff_ = QB_IP_Body + (Leaf_ ? 0 : 4 * MaxKeys_);
    KeysOff_ = RefsOnly_ ? RefsOff_ : RefsOff_ + 8 * MaxKeys_;
  }

  bool IsLeaf() const { return Leaf_; }
  int32_t Level() const { return B[QB_IP_Level]; }
  int32_t MaxKeys() const { return MaxKeys_; }
  int32_t Half() const { return MaxKeys_ / 2; }
  int32_t KeyLength() const { return RefsOnly_ ? 8 : KeyLength_; }
  int32_t KeyCount() const { return QBGetInt32(B, QB_IP_KeyCount); }
  void SetKeyCount(int32_t n) { QBSetInt32(B, QB_IP_KeyCount, n); }
  bool IsFull() const { return KeyCount() >= MaxKeys_; }
  int32_t Number() const { return QBGetInt32(B, QB_BH_ThisBlock); }

  // Children 0..KeyCount of an interior page.
  int32_t Child(int32_t i) const {
    return QBGetInt32(B, i == 0 ? QB_IP_Child0 : QB_IP_Body + 4 * (i - 1));
  }
  void SetChild(int32_t i, int32_t block) {
    QBSetInt32(B, i == 0 ? QB_IP_Child0 : QB_IP_Body + 4 * (i - 1), block);
  }
  TqbInt64 Ref(int32_t i) const { return QBGetInt64(B, RefsOff_ + 8 * i); }
  const uint8_t* Key(int32_t i) const { return B + KeysOff_ + KeyLength() * i; }
  void SetEntry(int32_t i, const void* key, TqbInt64 ref) {
    QBSetInt64(B, RefsOff_ + 8 * i, ref);
    if (!RefsOnly_) std::memcpy(B + KeysOff_ + KeyLength_ * i, key, static_cast<size_t>(KeyLength_));
  }

  // Copies `count` entries (reference and key) from src[from] to this[to];
  // the ranges may overlap inside one page.
  void CopyEntries(int32_t to, const TqbIndexPage& src, int32_t from, int32_t count) {
    if (count <= 0) return;
    std::memmove(B + RefsOff_ + 8 * to, src.B + src.RefsOff_ + 8 * from, 8 * static_cast<size_t>(count));
    if (!RefsOnly_)
      std::memmove(B + KeysOff_ + KeyLength_ * to, src.B + src.KeysOff_ + src.KeyLength_ * from,
                   static_cast<size_t>(KeyLength_) * count);
  }
  void CopyEntry(int32_t to, const TqbIndexPage& src, int32_t from) { CopyEntries(to, src, from, 1); }
  // Copies `count` child numbers from src's child `from` to this page's
  // child `to`, in the order that keeps overlapping ranges intact.
  void CopyChildren(int32_t to, const TqbIndexPage& src, int32_t from, int32_t count) {
    if (count <= 0) return;
    if (B == src.B && to > from) {
      for (int32_t k = count - 1; k >= 0; --k) SetChild(to + k, src.Child(from + k));
    } else {
      for (int32_t k = 0; k < count; ++k) SetChild(to + k, src.Child(from + k));
    }
  }

 private:
  int32_t QBGetInt16(int offset) const {
    uint16_t v;
    std::memcpy(&v, B + offset, 2);
    return v;
  }

 public:
  uint8_t* B = nullptr;

 private:
  bool Leaf_ = true;
  bool RefsOnly_ = false;
  int32_t KeyLength_ = 0;
  int32_t MaxKeys_ = 0;
  int32_t RefsOff_ = 0;
  int32_t KeysOff_ = 0;
};

// Writes the header of a new, empty page.
void QBInitIndexPage(uint8_t* block, int32_t blockSize, int32_t indexNo, int32_t keyLength,
                     bool refsOnly, bool isLeaf, int32_t level);
// True when the block is a sound page of an index with this geometry: page
// type, key length, leaf flag and level in agreement, MaxKeys as the
// geometry gives it and KeyCount within it. `level` 0 accepts any level up
// to the deepest tree a key path can hold.
//
// The page's IndexNo is not compared: it records the slot the page was made
// for, and dropping an index moves the higher slots down without rewriting
// their pages (files written elsewhere do the same), so it may be stale.
bool QBIsSoundIndexPage(const uint8_t* block, int32_t blockSize, int32_t keyLength, bool refsOnly,
                        int32_t level);
