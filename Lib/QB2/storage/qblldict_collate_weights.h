#pragma once
// Collation weights of a fixed set of characters (a code page's 256, or the
// first UTF-16 units), read once from the collator itself, so that the
// common key comparison needs no collator call.
//
// Text made only of table characters compares level by level as the
// collator does: the sequence of non-zero primary weights, then secondary,
// then tertiary (case), the end of a text below every weight. That is exact
// because every table character's weights are fixed, whatever stands next
// to it. A character stays out of the table when it can move under
// normalisation (combining marks) or has more than kMaxElements collation
// elements. Characters of contraction and prefix rules ("ch", the middle dot
// after "l") are in it with the neighbours that make the rule apply: text
// where such a pair stands side by side goes to the collator. Expanding
// characters with fixed elements ("ae", sharp s, accented letters) are in it.
//
// The table refuses to exist (Make returns nullptr) for collator settings it
// does not model: shifted punctuation, backwards accents, case first, a case
// level, numeric order, script reordering, or a check against the collator
// over every pair of table characters that finds a difference.
//
// Immutable once made: thread-safe.
#include <unicode/ucol.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class TqbCollationWeights {
 public:
  static constexpr int kUndecided = 2;
  static constexpr int kMaxElements = 4;
  static constexpr int kMaxFollowers = 4;

  // chars[i] is the character of table index i. exact has tertiary
  // strength, noCase secondary; both of one locale.
  static std::unique_ptr<TqbCollationWeights> Make(const UCollator* exact, const UCollator* noCase,
                                                    const char16_t* chars, size_t count);

  // -1, 0 or 1, or kUndecided when some character is not in the table and
  // the collator must decide. Bytes index the table directly.
  int CompareBytes(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength,
                   bool caseInsensitive) const;
  // UTF-16 units index the table by value (a table made for chars[i] == i).
  int CompareUnits(const char16_t* a, size_t aLength, const char16_t* b, size_t bLength,
                   bool caseInsensitive) const;

  // Whether table index i has fixed weights (for tests).
  bool Covers(size_t i) const { return i < Entries_.size() && Entries_[i].Fixed; }
  size_t Size() const { return Entries_.size(); }

 private:
  // One character's non-zero weights per level, in collation element order.
  struct TEntry {
    bool Fixed = false;
    uint8_t Count[3] = {};
    // Table indexes of the characters that, right after this one, make a
    // contraction or prefix rule apply: the collator decides such text.
    uint8_t FollowerCount = 0;
    uint16_t Followers[kMaxFollowers] = {};
    uint32_t Weight[3][kMaxElements] = {};
  };

  template <class C, class IndexOf>
  int Compare(const C* a, size_t aLength, const C* b, size_t bLength, bool caseInsensitive,
              IndexOf indexOf) const;
  template <class C, class IndexOf>
  int CompareLevel(int level, const C* a, size_t aLength, const C* b, size_t bLength,
                   IndexOf indexOf) const;
  bool AgreesWithCollator(const UCollator* exact, const UCollator* noCase, const char16_t* chars) const;

  std::vector<TEntry> Entries_;
};
