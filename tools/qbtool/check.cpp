// qbtool check FILE: reads a table file without changing it and prints every
// inconsistency found with its place, or "ok".
#include <cstdio>
#include <string>

#include "storage/qbtbcheck.h"

int QbtoolCheck(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "Usage: qbtool check FILE\n");
    return 2;
  }
  const std::vector<TqbCheckProblem> problems = QBTblCheckTableFile(argv[0]);
  if (problems.empty()) {
    std::printf("ok\n");
    return 0;
  }
  for (const TqbCheckProblem& p : problems) std::printf("%s\n", QBFormatCheckProblem(p).c_str());
  std::printf("%zu problem%s found\n", problems.size(), problems.size() == 1 ? "" : "s");
  return 1;
}
