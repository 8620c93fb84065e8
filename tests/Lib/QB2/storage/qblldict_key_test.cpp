// Composite keys: layout, building from records, whole and partial
// comparison; record references; field values by type.
#include "storage/qblldict_key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/qbcodepage.h"
#include "storage/qblldict.h"
#include "storage/qblldict_collate.h"
#include "storage/qblldict_compare.h"
#include "base/qbllexcp.h"

namespace {

// Runs action and returns the ErrorCode of an EqbException it throws, or -1 when it returns
// normally, so a test can tell no error from any code; other exception types pass through.
int32_t CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EqbException& e) {
    return e.ErrorCode;
  }
  return -1;
}

// A table with an index over the given fields; records are filled by name.
class Table {
 public:
  // Each (type, units) pair becomes field Fi, and the single index K covers all of them in
  // declaration order, so key field i is record field i.
  Table(std::initializer_list<std::pair<int, int32_t>> fields, bool ascend = true,
        bool caseInsensitive = false, const std::vector<std::string>& helpers = {}) {
    int i = 0;
    std::vector<int32_t> numbers;
    for (auto [type, units] : fields) {
      dict.AddField("F" + std::to_string(i), "", type, units, 0, false);
      numbers.push_back(i++);
    }
    std::vector<std::string> names(numbers.size());
    // Helper names not given stay empty strings, so names always holds one entry per indexed
    // field.
    for (size_t j = 0; j < helpers.size(); ++j) names[j] = helpers[j];
    dict.AddIndex("K", "", 0, static_cast<int32_t>(numbers.size()), numbers.data(), names.data(),
                  true, ascend, caseInsensitive);
    // The dictionary is validated and its helpers bound before the key length of index 1 is read;
    // data then describes index 1 with the same direction and case rule the index was created
    // with.
    dict.CheckValid();
    dict.BindIndexHelpers();
    data.KeyLength = dict.IndexKeyLength(1);
    data.Dictionary = &dict;
    data.IndexNo = 1;
    data.Ascend = ascend;
    data.CaseInsensitive = caseInsensitive;
  }

  // Fields of a new record show as null in a key until they are set, as the unset S field does in
  // BuiltFromRecordInIndexOrder.
  std::vector<uint8_t> NewRecord() const {
    std::vector<uint8_t> record(dict.RecordLength());
    dict.InitRecord(record.data());
    return record;
  }
  // Static and taking the dictionary, so tests with their own TqbDataDictionary can use it; v is a
  // 4-byte int32, and callers use it only on int32 fields.
  static void SetInt(const TqbDataDictionary& d, std::vector<uint8_t>& r, int f, int32_t v) {
    d.SetRecordField(f, r.data(), &v);
  }
  // Packs s as a short string, a length byte then the characters with the rest zero; s must be no
  // longer than the field's units.
  void SetShort(std::vector<uint8_t>& r, int f, const std::string& s) const {
    std::vector<uint8_t> value(dict.FieldLength(f));
    value[0] = static_cast<uint8_t>(s.size());
    std::memcpy(value.data() + 1, s.data(), s.size());
    dict.SetRecordField(f, r.data(), value.data());
  }
  // Zero for both partial arguments builds the whole key; PartialKeys shows what a field count and
  // a character length do.
  std::vector<uint8_t> Key(const std::vector<uint8_t>& record, int32_t partialFields = 0,
                           int32_t partialLength = 0) const {
    std::vector<uint8_t> key(data.KeyLength);
    QBBuildCompositeKey(dict, 1, record.data(), key.data(), partialFields, partialLength);
    return key;
  }
  // Every comparison runs twice, through the dictionary and along the
  // index's compare plan: both ways must agree.
  int Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
    // planned copies data with any partial or case settings a test has changed, so the plan is the
    // only difference between the two runs.
    TqbKeyCompareData planned = data;
    planned.Plan = QBMakeKeyComparePlan(dict, 1, data.KeyLength);
    EXPECT_NE(planned.Plan, nullptr);
    const int general = QBKeyCompareComposite(a.data(), b.data(), data);
    EXPECT_EQ(QBKeyCompareComposite(a.data(), b.data(), planned), general) << "along the plan";
    return general;
  }

  TqbDataDictionary dict;
  TqbKeyCompareData data;
};

TEST(CompositeKey, InitAndNullBits) {
  std::vector<uint8_t> key(30, 0x77);
  // Bytes 0 to 27 are zeroed and the last two, the null bitmap for 9 fields, are all set: a fresh
  // key has every field null.
  QBInitKey(key.data(), 30, 9);
  EXPECT_EQ(key[27], 0);
  EXPECT_EQ(key[28], 0xFF);  // whole null bytes set
  EXPECT_EQ(key[29], 0xFF);
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(QBIsKeyFieldNull(key.data(), 30, 9, i));
  // Field i's null flag is bit i % 8 of byte keyLength - bitmapBytes + i / 8; field 8 is bit 0 of
  // byte 29, so clearing it leaves 0xFE.
  QBSetKeyFieldNotNull(key.data(), 30, 9, 8);
  EXPECT_EQ(key[29], 0xFE);
  EXPECT_FALSE(QBIsKeyFieldNull(key.data(), 30, 9, 8));
  // A null key pointer reads as every field null.
  EXPECT_TRUE(QBIsKeyFieldNull(nullptr, 30, 9, 8));
  // Eight fields fit in one bitmap byte, so only key[9] is set and key[8] belongs to the data.
  QBInitKey(key.data(), 10, 8);
  EXPECT_EQ(key[9], 0xFF);
  EXPECT_EQ(key[8], 0);
}

TEST(CompositeKey, BuiltFromRecordInIndexOrder) {
  TqbDataDictionary d;
  d.AddField("A", "", qbtInt32, 0, 0, false);
  d.AddField("S", "", qbtShortString, 4, 0, false);
  d.AddField("B", "", qbtInt16, 0, 0, false);
  // Index order differs from record order, so the key lays out B, then A, then S.
  const int32_t order[] = {2, 0, 1};  // B, A, S
  d.AddIndex("K", "", 0, 3, order, nullptr, false, true, false);
  d.CheckValid();
  // 2 bytes for the int16, 4 for the int32, 5 for a 4-unit short string with its length byte, and
  // 1 bitmap byte for three fields.
  ASSERT_EQ(d.IndexKeyLength(1), 2 + 4 + 5 + 1);
  std::vector<uint8_t> record(d.RecordLength());
  d.InitRecord(record.data());
  Table::SetInt(d, record, 0, 0x01020304);
  const int16_t b = 0x0506;
  d.SetRecordField(2, record.data(), &b);
  std::vector<uint8_t> key(12);
  QBBuildCompositeKey(d, 1, record.data(), key.data());
  // B's and A's bytes appear low byte first, as stored in the record, S is five zero bytes, and
  // the bitmap clears bits 0 and 1 for B and A, giving 0xFC.
  const std::vector<uint8_t> expected = {0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0,
                                         0xFF & ~0x01 & ~0x02};  // S (third) still null
  EXPECT_EQ(key, expected);
  // Neither index 0 nor an unknown index builds keys.
  EXPECT_EQ(CodeOf([&] { QBBuildCompositeKey(d, 0, record.data(), key.data()); }), 338);
  EXPECT_EQ(CodeOf([&] { QBBuildCompositeKey(d, 2, record.data(), key.data()); }), 320);
}

TEST(CompositeKey, NullsOrderFirstInBothDirections) {
  for (bool ascend : {true, false}) {
    // Fields 0 and 2 are equal in both records, so only field 1, null in one record and -1000 in
    // the other, decides.
    Table t({{qbtInt32, 0}, {qbtInt32, 0}, {qbtInt32, 0}}, ascend);
    auto withNull = t.NewRecord();
    auto withValue = t.NewRecord();
    for (auto* r : {&withNull, &withValue}) {
      Table::SetInt(t.dict, *r, 0, 7);
      Table::SetInt(t.dict, *r, 2, 9);
    }
    Table::SetInt(t.dict, withValue, 1, -1000);
    const auto a = t.Key(withNull), b = t.Key(withValue);
    EXPECT_EQ(t.Compare(a, b), -1) << "ascend " << ascend;
    EXPECT_EQ(t.Compare(b, a), 1) << "ascend " << ascend;
    EXPECT_EQ(t.Compare(a, a), 0);
  }
}

TEST(CompositeKey, DescendingReversesValues) {
  // A single descending index over a 10-unit short string.
  Table t({{qbtShortString, 10}}, false);
  auto a = t.NewRecord(), b = t.NewRecord();
  t.SetShort(a, 0, "A");
  t.SetShort(b, 0, "B");
  EXPECT_EQ(t.Compare(t.Key(b), t.Key(a)), -1);  // B before A
  EXPECT_EQ(t.Compare(t.Key(a), t.Key(b)), 1);
}

TEST(CompositeKey, FirstDifferenceDecides) {
  Table t({{qbtInt32, 0}, {qbtShortString, 10}});
  auto a = t.NewRecord(), b = t.NewRecord();
  Table::SetInt(t.dict, a, 0, 4);
  t.SetShort(a, 1, "ZZZ");
  Table::SetInt(t.dict, b, 0, 5);
  t.SetShort(b, 1, "AAA");
  // 4 < 5 in the first field decides before the second is looked at, although "ZZZ" sorts after
  // "AAA".
  EXPECT_EQ(t.Compare(t.Key(a), t.Key(b)), -1);
  Table::SetInt(t.dict, a, 0, 5);
  // With the first fields equal at 5, "ZZZ" against "AAA" decides.
  EXPECT_EQ(t.Compare(t.Key(a), t.Key(b)), 1);
}

TEST(CompositeKey, PartialKeys) {
  Table t({{qbtInt32, 0}, {qbtShortString, 10}});
  auto r1 = t.NewRecord(), r2 = t.NewRecord(), r3 = t.NewRecord();
  Table::SetInt(t.dict, r1, 0, 5);
  t.SetShort(r1, 1, "ABX");
  Table::SetInt(t.dict, r2, 0, 5);
  t.SetShort(r2, 1, "ABY");
  Table::SetInt(t.dict, r3, 0, 4);
  t.SetShort(r3, 1, "ZZZ");

  // A partial key of one whole field and two characters of the next.
  const auto partial = t.Key(r1, 1, 2);
  // In this 16-byte key the int32 fills bytes 0 to 3, the short string's length byte is byte 4
  // with its characters from byte 5, and the bitmap is byte 15.
  EXPECT_EQ(partial[4], 2);  // length byte set to the partial length
  EXPECT_EQ(std::string(partial.begin() + 5, partial.begin() + 7), "AB");
  EXPECT_EQ(partial.back(), 0xFC);  // both fields present

  // The partial settings live in the compare data, not in the keys: whole keys of r1 and r2
  // compare equal once only field 0 and the first two characters of field 1 count.
  t.data.PartialFieldCount = 1;
  t.data.PartialLength = 2;
  EXPECT_EQ(t.Compare(t.Key(r1), t.Key(r2)), 0);
  EXPECT_EQ(t.Compare(partial, t.Key(r2)), 0);
  EXPECT_EQ(t.Compare(t.Key(r3), t.Key(r1)), -1);  // first field decides
  // Three characters reach 'X' against 'Y', so r1 now sorts first.
  t.data.PartialLength = 3;
  EXPECT_EQ(t.Compare(t.Key(r1), t.Key(r2)), -1);

  // Only a count: the remaining fields do not take part.
  t.data.PartialLength = 0;
  EXPECT_EQ(t.Compare(t.Key(r1), t.Key(r2)), 0);
  const auto firstOnly = t.Key(r1, 1, 0);
  // With no partial length, the field past the count is not copied and its bit 1 stays set.
  EXPECT_EQ(firstOnly.back(), 0xFE);  // second field left null

  // A partial length on a field that is not text is refused.
  Table numbers({{qbtInt32, 0}, {qbtInt32, 0}});
  auto n = numbers.NewRecord();
  // The partial length applies to the field after the counted ones, here an int32, and is refused
  // with code 338.
  EXPECT_EQ(CodeOf([&] { numbers.Key(n, 1, 2); }), 338);
}

TEST(CompositeKey, CaseInsensitiveShortStrings) {
  Table t({{qbtShortString, 10}}, true, true);
  auto a = t.NewRecord(), b = t.NewRecord(), c = t.NewRecord();
  t.SetShort(a, 0, "abc");
  t.SetShort(b, 0, "ABC");
  t.SetShort(c, 0, "ab");
  EXPECT_EQ(t.Compare(t.Key(a), t.Key(b)), 0);
  EXPECT_EQ(t.Compare(t.Key(c), t.Key(a)), -1);
  t.data.CaseInsensitive = false;
  // The keys were built under a case-insensitive index yet compare differently once the flag is
  // off, so key bytes keep their original case and folding happens only while comparing.
  EXPECT_EQ(t.Compare(t.Key(b), t.Key(a)), -1);  // 'A' < 'a' byte-wise
}

TEST(CompositeKey, ReferencesCompareAsUnsigned64) {
  // Packs a reference as its low 32 bits followed by its high 32 bits, which the comparison reads
  // as one 64-bit value.
  auto ref = [](uint32_t lo, uint32_t hi) {
    std::vector<uint8_t> bytes(8);
    std::memcpy(bytes.data(), &lo, 4);
    std::memcpy(bytes.data() + 4, &hi, 4);
    return bytes;
  };
  TqbKeyCompareData data;
  data.KeyLength = 8;
  // As 64-bit values low is 0xFFFFFFFF, high is 0x100000000 and top is 0x8000000000000000; top
  // sorting above high shows its top bit is not read as a sign.
  const auto low = ref(0xFFFFFFFF, 0), high = ref(0, 1), top = ref(0, 0x80000000);
  EXPECT_EQ(QBKeyCompareRefs(low.data(), high.data(), data), -1);
  EXPECT_EQ(QBKeyCompareRefs(top.data(), high.data(), data), 1);
  EXPECT_EQ(QBKeyCompareRefs(high.data(), high.data(), data), 0);
  data.Ascend = false;
  // A descending setting reverses the result.
  EXPECT_EQ(QBKeyCompareRefs(low.data(), high.data(), data), 1);
}

// One value per side, packed in the field's physical form.
struct ValueCase {
  const char* what;
  int type;
  std::vector<uint8_t> a, b;
  bool caseInsensitive;
  // Number of bytes handed to the comparer, which may be shorter than the values and bounds what
  // is compared: "short string clamped" passes 4, the length byte and "abc", so the X and Y past
  // them do not count.
  int32_t length;
  // Sign expected for a against b; the swapped run expects its negation.
  int expected;
};

std::vector<uint8_t> Pack(const void* p, size_t n) {
  const auto* bytes = static_cast<const uint8_t*>(p);
  return {bytes, bytes + n};
}
template <class T>
std::vector<uint8_t> Of(T value) {
  return Pack(&value, sizeof value);
}
// Length-prefixed form: one length byte, then units bytes of characters padded with zeros.
std::vector<uint8_t> Short(const std::string& s, size_t units) {
  std::vector<uint8_t> v(units + 1);
  v[0] = static_cast<uint8_t>(s.size());
  std::memcpy(v.data() + 1, s.data(), s.size());
  return v;
}
// Zero-terminated form in units + 1 zeroed bytes, so any s shorter than that buffer keeps a
// terminator.
std::vector<uint8_t> Null(const std::string& s, size_t units) {
  std::vector<uint8_t> v(units + 1);
  std::memcpy(v.data(), s.data(), s.size());
  return v;
}
// UTF-16 code units, two bytes each, plus a two-byte zero terminator.
std::vector<uint8_t> Wide(const std::u16string& s, size_t units) {
  std::vector<uint8_t> v(2 * units + 2);
  std::memcpy(v.data(), s.data(), 2 * s.size());
  return v;
}
// 80-bit extended: mantissa with explicit integer bit, then sign+exponent.
std::vector<uint8_t> Ext(bool negative, uint16_t exponent, uint64_t mantissa) {
  std::vector<uint8_t> v(10);
  std::memcpy(v.data(), &mantissa, 8);
  // The sign is the top bit of the 16-bit word after the mantissa and the exponent is its low 15
  // bits.
  const uint16_t se = static_cast<uint16_t>((negative ? 0x8000 : 0) | exponent);
  std::memcpy(v.data() + 8, &se, 2);
  return v;
}

class FieldValues : public ::testing::Test {
 protected:
  // Wide and ANSI types collate by en_US during these tests; TearDown's empty name returns to the
  // locale the environment names.
  void SetUp() override { ASSERT_TRUE(QBSetCollationLocale("en_US")); }
  void TearDown() override { QBSetCollationLocale(""); }
};

TEST_F(FieldValues, EveryTypeOrdersItsValues) {
  // With exponent 0x3FFF this mantissa is 1.0, with 0x4000 it is 2.0 and with 0x3FFE it is 0.5.
  const uint64_t one = 0x8000000000000000ull;  // 1.0 = 2^0 with the integer bit
  const ValueCase cases[] = {
      {"false < true", qbtBoolean, {0}, {1}, false, 1, -1},
      {"any non-zero is true", qbtBoolean, {2}, {1}, false, 1, 0},
      {"char unsigned", qbtChar, {'z'}, {0xE9}, false, 1, -1},
      {"char folded", qbtChar, {'a'}, {'A'}, true, 1, 0},
      {"char folds only a-z", qbtChar, {0xE9}, {0xC9}, true, 1, 1},
      {"char case counts", qbtChar, {'a'}, {'B'}, false, 1, 1},
      {"wide char locale", qbtWideChar, Of(char16_t{u'a'}), Of(char16_t{u'B'}), false, 2, -1},
      {"wide char no case", qbtWideChar, Of(char16_t{u'q'}), Of(char16_t{u'Q'}), true, 2, 0},
      {"byte unsigned", qbtByte, {0x7F}, {0x80}, false, 1, -1},
      {"word16 unsigned", qbtWord16, Of<uint16_t>(0x7FFF), Of<uint16_t>(0x8000), false, 2, -1},
      {"word32 unsigned", qbtWord32, Of<uint32_t>(1), Of<uint32_t>(0xFFFFFFFF), false, 4, -1},
      {"autoinc unsigned", qbtAutoInc, Of<uint32_t>(0x80000000), Of<uint32_t>(1), false, 4, 1},
      {"int8 signed", qbtInt8, {0x80}, {0x7F}, false, 1, -1},
      {"int16 signed", qbtInt16, Of<int16_t>(-2), Of<int16_t>(1), false, 2, -1},
      {"int32 signed", qbtInt32, Of<int32_t>(-5), Of<int32_t>(-6), false, 4, 1},
      {"date", qbtStDate, Of<int32_t>(730000), Of<int32_t>(730001), false, 4, -1},
      {"time", qbtStTime, Of<int32_t>(100), Of<int32_t>(100), false, 4, 0},
      {"single", qbtSingle, Of(1.5f), Of(-2.5f), false, 4, 1},
      {"single equal", qbtSingle, Of(0.0f), Of(-0.0f), false, 4, 0},
      {"double", qbtDouble, Of(1e-300), Of(2e-300), false, 8, -1},
      {"datetime", qbtDateTime, Of(45000.75), Of(45000.5), false, 8, 1},
      {"extended 1 < 2", qbtExtended, Ext(false, 0x3FFF, one), Ext(false, 0x4000, one), false, 10, -1},
      {"extended -1 < 0.5", qbtExtended, Ext(true, 0x3FFF, one), Ext(false, 0x3FFE, one), false, 10, -1},
      {"extended -2 < -1", qbtExtended, Ext(true, 0x4000, one), Ext(true, 0x3FFF, one), false, 10, -1},
      {"extended +0 = -0", qbtExtended, Ext(false, 0, 0), Ext(true, 0, 0), false, 10, 0},
      {"extended mantissa", qbtExtended, Ext(false, 0x3FFF, one | 1), Ext(false, 0x3FFF, one), false, 10, 1},
      {"comp signed 64", qbtComp, Of<int64_t>(-1), Of<int64_t>(1), false, 8, -1},
      {"currency", qbtCurrency, Of<int64_t>(INT64_MAX), Of<int64_t>(INT64_MIN), false, 8, 1},
      {"byte array", qbtByteArray, {1, 2, 0xFF}, {1, 3, 0}, false, 3, -1},
      {"byte array length", qbtByteArray, {1, 2, 0xFF}, {1, 2, 0}, false, 2, 0},
      {"short string bytes", qbtShortString, Short("B", 5), Short("a", 5), false, 6, -1},
      {"short string folded", qbtShortString, Short("abc", 5), Short("ABC", 5), true, 6, 0},
      {"short string shorter first", qbtShortString, Short("ab", 5), Short("abc", 5), false, 6, -1},
      {"short string clamped", qbtShortString, Short("abcX", 5), Short("abcY", 5), false, 4, 0},
      {"short ansi locale", qbtShortAnsiStr, Short("a", 5), Short("B", 5), false, 6, -1},
      {"short ansi accents", qbtShortAnsiStr, Short("\xE9", 5), Short("f", 5), false, 6, -1},
      {"short ansi no case", qbtShortAnsiStr, Short("\xE9t\xE9", 5), Short("\xC9T\xC9", 5), true, 6, 0},
      {"short ansi case", qbtShortAnsiStr, Short("x", 5), Short("X", 5), false, 6, -1},
      {"null string bytes", qbtNullString, Null("B", 5), Null("a", 5), false, 6, -1},
      {"null string folded", qbtNullString, Null("hello", 5), Null("HELLO", 5), true, 6, 0},
      {"null string prefix", qbtNullString, Null("hel", 5), Null("hello", 5), false, 6, -1},
      {"null string bounded", qbtNullString, Null("abcdeX", 6), Null("abcdeY", 6), false, 5, 0},
      {"null string high byte after end", qbtNullString, Null("a\xE9", 5), Null("a", 5), false, 6, 1},
      {"null string folded prefix", qbtNullString, Null("HEL", 5), Null("hello", 5), true, 6, -1},
      {"null string folded differs", qbtNullString, Null("abD", 5), Null("ABc", 5), true, 6, 1},
      {"null string empty", qbtNullString, Null("", 5), Null("a", 5), true, 6, -1},
      {"null string past terminator ignored", qbtNullString, {'a', 0, 'x'}, {'a', 0, 'y'}, false, 3, 0},
      {"null ansi locale", qbtNullAnsiStr, Null("apple", 6), Null("Banana", 6), false, 7, -1},
      {"null ansi no case", qbtNullAnsiStr, Null("abc", 6), Null("ABC", 6), true, 7, 0},
      {"wide string locale", qbtWideString, Wide(u"\u00E9a", 4), Wide(u"fa", 4), false, 10, -1},
      {"wide string no case", qbtWideString, Wide(u"Stra\u00DFe", 8), Wide(u"STRA\u00DFE", 8), true, 18, 0},
      {"wide string bounded", qbtWideString, Wide(u"abX", 4), Wide(u"abY", 4), false, 4, 0},
  };
  // Every case runs in both orders, so the comparer must be antisymmetric and a case that expects
  // 0 must stay 0 when swapped.
  for (const auto& c : cases) {
    EXPECT_EQ(QBCompareFieldValues(c.a.data(), c.b.data(), c.type, c.caseInsensitive, c.length),
              c.expected)
        << c.what;
    EXPECT_EQ(QBCompareFieldValues(c.b.data(), c.a.data(), c.type, c.caseInsensitive, c.length),
              -c.expected)
        << c.what << " (swapped)";
  }
}

// Floating-point keys need a total order: a NaN that compared equal to
// everything made a unique index refuse unrelated values and searches land
// on the NaN entry. NaN sorts after +Inf (whatever its sign and payload),
// NaNs are equal to each other, and -0 equals +0.
TEST_F(FieldValues, FloatingPointValuesHaveATotalOrder) {
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  const float finf = std::numeric_limits<float>::infinity();
  const double dnan = std::numeric_limits<double>::quiet_NaN();
  const double dinf = std::numeric_limits<double>::infinity();
  const uint64_t one = 0x8000000000000000ull;
  // With the exponent all ones, a mantissa holding only the integer bit is infinity and any
  // further bit makes a NaN; extNegNaN differs from extNaN in sign and payload yet must compare
  // equal to it.
  const std::vector<uint8_t> extNaN = Ext(false, 0x7FFF, one | 1);
  const std::vector<uint8_t> extNegNaN = Ext(true, 0x7FFF, one | 0x4000000000000000ull);
  const std::vector<uint8_t> extInf = Ext(false, 0x7FFF, one);
  const ValueCase cases[] = {
      {"single NaN > 5", qbtSingle, Of(fnan), Of(5.0f), false, 4, 1},
      {"single NaN > +Inf", qbtSingle, Of(fnan), Of(finf), false, 4, 1},
      {"single -NaN > +Inf", qbtSingle, Of(-fnan), Of(finf), false, 4, 1},
      {"single NaN = NaN", qbtSingle, Of(fnan), Of(-fnan), false, 4, 0},
      {"single -Inf < -5", qbtSingle, Of(-finf), Of(-5.0f), false, 4, -1},
      {"double NaN > 5", qbtDouble, Of(dnan), Of(5.0), false, 8, 1},
      {"double NaN > +Inf", qbtDouble, Of(dnan), Of(dinf), false, 8, 1},
      {"double -NaN > -Inf", qbtDouble, Of(-dnan), Of(-dinf), false, 8, 1},
      {"double NaN = NaN", qbtDouble, Of(dnan), Of(-dnan), false, 8, 0},
      {"double -0 = +0", qbtDouble, Of(-0.0), Of(0.0), false, 8, 0},
      {"datetime NaN > date", qbtDateTime, Of(dnan), Of(45000.5), false, 8, 1},
      {"extended NaN > +Inf", qbtExtended, extNaN, extInf, false, 10, 1},
      {"extended -NaN > 1", qbtExtended, extNegNaN, Ext(false, 0x3FFF, one), false, 10, 1},
      {"extended NaN = NaN", qbtExtended, extNaN, extNegNaN, false, 10, 0},
      {"extended +Inf > max", qbtExtended, extInf, Ext(false, 0x7FFE, ~0ull), false, 10, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QBCompareFieldValues(c.a.data(), c.b.data(), c.type, false, c.length), c.expected)
        << c.what;
    EXPECT_EQ(QBCompareFieldValues(c.b.data(), c.a.data(), c.type, false, c.length), -c.expected)
        << c.what << " (swapped)";
  }
}

TEST_F(FieldValues, BLOBsAndUnknownTypesCannotBeCompared) {
  // Both buffers are zeroed and hold more than the 8 bytes asked for, so only the type decides;
  // each type from qbtBLOB to qbtBLOBFile gives 178.
  const uint8_t a[16] = {}, b[16] = {};
  for (int type = qbtBLOB; type <= qbtBLOBFile; ++type)
    EXPECT_EQ(CodeOf([&] { QBCompareFieldValues(a, b, type, false, 8); }), 178) << type;
  // These numbers are not accepted as comparable types and give 325, a code distinct from the BLOB
  // one.
  for (int type : {26, 44, 51, 200})
    EXPECT_EQ(CodeOf([&] { QBCompareFieldValues(a, b, type, false, 8); }), 325) << type;
}

TEST_F(FieldValues, LocaleComesFromTheEnvironmentUnlessChosen) {
  EXPECT_EQ(QBCollationLocale(), "en_US");
  // An empty name takes the locale from the environment; LC_ALL "de_DE.UTF-8@euro" comes back as
  // "de_DE", without code set or modifier.
  setenv("LC_ALL", "de_DE.UTF-8@euro", 1);
  EXPECT_TRUE(QBSetCollationLocale(""));
  EXPECT_EQ(QBCollationLocale(), "de_DE");
  setenv("LC_ALL", "C", 1);
  // The C locale maps to "root".
  EXPECT_TRUE(QBSetCollationLocale(""));
  EXPECT_EQ(QBCollationLocale(), "root");
  unsetenv("LC_ALL");
  // An explicit name is cut down the same way, so "sv_SE.UTF-8" becomes "sv_SE"; LC_ALL is unset
  // first, so the values set here do not stay in the environment.
  EXPECT_TRUE(QBSetCollationLocale("sv_SE.UTF-8"));
  EXPECT_EQ(QBCollationLocale(), "sv_SE");
  // Swedish sorts a-ring after z; English beside a.
  const auto ring = Short("\xE5", 3), z = Short("z", 3);
  // Length 4 covers the length byte and three characters, so the whole of each one-character value
  // is compared.
  EXPECT_EQ(QBCompareFieldValues(ring.data(), z.data(), qbtShortAnsiStr, false, 4), 1);
  QBSetCollationLocale("en_US");
  EXPECT_EQ(QBCompareFieldValues(ring.data(), z.data(), qbtShortAnsiStr, false, 4), -1);
}

TEST_F(FieldValues, NarrowTextIsReadInTheCodePage) {
  struct Case {
    const char* codePage;
    std::string text;
    int expected;  // against "z"
  };
  const Case cases[] = {
      {"windows-1252", "\xE0", -1},     // a-grave sorts beside a
      {"windows-1251", "\xE0", 1},      // the same byte is a Cyrillic letter, after Latin
      {"utf-8", "\xC3\xA0", -1},       // a multi-byte code page
  };
  for (const auto& c : cases) {
    // The code page decides how bytes of the ANSI types are read before collating, so one byte can
    // sort differently under two code pages.
    ASSERT_TRUE(QBSetCodePage(c.codePage));
    const auto shortA = Short(c.text, 3), shortZ = Short("z", 3);
    const auto nullA = Null(c.text, 3), nullZ = Null("z", 3);
    // The length-prefixed and zero-terminated ANSI forms must give the same answer, each compared
    // over 4 bytes.
    EXPECT_EQ(QBCompareFieldValues(shortA.data(), shortZ.data(), qbtShortAnsiStr, false, 4),
              c.expected)
        << c.codePage;
    EXPECT_EQ(QBCompareFieldValues(nullA.data(), nullZ.data(), qbtNullAnsiStr, false, 4),
              c.expected)
        << c.codePage;
  }
  // Restores the default so that later tests read narrow text as before.
  QBSetCodePage(QBDefaultCodePage);
}

}  // namespace
