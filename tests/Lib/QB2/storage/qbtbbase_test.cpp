// Table files at the block level: the header checks at registration, the
// initial header, block allocation and the free chain, checked access by
// block kind, and deleting or renaming a table's files.
#include "storage/qblldict.h"
#include "storage/qbtbbase.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

// Members are built in declaration order, so Folder exists before Manager takes its path and
// before Path is formed inside it; each test writes the file at Path itself before opening it.
class TableFileTest : public ::testing::Test {
 protected:
  TempFolder Folder;
  TqbBufferManager Manager{Folder.Path(), 1};
  std::string Path = Folder.File("T.QB2");
};

// A damaged header is refused with its code, and the file is left alone.
TEST_F(TableFileTest, DamagedHeadersAreRefusedAndNotWritten) {
  // Each case pairs one damage applied to a valid image with the error code that registration must
  // raise for it.
  struct Case {
    const char* What;
    std::function<void(std::vector<uint8_t>&)> Damage;
    int32_t Code;
  };
  // Only the older generation signature has its own code, 113; every other damage gives 32. The
  // truncation lengths assume 4096-byte blocks: 600 cuts the header, 2048 cuts block 0 and 4196
  // cuts block 1 of the two-block image.
  const std::vector<Case> cases = {
      {"older generation signature", [](auto& f) { std::memcpy(f.data(), "QBFH", 4); }, 113},
      {"foreign signature", [](auto& f) { std::memcpy(f.data(), "PK\3\4", 4); }, 32},
      {"block size 12288", [](auto& f) { QBSetInt32(f.data(), QB_FH_BlockSize, 12288); }, 32},
      {"NextBlock not -1", [](auto& f) { QBSetInt32(f.data(), QB_BH_NextBlock, 5); }, 32},
      {"ThisBlock not 0", [](auto& f) { QBSetInt32(f.data(), QB_BH_ThisBlock, 1); }, 32},
      {"log2 disagrees", [](auto& f) { QBSetInt32(f.data(), QB_FH_Log2BlockSize, 13); }, 32},
      {"more blocks than the file holds", [](auto& f) { QBSetInt32(f.data(), QB_FH_UsedBlocks, 4); }, 32},
      {"free chain outside the file",
       [](auto& f) {
         // The chain claims one free block, and its first block, 9, lies past the image's two
         // blocks.
         QBSetInt32(f.data(), QB_FH_FreeBlockCount, 1);
         QBSetInt32(f.data(), QB_FH_FirstFreeBlock, 9);
       },
       32},
      {"truncated inside the header", [](auto& f) { f.resize(600); }, 32},
      {"truncated inside block 0", [](auto& f) { f.resize(2048); }, 32},
      {"truncated inside block 1", [](auto& f) { f.resize(4096 + 100); }, 32},
      {"empty file", [](auto& f) { f.clear(); }, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // A fresh two-block image for each case, so one case's damage never carries into the next.
    std::vector<uint8_t> image = MakeTableImage(2);
    c.Damage(image);
    WriteAll(Path, image);
    {
      // The table lives only inside this block, so it is closed before the file is read back and
      // anything written on close would show up in the comparison.
      OpenTable table(Manager, Path);
      EXPECT_EQ(ErrorCodeOf([&] { table.Register(); }), c.Code);
      // After a refused registration the header page must not stay attached to the descriptor.
      EXPECT_EQ(table.Info->Block0Page, nullptr) << "nothing may stay cached";
    }
    // The file is compared byte for byte with the damaged image, so a refusal that wrote anything
    // fails here.
    EXPECT_EQ(ReadAll(Path), image);
  }
  // Once every table is closed, none of the refused registrations may have left a page in the
  // manager's cache.
  EXPECT_EQ(Manager.CachedPageCount(), 0);
}

// The message must carry the table's Name and the signature read as a decimal number.
TEST_F(TableFileTest, OlderGenerationMessageNamesFileAndSignature) {
  std::vector<uint8_t> image = MakeTableImage(1);
  std::memcpy(image.data(), "QBFH", 4);
  WriteAll(Path, image);
  OpenTable table(Manager, Path);
  try {
    table.Register();
    // Reached only when Register returns without throwing.
    FAIL();
  } catch (const EqbException& e) {
    EXPECT_EQ(std::string(e.what()), "File " + table.Info->Name +
                                         " (signature 1212564049) could not be opened because "
                                         "it is a Quillbase 1.0 file.");
  }
}

// Registration copies the header into the descriptor and derives the rest. With 8192-byte blocks,
// Log2BlockSize is 13, and MaxBLOBSegSize is (8192 − 48) / 64 * 64 = 127 * 64 = 8128, which rounds
// down to the 64-byte grid.
TEST_F(TableFileTest, RegistrationFillsTheDescriptorFromTheHeader) {
  TqbFileHeaderInit init;
  init.BlockSize = 8192;
  init.RecordLength = 99;
  init.IsEncrypted = true;
  WriteAll(Path, MakeTableImage(3, init));
  OpenTable table(Manager, Path);
  table.Register();
  const TbtdFileInfo& info = *table.Info;
  EXPECT_EQ(info.BlockSize, 8192);
  EXPECT_EQ(info.Log2BlockSize, 13);
  EXPECT_EQ(info.UsedBlocks, 3);
  EXPECT_EQ(info.RecordLength, 99);
  // The slot length is one more than the record length here: 99 gives 100.
  EXPECT_EQ(info.SlotLength, 100);
  EXPECT_EQ(info.FileVersion, 20500);
  EXPECT_TRUE(info.IsEncrypted);
  EXPECT_EQ(info.MaxBLOBSegSize, (8192 - 48) / 64 * 64);
}

TEST(FileHeaderTest, NewHeaderCarriesItsInitialValues) {
  std::vector<uint8_t> block(4096);
  // The vector starts zeroed, so the 0x46 found at 52, 124 and 4095 shows that the whole block is
  // filled before the fields are written.
  QBInitFileHeader(block.data(), {4096, true, 50, 3, 7});
  // Pairs of byte offset and expected 32-bit value. The value at 60 is one more than the 50
  // passed, and the value at 64 is (4096 − 32) / 51 = 79 with integer division.
  const std::vector<std::pair<int, int32_t>> expected = {
      {0, 0x48024251}, {4, -1}, {8, 0}, {12, 0}, {16, 4096}, {20, 1}, {24, 12}, {28, 1},
      {32, 0}, {36, -1}, {40, 0}, {44, 0}, {48, -1}, {56, 50}, {60, 51}, {64, (4096 - 32) / 51},
      {68, -1}, {72, -1}, {76, 0}, {80, -1}, {88, -1}, {96, 0}, {100, 3}, {104, 1}, {108, -1},
      {112, 7}, {116, 0}, {120, 20500}};
  // The offset is streamed on failure, so a mismatch names its field by position.
  for (auto [offset, value] : expected) EXPECT_EQ(QBGetInt32(block.data(), offset), value) << offset;
  EXPECT_EQ(QBGetUInt32(block.data(), 52), 0x46464646u) << "high halves keep the fill";
  EXPECT_EQ(block[124], 0x46);
  EXPECT_EQ(block[4095], 0x46);
}

TEST(FileHeaderTest, Log2BlockSize) {
  const std::vector<std::pair<int32_t, int32_t>> cases = {
      {4096, 12}, {8192, 13}, {16384, 14}, {32768, 15}, {65536, 16}, {12288, 16}};
  for (auto [size, log2] : cases) EXPECT_EQ(QBCalcLog2BlockSize(size), log2) << size;
}

class AllocationTest : public TableFileTest {
 protected:
  void SetUp() override {
    // A one-block image holds only the header, so block 1 is the first block an allocation can
    // hand out.
    WriteAll(Path, MakeTableImage(1));
    Table = std::make_unique<OpenTable>(Manager, Path);
    Table->Register();
  }
  // Allocates one block in its own transaction and returns its number.
  int32_t Allocate(Trans& t) {
    TqbReleaseMethod headerRelease, release;
    // Block 0 is fetched for writing and held until the new block is released; the two releases
    // run in the reverse order of acquisition.
    uint8_t* header = QBBMGetBlock(Table->Info, &t.Info, 0, true, headerRelease);
    uint8_t* block = QBTblHlpGetNewBlock(Table->Info, &t.Info, release);
    // The new block's number is read from its own ThisBlock field.
    int32_t number = QBGetInt32(block, QB_BH_ThisBlock);
    // Marked as a data block with no successor, so a later kind check for QB_SIG_DATA accepts it.
    QBSetUInt32(block, QB_BH_Signature, QB_SIG_DATA);
    QBSetInt32(block, QB_BH_NextBlock, -1);
    release.Release(block);
    headerRelease.Release(header);
    return number;
  }
  void Free(Trans& t, int32_t number) {
    TqbReleaseMethod headerRelease, release;
    uint8_t* header = QBBMGetBlock(Table->Info, &t.Info, 0, true, headerRelease);
    uint8_t* block = QBBMGetBlock(Table->Info, &t.Info, number, true, release);
    // The header page is passed in because deleting a block changes the free count and the head of
    // the free chain, as the next test reads back.
    QBTblHlpDeleteBlock(Table->Info, header, block);
    release.Release(block);
    headerRelease.Release(header);
  }
  std::unique_ptr<OpenTable> Table;
};

TEST_F(AllocationTest, NewBlocksAreAppendedFilledAndFreedBlocksReusedLastFirst) {
  Trans t;
  // Appends run 1, 2, 3. Freeing 1 and then 3 pushes each onto the head, leaving the chain 3 → 1.
  // Allocation pops 3, then 1, and only then appends 4.
  EXPECT_EQ(Allocate(t), 1);
  EXPECT_EQ(Allocate(t), 2);
  EXPECT_EQ(Allocate(t), 3);
  {
    TqbReleaseMethod release;
    uint8_t* block = QBBMGetBlock(Table->Info, &t.Info, 2, false, release);
    // The first byte after the block header and the last byte of the 4096-byte block both still
    // hold the fill.
    EXPECT_EQ(block[QB_BLOCK_HEADER_SIZE], 0x46) << "appended blocks start filled with 0x46";
    EXPECT_EQ(block[4095], 0x46);
    release.Release(block);
  }
  Free(t, 1);
  Free(t, 3);
  {
    TqbReleaseMethod release;
    uint8_t* header = QBBMGetBlock(Table->Info, &t.Info, 0, false, release);
    EXPECT_EQ(QBGetInt32(header, QB_FH_FreeBlockCount), 2);
    EXPECT_EQ(QBGetInt32(header, QB_FH_FirstFreeBlock), 3);
    release.Release(header);
    uint8_t* freed = QBBMGetBlock(Table->Info, &t.Info, 3, false, release);
    EXPECT_EQ(QBGetUInt32(freed, QB_BH_Signature), QB_SIG_FREE);
    EXPECT_EQ(QBGetInt32(freed, QB_BH_NextBlock), 1);
    release.Release(freed);
  }
  EXPECT_EQ(Allocate(t), 3) << "the last freed block comes back first";
  EXPECT_EQ(Allocate(t), 1);
  EXPECT_EQ(Allocate(t), 4) << "then the file grows again";
  // Committing writes the pages, so the file read next shows what allocation left on disk.
  Manager.CommitTransaction(&t.T);

  // The chain and the count survive on disk.
  std::vector<uint8_t> file = ReadAll(Path);
  // Five blocks: the header plus blocks 1 to 4.
  ASSERT_EQ(file.size(), 5u * 4096);
  EXPECT_EQ(QBGetInt32(file.data(), QB_FH_UsedBlocks), 5);
  // Both freed blocks were taken back, so no free block remains.
  EXPECT_EQ(QBGetInt32(file.data(), QB_FH_FreeBlockCount), 0);
}

TEST_F(AllocationTest, TheFileSystemLimitHoldsOnlyWhileTheFreeChainIsEmpty) {
  Trans t;
  // UsedBlocks counts the header, so a limit of 3 leaves room for blocks 1 and 2 only.
  Table->Info->MaxBlocks = 3;
  EXPECT_EQ(Allocate(t), 1);
  EXPECT_EQ(Allocate(t), 2);
  EXPECT_EQ(ErrorCodeOf([&] { Allocate(t); }), 184);
  EXPECT_EQ(Table->Info->UsedBlocks, 3) << "a refused allocation changes nothing";
  Free(t, 2);
  // The limit only stops the file from growing; a block taken from the free chain adds no block to
  // the file.
  EXPECT_EQ(Allocate(t), 2) << "a freed block is still available at the limit";
  EXPECT_EQ(ErrorCodeOf([&] { Allocate(t); }), 184);
  Manager.CommitTransaction(&t.T);
}

TEST_F(AllocationTest, BlocksOutsideTheFileOrOfTheWrongKindAreRefused) {
  Trans t;
  Allocate(t);  // block 1, a data block
  Manager.CommitTransaction(&t.T);
  TqbReleaseMethod release;
  // -1, the header block 0, block 2 past UsedBlocks, and 1000 all raise 33 for an out-of-range
  // number, whatever kind code the caller passes.
  for (int32_t number : {-1, 0, 2, 1000}) {
    EXPECT_EQ(ErrorCodeOf([&] {
                QBTblHlpGetBlockOfKind(Table->Info, &t.Info, number, false, QB_SIG_DATA, 37, release);
              }),
              33)
        << number;
  }
  // Block 1 is a data block, so asking for any other kind fails with whichever code the caller
  // passed as the last argument.
  const std::vector<std::pair<uint32_t, int32_t>> kinds = {
      {QB_SIG_BLOB, 50}, {QB_SIG_STREAM, 64}, {QB_SIG_INDEX, 80}};
  for (auto [signature, code] : kinds) {
    EXPECT_EQ(ErrorCodeOf([&] {
                QBTblHlpGetBlockOfKind(Table->Info, &t.Info, 1, false, signature, code, release);
              }),
              code);
    EXPECT_FALSE(release.Holds()) << "a refused block is released";
  }
  uint8_t* block = QBTblHlpGetBlockOfKind(Table->Info, &t.Info, 1, false, QB_SIG_DATA, 37, release);
  release.Release(block);
  // The wrapper refuses a null transaction with an assertion, not an error code.
  EXPECT_THROW(QBBMGetBlock(Table->Info, nullptr, 1, false, release), EqbAssertionFailed)
      << "block access through the wrappers needs a transaction";
  // The manager's own GetBlock also refuses block 7, which lies past the file, with 33.
  EXPECT_EQ(ErrorCodeOf([&] { Manager.GetBlock(Table->Info, 7, &t.Info, false, release); }), 33);
}

TEST_F(AllocationTest, ReadingAWrongBlockNumberIsCaughtByItsOwnNumber) {
  Trans t;
  Allocate(t);
  Allocate(t);
  Manager.CommitTransaction(&t.T);
  // The fixture's table is closed before its file is patched on disk.
  Table.reset();
  // Block 2 on disk claims to be block 1.
  std::vector<uint8_t> image = ReadAll(Path);
  // Block 2 starts at 2 * 4096; its ThisBlock field is set to 1.
  QBSetInt32(image.data() + 2 * 4096, QB_BH_ThisBlock, 1);
  WriteAll(Path, image);
  OpenTable table(Manager, Path);
  table.Register();
  TqbReleaseMethod release;
  // The block read for number 2 names itself 1, so the check of the stored number against the
  // requested one fails with the caller's kind code, 37.
  EXPECT_EQ(ErrorCodeOf([&] {
              QBTblHlpGetBlockOfKind(table.Info, &t.Info, 2, false, QB_SIG_DATA, 37, release);
            }),
            37);
}

TEST(TableFilesTest, DeleteAndRenameTouchEveryFileOfTheTable) {
  TempFolder folder;
  for (const char* name : {"Orders.qb2", "Orders.IDX", "ORDERS.blb", "Other.QB2"})
    WriteAll(folder.File(name), {1});
  const std::vector<std::string> extensions = {"", "IDX", "BLB"};
  // Names match without regard to case: "orders.QB2" picks up Orders.qb2, Orders.IDX and
  // ORDERS.blb. The empty extension stands for the table file itself. The renamed files take the
  // extensions as written in the list, and Other.QB2 is left alone.
  QBTblHlpRename(folder.Path(), "orders.QB2", "Sales", extensions);
  auto entries = folder.Entries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"Other.QB2", "Sales.BLB", "Sales.IDX", "Sales.QB2"}));

  // Other.QB2 already exists, so renaming onto it raises 274.
  EXPECT_EQ(ErrorCodeOf([&] { QBTblHlpRename(folder.Path(), "Sales", "Other", extensions); }), 274)
      << "a rename onto an existing table fails";
  // The dictionary names the same files.
  TqbDataDictionary dictionary;
  dictionary.AddFile("Indexes", "idx", qbftIndex, 4096);
  dictionary.AddFile("BLOBs", "BLB", qbftBLOB, 4096);
  // The dictionary's file entries supply the extensions, and both the table name "SALES" and the
  // extension "idx" match without regard to case, so all three Sales files go.
  QBTblHlpDelete(folder.Path(), "SALES", dictionary);
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"Other.QB2"});
  // Nothing named Sales is left, so a second delete raises 273.
  EXPECT_EQ(ErrorCodeOf([&] { QBTblHlpDelete(folder.Path(), "Sales", extensions); }), 273);
}

}  // namespace
