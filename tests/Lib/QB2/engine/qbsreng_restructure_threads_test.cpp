// Restructuring tables through the engine: the records are copied through
// a field map into a table of a new dictionary that then takes the name.
// Checked: one table of conversions over pairs of field types (the value
// that comes out, a null, a value the new type cannot hold, or a pair
// without conversion); names and pairs refused before anything is touched;
// the map's forms, required fields and BLOBs; a failed, a cancelled and a
// killed restructure leave the old table whole and nothing else behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/qbllbase_strlist.h"
#include "base/qbsrbde.h"
#include "engine/qbsrrbld.h"
#include "engine/qbsrstat.h"
#include "engine_fixture.h"
#include "rebuild_table.h"
#include "storage/qbtbblob.h"
#include "storage/qbtbcheck.h"
#include "storage/qbtbdata.h"
#include "storage/qbtbdict.h"

namespace {

using engine_test::EngineTest;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// ---- Physical values, built here independently of the engine.

template <class T>
Bytes Raw(T v) {
  // The value's bytes as memory holds them, exactly sizeof T long. The template argument must be
  // as wide as the field the case names: Raw<int16_t>(42) is two bytes for an int16,
  // Raw<int64_t>(123456) eight for a currency.
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}
Bytes Extended(long double v) {
  Bytes b(10);
  std::memcpy(b.data(), &v, 10);  // x86: the first 10 bytes are the 80-bit value
  return b;
}
// A string field of `units` characters in the layout of its type.
Bytes Str(TqbFieldType type, int32_t units, const std::string& s) {
  // Each string type has its own layout. qbtChar is one byte: the first character, or 0 for empty
  // text. Short strings get a length byte followed by units bytes. Every other type gets units
  // bytes of text and a zero after them. For example, Str(qbtShortString, 10, "yes") is 11 bytes:
  // 3, 'y', 'e', 's', then seven zeros. s must be at most units characters long, and every case
  // keeps to that.
  switch (type) {
    case qbtChar: return Bytes{static_cast<uint8_t>(s.empty() ? 0 : s[0])};
    case qbtShortString:
    case qbtShortAnsiStr: {
      // One byte more than units, so that a text of exactly units characters still fits after the
      // length byte ("2024-02-29" fills all ten).
      Bytes b(static_cast<size_t>(units) + 1, 0);
      b[0] = static_cast<uint8_t>(s.size());
      std::memcpy(b.data() + 1, s.data(), s.size());
      return b;
    }
    default: {
      // The extra byte stays zero and ends the text when it fills the field, as "hello" does in a
      // five-character qbtNullString.
      Bytes b(static_cast<size_t>(units) + 1, 0);
      std::memcpy(b.data(), s.data(), s.size());
      return b;
    }
  }
}
// UTF-16 code units in host order. qbtWideChar is a single unit of two bytes. qbtWideString is
// units units plus a zero unit, so Wide(qbtWideString, 5, u"abc") is 12 bytes: six of text, then
// zeros.
Bytes Wide(TqbFieldType type, int32_t units, const std::u16string& s) {
  Bytes b(type == qbtWideChar ? 2 : static_cast<size_t>(units) * 2 + 2, 0);
  std::memcpy(b.data(), s.data(), s.size() * 2);
  return b;
}
// The day count the date cases give a qbtStDate, taken from the civil calendar of std::chrono:
// 1600-01-01 is 0 and 1600-01-02 is 1.
int32_t DaysSince1600(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return (sys_days{year{y} / month{m} / day{d}} - sys_days{year{1600} / January / 1}).count();
}
// Day 1.0 is 0001-01-01 at midnight.
double DateTimeValue(int y, unsigned m, unsigned d, int64_t ms) {
  using namespace std::chrono;
  // The count is shifted by one so that 0001-01-01 comes out as 1.0. The milliseconds become the
  // fraction of a day: 43200000 is noon (.5), and 11045006 is 3 h + 4 min + 5.006 s, which the
  // case expects as "03:04:05.006".
  const auto days = (sys_days{year{y} / month{m} / day{d}} - sys_days{year{1} / January / 1}).count() + 1;
  return static_cast<double>(days) + static_cast<double>(ms) / 86400000.0;
}

// What a case expects. Value means the Out bytes appear in the new field, and Null means the new
// field is null. Fails means the copy stops with qbrcTranslateError, and NoConversion means the
// start is refused with qbrcInvalidFieldTransform.
enum class Outcome { Value, Null, Fails, NoConversion };

// A field's type and its size in units (characters or bytes), which is 0 for types of fixed size.
struct Side {
  TqbFieldType Type;
  int32_t Units;
};

// In must be exactly as long as a From field, which the combined test asserts before it writes the
// value.
struct Case {
  const char* What;
  Side From;
  Bytes In;
  Side To;
  Outcome Expect;
  Bytes Out;  // for Outcome::Value
};

// The currency cases treat the value as a 64-bit count of ten-thousandths. So 123456 is 12.3456:
// it gives 12 as an int32 and "12.3456" as text. A 7 becomes 70000, and 1.23456 rounds to 12346. A
// time counts seconds from midnight, so 3661 gives "01:01:01".
std::vector<Case> ConversionCases() {
  using O = Outcome;
  // One Side per field type the cases use. Text and byte-array sides carry their units, so ss10 is
  // a ten-character qbtShortString.
  const Side i32{qbtInt32, 0}, i16{qbtInt16, 0}, w16{qbtWord16, 0}, dbl{qbtDouble, 0}, sgl{qbtSingle, 0},
      cur{qbtCurrency, 0}, boo{qbtBoolean, 0}, comp{qbtComp, 0}, byt{qbtByte, 0}, i8{qbtInt8, 0},
      aut{qbtAutoInc, 0}, ext{qbtExtended, 0}, dat{qbtStDate, 0}, tim{qbtStTime, 0}, dtm{qbtDateTime, 0},
      ss10{qbtShortString, 10}, ns10{qbtNullString, 10}, na10{qbtNullAnsiStr, 10}, ss3{qbtShortString, 3},
      ns30{qbtNullString, 30}, ns3{qbtNullString, 3}, ns5{qbtNullString, 5}, chr{qbtChar, 1},
      ws5{qbtWideString, 5}, wch{qbtWideChar, 1}, ba2{qbtByteArray, 2}, ba3{qbtByteArray, 3},
      ba4{qbtByteArray, 4}, memo{qbtBLOBMemo, 0}, blob{qbtBLOB, 0}, file{qbtBLOBFile, 0};
  // A case's position in this list names its field or table (F<i>, G<i>, X<i>), so reordering only
  // renames them.
  return {
      // Numbers among each other.
      {"int32 to int16", i32, Raw<int32_t>(42), i16, O::Value, Raw<int16_t>(42)},
      {"int32 too large for int16", i32, Raw<int32_t>(70000), i16, O::Fails, {}},
      {"negative into word16", i32, Raw<int32_t>(-1), w16, O::Fails, {}},
      {"int32 to double", i32, Raw<int32_t>(-5), dbl, O::Value, Raw<double>(-5)},
      {"double rounds half up", dbl, Raw<double>(2.5), i32, O::Value, Raw<int32_t>(3)},
      {"double rounds half away from zero", dbl, Raw<double>(-2.5), i32, O::Value, Raw<int32_t>(-3)},
      {"double too large for single", dbl, Raw<double>(1e300), sgl, O::Fails, {}},
      {"single to double", sgl, Raw<float>(0.1f), dbl, O::Value, Raw<double>(static_cast<double>(0.1f))},
      {"currency to int32", cur, Raw<int64_t>(123456), i32, O::Value, Raw<int32_t>(12)},
      {"int16 to currency", i16, Raw<int16_t>(7), cur, O::Value, Raw<int64_t>(70000)},
      {"double to currency rounds", dbl, Raw<double>(1.23456), cur, O::Value, Raw<int64_t>(12346)},
      {"Boolean to int32", boo, Bytes{1}, i32, O::Value, Raw<int32_t>(1)},
      {"zero to Boolean", i32, Raw<int32_t>(0), boo, O::Value, Bytes{0}},
      {"non-zero to Boolean", dbl, Raw<double>(-0.5), boo, O::Value, Bytes{1}},
      {"comp too large for int32", comp, Raw<int64_t>(int64_t{1} << 40), i32, O::Fails, {}},
      {"int32 to comp", i32, Raw<int32_t>(-9), comp, O::Value, Raw<int64_t>(-9)},
      {"byte too large for int8", byt, Bytes{200}, i8, O::Fails, {}},
      {"byte to int8", byt, Bytes{100}, i8, O::Value, Bytes{100}},
      {"auto-increment to int32", aut, Raw<int32_t>(9), i32, O::Value, Raw<int32_t>(9)},
      {"extended to double", ext, Extended(3.0L), dbl, O::Value, Raw<double>(3.0)},
      {"double to extended", dbl, Raw<double>(-0.75), ext, O::Value, Extended(-0.75L)},
      // Everything to text and back.
      {"true to text", boo, Bytes{1}, ss10, O::Value, Str(qbtShortString, 10, "Y")},
      {"false to text", boo, Bytes{0}, ns10, O::Value, Str(qbtNullString, 10, "N")},
      {"text to true", ss10, Str(qbtShortString, 10, "yes"), boo, O::Value, Bytes{1}},
      {"text not a Boolean", ss10, Str(qbtShortString, 10, "maybe"), boo, O::Fails, {}},
      {"empty text to a number is null", ss10, Str(qbtShortString, 10, "  "), i32, O::Null, {}},
      {"int32 to text", i32, Raw<int32_t>(-123), na10, O::Value, Str(qbtNullAnsiStr, 10, "-123")},
      {"number longer than the text field", i32, Raw<int32_t>(123456), ss3, O::Fails, {}},
      {"text to int32, spaces around", ss10, Str(qbtShortString, 10, " 77 "), i32, O::Value, Raw<int32_t>(77)},
      {"text not a number", ss10, Str(qbtShortString, 10, "7x"), i32, O::Fails, {}},
      {"double to shortest text", dbl, Raw<double>(0.1), ns10, O::Value, Str(qbtNullString, 10, "0.1")},
      {"currency to text", cur, Raw<int64_t>(123456), ss10, O::Value, Str(qbtShortString, 10, "12.3456")},
      {"negative whole currency to text", cur, Raw<int64_t>(-50000), ss10, O::Value, Str(qbtShortString, 10, "-5")},
      {"text to currency", ns10, Str(qbtNullString, 10, "12.34"), cur, O::Value, Raw<int64_t>(123400)},
      {"date to text", dat, Raw<int32_t>(DaysSince1600(2024, 2, 29)), ss10, O::Value,
       Str(qbtShortString, 10, "2024-02-29")},
      {"text to date", ss10, Str(qbtShortString, 10, "1999-12-31"), dat, O::Value,
       Raw<int32_t>(DaysSince1600(1999, 12, 31))},
      {"text no such date", ss10, Str(qbtShortString, 10, "2023-02-29"), dat, O::Fails, {}},
      {"time to text", tim, Raw<int32_t>(3661), ns10, O::Value, Str(qbtNullString, 10, "01:01:01")},
      {"text no such time", ns10, Str(qbtNullString, 10, "25:00:00"), tim, O::Fails, {}},
      {"date-time to text", dtm, Raw<double>(DateTimeValue(2024, 1, 2, 11045006)), ns30, O::Value,
       Str(qbtNullString, 30, "2024-01-02T03:04:05.006")},
      {"text to date-time", ns30, Str(qbtNullString, 30, "2024-01-02 03:04:05"), dtm, O::Value,
       Raw<double>(DateTimeValue(2024, 1, 2, 11045000))},
      {"bytes to hex text", ba3, Bytes{0x01, 0xAB, 0x00}, ss10, O::Value, Str(qbtShortString, 10, "01AB00")},
      {"hex text to bytes", ss10, Str(qbtShortString, 10, "0102"), ba3, O::Value, Bytes{1, 2, 0}},
      {"text not hex", ss10, Str(qbtShortString, 10, "0g"), ba3, O::Fails, {}},
      {"text longer than the new field", ss10, Str(qbtShortString, 10, "hello"), ns3, O::Fails, {}},
      {"text that just fits", ss10, Str(qbtShortString, 10, "hello"), ns5, O::Value, Str(qbtNullString, 5, "hello")},
      {"one character to char", ss10, Str(qbtShortString, 10, "h"), chr, O::Value, Bytes{'h'}},
      {"two characters to char", ss10, Str(qbtShortString, 10, "hi"), chr, O::Fails, {}},
      {"narrow to wide text", ns10, Str(qbtNullString, 10, "abc"), ws5, O::Value, Wide(qbtWideString, 5, u"abc")},
      {"wide to narrow text", ws5, Wide(qbtWideString, 5, u"ab"), ss10, O::Value, Str(qbtShortString, 10, "ab")},
      {"wide character the code page lacks", ws5, Wide(qbtWideString, 5, u"\u4E2D"), ss10, O::Fails, {}},
      {"wide char to char", wch, Wide(qbtWideChar, 1, u"Z"), chr, O::Value, Bytes{'Z'}},
      // Dates and times among each other.
      {"date to date-time", dat, Raw<int32_t>(DaysSince1600(2000, 3, 1)), dtm, O::Value,
       Raw<double>(DateTimeValue(2000, 3, 1, 0))},
      {"date-time to date", dtm, Raw<double>(DateTimeValue(2024, 1, 2, 43200000)), dat, O::Value,
       Raw<int32_t>(DaysSince1600(2024, 1, 2))},
      {"date-time to time", dtm, Raw<double>(DateTimeValue(2024, 1, 2, 43200000)), tim, O::Value,
       Raw<int32_t>(43200)},
      {"no date to date-time", dat, Raw<int32_t>(-1), dtm, O::Fails, {}},
      {"date to time", dat, Raw<int32_t>(0), tim, O::NoConversion, {}},
      {"time to date-time", tim, Raw<int32_t>(0), dtm, O::NoConversion, {}},
      {"date to int32", dat, Raw<int32_t>(0), i32, O::NoConversion, {}},
      {"int32 to date", i32, Raw<int32_t>(0), dat, O::NoConversion, {}},
      {"Boolean to date", boo, Bytes{1}, dat, O::NoConversion, {}},
      // Byte arrays.
      {"bytes shorter, zero tail dropped", ba4, Bytes{1, 2, 0, 0}, ba2, O::Value, Bytes{1, 2}},
      {"bytes shorter, tail not zero", ba4, Bytes{1, 2, 3, 0}, ba2, O::Fails, {}},
      {"bytes longer, padded", ba2, Bytes{7, 8}, ba4, O::Value, Bytes{7, 8, 0, 0}},
      {"bytes to int32", ba4, Bytes{0, 0, 0, 0}, i32, O::NoConversion, {}},
      // BLOBs convert among themselves only (their copies: a test below).
      {"int32 to memo", i32, Raw<int32_t>(1), memo, O::NoConversion, {}},
      {"memo to text", memo, Bytes(8, 0), ss10, O::NoConversion, {}},
      {"file BLOB to BLOB", file, Bytes(8, 0), blob, O::NoConversion, {}},
  };
}

// Each test starts the engine on a data folder of its own and builds its tables there.
class RestructureTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    StartWithDataFolder();
  }

  // A table is the file of its name with .QB2 added, in the data folder.
  std::string Path(const std::string& table = "T") const { return DataFolder() + "/" + table + ".QB2"; }

  // ASSERT_EQ inside a void helper ends only the helper on failure. The calling test carries on
  // unless it wraps the call in ASSERT_NO_FATAL_FAILURE.
  void Build(const std::string& name, TqbServerDataDict& dict) {
    ASSERT_EQ(BuildTable(name, dict), 0);
  }

  // All the records go in through one shared read-write cursor in a single transaction. The
  // transaction is committed before the cursor is closed.
  void Insert(const std::string& name, const std::vector<Bytes>& records) {
    TqbCursorID c = 0;
    ASSERT_EQ(Engine->TableOpen(Db, name, false, "", 0, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 1000, c,
                                nullptr),
              0);
    ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
    for (const Bytes& r : records) ASSERT_EQ(Engine->RecordInsert(c, TqbLockType::NoLock, r.data()), 0);
    ASSERT_EQ(Engine->TransactionCommit(Db), 0);
    ASSERT_EQ(Engine->CursorClose(c), 0);
  }

  // The records of a table in physical order, with the dictionary it has
  // on disk.
  std::vector<Bytes> Records(const std::string& name, TqbServerDataDict* dict = nullptr) {
    std::vector<Bytes> rows;
    table_test::TableFile file(Path(name), false);
    file.Register();
    file.Reading([&](const TqbTransInfo* t) {
      TqbServerDataDict stored;
      stored.ReadFromFile(file.Info, t);
      Bytes rec(static_cast<size_t>(stored.RecordLength()));
      TqbInt64 ref, next;
      // Each call fills rec with the record after ref and sets next to that record's reference. A
      // zero next means there is none left, so the loop stops before pushing.
      for (;;) {
        QBTblNextRecord(file.Info, t, ref, next, rec.data());
        if (next.AsU64() == 0) break;
        ref = next;
        rows.push_back(rec);
      }
      // The dictionary is copied out only when a caller asks for it.
      if (dict) dict->Assign(stored);
    });
    return rows;
  }

  // Reads the whole BLOB at once, sized by its stored length. An empty BLOB gives length 0 and an
  // empty string, which is what the required MORE field is checked against.
  std::string BLOBText(const std::string& name, TqbInt64 blob) {
    table_test::TableFile file(Path(name), false);
    file.Register();
    std::string text;
    file.Reading([&](const TqbTransInfo* t) {
      TqbResultCode error = 0;
      const int32_t length = QBTblGetBLOBLength(file.Info, t, blob, error);
      text.resize(static_cast<size_t>(length));
      int32_t got = 0;
      QBTblReadBLOB(file.Info, t, blob, 0, length, nullptr, nullptr, got, text.data(), error);
    });
    return text;
  }

  // The status is polled once a millisecond, up to 60000 times. If the status disappears, the
  // helper returns at once with a failure recorded, because a finished restructure is expected to
  // still be reported.
  TqbRebuildStatus WaitFinished(TqbRebuildID id) {
    TqbRebuildStatus status;
    for (int i = 0; i < 60000; ++i) {
      bool present = false;
      EXPECT_EQ(Engine->RebuildGetStatus(id, Client, present, status), 0);
      EXPECT_TRUE(present);
      if (!present || status.Finished) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the restructure never finished";
    return status;
  }

  // Starts a restructure and waits for it: the start's result, or the
  // finished status's error.
  TqbResultCode Restructure(const std::string& name, TqbServerDataDict& dict, const TqbStringList* map) {
    dict.CheckValid();
    TqbRebuildID id = 0;
    const TqbResultCode started = Engine->TableRestructure(Db, name, dict, map, id);
    if (started != 0) {
      EXPECT_EQ(id, qbNoRebuildID);
      EXPECT_EQ(Engine->RebuildStatus().Count(), 0u) << "a refused start leaves no status";
      return started;
    }
    return WaitFinished(id).ErrorCode;
  }

  // The data folder's file names, sorted so lists compare exactly. The tests use it to see that no
  // _REST table is left behind.
  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(DataFolder())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The whole file as a string, so a refused or failed restructure can be checked byte for byte.
  static std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

};

TEST_F(RestructureTest, ConversionsBetweenFieldTypes) {
  const std::vector<Case> cases = ConversionCases();
  // Every case with a conversion in one table and one restructure; each
  // field's value decides its own outcome, but a value that fails stops
  // the whole copy, so those run one by one.
  TqbServerDataDict from, to;
  TqbStringList map;
  std::vector<size_t> together;
  // Only cases that end in a value or a null share the table. Case i becomes old field F<i> and
  // new field G<i>, mapped as "new=old".
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    if (c.Expect != Outcome::Value && c.Expect != Outcome::Null) continue;
    const std::string name = "F" + std::to_string(i);
    // Fields are added in the order of `together`, so position f in it is the field number in both
    // dictionaries.
    from.AddField(name, "", c.From.Type, c.From.Units, 4, false);
    to.AddField("G" + std::to_string(i), "", c.To.Type, c.To.Units, 4, false);
    map.Add("G" + std::to_string(i) + "=" + name);
    together.push_back(i);
  }
  Build("T", from);
  Bytes rec(static_cast<size_t>(from.RecordLength()));
  from.InitRecord(rec.data());
  for (size_t f = 0; f < together.size(); ++f) {
    const Case& c = cases[together[f]];
    // Checks that the layout helpers built exactly the field's width, before SetRecordField copies
    // that many bytes from In.
    ASSERT_EQ(c.In.size(), static_cast<size_t>(from.FieldLength(static_cast<int32_t>(f)))) << c.What;
    from.SetRecordField(static_cast<int32_t>(f), rec.data(), c.In.data());
  }
  Insert("T", {rec});
  ASSERT_EQ(Restructure("T", to, &map), 0);
  TqbServerDataDict stored;
  const std::vector<Bytes> rows = Records("T", &stored);
  ASSERT_EQ(rows.size(), 1u);
  // The new table has only the mapped fields, in the new dictionary's order.
  ASSERT_EQ(stored.FieldCount(), static_cast<int32_t>(together.size()));
  for (size_t f = 0; f < together.size(); ++f) {
    const Case& c = cases[together[f]];
    SCOPED_TRACE(c.What);
    const int32_t field = static_cast<int32_t>(f);
    EXPECT_EQ(stored.FieldType(field), c.To.Type);
    if (c.Expect == Outcome::Null) {
      EXPECT_TRUE(stored.IsRecordFieldNull(field, rows[0].data()));
      continue;
    }
    ASSERT_FALSE(stored.IsRecordFieldNull(field, rows[0].data()));
    const uint8_t* at = rows[0].data() + stored.FieldOffset(field);
    // The raw bytes at the field's offset are compared, so padding and terminators count too.
    EXPECT_EQ(Bytes(at, at + stored.FieldLength(field)), c.Out);
  }

  // The others one table each: a failing value ends the copy with the
  // translation error and the table as it was; a pair without conversion
  // is refused at the start.
  for (size_t i = 0; i < cases.size(); ++i) {
    // Every failing or refused case gets a table of its own with one field A. The map entry "A"
    // keeps the name on both sides.
    const Case& c = cases[i];
    if (c.Expect != Outcome::Fails && c.Expect != Outcome::NoConversion) continue;
    SCOPED_TRACE(c.What);
    const std::string table = "X" + std::to_string(i);
    TqbServerDataDict one, other;
    one.AddField("A", "", c.From.Type, c.From.Units, 4, false);
    other.AddField("A", "", c.To.Type, c.To.Units, 4, false);
    Build(table, one);
    // Only a failing value needs a record. A pair without a conversion is refused before any
    // record is read.
    if (c.Expect == Outcome::Fails) {
      Bytes r(static_cast<size_t>(one.RecordLength()));
      one.InitRecord(r.data());
      one.SetRecordField(0, r.data(), c.In.data());
      Insert(table, {r});
    }
    const std::string before = FileBytes(Path(table));
    TqbStringList same;
    same.Add("A");
    EXPECT_EQ(Restructure(table, other, &same),
              c.Expect == Outcome::Fails ? qbrcTranslateError : qbrcInvalidFieldTransform);
    EXPECT_TRUE(FileBytes(Path(table)) == before) << "the table file changed";
  }
  // After all the restructures, no file whose name starts with _REST is left in the folder.
  for (const std::string& name : Entries()) EXPECT_EQ(name.rfind("_REST", 0), std::string::npos) << name;
}

// The old table T has four fields: ID (auto-increment), NAME, AGE as an int16, and MEMO as a BLOB
// memo. Its index ByName is on NAME (field 1).
class RestructureTableTest : public RestructureTest {
 protected:
  void SetUp() override {
    RestructureTest::SetUp();
    Old.AddField("ID", "", qbtAutoInc, 0, 0, false);
    Old.AddField("NAME", "", qbtNullAnsiStr, 20, 0, false);
    Old.AddField("AGE", "", qbtInt16, 0, 0, false);
    Old.AddField("MEMO", "", qbtBLOBMemo, 0, 0, false);
    const int32_t name = 1;
    Old.AddIndex("ByName", "", 0, 1, &name, nullptr, true, true, false);
    Build("T", Old);
  }

  // count records: names "p<i>", ages i % 90, a memo on every third.
  void Fill(int32_t count) {
    TqbCursorID c = 0;
    ASSERT_EQ(Engine->TableOpen(Db, "T", false, "", 0, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 1000, c,
                                nullptr),
              0);
    ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
    Bytes rec(static_cast<size_t>(Old.RecordLength()));
    // The loop counts from 1, so record n is named "p<n>" and gets a memo only when n is a
    // multiple of 3.
    for (int32_t i = 1; i <= count; ++i) {
      Old.InitRecord(rec.data());
      char name[21] = {};
      std::snprintf(name, sizeof name, "p%d", i);
      Old.SetRecordField(1, rec.data(), name);
      const int16_t age = static_cast<int16_t>(i % 90);
      Old.SetRecordField(2, rec.data(), &age);
      if (i % 3 == 0) {
        // The BLOB is made and written through the same cursor and transaction before the record
        // that refers to it is inserted.
        TqbInt64 blob;
        ASSERT_EQ(Engine->BLOBCreate(c, blob), 0);
        const std::string memo = "memo " + std::to_string(i);
        ASSERT_EQ(Engine->BLOBWrite(c, blob, 0, static_cast<uint32_t>(memo.size()), memo.data()), 0);
        Old.SetRecordField(3, rec.data(), &blob);
      }
      ASSERT_EQ(Engine->RecordInsert(c, TqbLockType::NoLock, rec.data()), 0);
    }
    ASSERT_EQ(Engine->TransactionCommit(Db), 0);
    ASSERT_EQ(Engine->CursorClose(c), 0);
  }

  // The new layout: NAME renamed FULLNAME and widened, AGE as text, the
  // memo kept, a required new field, no ID.
  void NewLayout(TqbServerDataDict& dict) {
    dict.AddField("FULLNAME", "", qbtShortString, 40, 0, false);
    dict.AddField("AGE", "", qbtNullString, 5, 0, false);
    dict.AddField("NOTES", "", qbtBLOBMemo, 0, 0, false);
    dict.AddField("FLAG", "", qbtBoolean, 0, 0, true);
    dict.AddField("MORE", "", qbtBLOBMemo, 0, 0, true);
    const int32_t name = 0;
    // The index is on FULLNAME (field 0), so ByFullName must exist once the restructure is done.
    dict.AddIndex("ByFullName", "", 0, 1, &name, nullptr, true, true, false);
  }

  TqbServerDataDict Old;
};

TEST_F(RestructureTableTest, RecordsGoThroughTheMapIntoTheNewDictionary) {
  Fill(600);
  TqbServerDataDict dict;
  NewLayout(dict);
  TqbStringList map;
  for (const char* entry : {"FULLNAME=NAME", "AGE", "NOTES=MEMO", "FLAG="}) map.Add(entry);
  // FLAG= names FLAG on both sides, and the old table has none.
  EXPECT_EQ(Restructure("T", dict, &map), qbrcInvalidFieldName);
  map.Clear();
  // Spaces around the names are ignored, and "name" matches NAME, since FULLNAME comes out filled.
  // "AGE=" with nothing on the right keeps the name, like a plain "AGE".
  for (const char* entry : {" FULLNAME = name ", "AGE=", "NOTES=MEMO"}) map.Add(entry);
  ASSERT_EQ(Restructure("T", dict, &map), 0);

  TqbServerDataDict stored;
  const std::vector<Bytes> rows = Records("T", &stored);
  ASSERT_EQ(rows.size(), 600u);
  ASSERT_EQ(stored.FieldCount(), 5);
  // The test relies on physical order following insert order, so row i holds record n = i + 1.
  for (size_t i = 0; i < rows.size(); ++i) {
    const int32_t n = static_cast<int32_t>(i) + 1;
    const uint8_t* r = rows[i].data();
    SCOPED_TRACE(n);
    uint8_t full[41] = {};
    bool isNull = false;
    stored.GetRecordField(0, r, isNull, full);
    // FULLNAME is a short string: the length byte first, then the text.
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(full + 1), full[0]), "p" + std::to_string(n));
    char age[6] = {};
    stored.GetRecordField(1, r, isNull, age);
    // The int16 AGE comes out as decimal text: record 95 has age 5 and gives "5".
    ASSERT_EQ(std::string(age), std::to_string(n % 90));
    ASSERT_EQ(stored.IsRecordFieldNull(2, r), n % 3 != 0);
    if (n % 3 == 0) {
      TqbInt64 blob;
      stored.GetRecordField(2, r, isNull, &blob);
      ASSERT_EQ(BLOBText("T", blob), "memo " + std::to_string(n));
    }
    // Required fields the map does not fill: an empty value, an empty BLOB.
    ASSERT_FALSE(stored.IsRecordFieldNull(3, r));
    // The unmapped required Boolean FLAG is stored with a zero byte.
    ASSERT_EQ(r[stored.FieldOffset(3)], 0);
    ASSERT_FALSE(stored.IsRecordFieldNull(4, r));
    TqbInt64 more;
    stored.GetRecordField(4, r, isNull, &more);
    ASSERT_EQ(BLOBText("T", more), "");
  }
  for (const TqbCheckProblem& p : QBTblCheckTableFile(Path())) ADD_FAILURE() << QBFormatCheckProblem(p);
  // The old table and the temporary one are both gone; only the restructured T remains.
  EXPECT_EQ(Entries(), std::vector<std::string>{"T.QB2"});
  TqbCursorID c = 0;
  EXPECT_EQ(Engine->TableOpen(Db, "T", false, "ByFullName", 0, TqbOpenMode::ReadOnly, TqbShareMode::Shared, 1000, c,
                              nullptr),
            0)
      << "the new dictionary's index is built";
  EXPECT_EQ(Engine->CursorClose(c), 0);
}

// With no map, AGE goes from int16 to int32 and NAME is copied unchanged. EXTRA, which the old
// table lacks, stays null, and ID is dropped. rows[6] is record 7, so its values are 7 and "p7".
TEST_F(RestructureTableTest, WithoutAMapFieldsOfTheSameNameAreKept) {
  Fill(30);
  TqbServerDataDict dict;
  dict.AddField("AGE", "", qbtInt32, 0, 0, false);
  dict.AddField("NAME", "", qbtNullAnsiStr, 20, 0, false);
  dict.AddField("EXTRA", "", qbtInt32, 0, 0, false);
  ASSERT_EQ(Restructure("T", dict, nullptr), 0);
  TqbServerDataDict stored;
  const std::vector<Bytes> rows = Records("T", &stored);
  ASSERT_EQ(rows.size(), 30u);
  int32_t age = 0;
  bool isNull = false;
  stored.GetRecordField(0, rows[6].data(), isNull, &age);
  EXPECT_EQ(age, 7);
  char name[21] = {};
  stored.GetRecordField(1, rows[6].data(), isNull, name);
  EXPECT_EQ(std::string(name), "p7");
  EXPECT_TRUE(stored.IsRecordFieldNull(2, rows[6].data()));
}

TEST_F(RestructureTableTest, RefusedRequestsTouchNothing) {
  Fill(20);
  const std::string before = FileBytes(Path());
  TqbServerDataDict dict;
  NewLayout(dict);
  struct Case {
    const char* What;
    std::vector<std::string> Map;
    TqbResultCode Code;
  };
  const Case cases[] = {
      {"unknown new name", {"NOPE=NAME"}, qbrcInvalidFieldName},
      {"unknown old name", {"FULLNAME=NOPE"}, qbrcInvalidFieldName},
      {"kept name the old table lacks", {"FLAG"}, qbrcInvalidFieldName},
      {"empty entry", {""}, qbrcInvalidFieldName},
      {"BLOB into text", {"FULLNAME=MEMO"}, qbrcInvalidFieldTransform},
      {"text into BLOB", {"NOTES=NAME"}, qbrcInvalidFieldTransform},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TqbStringList map;
    for (const std::string& entry : c.Map) map.Add(entry);
    // Each bad map is refused with its own code. Restructure also checks that the refusal left no
    // status.
    EXPECT_EQ(Restructure("T", dict, &map), c.Code);
  }
  TqbStringList map;
  map.Add("AGE");
  TqbRebuildID id = 0;
  // Called directly rather than through Restructure, so only the code is checked for a table that
  // does not exist.
  EXPECT_EQ(Engine->TableRestructure(Db, "MISSING", dict, &map, id), qbrcNoSuchTable);
  // The table open elsewhere: the exclusive open of the start fails.
  TqbCursorID c = 0;
  ASSERT_EQ(Engine->TableOpen(Db, "T", false, "", 0, TqbOpenMode::ReadOnly, TqbShareMode::Shared, 1000, c, nullptr),
            0);
  EXPECT_NE(Restructure("T", dict, &map), 0);
  ASSERT_EQ(Engine->CursorClose(c), 0);
  // After every refused request, the old file and the folder are exactly as Fill left them.
  EXPECT_TRUE(FileBytes(Path()) == before) << "the table file changed";
  EXPECT_EQ(Entries(), std::vector<std::string>{"T.QB2"});
}

TEST_F(RestructureTableTest, ACancelledRestructureLeavesTheOldTable) {
  Fill(20000);
  const std::string before = FileBytes(Path());
  TqbServerDataDict dict;
  NewLayout(dict);
  dict.CheckValid();
  TqbStringList map;
  map.Add("FULLNAME=NAME");
  TqbRebuildID id = 0;
  // The cancel comes straight after the start, with 20000 records to copy, so it is expected to
  // find the restructure still present.
  ASSERT_EQ(Engine->TableRestructure(Db, "T", dict, &map, id), 0);
  bool present = false;
  ASSERT_EQ(Engine->RebuildCancel(id, Client, present), 0);
  ASSERT_TRUE(present);
  EXPECT_EQ(WaitFinished(id).ErrorCode, qbrcRebuildCancelled);
  EXPECT_TRUE(FileBytes(Path()) == before) << "the table file changed";
  EXPECT_EQ(Entries(), std::vector<std::string>{"T.QB2"}) << "the new table is removed";
}

// A restructure killed at every step of its swap: once the folder is used
// again the table is whole under its name, in the old layout or the new
// one, and no saved or temporary table or intent file is left.
TEST_F(RestructureTableTest, AKilledRestructureLeavesTheTableWholeOnceTheFolderIsUsedAgain) {
  // The copy is kept in the scratch folder, outside the data folder, so that Entries does not list
  // it. Each step starts from this copy.
  Fill(300);
  const std::string backup = Scratch.Path() + "/backup.QB2";
  fs::copy_file(Path(), backup);
  const std::string oldBytes = FileBytes(backup);
  TqbServerDataDict dict;
  NewLayout(dict);
  dict.CheckValid();
  TqbStringList map;
  for (const char* entry : {"FULLNAME=NAME", "AGE", "NOTES=MEMO"}) map.Add(entry);

  bool completed = false;
  // Step n kills the run at swap step n. The loop stops at the first run that finishes without
  // being killed, because the swap then has fewer steps than n.
  for (int32_t n = 1; n <= 12 && !completed; ++n) {
    SCOPED_TRACE("killed at step " + std::to_string(n));
    fs::copy_file(backup, Path(), fs::copy_options::overwrite_existing);
    const rebuild_test::TKilledRun run = rebuild_test::RunKilledAtSwapStep(
        Engine, Client, n, [&](TqbRebuildID& id) { return Engine->TableRestructure(Db, "T", dict, &map, id); });
    ASSERT_TRUE(run == rebuild_test::TKilledRun::DiedAtStep || run == rebuild_test::TKilledRun::Finished)
        << "exit " << static_cast<int>(run);
    // The check runs only after the folder has been used again, so whatever is left after the kill
    // is handled before the table is read.
    ASSERT_NO_FATAL_FAILURE(UseDataFolderAgain("T"));
    TqbServerDataDict stored;
    const std::vector<Bytes> rows = Records("T", &stored);
    ASSERT_EQ(rows.size(), 300u);
    // A file that differs from the old one must hold the complete new layout, five fields, and
    // pass the file check.
    if (FileBytes(Path()) != oldBytes) {
      ASSERT_EQ(stored.FieldCount(), 5) << "a changed file holds the new layout";
      for (const TqbCheckProblem& p : QBTblCheckTableFile(Path())) ADD_FAILURE() << QBFormatCheckProblem(p);
    }
    const std::vector<std::string> names = Entries();
    // Only a kill at the first step may leave _REST1.QB2 beside T.QB2. It is removed at once so
    // that the next step starts with T alone.
    EXPECT_TRUE(names == std::vector<std::string>{"T.QB2"} ||
                (n == 1 && names == std::vector<std::string>{"T.QB2", "_REST1.QB2"}))
        << names.size() << " entries, last " << names.back();
    if (n == 1) fs::remove(DataFolder() + "/_REST1.QB2");
    completed = run == rebuild_test::TKilledRun::Finished;
  }
  // If no step ever finished, even the twelfth still killed the swap, and not every step was
  // tried.
  EXPECT_TRUE(completed) << "every step of the swap was tried";
}

}  // namespace
