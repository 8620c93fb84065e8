#pragma once
// The part of the consistency check that walks one index tree.
#include <cstdint>
#include <functional>
#include <vector>

#include "storage/qbtbcheck.h"
#include "storage/qblldict_key.h"
#include "storage/qbsrbase_release.h"

// A block held for reading for as long as the object lives.
class TqbCheckBlock {
 public:
  TqbCheckBlock(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t block);
  ~TqbCheckBlock() { if (B) Release_.Release(B); }
  TqbCheckBlock(const TqbCheckBlock&) = delete;
  TqbCheckBlock& operator=(const TqbCheckBlock&) = delete;
  uint8_t* B = nullptr;

 private:
  TqbReleaseMethod Release_;
};

// What owns each block, so that a block reached twice is noticed.
enum class TqbBlockOwner : uint8_t { None, Header, FreeChain, Data, Stream, IndexHeader, IndexPage };

struct TqbTreeCheckResult {
  int32_t Pages = 0;
  int32_t Keys = 0;
  // Sum of QBCheckEntryHash over the entries: equal multisets of entries
  // give equal sums, whatever their order, in constant memory.
  uint64_t EntryHash = 0;
};

// The hash of one entry: its reference and `keyLength` key bytes.
uint64_t QBCheckEntryHash(TqbInt64 ref, const uint8_t* key, int32_t keyLength);

// Receives each entry of a tree, in tree order.
using TqbCheckEntryVisitor = std::function<void(int32_t block, int32_t position, TqbInt64 ref,
                                                const uint8_t* key)>;

// Walks the tree of slot `indexNo` from `root`, reporting into `problems`.
// `owners` has one entry per block of the file.
TqbTreeCheckResult QBCheckTree(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t indexNo,
                               int32_t root, int32_t keyLength, uint8_t flags,
                               TqbKeyCompareFunc compare, const TqbKeyCompareData* compareData,
                               std::vector<TqbBlockOwner>& owners,
                               std::vector<TqbCheckProblem>& problems,
                               const TqbCheckEntryVisitor* visit);

// The compare routine and data of an index, when its order can be checked.
bool QBCheckCompareOf(const TqbDataDictionary* dictionary, int32_t indexNo, uint8_t flags,
                      int32_t keyLength, TqbKeyCompareFunc& compare, TqbKeyCompareData& data);
