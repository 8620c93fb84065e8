// The consistency check on a table with records, its stored dictionary,
// index 0 and a composite index: "ok" when every record has its entries, and
// each broken link between records and indexes reported at the record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "storage/qblldict_fieldtype.h"
#include "storage/qbtbcheck.h"
#include "storage/qbtbdata.h"
#include "storage/qbtbbase.h"
#include "storage/qbtbindx.h"
#include "storage/qbtbindx_page.h"
#include "table_file.h"

namespace {

using table_test::CreateTableFile;
using table_test::KeysIndex;
using table_test::RefsIndex;
using table_test::ScratchFolder;
using table_test::TableFile;

// After SetUp deletes every fifth record (i = 0, 5, ..., 495), 100 are gone and 400 stay live;
// that 400 is the count behind the "RecordCount is 401" case below.
constexpr int kRecords = 500;  // four data blocks of 150 slots

// SetUp builds and commits a table with index 0, which holds references only, and index 1, a
// composite key over both fields. Each test then plants one fault through CheckWith and looks for
// it in the report.
class CheckedTable : public ::testing::Test {
 protected:
  void SetUp() override {
    Dict.SetBaseName("CHECKED");
    Dict.AddField("Name", "", qbtShortString, 20, 0, false);
    Dict.AddField("Num", "", qbtInt32, 10, 0, false);
    const int32_t fields[2] = {0, 1};
    // Index 1 covers fields 0 and 1. Its key is built from the record by QBBuildCompositeKey, so
    // the check can rebuild it and compare it with the stored entry.
    Dict.AddIndex("ByName", "", 0, 2, fields, nullptr, true, true, false);
    CreateTableFile(Path, Dict);
    Dict.BindIndexHelpers();
    Table = std::make_unique<TableFile>(Path);
    Table->Register();
    Refs = RefsIndex(Table->Info);
    Keys = KeysIndex(Table->Info, Dict, 1);
    // Records and their entries in both indexes are added in one committed transaction. RecordRefs
    // keeps the references in insertion order, so RecordRefs[i] is the slot of Record(i).
    Table->InTransaction([&](const TqbTransInfo* t) {
      QBTblPrepareIndexes(Table->Info, t);
      // Index 0 is made with key length 8, the size of a reference; index 1 is made with the
      // dictionary's composite key length. The KeyLength cases below compare the stored slot
      // against these lengths.
      QBTblAddIndex(Table->Info, t, 0, true, false, 8);
      QBTblAddIndex(Table->Info, t, 1, false, true, Dict.IndexKeyLength(1));
      for (int i = 0; i < kRecords; ++i) {
        TqbInt64 ref;
        const std::vector<uint8_t> rec = Record(i);
        QBTblAddRecord(Table->Info, t, ref, rec.data());
        ASSERT_TRUE(QBTblInsertKey(Refs, ref, t, nullptr));
        ASSERT_TRUE(QBTblInsertKey(Keys, ref, t, Key(rec).data()));
        RecordRefs.push_back(ref);
      }
    });
    // Every fifth record deleted with its entries.
    Table->InTransaction([&](const TqbTransInfo* t) {
      for (int i = 0; i < kRecords; i += 5) {
        bool changed;
        const std::vector<uint8_t> rec = Record(i);
        // Entries are removed together with their record, so the committed state has no dangling
        // entry and the sound test expects an empty report.
        ASSERT_TRUE(QBTblDeleteKey(t, nullptr, RecordRefs[i], changed, Refs));
        ASSERT_TRUE(QBTblDeleteKey(t, Key(rec).data(), RecordRefs[i], changed, Keys));
        QBTblDeleteRecord(Table->Info, t, RecordRefs[i]);
      }
    });
  }

  std::vector<uint8_t> Record(int i) const {
    std::vector<uint8_t> rec(static_cast<size_t>(Dict.RecordLength()));
    Dict.InitRecord(rec.data());
    // Names repeat every 37 records, but Num = i * 11 differs for each i, so no two records share
    // a composite key.
    std::string name = "name " + std::to_string(i % 37);
    // Short string layout: a length byte, then the characters, and the rest is zero. For example,
    // "name 5" is stored with length 6.
    uint8_t text[21] = {static_cast<uint8_t>(name.size())};
    std::memcpy(text + 1, name.data(), name.size());
    const int32_t num = i * 11;
    Dict.SetRecordField(0, rec.data(), text);
    Dict.SetRecordField(1, rec.data(), &num);
    return rec;
  }
  std::vector<uint8_t> Key(const std::vector<uint8_t>& rec) const {
    std::vector<uint8_t> key(static_cast<size_t>(Dict.IndexKeyLength(1)));
    QBBuildCompositeKey(Dict, 1, rec.data(), key.data());
    return key;
  }
  // Plants a fault in a transaction that is rolled back after the check.
  std::vector<TqbCheckProblem> CheckWith(const std::function<void(const TqbTransInfo*)>& plant) {
    std::vector<TqbCheckProblem> problems;
    Table->Reading([&](const TqbTransInfo* t) {
      // The plant runs in the same transaction as the check, so the check sees the damage.
      plant(t);
      problems = QBTblCheckFile(Table->Info, t, &Dict);
    });
    return problems;
  }
  // Block and slot of a record reference.
  std::pair<int32_t, int32_t> Place(TqbInt64 ref) const {
    const uint64_t offset = ref.AsU64();
    const int32_t block = static_cast<int32_t>(offset >> Table->Info->Log2BlockSize);
    const int32_t inBlock = static_cast<int32_t>(offset & (uint64_t(Table->Info->BlockSize) - 1));
    // Example with 4096-byte blocks: offset 2 * 4096 + 32 + 3 * SlotLength gives block 2 and slot
    // 3, because the first 32 bytes of a data block come before its slots.
    return {block, (inBlock - 32) / Table->Info->SlotLength};
  }
  static std::string All(const std::vector<TqbCheckProblem>& problems) {
    std::string out;
    for (const TqbCheckProblem& p : problems) out += QBFormatCheckProblem(p) + "\n";
    return out;
  }
  // A problem counts only at that exact block and slot, and only if it contains the text; a report
  // elsewhere does not match.
  static bool Has(const std::vector<TqbCheckProblem>& problems, std::pair<int32_t, int32_t> at,
                  const std::string& text) {
    for (const TqbCheckProblem& p : problems)
      if (p.Block == at.first && p.Position == at.second && p.Text.find(text) != std::string::npos)
        return true;
    return false;
  }

  ScratchFolder Folder;
  std::string Path = Folder.File("CHECKED.QB2");
  TqbServerDataDict Dict{4096};
  std::unique_ptr<TableFile> Table;
  TqbIndexData Refs, Keys;
  std::vector<TqbInt64> RecordRefs;
};

TEST_F(CheckedTable, SoundTableIsOkInsideAndThroughTheFile) {
  const auto problems = CheckWith([](const TqbTransInfo*) {});
  EXPECT_TRUE(problems.empty()) << All(problems);
  Table.reset();  // closed: the check opens the file by its path
  const auto fromFile = QBTblCheckTableFile(Path);
  EXPECT_TRUE(fromFile.empty()) << All(fromFile);
}

TEST_F(CheckedTable, BrokenLinksBetweenRecordsAndIndexesAreReported) {
  // Record 7 is live (7 is not a multiple of 5), so its entries exist and can be broken.
  const TqbInt64 victim = RecordRefs[7];
  const std::vector<uint8_t> rec = Record(7);

  auto problems = CheckWith([&](const TqbTransInfo* t) {
    bool changed;
    // Only index 1's entry is removed. Index 0 still names the record, so the report must name
    // index 1 at the record's slot.
    ASSERT_TRUE(QBTblDeleteKey(t, Key(rec).data(), victim, changed, Keys));
  });
  EXPECT_TRUE(Has(problems, Place(victim), "index 1: record has 0 entries")) << All(problems);

  problems = CheckWith([&](const TqbTransInfo* t) {
    std::vector<uint8_t> changedRec = rec;
    const int32_t num = -5;
    // Num changes without index 1 being touched, so the stored entry keeps the key built from the
    // old value.
    Dict.SetRecordField(1, changedRec.data(), &num);
    QBTblUpdateRecord(Table->Info, t, victim, changedRec.data());
  });
  EXPECT_TRUE(Has(problems, Place(victim), "index 1: entry's key differs")) << All(problems);

  problems = CheckWith([&](const TqbTransInfo* t) {
    // The insert fails because the reference is already in index 0. Deleting the record then
    // leaves index 0's entry naming a freed slot.
    ASSERT_TRUE(QBTblInsertKey(Refs, victim, t, nullptr) == false);  // there already
    QBTblDeleteRecord(Table->Info, t, victim);
  });
  EXPECT_NE(All(problems).find("index 0: entry names"), std::string::npos) << All(problems);

  problems = CheckWith([&](const TqbTransInfo* t) {
    TqbReleaseMethod r;
    uint8_t* header = QBBMGetBlock(Table->Info, t, 0, true, r);
    // The 400 live records plus one give the 401 in the expected text.
    QBSetInt32(header, QB_FH_RecordCount, QBGetInt32(header, QB_FH_RecordCount) + 1);
    r.Release(header);
  });
  EXPECT_NE(All(problems).find("RecordCount is 401"), std::string::npos) << All(problems);

  problems = CheckWith([&](const TqbTransInfo* t) {
    TqbReleaseMethod r;
    // RecordRefs[200] lies in the second data block: at 150 slots a block, filled in order on a
    // fresh file, it is slot 50 there.
    const int32_t second = Place(RecordRefs[200]).first;
    uint8_t* block = QBBMGetBlock(Table->Info, t, second, true, r);
    QBSetInt32(block, 28, 1234);  // PrevDataBlock
    r.Release(block);
  });
  EXPECT_NE(All(problems).find("PrevDataBlock is 1234"), std::string::npos) << All(problems);

  // A slot whose key length is not the one its keys are made at, over an
  // empty tree (so that the tree itself shows nothing wrong): named, and
  // the records' keys are not made into a key of that length.
  for (const auto& [ix, length] : {std::pair{0, 1}, std::pair{0, 200}, std::pair{1, 2}, std::pair{1, 200}}) {
    // C++17 lambdas cannot capture structured bindings, so ix and length are copied into
    // init-captures.
    problems = CheckWith([&, ix = ix, length = length](const TqbTransInfo* t) {
      TqbReleaseMethod r;
      uint8_t* header = QBBMGetBlock(Table->Info, t, 0, false, r);
      // The index header block is found through the file header, which is only read. Only the
      // index header block is fetched for writing.
      const int32_t ihBlock = QBGetInt32(header, QB_FH_IndexHeaderBlock);
      r.Release(header);
      uint8_t* ih = QBBMGetBlock(Table->Info, t, ihBlock, true, r);
      QBIxSetKeyLength(ih, ix, length);
      // A root of -1 with zero keys and zero pages is an empty tree, so the key length is the only
      // thing the check can find wrong.
      QBSetInt32(ih, QB_IH_RootPage + 4 * ix, -1);
      QBSetInt32(ih, QB_IH_KeyCount + 4 * ix, 0);
      QBSetInt32(ih, QB_IH_PageCount + 4 * ix, 0);
      r.Release(ih);
    });
    EXPECT_NE(All(problems).find("index " + std::to_string(ix) + ": KeyLength is " + std::to_string(length)),
              std::string::npos)
        << All(problems);
  }
}

// Faults the check must name, and one state it must accept: an interior
// root with no entries and one child, which a delete that merges below the
// root and then finds nothing leaves behind.
TEST_F(CheckedTable, StreamTypeLeafChildFlagsAndAnEmptyInteriorRoot) {
  // header reads one int32 from block 0 without fetching it for writing. patch and patchByte fetch
  // the block for writing and change one int32 or one byte.
  auto header = [&](const TqbTransInfo* t, int offset) {
    TqbReleaseMethod r;
    uint8_t* b = QBBMGetBlock(Table->Info, t, 0, false, r);
    const int32_t v = QBGetInt32(b, offset);
    r.Release(b);
    return v;
  };
  auto patch = [&](const TqbTransInfo* t, int32_t block, int offset, int32_t value) {
    TqbReleaseMethod r;
    uint8_t* b = QBBMGetBlock(Table->Info, t, block, true, r);
    QBSetInt32(b, offset, value);
    r.Release(b);
  };
  auto patchByte = [&](const TqbTransInfo* t, int32_t block, int offset, uint8_t value) {
    TqbReleaseMethod r;
    uint8_t* b = QBBMGetBlock(Table->Info, t, block, true, r);
    b[offset] = value;
    r.Release(b);
  };
  // These are offsets in the index header block: kSlotRoot is where index 0's root is read and
  // replaced, kSlotPages is the page count raised for the new root, and kSlotFlags + 1 is the
  // flags byte patched for index 1.
  constexpr int kSlotRoot = 1828, kSlotPages = 2852, kSlotFlags = 548;

  auto problems = CheckWith([&](const TqbTransInfo* t) {
    patch(t, header(t, QB_FH_DictionaryBlock), 20, 0x4D455453);  // "STEM"
  });
  EXPECT_NE(All(problems).find("stream type \"STEM\", not DICT"), std::string::npos) << All(problems);

  // Index 0's 400 references fit one leaf: its root.
  problems = CheckWith([&](const TqbTransInfo* t) {
    const int32_t ih = header(t, QB_FH_IndexHeaderBlock);
    TqbReleaseMethod r;
    uint8_t* b = QBBMGetBlock(Table->Info, t, ih, false, r);
    // All 400 references fit in one leaf, so the root read here is itself the leaf whose child
    // field gets patched.
    const int32_t leaf = QBGetInt32(b, kSlotRoot);
    r.Release(b);
    patch(t, leaf, 32, 7);  // child 0
  });
  EXPECT_NE(All(problems).find("index 0: leaf's child 0 is 7, not -1"), std::string::npos) << All(problems);

  problems = CheckWith([&](const TqbTransInfo* t) {
    // The check compares this byte with what the dictionary gives for index 1, which it can do
    // because CheckWith passes Dict.
    patchByte(t, header(t, QB_FH_IndexHeaderBlock), kSlotFlags + 1, 0);  // index 1 allows duplicates
  });
  EXPECT_NE(All(problems).find("index 1: IndexFlags are 0, the dictionary gives 1"), std::string::npos)
      << All(problems);

  problems = CheckWith([&](const TqbTransInfo* t) {
    const int32_t ih = header(t, QB_FH_IndexHeaderBlock);
    TqbReleaseMethod r;
    uint8_t* b = QBBMGetBlock(Table->Info, t, ih, true, r);
    const int32_t leaf = QBGetInt32(b, kSlotRoot);
    // A new root above the leaf: interior, level 2, no entries.
    TqbReleaseMethod nr;
    // The new page's number is taken from its block header before everything past the first 16
    // bytes is cleared.
    uint8_t* page = QBTblHlpGetNewBlock(Table->Info, t, nr);
    const int32_t number = QBGetInt32(page, QB_BH_ThisBlock);
    std::memset(page + 16, 0, static_cast<size_t>(Table->Info->BlockSize - 16));
    QBSetUInt32(page, QB_BH_Signature, QB_SIG_INDEX);
    QBSetInt32(page, QB_BH_NextBlock, -1);
    page[16] = 1;  // PageType
    page[17] = 0;  // IsLeaf
    page[18] = 2;  // Level
    page[19] = 1;  // RefsOnly
    page[22] = 8;  // KeyLength (IndexNo 0)
    QBSetInt32(page, 24, 0);
    QBSetInt32(page, 28, (4096 - 36) / 12 % 2 == 0 ? (4096 - 36) / 12 - 1 : (4096 - 36) / 12);
    // The only child is the old leaf, one level below the new level-2 root.
    QBSetInt32(page, 32, leaf);
    nr.Release(page);
    QBSetInt32(b, kSlotRoot, number);
    // The page count grows by one for the new page, so the slot's count matches the pages the tree
    // now has.
    QBSetInt32(b, kSlotPages, QBGetInt32(b, kSlotPages) + 1);
    r.Release(b);
  });
  // The state is accepted: an interior root with no entries and a single child produces no report.
  EXPECT_TRUE(problems.empty()) << All(problems);
}

}  // namespace
