// qbtool: command-line access to table files, for inspection and repair work
// outside the program. Each subcommand lives in its own file and registers
// itself in the command table below.
#include <cstdio>
#include <cstring>
#include <string>

#include "qbtool_commands.h"

namespace {

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "Usage: qbtool COMMAND [ARGS]\n\nCommands:\n");
  for (const QbtoolCommand& c : QbtoolCommands())
    std::fprintf(out, "  %-28s %s\n", c.synopsis, c.summary);
  std::fprintf(out, "  %-28s %s\n", "--help", "Show this help and exit.");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 1;
  }
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    PrintUsage(stdout);
    return 0;
  }
  for (const QbtoolCommand& c : QbtoolCommands())
    if (command == c.name) return c.run(argc - 2, argv + 2);
  std::fprintf(stderr, "qbtool: unknown command \"%s\"\n\n", command.c_str());
  PrintUsage(stderr);
  return 1;
}
