// Transactions larger than the cache: their changed pages spill to
// temporary storage, RAM stays at the limit while they run and while they
// commit, and commit, nested levels and rollback give the same results as
// for a transaction held in RAM.
#include <algorithm>

#include "storage/qblltemp.h"
#include "storage/qbsrbase.h"
#include "storage/qbsrjrnl.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

constexpr int kBody = 100;    // a byte every block's body carries
constexpr int kTail = 4000;   // and another one further in
constexpr int64_t kLimit = 1048576;
// A block in flight beyond the limit: the one being made or copied.
constexpr int64_t kSlack = 2 * 4096;

uint8_t Value(int32_t block, uint8_t round) { return static_cast<uint8_t>(block * 7 + round); }

class SpillTest : public ::testing::Test {
 protected:
  void SetUp() override { Manager.SetMaxRAM(1); }

  std::unique_ptr<OpenTable> OpenFile(const std::string& name, int32_t blocks) {
    WriteAll(Folder.File(name), MakeTableImage(blocks));
    auto table = std::make_unique<OpenTable>(Manager, Folder.File(name));
    table->Register();
    return table;
  }
  void Note() { Peak = std::max(Peak, Manager.GetRAMUsedBytes()); }
  void Write(TbtdFileInfo* info, Trans& t, int32_t block, uint8_t value) {
    TqbReleaseMethod release;
    uint8_t* data = Manager.GetBlock(info, block, &t.Info, true, release);
    data[kBody] = data[kTail] = value;
    release.Release(data);
    Note();
  }
  // Appends a block past the file's end (the header's count goes up too).
  void Append(TbtdFileInfo* info, Trans& t, int32_t block, uint8_t value) {
    {
      TqbReleaseMethod release;
      uint8_t* header = Manager.GetBlock(info, 0, &t.Info, true, release);
      QBSetInt32(header, QB_FH_UsedBlocks, block + 1);
      info->UsedBlocks = block + 1;
      release.Release(header);
    }
    TqbReleaseMethod release;
    uint8_t* data = Manager.AddBlock(info, &t.Info, block, release);
    std::memset(data, 0, 4096);
    QBSetUInt32(data, QB_BH_Signature, QB_SIG_DATA);
    QBSetInt32(data, QB_BH_NextBlock, -1);
    QBSetInt32(data, QB_BH_ThisBlock, block);
    data[kBody] = data[kTail] = value;
    release.Release(data);
    Note();
  }
  // Both marked bytes of the block as `t` (or a reader outside) sees it.
  bool Sees(TbtdFileInfo* info, Trans* t, int32_t block, uint8_t value) {
    TqbReleaseMethod release;
    uint8_t* data = Manager.GetBlock(info, block, t ? &t->Info : nullptr, false, release);
    const bool same = data[kBody] == value && data[kTail] == value;
    release.Release(data);
    Note();
    return same;
  }
  std::vector<std::string> Journals() {
    std::vector<std::string> found;
    for (const std::string& name : Folder.Entries())
      if (name.size() > 4 && name.substr(name.size() - 4) == ".QB$") found.push_back(name);
    return found;
  }

  TempFolder Folder;
  PrimsGuard Prims;
  TqbBufferManager Manager{Folder.Path(), 1};
  int64_t Peak = 0;
  static inline TqbBufferManager* Watched = nullptr;
  static inline int64_t CommitPeak = 0;
  static inline int64_t CommitWrites = 0;
};

// 24 MB of changes (more than the cache, more than the temporary storage
// is made with): changed blocks of the file and blocks appended to it,
// with and without the before images of a failsafe journal.
TEST_F(SpillTest, TransactionLargerThanTheCacheCommitsWithinTheLimit) {
  struct Case {
    const char* What;
    bool FailSafe;
  };
  const Case cases[] = {{"normal", false}, {"failsafe", true}};
  constexpr int32_t kExisting = 4000, kAll = 6000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string name = std::string(c.What) + ".QB2";
    auto table = OpenFile(name, kExisting);
    TbtdFileInfo* info = table->Info;
    Trans t(11);
    if (c.FailSafe) Manager.StartTransaction(&t.T, true, QBJournalName(Folder.Path(), &t.T));
    Peak = 0;
    for (int32_t n = 1; n < kExisting; ++n) Write(info, t, n, Value(n, 1));
    for (int32_t n = kExisting; n < kAll; ++n) Append(info, t, n, Value(n, 1));
    EXPECT_LE(Peak, kLimit + kSlack) << "RAM while the transaction runs";
    EXPECT_GT(Manager.SpilledPageCount(), kAll - 400);
    for (int32_t n = 1; n < kAll; n += 97) {
      ASSERT_TRUE(Sees(info, &t, n, Value(n, 1))) << "own view of block " << n;
      if (n < kExisting) {
        ASSERT_TRUE(Sees(info, nullptr, n, static_cast<uint8_t>(n))) << "outside, " << n;
      }
    }
    EXPECT_LE(Peak, kLimit + kSlack) << "RAM while spilled pages come back";

    // RAM in use at every write of the commit (under the manager's lock,
    // so the plain figure is exact).
    Watched = &Manager;
    CommitPeak = CommitWrites = 0;
    QBWriteFileAtPrim = [](TbtdFileInfo* f, TqbInt64 offset, int32_t count, const void* buffer) {
      CommitPeak = std::max(CommitPeak, Watched->GetRAMUsedBytes());
      ++CommitWrites;
      return QBWriteFileAtPosix(f, offset, count, buffer);
    };
    Manager.CommitTransaction(&t.T);
    QBRestoreFilePrims();
    EXPECT_GT(CommitWrites, 0);
    EXPECT_LE(CommitPeak, kLimit + kSlack) << "RAM while the commit writes";
    EXPECT_EQ(Manager.SpilledPageCount(), 0);
    EXPECT_TRUE(Journals().empty());

    const std::vector<uint8_t> disk = ReadAll(Folder.File(name));
    ASSERT_EQ(disk.size(), static_cast<size_t>(kAll) * 4096);
    EXPECT_EQ(QBGetInt32(disk.data(), QB_FH_UsedBlocks), kAll);
    for (int32_t n = 1; n < kAll; ++n) {
      const uint8_t* block = disk.data() + static_cast<size_t>(n) * 4096;
      ASSERT_EQ(block[kBody], Value(n, 1)) << n;
      ASSERT_EQ(block[kTail], Value(n, 1)) << n;
      ASSERT_EQ(QBGetUInt32(block, QB_BH_LSN), 11u) << n;
      ASSERT_EQ(QBGetInt32(block, QB_BH_ThisBlock), n) << n;
    }
    Peak = 0;
    for (int32_t n = 1; n < kAll; n += 113) ASSERT_TRUE(Sees(info, nullptr, n, Value(n, 1))) << n;
    EXPECT_LE(Peak, kLimit + kSlack) << "RAM when the committed blocks are read again";
  }
}

// Copies of several levels spill together; a level commits into the one
// below and rolls back to it without coming back to RAM, and rolling back
// the outermost level leaves disk and cache as they were.
TEST_F(SpillTest, NestedLevelsOfSpilledPagesCommitAndRollBack) {
  struct Case {
    const char* What;
    bool CommitAtEnd;
  };
  const Case cases[] = {{"committed", true}, {"rolled back", false}};
  constexpr int32_t kBlocks = 1500, kLevelOneOnly = 1200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string name = c.CommitAtEnd ? "C.QB2" : "R.QB2";
    auto table = OpenFile(name, kBlocks);
    TbtdFileInfo* info = table->Info;
    Trans t(21);
    Peak = 0;
    for (int32_t n = 1; n < kLevelOneOnly; ++n) Write(info, t, n, Value(n, 1));  // level 0
    t.T.TransLevel = 1;
    for (int32_t n = 1; n < kBlocks; ++n) Write(info, t, n, Value(n, 2));
    ASSERT_GT(Manager.SpilledPageCount(), 1000);
    Manager.RollbackTransaction(&t.T);  // level 1 goes
    for (int32_t n = 1; n < kBlocks; n += 7) {
      const uint8_t expected = n < kLevelOneOnly ? Value(n, 1) : static_cast<uint8_t>(n);
      ASSERT_TRUE(Sees(info, &t, n, expected)) << "after the inner rollback, block " << n;
    }
    for (int32_t n = 1; n < kBlocks; ++n) Write(info, t, n, Value(n, 3));  // level 1 again
    Manager.CommitTransaction(&t.T);  // into level 0
    t.T.TransLevel = 0;
    for (int32_t n = 1; n < kBlocks; n += 7) ASSERT_TRUE(Sees(info, &t, n, Value(n, 3))) << n;
    for (int32_t n = 1; n < kBlocks; n += 7)
      ASSERT_TRUE(Sees(info, nullptr, n, static_cast<uint8_t>(n))) << "outside, " << n;
    EXPECT_LE(Peak, kLimit + kSlack);

    if (c.CommitAtEnd) Manager.CommitTransaction(&t.T);
    else Manager.RollbackTransaction(&t.T);
    EXPECT_EQ(Manager.SpilledPageCount(), 0);
    EXPECT_EQ(t.T.FirstModifiedPage, nullptr);
    const std::vector<uint8_t> disk = ReadAll(Folder.File(name));
    for (int32_t n = 1; n < kBlocks; ++n) {
      const uint8_t expected = c.CommitAtEnd ? Value(n, 3) : static_cast<uint8_t>(n);
      ASSERT_EQ(disk[static_cast<size_t>(n) * 4096 + kBody], expected) << n;
      ASSERT_TRUE(Sees(info, nullptr, n, expected)) << n;
    }
  }
}

// A commit that fails halfway through a spilled transaction keeps every
// copy where it lies: a rollback then puts the old images back on disk,
// read from temporary storage.
TEST_F(SpillTest, FailedCommitOfSpilledPagesRollsBackOnDisk) {
  constexpr int32_t kBlocks = 1200;
  auto table = OpenFile("F.QB2", kBlocks);
  Trans t(31);
  for (int32_t n = 1; n < kBlocks; ++n) Write(table->Info, t, n, Value(n, 5));
  ASSERT_GT(Manager.SpilledPageCount(), 900);
  // The journal goes through; the table's second write fails, after its
  // first put new images on disk.
  static int tableWrites;
  tableWrites = 0;
  QBWriteFileAtPrim = [](TbtdFileInfo* f, TqbInt64 offset, int32_t count, const void* buffer) {
    if (f->Name.size() >= 5 && f->Name.substr(f->Name.size() - 5) == "F.QB2" && ++tableWrites == 2) {
      errno = EIO;
      RaiseEngineError(QBServerStrings(), 6, {f->Name, int64_t{EIO}, std::string(std::strerror(EIO))});
    }
    return QBWriteFileAtPosix(f, offset, count, buffer);
  };
  EXPECT_EQ(ErrorCodeOf([&] { Manager.CommitTransaction(&t.T); }), 6);
  QBRestoreFilePrims();
  ASSERT_GE(tableWrites, 2);
  EXPECT_NE(ReadAll(Folder.File("F.QB2"))[4096 + kBody], 1) << "the first write reached the disk";
  EXPECT_GT(Manager.SpilledPageCount(), 900) << "the transaction is still whole";
  Manager.RollbackTransaction(&t.T);
  EXPECT_EQ(Manager.SpilledPageCount(), 0);
  EXPECT_TRUE(Journals().empty());
  const std::vector<uint8_t> disk = ReadAll(Folder.File("F.QB2"));
  for (int32_t n = 1; n < kBlocks; ++n) {
    ASSERT_EQ(disk[static_cast<size_t>(n) * 4096 + kBody], static_cast<uint8_t>(n)) << n;
    ASSERT_TRUE(Sees(table->Info, nullptr, n, static_cast<uint8_t>(n))) << n;
  }
}

}  // namespace
