// qbtool recovers a folder's journals before it reads a table: a complete
// journal is replayed and check says "ok"; a journal that cannot be applied
// is kept and check reports it by name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qbtool_run.h"
#include "storage/qblldict_fieldtype.h"
#include "storage/qbsrjrnl.h"
#include "storage/qbtbbase_block.h"
#include "table_file.h"

namespace {

using qbtool_test::Qbtool;
using qbtool_test::Slurp;

// A complete journal holding block 0 of `path` with its LSN set to `lsn`.
void LeaveJournal(const table_test::ScratchFolder& folder, const std::string& path, uint32_t lsn) {
  std::string bytes = Slurp(path);
  std::vector<uint8_t> header(bytes.begin(), bytes.begin() + 4096);
  QBSetUInt32(header.data(), QB_BH_LSN, lsn);
  std::unique_ptr<TqbJournal> journal(TqbJournal::Create(folder.File("77")));
  journal->Begin();
  journal->Append(std::filesystem::absolute(path).string(), 0, 4096, false, header.data());
  journal->Seal();
}

TEST(QbtoolJournal, CompleteJournalIsReplayedAndAnUnsafeOneReported) {
  table_test::ScratchFolder folder;
  const std::string path = folder.File("J.QB2");
  TqbServerDataDict dict(4096);
  dict.AddField("Num", "", qbtInt32, 10, 0, false);
  table_test::CreateTableFile(path, dict);
  const uint32_t onDisk = QBGetUInt32(reinterpret_cast<const uint8_t*>(Slurp(path).data()), QB_BH_LSN);

  LeaveJournal(folder, path, onDisk + 5);
  qbtool_test::TRun run = Qbtool(folder, {"check", path});
  EXPECT_EQ(run.out, "ok\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(std::filesystem::exists(folder.File("77.QB$")));
  EXPECT_EQ(QBGetUInt32(reinterpret_cast<const uint8_t*>(Slurp(path).data()), QB_BH_LSN), onDisk + 5);

  LeaveJournal(folder, path, onDisk);  // older than the block on disk now
  run = Qbtool(folder, {"check", path});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("77.QB$"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("not applied"), std::string::npos) << run.out;
  EXPECT_TRUE(std::filesystem::exists(folder.File("77.QB$")));
}

// A journal that cannot be applied stops the tables it names, with a
// message that names the journal (never an "unknown" error), and no other
// table of the folder: not even when it names a table renamed since.
TEST(QbtoolJournal, ARefusedJournalStopsOnlyItsOwnTable) {
  table_test::ScratchFolder folder;
  TqbServerDataDict dict(4096);
  dict.AddField("Num", "", qbtInt32, 10, 0, false);
  const std::string path = folder.File("J.QB2"), other = folder.File("K.QB2");
  table_test::CreateTableFile(path, dict);
  table_test::CreateTableFile(other, dict);
  const uint32_t onDisk = QBGetUInt32(reinterpret_cast<const uint8_t*>(Slurp(path).data()), QB_BH_LSN);
  LeaveJournal(folder, path, onDisk + 5);
  // A byte of the image flipped after the journal was sealed.
  {
    const int fd = ::open(folder.File("77.QB$").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    uint8_t byte = 0;
    ASSERT_EQ(::pread(fd, &byte, 1, 8 + 276 + 200), 1);
    byte ^= 0x20;
    ASSERT_EQ(::pwrite(fd, &byte, 1, 8 + 276 + 200), 1);
    ::close(fd);
  }
  const std::string before = Slurp(path);
  qbtool_test::TRun run = Qbtool(folder, {"count", path});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("77.QB$"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("fails its check"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("Unknown"), std::string::npos) << run.err;
  EXPECT_EQ(Slurp(path), before);
  run = Qbtool(folder, {"count", other});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "0\n");
  EXPECT_TRUE(std::filesystem::exists(folder.File("77.QB$")));

  // The table the journal names is renamed: the journal names a missing
  // file, and every table there opens.
  std::filesystem::rename(path, folder.File("R.QB2"));
  for (const std::string& table : {other, folder.File("R.QB2")}) {
    run = Qbtool(folder, {"count", table});
    EXPECT_EQ(run.status, 0) << table << ": " << run.err;
  }
}

// A FIFO named like a table, a journal or a swap intent never makes qbtool
// wait: the folder's tables open, and the FIFO itself is refused by name.
TEST(QbtoolJournal, FifosInTheFolderAreNeverWaitedOn) {
  table_test::ScratchFolder folder;
  TqbServerDataDict dict(4096);
  dict.AddField("Num", "", qbtInt32, 10, 0, false);
  const std::string path = folder.File("J.QB2");
  table_test::CreateTableFile(path, dict);
  for (const char* name : {"F.QB2", "5.QB$", "J.qbswap", "QBSTRAN.CFG"})
    ASSERT_EQ(::mkfifo(folder.File(name).c_str(), 0644), 0) << name;
  constexpr int kTimeLimit = 60;
  qbtool_test::TRun run = Qbtool(folder, {"count", path}, "/dev/null", kTimeLimit);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "0\n");
  run = Qbtool(folder, {"count", folder.File("F.QB2")}, "/dev/null", kTimeLimit);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find(folder.File("F.QB2")), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("FIFO"), std::string::npos) << run.err;
  run = Qbtool(folder, {"check", folder.File("F.QB2")}, "/dev/null", kTimeLimit);
  EXPECT_EQ(run.status, 1) << run.err;
}

}  // namespace
