// qbtool info and dump, run as the built program on a table made here and
// on damaged copies of it: the output of a sound file, and for a damaged
// one the engine's message, exit status 1 and no crash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "storage/qbtbdata.h"
#include "qbtool_run.h"
#include "table_file.h"

using table_test::CreateTableFile;
using table_test::PatchInt32;
using table_test::ScratchFolder;
using table_test::TableFile;

namespace {

using qbtool_test::Qbtool;
using qbtool_test::TRun;

// Splits on newlines; getline drops each newline, so output ending in "\n" gives no empty last
// element, and the expected vectors hold only the printed rows.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// Formats a record reference as Hi:Lo, the same form dump prints in its #ref column, so expected
// rows can be built from the refs that QBTblAddRecord returned.
std::string Ref(TqbInt64 ref) { return std::to_string(ref.Hi) + ":" + std::to_string(ref.Lo); }

// The fixture builds CUSTOMER.QB2 with nine fields and two indexes, adds three records and deletes
// the second, so every test sees two live records and one deleted one.
class QbtoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TqbServerDataDict d(4096);
    d.AddField("Id", "Number", qbtAutoInc, 0, 0, false);
    d.AddField("Name", "Customer name", qbtShortString, 20, 0, true);
    d.AddField("Code", "", qbtNullString, 6, 0, false);
    d.AddField("Paid", "", qbtBoolean, 0, 0, false);
    d.AddField("Amount", "", qbtCurrency, 0, 0, false);
    d.AddField("Ratio", "", qbtDouble, 0, 0, false);
    d.AddField("Picture", "", qbtBLOB, 0, 0, false);
    d.AddField("Small", "", qbtInt16, 0, 0, false);
    d.AddField("At", "", qbtStTime, 0, 0, false);
    // Field numbers count from zero: {1} is Name here, and {3, 4} below is Paid and Amount, as
    // info lists them.
    const int32_t byName[] = {1};
    d.AddIndex("ByName", "", 0, 1, byName, nullptr, false, true, true);
    const int32_t byPaid[] = {3, 4};
    d.AddIndex("ByPaidAmount", "", 0, 2, byPaid, nullptr, true, false, false);
    // A copy is kept because d ends with SetUp, while Add and the tests still need the record
    // layout and RecordLength.
    Dict = std::make_unique<TqbServerDataDict>(d);
    CreateTableFile(Path, d);

    TableFile table(Path);
    table.Register();
    // All three adds and the delete run in one transaction; the delete uses Refs[1], so Refs must
    // be filled in this order.
    table.InTransaction([&](const TqbTransInfo* t) {
      // The tab and quotes in the name test dump's escaping. 123456 is dumped as 12.3456 and 3661
      // seconds as 01:01:01 (one hour, one minute, one second); 0x100002000 has high word 1 and
      // low word 8192, dumped as BLOB 1:8192.
      Refs.push_back(Add(table, t, 1, "Alice\t\"A\"", "X1", true, 123456, 0.5, 0x100002000ull, -7, 3661));
      Refs.push_back(Add(table, t, 2, "Gone", nullptr, false, 0, 0, 0, 0, 0));
      Refs.push_back(Add(table, t, 3, "", nullptr, false, -5, 0, 0, 0, 0));
      QBTblDeleteRecord(table.Info, t, Refs[1]);
    });
  }

  // A record; null pointers and zero BLOB numbers leave their fields null.
  TqbInt64 Add(TableFile& table, const TqbTransInfo* t, int32_t id, const char* name,
               const char* code, bool paid, int64_t amount, double ratio, uint64_t blob,
               int16_t small, int32_t at) {
    std::vector<uint8_t> r(static_cast<size_t>(Dict->RecordLength()));
    // Fields this method never sets stay as InitRecord leaves them, which dump shows as NULL.
    Dict->InitRecord(r.data());
    Dict->SetRecordField(0, r.data(), &id);
    // A length byte then up to 20 characters, 21 bytes in all, matching the length info reports
    // for Name.
    uint8_t shortString[21] = {static_cast<uint8_t>(std::strlen(name))};
    std::memcpy(shortString + 1, name, std::strlen(name));
    Dict->SetRecordField(1, r.data(), shortString);
    if (code) {
      // Seven bytes hold six characters and a terminator; strncpy copies at most six, so the last
      // byte stays zero.
      char nullString[7] = {};
      std::strncpy(nullString, code, 6);
      Dict->SetRecordField(2, r.data(), nullString);
    }
    // Paid and Amount are always set, so record 3 dumps False and -0.0005 rather than NULL.
    uint8_t flag = paid ? 1 : 0;
    Dict->SetRecordField(3, r.data(), &flag);
    Dict->SetRecordField(4, r.data(), &amount);
    if (ratio != 0) Dict->SetRecordField(5, r.data(), &ratio);
    if (blob != 0) Dict->SetRecordField(6, r.data(), &blob);
    if (small != 0) Dict->SetRecordField(7, r.data(), &small);
    if (at != 0) Dict->SetRecordField(8, r.data(), &at);
    TqbInt64 ref;
    QBTblAddRecord(table.Info, t, ref, r.data());
    return ref;
  }

  ScratchFolder Folder;
  std::string Path = Folder.File("CUSTOMER.QB2");
  std::unique_ptr<TqbServerDataDict> Dict;
  std::vector<TqbInt64> Refs;
};

TEST_F(QbtoolTest, DumpPrintsLiveRecordsInPhysicalOrder) {
  TRun run = Qbtool(Folder, {"dump", Path});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> expected = {
      "#ref\tId\tName\tCode\tPaid\tAmount\tRatio\tPicture\tSmall\tAt",
      Ref(Refs[0]) + "\t1\t\"Alice\\t\\\"A\\\"\"\t\"X1\"\tTrue\t12.3456\t0.5\tBLOB 1:8192\t-7\t01:01:01",
      Ref(Refs[2]) + "\t3\t\"\"\tNULL\tFalse\t-0.0005\tNULL\tNULL\tNULL\tNULL",
  };
  EXPECT_EQ(Lines(run.out), expected);

  run = Qbtool(Folder, {"dump", "--limit", "1", Path});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Lines(run.out), std::vector<std::string>(expected.begin(), expected.begin() + 2));
  // Bad arguments exit with status 2, while engine failures in the damage test exit with 1.
  EXPECT_EQ(Qbtool(Folder, {"dump", Path, "--limit", "many"}).status, 2);
  EXPECT_EQ(Qbtool(Folder, {"dump"}).status, 2);
}

TEST_F(QbtoolTest, InfoShowsHeaderFieldsAndIndexes) {
  TRun run = Qbtool(Folder, {"info", Path});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string& out = run.out;
  // Spot checks of each table: a header row, a field row with its type,
  // units, offset and length, and the index rows with flags and fields.
  auto has = [&](const std::string& text) {
    EXPECT_NE(out.find(text), std::string::npos) << "missing: " << text << "\n" << out;
  };
  has("Table CUSTOMER, 9 fields, 3 indexes, 1 files");
  has("RecordCount           2\n");
  // The expected count is (4096 - 32) / (RecordLength + 1) less the two live records, so the
  // deleted Gone record is counted among these, not added on top.
  has("DeletedRecordCount    " + std::to_string((4096 - 32) / (Dict->RecordLength() + 1) - 2) + "\n");
  has("RecordLength          " + std::to_string(Dict->RecordLength()) + "\n");
  has("0   data  QB2  4096       Data/DataDict File");
  // Offsets follow from the lengths: Id takes 4 bytes, Name 21 (to 25), Code 7 (to 32), Paid 1, so
  // Amount starts at 33.
  has("1   Name     qbtShortString  20     0         4       21      yes       Customer name");
  has("4   Amount   qbtCurrency     0      0         33      8       no");
  has("0   Sequential Access Index  0     8          unique,asc,nocase  (record reference)");
  // Key lengths are one more than the fields' total: 21 + 1 = 22 for ByName, 1 + 8 + 1 = 10 for
  // ByPaidAmount.
  has("1   ByName                   0     22         unique,asc,nocase  Name");
  has("2   ByPaidAmount             0     10         dups,desc,case     Paid, Amount");
  EXPECT_EQ(Qbtool(Folder, {"info"}).status, 2);
}

TEST_F(QbtoolTest, DamagedFilesAreRefusedWithTheEnginesMessage) {
  struct Case {
    const char* what;
    int64_t block;
    int offset;
    int32_t value;
    bool dumpOnly;
    const char* message;
  };
  const Case cases[] = {
      {"signature", 0, 0, 0x12345678, false, "is not a Quillbase formatted file"},
      {"old signature", 0, 0, 0x48464251, false, "is a Quillbase 1.0 file"},
      {"block size", 0, 16, 12288, false, "is not a Quillbase formatted file"},
      {"no dictionary", 0, 116, 0, false, "The data dictionary is not present"},
      {"dictionary in a data block", 0, 116, 2, false, "not a valid stream block"},
      {"dictionary past the file", 0, 116, 99, false, "Block number is either < 0"},
      {"record length", 0, 56, 4000, false, "file header is corrupt"},
      {"RecordLength 0x7FFFFFFF", 0, 56, 0x7FFFFFFF, false, "file header is corrupt"},
      {"field count", 0, 112, 4, false, "file header is corrupt"},
      {"data block signature", 2, 0, 0, true, "not a valid data block"},
      {"data block chain", 0, 68, 1, true, "not a valid data block"},
  };
  const std::vector<uint8_t> sound = [&] {
    std::ifstream in(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The sound copy is written back before each patch, so each case damages exactly one value
      // and earlier cases do not add up.
      std::ofstream out(Path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(sound.data()), static_cast<std::streamsize>(sound.size()));
    }
    // Writes the case's 32-bit value at its offset within the given block, blocks taken as 4096
    // bytes.
    PatchInt32(Path, 4096, c.block, c.offset, c.value);
    for (const char* command : {"info", "dump"}) {
      TRun run = Qbtool(Folder, {command, Path});
      // Damage confined to data blocks is seen only by dump; info still succeeds on it.
      if (c.dumpOnly && std::strcmp(command, "info") == 0) {
        EXPECT_EQ(run.status, 0) << run.err;
        continue;
      }
      EXPECT_EQ(run.status, 1) << command << ": " << run.err;
      EXPECT_NE(run.err.find(c.message), std::string::npos) << command << ": " << run.err;
      // Every engine failure must come out as one line starting with "qbtool: ".
      EXPECT_EQ(run.err.rfind("qbtool: ", 0), 0u) << run.err;
    }
  }

  // A file cut short, and one that is not there.
  ASSERT_EQ(::truncate(Path.c_str(), 100), 0);
  TRun run = Qbtool(Folder, {"dump", Path});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("is not a Quillbase formatted file"), std::string::npos) << run.err;
  run = Qbtool(Folder, {"info", Folder.File("MISSING.QB2")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("File could not be opened"), std::string::npos) << run.err;
}

}  // namespace
