// Telling a UTF-8 file from a code page one, the line each record starts on
// (for the import's messages), and replacing what the code page cannot hold.
#include "TextEncoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExpImpComp.h"
#include "FieldText.h"
#include "TempDir.h"
#include "base/qbcodepage.h"

namespace {

TEST(TextEncodingTest, RecognisesUtf8Files) {
  struct Case {
    const char* name;
    std::string bytes;
    bool utf8;
  };
  const std::vector<Case> cases = {
      {"ascii only", "a;b\r\n1;2\r\n", false},
      {"accented letters", "Zo\xC3\xAB;\xC3\x85ngstr\xC3\xB6m\r\n", true},
      {"byte-order mark, ascii after", "\xEF\xBB\xBF" "a;b\r\n", true},
      {"code page accents", "Ren\xE9;M\xFCller\r\n", false},
      {"overlong form", "a\xC0\xAF", false},
      {"surrogate", "a\xED\xA0\x80", false},
      {"cut short at the end", "a\xC3", false},
      {"empty", "", false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.File("f.csv");
    WriteBytes(path, c.bytes);
    EXPECT_EQ(TextFileLooksUtf8(path), c.utf8) << c.name;
  }
  EXPECT_FALSE(TextFileLooksUtf8(dir.File("missing.csv")));
}

// Only the sample is looked at; a character cut by its end does not count
// against the file, a bad byte inside it does.
TEST(TextEncodingTest, SampleMayEndInsideACharacter) {
  TempDir dir;
  const std::string path = dir.File("f.csv");
  WriteBytes(path, "ab\xE2\x82\xAC" "cd");  // the euro sign in three bytes
  for (size_t sample = 1; sample <= 7; ++sample)
    EXPECT_EQ(TextFileLooksUtf8(path, sample), sample >= 3) << sample;
  WriteBytes(path, "ab\xE2\x82\xAC" "\xFF");
  EXPECT_FALSE(TextFileLooksUtf8(path, 6));
}

// The line a record starts on counts empty lines and the lines a
// surrounded field spans.
TEST(TextEncodingTest, RecordLineCountsEveryLine) {
  TempDir dir;
  const std::string path = dir.File("f.csv");
  WriteBytes(path, "a;b\r\n\r\n\"two\r\nlines\";c\n\nd\n");
  TExpImp expImp;
  expImp.SetFileType(eitCSV);
  expImp.SetFieldSeparator(';');
  expImp.SetFilePath(path);
  std::vector<int64_t> lines;
  expImp.OnRead = [&](TExpImp& sender, TStringList&, bool&) { lines.push_back(sender.RecordLine()); };
  expImp.Read();
  EXPECT_EQ(lines, (std::vector<int64_t>{1, 3, 6}));
}

TEST(TextEncodingTest, ReplacesWhatTheCodePageCannotHold) {
  ASSERT_EQ(QBCodePage(), "windows-1252");
  EXPECT_EQ(FieldTextReplaceUnheld("plain"), "plain");
  EXPECT_EQ(FieldTextReplaceUnheld("Zo\xC3\xAB \xE2\x82\xAC"), "Zo\xC3\xAB \xE2\x82\xAC");  // all held
  EXPECT_EQ(FieldTextReplaceUnheld("\xC5\x81\xC3\xB3" "d\xC5\xBA"), "?\xC3\xB3" "d?");           // Łódź
}

}  // namespace
