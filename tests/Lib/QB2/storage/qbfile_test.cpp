// File access: opening with share modes, read-only files, the checked
// routines' codes, names found without regard to case, delete and rename.
#include <sys/stat.h>
#include <sys/wait.h>

#include "storage/qbfile.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

class FileTest : public ::testing::Test {
 protected:
  TempFolder Folder;
  PrimsGuard Prims;

  TbtdFileInfo* Alloc(const std::string& name, const std::string& ext = "QB2") {
    TbtdFileInfo* info = QBAllocFileInfo(Folder.File(name), ext, nullptr);
    Infos_.push_back(info);
    return info;
  }
  void TearDown() override {
    for (TbtdFileInfo*& info : Infos_) {
      if (QBFileIsOpen(info)) QBCloseFile(info);
      QBFreeFileInfo(info);
    }
  }

 private:
  std::vector<TbtdFileInfo*> Infos_;
};

TEST_F(FileTest, ExclusiveOpenRefusesEverySecondOpenerInThisProcess) {
  WriteAll(Folder.File("T.QB2"), std::vector<uint8_t>(100, 1));
  TbtdFileInfo* first = Alloc("T");
  QBOpenFile(first, true, false, false, true);
  for (bool shared : {false, true}) {
    TbtdFileInfo* second = Alloc("T");
    EXPECT_EQ(ErrorCodeOf([&] { QBOpenFile(second, true, shared, false, true); }), 1);
    EXPECT_FALSE(QBFileIsOpen(second)) << "a failed open leaves the descriptor closed";
  }
  // Creating over an exclusively held file must not empty it.
  TbtdFileInfo* creator = Alloc("T");
  EXPECT_EQ(ErrorCodeOf([&] { QBOpenFile(creator, true, false, true, true); }), 1);
  EXPECT_EQ(ReadAll(Folder.File("T.QB2")).size(), 100u);

  QBCloseFile(first);
  TbtdFileInfo* after = Alloc("T");
  QBOpenFile(after, true, false, false, true);
  EXPECT_TRUE(QBFileIsOpen(after));
}

TEST_F(FileTest, SharedOpensCoexistButExcludeAnExclusiveOne) {
  WriteAll(Folder.File("T.QB2"), std::vector<uint8_t>(10, 1));
  TbtdFileInfo* a = Alloc("T");
  TbtdFileInfo* b = Alloc("T");
  QBOpenFile(a, true, true, false, true);
  QBOpenFile(b, false, true, false, true);
  TbtdFileInfo* exclusive = Alloc("T");
  EXPECT_EQ(ErrorCodeOf([&] { QBOpenFile(exclusive, true, false, false, true); }), 1);
  QBCloseFile(a);
  EXPECT_EQ(ErrorCodeOf([&] { QBOpenFile(exclusive, true, false, false, true); }), 1);
  QBCloseFile(b);
  QBOpenFile(exclusive, true, false, false, true);
}

TEST_F(FileTest, AnotherProcessIsRefusedAnExclusivelyHeldFile) {
  WriteAll(Folder.File("T.QB2"), std::vector<uint8_t>(10, 1));
  TbtdFileInfo* held = Alloc("T");
  QBOpenFile(held, true, false, false, true);
  auto childOpens = [&](bool shared) {
    pid_t pid = ::fork();
    if (pid == 0) {
      TbtdFileInfo* info = QBAllocFileInfo(Folder.File("T"), "QB2", nullptr);
      int code = ErrorCodeOf([&] { QBOpenFile(info, true, shared, false, true); });
      ::_exit(code == 1 ? 0 : code == -1 ? 2 : 3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
  };
  EXPECT_EQ(childOpens(false), 0) << "exclusive open in the second process must fail with code 1";
  EXPECT_EQ(childOpens(true), 0) << "shared open in the second process must fail with code 1";
  QBCloseFile(held);
  EXPECT_EQ(childOpens(false), 2) << "once released, the other process may open it";
}

TEST_F(FileTest, FileWithoutWritePermissionOpensReadOnly) {
  const std::string path = Folder.File("RO.QB2");
  WriteAll(path, std::vector<uint8_t>(16, 7));
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  TbtdFileInfo* info = Alloc("RO");
  QBOpenFile(info, true, true, false, true);
  EXPECT_EQ(info->OpenMode, 0);
  uint8_t byte = 0;
  EXPECT_EQ(ErrorCodeOf([&] { QBWriteFileExact(info, TqbInt64{}, 1, &byte); }), 6);
  QBReadFileExact(info, TqbInt64::FromU64(3), 1, &byte);
  EXPECT_EQ(byte, 7);
}

TEST_F(FileTest, CheckedRoutinesRaiseTheirCodes) {
  TbtdFileInfo* missing = Alloc("Missing");
  EXPECT_EQ(ErrorCodeOf([&] { QBOpenFile(missing, true, false, false, true); }), 1);
  EXPECT_EQ(ErrorCodeOf([&] { QBReadFileExact(missing, TqbInt64{}, 1, nullptr); }), 0)
      << "a closed descriptor is invalid for reading";
  EXPECT_EQ(ErrorCodeOf([] { QBVerifyFileInfo(nullptr, false); }), 0);

  WriteAll(Folder.File("S.QB2"), std::vector<uint8_t>(10, 1));
  TbtdFileInfo* info = Alloc("S");
  QBOpenFile(info, true, false, false, true);
  EXPECT_EQ(ErrorCodeOf([&] { QBOpenFile(info, true, false, false, true); }), 0)
      << "opening an open descriptor";
  uint8_t buffer[32];
  EXPECT_EQ(ErrorCodeOf([&] { QBReadFileExact(info, TqbInt64{}, 32, buffer); }), 5);

  WriteInjection::Arm(1, WriteFault::ShortWrite);
  EXPECT_EQ(ErrorCodeOf([&] { QBWriteFileExact(info, TqbInt64{}, 32, buffer); }), 7);
  WriteInjection::Arm(1, WriteFault::NoSpace);
  EXPECT_EQ(ErrorCodeOf([&] { QBWriteFileExact(info, TqbInt64{}, 32, buffer); }), 6);
}

TEST_F(FileTest, ErrorMessagesNameTheFileAndTheSystemError) {
  TbtdFileInfo* missing = Alloc("Missing");
  try {
    QBOpenFile(missing, true, false, false, true);
    FAIL() << "open of a missing file succeeded";
  } catch (const EqbException& e) {
    EXPECT_EQ(std::string(e.what()),
              "INTERNAL: File could not be opened [" + missing->Name + ", error " +
                  std::to_string(ENOENT) + ", " + std::strerror(ENOENT) + "]");
  }
}

TEST_F(FileTest, NamesAreFoundWithoutRegardToCaseAndNewOnesGetUpperCaseExtensions) {
  WriteAll(Folder.File("Orders.qb2"), {1});
  EXPECT_EQ(Alloc("ORDERS")->Name, Folder.File("Orders.qb2"));
  EXPECT_EQ(Alloc("orders.txt")->Name, Folder.File("Orders.qb2")) << "extension is replaced";
  EXPECT_EQ(Alloc("New", "idx")->Name, Folder.File("New.IDX"));
  EXPECT_EQ(Alloc("New", "abcdef")->Name, Folder.File("New.ABC")) << "at most 3 characters";
  TbtdFileInfo* backslashed =
      QBAllocFileInfo(Folder.Path() + "\\sub\\..\\Orders", "QB2", nullptr);
  EXPECT_EQ(backslashed->Name, Folder.File("Orders.qb2"));
  QBFreeFileInfo(backslashed);
  EXPECT_EQ(backslashed, nullptr);
}

TEST_F(FileTest, DeleteAndRenameReportTheirCodesAndNeverReplaceAFile) {
  EXPECT_EQ(ErrorCodeOf([&] { QBDeleteFile(Folder.File("none")); }), 273);
  WriteAll(Folder.File("a"), {1});
  WriteAll(Folder.File("b"), {2});
  EXPECT_EQ(ErrorCodeOf([&] { QBRenameFile(Folder.File("a"), Folder.File("b")); }), 274);
  EXPECT_EQ(ReadAll(Folder.File("b")), std::vector<uint8_t>{2});
  QBRenameFile(Folder.File("a"), Folder.File("c"));
  EXPECT_EQ(ReadAll(Folder.File("c")), std::vector<uint8_t>{1});
  QBDeleteFile(Folder.File("c"));
  EXPECT_FALSE(std::filesystem::exists(Folder.File("c")));
}

}  // namespace
