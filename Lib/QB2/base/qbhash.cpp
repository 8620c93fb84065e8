/*
 * Implements the chained hash table: every lookup, insertion and removal finds its chain through
 * BucketOf. AddKey and RemoveKey may call Resize. Values leave only through Dispose, which runs
 * after their node is unlinked and counted down.
 */
#include "base/qbhash.h"

#include <algorithm>

size_t TqbBaseHashTable::BucketsBeyondTable(size_t count) {
  // Past the prime table the count is 2*count+1, moved to 2*count+3 when that divides by 3. For
  // example, count 9 gives 19, while count 10 gives 21, which divides by 3, so 23.
  const size_t n = 2 * count + 1;
  return n % 3 == 0 ? 2 * count + 3 : n;
}

TqbBaseHashTable::TqbBaseHashTable(int sizeIndex, bool canShrink)
    : CanShrink(canShrink),
      initialIndex_(std::clamp(sizeIndex, 0, MaxSizeIndex)),
      sizeIndex_(initialIndex_),
      bucketCount_(BucketTable[initialIndex_]),
      buckets_(new TNode*[bucketCount_]()) {}

TqbBaseHashTable::~TqbBaseHashTable() { Clear(); }

void TqbBaseHashTable::Clear() {
  for (size_t b = 0; b < bucketCount_; ++b) {
    TNode* node = buckets_[b];
    buckets_[b] = nullptr;
    while (node != nullptr) {
      TNode* next = node->Next;
      void* value = node->Value;
      delete node;
      --count_;
      Dispose(value);
      node = next;
    }
  }
}

bool TqbBaseHashTable::FindKey(uint64_t key, void*& value) const {
  for (const TNode* node = buckets_[BucketOf(key)]; node != nullptr; node = node->Next) {
    if (node->Key == key) {
      value = node->Value;
      return true;
    }
  }
  return false;
}

bool TqbBaseHashTable::AddKey(uint64_t key, void* value) {
  TNode*& head = buckets_[BucketOf(key)];
  for (const TNode* node = head; node != nullptr; node = node->Next)
    if (node->Key == key) return false;
  head = new TNode{key, value, head};
  ++count_;
  // Growth is checked after the insertion. With 59 buckets the 237th entry exceeds 4*59=236 and
  // moves the table to 127 buckets.
  if (count_ > 4 * bucketCount_) {
    if (sizeIndex_ < MaxSizeIndex)
      Resize(sizeIndex_ + 1, BucketTable[sizeIndex_ + 1]);
    else
      Resize(MaxSizeIndex + 1, BucketsBeyondTable(count_));
  }
  return true;
}

bool TqbBaseHashTable::RemoveKey(uint64_t key) {
  for (TNode** link = &buckets_[BucketOf(key)]; *link != nullptr; link = &(*link)->Next) {
    TNode* node = *link;
    if (node->Key != key) continue;
    *link = node->Next;
    void* value = node->Value;
    delete node;
    --count_;
    // For example, a table created at index 0 that grew to 127 buckets steps back to 59 once count
    // falls to 21 (6*21=126 < 127). It never steps back while count is 10 or less.
    if (CanShrink && count_ > 10 && 6 * count_ < bucketCount_ && sizeIndex_ > initialIndex_)
      Resize(sizeIndex_ - 1, BucketTable[sizeIndex_ - 1]);
    // Last, so that a dispose handler sees a consistent table.
    Dispose(value);
    return true;
  }
  return false;
}

void TqbBaseHashTable::Resize(int sizeIndex, size_t bucketCount) {
  // The new array is filled completely before it replaces buckets_. Old nodes are relinked rather
  // than copied, so no node is allocated or freed here.
  std::unique_ptr<TNode*[]> buckets(new TNode*[bucketCount]());
  for (size_t b = 0; b < bucketCount_; ++b) {
    for (TNode* node = buckets_[b]; node != nullptr;) {
      TNode* next = node->Next;
      TNode*& head = buckets[static_cast<size_t>(node->Key % bucketCount)];
      node->Next = head;
      head = node;
      node = next;
    }
  }
  buckets_ = std::move(buckets);
  bucketCount_ = bucketCount;
  sizeIndex_ = sizeIndex;
}
