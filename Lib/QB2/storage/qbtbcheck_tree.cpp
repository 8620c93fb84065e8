/*
 * Walks one index tree depth-first from its root, checking each page's number, signature, header,
 * level and fill, and marking it in the owners vector that the caller shares, so that a page
 * reached twice is reported instead of walked again. Entries come out in key order; each is
 * compared with the one before it, across page boundaries, under the index's compare routine, and
 * its hash is added to a sum the caller can set against a sum built from the records.
 * QBCheckCompareOf chooses that routine from the index flags and the dictionary.
 */
#include "storage/qbtbcheck_tree.h"

#include <cstring>
#include <string>

#include "base/qbllexcp.h"
#include "storage/qblldict.h"
#include "storage/qbtbbase.h"
#include "storage/qbtbindx_page.h"
#include "storage/qbtbindx_path.h"

TqbCheckBlock::TqbCheckBlock(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t block) {
  B = QBBMGetBlock(fileInfo, trans, block, false, Release_);
}

bool QBCheckCompareOf(const TqbDataDictionary* dictionary, int32_t indexNo, uint8_t flags,
                      int32_t keyLength, TqbKeyCompareFunc& compare, TqbKeyCompareData& data) {
  // Resetting the data keeps fields set for an earlier index from carrying over.
  data = TqbKeyCompareData{};
  data.KeyLength = keyLength;
  data.IndexNo = indexNo;
  // Indexes that hold only references are ordered by reference and need no dictionary.
  if (flags & QB_IX_FLAG_REFS) {
    compare = &QBKeyCompareRefs;
    return true;
  }
  // A composite order is used only when the dictionary knows the index and its key length matches
  // the tree's; otherwise false leaves order unchecked.
  if (dictionary == nullptr || indexNo >= dictionary->IndexCount() ||
      dictionary->IndexFieldCount(indexNo) <= 0 || dictionary->IndexKeyLength(indexNo) != keyLength)
    return false;
  compare = &QBKeyCompareComposite;
  data.Dictionary = dictionary;
  data.Ascend = dictionary->IndexAscend(indexNo);
  data.CaseInsensitive = dictionary->IndexCaseInsensitive(indexNo);
  return true;
}

uint64_t QBCheckEntryHash(TqbInt64 ref, const uint8_t* key, int32_t keyLength) {
  // FNV-1a over the bytes, then a finaliser that spreads every bit, so that
  // sums of different multisets collide only by chance.
  uint64_t h = 0xCBF29CE484222325ull;
  // The reference is hashed as 8 bytes, low byte first, so a value gives the same hash on any
  // host; the sum of these hashes does not depend on the order of entries.
  const uint64_t r = ref.AsU64();
  for (int i = 0; i < 8; ++i) h = (h ^ ((r >> (8 * i)) & 0xFF)) * 0x100000001B3ull;
  for (int32_t i = 0; i < keyLength; ++i) h = (h ^ key[i]) * 0x100000001B3ull;
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 31);
}

namespace {

class TreeWalk {
 public:
  TreeWalk(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t indexNo, int32_t keyLength,
           uint8_t flags, TqbKeyCompareFunc compare, const TqbKeyCompareData* compareData,
           std::vector<TqbBlockOwner>& owners, std::vector<TqbCheckProblem>& problems,
           const TqbCheckEntryVisitor* visit)
      : Fi_(fileInfo), Trans_(trans), Ix_(indexNo), KeyLength_(keyLength),
        RefsOnly_((flags & QB_IX_FLAG_REFS) != 0), Dups_((flags & QB_IX_FLAG_DUPS) != 0),
        Compare_(compare), Data_(compareData), Owners_(owners), Problems_(problems),
        Visit_(visit) {}

  // `level` 0 for the root (any level); `from` names the parent in messages.
  void Walk(int32_t block, int32_t level, int32_t from, int32_t fromPos) {
    const std::string what = "index " + std::to_string(Ix_) + ": ";
    // Block 0 is the file header, so a child below 1 is outside the file just as one past
    // UsedBlocks is.
    if (block < 1 || block >= Fi_->UsedBlocks) {
      Report(from, fromPos, what + "child block " + std::to_string(block) + " is outside the file");
      return;
    }
    if (Owners_[block] != TqbBlockOwner::None) {
      Report(from, fromPos, what + "page " + std::to_string(block) +
                                " is reached a second time (cycle or shared page)");
      return;
    }
    // The page is marked before its contents are checked, so a damaged page still counts as
    // reached.
    Owners_[block] = TqbBlockOwner::IndexPage;
    TqbCheckBlock page(Fi_, Trans_, block);
    const uint8_t* b = page.B;
    if (QBGetUInt32(b, QB_BH_Signature) != QB_SIG_INDEX || QBGetInt32(b, QB_BH_ThisBlock) != block) {
      Report(block, -1, what + "page has no index signature or names another block");
      return;
    }
    if (!QBIsSoundIndexPage(b, Fi_->BlockSize, KeyLength_, RefsOnly_, level)) {
      Report(block, -1, what + "page header is damaged (type " + std::to_string(b[QB_IP_PageType]) +
                            ", level " + std::to_string(b[QB_IP_Level]) + ", keys " +
                            std::to_string(QBGetInt32(b, QB_IP_KeyCount)) + ", max " +
                            std::to_string(QBGetInt32(b, QB_IP_MaxKeys)) + ")");
      return;
    }
    TqbIndexPage p(page.B);
    ++Result.Pages;
    const int32_t n = p.KeyCount();
    // An interior root may be left with no entries and one child by a
    // delete that merged below it and then found nothing; a leaf root with
    // no entries is never kept.
    if (level == 0 && n == 0 && p.IsLeaf()) Report(block, -1, what + "root page holds no entries");
    if (p.IsLeaf() && p.Child(0) != -1)
      Report(block, -1, what + "leaf's child 0 is " + std::to_string(p.Child(0)) + ", not -1");
    // Only non-root pages must hold between Half and MaxKeys entries.
    if (level != 0 && (n < p.Half() || n > p.MaxKeys()))
      Report(block, -1, what + "page holds " + std::to_string(n) + " entries, outside " +
                            std::to_string(p.Half()) + ".." + std::to_string(p.MaxKeys()));
    // Child i is walked before entry i and the last child after every entry, which gives the
    // entries in key order.
    for (int32_t i = 0; i <= n; ++i) {
      if (!p.IsLeaf()) Walk(p.Child(i), p.Level() - 1, block, i);
      if (i < n) Visit(block, i, p);
    }
  }

  TqbTreeCheckResult Result;

 private:
  void Visit(int32_t block, int32_t i, const TqbIndexPage& p) {
    ++Result.Keys;
    const uint8_t* key = p.Key(i);
    const TqbInt64 ref = p.Ref(i);
    // Without a compare routine order is not checked, but entries are still counted and hashed.
    if (HasPrev_ && Compare_ != nullptr) {
      int c = Compare_(Prev_.data(), key, *Data_);
      // In an index with duplicates, equal keys must rise by reference; equal key and reference is
      // a repeat.
      if (c == 0 && Dups_) {
        c = PrevRef_.AsU64() < ref.AsU64() ? -1 : (PrevRef_.AsU64() > ref.AsU64() ? 1 : 0);
      }
      if (c >= 0)
        Report(block, i, "index " + std::to_string(Ix_) +
                             (c == 0 ? ": entry repeats the one before it"
                                     : ": entry is out of order"));
    }
    // The key is copied because the next entry may come from a page read later.
    Prev_.assign(key, key + KeyLength_);
    PrevRef_ = ref;
    HasPrev_ = true;
    Result.EntryHash += QBCheckEntryHash(ref, key, p.KeyLength());
    if (Visit_ != nullptr) (*Visit_)(block, i, ref, key);
  }

  void Report(int32_t block, int32_t pos, std::string text) {
    Problems_.push_back({block, pos, std::move(text)});
  }

  TbtdFileInfo* Fi_;
  const TqbTransInfo* Trans_;
  int32_t Ix_;
  int32_t KeyLength_;
  bool RefsOnly_;
  bool Dups_;
  TqbKeyCompareFunc Compare_;
  const TqbKeyCompareData* Data_;
  std::vector<TqbBlockOwner>& Owners_;
  std::vector<TqbCheckProblem>& Problems_;
  const TqbCheckEntryVisitor* Visit_;
  std::vector<uint8_t> Prev_;
  TqbInt64 PrevRef_;
  bool HasPrev_ = false;
};

}  // namespace

TqbTreeCheckResult QBCheckTree(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t indexNo,
                               int32_t root, int32_t keyLength, uint8_t flags,
                               TqbKeyCompareFunc compare, const TqbKeyCompareData* compareData,
                               std::vector<TqbBlockOwner>& owners,
                               std::vector<TqbCheckProblem>& problems,
                               const TqbCheckEntryVisitor* visit) {
  TreeWalk walk(fileInfo, trans, indexNo, keyLength, flags, compare, compareData, owners, problems,
                visit);
  // Root -1 is an empty tree: no pages, no keys and a hash sum of 0.
  if (root != -1) walk.Walk(root, 0, -1, -1);
  return walk.Result;
}
