/*
 * Declares each subcommand's entry function and returns the fixed table that main searches by name
 * and prints as its help. The table's order is the order of that listing. Each entry pairs a name,
 * a synopsis and a summary with the function. main passes that function only the arguments after
 * the command name.
 */
#include "qbtool_commands.h"

int QbtoolCheck(int argc, char** argv);  // check.cpp
int QbtoolInfo(int argc, char** argv);   // info.cpp
int QbtoolDump(int argc, char** argv);   // dump.cpp
int QbtoolCreate(int argc, char** argv);  // create.cpp
int QbtoolImport(int argc, char** argv);  // import.cpp
int QbtoolExport(int argc, char** argv);  // export.cpp
int QbtoolCount(int argc, char** argv);   // count.cpp
int QbtoolPack(int argc, char** argv);    // maintenance.cpp
int QbtoolReindex(int argc, char** argv); // maintenance.cpp
int QbtoolEmpty(int argc, char** argv);   // maintenance.cpp
int QbtoolDemo(int argc, char** argv);    // demo.cpp

// Built once, on the first call, as a function-local static, and returned by reference on every
// call.
const std::vector<QbtoolCommand>& QbtoolCommands() {
  // Subcommands are added here as the storage layer grows (info, dump, check).
  static const std::vector<QbtoolCommand> commands = {
      {"info", "info [--schema] FILE", "Show a table file's header and dictionary, or its description.",
       &QbtoolInfo},
      {"create", "create TABLE --schema JSON", "Build an empty table from a JSON description.", &QbtoolCreate},
      {"import", "import TABLE FILE [OPTIONS]", "Append the records of a delimited file, all or none.",
       &QbtoolImport},
      {"export", "export TABLE [FILE] [OPTIONS]", "Write the records as delimited text.", &QbtoolExport},
      {"count", "count TABLE [--index N ...]", "Count the records, or those in a key range.",
       &QbtoolCount},
      {"pack", "pack TABLE", "Give back the space of deleted records; rebuild the indexes.", &QbtoolPack},
      {"reindex", "reindex TABLE [--index NAME]", "Rebuild one index, or all of them.", &QbtoolReindex},
      {"empty", "empty TABLE", "Remove every record.", &QbtoolEmpty},
      {"demo", "demo DIR [--rows N]", "Write the demo table DIR/DEMO.QB2.", &QbtoolDemo},
      {"dump", "dump FILE [--limit N]", "Print the records in physical order, one per line.", &QbtoolDump},
      {"check", "check [--locale NAME] FILE",
       "Check a table file's consistency; prints \"ok\" or each problem.", &QbtoolCheck},
  };
  return commands;
}
