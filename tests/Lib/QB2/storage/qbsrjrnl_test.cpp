// Commit journals and their recovery. Journals here are the ones a real
// commit wrote: a commit whose first table write fails leaves its complete
// journal, which is copied aside as a crash would have left it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "storage/qbsrbase.h"
#include "storage/qbsrjrnl.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

constexpr int kBody = 100;
constexpr size_t kRecord = 276 + 4096;

// Sets the check of every record again, for a journal changed on purpose to
// reach a check that comes after the record's own.
void Reseal(std::vector<uint8_t>& journal) {
  for (size_t at = 8; at + 276 <= journal.size();) {
    uint8_t* record = journal.data() + at;
    const int32_t size = QBGetInt32(record, 8);
    if (at + 276 + static_cast<size_t>(size) > journal.size()) break;
    QBSetUInt32(record, QB_JOURNAL_CHECK_OFFSET, QBJournalRecordCheck(record, record + 276, size));
    at += 276 + static_cast<size_t>(size);
  }
}

// The journal as a build before records carried a check wrote it.
std::vector<uint8_t> PlainLayout(std::vector<uint8_t> journal) {
  QBSetUInt32(journal.data(), 0, QB_JOURNAL_PLAIN_SIGNATURE);
  for (size_t at = 8; at + 276 <= journal.size(); at += 276 + QBGetInt32(journal.data() + at, 8)) {
    QBSetUInt32(journal.data() + at, 0, QB_JOURNAL_PLAIN_RECORD_SIGNATURE);
    QBSetUInt32(journal.data() + at, QB_JOURNAL_CHECK_OFFSET, 0);  // the name field's zeros
  }
  return journal;
}

// Kills the test (instead of letting it hang) when a call waits on
// something that never answers.
class Watchdog {
 public:
  explicit Watchdog(unsigned seconds) { ::alarm(seconds); }
  ~Watchdog() { ::alarm(0); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
};

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteAll(Folder.File("T.QB2"), MakeTableImage(4));
    Table = std::make_unique<OpenTable>(Manager, Folder.File("T.QB2"));
    Table->Register();
  }

  std::vector<std::string> Journals() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder.Path()))
      if (entry.path().extension() == ".QB$") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  uint8_t OnDisk(int32_t block) {
    return ReadAll(Folder.File("T.QB2")).at(static_cast<size_t>(block) * 4096 + kBody);
  }
  void Write(Trans& t, int32_t block, uint8_t value) {
    TqbReleaseMethod release;
    uint8_t* data = Manager.GetBlock(Table->Info, block, &t.Info, true, release);
    data[kBody] = value;
    release.Release(data);
  }
  // Commits blocks 1..2 with `value` at LSN `lsn` but stops before the
  // first table write, rolls back, and returns the journal as it was then.
  std::vector<uint8_t> CrashedJournal(uint8_t value, uint32_t lsn, bool failSafe = false) {
    PrimsGuard prims;
    Trans t(lsn);
    if (failSafe) Manager.StartTransaction(&t.T, true, QBJournalName(Folder.Path(), &t.T));
    Write(t, 1, value);
    Write(t, 2, value);
    static std::string journal;
    static std::vector<uint8_t> saved;
    journal.clear();
    QBWriteFileAtPrim = [](TbtdFileInfo* info, TqbInt64 offset, int32_t count, const void* buffer) {
      if (info->Name.find(".QB2") != std::string::npos) {
        if (saved.empty()) saved = ReadAll(journal);
        RaiseEngineError(QBServerStrings(), 6, {info->Name, 5, "EIO"});
      }
      journal = info->Name;
      return QBWriteFileAtPosix(info, offset, count, buffer);
    };
    saved.clear();
    EXPECT_EQ(ErrorCodeOf([&] { Manager.CommitTransaction(&t.T); }), 6);
    QBRestoreFilePrims();
    Manager.RollbackTransaction(&t.T);
    EXPECT_TRUE(Journals().empty()) << "a rollback removes the journal";
    return saved;
  }

  // Opens a table file as the engine does (recovery first); answers the
  // engine code it was refused with (-1: it opened) and the message.
  int32_t OpenCode(const std::string& name, std::string* message = nullptr) {
    const std::string extension = std::filesystem::path(name).extension().string().substr(1);
    TbtdFileInfo* info = QBAllocFileInfo(Folder.File(name), extension, &Manager);
    int32_t code = -1;
    try {
      QBOpenFile(info, true, true, false, true);
      QBCloseFile(info);
    } catch (const EqbException& e) {
      code = e.ErrorCode;
      if (message) *message = e.what();
    }
    QBFreeFileInfo(info);
    return code;
  }

  TempFolder Folder;
  TqbBufferManager Manager{Folder.Path(), 1};
  std::unique_ptr<OpenTable> Table;
};

TEST_F(JournalTest, CommitJournalHoldsAfterImagesAndIsComplete) {
  const std::vector<uint8_t> journal = CrashedJournal(0x71, 5);
  // Blocks 1, 2 and the header (stamped with the LSN), after images only.
  ASSERT_EQ(journal.size(), 8 + 3 * kRecord);
  EXPECT_EQ(QBGetUInt32(journal.data(), 0), QB_JOURNAL_SIGNATURE);
  EXPECT_EQ(QBGetUInt32(journal.data(), 4), 1u);
  const int32_t blocks[] = {1, 2, 0};
  for (size_t i = 0; i < 3; ++i) {
    const uint8_t* r = journal.data() + 8 + i * kRecord;
    EXPECT_EQ(QBGetUInt32(r, 0), QB_JOURNAL_RECORD_SIGNATURE);
    EXPECT_EQ(QBGetInt32(r, 4), blocks[i]);
    EXPECT_EQ(QBGetInt32(r, 8), 4096);
    EXPECT_EQ(QBGetInt32(r, 12), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 16)), Table->Info->Name);
    EXPECT_EQ(QBGetUInt32(r, QB_JOURNAL_CHECK_OFFSET), QBJournalRecordCheck(r, r + 276, 4096));
    EXPECT_EQ(QBGetUInt32(r + 276, QB_BH_LSN), 5u);
  }
  EXPECT_EQ(journal[8 + 276 + kBody], 0x71);
  EXPECT_EQ(OnDisk(1), 1) << "the table was never touched";
}

TEST_F(JournalTest, CompleteJournalIsReplayedAndReplayingTwiceGivesTheSame) {
  const std::vector<uint8_t> journal = CrashedJournal(0x72, 6);
  Table.reset();
  WriteAll(Folder.File("9.QB$"), journal);
  QBSrRecoverFolder(Folder.Path(), true);
  EXPECT_TRUE(Journals().empty());
  const std::vector<uint8_t> once = ReadAll(Folder.File("T.QB2"));
  EXPECT_EQ(OnDisk(1), 0x72);
  EXPECT_EQ(OnDisk(2), 0x72);
  EXPECT_EQ(OnDisk(3), 3);
  // A replay cut short is replayed again from the start.
  WriteAll(Folder.File("9.QB$"), journal);
  const TqbRecoveryReport report = QBSrRecoverFolderReport(Folder.Path());
  EXPECT_EQ(report.Replayed.size(), 1u);
  EXPECT_EQ(ReadAll(Folder.File("T.QB2")), once);
}

TEST_F(JournalTest, IncompleteJournalIsRemovedAndTheTableLeftAlone) {
  std::vector<uint8_t> journal = CrashedJournal(0x73, 7);
  QBSetUInt32(journal.data(), 4, 0);
  Table.reset();
  const std::vector<uint8_t> before = ReadAll(Folder.File("T.QB2"));
  for (size_t cut : {journal.size(), size_t{8}, size_t{5}, size_t{0}}) {
    WriteAll(Folder.File("9.QB$"), std::vector<uint8_t>(journal.begin(), journal.begin() + cut));
    const TqbRecoveryReport report = QBSrRecoverFolderReport(Folder.Path());
    EXPECT_EQ(report.Removed.size(), 1u) << cut;
    EXPECT_TRUE(Journals().empty());
    EXPECT_EQ(ReadAll(Folder.File("T.QB2")), before);
  }
}

// A journal that cannot be applied safely is kept, the table it names is
// refused with a message naming the journal, and nothing is written.
TEST_F(JournalTest, UnsafeJournalsAreRefusedAndKept) {
  const std::vector<uint8_t> good = CrashedJournal(0x74, 8);
  const std::vector<uint8_t> failSafe = CrashedJournal(0x74, 8, true);
  // A later commit that changed block 1 again.
  {
    Trans t(9);
    Write(t, 1, 0x99);
    Manager.CommitTransaction(&t.T);
  }
  const std::string tableName = Table->Info->Name;
  Table.reset();
  const std::vector<uint8_t> table = ReadAll(Folder.File("T.QB2"));
  struct Case {
    const char* Name;
    std::function<std::vector<uint8_t>()> Make;
    const char* Reason;
  };
  const std::vector<Case> cases = {
      {"block newer than the journal", [&] { return good; }, "newer on disk"},
      {"block neither before nor after image", [&] { return failSafe; }, "newer on disk"},
      {"missing file",
       [&] {
         std::vector<uint8_t> j = good;
         j[8 + 16 + tableName.size() - 5] = 'X';  // T.QB2 -> X.QB2
         Reseal(j);
         return j;
       },
       "missing file"},
      {"other block size",
       [&] {
         std::vector<uint8_t> j(good.begin(), good.begin() + 8 + 276);
         QBSetInt32(j.data() + 8, 8, 8192);
         j.resize(8 + 276 + 8192, 0);
         Reseal(j);
         return j;
       },
       "8192 bytes"},
      {"damaged record",
       [&] {
         std::vector<uint8_t> j = good;
         QBSetUInt32(j.data() + 8 + kRecord, 0, 0x12345678);
         return j;
       },
       "damaged"},
      {"cut inside an image",
       [&] { return std::vector<uint8_t>(good.begin(), good.end() - 100); }, "ends inside"},
      {"head damaged", [&] {
         std::vector<uint8_t> j = good;
         QBSetUInt32(j.data(), 0, 0x0BADF00D);
         return j;
       }, "head is damaged"},
      {"Complete neither 0 nor 1", [&] {
         std::vector<uint8_t> j = good;
         QBSetUInt32(j.data(), 4, 0x101);
         return j;
       }, "head is damaged"},
      // Replaying into a journal would overwrite the images still to be
      // read, the journal's own among them.
      {"record naming a journal",
       [&] {
         std::vector<uint8_t> j = good;
         const std::string journal = Folder.File("9.QB$");
         uint8_t* name = j.data() + 8 + 2 * kRecord + 16;
         std::fill(name, name + 256, 0);
         std::copy(journal.begin(), journal.end(), name);
         Reseal(j);
         return j;
       },
       "names no file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteAll(Folder.File("9.QB$"), c.Make());
    std::string message;
    EXPECT_EQ(ErrorCodeOf([&] { QBSrRecoverFolder(Folder.Path(), true); }), 198);
    EXPECT_EQ(Journals(), std::vector<std::string>{"9.QB$"});
    // Opening the table runs recovery too, and refuses the table.
    if (std::string(c.Reason) != "missing file") {
      TbtdFileInfo* info = QBAllocFileInfo(Folder.File("T.QB2"), "QB2", &Manager);
      try {
        QBOpenFile(info, true, true, false, true);
        ADD_FAILURE() << "the table opened";
        QBCloseFile(info);
      } catch (const EqbException& e) {
        EXPECT_EQ(e.ErrorCode, 198);
        message = e.what();
      }
      QBFreeFileInfo(info);
      EXPECT_NE(message.find("9.QB$"), std::string::npos) << message;
      EXPECT_NE(message.find(c.Reason), std::string::npos) << message;
    }
    EXPECT_EQ(ReadAll(Folder.File("T.QB2")), table) << "nothing written";
    std::filesystem::remove(Folder.File("9.QB$"));
  }
}

// A journal recovers the files beside it. Its records name the files where
// the commit ran; a folder copied (or moved) after the crash is recovered in
// its own files, and a journal never writes to or cuts a file of another
// folder, whatever path its records give.
TEST_F(JournalTest, AJournalRecoversOnlyTheFilesBesideIt) {
  std::vector<uint8_t> complete = CrashedJournal(0x75, 10);
  Table.reset();
  // The original gets a tail past its used blocks, which a removed
  // incomplete journal would cut from the files it recovers.
  std::vector<uint8_t> original = ReadAll(Folder.File("T.QB2"));
  const std::vector<uint8_t> copied = original;
  original.resize(original.size() + 4096, 0xEE);
  WriteAll(Folder.File("T.QB2"), original);
  std::vector<uint8_t> incomplete = complete;
  QBSetUInt32(incomplete.data(), 4, 0);

  {
    SCOPED_TRACE("complete journal in a copy of the folder");
    TempFolder copy;
    WriteAll(copy.File("T.QB2"), copied);
    WriteAll(copy.File("9.QB$"), complete);
    EXPECT_EQ(QBSrRecoverFolderReport(copy.Path()).Replayed.size(), 1u);
    const std::vector<uint8_t> recovered = ReadAll(copy.File("T.QB2"));
    EXPECT_EQ(recovered.at(4096 + kBody), 0x75);
    EXPECT_EQ(recovered.at(2 * 4096 + kBody), 0x75);
  }
  {
    SCOPED_TRACE("incomplete journal in a copy of the folder");
    TempFolder copy;
    WriteAll(copy.File("T.QB2"), copied);
    WriteAll(copy.File("9.QB$"), incomplete);
    EXPECT_EQ(QBSrRecoverFolderReport(copy.Path()).Removed.size(), 1u);
    EXPECT_EQ(ReadAll(copy.File("T.QB2")), copied);
  }
  {
    SCOPED_TRACE("journal in a folder without the file it names");
    TempFolder other;
    WriteAll(other.File("9.QB$"), complete);
    EXPECT_EQ(ErrorCodeOf([&] { QBSrRecoverFolder(other.Path(), true); }), 198);
    EXPECT_TRUE(std::filesystem::exists(other.File("9.QB$"))) << "kept";
  }
  EXPECT_EQ(ReadAll(Folder.File("T.QB2")), original) << "the folder the commit ran in is untouched";
}

TEST_F(JournalTest, JournalOfARunningCommitIsLeftAlone) {
  Trans t(3);
  Manager.StartTransaction(&t.T, true, QBJournalName(Folder.Path(), &t.T));
  ASSERT_EQ(Journals().size(), 1u);
  const TqbRecoveryReport report = QBSrRecoverFolderReport(Folder.Path());
  EXPECT_EQ(report.Busy.size(), 1u);
  EXPECT_EQ(Journals().size(), 1u);
  Write(t, 1, 0x55);
  Manager.CommitTransaction(&t.T);
  EXPECT_TRUE(Journals().empty());
  EXPECT_EQ(OnDisk(1), 0x55);
}

// A leftover journal keeps its name and bytes: a new transaction of the same
// ID takes the next free name.
TEST_F(JournalTest, LeftoverJournalIsNeverReusedOrTruncated) {
  Trans t(3);
  const std::string base = QBJournalName(Folder.Path(), &t.T);
  const std::string leftover = base + ".QB$";
  WriteAll(leftover, std::vector<uint8_t>(100, 0xEE));
  Manager.StartTransaction(&t.T, true, base);
  EXPECT_EQ(Journals().size(), 2u);
  EXPECT_EQ(ReadAll(leftover), std::vector<uint8_t>(100, 0xEE));
  Write(t, 1, 0x56);
  Manager.CommitTransaction(&t.T);
  EXPECT_EQ(Journals().size(), 1u);
  EXPECT_EQ(ReadAll(leftover), std::vector<uint8_t>(100, 0xEE));
  EXPECT_EQ(OnDisk(1), 0x56);
}

// A retried commit first resets Complete durably. A rollback after a failed
// commit seals a journal of its own for the old images, then neutralises
// the commit's journal, and only then writes an old image back; neither
// leaves a journal behind.
TEST_F(JournalTest, RetryAndRollbackAfterAFailedTableWrite) {
  for (bool retry : {false, true}) {  // the rollback first: the retry commits
    SCOPED_TRACE(retry ? "retry" : "rollback");
    PrimsGuard prims;
    Trans t(20);
    Write(t, 1, 0x61);
    Write(t, 3, 0x63);
    WriteInjection::Arm(5, WriteFault::IoError);  // head, records, Complete, block 1, block 3
    EXPECT_EQ(ErrorCodeOf([&] { Manager.CommitTransaction(&t.T); }), 6);
    ASSERT_EQ(Journals().size(), 1u);
    static std::string failed;
    failed = Folder.File(Journals()[0]);
    // Events: "old=v" / "new=v" for Complete written to the failed commit's
    // journal or another one, "table" for a table write.
    static std::vector<std::string> events;
    events.clear();
    QBWriteFileAtPrim = [](TbtdFileInfo* info, TqbInt64 offset, int32_t count, const void* buffer) {
      if (info->Name.find(".QB$") == std::string::npos) events.push_back("table");
      else if (offset.AsU64() == 4 && count == 4)
        events.push_back((info->Name == failed ? "old=" : "new=") +
                         std::to_string(QBGetUInt32(static_cast<const uint8_t*>(buffer), 0)));
      return QBWriteFileAtPosix(info, offset, count, buffer);
    };
    if (retry) Manager.CommitTransaction(&t.T);
    else Manager.RollbackTransaction(&t.T);
    const auto firstTable = std::find(events.begin(), events.end(), "table");
    const std::vector<std::string> beforeTable(events.begin(), firstTable);
    if (retry)
      EXPECT_EQ(beforeTable, (std::vector<std::string>{"old=0", "old=1"}));
    else
      EXPECT_EQ(beforeTable, (std::vector<std::string>{"new=1", "old=0"}));
    EXPECT_TRUE(Journals().empty());
    EXPECT_EQ(OnDisk(1), retry ? 0x61 : 1);
    EXPECT_EQ(OnDisk(3), retry ? 0x63 : 3);
  }
}

// A flipped byte anywhere in a record of a complete journal fails its
// check: the journal is never applied and never deleted, its table is
// refused and left untouched.
TEST_F(JournalTest, DamagedRecordOfACompleteJournalIsRefusedAndKept) {
  const std::vector<uint8_t> good = CrashedJournal(0x76, 11);
  Table.reset();
  const std::vector<uint8_t> table = ReadAll(Folder.File("T.QB2"));
  struct Case {
    const char* What;
    size_t Offset;
  };
  const Case cases[] = {
      {"image of block 1", 8 + 276 + kBody},
      {"image of block 2, last byte", 8 + kRecord + 276 + 4095},
      {"block number", 8 + kRecord + 4},
      {"before/after flag", 8 + 12},
      {"name", 8 + 2 * kRecord + 16 + 3},
      {"the check itself", 8 + 2 * kRecord + QB_JOURNAL_CHECK_OFFSET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<uint8_t> damaged = good;
    damaged.at(c.Offset) ^= 0x10;
    WriteAll(Folder.File("9.QB$"), damaged);
    const TqbRecoveryReport report = QBSrRecoverFolderReport(Folder.Path());
    EXPECT_EQ(report.Refused.size(), 1u);
    EXPECT_TRUE(report.Replayed.empty());
    EXPECT_EQ(ReadAll(Folder.File("9.QB$")), damaged) << "kept as it was";
    std::string message;
    EXPECT_EQ(OpenCode("T.QB2", &message), 198);
    EXPECT_NE(message.find("9.QB$"), std::string::npos) << message;
    EXPECT_EQ(ReadAll(Folder.File("T.QB2")), table) << "nothing replayed";
    std::filesystem::remove(Folder.File("9.QB$"));
  }
}

// A journal that exists but cannot be read is not a commit at work: it is
// refused, kept, and refuses the tables it may name (all of its folder's,
// as none of its names can be read). Only a journal locked by a running
// commit is busy.
TEST_F(JournalTest, UnreadableJournalIsRefusedNotTakenForABusyOne) {
  const std::vector<uint8_t> good = CrashedJournal(0x77, 12);
  Table.reset();
  WriteAll(Folder.File("U.QB2"), MakeTableImage(2));
  const std::vector<uint8_t> table = ReadAll(Folder.File("T.QB2"));
  struct Case {
    const char* What;
    std::function<void()> Inject;
    const char* Reason;
  };
  const std::vector<Case> cases = {
      {"open fails (no permission)",
       [] {
         QBOpenFilePrim = [](const std::string& name, bool rw, bool shared, bool create, bool wt) {
           if (name.find(".QB$") != std::string::npos)
             RaiseEngineError(QBServerStrings(), 1, {name, EACCES, std::strerror(EACCES)});
           return QBOpenFilePosix(name, rw, shared, create, wt);
         };
       },
       "cannot be opened"},
      {"head cannot be read",
       [] {
         QBReadFileAtPrim = [](TbtdFileInfo* info, TqbInt64 offset, int32_t count, void* buffer) {
           if (info->Name.find(".QB$") != std::string::npos)
             RaiseEngineError(QBServerStrings(), 4, {info->Name, EIO, std::strerror(EIO)});
           return QBReadFileAtPosix(info, offset, count, buffer);
         };
       },
       "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    WriteAll(Folder.File("9.QB$"), good);
    {
      PrimsGuard prims;
      c.Inject();
      const TqbRecoveryReport report = QBSrRecoverFolderReport(Folder.Path());
      EXPECT_TRUE(report.Busy.empty());
      ASSERT_EQ(report.Refused.size(), 1u);
      EXPECT_NE(report.Refused[0].find(c.Reason), std::string::npos) << report.Refused[0];
      for (const char* name : {"T.QB2", "U.QB2"}) {
        std::string message;
        EXPECT_EQ(OpenCode(name, &message), 198) << name;
        EXPECT_NE(message.find("9.QB$"), std::string::npos) << message;
      }
    }
    EXPECT_EQ(ReadAll(Folder.File("9.QB$")), good) << "kept";
    EXPECT_EQ(ReadAll(Folder.File("T.QB2")), table);
    // Readable again, it is replayed.
    EXPECT_EQ(QBSrRecoverFolderReport(Folder.Path()).Replayed.size(), 1u);
    EXPECT_EQ(OnDisk(1), 0x77);
    WriteAll(Folder.File("T.QB2"), table);
  }
}

// A refused journal stops only the tables whose files it names; the other
// tables of the folder open as usual.
TEST_F(JournalTest, ARefusedJournalRefusesOnlyItsOwnTables) {
  const std::vector<uint8_t> good = CrashedJournal(0x78, 13);
  Table.reset();
  WriteAll(Folder.File("U.QB2"), MakeTableImage(2));
  WriteAll(Folder.File("T.IX1"), MakeTableImage(2));
  struct Case {
    const char* What;
    std::function<std::vector<uint8_t>()> Make;
    std::vector<std::string> Refused;  // the files that are refused
  };
  const std::vector<Case> cases = {
      {"damaged image",
       [&] {
         std::vector<uint8_t> j = good;
         j[8 + 276 + kBody] ^= 1;
         return j;
       },
       {"T.QB2", "T.IX1", "t.qb2"}},
      {"damaged record frame",
       [&] {
         std::vector<uint8_t> j = good;
         QBSetInt32(j.data() + 8, 8, 12345);  // the first record's block size
         return j;
       },
       {"T.QB2", "T.IX1", "t.qb2"}},
      {"names a table renamed since",
       [&] {
         std::vector<uint8_t> j = good;
         for (size_t r = 0; r < 3; ++r) {
           char* name = reinterpret_cast<char*>(j.data() + 8 + r * kRecord + 16);
           char* base = std::strrchr(name, '/') + 1;
           EXPECT_EQ(base[0], 'T');
           base[0] = 'R';  // R.QB2, which is not there
         }
         Reseal(j);
         return j;
       },
       {"R.QB2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    WriteAll(Folder.File("9.QB$"), c.Make());
    for (const char* name : {"T.QB2", "T.IX1", "U.QB2", "t.qb2", "R.QB2"}) {
      if (std::string(name) == "R.QB2") continue;  // not there: fails to open anyway
      const bool refused = std::find(c.Refused.begin(), c.Refused.end(), name) != c.Refused.end();
      EXPECT_EQ(OpenCode(name), refused ? 198 : -1) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(Folder.File("9.QB$")));
    std::filesystem::remove(Folder.File("9.QB$"));
  }
}

// Journals written before records carried a check are replayed as before.
TEST_F(JournalTest, PlainLayoutJournalIsStillReplayed) {
  const std::vector<uint8_t> plain = PlainLayout(CrashedJournal(0x79, 14));
  Table.reset();
  WriteAll(Folder.File("9.QB$"), plain);
  const TqbRecoveryReport report = QBSrRecoverFolderReport(Folder.Path());
  EXPECT_EQ(report.Replayed.size(), 1u);
  EXPECT_TRUE(Journals().empty());
  EXPECT_EQ(OnDisk(1), 0x79);
  EXPECT_EQ(OnDisk(2), 0x79);
  EXPECT_EQ(OnDisk(3), 3);
  // A plain incomplete one is removed, and a plain record in a checked
  // journal is damage.
  std::vector<uint8_t> incomplete = plain;
  QBSetUInt32(incomplete.data(), 4, 0);
  WriteAll(Folder.File("9.QB$"), incomplete);
  EXPECT_EQ(QBSrRecoverFolderReport(Folder.Path()).Removed.size(), 1u);
  std::vector<uint8_t> mixed = plain;
  QBSetUInt32(mixed.data(), 0, QB_JOURNAL_SIGNATURE);
  WriteAll(Folder.File("9.QB$"), mixed);
  EXPECT_EQ(QBSrRecoverFolderReport(Folder.Path()).Refused.size(), 1u);
}

// Nothing waits on a FIFO: one named like a journal is not looked at, one
// named like a table is refused by name when that table is opened, and the
// folder's other tables open as usual.
TEST_F(JournalTest, FifosNamedLikeJournalsOrTablesAreNeverWaitedOn) {
  Table.reset();
  Watchdog watchdog(30);
  ASSERT_EQ(::mkfifo(Folder.File("5.QB$").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(Folder.File("P.QB2").c_str(), 0644), 0);
  std::filesystem::create_directory(Folder.File("6.QB$"));
  const TqbRecoveryReport report = QBSrRecoverFolderReport(Folder.Path());
  EXPECT_TRUE(report.Refused.empty() && report.Busy.empty() && report.Replayed.empty() &&
              report.Removed.empty());
  std::string message;
  EXPECT_EQ(OpenCode("P.QB2", &message), QB_NOT_REGULAR_FILE_CODE);
  EXPECT_NE(message.find(Folder.File("P.QB2")), std::string::npos) << message;
  EXPECT_NE(message.find("FIFO"), std::string::npos) << message;
  EXPECT_EQ(OpenCode("T.QB2"), -1);
  // A new journal never takes the name of anything in the folder.
  Trans t(15);
  const std::string base = Folder.File("5");
  Manager.StartTransaction(&t.T, true, base);
  Table = std::make_unique<OpenTable>(Manager, Folder.File("T.QB2"));
  Table->Register();
  Write(t, 1, 0x5A);
  Manager.CommitTransaction(&t.T);
  EXPECT_EQ(OnDisk(1), 0x5A);
}

}  // namespace
