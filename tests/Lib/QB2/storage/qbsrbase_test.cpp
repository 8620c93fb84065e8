// The buffer manager: transaction views, nesting levels, the outermost
// commit and its failures, the journal, scrambled files, the release
// handle, the RAM limit, and the partial commits.
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>

#include "storage/qblltemp.h"
#include "storage/qbsrbase.h"
#include "storage/qbsrbase_views.h"
#include "storage/qbsrjrnl.h"
#include "storage/qbtbcryp.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

constexpr int kBody = 100;  // a byte in every block's body that the tests change

class BufferManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { Table = OpenFile("T.QB2", 4); }

  std::unique_ptr<OpenTable> OpenFile(const std::string& name, int32_t blocks,
                                      TqbFileHeaderInit init = {}) {
    if (!std::filesystem::exists(Folder.File(name))) WriteAll(Folder.File(name), MakeTableImage(blocks, init));
    auto table = std::make_unique<OpenTable>(Manager, Folder.File(name));
    table->Register();
    return table;
  }

  uint8_t Read(TbtdFileInfo* info, Trans* t, int32_t block, int offset = kBody) {
    TqbReleaseMethod release;
    uint8_t* data = Manager.GetBlock(info, block, t ? &t->Info : nullptr, false, release);
    uint8_t value = data[offset];
    release.Release(data);
    return value;
  }
  void Write(TbtdFileInfo* info, Trans& t, int32_t block, uint8_t value, int offset = kBody) {
    TqbReleaseMethod release;
    uint8_t* data = Manager.GetBlock(info, block, &t.Info, true, release);
    data[offset] = value;
    release.Release(data);
  }
  uint8_t OnDisk(const std::string& name, int32_t block, int offset = kBody) {
    return ReadAll(Folder.File(name)).at(static_cast<size_t>(block) * 4096 + offset);
  }
  uint32_t LSNOnDisk(const std::string& name, int32_t block) {
    std::vector<uint8_t> file = ReadAll(Folder.File(name));
    return QBGetUInt32(file.data() + static_cast<size_t>(block) * 4096, QB_BH_LSN);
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
  std::unique_ptr<OpenTable> Table;
};

TEST_F(BufferManagerTest, OtherTransactionsSeeOnlyCommittedImages) {
  Trans writer(5), reader(6);
  Write(Table->Info, writer, 1, 0xAA);
  EXPECT_EQ(Read(Table->Info, &writer, 1), 0xAA);
  EXPECT_EQ(Read(Table->Info, &reader, 1), 1);
  EXPECT_EQ(Read(Table->Info, nullptr, 1), 1);
  EXPECT_EQ(OnDisk("T.QB2", 1), 1) << "nothing is written before the commit";
  TqbReleaseMethod release;
  EXPECT_THROW(Manager.GetBlock(Table->Info, 1, &reader.Info, true, release), EqbAssertionFailed)
      << "a second transaction may not change the same block";
  Manager.CommitTransaction(&writer.T);
  EXPECT_EQ(Read(Table->Info, &reader, 1), 0xAA);
  EXPECT_EQ(OnDisk("T.QB2", 1), 0xAA);
  EXPECT_EQ(LSNOnDisk("T.QB2", 1), 5u);
}

TEST_F(BufferManagerTest, NestedLevelCommittedThenOuterRolledBackLeavesNoTrace) {
  Trans t;
  t.T.TransLevel = 1;
  Write(Table->Info, t, 2, 0x11);
  Manager.CommitTransaction(&t.T);  // level 1 into level 0
  t.T.TransLevel = 0;
  EXPECT_EQ(Read(Table->Info, &t, 2), 0x11) << "level 1's change now belongs to level 0";
  Manager.RollbackTransaction(&t.T);
  EXPECT_EQ(Read(Table->Info, &t, 2), 2);
  EXPECT_EQ(Read(Table->Info, nullptr, 2), 2);
  EXPECT_EQ(OnDisk("T.QB2", 2), 2);
  EXPECT_EQ(t.T.FirstModifiedPage, nullptr);
}

TEST_F(BufferManagerTest, EachLevelKeepsItsOwnCopy) {
  Trans t;
  Write(Table->Info, t, 1, 0x10);  // level 0
  t.T.TransLevel = 1;
  Write(Table->Info, t, 1, 0x11);
  Write(Table->Info, t, 3, 0x31);  // first changed at level 1
  t.T.TransLevel = 2;
  Write(Table->Info, t, 1, 0x12);
  Manager.RollbackTransaction(&t.T);  // level 2 goes
  t.T.TransLevel = 1;
  EXPECT_EQ(Read(Table->Info, &t, 1), 0x11);
  Manager.CommitTransaction(&t.T);  // level 1 merges into level 0
  t.T.TransLevel = 0;
  EXPECT_EQ(Read(Table->Info, &t, 1), 0x11);
  EXPECT_EQ(Read(Table->Info, &t, 3), 0x31);

  t.T.TransLevel = 1;
  Write(Table->Info, t, 1, 0x21);
  Manager.RollbackTransaction(&t.T);  // restores the level-0 copy
  t.T.TransLevel = 0;
  EXPECT_EQ(Read(Table->Info, &t, 1), 0x11);
  EXPECT_EQ(Read(Table->Info, nullptr, 1), 1);
  Manager.CommitTransaction(&t.T);
  EXPECT_EQ(OnDisk("T.QB2", 1), 0x11);
  EXPECT_EQ(OnDisk("T.QB2", 3), 0x31);
}

TEST_F(BufferManagerTest, OutermostCommitStampsEveryWrittenFilesHeader) {
  auto second = OpenFile("U.QB2", 3);
  Trans t(42);
  Write(Table->Info, t, 3, 0x33);
  Write(second->Info, t, 1, 0x44);
  Manager.CommitTransaction(&t.T);
  for (const char* name : {"T.QB2", "U.QB2"}) EXPECT_EQ(LSNOnDisk(name, 0), 42u) << name;
  EXPECT_EQ(LSNOnDisk("T.QB2", 3), 42u);
  EXPECT_EQ(LSNOnDisk("T.QB2", 1), 0u) << "unchanged blocks keep their LSN";
  EXPECT_EQ(OnDisk("U.QB2", 1), 0x44);

  Trans older(7);  // an LSN below the header's does not lower it
  Write(Table->Info, older, 2, 0x22);
  Manager.CommitTransaction(&older.T);
  EXPECT_EQ(LSNOnDisk("T.QB2", 0), 42u);
  EXPECT_EQ(LSNOnDisk("T.QB2", 2), 7u);
}

// Which block reaches the disk when: the header goes last.
// The table's blocks go out sorted, neighbours in one write, the header
// last (the journal's writes are not counted here).
TEST_F(BufferManagerTest, HeaderBlocksAreWrittenAfterAllOthers) {
  static std::vector<std::pair<uint64_t, int32_t>> writes;
  writes.clear();
  QBWriteFileAtPrim = [](TbtdFileInfo* info, TqbInt64 offset, int32_t count, const void* buffer) {
    if (info->Name.size() > 4 && info->Name.substr(info->Name.size() - 4) == ".QB2")
      writes.emplace_back(offset.AsU64() / 4096, count / 4096);
    return QBWriteFileAtPosix(info, offset, count, buffer);
  };
  Trans t(3);
  Write(Table->Info, t, 0, 0x01, 2000);
  Write(Table->Info, t, 1, 0x01);
  Write(Table->Info, t, 3, 0x03);
  Write(Table->Info, t, 2, 0x02);
  Manager.CommitTransaction(&t.T);
  QBRestoreFilePrims();
  EXPECT_EQ(writes, (std::vector<std::pair<uint64_t, int32_t>>{{1, 3}, {0, 1}}));
  for (int32_t n = 1; n <= 3; ++n) EXPECT_EQ(OnDisk("T.QB2", n), n == 1 ? 0x01 : n);
}

TEST_F(BufferManagerTest, ScrambledFileReadsBackAndKeepsBlockZeroPlain) {
  TqbFileHeaderInit init;
  init.IsEncrypted = true;
  auto secret = OpenFile("S.QB2", 3, init);
  Trans t(9);
  for (int32_t n = 1; n < 3; ++n) Write(secret->Info, t, n, 0xC0 + n);
  Manager.CommitTransaction(&t.T);
  std::vector<uint8_t> disk = ReadAll(Folder.File("S.QB2"));
  std::vector<uint8_t> block0(disk.begin(), disk.begin() + 4096);
  EXPECT_EQ(QBGetUInt32(block0.data(), 0), QB_SIG_FILE_HEADER) << "block 0 stays plain";
  EXPECT_EQ(QBGetInt32(block0.data(), QB_FH_IsEncrypted), 1);
  EXPECT_NE(QBGetUInt32(disk.data() + 4096, 0), QB_SIG_DATA) << "block 1 is scrambled on disk";
  // Unscrambling the disk image gives exactly what was written.
  std::vector<uint8_t> block1(disk.begin() + 4096, disk.begin() + 8192);
  QBScrambleBlock(block1.data(), 4096, 4096, false);
  EXPECT_EQ(QBGetUInt32(block1.data(), 0), QB_SIG_DATA);
  EXPECT_EQ(block1[kBody], 0xC1);
  EXPECT_EQ(Read(secret->Info, nullptr, 1), 0xC1) << "the cache keeps the plain image";

  secret.reset();  // a fresh registration reads from disk
  TqbBufferManager fresh(Folder.Path(), 1);
  OpenTable again(fresh, Folder.File("S.QB2"));
  again.Register();
  for (int32_t n = 1; n < 3; ++n) {
    TqbReleaseMethod release;
    uint8_t* data = fresh.GetBlock(again.Info, n, nullptr, false, release);
    EXPECT_EQ(QBGetUInt32(data, 0), QB_SIG_DATA);
    EXPECT_EQ(QBGetInt32(data, QB_BH_ThisBlock), n);
    EXPECT_EQ(data[kBody], 0xC0 + n);
    EXPECT_EQ(data[4095], n) << "untouched bytes survive the round trip";
    release.Release(data);
  }
}

// A commit whose write or flush fails keeps the whole transaction: a retry
// completes it, a rollback restores every block on disk.
TEST_F(BufferManagerTest, FailedCommitCanBeRetriedOrRolledBack) {
  struct Case {
    const char* What;
    int FailingWrite;  // 0: the flush fails instead
    WriteFault Fault;
    bool Retry;
  };
  const std::vector<Case> cases = {
      {"short write, retry", 2, WriteFault::ShortWrite, true},
      {"EIO, retry", 3, WriteFault::IoError, true},
      {"ENOSPC, rollback", 2, WriteFault::NoSpace, false},
      {"short write of the header, rollback", 4, WriteFault::ShortWrite, false},
      {"flush fails, retry", 0, WriteFault::IoError, true},
      {"flush fails, rollback", 0, WriteFault::IoError, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::vector<uint8_t> before = ReadAll(Folder.File("T.QB2"));
    Trans t(11);
    for (int32_t n = 1; n < 4; ++n) Write(Table->Info, t, n, 0xE0 + n);
    if (c.FailingWrite > 0) {
      WriteInjection::Arm(c.FailingWrite, c.Fault);
    } else {
      QBFlushFilePrim = [](TbtdFileInfo* info) {
        RaiseEngineError(QBServerStrings(), 9, {info->Name, 5, "Input/output error"});
      };
    }
    int32_t code = ErrorCodeOf([&] { Manager.CommitTransaction(&t.T); });
    EXPECT_EQ(code, c.FailingWrite == 0 ? 9 : c.Fault == WriteFault::ShortWrite ? 7 : 6);
    QBRestoreFilePrims();
    EXPECT_NE(t.T.FirstModifiedPage, nullptr) << "the transaction keeps its changes";
    EXPECT_EQ(Read(Table->Info, &t, 2), 0xE2);
    EXPECT_EQ(Read(Table->Info, nullptr, 2), before[2 * 4096 + kBody]) << "nothing committed";

    if (c.Retry) {
      Manager.CommitTransaction(&t.T);
      for (int32_t n = 1; n < 4; ++n) EXPECT_EQ(OnDisk("T.QB2", n), 0xE0 + n);
      EXPECT_EQ(LSNOnDisk("T.QB2", 0), 11u);
    } else {
      Manager.RollbackTransaction(&t.T);
      EXPECT_EQ(ReadAll(Folder.File("T.QB2")), before) << "every block holds its old image";
      EXPECT_EQ(Read(Table->Info, nullptr, 1), before[4096 + kBody]);
    }
    EXPECT_EQ(t.T.FirstModifiedPage, nullptr);
    // The file is sound for a fresh reader either way.
    TqbBufferManager fresh(Folder.Path(), 1);
    OpenTable check(fresh, Folder.File("T.QB2"));
    check.Register();
    for (int32_t n = 1; n < 4; ++n) {
      TqbReleaseMethod release;
      uint8_t* data = fresh.GetBlock(check.Info, n, nullptr, false, release);
      EXPECT_EQ(QBGetInt32(data, QB_BH_ThisBlock), n);
      EXPECT_EQ(data[kBody], c.Retry ? 0xE0 + n : before[static_cast<size_t>(n) * 4096 + kBody]);
      release.Release(data);
    }
    // Back to the original bytes for the next case.
    Table.reset();
    WriteAll(Folder.File("T.QB2"), MakeTableImage(4));
    Table = OpenFile("T.QB2", 4);
  }
}

TEST_F(BufferManagerTest, FailsafeJournalIsRemovedAfterCommitAndAfterRollback) {
  for (bool commit : {false, true}) {
    Trans t(21);
    Manager.StartTransaction(&t.T, true, QBJournalName(Folder.Path(), &t.T));
    ASSERT_EQ(Journals().size(), 1u);
    std::vector<uint8_t> journal = ReadAll(Folder.File(Journals()[0]));
    ASSERT_EQ(journal.size(), 8u);
    EXPECT_EQ(QBGetUInt32(journal.data(), 0), 0x4342514Au) << "JQBC: records carry a check";
    EXPECT_EQ(QBGetUInt32(journal.data(), 4), 0u);
    Write(Table->Info, t, 1, 0x77);
    if (commit) Manager.CommitTransaction(&t.T);
    else Manager.RollbackTransaction(&t.T);
    EXPECT_TRUE(Journals().empty());
    EXPECT_EQ(t.T.Journal, nullptr);
    EXPECT_EQ(OnDisk("T.QB2", 1), commit ? 0x77 : 1);
  }
}

TEST_F(BufferManagerTest, FailsafeJournalHoldsBeforeAndAfterImages) {
  Trans t(23);
  Manager.StartTransaction(&t.T, true, QBJournalName(Folder.Path(), &t.T));
  const std::string journalName = std::to_string(reinterpret_cast<uintptr_t>(&t.T)) + ".QB$";
  ASSERT_EQ(Journals(), std::vector<std::string>{journalName});
  Write(Table->Info, t, 2, 0x99);
  // The first write to the table file fails: the journal is complete then.
  static std::string tableName;
  tableName = Table->Info->Name;
  QBWriteFileAtPrim = [](TbtdFileInfo* info, TqbInt64 offset, int32_t count,
                         const void* buffer) -> int32_t {
    if (info->Name == tableName) RaiseEngineError(QBServerStrings(), 6, {info->Name, 5, "EIO"});
    return QBWriteFileAtPosix(info, offset, count, buffer);
  };
  EXPECT_EQ(ErrorCodeOf([&] { Manager.CommitTransaction(&t.T); }), 6);
  QBRestoreFilePrims();

  std::vector<uint8_t> journal = ReadAll(Folder.File(journalName));
  const size_t record = 276 + 4096;
  // Block 2 and the header block (stamped with the LSN), before and after each.
  ASSERT_EQ(journal.size(), 8 + 4 * record);
  EXPECT_EQ(QBGetUInt32(journal.data(), 4), 1u) << "complete";
  const std::vector<std::pair<int32_t, int32_t>> expected = {{2, 1}, {2, 0}, {0, 1}, {0, 0}};
  for (size_t i = 0; i < expected.size(); ++i) {
    const uint8_t* r = journal.data() + 8 + i * record;
    EXPECT_EQ(QBGetUInt32(r, 0), 0x4352464Au);
    EXPECT_EQ(QBGetInt32(r, 4), expected[i].first);
    EXPECT_EQ(QBGetInt32(r, 8), 4096);
    EXPECT_EQ(QBGetInt32(r, 12), expected[i].second);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 16)), Table->Info->Name);
    EXPECT_EQ(r[271], 0);
    EXPECT_EQ(QBGetUInt32(r, 272), QBJournalRecordCheck(r, r + 276, 4096));
  }
  EXPECT_EQ(journal[8 + 276 + kBody], 2) << "before image";
  EXPECT_EQ(journal[8 + record + 276 + kBody], 0x99) << "after image";
  EXPECT_EQ(QBGetUInt32(journal.data() + 8 + 3 * record + 276, QB_BH_LSN), 23u);

  Manager.CommitTransaction(&t.T);
  EXPECT_TRUE(Journals().empty());
  EXPECT_EQ(OnDisk("T.QB2", 2), 0x99);
}

TEST_F(BufferManagerTest, ReleaseHandleRunsExactlyOnceAndChecksThePointer) {
  Trans t;
  TqbReleaseMethod release;
  uint8_t* block = Manager.GetBlock(Table->Info, 1, &t.Info, false, release);
  TqbbmRAMPage* page = Manager.GetRAMPage(Table->Info, 1);
  EXPECT_EQ(page->RefCount.load(), 1);
  uint8_t foreign[4096];
  uint8_t* wrong = foreign;
  EXPECT_THROW(release.Release(wrong), EqbAssertionFailed);
  release.Release(block);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(page->RefCount.load(), 0);
  uint8_t* again = foreign;
  EXPECT_THROW(release.Release(again), EqbAssertionFailed) << "a second release";

  // DirtyBlock hands the caller the copy; the same handle accepts it.
  block = Manager.GetBlock(Table->Info, 1, &t.Info, false, release);
  uint8_t* committed = block;
  Manager.DirtyBlock(Table->Info, 1, &t.Info, block);
  EXPECT_NE(block, committed);
  block[kBody] = 0x5A;
  release.Release(block);

  {  // A handle that goes out of scope releases its hold.
    TqbReleaseMethod scoped;
    Manager.GetBlock(Table->Info, 2, &t.Info, false, scoped);
    EXPECT_EQ(Manager.GetRAMPage(Table->Info, 2)->RefCount.load(), 1);
  }
  EXPECT_EQ(Manager.GetRAMPage(Table->Info, 2)->RefCount.load(), 0);
  Manager.RollbackTransaction(&t.T);
}

// A pointer still held across the outermost commit stays valid whoever was
// handed the block last: a reader of the committed image sees the new image
// in place, a writer holding its copy (with no reader) sees that copy become
// the image.
TEST_F(BufferManagerTest, PointersHeldAcrossTheCommitStayValid) {
  enum class Holder { OutsideReader, OtherTransaction, Writer };
  const struct {
    const char* name;
    Holder holder;
  } cases[] = {
      {"reader outside any transaction", Holder::OutsideReader},
      {"reader of another transaction", Holder::OtherTransaction},
      {"writer holding its copy", Holder::Writer},
  };
  uint8_t value = 0x30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++value;
    Trans writer(40), other(41);
    const uint8_t old = Read(Table->Info, nullptr, 1);
    TqbReleaseMethod readerRelease, writerRelease;
    uint8_t* seen = nullptr;
    if (c.holder != Holder::Writer)
      seen = Manager.GetBlock(Table->Info, 1,
                              c.holder == Holder::OtherTransaction ? &other.Info : nullptr,
                              false, readerRelease);
    Write(Table->Info, writer, 1, value);
    // The writer is handed its copy last.
    uint8_t* copy = Manager.GetBlock(Table->Info, 1, &writer.Info, false, writerRelease);
    EXPECT_EQ(copy[kBody], value);
    if (c.holder == Holder::Writer) {
      seen = copy;
    } else {
      writerRelease.Release(copy);
      EXPECT_EQ(seen[kBody], old) << "before the commit a reader sees the committed image";
    }
    Manager.CommitTransaction(&writer.T);
    if (c.holder == Holder::Writer) {
      EXPECT_EQ(seen[kBody], value) << "the writer's copy is the new committed image";
      EXPECT_EQ(QBGetUInt32(seen, QB_BH_LSN), 40u);
    } else {
      EXPECT_EQ(seen[kBody], old) << "a reader's image stays unchanged until its release";
    }
    (c.holder == Holder::Writer ? writerRelease : readerRelease).Release(seen);
    EXPECT_EQ(Read(Table->Info, nullptr, 1), value);
    EXPECT_EQ(Manager.GetRAMPage(Table->Info, 1)->RefCount.load(), 0);
  }
  EXPECT_EQ(OnDisk("T.QB2", 1), value);
}

// DirtyBlock moves a hold from the committed image to the copy: the commit
// then hands the holder's copy over as the image instead of freeing it, and
// from there on the holder is a reader of the image that a later commit
// must not free either.
TEST_F(BufferManagerTest, HoldMovedToTheCopyByDirtyBlockSurvivesTheCommit) {
  Trans t(42), later(43);
  TqbReleaseMethod release;
  uint8_t* block = Manager.GetBlock(Table->Info, 2, &t.Info, false, release);
  Manager.DirtyBlock(Table->Info, 2, &t.Info, block);
  block[kBody] = 0x6B;
  Manager.CommitTransaction(&t.T);
  EXPECT_EQ(block[kBody], 0x6B);

  Write(Table->Info, later, 2, 0x6C);
  TqbReleaseMethod laterRelease;
  uint8_t* copy = Manager.GetBlock(Table->Info, 2, &later.Info, false, laterRelease);
  laterRelease.Release(copy);
  Manager.CommitTransaction(&later.T);
  EXPECT_EQ(block[kBody], 0x6B) << "held, so unchanged until released";
  release.Release(block);
  EXPECT_EQ(Read(Table->Info, nullptr, 2), 0x6C);
  EXPECT_EQ(OnDisk("T.QB2", 2), 0x6C);
}

class RamLimitTest : public BufferManagerTest {
 protected:
  void SetUp() override {
    Table = OpenFile("T.QB2", 600);
    Manager.SetMaxRAM(1);  // 256 blocks of 4096 bytes
  }
  static inline uint64_t Now = 1000000;
};

TEST_F(RamLimitTest, CleanPagesAreTakenOverAndDirtyOnesSpilled) {
  for (int32_t n = 1; n < 600; ++n) EXPECT_EQ(Read(Table->Info, nullptr, n), n & 0xFF);
  EXPECT_LE(Manager.GetRAMUsedBytes(), 1048576 + 4096);
  EXPECT_LE(Manager.CachedPageCount(), 257);

  // A transaction larger than the limit keeps to it: dirty pages are never
  // taken over, they go to temporary storage until they are used again.
  Trans t(2);
  for (int32_t n = 1; n < 400; ++n) Write(Table->Info, t, n, 0xD0);
  EXPECT_LE(Manager.GetRAMUsedBytes(), 1048576 + 8192);
  EXPECT_GT(Manager.SpilledPageCount(), 200);
  for (int32_t n = 1; n < 400; ++n) ASSERT_EQ(Read(Table->Info, &t, n), 0xD0) << n;
  Manager.CommitTransaction(&t.T);
  EXPECT_LE(Manager.GetRAMUsed(), 1) << "trimmed back after the commit";
  const std::vector<uint8_t> disk = ReadAll(Folder.File("T.QB2"));
  for (int32_t n = 1; n < 400; ++n) ASSERT_EQ(disk[static_cast<size_t>(n) * 4096 + kBody], 0xD0) << n;
}

TEST_F(RamLimitTest, AReferenceUnusedForFiveMinutesCountsAsAbandoned) {
  QBTickCountPrim = [] { return Now; };
  TqbReleaseMethod held;
  uint8_t* block = Manager.GetBlock(Table->Info, 1, nullptr, false, held);
  for (int32_t n = 2; n < 600; ++n) Read(Table->Info, nullptr, n);
  EXPECT_NE(Manager.GetRAMPage(Table->Info, 1), nullptr) << "a recent reference keeps its page";

  Now += QB_ABANDONED_REFERENCE_MS + 1;
  for (int32_t n = 2; n < 600; ++n) Read(Table->Info, nullptr, n);
  EXPECT_EQ(Manager.GetRAMPage(Table->Info, 1), nullptr) << "the abandoned page was taken over";
  held.Release(block);  // a late release touches nothing
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(Read(Table->Info, nullptr, 1), 1);
}

// A hold kept on purpose between operations (a cursor's leaf) is pinned:
// however long it lasts, its page is not taken for abandoned, and the
// buffer it points at keeps the block.
TEST_F(RamLimitTest, APinnedReferenceIsNeverCountedAsAbandoned) {
  QBTickCountPrim = [] { return Now; };
  TqbReleaseMethod pinned;
  uint8_t* block = Manager.GetBlock(Table->Info, 1, nullptr, false, pinned);
  ASSERT_TRUE(pinned.Pin());
  Now += 10 * QB_ABANDONED_REFERENCE_MS;
  for (int32_t n = 2; n < 600; ++n) Read(Table->Info, nullptr, n);
  EXPECT_NE(Manager.GetRAMPage(Table->Info, 1), nullptr);
  EXPECT_EQ(block[kBody], 1) << "the buffer still holds block 1";
  EXPECT_EQ(QBGetInt32(block, QB_BH_ThisBlock), 1);
  pinned.Release(block);

  // Released, the page is an ordinary one again.
  for (int32_t n = 2; n < 600; ++n) Read(Table->Info, nullptr, n);
  EXPECT_EQ(Manager.GetRAMPage(Table->Info, 1), nullptr);
}

// Only a hold of the committed image can be pinned: a transaction's copy
// may be merged or freed by its own nested commit or rollback.
TEST_F(BufferManagerTest, OnlyAHoldOfTheCommittedImageIsPinned) {
  Trans writer(5), reader(6);
  Write(Table->Info, writer, 1, 0xAA);
  struct Case {
    const char* What;
    Trans* By;
    bool Pins;
  };
  for (const Case& c : {Case{"the writer's copy", &writer, false}, Case{"another reader", &reader, true},
                        Case{"no transaction", nullptr, true}}) {
    SCOPED_TRACE(c.What);
    TqbReleaseMethod release;
    uint8_t* block = Manager.GetBlock(Table->Info, 1, c.By ? &c.By->Info : nullptr, false, release);
    EXPECT_EQ(release.Pin(), c.Pins);
    release.Release(block);
  }
  TqbReleaseMethod none;
  EXPECT_FALSE(none.Pin());
  Manager.RollbackTransaction(&writer.T);
}

// A transaction that pinned the committed image and then changes the block
// through another hold: the pinned hold stays on the image it saw, which
// the commit parks rather than changes, and both releases balance.
TEST_F(BufferManagerTest, APinnedHoldStaysOnTheImageItPinned) {
  Trans t(7);
  TqbReleaseMethod pinned, other;
  uint8_t* seen = Manager.GetBlock(Table->Info, 2, &t.Info, false, pinned);
  ASSERT_TRUE(pinned.Pin());
  uint8_t* block = Manager.GetBlock(Table->Info, 2, &t.Info, false, other);
  ASSERT_EQ(block, seen);
  Manager.DirtyBlock(Table->Info, 2, &t.Info, block);
  ASSERT_NE(block, seen);
  block[kBody] = 0x5A;
  other.Release(block);
  Manager.CommitTransaction(&t.T);
  EXPECT_EQ(seen[kBody], 2) << "the pinned image is unchanged";
  EXPECT_EQ(Read(Table->Info, nullptr, 2), 0x5A);
  pinned.Release(seen);

  // The page takes further commits in place again: nothing counts as held.
  Trans later(8);
  Write(Table->Info, later, 2, 0x5B);
  Manager.CommitTransaction(&later.T);
  EXPECT_EQ(Read(Table->Info, nullptr, 2), 0x5B);
  EXPECT_EQ(OnDisk("T.QB2", 2), 0x5B);
}

// Removing a file moves the versions of its views, so that a leaf pinned
// from it is never trusted again.
TEST_F(BufferManagerTest, RemovingAFileMovesItsViewVersions) {
  const uint64_t before = QBIndexVersion(Table->Info, 1);
  TqbReleaseMethod pinned;
  uint8_t* block = Manager.GetBlock(Table->Info, 1, nullptr, false, pinned);
  ASSERT_TRUE(pinned.Pin());
  Manager.RemoveFile(Table->Info);
  EXPECT_NE(QBIndexVersion(Table->Info, 1), before);
  pinned.Release(block);  // a late release touches nothing
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(Manager.CachedPageCount(), 0);
}

TEST_F(BufferManagerTest, RolledBackGrowthGivesTheBlockCountBack) {
  Trans t;
  for (int i = 0; i < 3; ++i) {
    TqbReleaseMethod headerRelease, release;
    uint8_t* header = QBBMGetBlock(Table->Info, &t.Info, 0, true, headerRelease);
    uint8_t* block = QBTblHlpGetNewBlock(Table->Info, &t.Info, release);
    QBSetUInt32(block, QB_BH_Signature, QB_SIG_DATA);
    release.Release(block);
    headerRelease.Release(header);
  }
  EXPECT_EQ(Table->Info->UsedBlocks, 7);
  Manager.RollbackTransaction(&t.T);
  EXPECT_EQ(Table->Info->UsedBlocks, 4);
  TqbReleaseMethod release;
  EXPECT_EQ(ErrorCodeOf([&] { Manager.GetBlock(Table->Info, 5, nullptr, false, release); }), 33);
  EXPECT_EQ(ReadAll(Folder.File("T.QB2")).size(), 4u * 4096);
}

// Blocks appended past the end of the file, across nesting levels: the
// appending transaction sees its block, every other reader sees the
// untouched fill until the outermost commit, and each rollback gives the
// block back.
TEST_F(BufferManagerTest, AppendedBlockThroughLevelsCommitsAndRollsBack) {
  struct Case {
    const char* What;
    int32_t AppendLevel;
    std::vector<bool> Commits;  // levels AppendLevel..1, then level 0
  };
  const std::vector<Case> cases = {
      {"level 0, commit", 0, {true}},
      {"level 0, rollback", 0, {false}},
      {"level 1, both commit", 1, {true, true}},
      {"level 1 rolled back", 1, {false, true}},
      {"level 1 kept, outer rolled back", 1, {true, false}},
      {"level 2, all commit", 2, {true, true, true}},
      {"level 2 kept, level 1 rolled back", 2, {true, false, true}},
      {"level 2 rolled back", 2, {false, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Trans t(31), reader(32);
    t.T.TransLevel = c.AppendLevel;
    int32_t number;
    {
      TqbReleaseMethod headerRelease, release;
      uint8_t* header = QBBMGetBlock(Table->Info, &t.Info, 0, true, headerRelease);
      uint8_t* block = QBTblHlpGetNewBlock(Table->Info, &t.Info, release);
      number = QBGetInt32(block, QB_BH_ThisBlock);
      QBSetUInt32(block, QB_BH_Signature, QB_SIG_DATA);
      block[kBody] = 0xA5;
      release.Release(block);
      headerRelease.Release(header);
    }
    ASSERT_EQ(number, 4);
    // The appending transaction changes it further up; the change goes with
    // that level.
    t.T.TransLevel = c.AppendLevel + 1;
    Write(Table->Info, t, number, 0xB6);
    Manager.RollbackTransaction(&t.T);
    t.T.TransLevel = c.AppendLevel;
    EXPECT_EQ(Read(Table->Info, &t, number), 0xA5);
    EXPECT_EQ(Read(Table->Info, &reader, number), QB_BLOCK_FILL) << "not committed";
    {
      // Outside any transaction, too, the block reads as the fill.
      TqbReleaseMethod held;
      uint8_t* seen = Manager.GetBlock(Table->Info, number, nullptr, false, held);
      EXPECT_EQ(seen[kBody], QB_BLOCK_FILL);
      EXPECT_EQ(QBGetUInt32(seen, QB_BH_Signature), 0x46464646u);
      held.Release(seen);
    }

    bool kept = true;
    for (int32_t level = c.AppendLevel; level >= 0; --level) {
      t.T.TransLevel = level;
      const bool commit = c.Commits[static_cast<size_t>(c.AppendLevel - level)];
      if (commit) Manager.CommitTransaction(&t.T);
      else Manager.RollbackTransaction(&t.T);
      kept = kept && commit;
      if (level > 0 && kept) {
        t.T.TransLevel = level - 1;
        EXPECT_EQ(Read(Table->Info, &t, number), 0xA5) << "level " << level;
        EXPECT_EQ(Read(Table->Info, nullptr, number), QB_BLOCK_FILL) << "level " << level;
      }
    }
    EXPECT_EQ(t.T.FirstModifiedPage, nullptr);
    EXPECT_EQ(Table->Info->UsedBlocks, kept ? 5 : 4);
    if (kept) {
      EXPECT_EQ(Read(Table->Info, &reader, number), 0xA5);
      EXPECT_EQ(OnDisk("T.QB2", number), 0xA5);
    } else {
      TqbReleaseMethod release;
      EXPECT_EQ(ErrorCodeOf([&] { Manager.GetBlock(Table->Info, number, nullptr, false, release); }), 33);
    }
    EXPECT_EQ(ReadAll(Folder.File("T.QB2")).size(), (kept ? 5u : 4u) * 4096);
    Table.reset();
    WriteAll(Folder.File("T.QB2"), MakeTableImage(4));
    Table = OpenFile("T.QB2", 4);
  }
}

// A failed commit of appended blocks keeps them for a retry; a rollback puts
// back what the disk held, and the journal's before image is the fill.
TEST_F(BufferManagerTest, FailedCommitOfAppendedBlocksCanBeRetriedOrRolledBack) {
  for (bool failSafe : {false, true}) {
    for (bool retry : {true, false}) {
      SCOPED_TRACE(std::string(failSafe ? "failsafe, " : "") + (retry ? "retry" : "rollback"));
      const std::vector<uint8_t> before = ReadAll(Folder.File("T.QB2"));
      Trans t(41);
      if (failSafe) Manager.StartTransaction(&t.T, true, QBJournalName(Folder.Path(), &t.T));
      for (int i = 0; i < 2; ++i) {
        TqbReleaseMethod headerRelease, release;
        uint8_t* header = QBBMGetBlock(Table->Info, &t.Info, 0, true, headerRelease);
        uint8_t* block = QBTblHlpGetNewBlock(Table->Info, &t.Info, release);
        QBSetUInt32(block, QB_BH_Signature, QB_SIG_DATA);
        block[kBody] = static_cast<uint8_t>(0xC0 + i);
        release.Release(block);
        headerRelease.Release(header);
      }
      // The second write to the table file fails (journal writes go through).
      static std::string tableName;
      static int tableWrites;
      tableName = Table->Info->Name;
      tableWrites = 0;
      QBWriteFileAtPrim = [](TbtdFileInfo* info, TqbInt64 offset, int32_t count,
                             const void* buffer) -> int32_t {
        if (info->Name == tableName && ++tableWrites == 2)
          RaiseEngineError(QBServerStrings(), 6, {info->Name, 5, "EIO"});
        return QBWriteFileAtPosix(info, offset, count, buffer);
      };
      EXPECT_EQ(ErrorCodeOf([&] { Manager.CommitTransaction(&t.T); }), 6);
      QBRestoreFilePrims();
      if (failSafe) {
        ASSERT_EQ(Journals().size(), 1u);
        const std::vector<uint8_t> journal = ReadAll(Folder.File(Journals()[0]));
        const size_t record = 276 + 4096;
        ASSERT_GE(journal.size(), 8 + 2 * record);
        EXPECT_EQ(QBGetInt32(journal.data() + 8, 4), 4);
        EXPECT_EQ(journal[8 + 276 + kBody], QB_BLOCK_FILL) << "before image";
        EXPECT_EQ(journal[8 + record + 276 + kBody], 0xC0) << "after image";
      }
      EXPECT_EQ(Read(Table->Info, &t, 5), 0xC1);
      EXPECT_EQ(Read(Table->Info, nullptr, 5), QB_BLOCK_FILL);

      if (retry) {
        Manager.CommitTransaction(&t.T);
        EXPECT_EQ(OnDisk("T.QB2", 4), 0xC0);
        EXPECT_EQ(OnDisk("T.QB2", 5), 0xC1);
        EXPECT_EQ(Table->Info->UsedBlocks, 6);
      } else {
        Manager.RollbackTransaction(&t.T);
        const std::vector<uint8_t> after = ReadAll(Folder.File("T.QB2"));
        ASSERT_GE(after.size(), before.size());
        EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
        for (size_t i = before.size(); i < after.size(); ++i)
          ASSERT_EQ(after[i], QB_BLOCK_FILL) << "past the old end: " << i;
        EXPECT_EQ(Table->Info->UsedBlocks, 4);
      }
      EXPECT_EQ(t.T.FirstModifiedPage, nullptr);
      EXPECT_TRUE(Journals().empty());
      Table.reset();
      WriteAll(Folder.File("T.QB2"), MakeTableImage(4));
      Table = OpenFile("T.QB2", 4);
    }
  }
}

TEST_F(BufferManagerTest, CommitFileChangesWritesOneFileOnly) {
  auto second = OpenFile("U.QB2", 3);
  Trans t(31);
  Write(Table->Info, t, 1, 0x61);
  t.T.TransLevel = 1;
  Write(Table->Info, t, 2, 0x62);  // a level-1 change goes too
  Write(second->Info, t, 1, 0x71);
  Manager.CommitFileChanges(Table->Info, &t.T);
  EXPECT_EQ(OnDisk("T.QB2", 1), 0x61);
  EXPECT_EQ(OnDisk("T.QB2", 2), 0x62);
  EXPECT_EQ(LSNOnDisk("T.QB2", 2), 31u);
  EXPECT_EQ(OnDisk("U.QB2", 1), 1);
  Manager.RollbackTransaction(&t.T);
  t.T.TransLevel = 0;
  Manager.RollbackTransaction(&t.T);
  EXPECT_EQ(Read(Table->Info, nullptr, 2), 0x62) << "the file's changes stay committed";
  EXPECT_EQ(Read(second->Info, nullptr, 1), 1);
  EXPECT_EQ(t.T.FirstModifiedPage, nullptr);
}

TEST_F(BufferManagerTest, SubsetCommitWritesAndDropsThePages) {
  Trans t(41);
  Write(Table->Info, t, 1, 0x81);
  Write(Table->Info, t, 2, 0x82);
  Manager.CommitTransactionSubset(&t.T);
  EXPECT_EQ(OnDisk("T.QB2", 1), 0x81);
  EXPECT_TRUE(Journals().empty()) << "what is durable needs no journal";
  EXPECT_EQ(Manager.GetRAMPage(Table->Info, 1), nullptr);
  EXPECT_NE(Manager.GetRAMPage(Table->Info, 0), nullptr) << "the header stays registered";
  EXPECT_EQ(Read(Table->Info, &t, 2), 0x82);
}

TEST_F(BufferManagerTest, RemoveFileTurnsItsPagesIntoSpares) {
  Trans t;
  Write(Table->Info, t, 1, 0x91);
  Read(Table->Info, nullptr, 2);
  EXPECT_EQ(Manager.CachedPageCount(), 3);
  Manager.RemoveFile(Table->Info);
  EXPECT_EQ(Manager.CachedPageCount(), 0);
  EXPECT_EQ(Manager.SparePageCount(), 3);
  EXPECT_EQ(t.T.FirstModifiedPage, nullptr);
  EXPECT_EQ(Table->Info->Block0Page, nullptr);
  EXPECT_EQ(Table->Info->FirstNode, nullptr);
  EXPECT_EQ(OnDisk("T.QB2", 1), 1);
}

TEST_F(BufferManagerTest, ResetPageLSNsTouchesOnlyCleanPages) {
  Trans t(50), dirty(51);
  Write(Table->Info, t, 1, 1);
  Manager.CommitTransaction(&t.T);
  Write(Table->Info, dirty, 2, 2);
  Manager.ResetPageLSNs();
  EXPECT_EQ(QBGetUInt32(Manager.GetRAMPage(Table->Info, 1)->Block, QB_BH_LSN), 1u);
  EXPECT_EQ(QBGetUInt32(Manager.GetRAMPage(Table->Info, 0)->Block, QB_BH_LSN), 1u);
  Manager.RollbackTransaction(&dirty.T);
}

// A large block number exercises every level of the lookup tree.
TEST_F(BufferManagerTest, BlocksFarApartLiveInTheirOwnTreeNodes) {
  Table->Info->UsedBlocks = 0x7FFFFFFF;  // pretend, nothing is read from disk
  Trans t;
  const std::vector<int32_t> numbers = {5, 0x0100, 0x010000, 0x01000000, 0x7FFFFFFE};
  for (int32_t n : numbers) {
    TqbReleaseMethod release;
    uint8_t* block = Manager.AddBlock(Table->Info, &t.Info, n, release);
    QBSetInt32(block, QB_BH_ThisBlock, n);
    release.Release(block);
  }
  for (int32_t n : numbers) {
    TqbReleaseMethod release;
    uint8_t* block = Manager.GetBlock(Table->Info, n, &t.Info, false, release);
    EXPECT_EQ(QBGetInt32(block, QB_BH_ThisBlock), n);
    release.Release(block);
  }
  Manager.RollbackTransaction(&t.T);
  EXPECT_EQ(Table->Info->FirstNode, nullptr) << "nodes go with their last page";
  Table->Info->UsedBlocks = 4;
}

}  // namespace

namespace {

// Appends `count` blocks to `info` in `t`; block 4 + i gets 0xD0 + i.
void AppendBlocks(TbtdFileInfo* info, Trans& t, int count) {
  for (int i = 0; i < count; ++i) {
    TqbReleaseMethod headerRelease, release;
    uint8_t* header = QBBMGetBlock(info, &t.Info, 0, true, headerRelease);
    uint8_t* block = QBTblHlpGetNewBlock(info, &t.Info, release);
    QBSetUInt32(block, QB_BH_Signature, QB_SIG_DATA);
    block[kBody] = static_cast<uint8_t>(0xD0 + i);
    release.Release(block);
    headerRelease.Release(header);
  }
}

// The file's length in blocks, and the block count its header gives.
std::pair<size_t, int32_t> LengthAndHeader(const std::string& path) {
  const std::vector<uint8_t> file = ReadAll(path);
  return {file.size() / 4096, file.size() >= 32 ? QBGetInt32(file.data(), QB_FH_UsedBlocks) : -1};
}

[[noreturn]] void RaiseNoSpace(TbtdFileInfo* info) {
  RaiseEngineError(QBServerStrings(), 6, {info->Name, int64_t{ENOSPC}, std::string(std::strerror(ENOSPC))});
}

}  // namespace

// A commit that runs out of space leaves the file whole and as long as its
// header says (no appended tail that a check reports for ever after), and
// its message names the table file and the system's reason. The
// transaction stays: once there is room the same commit goes through, or
// it rolls back.
TEST_F(BufferManagerTest, CommitOnAFullDiskLeavesTheFileAsItsHeaderSays) {
  static std::string tableName;
  struct Case {
    const char* What;
    int Appended;
    void (*Inject)();
    bool Retry;
  };
  const Case cases[] = {
      {"no room for appended blocks", 2,
       [] { QBReserveFilePrim = [](TbtdFileInfo* info, TqbInt64) { RaiseNoSpace(info); }; }, true},
      {"no room for many appended blocks", 20,
       [] { QBReserveFilePrim = [](TbtdFileInfo* info, TqbInt64) { RaiseNoSpace(info); }; }, false},
      {"the journal fills the disk", 2, [] { WriteInjection::Arm(2, WriteFault::NoSpace); }, true},
      // A file system that cannot reserve space fills up halfway through
      // the appended blocks.
      {"the appended blocks fill the disk", 20,
       [] {
         QBReserveFilePrim = [](TbtdFileInfo*, TqbInt64) {};
         QBWriteFileAtPrim = [](TbtdFileInfo* info, TqbInt64 offset, int32_t count,
                                const void* buffer) -> int32_t {
           if (info->Name != tableName) return QBWriteFileAtPosix(info, offset, count, buffer);
           QBWriteFileAtPosix(info, offset, count / 2, buffer);
           RaiseNoSpace(info);
         };
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    tableName = Table->Info->Name;
    Trans t(61);
    Write(Table->Info, t, 1, 0xE1);
    AppendBlocks(Table->Info, t, c.Appended);
    c.Inject();
    std::string message;
    try {
      Manager.CommitTransaction(&t.T);
      ADD_FAILURE() << "the commit went through";
    } catch (const EqbException& e) {
      EXPECT_EQ(e.ErrorCode, 6);
      message = e.what();
    }
    QBRestoreFilePrims();
    EXPECT_NE(message.find(tableName), std::string::npos) << message;
    EXPECT_NE(message.find(std::strerror(ENOSPC)), std::string::npos) << message;
    EXPECT_EQ(LengthAndHeader(tableName), std::make_pair(size_t{4}, 4));
    EXPECT_EQ(OnDisk("T.QB2", 1), 1) << "the table is untouched";

    const int32_t blocks = c.Retry ? 4 + c.Appended : 4;
    if (c.Retry) Manager.CommitTransaction(&t.T);
    else Manager.RollbackTransaction(&t.T);
    EXPECT_EQ(LengthAndHeader(tableName), std::make_pair(static_cast<size_t>(blocks), blocks));
    EXPECT_EQ(OnDisk("T.QB2", 1), c.Retry ? 0xE1 : 1);
    if (c.Retry) {
      EXPECT_EQ(OnDisk("T.QB2", 4 + c.Appended - 1), 0xD0 + c.Appended - 1);
    }
    EXPECT_TRUE(Journals().empty());
    Table.reset();
    WriteAll(Folder.File("T.QB2"), MakeTableImage(4));
    Table = OpenFile("T.QB2", 4);
  }
}

// A rollback after a commit failed past Complete (a table write failed)
// puts the old images back and cuts the blocks the commit had appended.
TEST_F(BufferManagerTest, RollbackAfterAFailedTableWriteCutsAppendedBlocks) {
  static std::string tableName;
  tableName = Table->Info->Name;
  Trans t(62);
  Write(Table->Info, t, 1, 0xE2);
  AppendBlocks(Table->Info, t, 3);
  // The appended blocks go out; the header, last, fails.
  QBWriteFileAtPrim = [](TbtdFileInfo* info, TqbInt64 offset, int32_t count, const void* buffer) {
    if (info->Name == tableName && offset.AsU64() == 0)
      RaiseEngineError(QBServerStrings(), 6, {info->Name, int64_t{EIO}, std::string(std::strerror(EIO))});
    return QBWriteFileAtPosix(info, offset, count, buffer);
  };
  EXPECT_EQ(ErrorCodeOf([&] { Manager.CommitTransaction(&t.T); }), 6);
  QBRestoreFilePrims();
  Manager.RollbackTransaction(&t.T);
  EXPECT_EQ(LengthAndHeader(tableName), std::make_pair(size_t{4}, 4));
  EXPECT_EQ(OnDisk("T.QB2", 1), 1);
  EXPECT_TRUE(Journals().empty());
}

// The same on a real file system that fills up: a small tmpfs. Mounting
// needs root; elsewhere the test is skipped.
TEST(FullDiskTest, CommitOnAFullTmpfsLeavesTheFileAsItsHeaderSays) {
  TempFolder folder;
  if (::mount("tmpfs", folder.Path().c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  struct Unmount {
    std::string Path;
    ~Unmount() { ::umount2(Path.c_str(), MNT_DETACH); }
  } unmount{folder.Path()};
  const std::string path = folder.File("T.QB2");
  WriteAll(path, MakeTableImage(4));
  TqbBufferManager manager(folder.Path(), 1);
  OpenTable table(manager, path);
  table.Register();
  {
    Trans t(70);
    AppendBlocks(table.Info, t, 100);  // 400 KB
    std::string message;
    try {
      manager.CommitTransaction(&t.T);
      ADD_FAILURE() << "the commit went through";
    } catch (const EqbException& e) {
      message = e.what();
    }
    EXPECT_NE(message.find(table.Info->Name), std::string::npos) << message;
    EXPECT_NE(message.find(std::strerror(ENOSPC)), std::string::npos) << message;
    EXPECT_EQ(LengthAndHeader(path), std::make_pair(size_t{4}, 4));
    manager.RollbackTransaction(&t.T);
    EXPECT_EQ(LengthAndHeader(path), std::make_pair(size_t{4}, 4));
  }
  Trans t(71);
  AppendBlocks(table.Info, t, 2);
  manager.CommitTransaction(&t.T);
  EXPECT_EQ(LengthAndHeader(path), std::make_pair(size_t{6}, 6));
}
