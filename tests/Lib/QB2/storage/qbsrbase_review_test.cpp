// Buffer manager faults found in review, each shown by a small fixture:
// the trim after a commit, the bound on its walk, the release handle that
// DirtyBlock moved, and pointers held across a commit.
#include "storage/qbsrbase.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

constexpr int kBody = 100;

class ReviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteAll(Folder.File("T.QB2"), MakeTableImage(4));
    Table = std::make_unique<OpenTable>(Manager, Folder.File("T.QB2"));
    Table->Register();
  }
  void Write(TbtdFileInfo* info, Trans& t, int32_t block, uint8_t value) {
    TqbReleaseMethod release;
    uint8_t* data = Manager.GetBlock(info, block, &t.Info, true, release);
    data[kBody] = value;
    release.Release(data);
  }
  uint8_t OnDisk(int32_t block) {
    return ReadAll(Folder.File("T.QB2")).at(static_cast<size_t>(block) * 4096 + kBody);
  }

  TempFolder Folder;
  // Temporary storage in a folder that does not exist: its file cannot be
  // made (258) the first time a page is moved there.
  TqbBufferManager Manager{Folder.File("missing/folder"), 1};
  std::unique_ptr<OpenTable> Table;
};

// A temporary table whose clean pages fill the RAM limit.
TbtdFileInfo* FillWithTemporaryPages(TqbBufferManager& manager, const std::string& name,
                                     int32_t blocks) {
  TbtdFileInfo* temp = QBAllocFileInfo(name, "QB2", &manager);
  temp->Flags |= QB_FILE_TEMPORARY;
  temp->BlockSize = 4096;
  QBOpenFile(temp, true, false, true, false);
  Trans t(2);
  {
    TqbReleaseMethod release;
    uint8_t* header = manager.AddFile(temp, &t.Info, false, release);
    release.Release(header);
  }
  for (int32_t n = 1; n <= blocks; ++n) {
    TqbReleaseMethod release;
    uint8_t* block = manager.AddBlock(temp, &t.Info, n, release);
    block[kBody] = 1;
    release.Release(block);
  }
  manager.CommitTransaction(&t.T);
  return temp;
}

// The commit is on disk before the trim runs; a trim that cannot move pages
// to temporary storage must not turn it into a failure that a rollback
// could then no longer undo.
TEST_F(ReviewTest, CommitThatIsDurableNeverFailsInTheTrimAfterIt) {
  Manager.SetMaxRAM(64);
  TbtdFileInfo* temp = FillWithTemporaryPages(Manager, Folder.File("TEMP"), 600);
  Trans t(5);
  Write(Table->Info, t, 1, 0x42);
  Manager.SetMaxRAM(1);
  EXPECT_EQ(ErrorCodeOf([&] { Manager.CommitTransaction(&t.T); }), -1);
  EXPECT_EQ(t.T.FirstModifiedPage, nullptr) << "the transaction's changes are committed";
  EXPECT_EQ(OnDisk(1), 0x42);
  Manager.RemoveFile(temp);
  QBCloseFile(temp);
  QBFreeFileInfo(temp);
}

// While one transaction keeps RAM above the limit with pages that cannot
// go, the trim after another's commit looks at a bounded number of pages.
TEST_F(ReviewTest, TrimWalkIsBoundedWhileAnotherTransactionHoldsTheRAM) {
  WriteAll(Folder.File("BIG.QB2"), MakeTableImage(3001));
  OpenTable big(Manager, Folder.File("BIG.QB2"));
  big.Register();
  Manager.SetMaxRAM(1);
  Trans holder(3);
  for (int32_t n = 1; n <= 3000; ++n) Write(big.Info, holder, n, 0x11);
  Trans small(4);
  Write(Table->Info, small, 1, 0x22);
  Manager.CommitTransaction(&small.T);
  EXPECT_LE(Manager.LastTrimVisited(), 1100);
  EXPECT_EQ(OnDisk(1), 0x22);
  Manager.RollbackTransaction(&holder.T);
}

// DirtyBlock moves the caller's hold to the copy; a handle dropped without
// an explicit release (an exception on the way) must let go of the copy,
// not of the committed image another reader still holds.
TEST_F(ReviewTest, HandleMovedByDirtyBlockLetsGoOfTheCopy) {
  Trans reader(6), writer(7);
  TqbReleaseMethod readerRelease;
  uint8_t* seen = Manager.GetBlock(Table->Info, 2, &reader.Info, false, readerRelease);
  {
    TqbReleaseMethod writerRelease;
    uint8_t* block = Manager.GetBlock(Table->Info, 2, &writer.Info, false, writerRelease);
    Manager.DirtyBlock(Table->Info, 2, &writer.Info, block);
    block[kBody] = 0x77;
  }  // dropped here, holding the copy
  Manager.CommitTransaction(&writer.T);
  EXPECT_EQ(seen[kBody], 2) << "the reader's image is still the one it was handed";
  EXPECT_EQ(ErrorCodeOf([&] { readerRelease.Release(seen); }), -1);
  EXPECT_EQ(Manager.GetRAMPage(Table->Info, 2)->RefCount.load(), 0);
  EXPECT_EQ(OnDisk(2), 0x77);
}

// A reader's image is never written over by a commit (on another thread it
// would see a torn block), and a writer's copy survives the commit as the
// new image; the old image goes once its last reader lets go.
TEST_F(ReviewTest, HeldImagesStayUnchangedAndValidUntilReleased) {
  Trans writer(8);
  TqbReleaseMethod readerRelease, writerRelease;
  uint8_t* seen = Manager.GetBlock(Table->Info, 3, nullptr, false, readerRelease);
  const std::vector<uint8_t> before(seen, seen + 4096);
  uint8_t* copy = Manager.GetBlock(Table->Info, 3, &writer.Info, true, writerRelease);
  std::memset(copy + 16, 0x99, 4096 - 16);
  const int64_t ram = Manager.GetRAMUsedBytes();
  Manager.CommitTransaction(&writer.T);
  EXPECT_EQ(std::vector<uint8_t>(seen, seen + 4096), before);
  EXPECT_EQ(copy[kBody], 0x99);
  EXPECT_EQ(QBGetUInt32(copy, QB_BH_LSN), 8u);
  EXPECT_EQ(ErrorCodeOf([&] { writerRelease.Release(copy); }), -1);
  EXPECT_EQ(ErrorCodeOf([&] { readerRelease.Release(seen); }), -1);
  EXPECT_EQ(Manager.GetRAMUsedBytes(), ram - 4096) << "the old image is freed at its last release";
  TqbReleaseMethod again;
  uint8_t* now = Manager.GetBlock(Table->Info, 3, nullptr, false, again);
  EXPECT_EQ(now[kBody], 0x99);
  again.Release(now);
}

}  // namespace
