// The index helper registry, the built-in helpers and binding them to a
// dictionary.
#include "storage/qbsrixhl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "storage/qblldict.h"
#include "storage/qblldict_key.h"
#include "base/qbllexcp.h"

namespace {

// Runs the action and returns the ErrorCode of the EqbException it throws, or -1 if nothing is
// thrown. It also copies the exception's text into message when one is asked for; exceptions of
// any other type pass straight out.
int32_t CodeOf(const std::function<void()>& action, std::string* message = nullptr) {
  try {
    action();
  } catch (const EqbException& e) {
    if (message) *message = e.what();
    return e.ErrorCode;
  }
  return -1;
}

TEST(IndexHelpers, BuiltInHelpersAndTheirTypes) {
  // An empty name gives the default helper, whose name is also empty.
  EXPECT_EQ(QBFindIndexHelper("", qbtInt32).Name(), "");
  // Look-up ignores case and returns the helper under its registered spelling.
  EXPECT_EQ(QBFindIndexHelper("numbersONLY", qbtShortAnsiStr).Name(), "NumbersOnly");
  // Every type code from 0 to 63 is tried. The default helper accepts types up to qbtDateTime and
  // qbtByteArray to qbtWideString, while NumbersOnly accepts only the two short string types.
  // Every other type is refused with 345.
  for (int type = 0; type <= 63; ++type) {
    const bool defaultTakes = type <= qbtDateTime || (type >= qbtByteArray && type <= qbtWideString);
    EXPECT_EQ(CodeOf([&] { QBFindIndexHelper("", type); }), defaultTakes ? -1 : 345) << type;
    const bool numbersTake = type == qbtShortString || type == qbtShortAnsiStr;
    EXPECT_EQ(CodeOf([&] { QBFindIndexHelper("NumbersOnly", type); }), numbersTake ? -1 : 345)
        << type;
  }
  std::string message;
  // An unknown helper name gives 344, and the message names the helper that was asked for.
  EXPECT_EQ(CodeOf([&] { QBFindIndexHelper("Soundex", qbtShortString); }, &message), 344);
  EXPECT_NE(message.find("Soundex"), std::string::npos) << message;
  // A type the helper refuses gives 345, and the message spells the type by its constant name.
  EXPECT_EQ(CodeOf([&] { QBFindIndexHelper("", qbtBLOB); }, &message), 345);
  EXPECT_NE(message.find("qbtBLOB"), std::string::npos) << message;
}

TEST(IndexHelpers, NumbersOnlyOnAnIntegerFieldCannotBeBound) {
  TqbDataDictionary d;
  d.AddField("PHONE", "", qbtInt32, 0, 0, false);
  const int32_t f0 = 0;
  const std::string helper = "NumbersOnly";
  d.AddIndex("K", "", 0, 1, &f0, &helper, false, true, false);
  std::string message;
  // Binding checks each named helper against the type of its key field and raises 345, naming both
  // the helper and the type.
  EXPECT_EQ(CodeOf([&] { d.BindIndexHelpers(); }, &message), 345);
  EXPECT_NE(message.find("NumbersOnly"), std::string::npos) << message;
  EXPECT_NE(message.find("qbtInt32"), std::string::npos) << message;
}

TEST(IndexHelpers, NumbersOnlyKeepsDigitsAndFE) {
  TqbFieldDescriptor field;
  field.FieldType = qbtShortString;
  field.Units = 6;
  field.Length = 7;
  // The length byte is 6 and the text is ( 0 1 0xFE ) 2. Only the digits and 0xFE survive, so a
  // full build gives length 4 with the bytes 0, 1, 0xFE and 2.
  const uint8_t source[7] = {6, '(', '0', '1', 0xFE, ')', '2'};
  struct Case {
    int32_t length;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {-1, {4, '0', '1', 0xFE, '2', 0, 0}},
      {2, {2, '0', '1', 0, 0, 0, 0}},
      {0, {0, 0, 0, 0, 0, 0, 0}},
  };
  const TqbSrIndexHelper& numbers = QBFindIndexHelper("NumbersOnly", qbtShortString);
  for (const auto& c : cases) {
    // Filling with 0x55 shows that the helper writes every byte of the key field, zeroing the
    // bytes past the key.
    std::vector<uint8_t> dest(7, 0x55);
    numbers.BuildKeyField(source, dest.data(), c.length, field);
    EXPECT_EQ(dest, c.expected) << c.length;
  }
}

TEST(IndexHelpers, DefaultHelperCopiesAndCuts) {
  TqbFieldDescriptor field;
  field.FieldType = qbtShortString;
  field.Units = 5;
  field.Length = 6;
  const uint8_t source[6] = {5, 'h', 'e', 'l', 'l', 'o'};
  const TqbSrIndexHelper& plain = QBFindIndexHelper("", qbtShortString);
  std::vector<uint8_t> dest(6, 0);
  // A length of -1 copies the whole stored value, length byte included.
  plain.BuildKeyField(source, dest.data(), -1, field);
  EXPECT_EQ(dest, std::vector<uint8_t>(source, source + 6));
  std::fill(dest.begin(), dest.end(), 0);
  // A length of 3 keeps three characters and rewrites the length byte as 3.
  plain.BuildKeyField(source, dest.data(), 3, field);
  EXPECT_EQ(dest, (std::vector<uint8_t>{3, 'h', 'e', 'l', 0, 0}));
  std::fill(dest.begin(), dest.end(), 0);
  plain.BuildKeyField(source, dest.data(), 40, field);  // never past the field
  EXPECT_EQ(dest, (std::vector<uint8_t>{5, 'h', 'e', 'l', 'l', 'o'}));
}

// Formatted phone numbers with the same digits make one key.
TEST(IndexHelpers, BoundHelperShapesTheKeys) {
  TqbDataDictionary d;
  d.AddField("PHONE", "", qbtShortString, 12, 0, false);
  const int32_t f0 = 0;
  // The name is given in lower case on purpose, to show that binding finds the helper whatever the
  // case.
  const std::string helper = "numbersonly";
  d.AddIndex("K", "", 0, 1, &f0, &helper, false, true, false);
  d.CheckValid();
  d.BindIndexHelpers();
  // Index 1's first key field is bound to the helper, while index 0 answers nullptr.
  EXPECT_EQ(d.IndexHelper(1, 0)->Name(), "NumbersOnly");
  EXPECT_EQ(d.IndexHelper(0, 0), nullptr);
  auto key = [&](const std::string& text) {
    std::vector<uint8_t> record(d.RecordLength());
    d.InitRecord(record.data());
    // The value has 13 bytes: the length byte plus the field's 12 units.
    std::vector<uint8_t> value(13);
    value[0] = static_cast<uint8_t>(text.size());
    std::memcpy(value.data() + 1, text.data(), text.size());
    d.SetRecordField(0, record.data(), value.data());
    std::vector<uint8_t> k(d.IndexKeyLength(1));
    QBBuildCompositeKey(d, 1, record.data(), k.data());
    return k;
  };
  // Both texts reduce to the digits 0123456, so they build the same key.
  EXPECT_EQ(key("(01) 234-56"), key("0123456"));
  TqbKeyCompareData data;
  data.KeyLength = d.IndexKeyLength(1);
  data.Dictionary = &d;
  data.IndexNo = 1;
  // The key "9-1" becomes "91" and is compared with "10", so the result is 1.
  EXPECT_EQ(QBKeyCompareComposite(key("9-1").data(), key("10").data(), data), 1);
}

class CountingHelper : public TqbSrIndexHelper {
 public:
  using TqbSrIndexHelper::TqbSrIndexHelper;
  // Counts Initialize calls across every CountingHelper, so the test can see which registrations
  // started a helper.
  static inline int initialized = 0;
  void Initialize() override { ++initialized; }
  // Orders integers by their absolute value.
  int CompareField(const void* a, const void* b, bool, int32_t, const TqbFieldDescriptor&) const override {
    int32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    x = x < 0 ? -x : x;
    y = y < 0 ? -y : y;
    return x < y ? -1 : (x > y ? 1 : 0);
  }
};

class FailingHelper : public TqbSrIndexHelper {
 public:
  using TqbSrIndexHelper::TqbSrIndexHelper;
  void Initialize() override { throw EqbServerException("cannot start", 999); }
};

TEST(IndexHelpers, RegisteringAndUnregistering) {
  // Registering the helper calls Initialize on it once.
  QBRegisterIndexHelper<CountingHelper>("Magnitude", QBFieldTypeBit(qbtInt32));
  EXPECT_EQ(CountingHelper::initialized, 1);
  // A name that differs only in case counts as a duplicate and is refused with 343 before
  // Initialize runs.
  EXPECT_EQ(CodeOf([] { QBRegisterIndexHelper<CountingHelper>("MAGNITUDE", 0); }), 343);
  EXPECT_EQ(CountingHelper::initialized, 1);  // the refused one never started
  // SupportedTypes gives back the type mask passed at registration.
  EXPECT_EQ(QBFindIndexHelper("magnitude", qbtInt32).SupportedTypes(), QBFieldTypeBit(qbtInt32));

  // A bound custom helper decides the order of its field.
  TqbDataDictionary d;
  d.AddField("N", "", qbtInt32, 0, 0, false);
  const int32_t f0 = 0;
  const std::string helper = "Magnitude";
  d.AddIndex("K", "", 0, 1, &f0, &helper, false, true, false);
  d.CheckValid();
  d.BindIndexHelpers();
  TqbKeyCompareData data;
  data.KeyLength = 5;
  data.Dictionary = &d;
  data.IndexNo = 1;
  // minusNine holds -9 as a little-endian int32. Its magnitude 9 is greater than 2, so the
  // helper's order gives 1, where signed order would give -1.
  const uint8_t minusNine[5] = {0xF7, 0xFF, 0xFF, 0xFF, 0}, two[5] = {2, 0, 0, 0, 0};
  EXPECT_EQ(QBKeyCompareComposite(minusNine, two, data), 1);

  // The exception thrown by Initialize passes out of registration with its own code, and the
  // helper is not left registered.
  EXPECT_EQ(CodeOf([] { QBRegisterIndexHelper<FailingHelper>("Broken", ~0ull); }), 999);
  EXPECT_EQ(CodeOf([] { QBFindIndexHelper("Broken", qbtInt32); }), 344);

  // Unregistering removes the helpers of this class only; the built-in ones stay.
  QBUnregisterIndexHelpers<CountingHelper>();
  EXPECT_EQ(CodeOf([] { QBFindIndexHelper("Magnitude", qbtInt32); }), 344);
  EXPECT_EQ(CodeOf([] { QBFindIndexHelper("", qbtInt32); }), -1);  // others stay
}

}  // namespace
