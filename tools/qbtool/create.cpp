// qbtool create TABLE.QB2 --schema SCHEMA.json: builds an empty table from a
// JSON description through the engine. A description the dictionary
// refuses gets its message and exit status 1, and no file is left behind.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "qbtool_args.h"
#include "qbtool_engine.h"
#include "qbtool_schema.h"
#include "qbtool_table.h"

namespace {

const char kUsage[] =
    "Usage: qbtool create TABLE.QB2 --schema SCHEMA.json\n"
    "Builds an empty table described by SCHEMA.json (\"-\" reads standard input):\n"
    "  {\"blockSize\": 4096,\n"
    "   \"fields\": [{\"name\": \"ID\", \"type\": \"qbtInt32\", \"required\": true},\n"
    "              {\"name\": \"NAME\", \"type\": \"qbtShortString\", \"units\": 30}],\n"
    "   \"indexes\": [{\"name\": \"ById\", \"fields\": [\"ID\"], \"unique\": true,\n"
    "                \"caseInsensitive\": false, \"descending\": false}]}\n"
    "An existing table is never replaced. \"qbtool info --schema\" prints a table's\n"
    "description in the same form.\n";

// Reads the whole description as bytes, from standard input when the path is "-"; a file that
// cannot be opened throws std::runtime_error with its path, which the caller then wraps like any
// other non-engine failure.
std::string ReadAll(const std::string& path) {
  std::stringstream text;
  if (path == "-") {
    text << std::cin.rdbuf();
    return text.str();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot be read");
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int QbtoolCreate(int argc, char** argv) {
  const TQbtoolArgs args(argc, argv, {"--schema"}, {});
  // A non-negative status from QbtoolUsageExit ends the command with that status before anything
  // is read.
  if (int rc = QbtoolUsageExit(args, kUsage, 1, 1); rc >= 0) return rc;
  if (!args.Has("--schema")) {
    std::fprintf(stderr, "qbtool: create needs --schema\n%s", kUsage);
    return 2;
  }
  const std::string path = args.Positional()[0];
  return QbtoolRunGuarded([&] {
    TqbServerDataDict dictionary;
    const std::string schema = args.Value("--schema");
    // Engine exceptions pass through unchanged; any other failure from reading or parsing the
    // description is rethrown with its source in front, e.g. "standard input: ..." when the schema
    // came from "-".
    try {
      QbtoolSchemaToDictionary(ReadAll(schema), dictionary);
    } catch (const EqbException&) {
      throw;
    } catch (const std::exception& e) {
      throw std::runtime_error((schema == "-" ? std::string("standard input") : schema) + ": " + e.what());
    }
    TQbtoolEngine engine;
    const TQbtoolTablePath where = QbtoolSplitTablePath(path);
    const TqbDatabaseID database = engine.OpenFolder(where.Folder, false);
    // Whether the table was there before decides the cleanup below: only a table this command
    // started is deleted, so an existing table is left as it was whatever TableBuild returns.
    bool existed = false;
    QbtoolCheck(engine.Engine().DatabaseTableExists(database, where.Name, existed));
    const TqbResultCode rc = engine.Engine().TableBuild(database, false, where.Name, false, dictionary);
    if (rc != 0 && !existed) {
      // Whatever part of the table was written goes again.
      engine.Engine().TableDelete(database, where.Name);
      // The .QB2 file is also removed directly; errors go into ec and are ignored, so the build's
      // own result code is what QbtoolCheck reports next.
      std::error_code ec;
      std::filesystem::remove(std::filesystem::path(where.Folder) / (where.Name + ".QB2"), ec);
    }
    QbtoolCheck(rc);
    return 0;
  });
}
