// Records written by TExpImp and read back by it come back equal, in every
// layout, for random records made of what the layout can hold: empty fields,
// separators, surrounders, CR, LF and every byte of the code page. What a
// layout cannot hold is left out of its records here, and each such limit
// has a test of its own below.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ExpImpComp.h"
#include "ExpImpRun.h"
#include "TempDir.h"

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Random texts that favour the characters that matter to the layouts.
class TFieldMaker {
 public:
  TFieldMaker(std::uint32_t seed, std::string special) : random_(seed), special_(std::move(special)) {}

  // A text of 0 to 12 bytes; keep(c) says whether the layout can hold c.
  std::string Text(const std::function<bool(char)>& keep) {
    std::string text;
    const int length = Pick(4) == 0 ? 0 : Pick(13);
    while (static_cast<int>(text.size()) < length) {
      char c;
      switch (Pick(4)) {
        case 0: c = special_[static_cast<std::size_t>(Pick(static_cast<int>(special_.size())))]; break;
        case 1: c = static_cast<char>('a' + Pick(26)); break;
        default: c = static_cast<char>(Pick(256)); break;  // any byte, NUL and high bytes included
      }
      if (keep(c)) text += c;
    }
    return text;
  }
  int Pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random_); }

 private:
  std::mt19937 random_;
  std::string special_;
};

struct TripCase {
  const char* name;
  Settings settings;
  // Makes one record the layout can hold.
  std::function<std::vector<std::string>(TFieldMaker&, const Settings&)> record;
};

std::vector<std::string> CsvRecord(TFieldMaker& make, const Settings&) {
  std::vector<std::string> fields(static_cast<std::size_t>(1 + make.Pick(6)));
  for (std::string& f : fields) f = make.Text([](char) { return true; });
  return fields;
}

// No separator or LF in a field, and a last field that is not empty.
std::vector<std::string> TabRecord(TFieldMaker& make, const Settings& s) {
  std::vector<std::string> fields(static_cast<std::size_t>(1 + make.Pick(6)));
  for (std::string& f : fields) f = make.Text([&](char c) { return c != s.separator && c != '\n'; });
  if (fields.back().empty()) fields.back() = "z";
  return fields;
}

// Exactly FieldCount fields without LF.
std::vector<std::string> LinRecord(TFieldMaker& make, const Settings& s) {
  std::vector<std::string> fields(s.fieldCount);
  for (std::string& f : fields) f = make.Text([](char c) { return c != '\n'; });
  return fields;
}

// Entries "name=value": a name without "=", separator or LF, and without
// blanks around it; a value without LF and without blanks at its end.
std::vector<std::string> LdifRecord(TFieldMaker& make, const Settings& s) {
  std::vector<std::string> entries(static_cast<std::size_t>(1 + make.Pick(5)));
  for (std::string& e : entries) {
    std::string name = make.Text([&](char c) { return c != '=' && c != s.separator && c != '\n'; });
    while (!name.empty() && IsBlank(name.back())) name.pop_back();
    while (!name.empty() && IsBlank(name.front())) name.erase(0, 1);
    std::string value = make.Text([](char c) { return c != '\n'; });
    while (!value.empty() && IsBlank(value.back())) value.pop_back();
    e = name + "=" + value;
  }
  return entries;
}

TEST(ExpImpRoundTrip, RandomRecordsComeBackEqual) {
  const std::vector<TripCase> cases = {
      {"csv , \"", {eitCSV, ',', '"', 0}, CsvRecord},
      {"csv ; '", {eitCSV, ';', '\'', 0}, CsvRecord},
      {"csv tab \"", {eitCSV, '\t', '"', 0}, CsvRecord},
      {"csv high-byte separator and surrounder", {eitCSV, '\xa7', '\xab', 0}, CsvRecord},
      {"tab", {eitTAB, '\t', '"', 0}, TabRecord},
      {"tab with ;", {eitTAB, ';', '"', 0}, TabRecord},
      {"lin 1", {eitLIN, ',', '"', 1}, LinRecord},
      {"lin 4", {eitLIN, ',', '"', 4}, LinRecord},
      {"ldif :", {eitLDIF, ':', '"', 0}, LdifRecord},
      {"ldif tab", {eitLDIF, '\t', '"', 0}, LdifRecord},
  };
  TempDir dir;
  const std::string path = dir.File("trip.txt");
  for (const TripCase& c : cases) {
    for (std::uint32_t seed = 1; seed <= 150; ++seed) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      const std::string special = {c.settings.separator, c.settings.surrounder, '\r', '\n', '=', ' ', '\0'};
      TFieldMaker make(seed, special);
      Records records(static_cast<std::size_t>(1 + make.Pick(20)));
      for (auto& r : records) r = c.record(make, c.settings);

      TExpImp comp;
      Apply(comp, c.settings, path);
      WriteRecords(comp, records);
      const Records back = ReadRecords(comp);
      ASSERT_EQ(back, records);
    }
  }
}

// The three round trips that used to lose data, as plain facts.
TEST(ExpImpRoundTrip, FormerlyLostCsvRecords) {
  const Records records = {
      {""},                       // a record whose only field is empty
      {"x\",y", "after"},         // surrounder followed by the separator
      {"one\r\ntwo", "three\nfour", "five\rsix"},  // line ends inside fields
      {"last", ""},               // an empty last field
  };
  TempDir dir;
  TExpImp comp;
  Apply(comp, kCsv, dir.File("lost.csv"));
  WriteRecords(comp, records);
  EXPECT_EQ(ReadRecords(comp), records);
}

// What a layout cannot hold, so that the limits above are facts, not guesses.
struct LimitCase {
  const char* name;
  Settings settings;
  Records written;
  Records readBack;
};

TEST(ExpImpRoundTrip, LayoutLimits) {
  const std::vector<LimitCase> cases = {
      {"tab loses an empty last field", kTab, {{"a", ""}, {""}, {"b"}}, {{"a"}, {"b"}}},
      {"ldif trims blanks around names and after values", kLdif, {{" cn =  x \r"}}, {{"cn=  x"}}},
      {"ldif skips empty entries; a record without entries vanishes", kLdif, {{"a=1", ""}, {""}, {"b=2"}},
       {{"a=1"}, {"b=2"}}},
  };
  TempDir dir;
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    TExpImp comp;
    Apply(comp, c.settings, dir.File("limit.txt"));
    WriteRecords(comp, c.written);
    EXPECT_EQ(ReadRecords(comp), c.readBack);
  }
}

}  // namespace
