// Commits of private files (a rebuild's new table): their blocks go
// straight to the file, with neither journal nor sync, while the other
// files of the same transaction keep their journaled, synced commit.
#include <string>
#include <vector>

#include "storage/qbsrbase.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

constexpr int kBody = 100;

// Names of the files synced since the fixture started.
std::vector<std::string>& Synced() {
  static std::vector<std::string> names;
  return names;
}

class PrivateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Synced().clear();
    QBFlushFilePrim = [](TbtdFileInfo* info) {
      Synced().push_back(info->Name);
      QBFlushFilePosix(info);
    };
    Shared = Open("S.QB2");
    Private = Open("P.QB2");
    Private->Info->Flags |= QB_FILE_PRIVATE;
  }

  std::unique_ptr<OpenTable> Open(const std::string& name) {
    WriteAll(Folder.File(name), MakeTableImage(4));
    auto table = std::make_unique<OpenTable>(Manager, Folder.File(name));
    table->Register();
    return table;
  }
  void Write(TbtdFileInfo* info, Trans& t, int32_t block, uint8_t value) {
    TqbReleaseMethod release;
    uint8_t* data = Manager.GetBlock(info, block, &t.Info, true, release);
    data[kBody] = value;
    release.Release(data);
  }
  uint8_t OnDisk(const std::string& name, int32_t block) {
    return ReadAll(Folder.File(name)).at(static_cast<size_t>(block) * 4096 + kBody);
  }
  int SyncsOf(const std::string& name) {
    int n = 0;
    for (const std::string& synced : Synced()) n += synced == Folder.File(name) ? 1 : 0;
    return n;
  }
  bool JournalSynced() {
    for (const std::string& synced : Synced())
      if (synced.size() > 4 && synced.substr(synced.size() - 4) == ".QB$") return true;
    return false;
  }

  TempFolder Folder;
  PrimsGuard Prims;
  TqbBufferManager Manager{Folder.Path(), 1};
  std::unique_ptr<OpenTable> Shared, Private;
};

TEST_F(PrivateFileTest, EachKindOfCommitWritesPrivateBlocksUnsyncedAndSharedOnesJournaled) {
  enum class Kind { Full, Subset, OneFile };
  for (Kind kind : {Kind::Full, Kind::Subset, Kind::OneFile}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Synced().clear();
    const uint8_t v = static_cast<uint8_t>(0x30 + 0x10 * static_cast<int>(kind));
    Trans t(50 + static_cast<uint32_t>(kind));
    for (int32_t n = 1; n < 4; ++n) Write(Private->Info, t, n, static_cast<uint8_t>(v + n));
    Write(Shared->Info, t, 2, v);
    if (kind == Kind::Full) Manager.CommitTransaction(&t.T);
    else if (kind == Kind::Subset) Manager.CommitTransactionSubset(&t.T);
    else Manager.CommitFileChanges(Private->Info, &t.T);

    for (int32_t n = 1; n < 4; ++n) EXPECT_EQ(OnDisk("P.QB2", n), v + n);
    EXPECT_EQ(SyncsOf("P.QB2"), 0) << "a private file is never synced by a commit";
    if (kind == Kind::OneFile) {
      EXPECT_FALSE(JournalSynced());
      EXPECT_NE(OnDisk("S.QB2", 2), v) << "the other file's change waits";
      Manager.CommitTransaction(&t.T);
    }
    EXPECT_EQ(OnDisk("S.QB2", 2), v);
    EXPECT_GE(SyncsOf("S.QB2"), 1);
    EXPECT_TRUE(JournalSynced()) << "the shared file still commits through a journal";
    EXPECT_EQ(t.T.FirstModifiedPage, nullptr);
  }
  // A reader of the file from scratch finds every block whole.
  TqbBufferManager fresh(Folder.Path(), 1);
  OpenTable check(fresh, Folder.File("P.QB2"));
  check.Register();
  for (int32_t n = 1; n < 4; ++n) {
    TqbReleaseMethod release;
    uint8_t* data = fresh.GetBlock(check.Info, n, nullptr, false, release);
    EXPECT_EQ(QBGetInt32(data, QB_BH_ThisBlock), n);
    EXPECT_EQ(data[kBody], 0x50 + n);
    release.Release(data);
  }
}

// The blocks 1 and 2 go out in one write, the header after them. A failed
// commit of a private file has nothing to put back on disk: the
// transaction keeps its changes, and a rollback neither writes nor fails.
TEST_F(PrivateFileTest, AFailedPrivateWriteKeepsTheTransactionForARollback) {
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing);
    Trans t(61);
    Write(Private->Info, t, 1, 0x71);
    Write(Private->Info, t, 2, 0x72);
    WriteInjection::Arm(failing, WriteFault::NoSpace);
    EXPECT_EQ(ErrorCodeOf([&] { Manager.CommitTransaction(&t.T); }), 6);
    EXPECT_NE(t.T.FirstModifiedPage, nullptr) << "the transaction keeps its changes";
    const int writes = WriteInjection::Writes;
    Manager.RollbackTransaction(&t.T);
    EXPECT_EQ(WriteInjection::Writes, writes) << "nothing written back";
    QBRestoreFilePrims();
    QBFlushFilePrim = [](TbtdFileInfo* info) { QBFlushFilePosix(info); };
    EXPECT_EQ(t.T.FirstModifiedPage, nullptr);
    EXPECT_EQ(t.T.Journal, nullptr) << "no journal was ever made";
  }
}

}  // namespace
