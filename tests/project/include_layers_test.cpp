// The engine is built in layers, and arrows only point down:
//   base < storage < engine < client < exchange, app
// The dataset framework (Lib/DataSet) stands beside them: the client layer
// and above may include it, and it may include nothing of the engine
// library but its base layer.
// This test reads the quoted include lines of every source and fails on one
// that reaches a higher layer, or (inside Lib/QB2) one that does not name the
// layer it comes from. It reads text only, so it stays simple: a commented-out
// include counts too, which is the safe side.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kSourceDir = ROWLENS_SOURCE_DIR;

// Rank of each layer: a file may include its own rank or lower ones.
const std::map<std::string, int> kLayerRank = {
    {"base", 0}, {"storage", 1}, {"engine", 2}, {"client", 3}, {"exchange", 4}, {"app", 4}};

struct IncludeLine {
  fs::path file;
  int line;
  std::string target;
};

bool IsSource(const fs::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".h" || ext == ".cpp" || ext == ".hpp" || ext == ".cc";
}

std::vector<IncludeLine> QuotedIncludes(const fs::path& file) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<IncludeLine> out;
  std::ifstream in(file);
  std::string text;
  for (int n = 1; std::getline(in, text); ++n) {
    std::smatch m;
    if (std::regex_search(text, m, kInclude)) out.push_back({file, n, m[1].str()});
  }
  return out;
}

// The layer of an include as written: its first folder, when that is a
// layer of the engine library.
std::string LayerOfTarget(const std::string& target) {
  const auto slash = target.find('/');
  if (slash == std::string::npos) return "";
  const std::string head = target.substr(0, slash);
  return kLayerRank.count(head) && head != "exchange" && head != "app" ? head : "";
}

// Rank an include needs of the file that includes it: the dataset
// framework counts as the client layer's.
constexpr int kDataSetRank = 3;
bool IsDataSetTarget(const std::string& target) { return target.rfind("DataSet/", 0) == 0; }

// The layer a source file belongs to, by where it lives.
std::string LayerOfFile(const fs::path& file) {
  const fs::path rel = fs::relative(file, kSourceDir);
  auto it = rel.begin();
  const std::string top = it->string();
  if (top == "exchange" || top == "app") return top;
  if (top == "Lib" && ++it != rel.end() && it->string() == "QB2" && ++it != rel.end())
    return it->string();
  return "";
}

std::vector<fs::path> SourcesUnder(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && IsSource(e.path())) out.push_back(e.path());
  return out;
}

std::string Where(const IncludeLine& inc) {
  return fs::relative(inc.file, kSourceDir).string() + ":" + std::to_string(inc.line) + ": #include \"" +
         inc.target + "\"";
}

}  // namespace

TEST(IncludeLayers, EveryEngineFileLivesInALayerFolder) {
  for (const auto& file : SourcesUnder(kSourceDir / "Lib" / "QB2")) {
    const std::string layer = LayerOfFile(file);
    EXPECT_TRUE(kLayerRank.count(layer) && layer != "exchange" && layer != "app")
        << fs::relative(file, kSourceDir).string() << " is not inside a layer folder";
  }
}

TEST(IncludeLayers, EngineIncludesNameTheirLayer) {
  for (const auto& file : SourcesUnder(kSourceDir / "Lib" / "QB2"))
    for (const auto& inc : QuotedIncludes(file))
      EXPECT_TRUE(LayerOfTarget(inc.target) != "" || IsDataSetTarget(inc.target))
          << Where(inc) << " does not name a layer folder";
}

TEST(IncludeLayers, NoIncludeReachesAHigherLayer) {
  std::vector<fs::path> files = SourcesUnder(kSourceDir / "Lib" / "QB2");
  for (const char* top : {"exchange", "app"})
    for (auto& f : SourcesUnder(kSourceDir / top)) files.push_back(f);
  for (const auto& file : files) {
    const std::string from = LayerOfFile(file);
    if (!kLayerRank.count(from)) continue;
    for (const auto& inc : QuotedIncludes(file)) {
      if (IsDataSetTarget(inc.target)) {
        EXPECT_GE(kLayerRank.at(from), kDataSetRank)
            << Where(inc) << ": the " << from << " layer may not include the dataset framework";
        continue;
      }
      const std::string to = LayerOfTarget(inc.target);
      if (to.empty()) continue;
      EXPECT_LE(kLayerRank.at(to), kLayerRank.at(from))
          << Where(inc) << ": the " << from << " layer may not include the " << to << " layer";
    }
  }
}

// A lower layer reaching the program's own folders (exchange, app) is caught
// by name, since those headers carry no layer prefix.
TEST(IncludeLayers, EngineDoesNotIncludeProgramHeaders) {
  std::vector<std::string> programHeaders;
  for (const char* top : {"exchange", "app"})
    for (auto& f : SourcesUnder(kSourceDir / top))
      if (f.extension() == ".h") programHeaders.push_back(f.filename().string());
  for (const auto& file : SourcesUnder(kSourceDir / "Lib" / "QB2"))
    for (const auto& inc : QuotedIncludes(file))
      for (const auto& h : programHeaders)
        EXPECT_NE(inc.target, h) << Where(inc) << ": the engine may not include the program's headers";
}

// The dataset framework knows nothing of the engine: it includes only its
// own headers and, if ever needed, the engine library's base layer.
TEST(IncludeLayers, DataSetIncludesOnlyItselfAndBase) {
  const auto files = SourcesUnder(kSourceDir / "Lib" / "DataSet");
  EXPECT_FALSE(files.empty());
  for (const auto& file : files)
    for (const auto& inc : QuotedIncludes(file))
      EXPECT_TRUE(IsDataSetTarget(inc.target) || LayerOfTarget(inc.target) == "base")
          << Where(inc) << ": the dataset framework may include only itself and the base layer";
}
