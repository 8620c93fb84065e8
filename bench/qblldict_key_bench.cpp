// Cost of comparing composite keys and text values, beside the same work
// done by SQLite's NOCASE collation and by the raw limits (memcmp of the
// key bytes, the collator on text already in UTF-16).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unicode/ucol.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "storage/qblldict.h"
#include "storage/qblldict_collate.h"
#include "storage/qblldict_compare.h"
#include "storage/qblldict_key.h"

namespace {

constexpr int kKeys = 1024;

// Keys of an index over (Int32, ShortString 20), case-insensitive: values
// drawn so that about half the pairs tie on the number and go on to the text.
struct Workload {
  TqbDataDictionary dict;
  TqbKeyCompareData data;
  std::vector<std::vector<uint8_t>> keys;
  std::vector<int32_t> numbers;
  std::vector<std::string> texts;

  Workload() {
    dict.AddField("N", "", qbtInt32, 0, 0, false);
    dict.AddField("S", "", qbtShortString, 20, 0, false);
    const int32_t fields[] = {0, 1};
    dict.AddIndex("K", "", 0, 2, fields, nullptr, true, true, true);
    dict.CheckValid();
    dict.BindIndexHelpers();
    data.KeyLength = dict.IndexKeyLength(1);
    data.Dictionary = &dict;
    data.IndexNo = 1;
    data.CaseInsensitive = true;
    std::mt19937 random(7);
    std::vector<uint8_t> record(dict.RecordLength());
    for (int i = 0; i < kKeys; ++i) {
      const int32_t n = static_cast<int32_t>(random() % 2);
      std::string s = "Customer ";
      for (int c = 0; c < 8; ++c) s += static_cast<char>('a' + random() % 26);
      dict.InitRecord(record.data());
      dict.SetRecordField(0, record.data(), &n);
      uint8_t value[21] = {static_cast<uint8_t>(s.size())};
      std::memcpy(value + 1, s.data(), s.size());
      dict.SetRecordField(1, record.data(), value);
      std::vector<uint8_t> key(data.KeyLength);
      QBBuildCompositeKey(dict, 1, record.data(), key.data());
      keys.push_back(key);
      numbers.push_back(n);
      texts.push_back(s);
    }
  }
};

Workload& Shared() {
  static Workload w;
  return w;
}

void BM_CompositeKeyCompare(benchmark::State& state) {
  Workload& w = Shared();
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        QBKeyCompareComposite(w.keys[i].data(), w.keys[(i + 1) % kKeys].data(), w.data));
    i = (i + 1) % kKeys;
  }
}
BENCHMARK(BM_CompositeKeyCompare);

// The same order by SQLite's NOCASE collation on the same values.
void BM_SQLiteNocaseCompare(benchmark::State& state) {
  Workload& w = Shared();
  int i = 0;
  for (auto _ : state) {
    const int j = (i + 1) % kKeys;
    int r = w.numbers[i] < w.numbers[j] ? -1 : (w.numbers[i] > w.numbers[j] ? 1 : 0);
    if (r == 0) {
      const auto& a = w.texts[i];
      const auto& b = w.texts[j];
      r = sqlite3_strnicmp(a.c_str(), b.c_str(), static_cast<int>(std::min(a.size(), b.size())));
      if (r == 0) r = a.size() < b.size() ? -1 : (a.size() > b.size());
    }
    benchmark::DoNotOptimize(r);
    i = j;
  }
}
BENCHMARK(BM_SQLiteNocaseCompare);

// The floor: comparing the key bytes without looking at their meaning.
void BM_RawKeyMemcmp(benchmark::State& state) {
  Workload& w = Shared();
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        std::memcmp(w.keys[i].data(), w.keys[(i + 1) % kKeys].data(), w.keys[i].size()));
    i = (i + 1) % kKeys;
  }
}
BENCHMARK(BM_RawKeyMemcmp);

// Locale comparison of narrow text: code-page conversion plus collation,
// beside the collator alone on text already converted.
void BM_LocaleShortAnsiCompare(benchmark::State& state) {
  Workload& w = Shared();
  QBSetCollationLocale("en_US");
  int i = 0;
  for (auto _ : state) {
    const uint8_t* a = w.keys[i].data() + 4;
    const uint8_t* b = w.keys[(i + 1) % kKeys].data() + 4;
    benchmark::DoNotOptimize(QBCompareFieldValues(a, b, qbtShortAnsiStr, true, 21));
    i = (i + 1) % kKeys;
  }
}
BENCHMARK(BM_LocaleShortAnsiCompare);

void BM_CollatorOnUtf16(benchmark::State& state) {
  Workload& w = Shared();
  std::vector<std::u16string> wide;
  for (const auto& s : w.texts) wide.emplace_back(s.begin(), s.end());
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open("en_US", &status);
  ucol_setStrength(collator, UCOL_SECONDARY);
  int i = 0;
  for (auto _ : state) {
    const auto& a = wide[i];
    const auto& b = wide[(i + 1) % kKeys];
    benchmark::DoNotOptimize(ucol_strcoll(collator, reinterpret_cast<const UChar*>(a.data()),
                                          static_cast<int32_t>(a.size()),
                                          reinterpret_cast<const UChar*>(b.data()),
                                          static_cast<int32_t>(b.size())));
    i = (i + 1) % kKeys;
  }
  ucol_close(collator);
}
BENCHMARK(BM_CollatorOnUtf16);

}  // namespace

BENCHMARK_MAIN();
