// qbtool recovers a folder's journals before it reads a table: a complete
// journal is replayed and check says "ok"; a journal that cannot be applied
// is kept and check reports it by name.
#include <fcntl.h>
#include <gtest/gtest.h>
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

}  // namespace
