// qbtool check, run as the built program: "ok" and status 0 for a sound
// table with records and indexes; each problem with its place and status 1
// for a damaged copy; usage errors apart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <sstream>
#include <string>
#include <vector>

#include "storage/qblldict_collate.h"
#include "storage/qblldict_fieldtype.h"
#include "storage/qbtbdata.h"
#include "storage/qbtbindx.h"
#include "qbtool_run.h"
#include "table_file.h"

using table_test::CreateTableFile;
using table_test::KeysIndex;
using table_test::RefsIndex;
using table_test::PatchInt32;
using table_test::ScratchFolder;
using table_test::TableFile;

namespace {

using qbtool_test::Qbtool;
using qbtool_test::TRun;

// Reads a raw 32-bit integer in native byte order at a byte offset of a closed file.
int32_t FileInt32(const std::string& path, int64_t offset) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(offset);
  int32_t v = 0;
  in.read(reinterpret_cast<char*>(&v), sizeof v);
  return v;
}

TEST(QbtoolCheck, SoundTableIsOkAndDamageIsPlaced) {
  ScratchFolder folder;
  const std::string path = folder.File("CHECK.QB2");
  TqbServerDataDict dict(4096);
  dict.AddField("Name", "", qbtShortString, 20, 0, false);
  dict.AddField("Num", "", qbtInt32, 10, 0, false);
  const int32_t fields[2] = {1, 0};
  dict.AddIndex("ByNum", "", 0, 2, fields, nullptr, false, true, false);
  CreateTableFile(path, dict);
  dict.BindIndexHelpers();
  {
    TableFile table(path);
    table.Register();
    TqbIndexData refs = RefsIndex(table.Info);
    TqbIndexData keys = KeysIndex(table.Info, dict, 1);
    table.InTransaction([&](const TqbTransInfo* t) {
      QBTblPrepareIndexes(table.Info, t);
      QBTblAddIndex(table.Info, t, 0, true, false, 8);
      QBTblAddIndex(table.Info, t, 1, false, false, dict.IndexKeyLength(1));
      std::vector<uint8_t> rec(static_cast<size_t>(dict.RecordLength()));
      std::vector<uint8_t> key(static_cast<size_t>(dict.IndexKeyLength(1)));
      // 400 records: Num runs 0 to 399, while Name is a length byte of 3 and "ab" plus a letter
      // that repeats every 26 records. Both the references index and index 1 get an entry for each
      // record.
      for (int32_t i = 0; i < 400; ++i) {
        dict.InitRecord(rec.data());
        const uint8_t name[21] = {3, 'a', 'b', static_cast<uint8_t>('a' + i % 26)};
        dict.SetRecordField(0, rec.data(), name);
        dict.SetRecordField(1, rec.data(), &i);
        TqbInt64 ref;
        QBTblAddRecord(table.Info, t, ref, rec.data());
        QBBuildCompositeKey(dict, 1, rec.data(), key.data());
        ASSERT_TRUE(QBTblInsertKey(refs, ref, t, nullptr));
        ASSERT_TRUE(QBTblInsertKey(keys, ref, t, key.data()));
      }
    });
  }
  // The table was built only by the storage routines, so this checks qbtool against their layout.
  TRun run = Qbtool(folder, {"check", path});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "ok\n");

  // Follows the file header to the index header block and takes index 1's root block from it. The
  // patch damages that page header, and the report must name the block number.
  const int32_t ih = FileInt32(path, QB_FH_IndexHeaderBlock);
  const int32_t root = FileInt32(path, int64_t{ih} * 4096 + 1828 + 4);
  PatchInt32(path, 4096, root, 24, 9999);  // the root's KeyCount
  run = Qbtool(folder, {"check", path});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("block " + std::to_string(root) + ": index 1: page header is damaged"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("problems found"), std::string::npos) << run.out;

  // A missing path is a usage error, with its own status 2.
  run = Qbtool(folder, {"check"});
  EXPECT_EQ(run.status, 2);
}

// Text keys sort by the collation locale, which the file does not record:
// an index built under German order is sound under German order and out of
// order under Swedish, where "ä" and "ö" follow "z"; the check says so and
// points at a reindex.
TEST(QbtoolCheck, KeysOutOfOrderUnderAnotherLocaleGetAReindexHint) {
  ScratchFolder folder;
  const std::string path = folder.File("WORDS.QB2");
  TqbServerDataDict dict(4096);
  dict.AddField("Word", "", qbtWideString, 10, 0, false);
  const int32_t fields[1] = {0};
  dict.AddIndex("ByWord", "", 0, 1, fields, nullptr, false, true, false);
  CreateTableFile(path, dict);
  dict.BindIndexHelpers();
  // The saved locale is set back once the index is built, so later tests in the same process see
  // the previous locale.
  const std::string before = QBCollationLocale();
  ASSERT_TRUE(QBSetCollationLocale("de_DE"));
  {
    TableFile table(path);
    table.Register();
    TqbIndexData refs = RefsIndex(table.Info);
    TqbIndexData keys = KeysIndex(table.Info, dict, 1);
    keys.CompareData.Ascend = true;
    table.InTransaction([&](const TqbTransInfo* t) {
      QBTblPrepareIndexes(table.Info, t);
      QBTblAddIndex(table.Info, t, 0, true, false, 8);
      QBTblAddIndex(table.Info, t, 1, false, false, dict.IndexKeyLength(1));
      std::vector<uint8_t> rec(static_cast<size_t>(dict.RecordLength()));
      std::vector<uint8_t> key(static_cast<size_t>(dict.IndexKeyLength(1)));
      // Under German order "ä" sorts with "a" and "ö" with "o", giving apfel, äpfel, bär, öl, ost,
      // zebra. Swedish puts both after "z", so the same tree is out of order there.
      for (const char16_t* word : {u"zebra", u"\u00f6l", u"apfel", u"ost", u"\u00e4pfel", u"b\u00e4r"}) {
        char16_t text[11] = {};
        std::char_traits<char16_t>::copy(text, word, std::char_traits<char16_t>::length(word));
        dict.InitRecord(rec.data());
        dict.SetRecordField(0, rec.data(), text);
        TqbInt64 ref;
        QBTblAddRecord(table.Info, t, ref, rec.data());
        QBBuildCompositeKey(dict, 1, rec.data(), key.data());
        ASSERT_TRUE(QBTblInsertKey(refs, ref, t, nullptr));
        ASSERT_TRUE(QBTblInsertKey(keys, ref, t, key.data()));
      }
    });
  }
  QBSetCollationLocale(before);

  // Both option forms, a separate value and "=value", are accepted.
  TRun run = Qbtool(folder, {"check", "--locale", "de_DE", path});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "ok\n");
  run = Qbtool(folder, {"check", "--locale=sv_SE", path});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("index 1: entry is out of order"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("hint: keys are out of order under the collation locale \"sv_SE\""),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("reindex the table"), std::string::npos) << run.out;
  // "--locale" without a value is a usage error.
  EXPECT_EQ(Qbtool(folder, {"check", "--locale"}).status, 2);
}

}  // namespace
