// Fuzz target: a table file as someone might hand it to the program (copied,
// cut short, edited by another tool). The input is the bytes of the data
// file. It is opened read-only and shared as qbtool opens it; the dictionary
// is read, the records are walked both ways, every index of the file is
// walked both ways and searched with each search action, every BLOB the
// records name is read, and the consistency check runs over the whole file
// (inside the open table, or on its own when the table cannot be opened or
// walked).
//
// Asserts: an engine error is the only way out (anything else, a sanitizer
// report, a hang or a leak is a fault), and the file is byte for byte as it
// was afterwards.
#include <cstdint>
#include <string>

#include "base/qbllexcp.h"
#include "fuzz_support.h"
#include "qbtool_table.h"
#include "table_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz_support::ScratchFolder() + "/FUZZ.QB2";
  fuzz_support::WriteWholeFile(path, data, size);
  bool checked = false;
  try {
    TQbtoolTable table(path);
    table_walk::TOpenTable t;
    t.Dictionary = &table.Dictionary();
    t.Trans = table.Trans();
    t.Files.push_back(table.Info());
    table_walk::WalkRecords(t, true);
    table_walk::WalkRecords(t, false);
    table_walk::WalkIndexes(t, 0, data, size);
    table_walk::CheckOpenTable(t);
    checked = true;
  } catch (const EqbException&) {
    // Refused as damaged: the expected way out.
  }
  if (!checked) QBTblCheckTableFile(path);
  fuzz_support::RequireUnchanged(path, data, size);
  return 0;
}
