#pragma once
#include <vector>

// One subcommand of qbtool. `run` gets the arguments after the command name
// and returns the process exit status.
struct QbtoolCommand {
  const char* name;
  const char* synopsis;
  const char* summary;
  int (*run)(int argc, char** argv);
};

// Every subcommand, in the order the help lists them.
const std::vector<QbtoolCommand>& QbtoolCommands();
