#include "storage/qblldict_collate_weights.h"

#include <unicode/uchar.h>
#include <unicode/ucoleitr.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <limits>

namespace {

constexpr size_t kNone = std::numeric_limits<size_t>::max();
constexpr int kPrimary = 0, kSecondary = 1, kTertiary = 2;

// The collator compares tertiary weights without their two case bits (case
// first and case level, which use them, are refused).
constexpr uint32_t kTertiaryMask = 0x3F3F;

// The element iterator hands out each collation element as one 32-bit value,
// followed by a continuation (tertiary bits 0xC0 set) when the element has
// more weight bytes than fit: primary 16+16 bits, secondary 8+8, tertiary
// 8+6.
bool IsContinuation(uint32_t half) { return (half & 0xC0) == 0xC0; }

struct TElement {
  uint32_t Level[3];
};

TElement Join(uint32_t first, uint32_t second) {
  const uint32_t primary = (first & 0xFFFF0000u) | (second >> 16);
  const uint32_t secondary = (((first >> 8) & 0xFF) << 8) | ((second >> 8) & 0xFF);
  const uint32_t tertiary = (((first & 0xFF) << 8) | (second & 0x3F)) & kTertiaryMask;
  return {{primary, secondary, tertiary}};
}

// The collation elements of one character; false when the iterator fails or
// hands out a continuation with nothing before it.
bool ElementsOf(const UCollator* collator, char16_t c, std::vector<TElement>& elements) {
  UErrorCode status = U_ZERO_ERROR;
  UCollationElements* it = ucol_openElements(collator, reinterpret_cast<const UChar*>(&c), 1, &status);
  if (U_FAILURE(status)) return false;
  std::vector<uint32_t> halves;
  for (;;) {
    const int32_t value = ucol_next(it, &status);
    if (U_FAILURE(status) || value == UCOL_NULLORDER) break;
    halves.push_back(static_cast<uint32_t>(value));
  }
  ucol_closeElements(it);
  if (U_FAILURE(status)) return false;
  elements.clear();
  for (size_t k = 0; k < halves.size();) {
    const uint32_t first = halves[k++];
    if (IsContinuation(first)) return false;
    uint32_t second = 0;
    if (k < halves.size() && IsContinuation(halves[k])) second = halves[k++];
    elements.push_back(Join(first, second));
  }
  return true;
}

// Settings that change how weights compare, beyond the weights themselves.
bool ModelledSettings(const UCollator* collator) {
  struct {
    UColAttribute Attribute;
    UColAttributeValue Value;
  } const wanted[] = {
      {UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE}, {UCOL_FRENCH_COLLATION, UCOL_OFF},
      {UCOL_CASE_FIRST, UCOL_OFF},                   {UCOL_CASE_LEVEL, UCOL_OFF},
      {UCOL_NUMERIC_COLLATION, UCOL_OFF},
  };
  for (const auto& w : wanted) {
    UErrorCode status = U_ZERO_ERROR;
    if (ucol_getAttribute(collator, w.Attribute, &status) != w.Value || U_FAILURE(status)) return false;
  }
  // Reordered scripts map primaries through a table the iterator does not
  // apply.
  UErrorCode status = U_ZERO_ERROR;
  const int32_t reordered = ucol_getReorderCodes(collator, nullptr, 0, &status);
  return reordered == 0;
}

// The strings of a collator's contraction rules, or with prefix rules too.
bool RuleStrings(const UCollator* collator, bool prefixes, std::vector<std::u16string>& strings) {
  UErrorCode status = U_ZERO_ERROR;
  USet* set = uset_openEmpty();
  ucol_getContractionsAndExpansions(collator, set, nullptr, prefixes, &status);
  bool ok = U_SUCCESS(status);
  const int32_t items = ok ? uset_getItemCount(set) : 0;
  std::vector<UChar> text(64);
  for (int32_t i = 0; ok && i < items; ++i) {
    UChar32 start = 0, end = 0;
    status = U_ZERO_ERROR;
    int32_t length = uset_getItem(set, i, &start, &end, text.data(), static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      text.resize(static_cast<size_t>(length) + 1);
      status = U_ZERO_ERROR;
      length = uset_getItem(set, i, &start, &end, text.data(), static_cast<int32_t>(text.size()), &status);
    }
    if (U_FAILURE(status)) ok = false;
    else if (length == 0)  // a range of single characters
      for (UChar32 c = start; c <= end && c <= 0xFFFF; ++c) strings.emplace_back(1, static_cast<char16_t>(c));
    else
      strings.emplace_back(reinterpret_cast<const char16_t*>(text.data()), static_cast<size_t>(length));
  }
  uset_close(set);
  return ok;
}

// Characters whose weights depend on their neighbours, as pairs (first,
// second) that must not stand side by side in text the table compares: a
// contraction's first two characters, and the neighbours in a prefix rule.
struct TContext {
  std::vector<std::pair<char16_t, char16_t>> Followers;  // (first, second), sorted
  std::vector<char16_t> Units;                           // sorted
};

bool ContextOf(const UCollator* collator, TContext& context) {
  std::vector<std::u16string> contractions, withPrefixes;
  if (!RuleStrings(collator, false, contractions) || !RuleStrings(collator, true, withPrefixes)) return false;
  std::sort(contractions.begin(), contractions.end());
  for (const std::u16string& s : contractions) {
    if (s.size() >= 2) context.Followers.emplace_back(s[0], s[1]);
    else context.Units.insert(context.Units.end(), s.begin(), s.end());
  }
  // A prefix rule changes its last character's weights after the prefix's
  // last one; where the prefix and the changed text meet is not told, so
  // every neighbouring pair counts.
  for (const std::u16string& s : withPrefixes) {
    if (std::binary_search(contractions.begin(), contractions.end(), s)) continue;
    if (s.size() < 2) context.Units.insert(context.Units.end(), s.begin(), s.end());
    for (size_t k = 0; k + 1 < s.size(); ++k) context.Followers.emplace_back(s[k], s[k + 1]);
  }
  std::sort(context.Units.begin(), context.Units.end());
  context.Units.erase(std::unique(context.Units.begin(), context.Units.end()), context.Units.end());
  std::sort(context.Followers.begin(), context.Followers.end());
  context.Followers.erase(std::unique(context.Followers.begin(), context.Followers.end()), context.Followers.end());
  return true;
}

}  // namespace

std::unique_ptr<TqbCollationWeights> TqbCollationWeights::Make(const UCollator* exact, const UCollator* noCase,
                                                               const char16_t* chars, size_t count) {
  if (!exact || !noCase || !ModelledSettings(exact) || !ModelledSettings(noCase)) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  if (ucol_getAttribute(exact, UCOL_STRENGTH, &status) != UCOL_TERTIARY ||
      ucol_getAttribute(noCase, UCOL_STRENGTH, &status) != UCOL_SECONDARY || U_FAILURE(status))
    return nullptr;
  TContext context;
  if (!ContextOf(exact, context)) return nullptr;

  auto made = std::unique_ptr<TqbCollationWeights>(new TqbCollationWeights);
  made->Entries_.resize(count);
  std::vector<TElement> elements;
  for (size_t i = 0; i < count; ++i) {
    const char16_t c = chars[i];
    TEntry& entry = made->Entries_[i];
    if (U16_IS_SURROGATE(c) || std::binary_search(context.Units.begin(), context.Units.end(), c)) continue;
    // A mark that normalisation could move past its neighbours.
    if (u_getIntPropertyValue(c, UCHAR_LEAD_CANONICAL_COMBINING_CLASS) != 0 || u_getCombiningClass(c) != 0)
      continue;
    if (!ElementsOf(exact, c, elements)) continue;
    bool fits = true;
    for (const TElement& e : elements)
      for (int level = kPrimary; level <= kTertiary && fits; ++level) {
        if (e.Level[level] == 0) continue;
        if (entry.Count[level] == kMaxElements) fits = false;
        else entry.Weight[level][entry.Count[level]++] = e.Level[level];
      }
    if (fits) entry.Fixed = true;
    else entry = TEntry{};
  }
  // A rule's first character keeps its own weights unless its neighbour in
  // the rule follows it. Neighbours outside the table send the text to the
  // collator anyway.
  for (size_t i = 0; i < count; ++i) {
    TEntry& entry = made->Entries_[i];
    if (!entry.Fixed) continue;
    auto first = std::lower_bound(context.Followers.begin(), context.Followers.end(), std::make_pair(chars[i], u'\0'));
    for (; first != context.Followers.end() && first->first == chars[i]; ++first)
      for (size_t j = 0; j < count; ++j) {
        if (chars[j] != first->second || !made->Entries_[j].Fixed) continue;
        if (entry.FollowerCount == kMaxFollowers) entry.Fixed = false;
        else entry.Followers[entry.FollowerCount++] = static_cast<uint16_t>(j);
      }
  }
  if (!made->AgreesWithCollator(exact, noCase, chars)) return nullptr;
  return made;
}

template <class C, class IndexOf>
int TqbCollationWeights::CompareLevel(int level, const C* a, size_t aLength, const C* b, size_t bLength,
                                      IndexOf indexOf) const {
  // The next non-zero weight of a text, 0 (below every weight) at its end.
  struct TWalk {
    const C* Text;
    size_t Length, Pos = 0;
    int Element = 0;
  };
  auto next = [&](TWalk& w) -> uint32_t {
    while (w.Pos < w.Length) {
      const TEntry& e = Entries_[indexOf(w.Text[w.Pos])];
      if (w.Element < e.Count[level]) return e.Weight[level][w.Element++];
      ++w.Pos;
      w.Element = 0;
    }
    return 0;
  };
  TWalk x{a, aLength}, y{b, bLength};
  for (;;) {
    const uint32_t wx = next(x), wy = next(y);
    if (wx != wy) return wx < wy ? -1 : 1;
    if (wx == 0) return 0;
  }
}

template <class C, class IndexOf>
int TqbCollationWeights::Compare(const C* a, size_t aLength, const C* b, size_t bLength, bool caseInsensitive,
                                 IndexOf indexOf) const {
  // Every character fixed, and no contraction begins: else the collator
  // decides.
  auto fixed = [&](const C* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      const size_t at = indexOf(text[i]);
      if (at == kNone || !Entries_[at].Fixed) return false;
      const TEntry& e = Entries_[at];
      if (e.FollowerCount && i + 1 < length) {
        const size_t next = indexOf(text[i + 1]);
        for (int f = 0; f < e.FollowerCount; ++f)
          if (e.Followers[f] == next) return false;
      }
    }
    return true;
  };
  if (!fixed(a, aLength) || !fixed(b, bLength)) return kUndecided;
  // A shared beginning has the same weights on both sides at every level, so
  // the comparison starts after it.
  const size_t shorter = std::min(aLength, bLength);
  size_t start = 0;
  while (start < shorter && a[start] == b[start]) ++start;
  a += start, b += start, aLength -= start, bLength -= start;
  const int levels = caseInsensitive ? 2 : 3;
  for (int level = kPrimary; level < levels; ++level)
    if (const int r = CompareLevel(level, a, aLength, b, bLength, indexOf)) return r;
  return 0;
}

int TqbCollationWeights::CompareBytes(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength,
                                      bool caseInsensitive) const {
  if (Entries_.size() < 256) return kUndecided;
  return Compare(a, aLength, b, bLength, caseInsensitive, [](uint8_t c) { return static_cast<size_t>(c); });
}

int TqbCollationWeights::CompareUnits(const char16_t* a, size_t aLength, const char16_t* b, size_t bLength,
                                      bool caseInsensitive) const {
  const size_t size = Entries_.size();
  return Compare(a, aLength, b, bLength, caseInsensitive,
                 [size](char16_t c) { return c < size ? static_cast<size_t>(c) : kNone; });
}

// Every pair of table characters, both strengths: a collator whose elements
// this table reads differently shows it here, and the table is not used.
bool TqbCollationWeights::AgreesWithCollator(const UCollator* exact, const UCollator* noCase,
                                             const char16_t* chars) const {
  auto sign = [](UCollationResult r) { return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0); };
  auto identity = [](size_t i) { return i; };
  for (size_t i = 0; i < Entries_.size(); ++i) {
    if (!Entries_[i].Fixed) continue;
    for (size_t j = i + 1; j < Entries_.size(); ++j) {
      if (!Entries_[j].Fixed) continue;
      const UChar* x = reinterpret_cast<const UChar*>(&chars[i]);
      const UChar* y = reinterpret_cast<const UChar*>(&chars[j]);
      for (const bool noCaseLevel : {false, true}) {
        const int expected = sign(ucol_strcoll(noCaseLevel ? noCase : exact, x, 1, y, 1));
        if (Compare(&i, 1, &j, 1, noCaseLevel, identity) != expected) return false;
      }
    }
  }
  return true;
}
