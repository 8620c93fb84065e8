// qbtool check [--locale NAME] FILE: reads a table file without changing it
// and prints every inconsistency found with its place, or "ok".
//
// String keys sort by a collation locale that the file does not record: the
// check uses the environment's (LC_ALL, LC_COLLATE, LANG) unless --locale
// names another. Keys found out of order get a hint: the index was most
// likely built under another locale and wants a reindex.
#include <cstdio>
#include <string>

#include "storage/qblldict_collate.h"
#include "storage/qbllunc.h"
#include "storage/qbtbcheck.h"

namespace {

bool ParseArgs(int argc, char** argv, std::string& file, std::string& locale) {
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--locale" && i + 1 < argc) {
      locale = argv[++i];
    } else if (arg.rfind("--locale=", 0) == 0) {
      locale = arg.substr(9);
    } else if (file.empty() && !arg.empty() && arg[0] != '-') {
      file = arg;
    } else {
      return false;
    }
  }
  return !file.empty();
}

}  // namespace

int QbtoolCheck(int argc, char** argv) {
  std::string file, locale;
  if (!ParseArgs(argc, argv, file, locale)) {
    std::fprintf(stderr, "Usage: qbtool check [--locale NAME] FILE\n");
    return 2;
  }
  if (!locale.empty() && !QBSetCollationLocale(locale)) {
    std::fprintf(stderr, "qbtool: the collation locale \"%s\" cannot be used\n", locale.c_str());
    return 2;
  }
  const std::vector<TqbCheckProblem> problems = QBTblCheckTableFile(QBTableFileTarget(file));
  if (problems.empty()) {
    std::printf("ok\n");
    return 0;
  }
  bool outOfOrder = false;
  for (const TqbCheckProblem& p : problems) {
    std::printf("%s\n", QBFormatCheckProblem(p).c_str());
    outOfOrder = outOfOrder || p.Text.find("entry is out of order") != std::string::npos;
  }
  std::printf("%zu problem%s found\n", problems.size(), problems.size() == 1 ? "" : "s");
  if (outOfOrder)
    std::printf(
        "hint: keys are out of order under the collation locale \"%s\". An index built under "
        "another locale sorts text differently: reindex the table under the locale the program "
        "uses, or check again with --locale NAME.\n",
        QBCollationLocale().c_str());
  return 1;
}
