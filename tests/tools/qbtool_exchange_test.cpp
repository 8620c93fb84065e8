// qbtool create, info --schema, import and export, run as the built
// program: a description survives create and info; refused descriptions
// leave no file; exported records import into an empty table of the same
// shape as the same records; bad input names its line and leaves the table
// exactly as it was, also when the import is killed half-way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qbtool_run.h"
#include "table_file.h"

namespace {

using qbtool_test::Qbtool;
using qbtool_test::Slurp;
using qbtool_test::TRun;
using table_test::ScratchFolder;

void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Every non-BLOB kind of field, two indexes (one descending and without
// regard to case).
const char kSchema[] = R"({"blockSize": 4096, "fields": [
  {"name": "ID", "type": "qbtInt32", "required": true},
  {"name": "NAME", "type": "qbtShortString", "units": 30},
  {"name": "CODE", "type": "qbtNullString", "units": 8},
  {"name": "WIDE", "type": "qbtWideString", "units": 10},
  {"name": "AMOUNT", "type": "qbtDouble"},
  {"name": "RATIO", "type": "qbtSingle"},
  {"name": "PRICE", "type": "qbtCurrency", "units": 12, "decimals": 4},
  {"name": "BORN", "type": "qbtStDate"},
  {"name": "AT", "type": "qbtStTime"},
  {"name": "STAMP", "type": "qbtDateTime"},
  {"name": "PAID", "type": "qbtBoolean"},
  {"name": "SMALL", "type": "qbtInt16"},
  {"name": "TINY", "type": "qbtByte"},
  {"name": "BIG", "type": "qbtComp"},
  {"name": "BYTES", "type": "qbtByteArray", "units": 3},
  {"name": "SEQ", "type": "qbtAutoInc"}],
 "indexes": [{"name": "ById", "fields": ["ID"], "unique": true},
             {"name": "ByName", "fields": ["NAME", "ID"], "caseInsensitive": true, "descending": true}]})";

// Quotes, separators and line ends inside values, NULLs, text outside
// ASCII, extremes of the number types.
const char kCsv[] =
    "1,\"Smith, John\",A1,\xE4\xB8\xAD\xE6\x96\x87,0.1,0.5,12.3456,1980-02-29,08:30:00,2024-03-01T13:45:10.250,"
    "true,-32768,255,-9223372036854775808,0A0B0C,\r\n"
    "2,\"He said \"\"hi\"\"\",,,1e300,,-0.0001,1600-01-01,,0001-01-01T00:00:00,false,32767,0,0,,7\r\n"
    "3,\"two\r\nlines\",\"\",x,-0,3.4028235e+38,0,9999-12-31,23:59:59,,,,,,,\"\"\r\n"
    "4,bob,b,y,2.2250738585072014e-308,1e-45,922337203685477.5807,2000-01-01,00:00:00,2000-01-01T00:00:00,"
    "true,0,1,9223372036854775807,FFFFFF,\"\"\r\n";

class QbtoolExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Write(Folder.File("schema.json"), kSchema);
    Write(Folder.File("in.csv"), kCsv);
    ASSERT_EQ(Run({"create", Table(), "--schema", Folder.File("schema.json")}).status, 0);
  }

  std::string Table(const std::string& name = "T") const { return Folder.File(name + ".QB2"); }
  TRun Run(std::vector<std::string> args, const std::string& stdinPath = "/dev/null") {
    TRun run = Qbtool(Folder, std::move(args), stdinPath);
    return run;
  }
  // The table's records as export writes them in physical order.
  std::string Export(const std::string& name = "T") {
    const TRun run = Run({"export", Table(name)});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  }

  ScratchFolder Folder;
};

TEST_F(QbtoolExchangeTest, InfoSchemaDescribesTheTableSoThatCreateMakesTheSameShape) {
  const TRun info = Run({"info", "--schema", Table()});
  ASSERT_EQ(info.status, 0) << info.err;
  Write(Folder.File("again.json"), info.out);
  ASSERT_EQ(Run({"create", Table("U"), "--schema", Folder.File("again.json")}).status, 0);
  const TRun again = Run({"info", "--schema", Table("U")});
  EXPECT_EQ(again.out, info.out);
  for (const char* part : {"\"type\": \"qbtWideString\"", "\"caseInsensitive\": true", "\"descending\": true",
                           "\"unique\": true", "\"decimals\": 4", "\"required\": true"})
    EXPECT_NE(info.out.find(part), std::string::npos) << part << "\n" << info.out;
  // The same records go into both.
  ASSERT_EQ(Run({"import", Table("U"), Folder.File("in.csv")}).status, 0);
  ASSERT_EQ(Run({"import", Table(), Folder.File("in.csv")}).status, 0);
  EXPECT_EQ(Export("U"), Export());
}

TEST_F(QbtoolExchangeTest, RefusedDescriptionsGiveTheReasonAndLeaveNoFile) {
  struct Case {
    const char* json;
    const char* reason;
  };
  const Case cases[] = {
      {R"({"fields": [{"name": "A", "type": "qbtInt32"}, {"name": "a", "type": "qbtInt32"}]})", "duplicate field"},
      {R"({"fields": [{"name": "A", "type": "qbtInteger"}]})", "unknown type \"qbtInteger\""},
      {R"({"fields": [{"name": "A", "type": "qbtReserved5"}]})", ""},
      {R"({"fields": [{"name": "A", "type": "qbtInt32"}], "indexes": [{"name": "X", "fields": ["B"]}]})",
       "no field \"B\""},
      {R"({"fields": [{"name": "A", "type": "qbtInt32", "unit": 3}]})", "unknown member \"unit\""},
      {R"({"fields": [{"name": "A", "type": "qbtShortString", "units": "ten"}]})", "wrong kind"},
      {R"({"blockSize": 1000, "fields": [{"name": "A", "type": "qbtInt32"}]})", ""},
      {R"({"fields": []})", "at least one field"},
      {R"({"fields": [{"name": "A", "type": "qbtInt32"})", "not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Write(Folder.File("bad.json"), c.json);
    const TRun run = Run({"create", Table("BAD"), "--schema", Folder.File("bad.json")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(Table("BAD")));
  }
  // An existing table is never replaced.
  const std::string before = Slurp(Table());
  Write(Folder.File("good.json"), R"({"fields": [{"name": "A", "type": "qbtInt32"}]})");
  const TRun run = Run({"create", Table(), "--schema", Folder.File("good.json")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("exists"), std::string::npos) << run.err;
  EXPECT_EQ(Slurp(Table()), before);
}

TEST_F(QbtoolExchangeTest, ExportThenImportIntoAnEmptyTableGivesTheSameRecords) {
  const TRun imported = Run({"import", Table(), "-"}, Folder.File("in.csv"));
  ASSERT_EQ(imported.status, 0) << imported.err;
  const std::string first = Export();
  Write(Folder.File("out.csv"), first);
  EXPECT_EQ(first,
            "1,\"Smith, John\",A1,\xE4\xB8\xAD\xE6\x96\x87,0.1,0.5,12.3456,1980-02-29,08:30:00,"
            "2024-03-01T13:45:10.250,true,-32768,255,-9223372036854775808,0A0B0C,1\r\n"
            "2,\"He said \"\"hi\"\"\",,,1e+300,,-0.0001,1600-01-01,,0001-01-01T00:00:00,false,32767,0,0,,7\r\n"
            "3,\"two\r\nlines\",,x,-0,3.4028235e+38,0,9999-12-31,23:59:59,,,,,,,2\r\n"
            "4,bob,b,y,2.2250738585072014e-308,1e-45,922337203685477.5807,2000-01-01,00:00:00,"
            "2000-01-01T00:00:00,true,0,1,9223372036854775807,FFFFFF,3\r\n");
  ASSERT_EQ(Run({"create", Table("U"), "--schema", Folder.File("schema.json")}).status, 0);
  ASSERT_EQ(Run({"import", Table("U"), Folder.File("out.csv")}).status, 0);
  EXPECT_EQ(Export("U"), first);
  // Record for record, not only as text.
  const TRun dumpT = Run({"dump", Table()}), dumpU = Run({"dump", Table("U")});
  EXPECT_EQ(dumpT.out, dumpU.out);

  // With a header and another separator, in index order.
  const TRun byName = Run({"export", Table(), "--index", "ByName", "--header", "--separator", ";"});
  ASSERT_EQ(byName.status, 0) << byName.err;
  EXPECT_EQ(byName.out.substr(0, byName.out.find('\n')), "ID;NAME;CODE;WIDE;AMOUNT;RATIO;PRICE;BORN;AT;STAMP;"
                                                           "PAID;SMALL;TINY;BIG;BYTES;SEQ\r");
  // Descending, without regard to case: two..., Smith, He said, bob.
  const size_t two = byName.out.find("\n3;\"two"), smith = byName.out.find("\n1;Smith"),
               he = byName.out.find("\n2;\"He"), bob = byName.out.find("\n4;bob");
  EXPECT_TRUE(two < smith && smith < he && he < bob && bob != std::string::npos) << byName.out;
  EXPECT_EQ(Run({"export", Table(), "--index", "NoSuch"}).status, 1);
}

TEST_F(QbtoolExchangeTest, HeaderMatchesNamesWithoutRegardToCaseInAnyOrder) {
  Write(Folder.File("h.csv"), "name;id;Paid\nann;5;Y\n\n\"Bo;b\";6;\n");
  const TRun run = Run({"import", Table(), Folder.File("h.csv"), "--header", "--separator", ";"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Export(), "5,ann,,,,,,,,,true,,,,,1\r\n6,Bo;b,,,,,,,,,,,,,,2\r\n");
}

TEST_F(QbtoolExchangeTest, BadInputNamesItsLineAndLeavesTheTableAsItWas) {
  ASSERT_EQ(Run({"import", Table(), Folder.File("in.csv")}).status, 0);
  const std::string before = Export();
  const std::string file = Slurp(Table());
  struct Case {
    const char* csv;
    std::vector<std::string> options;
    const char* message;
  };
  const Case cases[] = {
      {"10,a\n11,b,,,,,,,,,,,,,,\n", {}, "line 1: 2 values where 16 are expected"},
      {"ID,NAME\n10,a\n11,b,x\n", {"--header"}, "line 3: 3 values where 2 are expected"},  // named columns
      {"10,a,,,,,,,,,,,,,,\n11,b,,,1.5.1,,,,,,,,,,,\n", {}, "line 2: field AMOUNT: not a number: \"1.5.1\""},
      {"10,a,,,,,,,,,,,,,,\n\"x\ny\",b,,,,,,,,,,,,,,\n12,c,,,,,,,2023-02-30,,,,,,,\n", {},
       "line 2: field ID: not a whole number: \"x\ny\""},
      {"10,a,,,,,,,,,,,,,,\n\n12,c,,,,,,2023-02-30,,,,,,,,\n", {}, "line 3: field BORN: no such date"},
      {"10,a,,,,,,,,,,,,,,\n11,b,,,,,,,,,,99999,,,,\n", {}, "line 2: field SMALL: out of range"},
      {"10,a,,,,,,,,,,,,,,\n11,\xFF,,,,,,,,,,,,,,\n", {}, "line 2: field NAME: not text of code page utf-8"},
      {"10,a,,,,,,,,,,,,,,\n11,\xE4\xB8\xAD,,,,,,,,,,,,,,\n", {}, "line 2: field NAME: has characters"},
      {"10,a,,,,,,,,,,,,,,\n2,dup,,,,,,,,,,,,,,\n", {}, "line 2: "},  // the key is taken
      {",a,,,,,,,,,,,,,,\n", {}, "line 1: field ID: a value is required"},
      {"id,nam\n10,a\n", {"--header"}, "line 1: the table has no field \"nam\""},
      {"ID,id\n10,11\n", {"--header"}, "line 1: field \"id\" named twice"},
      {"10,a,,,,,,,,,,,,,,\n", {"--code-page", "no-such-page"}, "unknown code page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csv);
    Write(Folder.File("bad.csv"), c.csv);
    std::vector<std::string> args = {"import", Table(), Folder.File("bad.csv")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const TRun run = Run(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(Export(), before);
  }
  EXPECT_EQ(Slurp(Table()), file) << "a refused import must not change a byte of the table";
}

// Descriptions and files the tool used to take wrongly without a word (a
// value cut, a limit passed, a mark or a surrounder misread, a message with
// no text) are refused naming the fault, or read as meant. The cases run in
// order; "@in" is the case's input file, "@T" the fixture's table and
// "@table" a table C that only the one good description makes.
TEST_F(QbtoolExchangeTest, InputThatWasTakenWronglyIsRefusedOrReadAsMeant) {
  const auto field = [](const std::string& members) {
    return R"({"fields": [{"name": "A", "type": "qbtInt32"}, )" + members + "]}";
  };
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;  // a part of standard error ("" for none expected)
    std::string out;  // a part of standard output
  };
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string longName(300, 'N');
  const Case cases[] = {
      // Descriptions.
      {{"create", "@table", "--schema", "@in"}, field(R"({"name": "B", "type": "qbtInt32", "description": )" + deep + "}"),
       1, "nested more than 32 levels deep", ""},
      {{"create", "@table", "--schema", "@in"}, field(R"({"name": "B", "type": "qbtShortString", "units": 4294967296})"),
       1, "field 2: \"units\" must be from 0 to 65536", ""},
      {{"create", "@table", "--schema", "@in"}, field(R"({"name": "B", "type": "qbtShortString", "units": -1})"), 1,
       "field 2: \"units\" must be from 0 to 65536", ""},
      {{"create", "@table", "--schema", "@in"}, field(R"({"name": ")" + longName + R"(", "type": "qbtInt32"})"), 1,
       "field 2: \"name\" is longer than 31 bytes", ""},
      {{"create", "@table", "--schema", "@in"}, field(R"({"name": "", "type": "qbtInt32"})"), 1,
       "field 2: \"name\" must not be empty", ""},
      {{"create", "@table", "--schema", "@in"},
       R"({"fields": [{"name": "A", "type": "qbtInt32"}], "indexes": [{"name": "", "fields": ["A"]}]})", 1,
       "index 1: \"name\" must not be empty", ""},
      {{"create", "@table", "--schema", "@in"}, field(R"({"name": "B", "type": "qbtDouble", "decimals": -3})"), 1,
       "field 2: \"decimals\" must be from 0 to 20", ""},
      {{"create", "@table", "--schema", "@in"}, field(R"({"name": "B", "type": "qbtCurrency", "decimals": 99})"), 1,
       "field 2: \"decimals\" must be from 0 to 4", ""},
      {{"create", "@table", "--schema", "@in"}, field(R"({"name": "B", "type": "qbtInt32", "decimals": 2})"), 1,
       "field 2: \"decimals\" must be from 0 to 0", ""},
      {{"create", "@table", "--schema", "@in"},
       field(R"({"name": "B", "type": "qbtAutoInc"}, {"name": "C", "type": "qbtAutoInc"})"), 1,
       "field 3: a second auto-increment field", ""},
      {{"create", "@table", "--schema", "@in"}, R"({"blockSize": 65536, "fields": [{"name": "A", "type": "qbtInt32"}]})",
       1, "The block size must be 4KB, 8KB, 16KB or 32KB only [size used: 65536]", ""},
      // The block size survives a description's round trip.
      {{"create", "@table", "--schema", "@in"}, R"({"blockSize": 16384, "fields": [{"name": "A", "type": "qbtInt32"}]})",
       0, "", ""},
      {{"info", "--schema", "@table"}, "", 0, "", "\"blockSize\": 16384,"},
      // Delimited files.
      {{"import", "@T", "@in"}, "10,a,,,,,,,,,,,,,,\n11,\"b,,,,,,,,,,,,,,\n12,c,,,,,,,,,,,,,,\n", 1,
       "line 2: value 2 opens with \" and is never closed", ""},
      {{"import", "@T", "@in", "--header"}, "\xEF\xBB\xBFID,NAME\r\n20,marked\r\n", 0, "", ""},
      {{"import", "@T", "@in", "--header"}, "\xEF\xBB\xBF\"ID\",NAME\r\n21,quoted\r\n", 0, "", ""},
      {{"import", "@T", "-"}, "\xEF\xBB\xBF" "22,piped,,,,,,,,,,,,,,\r\n", 0, "", ""},
      {{"import", "@T", "@in"}, "23,extra,,,,,,,,,,,,,,,x,y\r\n24,plain,,,,,,,,,,,,,,\r\n", 0,
       "line 1: 18 values where the table has 16 fields; the rest are ignored", ""},
      {{"export", "@T"}, "", 0, "",
       "20,marked,,,,,,,,,,,,,,1\r\n21,quoted,,,,,,,,,,,,,,2\r\n22,piped,,,,,,,,,,,,,,3\r\n"
       "23,extra,,,,,,,,,,,,,,4\r\n24,plain,,,,,,,,,,,,,,5\r\n"},
      // A value the file's code page cannot hold stops the export, saying where.
      {{"import", "@T", "@in"}, "25,wide,,\xE4\xB8\xAD,,,,,,,,,,,,\r\n", 0, "", ""},
      {{"export", "@T", "-", "--code-page", "windows-1252"}, "", 1,
       "record 6, field WIDE: \"\xE4\xB8\xAD\" cannot be written in code page windows-1252", ""},
  };
  for (const Case& c : cases) {
    const std::string input = Folder.File("case.in");
    Write(input, c.input);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a == "@in" ? input : a == "@T" ? Table() : a == "@table" ? Table("C") : a);
    SCOPED_TRACE(args[0] + " " + c.input.substr(0, 200));
    const TRun run = Run(args, input);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    if (c.err.empty() && c.status == 0) EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    if (c.args[0] == "create" && c.status != 0) EXPECT_FALSE(std::filesystem::exists(Table("C")));
  }
}

// An export that fails part-way leaves the file it would have replaced as it
// was and no part of its own; one that succeeds replaces the file whole and
// keeps its permissions.
TEST_F(QbtoolExchangeTest, AFailedExportLeavesTheOldFileAndNoPartOfItsOwn) {
  ASSERT_EQ(Run({"import", Table(), Folder.File("in.csv")}).status, 0) << "setup";
  const std::string out = Folder.File("out.csv");
  Write(out, "the old export\n");
  ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
  const auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(Folder.Path())) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::string> before = names();

  // Record 1 holds characters windows-1252 lacks: the export stops there.
  TRun run = Run({"export", Table(), out, "--code-page", "windows-1252"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("record 1, field WIDE"), std::string::npos) << run.err;
  EXPECT_EQ(Slurp(out), "the old export\n");
  EXPECT_EQ(names(), before);

  run = Run({"export", Table(), out});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Slurp(out), Export());
  EXPECT_EQ(names(), before);
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A new name is made with the usual permissions.
  const std::string fresh = Folder.File("fresh.csv");
  ASSERT_EQ(Run({"export", Table(), fresh}).status, 0);
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

// Memo text and other BLOBs in hexadecimal go through the engine's BLOB
// operations and come back out as they went in.
TEST_F(QbtoolExchangeTest, BlobValuesRoundTrip) {
  Write(Folder.File("b.json"), R"({"fields": [{"name": "ID", "type": "qbtInt32"},
    {"name": "NOTE", "type": "qbtBLOBMemo"}, {"name": "PIC", "type": "qbtBLOBGraphic"}]})");
  ASSERT_EQ(Run({"create", Table("B"), "--schema", Folder.File("b.json")}).status, 0);
  const std::string csv = "1,\"first line\r\nsecond, with \"\"quotes\"\"\",89504E470D0A\r\n2,,\"\"\r\n";
  Write(Folder.File("b.csv"), csv);
  const TRun run = Run({"import", Table("B"), Folder.File("b.csv")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Export("B"), csv);
}

TEST_F(QbtoolExchangeTest, AKilledImportLeavesTheTableAsItWas) {
  ASSERT_EQ(Run({"import", Table(), Folder.File("in.csv")}).status, 0);
  const std::string before = Export();
  for (int sig : {SIGINT, SIGKILL}) {
    SCOPED_TRACE(sig);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(pipeFds[0], 0);
      ::close(pipeFds[1]);
      ::execl(QBTOOL_PATH, QBTOOL_PATH, "import", Table().c_str(), "-", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipeFds[0]);
    // Many records, then the writer waits with the pipe open: the import is
    // inside its transaction, waiting for more, when the signal comes.
    std::string lines;
    for (int i = 100; i < 20100; ++i) lines += std::to_string(i) + ",n" + std::to_string(i) + ",,,,,,,,,,,,,,\n";
    ASSERT_EQ(::write(pipeFds[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ::usleep(300000);
    ::kill(pid, sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pipeFds[1]);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(Export(), before);
    const TRun check = Run({"check", Table()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }
}

// An import that fills the disk fails with a message naming the table and
// the system's reason, and leaves the table as it was: as long as its
// header says, so that check says "ok" afterwards. The disk is a small
// tmpfs; mounting one needs root, elsewhere the test is skipped.
TEST(QbtoolImportFullDisk, ImportOnAFullDiskLeavesTheTableWhole) {
  ScratchFolder folder;
  const std::string disk = folder.File("disk");
  std::filesystem::create_directory(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=512k") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  struct Unmount {
    std::string Path;
    ~Unmount() { ::umount2(Path.c_str(), MNT_DETACH); }
  } unmount{disk};
  Write(folder.File("schema.json"), R"({"blockSize": 4096, "fields": [
    {"name": "ID", "type": "qbtInt32", "required": true},
    {"name": "NAME", "type": "qbtShortString", "units": 200}],
    "indexes": [{"name": "ById", "fields": ["ID"], "unique": true}]})");
  std::string csv;
  for (int id = 1; id <= 6000; ++id) csv += std::to_string(id) + "," + std::string(150, 'x') + "\r\n";
  Write(folder.File("big.csv"), csv);
  const std::string table = disk + "/T.QB2";
  ASSERT_EQ(Qbtool(folder, {"create", table, "--schema", folder.File("schema.json")}).status, 0);
  const std::string before = Slurp(table);

  const TRun run = Qbtool(folder, {"import", table, folder.File("big.csv")});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find(table), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(std::strerror(ENOSPC)), std::string::npos) << run.err;
  EXPECT_EQ(Slurp(table), before) << "the table is as it was";
  const TRun check = Qbtool(folder, {"check", table});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "ok\n");
  for (const auto& entry : std::filesystem::directory_iterator(disk))
    EXPECT_NE(entry.path().extension(), ".QB$") << "no journal is left";
}

}  // namespace
