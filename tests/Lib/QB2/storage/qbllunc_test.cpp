// Paths and file-system limits.
#include <unistd.h>

#include "storage/qbllunc.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

// FAT's limit depends on the root: drive A, in either letter case, gets a smaller size than C:.
// CDFS, OTHER and an empty name all give 0.
TEST(FileSystemLimitTest, NamesMapToTheirLargestFile) {
  struct Case {
    const char* Name;
    const char* Root;
    uint64_t Size;
  };
  const std::vector<Case> cases = {
      {"FAT32", "/", 4294967294ull}, {"NTFS", "/", ~0ull},
      {"FAT16", "/", 2147483647ull}, {"CDFS", "/", 0},
      {"FAT", "A:\\", 1457664ull},   {"FAT", "a:\\", 1457664ull},
      {"FAT", "C:\\", 2147483647ull}, {"OTHER", "/", 0},
      {"", "/", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QBMaxFileSizeForFileSystem(c.Name, c.Root).AsU64(), c.Size) << c.Name << " " << c.Root;
}

// The file and its two parent folders do not exist yet, yet it must report the same file system
// name as the existing folder.
TEST(FileSystemLimitTest, AFileNotYetMadeIsJudgedByItsFolder) {
  TempFolder folder;
  EXPECT_EQ(QBFileSystemName(folder.File("not/there/yet.QB2")), QBFileSystemName(folder.Path()));
  EXPECT_FALSE(QBFileSystemName(folder.Path()).empty());
}

// The symlink must resolve to its target, backslashes must count as separators, and both "." and
// "x/.." must drop out, so all three spellings expand to one absolute path.
TEST(PathTest, ExpandedNamesOfOneFolderAreEqual) {
  TempFolder folder;
  std::filesystem::create_directory(folder.File("real"));
  std::filesystem::create_directory_symlink(folder.File("real"), folder.File("link"));
  std::string a, b, c;
  QBExpandUNCFileName(folder.File("real"), a);
  QBExpandUNCFileName(folder.Path() + "\\link\\..\\link", b);
  QBExpandUNCFileName(folder.File("real/./new/../"), c);
  EXPECT_EQ(a, b);
  EXPECT_EQ(c, a);
  EXPECT_EQ(a.front(), '/');

  // A relative path is taken from the current folder.
  std::string cwd = std::filesystem::current_path().string();
  // The relative name is checked against the expansion of cwd plus the name, not a hand-built
  // string.
  std::string relative;
  QBExpandUNCFileName("x.QB2", relative);
  std::string expected;
  QBExpandUNCFileName(cwd + "/x.QB2", expected);
  EXPECT_EQ(relative, expected);
}

TEST(PathTest, ExtensionsAreReplacedOnTheLastElementOnly) {
  // The dot in "b.c" is ignored. Only the last dot of the last element is replaced.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"/a/b.c/name", "QB2", "/a/b.c/name.QB2"},
      {"/a/name.old", "IDX", "/a/name.IDX"},
      {"/a/name.x.y", "QB2", "/a/name.x.QB2"},
      {"/a/name", "", "/a/name"},
  };
  for (const auto& [path, ext, expected] : cases) EXPECT_EQ(QBChangeFileExt(path, ext), expected);
}

}  // namespace
