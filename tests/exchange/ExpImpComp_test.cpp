// TExpImp: the four layouts read and written, its settings and their checks,
// the run's events and stop flags, and failures of the file system.
#include "ExpImpComp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ExpImpCsv.h"
#include "ExpImpRun.h"
#include "TempDir.h"

namespace {

using namespace std::string_literals;
// Each test gets its own temporary folder and a component named "ExpImp". That name starts every
// error message the tests compare.
class ExpImpTest : public ::testing::Test {
 protected:
  ExpImpTest() {
    comp.Name = "ExpImp";
    // This sets the data file's path only; no file exists until a test writes one.
    path = dir.File("data.txt");
  }
  TempDir dir;
  std::string path;
  TExpImp comp;
};

// One reading row. Its settings go to Apply and its bytes into the file, and records is what
// ReadRecords must return.
struct ReadCase {
  const char* name;
  Settings settings;
  std::string bytes;
  Records records;
};

TEST_F(ExpImpTest, ReadsEveryLayout) {
  // Some worked rows. With kLin3, five lines give {1,2,3}, then an empty record for the two lines
  // left over. In LDIF, "cn : John " gives the name "cn" and the value " John", trimmed on the
  // right only. A separator at the end of a line adds no field, so "a;b;" is two fields.
  const std::vector<ReadCase> cases = {
      {"csv plain fields", kCsv, "a,b,c\r\nd,e,f\r\n", {{"a", "b", "c"}, {"d", "e", "f"}}},
      {"csv surrounded field opening with the separator", kCsvSemicolon, "\";x\";y\r\n", {{";x", "y"}}},
      {"csv two separators give an empty field", kCsvSemicolon, "a;;b\r\n", {{"a", "", "b"}}},
      {"csv separator at the end adds no field", kCsvSemicolon, "a;b;\r\n", {{"a", "b"}}},
      {"csv surrounded last field", kCsvSemicolon, "a;\"b;c\"\r\n", {{"a", "b;c"}}},
      {"csv unclosed last field loses its last character", kCsvSemicolon, "a;\"bcd\r\n", {{"a", "bc"}}},
      {"csv older form: inner surrounders undoubled", kCsvSemicolon, "\"say \"hi\"\";x\r\n",
       {{"say \"hi\"", "x"}}},
      {"csv doubled surrounders", kCsvSemicolon, "\"say \"\"hi\"\"\";x\r\n", {{"say \"hi\"", "x"}}},
      {"csv surrounder then separator inside a field", kCsv, "\"a\"\",b\",c\r\n", {{"a\",b", "c"}}},
      {"csv surrounded fields span lines, keeping their line ends", kCsv,
       "1,\"two\r\nlines\",x\r\n2,\"lf\nonly\"\n3,\"\r\n\"\r\n",
       {{"1", "two\r\nlines", "x"}, {"2", "lf\nonly"}, {"3", "\r\n"}}},
      {"csv field open at the end of the file: its lines read again in the older form", kCsv,
       "\"open,x\r\na,b\r\n", {{"open,"}, {"a", "b"}}},
      {"csv stray surrounder on a later line: the older form from the first line", kCsv,
       "\"a\r\nb\"c\",d\r\ne,f\r\n", {{""}, {"b\"c\"", "d"}, {"e", "f"}}},
      {"csv a later field left open past a line already found open to the end: the older form", kCsv,
       "\"a\r\nb\",c,\"d\r\ne\r\n", {{""}, {"b\"", "c", ""}, {"e"}}},
      {"csv every line opening a field that stays open", kCsv, "\"a\r\n\"b,c\r\n\"d\r\n", {{""}, {"b,"}, {""}}},
      {"csv surrounded empty field", kCsv, "\"\",b\r\n", {{"", "b"}}},
      {"csv lone surrounder", kCsv, "\"\r\n", {{""}}},
      {"csv surrounder inside an unsurrounded field", kCsv, "a\"b,c\r\n", {{"a\"b", "c"}}},
      {"csv fields are not trimmed", kCsv, " a , b \r\n", {{" a ", " b "}}},
      {"csv empty lines give no record", kCsv, "a\r\n\r\n\nb\r\n", {{"a"}, {"b"}}},
      {"csv a lone CR is content; LF and CR LF end lines", kCsv, "a\rb\nc\r\nd", {{"a\rb"}, {"c"}, {"d"}}},
      {"csv NUL and high bytes are field content", kCsv, "a\0b,\xff\x81\r\n"s, {{"a\0b"s, "\xff\x81"}}},
      {"tab never surrounded", kTab, "\"a\tb\"\t c\r\n", {{"\"a", "b\"", " c"}}},
      {"tab separator at the end adds no field", kTab, "a\t\tb\t\r\n", {{"a", "", "b"}}},
      {"tab a lone CR is content", kTab, "a\r\tb\r\r\n", {{"a\r", "b\r"}}},
      {"ldif name trimmed both sides, value on the right", kLdif, "cn : John \r\n", {{"cn= John"}}},
      {"ldif blocks end at empty lines", kLdif, "cn:John\r\nsn:Doe\r\n\r\n\r\ncn:X\r\n",
       {{"cn=John", "sn=Doe"}, {"cn=X"}}},
      {"ldif value keeps later separators", kLdif, "url:http://x\r\n", {{"url=http://x"}}},
      {"ldif last block without empty line", kLdif, "a:1\r\n\r\nb:2", {{"a=1"}, {"b=2"}}},
      {"lin exact records", kLin3, "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n", {{"1", "2", "3"}, {"4", "5", "6"}}},
      {"lin empty lines are fields", kLin3, "a\r\n\r\nc\r\n", {{"a", "", "c"}}},
      {"lin short last record arrives empty", kLin3, "1\r\n2\r\n3\r\n4\r\n5\r\n", {{"1", "2", "3"}, {}}},
      {"empty file", kCsv, "", {}},
  };
  // Each row gets a fresh reader, so nothing carries over from the row before. The file is written
  // after Apply because reading only starts in ReadRecords.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TExpImp reader;
    Apply(reader, c.settings, path);
    WriteBytes(path, c.bytes);
    EXPECT_EQ(ReadRecords(reader), c.records);
  }
}

// Lines that each leave a surrounded field open to the end of the file
// (every surrounder inside one is followed by the separator): each record
// falls back to the older form, one line each, and the look-ahead is not
// repeated from every line, which would read the rest of the file once per
// line.
TEST_F(ExpImpTest, FieldsLeftOpenOnManyLinesAreReadInLinearWork) {
  // Each line is x",y,"z. Its third field opens, and every later surrounder is followed by a
  // comma, so the field would stay open to the end of the file.
  constexpr int kLines = 3000;
  std::string bytes;
  for (int i = 0; i < kLines; ++i) bytes += "x\",y,\"z\r\n";
  WriteBytes(path, bytes);
  TTextFileReader reader(path, "test");
  TStringList fields;
  std::string line;
  int records = 0;
  // The reader is driven by hand, one record per call, so the lines it hands out can be counted.
  while (!reader.Eof()) {
    fields.Clear();
    // Each record must come back in the older form: three fields from one line, with the stray
    // surrounder kept in the first field.
    ASSERT_TRUE(ReadCsvRecord(reader, ',', '"', fields, line));
    ASSERT_EQ(fields.Count(), 3u);
    EXPECT_EQ(fields[0], "x\"");
    ++records;
  }
  EXPECT_EQ(records, kLines);
  // At most three reads per line are allowed. Re-scanning the rest of the file from every line
  // would take about kLines²/2 reads, some 4.5 million, against this bound of 9,000.
  EXPECT_LE(reader.LinesReturned(), 3 * kLines);
}

// Asked to, the reader refuses a surrounded field that the end of the file
// leaves open, naming the line and the place where that field opened,
// instead of reading the record in the older form.
TEST_F(ExpImpTest, AFieldLeftOpenToTheEndIsReportedWhereItOpened) {
  // field is the 1-based position of the field that opened. Both values stay 0 when every record
  // closes.
  struct Case {
    std::string bytes;
    std::int64_t line;  // 0: every record reads
    std::size_t field;
  };
  const Case cases[] = {
      {"a,\"b\r\nc,d\r\n", 1, 2},
      {"x,y\r\n\"two\r\nlines\",\"open\r\nto the end", 3, 2},  // after a field that spans lines
      {"x,y\r\n\"open", 2, 1},
      {"a,\"b\"\"c\"\r\n\"d\r\ne\"\r\n", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    WriteBytes(path, c.bytes);
    TTextFileReader reader(path, "test");
    TStringList fields;
    std::string line;
    TCsvUnclosed unclosed;
    // Reading stops at the first report, so Line names only the first field left open.
    while (!reader.Eof() && unclosed.Line == 0) {
      fields.Clear();
      ReadCsvRecord(reader, ',', '"', fields, line, &unclosed);
    }
    EXPECT_EQ(unclosed.Line, c.line);
    EXPECT_EQ(unclosed.Field, c.field);
  }
}

// One writing row. The records go through WriteRecords, and the file must then hold exactly these
// bytes.
struct WriteCase {
  const char* name;
  Settings settings;
  Records records;
  std::string bytes;
};

TEST_F(ExpImpTest, WritesEveryLayout) {
  // An empty last CSV field is surrounded because a separator at the end of a line reads as no
  // field. A lone empty field would otherwise write an empty line, which reads as no record. An
  // empty record writes nothing, in LIN too, despite a field count of 2. LDIF splits at the first
  // '=', so "o=x=y" becomes "o:x=y".
  const std::vector<WriteCase> cases = {
      {"csv surrounds fields holding separator or surrounder, doubling surrounders", kCsvSemicolon,
       {{"a;b", "plain", "say \"x\""}}, "\"a;b\";plain;\"say \"\"x\"\"\"\r\n"},
      {"csv surrounds fields holding CR or LF", kCsv, {{"a\rb", "c\nd", "\r\n"}}, "\"a\rb\",\"c\nd\",\"\r\n\"\r\n"},
      {"csv empty record writes nothing; an empty last field is surrounded", kCsv, {{"a"}, {}, {"", ""}},
       "a\r\n,\"\"\r\n"},
      {"csv single empty field is surrounded", kCsv, {{""}}, "\"\"\r\n"},
      {"csv raw bytes", kCsv, {{"a\0b"s, "\xff"}}, "a\0b,\xff\r\n"s},
      {"tab never surrounds", kTab, {{"a b", "\"q\"", "\r", ""}}, "a b\t\"q\"\t\r\t\r\n"},
      {"ldif block with empty line, skipping empty entries", kLdif, {{"cn=John", "", "sn=Doe"}, {"o=x=y"}},
       "cn:John\r\nsn:Doe\r\n\r\no:x=y\r\n\r\n"},
      {"ldif repeated name keeps each value", kLdif, {{"mail=a@x", "mail=b@x"}}, "mail:a@x\r\nmail:b@x\r\n\r\n"},
      {"lin one line per field", kLin2, {{"a", ""}, {}, {"c", "d"}}, "a\r\n\r\nc\r\nd\r\n"},
  };
  // Each row uses a fresh writer.
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    TExpImp writer;
    Apply(writer, c.settings, path);
    WriteRecords(writer, c.records);
    EXPECT_EQ(ReadBytes(path), c.bytes);
  }
}

TEST_F(ExpImpTest, WrittenCsvReadsBack) {
  // A comma inside a field and an empty middle field must both survive the round trip, by way of
  // surrounding.
  const Records records = {{"1", "Smith, John", "x"}, {"2", "", "last"}};
  Apply(comp, kCsv, path);
  WriteRecords(comp, records);
  EXPECT_EQ(ReadRecords(comp), records);
}

TEST_F(ExpImpTest, SettingFileTypeSetsItsCharacters) {
  EXPECT_EQ(comp.FileType(), eitNone);
  EXPECT_EQ(comp.FieldSeparator(), ',');
  EXPECT_EQ(comp.FieldSurrounder(), '"');
  EXPECT_EQ(comp.Version(), "1.0.1.0");

  comp.SetFieldSeparator(';');
  comp.SetFieldSurrounder('\'');
  comp.SetFileType(eitLIN);  // changes nothing else
  EXPECT_EQ(comp.FieldSeparator(), ';');
  // Changing the type to CSV resets both characters to a comma and a double quote.
  comp.SetFileType(eitCSV);
  EXPECT_EQ(comp.FieldSeparator(), ',');
  EXPECT_EQ(comp.FieldSurrounder(), '"');
  comp.SetFieldSeparator(';');
  comp.SetFileType(eitCSV);  // same value: the separator chosen stays
  EXPECT_EQ(comp.FieldSeparator(), ';');
  comp.SetFieldSurrounder('\'');
  // TAB sets only the separator; the surrounder chosen earlier stays.
  comp.SetFileType(eitTAB);
  EXPECT_EQ(comp.FieldSeparator(), '\t');
  EXPECT_EQ(comp.FieldSurrounder(), '\'');
  comp.SetFileType(eitLDIF);
  EXPECT_EQ(comp.FieldSeparator(), ':');
  // Going back to no type keeps the last separator.
  comp.SetFileType(eitNone);
  EXPECT_EQ(comp.FieldSeparator(), ':');

  try {
    // Type 5 is out of range. The setter throws with the component's name in the message, and the
    // type stays eitNone.
    comp.SetFileType(static_cast<TExpImpTypes>(5));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "ExpImp File type is invalid !");
  }
  EXPECT_EQ(comp.FileType(), eitNone);
}

// One failing row. run gets a ready component and the data path, and message is the expected text
// after the name.
struct ErrorCase {
  const char* name;
  std::function<void(TExpImp&, const std::string& path)> run;
  std::string message;  // after the Name
};

TEST_F(ExpImpTest, RefusesBadSettingsAndInput) {
  // The handler offers one record of the given fields and stops after its first call.
  auto writeOne = [](TExpImp& c, const std::vector<std::string>& fields) {
    c.OnWrite = [fields](TExpImp&, TStringList& list, bool& stop) {
      for (const auto& f : fields) list.Add(f);
      stop = true;
    };
    c.Write();
  };
  // A reader whose handler ignores every record, so only the checks made before and while reading
  // decide the outcome.
  auto read = [](TExpImp& c) {
    c.OnRead = [](TExpImp&, TStringList&, bool&) {};
    c.Read();
  };
  // The setters in each run are chained with the comma operator. A separator or surrounder of 0
  // counts as not set, and LIN needs a field count before it reads or writes.
  const std::vector<ErrorCase> cases = {
      {"read without file type", [&](TExpImp& c, auto&) { read(c); }, " The file type is not set !"},
      {"write without file type", [&](TExpImp& c, auto&) { writeOne(c, {"a"}); }, " The file type is not set !"},
      {"read csv without separator",
       [&](TExpImp& c, auto&) { c.SetFileType(eitCSV), c.SetFieldSeparator(0), read(c); },
       "Field separator not set!"},
      {"read tab without separator",
       [&](TExpImp& c, auto&) { c.SetFileType(eitTAB), c.SetFieldSeparator(0), read(c); },
       "Field separator not set!"},
      {"write ldif without separator",
       [&](TExpImp& c, auto&) { c.SetFileType(eitLDIF), c.SetFieldSeparator(0), writeOne(c, {"a=b"}); },
       "Field separator not set!"},
      {"write csv without surrounder",
       [&](TExpImp& c, auto&) { c.SetFileType(eitCSV), c.SetFieldSurrounder(0), writeOne(c, {"a"}); },
       "Field surrounder not set!"},
      {"read lin without count", [&](TExpImp& c, auto&) { c.SetFileType(eitLIN), read(c); },
       "Field count is not set!"},
      {"write lin without count", [&](TExpImp& c, auto&) { c.SetFileType(eitLIN), writeOne(c, {"a"}); },
       "Field count is not set!"},
      {"read missing file",
       [&](TExpImp& c, const std::string& p) { c.SetFileType(eitCSV), c.SetFilePath(p + ".none"), read(c); },
       " The requested file \"" + path + ".none\" does not exist"},
      {"ldif line without separator",
       [&](TExpImp& c, const std::string& p) { WriteBytes(p, "a:1\r\nbad\r\n"), c.SetFileType(eitLDIF), read(c); },
       " Import file has wrong format!"},
      {"ldif entry without =",
       [&](TExpImp& c, auto&) { c.SetFileType(eitLDIF), writeOne(c, {"a=1", "bad"}); },
       " LDIF export fields in wrong format!"},
      {"lin entry count differs",
       [&](TExpImp& c, auto&) { c.SetFileType(eitLIN), c.SetFieldCount(2), writeOne(c, {"a"}); },
       " Number of fields for export does not match!"},
      // Records a layout without quoting cannot hold would read back as others.
      {"tab field holding the separator", [&](TExpImp& c, auto&) { c.SetFileType(eitTAB), writeOne(c, {"a", "b\tc"}); },
       " Export field holds a line feed or the field separator!"},
      {"tab field holding a line feed", [&](TExpImp& c, auto&) { c.SetFileType(eitTAB), writeOne(c, {"a\r\nb"}); },
       " Export field holds a line feed or the field separator!"},
      {"lin field holding a line feed",
       [&](TExpImp& c, auto&) { c.SetFileType(eitLIN), c.SetFieldCount(2), writeOne(c, {"a", "b\nc"}); },
       " Export field holds a line feed!"},
      {"ldif value holding a line feed",
       [&](TExpImp& c, auto&) { c.SetFileType(eitLDIF), writeOne(c, {"a=1", "b=2\nc:3"}); },
       " LDIF export fields in wrong format!"},
      {"ldif name holding the separator",
       [&](TExpImp& c, auto&) { c.SetFileType(eitLDIF), writeOne(c, {"a=1", "b:c=2"}); },
       " LDIF export fields in wrong format!"},
  };
  // Every row starts from a file holding one line and a new component, so a failure cannot come
  // from a missing file or from an earlier row.
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path, "x\r\n");
    TExpImp comp;
    comp.Name = "ExpImp";
    comp.SetFilePath(path);
    try {
      c.run(comp, path);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      // The name is joined to the message with no space of its own. The leading space, in the rows
      // that have one, belongs to the message.
      EXPECT_EQ(e.what(), "ExpImp" + c.message);
    }
  }
}

// A record the layout cannot hold is refused before any of it is written:
// the file holds the earlier records whole.
TEST_F(ExpImpTest, RefusedRecordLeavesEarlierRecordsWhole) {
  // LIN with two fields: the first record is written, the second holds a line feed and is refused
  // whole, so "c" never reaches the file.
  Apply(comp, kLin2, path);
  EXPECT_THROW(WriteRecords(comp, {{"a", "b"}, {"c", "d\ne"}}), Exception);
  EXPECT_EQ(ReadBytes(path), "a\r\nb\r\n");
  // LDIF behaves the same way: "b=2" is not written because a later entry of its record holds a
  // line feed.
  Apply(comp, kLdif, path);
  EXPECT_THROW(WriteRecords(comp, {{"a=1"}, {"b=2", "c=3\n"}}), Exception);
  EXPECT_EQ(ReadBytes(path), "a:1\r\n\r\n");
}

// A handler may destroy the component (its owner going away, say). The run
// then ends at once without touching the component again, and the file is
// closed keeping what was written.
TEST_F(ExpImpTest, DestroyedByItsOwnHandlerEndsTheRunCleanly) {
  enum class Where { BeforeActive, Read, Write };
  // In each place the component is deleted exactly once: before the run, on the second of three
  // records, or on the third write.
  for (Where where : {Where::BeforeActive, Where::Read, Where::Write}) {
    SCOPED_TRACE(static_cast<int>(where));
    WriteBytes(path, "1\r\n2\r\n3\r\n");
    auto* c = new TExpImp;
    c->Name = "Doomed";
    Apply(*c, kCsv, path);
    int calls = 0;
    bool after = false;
    c->OnAfterActive = [&](TExpImp&) { after = true; };
    // Deleted before any record, so OnRead never runs and calls stays 0.
    if (where == Where::BeforeActive) c->OnBeforeActive = [&](TExpImp& self) { delete &self; };
    c->OnRead = [&](TExpImp& self, TStringList&, bool&) {
      // Deleted on the second of three records, so the third is never delivered.
      if (++calls == 2) delete &self;
    };
    c->OnWrite = [&](TExpImp& self, TStringList& f, bool&) {
      f.Clear();
      f.Add("w" + std::to_string(++calls));
      // The handler filled in "w3" before deleting, yet it is not written; only w1 and w2 are in
      // the closed file.
      if (calls == 3) delete &self;
    };
    if (where == Where::Write) {
      c->Write();
      EXPECT_EQ(ReadBytes(path), "w1\r\nw2\r\n");
    } else {
      c->Read();
      EXPECT_EQ(calls, where == Where::Read ? 2 : 0);
    }
    // OnAfterActive never runs for a component that was destroyed.
    EXPECT_FALSE(after);
  }
}

// The run takes its handlers after OnBeforeActive, which may still set them.
TEST_F(ExpImpTest, HandlersSetInOnBeforeActiveTakePart) {
  WriteBytes(path, "1\r\n2\r\n");
  Apply(comp, kCsv, path);
  std::vector<std::string> log;
  // The handlers are set only once the run has started, yet both still take part.
  comp.OnBeforeActive = [&](TExpImp& c) {
    c.OnRead = [&](TExpImp&, TStringList& f, bool&) { log.push_back(f[0]); };
    c.OnAfterActive = [&](TExpImp&) { log.push_back("after"); };
  };
  comp.Read();
  EXPECT_EQ(log, (std::vector<std::string>{"1", "2", "after"}));
}

// Write checks nothing of TAB: any separator, even code 0, is written.
TEST_F(ExpImpTest, TabWriteTakesAnySeparator) {
  // TAB with zero settings: the record is written with a NUL byte between its fields.
  Apply(comp, {eitTAB, 0, 0, 0}, path);
  WriteRecords(comp, {{"a", "b"}});
  EXPECT_EQ(ReadBytes(path), "a\0b\r\n"s);
}

TEST_F(ExpImpTest, PropertiesAndNestedRunsAreRefusedWhileActive) {
  // Each setter that a handler calls during a run must throw the in-progress error.
  const std::vector<std::pair<const char*, std::function<void(TExpImp&)>>> changes = {
      {"FilePath", [](TExpImp& c) { c.SetFilePath("other"); }},
      {"FileType", [](TExpImp& c) { c.SetFileType(eitTAB); }},
      {"FieldCount", [](TExpImp& c) { c.SetFieldCount(4); }},
      {"FieldSeparator", [](TExpImp& c) { c.SetFieldSeparator(';'); }},
      {"FieldSurrounder", [](TExpImp& c) { c.SetFieldSurrounder('\''); }},
      {"FieldNamesExists", [](TExpImp& c) { c.SetFieldNamesExists(true); }},
      // The busy check comes before the range check of the file type.
      {"invalid FileType", [](TExpImp& c) { c.SetFileType(static_cast<TExpImpTypes>(9)); }},
  };
  WriteBytes(path, "a,b\r\nc,d\r\n");
  Apply(comp, kCsv, path);
  for (bool reading : {true, false}) {
    for (const auto& [name, change] : changes) {
      SCOPED_TRACE(std::string(name) + (reading ? " in OnRead" : " in OnWrite"));
      int afterActive = 0;
      comp.OnAfterActive = [&](TExpImp&) { ++afterActive; };
      comp.OnRead = [&](TExpImp& c, TStringList&, bool&) { change(c); };
      comp.OnWrite = [&](TExpImp& c, TStringList&, bool&) { change(c); };
      try {
        // Write appends, so a refused run cannot truncate the file that is checked below.
        reading ? comp.Read() : comp.Write(true);
        ADD_FAILURE() << "no exception";
      } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "ExpImp is in progress !");
      }
      // A refused run skips OnAfterActive.
      EXPECT_EQ(afterActive, 0);
    }
  }
  // The failed runs left the component idle and the file as it was.
  EXPECT_NO_THROW(comp.SetFieldSeparator(','));
  EXPECT_EQ(ReadBytes(path), "a,b\r\nc,d\r\n");

  for (bool innerWrite : {false, true}) {
    SCOPED_TRACE(innerWrite ? "Write inside Read" : "Read inside Read");
    // Starting a run from inside a handler gives a different message from changing a property. The
    // file is checked untouched after each attempt.
    comp.OnRead = [&](TExpImp& c, TStringList&, bool&) { innerWrite ? c.Write() : c.Read(); };
    comp.OnWrite = [](TExpImp&, TStringList&, bool& stop) { stop = true; };
    try {
      comp.Read();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "ExpImp is allready in progress!");
    }
    EXPECT_EQ(ReadBytes(path), "a,b\r\nc,d\r\n");
  }

  // This must not throw while no run is active.
  comp.CheckInactive("unused while idle");
}

TEST_F(ExpImpTest, EventsOfARunAndTheStopFlags) {
  WriteBytes(path, "1\r\n2\r\n3\r\n");
  Apply(comp, kCsv, path);
  std::vector<std::string> log;
  comp.OnBeforeActive = [&](TExpImp&) { log.push_back("before"); };
  comp.OnAfterActive = [&](TExpImp&) { log.push_back("after"); };
  comp.OnRead = [&](TExpImp&, TStringList& f, bool& stop) {
    log.push_back(f[0]);
    // Stopping on record 2 still delivers it; record 3 is never read.
    stop = f[0] == "2";
  };
  comp.Read();
  EXPECT_EQ(log, (std::vector<std::string>{"before", "1", "2", "after"}));

  // The record of the call that sets StopWriting is still written.
  log.clear();
  int calls = 0;
  comp.OnWrite = [&](TExpImp&, TStringList& f, bool& stop) {
    f.Clear();
    f.Add("w" + std::to_string(++calls));
    log.push_back(f[0]);
    // The stop is set on the second call, and w2 is still written.
    stop = calls == 2;
  };
  comp.Write();
  EXPECT_EQ(log, (std::vector<std::string>{"before", "w1", "w2", "after"}));
  EXPECT_EQ(ReadBytes(path), "w1\r\nw2\r\n");

  // The list is not cleared between calls: what the handler leaves is written.
  calls = 0;
  comp.OnWrite = [&](TExpImp&, TStringList& f, bool& stop) {
    // Only the first call adds "kept". The second call leaves the list as it is, so "kept" is
    // written again.
    if (++calls == 1) f.Add("kept");
    stop = calls == 2;
  };
  comp.Write();
  EXPECT_EQ(ReadBytes(path), "kept\r\nkept\r\n");
}

TEST_F(ExpImpTest, AppendingAndCreating) {
  Apply(comp, kCsv, path);
  auto stopAtOnce = [](TExpImp&, TStringList&, bool& stop) { stop = true; };

  WriteBytes(path, "old\r\n");
  // true appends after the existing line; false replaces the file.
  WriteRecords(comp, {{"new"}}, true);
  EXPECT_EQ(ReadBytes(path), "old\r\nnew\r\n");
  WriteRecords(comp, {{"new"}}, false);
  EXPECT_EQ(ReadBytes(path), "new\r\n");

  // Stopping at once with an empty list: an unchanged file when appending,
  // an empty one otherwise.
  comp.OnWrite = stopAtOnce;
  // Appending with nothing to write leaves the file as it was.
  comp.Write(true);
  EXPECT_EQ(ReadBytes(path), "new\r\n");
  // Without append the file is opened and truncated even though no record follows.
  comp.Write(false);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(ReadBytes(path), "");

  // Appending to a missing file creates it.
  std::string fresh = dir.File("fresh.txt");
  comp.SetFilePath(fresh);
  // Appending to a missing file creates it rather than failing.
  WriteRecords(comp, {{"a"}}, true);
  EXPECT_EQ(ReadBytes(fresh), "a\r\n");
}

TEST_F(ExpImpTest, WriteWithoutHandlerTouchesNoFile) {
  Apply(comp, kLin3, path);
  // A field count of 0 would fail a LIN write, as the error rows show. With no OnWrite, though,
  // the run returns before any check.
  comp.SetFieldCount(0);  // not even validated without a handler
  bool before = false;
  comp.OnBeforeActive = [&](TExpImp&) { before = true; };
  // With no handler, no file is created, an existing file keeps its bytes, and OnBeforeActive
  // never runs.
  comp.Write(false);
  EXPECT_FALSE(std::filesystem::exists(path));
  WriteBytes(path, "keep\r\n");
  comp.Write(false);
  EXPECT_EQ(ReadBytes(path), "keep\r\n");
  EXPECT_FALSE(before);
}

TEST_F(ExpImpTest, MissingFileCanBeIgnored) {
  Apply(comp, kCsv, dir.File("absent.csv"));
  bool called = false;
  comp.OnBeforeActive = [&](TExpImp&) { called = true; };
  comp.OnRead = [&](TExpImp&, TStringList&, bool&) { called = true; };
  // With true, a missing file ends the read quietly, before OnBeforeActive runs; with false it
  // throws.
  comp.Read(true);
  EXPECT_FALSE(called);
  EXPECT_THROW(comp.Read(false), Exception);
  // A path through a plain file is as missing as an absent file.
  comp.SetFilePath(path + "/below");
  WriteBytes(path, "x");
  EXPECT_NO_THROW(comp.Read(true));
}

TEST_F(ExpImpTest, HandlerErrorEndsTheRunKeepingWhatWasWritten) {
  Apply(comp, kCsv, path);
  int calls = 0;
  bool after = false;
  comp.OnAfterActive = [&](TExpImp&) { after = true; };
  comp.OnWrite = [&](TExpImp&, TStringList& f, bool&) {
    // The third call throws before it fills the list, when records 1 and 2 are already in the
    // file.
    if (++calls == 3) throw std::runtime_error("handler failed");
    f.Clear();
    f.Add(std::to_string(calls));
  };
  // The handler's exception comes out as it was thrown, not wrapped in Exception.
  EXPECT_THROW(comp.Write(), std::runtime_error);
  EXPECT_FALSE(after);
  EXPECT_EQ(ReadBytes(path), "1\r\n2\r\n");
  // No in-progress error is raised here, which shows the failed run was ended.
  EXPECT_NO_THROW(comp.SetFilePath(path));  // idle again
}

TEST_F(ExpImpTest, FileSystemFailuresRaiseInOutError) {
  struct IoCase {
    const char* name;
    std::string path;
    bool reading;
    int errorCode;
  };
  // Each case expects the errno value the system reports: a missing parent folder, /dev/full
  // failing its writes with ENOSPC, and the test's own folder opened as a file.
  const std::vector<IoCase> cases = {
      {"create in a missing folder", dir.File("no-folder/out.csv"), false, ENOENT},
      {"write to a full device", "/dev/full", false, ENOSPC},
      {"read a folder", dir.File(""), true, EISDIR},
  };
  for (const IoCase& c : cases) {
    SCOPED_TRACE(c.name);
    TExpImp comp;
    comp.Name = "ExpImp";
    Apply(comp, kCsv, c.path);
    bool after = false;
    comp.OnAfterActive = [&](TExpImp&) { after = true; };
    comp.OnRead = [](TExpImp&, TStringList&, bool&) {};
    try {
      c.reading ? comp.Read() : WriteRecords(comp, {{"a"}, {"b"}});
      ADD_FAILURE() << "no exception";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.ErrorCode, c.errorCode);
      // The message starts with the name, the quoted path and a colon, followed by some non-empty
      // system text.
      std::string prefix = "ExpImp I/O error on \"" + c.path + "\": ";
      EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix);
      EXPECT_GT(std::string(e.what()).size(), prefix.size());
    }
    // A failed open or write still skips OnAfterActive and leaves the component idle.
    EXPECT_FALSE(after);
    EXPECT_NO_THROW(comp.SetFilePath(path));
  }
}

}  // namespace
