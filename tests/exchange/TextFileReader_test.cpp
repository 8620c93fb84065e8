// The buffered line reader under the delimited-text component: line ends,
// lines that straddle buffer refills, raw bytes and very long lines.
#include "TextFileReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Exception.h"
#include "TempDir.h"

namespace {

std::vector<std::string> ReadAllLines(const std::string& path) {
  TTextFileReader reader(path, "Reader");
  std::vector<std::string> lines;
  std::string line;
  while (reader.ReadLine(line)) lines.push_back(line);
  EXPECT_TRUE(reader.Eof());
  return lines;
}

using namespace std::string_literals;

struct LineCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST(TextFileReader, LineEndsAndRawBytes) {
  const std::vector<LineCase> cases = {
      {"empty file", "", {}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"LF", "a\nb\n", {"a", "b"}},
      {"a lone CR is content", "a\rb\r", {"a\rb\r"}},
      {"mixed", "a\rb\nc\r\nd", {"a\rb", "c", "d"}},
      {"no final line end", "a\r\nlast", {"a", "last"}},
      {"LF CR: the CR opens the next line", "a\n\rb", {"a", "\rb"}},
      {"CR CR LF keeps the first CR", "a\r\r\nb", {"a\r", "b"}},
      {"empty lines kept", "\r\n\r\nx\r\n", {"", "", "x"}},
      {"NUL bytes", "a\0b\r\n\0\r\n"s, {"a\0b"s, "\0"s}},
      {"bytes outside the code page", "\x81\x8d\x8f\x90\x9d\xff\r\n", {"\x81\x8d\x8f\x90\x9d\xff"}},
  };
  TempDir dir;
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.File("lines.txt");
    WriteBytes(path, c.bytes);
    EXPECT_EQ(ReadAllLines(path), c.lines);
  }
}

// A line end split over two buffer fills must still be one line end, and the
// end of a fill must not end a line.
// A UTF-8 byte-order mark is skipped only where the file starts with it,
// and only before the first line is read.
TEST(TextFileReader, SkipsAByteOrderMarkAtTheStartOnly) {
  struct Case {
    std::string bytes;
    bool skipped;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF" "a\r\nb", true, {"a", "b"}},
      {"\xEF\xBB\xBF", true, {}},
      {"\xEF\xBB" "a", false, {"\xEF\xBB" "a"}},
      {"\xEF\xBB", false, {"\xEF\xBB"}},
      {"a\xEF\xBB\xBF", false, {"a\xEF\xBB\xBF"}},
      {"", false, {}},
  };
  TempDir dir;
  const std::string path = dir.File("bom.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    WriteBytes(path, c.bytes);
    TTextFileReader reader(path, "Reader");
    EXPECT_EQ(reader.SkipUtf8Bom(), c.skipped);
    std::vector<std::string> lines;
    std::string line;
    while (reader.ReadLine(line)) lines.push_back(line);
    EXPECT_EQ(lines, c.lines);
  }
  WriteBytes(path, "a\n\xEF\xBB\xBF" "b\n");
  TTextFileReader reader(path, "Reader");
  std::string line;
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_FALSE(reader.SkipUtf8Bom());
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(line, "\xEF\xBB\xBF" "b");
}

TEST(TextFileReader, LineEndsAcrossBufferRefills) {
  const std::size_t n = TTextFileReader::kBufferSize;
  TempDir dir;
  std::string path = dir.File("boundary.txt");
  for (std::size_t firstLen : {n - 1, n - 2, n}) {
    for (std::string end : {"\r\n", "\n"}) {
      SCOPED_TRACE(std::to_string(firstLen) + " " + std::to_string(end.size()));
      std::string first(firstLen, 'x');
      WriteBytes(path, first + end + "next" + end);
      EXPECT_EQ(ReadAllLines(path), (std::vector<std::string>{first, "next"}));
    }
    // A lone CR at the end of a fill stays content of its line.
    std::string first(firstLen, 'x');
    WriteBytes(path, first + "\rmore\r\nnext");
    EXPECT_EQ(ReadAllLines(path), (std::vector<std::string>{first + "\rmore", "next"}));
  }
}

// A reader that spans lines needs to know each line's end to keep it, and to
// give lines back when it has to read them again.
TEST(TextFileReader, ReportsLineEndsAndReturnsLinesGivenBack) {
  TempDir dir;
  std::string path = dir.File("ends.txt");
  WriteBytes(path, "a\r\nb\nc\rd");
  TTextFileReader reader(path, "Reader");
  std::string line;
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(line, "a");
  EXPECT_EQ(reader.LastLineEnd(), TLineEnd::CrLf);
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(line, "b");
  EXPECT_EQ(reader.LastLineEnd(), TLineEnd::Lf);

  reader.Unread("b", TLineEnd::Lf);
  reader.Unread("a", TLineEnd::CrLf);
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(line, "a");
  EXPECT_EQ(reader.LastLineEnd(), TLineEnd::CrLf);
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(line, "b");
  EXPECT_EQ(reader.LastLineEnd(), TLineEnd::Lf);

  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(line, "c\rd");
  EXPECT_EQ(reader.LastLineEnd(), TLineEnd::None);
  EXPECT_TRUE(reader.Eof());
  reader.Unread("again", TLineEnd::None);
  EXPECT_FALSE(reader.Eof());
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(line, "again");
  EXPECT_FALSE(reader.ReadLine(line));
}

TEST(TextFileReader, LineOfSeveralMegabytesIsHeldWhole) {
  TempDir dir;
  std::string path = dir.File("long.txt");
  std::string big(7 * 1024 * 1024 + 123, 'q');
  for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + i % 26);
  WriteBytes(path, "head\n" + big + "\r\ntail");
  std::vector<std::string> lines = ReadAllLines(path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "head");
  EXPECT_TRUE(lines[1] == big);
  EXPECT_EQ(lines[2], "tail");
}

TEST(TextFileReader, FileSystemFailuresRaiseInOutError) {
  TempDir dir;
  try {
    TTextFileReader reader(dir.File("absent.txt"), "Reader");
    FAIL() << "opening a missing file must fail";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, ENOENT);
    EXPECT_EQ(std::string(e.what()), "Reader I/O error on \"" + dir.File("absent.txt") +
                                         "\": No such file or directory");
  }
  // A folder opens but cannot be read.
  TTextFileReader reader(dir.File(""), "Reader");
  try {
    reader.Eof();
    FAIL() << "reading a folder must fail";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, EISDIR);
  }
}

}  // namespace
