#include "qbtool_commands.h"

int QbtoolCheck(int argc, char** argv);  // check.cpp
int QbtoolInfo(int argc, char** argv);   // info.cpp
int QbtoolDump(int argc, char** argv);   // dump.cpp

const std::vector<QbtoolCommand>& QbtoolCommands() {
  // Subcommands are added here as the storage layer grows (info, dump, check).
  static const std::vector<QbtoolCommand> commands = {
      {"info", "info FILE", "Show a table file's header and dictionary.", &QbtoolInfo},
      {"dump", "dump FILE [--limit N]", "Print the records in physical order, one per line.", &QbtoolDump},
      {"check", "check [--locale NAME] FILE",
       "Check a table file's consistency; prints \"ok\" or each problem.", &QbtoolCheck},
  };
  return commands;
}
