// Temporary storage, on its own and as the place where pages of temporary
// tables go when the buffer manager runs short of RAM.
#include "storage/qblltemp.h"
#include "storage/qbsrbase.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

TEST(TempStorageTest, SlotsRoundTripAreReusedAndTheFileGoesAway) {
  TempFolder folder;
  std::string fileName;
  {
    TqbTempStorageMM storage;
    storage.Create(folder.Path(), 65536, 1);  // rounds up to 512 KB: 8 slots
    EXPECT_EQ(storage.Size(), 524288);
    EXPECT_EQ(storage.BlockCount(), 8);
    EXPECT_TRUE(folder.Entries().empty()) << "the file is made on the first write";

    std::vector<uint8_t> block(4096);
    std::vector<int32_t> slots;
    for (int i = 0; i < 8; ++i) {
      std::fill(block.begin(), block.end(), static_cast<uint8_t>(i + 1));
      slots.push_back(storage.WriteBlock(block.data(), 4096));
    }
    EXPECT_TRUE(storage.IsFull());
    EXPECT_FALSE(storage.HasSpaceFor(1));
    EXPECT_EQ(ErrorCodeOf([&] { storage.WriteBlock(block.data(), 4096); }), 257);
    fileName = storage.FileName();
    EXPECT_EQ(fileName, folder.File(std::to_string(reinterpret_cast<uintptr_t>(&storage)) + ".TMP"));

    std::vector<uint8_t> out(4096);
    storage.ReadBlock(slots[5], out.data(), 4096);
    EXPECT_EQ(out, std::vector<uint8_t>(4096, 6));
    storage.ReleaseBlock(slots[2]);
    EXPECT_TRUE(storage.HasSpaceFor(2));
    EXPECT_FALSE(storage.HasSpaceFor(3));
    // Freed slots come back; their bytes were cleared when read.
    int32_t again = storage.WriteBlock(block.data(), 100);
    EXPECT_TRUE(again == slots[2] || again == slots[5]);
    storage.ReadBlock(slots[0], out.data(), 4096);
    EXPECT_EQ(out, std::vector<uint8_t>(4096, 1));
    EXPECT_EQ(storage.UsedCount(), 6);
  }
  EXPECT_FALSE(std::filesystem::exists(fileName));
}

TEST(TempStorageTest, EmptyStorageAndMissingFolderFail) {
  TempFolder folder;
  TqbTempStorageMM empty;
  empty.Create(folder.Path(), 65536, 0);
  uint8_t block[16] = {};
  EXPECT_EQ(ErrorCodeOf([&] { empty.WriteBlock(block, 16); }), 257);
  EXPECT_THROW(empty.ReleaseBlock(0), EqbAssertionFailed) << "Temp storage is empty";

  TqbTempStorageMM nowhere;
  nowhere.Create(folder.File("missing/folder"), 65536, 1);
  EXPECT_EQ(ErrorCodeOf([&] { nowhere.WriteBlock(block, 16); }), 258);
}

// A storage allowed to grow takes blocks past its size, up to its limit,
// keeps every block where it was, and gives the space back once empty.
TEST(TempStorageTest, GrowingStorageKeepsItsBlocksAndShrinksWhenEmpty) {
  TempFolder folder;
  TqbTempStorageMM storage;
  storage.Create(folder.Path(), 4096, 1);  // 512 KB: 128 slots
  storage.SetGrowthLimit(4 * 1048576);     // 1024 slots in all
  EXPECT_TRUE(storage.HasSpaceFor(1024));
  EXPECT_FALSE(storage.HasSpaceFor(1025));
  std::vector<uint8_t> block(4096);
  std::vector<int32_t> slots;
  for (int i = 0; i < 1024; ++i) {
    std::fill(block.begin(), block.end(), static_cast<uint8_t>(i * 13));
    block[7] = static_cast<uint8_t>(i >> 8);
    slots.push_back(storage.WriteBlock(block.data(), 4096));
  }
  EXPECT_EQ(storage.Size(), 4 * 1048576);
  EXPECT_TRUE(storage.IsFull());
  EXPECT_EQ(ErrorCodeOf([&] { storage.WriteBlock(block.data(), 4096); }), 257) << "the limit holds";
  EXPECT_EQ(std::filesystem::file_size(storage.FileName()), 4u * 1048576);

  std::vector<uint8_t> out(4096);
  for (int i = 1023; i >= 0; --i) {
    if (i % 3 == 0) {
      storage.PeekBlock(slots[i], out.data(), 4096);  // read, and kept
      ASSERT_EQ(out[0], static_cast<uint8_t>(i * 13)) << i;
      ASSERT_EQ(out[7], static_cast<uint8_t>(i >> 8)) << i;
    }
    storage.ReadBlock(slots[i], out.data(), 4096);
    ASSERT_EQ(out[0], static_cast<uint8_t>(i * 13)) << i;
    ASSERT_EQ(out[4095], static_cast<uint8_t>(i * 13)) << i;
    ASSERT_EQ(out[7], static_cast<uint8_t>(i >> 8)) << i;
  }
  EXPECT_EQ(storage.UsedCount(), 0);
  EXPECT_EQ(storage.Size(), 524288) << "back to its first size";
  EXPECT_EQ(std::filesystem::file_size(storage.FileName()), 524288u);
  EXPECT_EQ(storage.WriteBlock(block.data(), 4096), 0) << "and usable again";
}

// A temporary table larger than the RAM limit: its pages go to temporary
// storage and come back intact, committed images and copies alike.
TEST(TempStorageTest, TemporaryTablePagesSurviveTheTripToStorage) {
  TempFolder folder;
  TqbBufferManager manager(folder.Path(), 64);  // 1024 slots
  manager.SetMaxRAM(1);
  TbtdFileInfo* info = QBAllocFileInfo(folder.File("MEM"), "QB2", &manager);
  info->Flags = QB_FILE_TEMPORARY;
  info->BlockSize = 4096;
  info->UsedBlocks = 700;
  QBOpenFile(info, true, false, true, false);
  {
    TqbReleaseMethod release;
    uint8_t* header = manager.AddFile(info, nullptr, false, release);
    release.Release(header);
  }
  Trans t(3);
  auto fill = [&](Trans& by, int32_t n, uint8_t value) {
    TqbReleaseMethod release;
    uint8_t* block = manager.AddBlock(info, &by.Info, n, release);
    std::memset(block + 16, value, 4080);
    release.Release(block);
  };
  auto check = [&](int32_t n, uint8_t value, Trans* view) {
    TqbReleaseMethod release;
    uint8_t* block = manager.GetBlock(info, n, view ? &view->Info : nullptr, false, release);
    bool same = block[16] == value && block[4095] == value;
    release.Release(block);
    return same;
  };
  for (int32_t n = 1; n < 600; ++n) fill(t, n, static_cast<uint8_t>(n));
  manager.CommitTransaction(&t.T);
  EXPECT_GT(manager.TempStorage()->UsedCount(), 0) << "pages went to temporary storage";
  EXPECT_LE(manager.GetRAMUsed(), 1);
  for (int32_t n = 1; n < 600; ++n) ASSERT_TRUE(check(n, static_cast<uint8_t>(n), nullptr)) << n;

  // Dirty copies travel too, and a rollback keeps the committed image:
  // a temporary table has no other.
  Trans u(4);
  for (int32_t n = 1; n < 600; ++n) fill(u, n, 0xEE);
  for (int32_t n = 1; n < 600; ++n) {
    ASSERT_TRUE(check(n, 0xEE, &u)) << n;
    ASSERT_TRUE(check(n, static_cast<uint8_t>(n), nullptr)) << n;
  }
  manager.RollbackTransaction(&u.T);
  for (int32_t n = 1; n < 600; ++n) ASSERT_TRUE(check(n, static_cast<uint8_t>(n), nullptr)) << n;

  manager.RemoveFile(info);
  EXPECT_EQ(manager.TempStorage()->UsedCount(), 0) << "removing the file frees its slots";
  QBCloseFile(info);
  QBFreeFileInfo(info);
  EXPECT_TRUE(folder.Entries().size() <= 1u) << "nothing but the storage file itself";
}

}  // namespace

// On a file system with less room than the storage's size, the space is
// refused when the file is made (259), instead of the process dying of
// SIGBUS at the first write into a page the disk cannot back.
TEST(TempStorageTest, FullFileSystemRaisesInsteadOfKillingTheProcess) {
  TempFolder folder;
  const std::string mount = folder.File("small");
  std::filesystem::create_directory(mount);
  if (std::system(("mount -t tmpfs -o size=1m tmpfs " + mount + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no tmpfs mount here (needs root)";
  {
    TqbTempStorageMM storage;
    storage.Create(mount, 65536, 4 * 1048576);  // 64 slots, 4 MB on a 1 MB disk
    std::vector<uint8_t> block(65536, 0x5A);
    int32_t code = -1;
    for (int i = 0; i < 64 && code < 0; ++i)
      code = ErrorCodeOf([&] { storage.WriteBlock(block.data(), 65536); });
    EXPECT_EQ(code, 259);
  }
  EXPECT_EQ(std::system(("umount " + mount).c_str()), 0);
}
