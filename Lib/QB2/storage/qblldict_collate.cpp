#include "storage/qblldict_collate.h"

#include <unicode/ucnv.h>
#include <unicode/ucol.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "base/qbcodepage.h"
#include "storage/qblldict_collate_weights.h"

namespace {

// UTF-16 text below this unit (Latin-1 and Latin Extended-A) compares
// through a weight table.
constexpr char16_t kWideTableUnits = 0x180;

// One locale's pair of collators: exact (tertiary strength, case counts) and
// case-blind (secondary strength: accents still count, case does not), and
// the weight tables made from them on first use (nullptr where the locale's
// settings rule a table out).
struct TCollators {
  std::string locale;
  UCollator* exact = nullptr;
  UCollator* noCase = nullptr;

  std::once_flag wideMade;
  std::unique_ptr<TqbCollationWeights> wide;
  // One table per code page; guarded by narrowMutex, entries never removed.
  std::mutex narrowMutex;
  std::vector<std::pair<std::string, std::unique_ptr<TqbCollationWeights>>> narrow;

  const TqbCollationWeights* Wide() {
    std::call_once(wideMade, [this] {
      char16_t units[kWideTableUnits];
      for (char16_t c = 0; c < kWideTableUnits; ++c) units[c] = c;
      wide = TqbCollationWeights::Make(exact, noCase, units, kWideTableUnits);
    });
    return wide.get();
  }
  const TqbCollationWeights* Narrow(const std::string& codePage, const char16_t (&map)[256]) {
    std::lock_guard lock(narrowMutex);
    for (const auto& [name, table] : narrow)
      if (name == codePage) return table.get();
    narrow.emplace_back(codePage, TqbCollationWeights::Make(exact, noCase, map, 256));
    return narrow.back().second.get();
  }

  ~TCollators() {
    if (exact) ucol_close(exact);
    if (noCase) ucol_close(noCase);
  }
};

// Every pair ever made stays alive until exit, so a comparison running on
// another thread while the locale is switched never sees a freed collator.
std::mutex gMutex;
std::vector<std::unique_ptr<TCollators>> gMade;
std::atomic<TCollators*> gCurrent{nullptr};

// "de_DE.UTF-8@euro" -> "de_DE"; "C", "POSIX" and nothing -> the root order.
std::string IcuLocaleName(std::string_view posix) {
  std::string name(posix.substr(0, posix.find_first_of(".@")));
  if (name.empty() || name == "C" || name == "POSIX") return "root";
  return name;
}

std::string EnvironmentLocale() {
  for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) return IcuLocaleName(value);
  }
  return "root";
}

std::unique_ptr<TCollators> MakeCollators(const std::string& locale) {
  auto made = std::make_unique<TCollators>();
  made->locale = locale;
  UErrorCode status = U_ZERO_ERROR;
  made->exact = ucol_open(locale.c_str(), &status);
  if (U_FAILURE(status)) return nullptr;
  ucol_setStrength(made->exact, UCOL_TERTIARY);
  status = U_ZERO_ERROR;
  made->noCase = ucol_open(locale.c_str(), &status);
  if (U_FAILURE(status)) return nullptr;
  ucol_setStrength(made->noCase, UCOL_SECONDARY);
  return made;
}

// Caller holds gMutex.
bool Install(const std::string& locale) {
  // A locale chosen before keeps its collators and the tables made for them.
  for (const auto& made : gMade)
    if (made->locale == locale) {
      gCurrent.store(made.get(), std::memory_order_release);
      return true;
    }
  auto made = MakeCollators(locale);
  if (!made) return false;
  gCurrent.store(made.get(), std::memory_order_release);
  gMade.push_back(std::move(made));
  return true;
}

TCollators& Current() {
  if (TCollators* c = gCurrent.load(std::memory_order_acquire)) return *c;
  std::lock_guard lock(gMutex);
  if (!gCurrent.load(std::memory_order_acquire) && !Install(EnvironmentLocale())) Install("root");
  return *gCurrent.load(std::memory_order_acquire);
}

int Sign(UCollationResult r) { return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0); }

}  // namespace

bool QBSetCollationLocale(std::string_view name) {
  std::lock_guard lock(gMutex);
  return Install(name.empty() ? EnvironmentLocale() : IcuLocaleName(name));
}

std::string QBCollationLocale() { return Current().locale; }

int QBCompareLocaleUtf16(const char16_t* a, size_t aLength, const char16_t* b, size_t bLength,
                         bool caseInsensitive) {
  // Equal texts are equal under every collation: the common case of a
  // shared leading key field costs no collator call.
  if (aLength == bLength && (aLength == 0 || std::memcmp(a, b, aLength * sizeof(char16_t)) == 0)) return 0;
  TCollators& c = Current();
  if (const TqbCollationWeights* weights = c.Wide()) {
    const int r = weights->CompareUnits(a, aLength, b, bLength, caseInsensitive);
    if (r != TqbCollationWeights::kUndecided) return r;
  }
  return Sign(ucol_strcoll(caseInsensitive ? c.noCase : c.exact, reinterpret_cast<const UChar*>(a),
                           static_cast<int32_t>(aLength), reinterpret_cast<const UChar*>(b),
                           static_cast<int32_t>(bLength)));
}

namespace {

// Single-byte code pages (the usual case) convert through a 256-entry table
// made once per code page and thread, from the same conversion as every
// other narrow text; others go through the converter each time.
struct TByteTable {
  std::string codePage;
  uint64_t generation = 0;  // of the code page setting the table was made for
  bool singleByte = false;
  char16_t map[256] = {};
  // The weights of the code page's characters under `collators`; owned by
  // them.
  const TCollators* collators = nullptr;
  const TqbCollationWeights* weights = nullptr;
};

const TByteTable& ByteTable() {
  thread_local TByteTable table;
  thread_local bool made = false;
  // Comparisons run per key: the generation spares them the setting's lock
  // and a copy of its name while the code page stays.
  const uint64_t generation = QBCodePageGeneration();
  TCollators& collators = Current();
  if (made && table.generation == generation && table.collators == &collators) return table;
  std::string codePage = QBCodePage();
  table.generation = generation;
  if (made && table.codePage == codePage) {
    table.collators = &collators;
    table.weights = table.singleByte ? collators.Narrow(table.codePage, table.map) : nullptr;
    return table;
  }
  table.codePage = std::move(codePage);
  table.singleByte = false;
  UErrorCode status = U_ZERO_ERROR;
  if (UConverter* converter = ucnv_open(table.codePage.c_str(), &status)) {
    table.singleByte = U_SUCCESS(status) && ucnv_getMaxCharSize(converter) == 1;
    ucnv_close(converter);
  }
  for (int b = 0; table.singleByte && b < 256; ++b) {
    const char byte = static_cast<char>(b);
    const std::u16string unit = QBNarrowToUtf16(std::string_view(&byte, 1));
    if (unit.size() != 1) table.singleByte = false;
    else table.map[b] = unit[0];
  }
  table.collators = &collators;
  table.weights = table.singleByte ? collators.Narrow(table.codePage, table.map) : nullptr;
  made = true;
  return table;
}

}  // namespace

int QBCompareLocaleNarrow(const char* a, size_t aLength, const char* b, size_t bLength,
                          bool caseInsensitive) {
  if (aLength == bLength && (aLength == 0 || std::memcmp(a, b, aLength) == 0)) return 0;
  const TByteTable& table = ByteTable();
  if (table.weights) {
    const int r = table.weights->CompareBytes(reinterpret_cast<const uint8_t*>(a), aLength,
                                              reinterpret_cast<const uint8_t*>(b), bLength, caseInsensitive);
    if (r != TqbCollationWeights::kUndecided) return r;
  }
  constexpr size_t kStack = 256;
  if (table.singleByte && aLength <= kStack && bLength <= kStack) {
    char16_t wa[kStack], wb[kStack];
    for (size_t i = 0; i < aLength; ++i) wa[i] = table.map[static_cast<uint8_t>(a[i])];
    for (size_t i = 0; i < bLength; ++i) wb[i] = table.map[static_cast<uint8_t>(b[i])];
    return QBCompareLocaleUtf16(wa, aLength, wb, bLength, caseInsensitive);
  }
  const std::u16string wa = QBNarrowToUtf16(std::string_view(a, aLength));
  const std::u16string wb = QBNarrowToUtf16(std::string_view(b, bLength));
  return QBCompareLocaleUtf16(wa.data(), wa.size(), wb.data(), wb.size(), caseInsensitive);
}
