#pragma once
// Hash tables from integer keys to pointer values.
//
// Buckets are singly linked chains; the bucket of a key is the key modulo
// the bucket count. The bucket count follows a table of primes chosen by a
// size index (0 to 15): the table grows by one step when it holds more than
// 4 entries per bucket and, when shrinking is allowed, steps back (never
// below the index it was created with) once it holds fewer than one entry
// per 6 buckets. OnDispose, when set, is called with every value that
// leaves the table.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/qbllbase_portal.h"

class TqbBaseHashTable {
 public:
  static constexpr int MaxSizeIndex = 15;
  static constexpr size_t BucketTable[MaxSizeIndex + 1] = {
      59,    127,   257,    521,    1049,   2099,    4201,    8419,
      16843, 33703, 67409, 134837, 269683, 539389, 1078787, 2157587};
  // Bucket count once the table has outgrown the last size index.
  static size_t BucketsBeyondTable(size_t count);

  using TDisposeEvent = std::function<void(void* value)>;

  // sizeIndex is clamped to 0..15.
  explicit TqbBaseHashTable(int sizeIndex = 0, bool canShrink = true);
  // Every remaining value is disposed of.
  virtual ~TqbBaseHashTable();
  TqbBaseHashTable(const TqbBaseHashTable&) = delete;
  TqbBaseHashTable& operator=(const TqbBaseHashTable&) = delete;

  size_t Count() const { return count_; }
  size_t BucketCount() const { return bucketCount_; }
  // 16 once the table has grown beyond the last entry of BucketTable.
  int SizeIndex() const { return sizeIndex_; }
  int InitialSizeIndex() const { return initialIndex_; }

  // Removes every entry, disposing of the values. The bucket count stays.
  void Clear();

  // Calls f(key, value) for every entry; f must not change the table.
  template <class F>
  void ForEach(F&& f) const {
    for (size_t b = 0; b < bucketCount_; ++b)
      for (const TNode* node = buckets_[b]; node != nullptr; node = node->Next) f(node->Key, node->Value);
  }

  bool CanShrink;
  TDisposeEvent OnDispose;

 protected:
  // False (nothing changes) when the key is present.
  bool AddKey(uint64_t key, void* value);
  bool FindKey(uint64_t key, void*& value) const;
  // Removes the entry and disposes of its value; false when absent.
  bool RemoveKey(uint64_t key);

 private:
  struct TNode {
    uint64_t Key;
    void* Value;
    TNode* Next;
  };

  size_t BucketOf(uint64_t key) const { return static_cast<size_t>(key % bucketCount_); }
  void Resize(int sizeIndex, size_t bucketCount);
  void Dispose(void* value) {
    if (OnDispose) OnDispose(value);
  }

  const int initialIndex_;
  int sizeIndex_;
  size_t bucketCount_;
  // Invariant: buckets_ holds bucketCount_ chains, each node in the chain
  // of BucketOf(its key); count_ is the number of nodes; keys are unique.
  std::unique_ptr<TNode*[]> buckets_;
  size_t count_ = 0;
};

// 32-bit keys.
class TqbHash : public TqbBaseHashTable {
 public:
  using TqbBaseHashTable::TqbBaseHashTable;
  bool Add(uint32_t key, void* value) { return AddKey(key, value); }
  bool Find(uint32_t key, void*& value) const { return FindKey(key, value); }
  // The value, or nullptr when the key is absent.
  void* Find(uint32_t key) const {
    void* value = nullptr;
    FindKey(key, value);
    return value;
  }
  bool Contains(uint32_t key) const {
    void* value;
    return FindKey(key, value);
  }
  bool Remove(uint32_t key) { return RemoveKey(key); }
};

// 64-bit keys, spread over the buckets with a 64-bit modulo. A node's key
// field is 64 bits wide, so the key is kept in the node itself.
class TqbHash64 : public TqbBaseHashTable {
 public:
  using TqbBaseHashTable::TqbBaseHashTable;
  bool Add(uint64_t key, void* value) { return AddKey(key, value); }
  bool Find(uint64_t key, void*& value) const { return FindKey(key, value); }
  void* Find(uint64_t key) const {
    void* value = nullptr;
    FindKey(key, value);
    return value;
  }
  bool Contains(uint64_t key) const {
    void* value;
    return FindKey(key, value);
  }
  bool Remove(uint64_t key) { return RemoveKey(key); }
};

// The same with a portal: users take its read or write side around each use.
template <class Hash>
class TqbThreadHashOf : public Hash {
 public:
  using Hash::Hash;
  void BeginRead() { portal_.BeginRead(); }
  void EndRead() { portal_.EndRead(); }
  void BeginWrite() { portal_.BeginWrite(); }
  void EndWrite() { portal_.EndWrite(); }

 private:
  TqbReadWritePortal portal_;
};

using TqbThreadHash = TqbThreadHashOf<TqbHash>;
using TqbThreadHash64 = TqbThreadHashOf<TqbHash64>;
