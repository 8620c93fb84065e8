#include "qbtool_commands.h"

const std::vector<QbtoolCommand>& QbtoolCommands() {
  // Subcommands are added here as the storage layer grows (info, dump, check).
  static const std::vector<QbtoolCommand> commands = {};
  return commands;
}
