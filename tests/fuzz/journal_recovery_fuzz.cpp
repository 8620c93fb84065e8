// Fuzz target: a commit journal left in a folder beside the table it names,
// as a crash, a damaged disk or a folder copied from elsewhere leaves it.
// The input is split into the journal and the table file (the journal
// preceded by its 32-bit little-endian length); recovery then runs on the
// folder as the first use of a folder runs it.
//
// Asserts, besides the sanitizers' own checks:
//   - recovery gives one outcome for the journal, and reports rather than
//     raises;
//   - a refused journal is kept as it was, and so is the table;
//   - a removed (incomplete) journal is gone, and the table is what it was
//     or cut to a shorter piece of it;
//   - a replayed journal is gone;
//   - the table file is never deleted, no other file appears in the folder,
//     and the file of the same name outside the folder is never touched.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/qbllexcp.h"
#include "fuzz_support.h"
#include "storage/qbsrjrnl.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "journal recovery: %s\n", what);
  std::abort();
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// True when `path` holds a leading piece of `original` (all of it counts).
bool IsPrefixOf(const std::string& path, const std::vector<uint8_t>& original) {
  const std::vector<uint8_t> now = fuzz_support::ReadWholeFile(path);
  return now.size() <= original.size() && std::equal(now.begin(), now.end(), original.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string scratch = fuzz_support::ScratchFolder();
  static const std::string folder = scratch + "/journal";
  static const std::string journal = folder + "/7.QB$";
  static const std::string table = folder + "/FUZZ.QB2";
  // A table of the same name one folder up: a record naming a path must
  // still reach only the file beside the journal.
  static const std::string outside = scratch + "/FUZZ.QB2";
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder);
  const std::vector<std::vector<uint8_t>> parts = fuzz_support::SplitInput(data, size, 2);
  const std::vector<uint8_t>& journalBytes = parts[0];
  const std::vector<uint8_t>& tableBytes = parts[1];
  fuzz_support::WriteWholeFile(journal, journalBytes.data(), journalBytes.size());
  fuzz_support::WriteWholeFile(table, tableBytes.data(), tableBytes.size());
  fuzz_support::WriteWholeFile(outside, tableBytes.data(), tableBytes.size());

  TqbRecoveryReport report;
  try {
    report = QBSrRecoverFolderReport(folder);
  } catch (const EqbException&) {
    Fail("recovery raised instead of reporting");
  }
  const size_t outcomes = report.Replayed.size() + report.Removed.size() + report.Refused.size();
  if (outcomes != 1 || !report.Busy.empty()) Fail("not exactly one outcome for the one journal");
  if (!report.Refused.empty()) {
    fuzz_support::RequireUnchanged(journal, journalBytes.data(), journalBytes.size());
    fuzz_support::RequireUnchanged(table, tableBytes.data(), tableBytes.size());
  } else {
    if (Exists(journal)) Fail("a settled journal was left behind");
    if (!report.Removed.empty() && !IsPrefixOf(table, tableBytes))
      Fail("removing an incomplete journal changed the table other than by cutting it");
  }
  if (!Exists(table)) Fail("the table was deleted");
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string path = entry.path().string();
    if (path != table && path != journal) Fail("recovery made a file of its own in the folder");
  }
  fuzz_support::RequireUnchanged(outside, tableBytes.data(), tableBytes.size());
  return 0;
}
