// Locale text comparison against the collator itself: the weight tables that
// spare most comparisons the collator must never give another order. Every
// pair of single characters of a code page, and many random texts built to
// hit shared beginnings, case and accent variants, expanding and contracting
// characters, ignorable controls and punctuation, in several locales.
#include "storage/qblldict_collate.h"

#include <gtest/gtest.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "base/qbcodepage.h"
#include "storage/qblldict.h"
#include "storage/qblldict_collate_weights.h"
#include "storage/qblldict_key.h"

namespace {

int Sign(UCollationResult r) { return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0); }

// The collator opened straight from the library, as the reference.
class TReference {
 public:
  explicit TReference(const char* locale) {
    UErrorCode status = U_ZERO_ERROR;
    Exact_ = ucol_open(locale, &status);
    NoCase_ = ucol_open(locale, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << locale;
    ucol_setStrength(Exact_, UCOL_TERTIARY);
    ucol_setStrength(NoCase_, UCOL_SECONDARY);
  }
  ~TReference() {
    ucol_close(Exact_);
    ucol_close(NoCase_);
  }
  TReference(const TReference&) = delete;
  TReference& operator=(const TReference&) = delete;

  int Compare(const std::u16string& a, const std::u16string& b, bool caseInsensitive) const {
    return Sign(ucol_strcoll(caseInsensitive ? NoCase_ : Exact_, reinterpret_cast<const UChar*>(a.data()),
                             static_cast<int32_t>(a.size()), reinterpret_cast<const UChar*>(b.data()),
                             static_cast<int32_t>(b.size())));
  }
  const UCollator* Exact() const { return Exact_; }
  const UCollator* NoCase() const { return NoCase_; }

 private:
  UCollator* Exact_ = nullptr;
  UCollator* NoCase_ = nullptr;
};

struct TSetting {
  const char* Locale;
  const char* CodePage;
  const char* Letters;  // bytes of the code page the random texts favour
};

void PrintTo(const TSetting& s, std::ostream* os) { *os << s.Locale << " " << s.CodePage; }

// Locales with contractions (cs "ch", da "aa", es "ll" is gone but "n~"),
// expansions (de sharp s, ae), backwards accents (fr_CA), upper case first
// (da), script reordering (ru), Thai and Vietnamese marks.
const TSetting kSettings[] = {
    {"root", "windows-1252", "aAbBcCeE\xE9\xC9\xE8\xE6\xC6\xDF\xFC\xDC"},
    {"en_US", "windows-1252", "aAlLoO\xE9\xC9\xEA\xE6\xC6\xDF\xF6\xD6\xBC\xB7-' "},
    {"de_DE", "windows-1252", "aAsSuU\xE4\xC4\xF6\xDF\xFC\xDC\x9F\xFF"},
    {"sv_SE", "windows-1252", "aAoOzZ\xE5\xC5\xE4\xC4\xF6\xD6\xFC\xDC"},
    {"da_DK", "windows-1252", "aAaAeE\xE5\xC5\xE6\xC6\xF8\xD8"},
    {"fr_CA", "windows-1252", "eEcC\xE9\xE8\xEA\xCA\xE7\xC7"},
    {"es_ES", "windows-1252", "nNlLcC\xF1\xD1\xE1"},
    {"cs_CZ", "windows-1250", "cChHrRsS\xE8\xC8\xF8\xD8\x9A\x8A"},
    {"pl_PL", "windows-1250", "aAlLzZ\xB9\xA5\xB3\xA3\xBF\xAF\x9F"},
    {"ru_RU", "windows-1251", "aAzZ\xE0\xC0\xE5\xC5\xB8\xA8\xFF\xDF"},
    {"th_TH", "windows-874", "aA\xA1\xA2\xE0\xE1\xE4\xD1\xD4\xE8"},
    {"vi_VN", "windows-1258", "aAeE\xE2\xC2\xCC\xEC\xD2\xDE\xF2\xE3"},
};

// Byte texts of 0 to 7 characters, drawn mostly from the setting's letters,
// sometimes from every byte; half the pairs are one text and a small change
// of it (a case flip, a letter swapped, a character added or dropped).
class TTexts {
 public:
  TTexts(const char* letters, uint32_t seed) : Letters_(letters), Rng_(seed) {}

  std::string One() {
    std::string s(Rng_() % 8, ' ');
    for (char& c : s) c = Char();
    return s;
  }
  std::pair<std::string, std::string> Pair() {
    std::string a = One();
    if (Rng_() % 2) return {a, One()};
    std::string b = a;
    const size_t at = b.empty() ? 0 : Rng_() % b.size();
    switch (Rng_() % 4) {
      case 0:
        if (!b.empty()) b[at] = static_cast<char>(b[at] ^ 0x20);
        break;
      case 1:
        if (!b.empty()) b[at] = Char();
        break;
      case 2: b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), Char()); break;
      default:
        if (!b.empty()) b.erase(at, 1);
    }
    return {a, b};
  }

 private:
  char Char() {
    if (Rng_() % 4 == 0) return static_cast<char>(Rng_() % 256);
    return Letters_[Rng_() % Letters_.size()];
  }
  std::string Letters_;
  std::mt19937 Rng_;
};

class LocaleCompare : public ::testing::TestWithParam<TSetting> {
 protected:
  void SetUp() override {
    Before_ = QBCodePage();
    ASSERT_TRUE(QBSetCollationLocale(GetParam().Locale));
    ASSERT_TRUE(QBSetCodePage(GetParam().CodePage));
  }
  void TearDown() override {
    QBSetCodePage(Before_);
    QBSetCollationLocale("");
  }
  static int Narrow(const std::string& a, const std::string& b, bool caseInsensitive) {
    return QBCompareLocaleNarrow(a.data(), a.size(), b.data(), b.size(), caseInsensitive);
  }

 private:
  std::string Before_;
};

TEST_P(LocaleCompare, EveryPairOfCodePageCharactersOrdersAsTheCollator) {
  const TReference reference(GetParam().Locale);
  std::u16string unit(256, u'\0');
  for (int c = 0; c < 256; ++c) unit[c] = QBNarrowToUtf16(std::string(1, static_cast<char>(c)))[0];
  int differences = 0;
  for (int x = 0; x < 256; ++x)
    for (int y = 0; y < 256; ++y)
      for (const bool noCase : {false, true}) {
        const std::string a(1, static_cast<char>(x)), b(1, static_cast<char>(y));
        const int expected = reference.Compare(unit.substr(x, 1), unit.substr(y, 1), noCase);
        if (Narrow(a, b, noCase) != expected && ++differences < 10)
          ADD_FAILURE() << "bytes " << x << " and " << y << (noCase ? " without case" : "");
      }
  EXPECT_EQ(differences, 0);
}

TEST_P(LocaleCompare, RandomTextsOrderAsTheCollator) {
  const TReference reference(GetParam().Locale);
  TTexts texts(GetParam().Letters, 7);
  int differences = 0;
  for (int i = 0; i < 20000; ++i) {
    const auto [a, b] = texts.Pair();
    const std::u16string wa = QBNarrowToUtf16(a), wb = QBNarrowToUtf16(b);
    for (const bool noCase : {false, true}) {
      const int expected = reference.Compare(wa, wb, noCase);
      const int narrow = Narrow(a, b, noCase);
      const int wide = QBCompareLocaleUtf16(wa.data(), wa.size(), wb.data(), wb.size(), noCase);
      if ((narrow != expected || wide != expected) && ++differences < 10)
        ADD_FAILURE() << "'" << a << "' and '" << b << "'" << (noCase ? " without case" : "") << ": narrow "
                      << narrow << ", wide " << wide << ", collator " << expected;
    }
  }
  EXPECT_EQ(differences, 0);
}

// Through keys of a descending, case-insensitive index and an ascending
// exact one: the order flips and case drops out exactly as the collator's.
TEST_P(LocaleCompare, IndexKeysFollowTheCollator) {
  const TReference reference(GetParam().Locale);
  for (const bool ascend : {true, false})
    for (const bool noCase : {false, true}) {
      TqbDataDictionary dict;
      dict.AddField("T", "", qbtNullAnsiStr, 9, 0, false);
      const int32_t field = 0;
      dict.AddIndex("K", "", 0, 1, &field, nullptr, false, ascend, noCase);
      dict.CheckValid();
      dict.BindIndexHelpers();
      TqbKeyCompareData data;
      data.KeyLength = dict.IndexKeyLength(1);
      data.Dictionary = &dict;
      data.IndexNo = 1;
      data.Ascend = ascend;
      data.CaseInsensitive = noCase;
      data.Plan = QBMakeKeyComparePlan(dict, 1, data.KeyLength);
      auto key = [&](const std::string& text) {
        std::vector<uint8_t> record(static_cast<size_t>(dict.RecordLength()));
        dict.InitRecord(record.data());
        std::vector<char> value(static_cast<size_t>(dict.FieldLength(0)), 0);
        std::memcpy(value.data(), text.data(), std::min(text.size(), value.size() - 1));
        dict.SetRecordField(0, record.data(), value.data());
        std::vector<uint8_t> k(static_cast<size_t>(data.KeyLength));
        QBBuildCompositeKey(dict, 1, record.data(), k.data());
        return k;
      };
      TTexts texts(GetParam().Letters, ascend * 2 + noCase);
      int differences = 0;
      for (int i = 0; i < 3000; ++i) {
        auto [a, b] = texts.Pair();
        // A zero byte would end the text early; the collator sees the same.
        a = a.substr(0, a.find('\0'));
        b = b.substr(0, b.find('\0'));
        const int expected = reference.Compare(QBNarrowToUtf16(a), QBNarrowToUtf16(b), noCase);
        const int got = QBKeyCompareComposite(key(a).data(), key(b).data(), data);
        if (got != (ascend ? expected : -expected) && ++differences < 10)
          ADD_FAILURE() << "'" << a << "' and '" << b << "' ascend " << ascend << " noCase " << noCase;
      }
      EXPECT_EQ(differences, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, LocaleCompare, ::testing::ValuesIn(kSettings),
                         [](const ::testing::TestParamInfo<TSetting>& info) {
                           std::string name = std::string(info.param.Locale) + "_" + info.param.CodePage;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Wide text: random units of Latin-1 and Latin Extended-A (the table) mixed
// with some beyond it and combining marks, which the collator must decide.
TEST(LocaleCompareWide, RandomUnitsOrderAsTheCollator) {
  for (const char* locale : {"en_US", "cs_CZ", "de_DE", "pl_PL"}) {
    ASSERT_TRUE(QBSetCollationLocale(locale));
    const TReference reference(locale);
    std::mt19937 rng(11);
    auto text = [&] {
      std::u16string s(rng() % 7, u' ');
      for (char16_t& c : s) {
        const uint32_t pick = rng() % 16;
        c = pick < 10 ? static_cast<char16_t>(0x41 + rng() % 0x3A)    // ASCII letters
            : pick < 14 ? static_cast<char16_t>(rng() % 0x180)       // the table
            : pick < 15 ? static_cast<char16_t>(0x300 + rng() % 0x10)  // combining marks
                        : static_cast<char16_t>(0x400 + rng() % 0x60);  // Cyrillic
      }
      return s;
    };
    int differences = 0;
    for (int i = 0; i < 20000; ++i) {
      std::u16string a = text(), b = rng() % 2 ? text() : a;
      if (!b.empty() && a == b) b[rng() % b.size()] ^= 0x20;
      for (const bool noCase : {false, true}) {
        const int expected = reference.Compare(a, b, noCase);
        if (QBCompareLocaleUtf16(a.data(), a.size(), b.data(), b.size(), noCase) != expected &&
            ++differences < 10)
          ADD_FAILURE() << locale << " case " << i << (noCase ? " without case" : "");
      }
    }
    EXPECT_EQ(differences, 0) << locale;
  }
  QBSetCollationLocale("");
}

// What the table takes on itself and what it leaves to the collator.
TEST(CollationWeights, CoversCharactersWithFixedWeightsOnly) {
  struct Case {
    const char* locale;
    bool made;                 // settings the table can model
    std::u16string covered;    // characters the table compares
    std::u16string uncovered;  // combining marks
  };
  const Case cases[] = {
      {"en_US", true, u"aAzZ09lL -'\u00E9\u00C9\u00E6\u00DF\u00BC\u00B7\u0001", u"\u0300\u0301"},
      {"cs_CZ", true, u"abAB\u010DcChH", u"\u0300"},
      {"sv_SE", true, u"aAoO\u00E5\u00C5", u"\u0308"},
      {"da_DK", false, u"", u""},  // upper case first
      {"fr_CA", false, u"", u""},  // accents compared backwards
      {"ru_RU", false, u"", u""},  // Cyrillic reordered before Latin
  };
  std::u16string units(0x180, u'\0');
  for (char16_t c = 0; c < 0x180; ++c) units[c] = c;
  units[0x180 - 1] = 0x0300;  // a combining mark in the last slot
  for (const Case& c : cases) {
    const TReference reference(c.locale);
    const auto table = TqbCollationWeights::Make(reference.Exact(), reference.NoCase(), units.data(), units.size());
    ASSERT_EQ(table != nullptr, c.made) << c.locale;
    if (!table) continue;
    for (char16_t ch : c.covered) EXPECT_TRUE(table->Covers(ch)) << c.locale << " " << int(ch);
    for (char16_t ch : c.uncovered)
      EXPECT_FALSE(table->Covers(ch < 0x180 ? ch : 0x180 - 1)) << c.locale << " " << int(ch);
  }
}

// A contraction's first character compares by its own weights until the
// character that continues the contraction follows it.
TEST(CollationWeights, ContractionsGoToTheCollator) {
  struct Case {
    const char* locale;
    std::u16string a, b;
    int expected;
  };
  const Case cases[] = {
      {"cs_CZ", u"ch", u"hz", 1},   // "ch" is a letter after h
      {"cs_CZ", u"cz", u"hz", -1},  // c alone stays before h
      {"cs_CZ", u"Ch", u"H", 1},
      {"cs_CZ", u"ac", u"ah", -1},  // c at the end begins nothing
      {"sv_SE", u"a\u0308", u"z", 1},  // a with a combining diaeresis sorts as the letter after z
      {"sv_SE", u"a", u"z", -1},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(QBSetCollationLocale(c.locale));
    EXPECT_EQ(QBCompareLocaleUtf16(c.a.data(), c.a.size(), c.b.data(), c.b.size(), false), c.expected)
        << c.locale << " case " << (&c - cases);
    EXPECT_EQ(QBCompareLocaleUtf16(c.b.data(), c.b.size(), c.a.data(), c.a.size(), false), -c.expected)
        << c.locale << " case " << (&c - cases) << " swapped";
  }
  QBSetCollationLocale("");
}

}  // namespace
