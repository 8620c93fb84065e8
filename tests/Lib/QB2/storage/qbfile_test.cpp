// File access: opening with share modes, read-only files, the checked
// routines' codes, names found without regard to case, delete and rename.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "storage/qbfile.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

class FileTest : public ::testing::Test {
 protected:
  TempFolder Folder;
  PrimsGuard Prims;

  // Each descriptor made here is owned by the fixture, so tests never free one themselves; `name`
  // is given without its extension, which `ext` supplies (QB2 by default).
  TbtdFileInfo* Alloc(const std::string& name, const std::string& ext = "QB2") {
    TbtdFileInfo* info = QBAllocFileInfo(Folder.File(name), ext, nullptr);
    Infos_.push_back(info);
    return info;
  }
  // Runs even after a failed ASSERT, so descriptors a test left open are closed here, and a
  // descriptor is always closed before it is freed.
  void TearDown() override {
    // Taken by reference because QBFreeFileInfo clears the pointer it is given (see the end of the
    // naming test), so the vector's entry is cleared too.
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
  // The arguments after the descriptor are read/write, shared, create and write-through, in that
  // order.
  QBOpenFile(first, true, false, false, true);
  for (bool shared : {false, true}) {
    TbtdFileInfo* second = Alloc("T");
    EXPECT_EQ(ErrorCodeOf([&] { QBOpenFile(second, true, shared, false, true); }), 1);
    EXPECT_FALSE(QBFileIsOpen(second)) << "a failed open leaves the descriptor closed";
  }
  // Creating over an exclusively held file must not empty it.
  TbtdFileInfo* creator = Alloc("T");
  // An open with create set over an exclusively held file fails like a plain open, and the file
  // keeps its 100 bytes.
  EXPECT_EQ(ErrorCodeOf([&] { QBOpenFile(creator, true, false, true, true); }), 1);
  EXPECT_EQ(ReadAll(Folder.File("T.QB2")).size(), 100u);

  QBCloseFile(first);
  // A fresh descriptor is used because `first` stays recorded for TearDown, which only closes it
  // if it is still open.
  TbtdFileInfo* after = Alloc("T");
  QBOpenFile(after, true, false, false, true);
  EXPECT_TRUE(QBFileIsOpen(after));
}

TEST_F(FileTest, SharedOpensCoexistButExcludeAnExclusiveOne) {
  WriteAll(Folder.File("T.QB2"), std::vector<uint8_t>(10, 1));
  TbtdFileInfo* a = Alloc("T");
  TbtdFileInfo* b = Alloc("T");
  QBOpenFile(a, true, true, false, true);
  // One read/write and one read-only shared open; the exclusive open is refused while either of
  // them is still held.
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
  // Runs in a forked child that ends with _exit, so no test or cleanup code runs there. The exit
  // status is 0 for code 1, 2 for -1, 3 for any other code, and 99 if the child did not exit
  // normally.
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
  // The child's -1 (exit status 2) is taken as a successful open once the parent has released the
  // file.
  EXPECT_EQ(childOpens(false), 2) << "once released, the other process may open it";
}

TEST_F(FileTest, FileWithoutWritePermissionOpensReadOnly) {
  const std::string path = Folder.File("RO.QB2");
  WriteAll(path, std::vector<uint8_t>(16, 7));
  // With write permission removed, a read/write request still opens the file, but in mode 0;
  // writes then fail with code 6 and reads still work (byte 3 holds 7).
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  TbtdFileInfo* info = Alloc("RO");
  QBOpenFile(info, true, true, false, true);
  EXPECT_EQ(info->OpenMode, 0);
  uint8_t byte = 0;
  EXPECT_EQ(ErrorCodeOf([&] { QBWriteFileExact(info, TqbInt64{}, 1, &byte); }), 6);
  QBReadFileExact(info, TqbInt64::FromU64(3), 1, &byte);
  EXPECT_EQ(byte, 7);
}

// Codes expected: 1 for opening a missing file, 0 for a closed or null descriptor or a second
// open, 5 for reading 32 bytes from a 10-byte file, 7 for a short write and 6 for a full disk.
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
    // The message has the form "INTERNAL: File could not be opened [name, error N, text]", where N
    // and the text are errno and strerror for ENOENT.
    EXPECT_EQ(std::string(e.what()),
              "INTERNAL: File could not be opened [" + missing->Name + ", error " +
                  std::to_string(ENOENT) + ", " + std::strerror(ENOENT) + "]");
  }
}

TEST_F(FileTest, NamesAreFoundWithoutRegardToCaseAndNewOnesGetUpperCaseExtensions) {
  WriteAll(Folder.File("Orders.qb2"), {1});
  // An existing file is found whatever the case of the name asked for, and keeps its real case; a
  // given extension is replaced by the one passed.
  EXPECT_EQ(Alloc("ORDERS")->Name, Folder.File("Orders.qb2"));
  EXPECT_EQ(Alloc("orders.txt")->Name, Folder.File("Orders.qb2")) << "extension is replaced";
  // Names of files that do not yet exist get the extension in upper case, cut to 3 characters:
  // "abcdef" gives "ABC".
  EXPECT_EQ(Alloc("New", "idx")->Name, Folder.File("New.IDX"));
  EXPECT_EQ(Alloc("New", "abcdef")->Name, Folder.File("New.ABC")) << "at most 3 characters";
  TbtdFileInfo* backslashed =
      QBAllocFileInfo(Folder.Path() + "\\sub\\..\\Orders", "QB2", nullptr);
  EXPECT_EQ(backslashed->Name, Folder.File("Orders.qb2"));
  QBFreeFileInfo(backslashed);
  EXPECT_EQ(backslashed, nullptr);
}

TEST_F(FileTest, DeleteAndRenameReportTheirCodesAndNeverReplaceAFile) {
  // A missing file gives 273 on delete; renaming onto an existing name gives 274 and leaves the
  // target's byte 2 in place.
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

// Only regular files are opened: anything else of the name is refused with
// a message naming it and what it is, and nothing waits on it (a FIFO
// opened for reading would wait for a writer for ever).
TEST_F(FileTest, OnlyRegularFilesAreOpenedAndNothingIsWaitedOn) {
  ::alarm(30);  // a hang ends the test instead of the run
  ASSERT_EQ(::mkfifo(Folder.File("F.QB2").c_str(), 0644), 0);
  std::filesystem::create_directory(Folder.File("D.QB2"));
  std::filesystem::create_symlink("/dev/null", Folder.File("N.QB2"));
  WriteAll(Folder.File("R.QB2"), std::vector<uint8_t>(10, 1));
  std::filesystem::create_symlink(Folder.File("R.QB2"), Folder.File("L.QB2"));
  // Kind is the word the refusal message must contain; a null Kind means the open must succeed.
  struct Case {
    const char* Name;
    const char* Kind;  // nullptr: opens
  };
  const Case cases[] = {
      {"F", "FIFO"}, {"D", "folder"}, {"N", "character device"}, {"R", nullptr}, {"L", nullptr},
  };
  for (const Case& c : cases) {
    for (const bool readWrite : {false, true}) {
      for (const bool create : {false, true}) {
        if (create && c.Kind == nullptr) continue;  // creating would empty it
        SCOPED_TRACE(std::string(c.Name) + (readWrite ? " read/write" : " read-only") +
                     (create ? " create" : ""));
        TbtdFileInfo* info = Alloc(c.Name);
        try {
          // Shared and without write-through; every combination of read/write and create is tried
          // for each name.
          QBOpenFile(info, readWrite, true, create, false);
          EXPECT_EQ(c.Kind, nullptr) << "opened";
          QBCloseFile(info);
        } catch (const EqbException& e) {
          ASSERT_NE(c.Kind, nullptr) << e.what();
          // Each refusal must carry QB_NOT_REGULAR_FILE_CODE and name both the file and its kind.
          EXPECT_EQ(e.ErrorCode, QB_NOT_REGULAR_FILE_CODE);
          EXPECT_NE(std::string(e.what()).find(info->Name), std::string::npos) << e.what();
          EXPECT_NE(std::string(e.what()).find(c.Kind), std::string::npos) << e.what();
        }
      }
    }
  }
  ::alarm(0);
  // Even with create set, the refused FIFO is not replaced.
  EXPECT_TRUE(std::filesystem::is_fifo(Folder.File("F.QB2")));
}

// A file that another open holds is "locked" (a commit at work), which
// callers tell from a file that cannot be opened at all.
TEST_F(FileTest, AnOpenRefusedByAnotherOpenIsTheLockedKind) {
  WriteAll(Folder.File("T.QB2"), std::vector<uint8_t>(10, 1));
  TbtdFileInfo* first = Alloc("T");
  QBOpenFile(first, true, false, false, true);
  TbtdFileInfo* second = Alloc("T");
  // A shared open against an exclusive holder is refused with the locked kind, while a missing
  // file gives a general error with code 1.
  EXPECT_THROW(QBOpenFile(second, true, true, false, true), EqbFileLocked);
  TbtdFileInfo* missing = Alloc("Missing");
  try {
    QBOpenFile(missing, true, false, false, true);
    ADD_FAILURE() << "opened";
  } catch (const EqbFileLocked&) {
    ADD_FAILURE() << "a missing file is not locked";
  } catch (const EqbException& e) {
    EXPECT_EQ(e.ErrorCode, 1);
  }
}

// Reserving makes a file at least that long, never shorter.
TEST_F(FileTest, ReserveGrowsAFileAndNeverCutsIt) {
  WriteAll(Folder.File("T.QB2"), std::vector<uint8_t>(100, 7));
  TbtdFileInfo* info = Alloc("T");
  QBOpenFile(info, true, false, false, true);
  // Reserving 8192 grows the 100-byte file; reserving 50 afterwards leaves it at 8192.
  QBReserveFile(info, TqbInt64::FromU64(8192));
  EXPECT_EQ(std::filesystem::file_size(Folder.File("T.QB2")), 8192u);
  QBReserveFile(info, TqbInt64::FromU64(50));
  EXPECT_EQ(std::filesystem::file_size(Folder.File("T.QB2")), 8192u);
  const std::vector<uint8_t> bytes = ReadAll(Folder.File("T.QB2"));
  // Byte 99 is the last of the original data (7), and byte 100 is the first of the zero-filled
  // growth.
  EXPECT_EQ(bytes[99], 7);
  EXPECT_EQ(bytes[100], 0);
}

}  // namespace
