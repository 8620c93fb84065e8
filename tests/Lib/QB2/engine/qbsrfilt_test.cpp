// Record filters on their own: what each operator accepts, and that every
// malformed expression is refused without reading past its end.
#include "engine/qbsrfilt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/qbsrbde.h"
#include "storage/qbtbdict.h"

namespace {

// Field numbers follow the order in which SetUp adds the fields, and a filter names a field by
// this number, so the two lists must stay in step.
constexpr uint16_t kId = 0, kName = 1, kCity = 2, kAmount = 3, kWide = 4, kMemo = 5, kOther = 6, kInitial = 7;

// Plain values that Record packs into a record; only ID and NAME can be made null, and MEMO has no
// member, so it keeps whatever InitRecord gives it.
struct Row {
  bool IdNull = false;
  int32_t Id = 0;
  bool NameNull = false;
  std::string Name;
  std::string City;
  double Amount = 0;
  std::u16string Wide;
  int32_t Other = 0;
  char Initial = 0;
};

// Uses one dictionary that holds each kind of field the filter tests need: Int32, null-terminated
// ANSI, short string, Double, wide string, BLOB memo and Char.
class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dict.AddField("ID", "", qbtInt32, 0, 0, false);
    Dict.AddField("NAME", "", qbtNullAnsiStr, 20, 0, false);
    Dict.AddField("CITY", "", qbtShortString, 16, 0, false);
    Dict.AddField("AMOUNT", "", qbtDouble, 0, 0, false);
    Dict.AddField("WIDE", "", qbtWideString, 20, 0, false);
    Dict.AddField("MEMO", "", qbtBLOBMemo, 0, 0, false);
    Dict.AddField("OTHER", "", qbtInt32, 0, 0, false);
    Dict.AddField("INITIAL", "", qbtChar, 0, 0, false);
    Dict.CheckValid();
  }

  // Starts from InitRecord, then sets each field from the row. Each text is first copied into a
  // zero-filled buffer of the field's full length, so SetRecordField always reads a whole field
  // and the tail stays zero.
  std::vector<uint8_t> Record(const Row& row) const {
    std::vector<uint8_t> r(static_cast<size_t>(Dict.RecordLength()));
    Dict.InitRecord(r.data());
    if (row.IdNull) Dict.SetRecordFieldNull(kId, r.data(), true);
    else Dict.SetRecordField(kId, r.data(), &row.Id);
    if (row.NameNull) {
      Dict.SetRecordFieldNull(kName, r.data(), true);
    } else {
      std::vector<char> name(static_cast<size_t>(Dict.FieldLength(kName)), 0);
      std::memcpy(name.data(), row.Name.data(), row.Name.size());
      Dict.SetRecordField(kName, r.data(), name.data());
    }
    // A short string keeps its length in the first byte and the text after it: "Berlin" becomes 6
    // followed by six letters. City must stay shorter than the field or the copy runs past the
    // buffer.
    std::vector<uint8_t> city(static_cast<size_t>(Dict.FieldLength(kCity)), 0);
    city[0] = static_cast<uint8_t>(row.City.size());
    std::memcpy(city.data() + 1, row.City.data(), row.City.size());
    Dict.SetRecordField(kCity, r.data(), city.data());
    Dict.SetRecordField(kAmount, r.data(), &row.Amount);
    std::vector<uint8_t> wide(static_cast<size_t>(Dict.FieldLength(kWide)), 0);
    // The wide text is copied as raw two-byte units, in the same byte order the test tables use
    // for their wide constants.
    std::memcpy(wide.data(), row.Wide.data(), row.Wide.size() * 2);
    Dict.SetRecordField(kWide, r.data(), wide.data());
    Dict.SetRecordField(kOther, r.data(), &row.Other);
    Dict.SetRecordField(kInitial, r.data(), &row.Initial);
    return r;
  }

  // SIZE_MAX stands for the whole vector; a smaller size hands Build only a prefix while the bytes
  // after it still exist.
  TqbResultCode Build(const std::vector<uint8_t>& expression, std::shared_ptr<const TqbSrFilter>& filter,
                      size_t size = SIZE_MAX) {
    return TqbSrFilter::Build(Dict, expression.data(), size == SIZE_MAX ? expression.size() : size, 0, filter);
  }

  // A failed Build fails the test through EXPECT_EQ and also answers false, so a bad case reports
  // instead of dereferencing a null filter.
  bool Accepts(const std::vector<uint8_t>& expression, const Row& row) {
    std::shared_ptr<const TqbSrFilter> filter;
    EXPECT_EQ(Build(expression, filter), 0);
    if (!filter) return false;
    return filter->Accepts(Record(row).data());
  }

  // The constant is always four bytes, the width of an Int32 field.
  static std::vector<uint8_t> IntCompare(TqbFilterOp op, uint16_t field, int32_t value) {
    return TqbFilterBuilder().Compare(op, field, &value, 4).Finish();
  }

  TqbServerDataDict Dict;
};

// Each case is checked against a record with ID 5. For example, Greater -100000 accepts and Less
// -1 refuses, which shows the constant is compared as a signed value.
TEST_F(FilterTest, ComparisonsFollowTheFieldTypesOrder) {
  struct Case {
    TqbFilterOp Op;
    int32_t Value;
    bool For5;  // record with ID 5
  } cases[] = {
      {qbfoEqual, 5, true},         {qbfoEqual, 6, false},       {qbfoNotEqual, 5, false},
      {qbfoNotEqual, -5, true},     {qbfoLess, 6, true},         {qbfoLess, 5, false},
      {qbfoLessEqual, 5, true},     {qbfoLessEqual, 4, false},   {qbfoGreater, 4, true},
      {qbfoGreater, 5, false},      {qbfoGreaterEqual, 5, true}, {qbfoGreaterEqual, 6, false},
      {qbfoGreater, -100000, true}, {qbfoLess, -1, false},
  };
  Row row;
  row.Id = 5;
  for (const Case& c : cases)
    EXPECT_EQ(Accepts(IntCompare(c.Op, kId, c.Value), row), c.For5) << "op " << int(c.Op) << " " << c.Value;

  // Doubles order -0 with +0, and text by the field's collation.
  Row amount;
  // -0.0 and +0.0 differ in their bytes but compare equal as doubles, so Equal must accept.
  amount.Amount = -0.0;
  const double zero = 0.0;
  EXPECT_TRUE(Accepts(TqbFilterBuilder().Compare(qbfoEqual, kAmount, &zero, 8).Finish(), amount));
  Row city;
  city.City = "Berlin";
  // The constant is given at the field's full length, with a length byte of 4. "Berlin" is less
  // than "Bonn" because 'e' comes before 'o' at the second letter.
  const auto cityLength = static_cast<uint16_t>(Dict.FieldLength(kCity));
  std::vector<uint8_t> bonn(cityLength, 0);
  bonn[0] = 4;
  std::memcpy(bonn.data() + 1, "Bonn", 4);
  EXPECT_TRUE(Accepts(TqbFilterBuilder().Compare(qbfoLess, kCity, bonn.data(), cityLength).Finish(), city));
}

TEST_F(FilterTest, FieldAgainstFieldAndNullsAreNeverEqualToAnything) {
  Row row;
  row.Id = 7;
  row.Other = 9;
  // 7 < 9 accepts, and 7 = 9 refuses.
  EXPECT_TRUE(Accepts(TqbFilterBuilder().CompareFields(qbfoLess, kId, kOther).Finish(), row));
  EXPECT_FALSE(Accepts(TqbFilterBuilder().CompareFields(qbfoEqual, kId, kOther).Finish(), row));
  Row null = row;
  null.IdNull = true;
  // Once ID is null, every comparison refuses, whether it is against OTHER or against the constant
  // 0.
  for (TqbFilterOp op : {qbfoEqual, qbfoNotEqual, qbfoLess, qbfoGreaterEqual}) {
    EXPECT_FALSE(Accepts(TqbFilterBuilder().CompareFields(op, kId, kOther).Finish(), null)) << int(op);
    EXPECT_FALSE(Accepts(IntCompare(op, kId, 0), null)) << int(op);
    // NOT of a comparison with a null is true: the logic is two-valued.
    EXPECT_TRUE(Accepts(TqbFilterBuilder().Not().CompareFields(op, kId, kOther).Finish(), null)) << int(op);
  }
  // IsNull and IsNotNull are the only tests that accept a null field.
  EXPECT_TRUE(Accepts(TqbFilterBuilder().IsNull(kId).Finish(), null));
  EXPECT_FALSE(Accepts(TqbFilterBuilder().IsNotNull(kId).Finish(), null));
  EXPECT_FALSE(Accepts(TqbFilterBuilder().IsNull(kId).Finish(), row));
  // A BLOB field may be asked whether it is null.
  EXPECT_TRUE(Accepts(TqbFilterBuilder().IsNull(kMemo).Finish(), row));
}

// Empty text is always contained in a non-null value. Text longer than the value never is.
// IgnoreCase lets "harb" and "KOE" match. The wide constants are two bytes per character: "c\0h\0"
// is "ch".
TEST_F(FilterTest, ContainsAndStartsWithOnEveryTextForm) {
  Row row;
  row.Name = "Hamburg Harbour";
  row.City = "Koeln";
  row.Wide = u"Munchen";
  row.Initial = 'q';
  struct Case {
    bool StartsWith;
    uint16_t Field;
    std::string Text;
    bool IgnoreCase;
    bool Expect;
  } cases[] = {
      {false, kName, "Harb", false, true},   {false, kName, "harb", false, false},
      {false, kName, "harb", true, true},    {true, kName, "Ham", false, true},
      {true, kName, "Harb", false, false},   {false, kName, "", false, true},
      {false, kName, "Hamburg Harbour!", false, false},
      {false, kCity, "oel", false, true},    {true, kCity, "KOE", true, true},
      {true, kCity, "Koeln", false, true},   {false, kCity, "Koelnx", false, false},
      {true, kInitial, "Q", true, true},     {true, kInitial, "Q", false, false},
      {false, kWide, std::string("c\0h\0", 4), false, true},
      {true, kWide, std::string("M\0U\0", 4), true, true},
      {true, kWide, std::string("M\0U\0", 4), false, false},
  };
  // A zero byte within a short string's length ends its text.
  Row zeroInCity = row;
  // The length byte says 4, but the zero after 'K' ends the text, so "ln" is not found while "K"
  // still starts it.
  zeroInCity.City = std::string("K\0ln", 4);
  EXPECT_FALSE(Accepts(TqbFilterBuilder().Contains(kCity, "ln", false).Finish(), zeroInCity));
  EXPECT_TRUE(Accepts(TqbFilterBuilder().StartsWith(kCity, "K", false).Finish(), zeroInCity));
  for (const Case& c : cases) {
    TqbFilterBuilder b;
    if (c.StartsWith) b.StartsWith(c.Field, c.Text, c.IgnoreCase);
    else b.Contains(c.Field, c.Text, c.IgnoreCase);
    EXPECT_EQ(Accepts(b.Finish(), row), c.Expect) << c.Field << " '" << c.Text << "'";
  }
  // A null NAME refuses even the empty text that every non-null value contains.
  Row nullName = row;
  nullName.NameNull = true;
  EXPECT_FALSE(Accepts(TqbFilterBuilder().Contains(kName, "", false).Finish(), nullName));
}

TEST_F(FilterTest, AndOrNotCombine) {
  // (ID > 10 AND NAME starts with "A") OR NOT (ID <> 3)
  const int32_t ten = 10, three = 3;
  // Or(2) and And(2) take the next two expressions as their operands, in prefix order. Trace: ID
  // 3, "Bob" makes the AND false, but NOT (3 <> 3) is true; ID 9, "Anna" makes both branches
  // false.
  const std::vector<uint8_t> e = TqbFilterBuilder()
                                     .Or(2)
                                     .And(2)
                                     .Compare(qbfoGreater, kId, &ten, 4)
                                     .StartsWith(kName, "A", false)
                                     .Not()
                                     .Compare(qbfoNotEqual, kId, &three, 4)
                                     .Finish();
  struct Case {
    int32_t Id;
    const char* Name;
    bool Expect;
  } cases[] = {{11, "Anna", true}, {11, "Bob", false}, {9, "Anna", false}, {3, "Bob", true}, {3, "Anna", true}};
  for (const Case& c : cases) {
    Row row;
    row.Id = c.Id;
    row.Name = c.Name;
    EXPECT_EQ(Accepts(e, row), c.Expect) << c.Id << " " << c.Name;
  }
}

// Every proper prefix of a valid expression is refused, whether its Size
// field still claims the whole or was shortened to match; so is the
// whole expression given with a shorter input length. A sanitizer run
// catches any read past the bytes handed over.
TEST_F(FilterTest, TruncatedAtEveryByteIsRefused) {
  const int32_t ten = 10;
  // The expression mixes every node kind, so each kind's length checks are reached by some prefix.
  const std::vector<uint8_t> whole = TqbFilterBuilder()
                                         .And(3)
                                         .Compare(qbfoGreater, kId, &ten, 4)
                                         .Or(2)
                                         .Contains(kName, "xy", true)
                                         .IsNull(kCity)
                                         .Not()
                                         .CompareFields(qbfoEqual, kId, kOther)
                                         .Finish();
  std::shared_ptr<const TqbSrFilter> filter;
  ASSERT_EQ(Build(whole, filter), 0);
  for (size_t n = 0; n < whole.size(); ++n) {
    std::vector<uint8_t> prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    // filter already holds the whole expression's filter, so expecting nullptr checks that a
    // failed Build clears its output.
    EXPECT_EQ(TqbSrFilter::Build(Dict, prefix.data(), prefix.size(), 0, filter), qbrcInvalidFilter) << n;
    EXPECT_EQ(filter, nullptr);
    // Only prefixes of at least four bytes can hold the size field, which is patched to the prefix
    // length so the header agrees with the bytes handed over.
    if (n >= 4) {
      const auto size = static_cast<uint32_t>(n);
      std::memcpy(prefix.data(), &size, 4);
      EXPECT_EQ(TqbSrFilter::Build(Dict, prefix.data(), prefix.size(), 0, filter), qbrcInvalidFilter) << n;
    }
  }
  // One byte more than the root needs is refused as well.
  std::vector<uint8_t> longer = whole;
  // One extra IsNull byte, with the size patched to match, leaves a byte after the root expression
  // ends; that trailing byte makes Build refuse.
  longer.push_back(qbfcIsNull);
  const auto size = static_cast<uint32_t>(longer.size());
  std::memcpy(longer.data(), &size, 4);
  EXPECT_EQ(Build(longer, filter), qbrcInvalidFilter);
}

TEST_F(FilterTest, MalformedExpressionsAreRefused) {
  // Lays out a header by hand: the total size in bytes 0 to 3, the signature in bytes 4 to 7, the
  // version in bytes 8 and 9, and the body after qbFilterHeaderSize bytes.
  auto header = [](std::vector<uint8_t> body) {
    std::vector<uint8_t> e(qbFilterHeaderSize);
    const auto size = static_cast<uint32_t>(e.size() + body.size());
    std::memcpy(e.data(), &size, 4);
    std::memcpy(e.data() + 4, &qbFilterSignature, 4);
    std::memcpy(e.data() + 8, &qbFilterVersion, 2);
    e.insert(e.end(), body.begin(), body.end());
    return e;
  };
  const int32_t one = 1;
  const double d = 1;
  // Flipping one bit of the signature, or setting the version's low byte to 2, must each be
  // refused on its own.
  std::vector<uint8_t> badSignature = TqbFilterBuilder().IsNull(kId).Finish();
  badSignature[4] ^= 1;
  std::vector<uint8_t> badVersion = TqbFilterBuilder().IsNull(kId).Finish();
  badVersion[8] = 2;
  struct Case {
    const char* What;
    std::vector<uint8_t> Expression;
  } cases[] = {
      {"signature", badSignature},
      {"version", badVersion},
      {"opcode 0", header({0x00, 0, 0})},
      {"opcode 0x04", header({0x04, 0, 0})},
      {"compare op 6", header({0x16, 0, 0, 4, 0, 1, 0, 0, 0})},
      {"field compare op 15", header({0x2F, 0, 0, 6, 0})},
      {"opcode 0x32", header({0x32, 0, 0})},
      {"opcode 0x42", header({0x42, 0, 0, 0, 0, 0})},
      {"opcode 0xFF", header({0xFF})},
      {"empty AND", header({qbfcAnd, 0, 0})},
      {"AND count past the end", header({qbfcAnd, 0xFF, 0xFF, qbfcIsNull, 0, 0})},
      {"field past the last", TqbFilterBuilder().IsNull(8).Finish()},
      {"field 0xFFFF", TqbFilterBuilder().IsNotNull(0xFFFF).Finish()},
      {"second field past the last", TqbFilterBuilder().CompareFields(qbfoEqual, kId, 99).Finish()},
      {"constant too short", TqbFilterBuilder().Compare(qbfoEqual, kId, &one, 2).Finish()},
      {"constant too long", TqbFilterBuilder().Compare(qbfoEqual, kAmount, &d, 4).Finish()},
      {"Int32 against Double", TqbFilterBuilder().CompareFields(qbfoEqual, kId, kAmount).Finish()},
      {"text against Int32", TqbFilterBuilder().CompareFields(qbfoLess, kName, kId).Finish()},
      {"compare a BLOB", TqbFilterBuilder().CompareFields(qbfoEqual, kMemo, kMemo).Finish()},
      {"contains on Int32", TqbFilterBuilder().Contains(kId, "1", false).Finish()},
      {"starts with on a BLOB", TqbFilterBuilder().StartsWith(kMemo, "a", false).Finish()},
      {"text longer than the field", TqbFilterBuilder().Contains(kCity, std::string(17, 'a'), false).Finish()},
      {"two characters for a Char", TqbFilterBuilder().StartsWith(kInitial, "ab", false).Finish()},
      {"odd wide text", TqbFilterBuilder().Contains(kWide, "abc", false).Finish()},
      {"unknown text flag", header({qbfcContains, 0x02, kName, 0, 0, 0})},
  };
  // Each refusal must also leave the output filter empty.
  for (const Case& c : cases) {
    std::shared_ptr<const TqbSrFilter> filter;
    EXPECT_EQ(Build(c.Expression, filter), qbrcInvalidFilter) << c.What;
    EXPECT_EQ(filter, nullptr) << c.What;
  }
  // Nesting: the deepest accepted chain of NOTs, and one more.
  auto nots = [&](int n) {
    TqbFilterBuilder b;
    for (int i = 0; i < n; ++i) b.Not();
    return b.IsNull(kId).Finish();
  };
  std::shared_ptr<const TqbSrFilter> filter;
  EXPECT_EQ(Build(nots(qbFilterMaxDepth - 1), filter), 0);
  EXPECT_EQ(Build(nots(qbFilterMaxDepth), filter), qbrcInvalidFilter);
  EXPECT_EQ(Build(nots(100000), filter), qbrcInvalidFilter);
}

// Random bytes after a valid header never crash the parser; whatever it
// accepts can be evaluated.
TEST_F(FilterTest, RandomBodiesAreRefusedOrEvaluate) {
  // A fixed-seed linear congruential generator, so every run tries the same bodies; next answers
  // bits 16 to 23 of the state.
  uint32_t state = 12345;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return static_cast<uint8_t>(state >> 16);
  };
  const std::vector<uint8_t> record = Record(Row{});
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    // Finish on an empty builder gives only the header; the random body is appended, and the size
    // field is patched afterwards.
    std::vector<uint8_t> e = TqbFilterBuilder().Finish();
    const size_t length = 1 + next() % 24;
    for (size_t i = 0; i < length; ++i) {
      const uint8_t b = next();
      // Lean towards small field numbers and real opcodes.
      e.push_back(i % 3 == 0 ? static_cast<uint8_t>(b % 0x42) : static_cast<uint8_t>(b % 9));
    }
    const auto size = static_cast<uint32_t>(e.size());
    std::memcpy(e.data(), &size, 4);
    std::shared_ptr<const TqbSrFilter> filter;
    const TqbResultCode rc = Build(e, filter);
    // The parser may only accept or answer qbrcInvalidFilter. Any accepted filter is evaluated on
    // a default record, so evaluation is exercised too.
    ASSERT_TRUE(rc == 0 || rc == qbrcInvalidFilter);
    if (rc == 0) {
      ++accepted;
      filter->Accepts(record.data());
    }
  }
  // At least one accepted body proves that the loop reached evaluation and did not only test
  // refusals.
  EXPECT_GT(accepted, 0);
}

}  // namespace
