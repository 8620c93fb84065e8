// The README's map of the units names every unit of the engine library and
// the program, and only units that exist. A unit is a stem that a header
// and its sources share ("qbtbindx_find" beside "qbtbindx"); the map names
// it as `stem` at the start of a table row, under the folder's heading.
// A source added without its row, or a row left behind by a removed unit,
// fails here with the names to add or drop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path kSourceDir = ROWLENS_SOURCE_DIR;

// The folders the map covers, as their headings name them.
const char* const kFolders[] = {"Lib/QB2/base", "Lib/QB2/storage", "Lib/QB2/engine", "Lib/QB2/client", "app"};

// The units of one folder: the stems of its headers and sources, and each
// sub-folder (message tables, desktop files, pictures) as "name/".
std::set<std::string> UnitsOnDisk(const std::string& folder) {
  std::set<std::string> units;
  for (const fs::directory_entry& e : fs::directory_iterator(kSourceDir / folder)) {
    const fs::path& p = e.path();
    if (e.is_directory()) {
      units.insert(p.filename().string() + "/");
      continue;
    }
    const std::string ext = p.extension().string();
    if (ext == ".h" || ext == ".cpp") units.insert(p.stem().string());
  }
  return units;
}

// The units the map's rows name under the heading of `folder`: the first
// cell of each table row, between backquotes.
std::set<std::string> UnitsInMap(const std::string& readme, const std::string& folder) {
  std::set<std::string> units;
  const std::string heading = "### `" + folder + "/`\n";
  size_t at = readme.find(heading);
  if (at == std::string::npos) return units;
  at += heading.size();
  const size_t end = std::min(readme.find("\n#", at), readme.size());
  const std::string section = readme.substr(at, end - at);
  static const std::regex row(R"(^\| `([^`]+)` \|)", std::regex::multiline);
  for (auto it = std::sregex_iterator(section.begin(), section.end(), row); it != std::sregex_iterator(); ++it)
    units.insert((*it)[1]);
  return units;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Joined(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

TEST(UnitMap, NamesEveryUnitAndNoOther) {
  const std::string readme = ReadFile(kSourceDir / "README.md");
  ASSERT_FALSE(readme.empty());
  for (const char* folder : kFolders) {
    SCOPED_TRACE(folder);
    const std::set<std::string> disk = UnitsOnDisk(folder), map = UnitsInMap(readme, folder);
    ASSERT_FALSE(map.empty()) << "no map section \"### `" << folder << "/`\" in the README";
    std::set<std::string> missing, gone;
    for (const std::string& u : disk)
      if (!map.count(u)) missing.insert(u);
    for (const std::string& u : map)
      if (!disk.count(u)) gone.insert(u);
    EXPECT_TRUE(missing.empty()) << "units without a row in the README's map: " << Joined(missing);
    EXPECT_TRUE(gone.empty()) << "rows of the README's map naming no unit: " << Joined(gone);
  }
}

}  // namespace
