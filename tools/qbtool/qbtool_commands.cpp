#include "qbtool_commands.h"

int QbtoolCheck(int argc, char** argv);  // check.cpp

const std::vector<QbtoolCommand>& QbtoolCommands() {
  // Subcommands are added here as the storage layer grows (info, dump, check).
  static const std::vector<QbtoolCommand> commands = {
      {"check", "check FILE", "Check a table file's consistency; prints \"ok\" or each problem.", &QbtoolCheck},
  };
  return commands;
}
