/*
 * Compares text in one locale's collation order through ICU. The locale comes from the environment
 * on first use, or from QBSetCollationLocale. Each install builds a pair of collators and
 * publishes it through an atomic pointer, so comparisons read it without the mutex while installs
 * take the mutex. Narrow text is widened to UTF-16 first, and every answer is reduced to -1, 0 or
 * 1.
 */
#include "qblldict_collate.h"

#include <unicode/ucol.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "qbcodepage.h"

namespace {

// One locale's pair of collators: exact (tertiary strength, case counts) and
// case-blind (secondary strength: accents still count, case does not).
struct TCollators {
  std::string locale;
  UCollator* exact = nullptr;
  UCollator* noCase = nullptr;
  // Closes only the collators that were opened, so a pair that MakeCollators drops half-built
  // still frees what it got.
  ~TCollators() {
    if (exact) ucol_close(exact);
    if (noCase) ucol_close(noCase);
  }
};

// Every pair ever made stays alive until exit, so a comparison running on
// another thread while the locale is switched never sees a freed collator.
std::mutex gMutex;
std::vector<std::unique_ptr<TCollators>> gMade;
// Stays null until the first Current or QBSetCollationLocale; stores use release and loads use
// acquire, so a reader sees a fully set-up pair.
std::atomic<const TCollators*> gCurrent{nullptr};

// "de_DE.UTF-8@euro" -> "de_DE"; "C", "POSIX" and nothing -> the root order.
std::string IcuLocaleName(std::string_view posix) {
  // With neither '.' nor '@' present, find_first_of gives npos and the whole name is kept.
  std::string name(posix.substr(0, posix.find_first_of(".@")));
  if (name.empty() || name == "C" || name == "POSIX") return "root";
  return name;
}

std::string EnvironmentLocale() {
  // LC_ALL wins over LC_COLLATE, which wins over LANG; unset or empty variables are skipped.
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
  // Returning here drops `made`, whose destructor closes any collator already opened.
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
  auto made = MakeCollators(locale);
  if (!made) return false;
  gCurrent.store(made.get(), std::memory_order_release);
  gMade.push_back(std::move(made));
  return true;
}

const TCollators& Current() {
  if (const TCollators* c = gCurrent.load(std::memory_order_acquire)) return *c;
  std::lock_guard lock(gMutex);
  // Checked again under the mutex so that only one thread installs. A locale ICU cannot open falls
  // back to the root order.
  if (!gCurrent.load(std::memory_order_acquire) && !Install(EnvironmentLocale())) Install("root");
  return *gCurrent.load(std::memory_order_acquire);
}

int Sign(UCollationResult r) { return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0); }

}  // namespace

bool QBSetCollationLocale(std::string_view name) {
  std::lock_guard lock(gMutex);
  // An empty name re-reads the environment. On failure the answer is false and the current pair
  // stays in use.
  return Install(name.empty() ? EnvironmentLocale() : IcuLocaleName(name));
}

std::string QBCollationLocale() { return Current().locale; }

int QBCompareLocaleUtf16(const char16_t* a, size_t aLength, const char16_t* b, size_t bLength,
                         bool caseInsensitive) {
  const TCollators& c = Current();
  // The case-blind collator makes "abc" and "ABC" compare 0, while "e" and "é" still differ.
  return Sign(ucol_strcoll(caseInsensitive ? c.noCase : c.exact, reinterpret_cast<const UChar*>(a),
                           static_cast<int32_t>(aLength), reinterpret_cast<const UChar*>(b),
                           static_cast<int32_t>(bLength)));
}

int QBCompareLocaleNarrow(const char* a, size_t aLength, const char* b, size_t bLength,
                          bool caseInsensitive) {
  // Both sides are widened into fresh strings on every call.
  const std::u16string wa = QBNarrowToUtf16(std::string_view(a, aLength));
  const std::u16string wb = QBNarrowToUtf16(std::string_view(b, bLength));
  return QBCompareLocaleUtf16(wa.data(), wa.size(), wb.data(), wb.size(), caseInsensitive);
}
