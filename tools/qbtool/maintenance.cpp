// qbtool pack, reindex and empty: the engine's rebuilds, run on a table
// that nobody else has open. Pack and reindex run in the engine's own
// thread; the command follows the rebuild's status until it has finished.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "qbtool_args.h"
#include "qbtool_engine.h"
#include "qbtool_table.h"
#include "base/qbdbbase.h"
#include "storage/qbtbstrm_memory.h"

namespace {

const char kPackUsage[] =
    "Usage: qbtool pack TABLE.QB2\n"
    "Copies the live records into fresh files, giving back the space of deleted\n"
    "records, and rebuilds every index. Nobody else may have the table open.\n";
const char kReindexUsage[] =
    "Usage: qbtool reindex TABLE.QB2 [--index NAME]\n"
    "Rebuilds the index NAME, or every index, from the records. Nobody else may\n"
    "have the table open.\n";
const char kEmptyUsage[] =
    "Usage: qbtool empty TABLE.QB2\n"
    "Removes every record at once, keeping the table's description, indexes and\n"
    "files; a crash leaves the whole table or the empty one. Nobody else may have\n"
    "the table open, and a table file without write permission is refused.\n";

// Polls a started rebuild until the engine reports it finished, drawing
// its progress on a terminal; raises its error, naming what failed and the
// table (the engine's text for the code cannot).
void FollowRebuild(TQbtoolEngine& engine, TqbRebuildID rebuild, const std::string& what,
                   const std::string& table) {
  const bool terminal = ::isatty(2) == 1;
  int32_t shown = -1;
  for (;;) {
    bool present = false;
    TqbRebuildStatus status;
    QbtoolCheck(engine.Engine().RebuildGetStatus(rebuild, engine.Client(), present, status));
    if (!present) break;  // reported finished before: nothing more to learn
    if (status.Finished) {
      if (shown >= 0) std::fprintf(stderr, "\r\033[K");
      if (status.ErrorCode != qbrcSuccess) {
        const EqbDatabaseError error = EqbDatabaseError::CreateWithCode(status.ErrorCode);
        throw EqbDatabaseError(what + " of " + table + " failed: " + error.what(), error.ErrorCode);
      }
      return;
    }
    if (terminal && status.PercentDone != shown) {
      shown = status.PercentDone;
      std::fprintf(stderr, "\r%s: %d%%", what.c_str(), shown);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (shown >= 0) std::fprintf(stderr, "\r\033[K");
}

}  // namespace

int QbtoolPack(int argc, char** argv) {
  const TQbtoolArgs args(argc, argv, {}, {});
  if (int rc = QbtoolUsageExit(args, kPackUsage, 1, 1); rc >= 0) return rc;
  return QbtoolRunGuarded([&] {
    TQbtoolEngine engine;
    const TQbtoolTablePath where = QbtoolSplitTablePath(args.Positional()[0]);
    const TqbDatabaseID database = engine.OpenFolder(where.Folder, false);
    TqbRebuildID rebuild{};
    QbtoolCheck(engine.Engine().TablePack(database, where.Name, rebuild));
    FollowRebuild(engine, rebuild, "pack", args.Positional()[0]);
    return 0;
  });
}

int QbtoolReindex(int argc, char** argv) {
  const TQbtoolArgs args(argc, argv, {"--index"}, {});
  if (int rc = QbtoolUsageExit(args, kReindexUsage, 1, 1); rc >= 0) return rc;
  return QbtoolRunGuarded([&] {
    TQbtoolEngine engine;
    const TQbtoolTablePath where = QbtoolSplitTablePath(args.Positional()[0]);
    const TqbDatabaseID database = engine.OpenFolder(where.Folder, false);
    std::vector<std::string> names;
    if (args.Has("--index")) {
      names.push_back(args.Value("--index"));
    } else {
      TqbMemoryStream stream;
      QbtoolCheck(engine.Engine().TableGetDictionary(database, where.Name, false, stream));
      stream.Seek(0);
      TqbServerDataDict dictionary;
      dictionary.ReadFromStream(stream);
      for (int32_t i = 0; i < dictionary.IndexCount(); ++i) names.push_back(dictionary.IndexName(i));
    }
    for (size_t i = 0; i < names.size(); ++i) {
      TqbRebuildID rebuild{};
      // Every index by number when all are rebuilt: index 0 has no name to
      // give.
      const bool byNumber = !args.Has("--index");
      QbtoolCheck(engine.Engine().TableRebuildIndex(database, where.Name, byNumber ? "" : names[i],
                                                    byNumber ? static_cast<int32_t>(i) : 0, rebuild));
      FollowRebuild(engine, rebuild, "reindex " + (names[i].empty() ? std::to_string(i) : names[i]),
                    args.Positional()[0]);
    }
    return 0;
  });
}

int QbtoolEmpty(int argc, char** argv) {
  const TQbtoolArgs args(argc, argv, {}, {});
  if (int rc = QbtoolUsageExit(args, kEmptyUsage, 1, 1); rc >= 0) return rc;
  return QbtoolRunGuarded([&] {
    TQbtoolEngine engine;
    const TQbtoolTablePath where = QbtoolSplitTablePath(args.Positional()[0]);
    const TqbDatabaseID database = engine.OpenFolder(where.Folder, false);
    QbtoolCheck(engine.Engine().TableEmpty(database, 0, where.Name));
    return 0;
  });
}
