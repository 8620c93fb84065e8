// Fuzz target: the delimited-text reader in each of its four layouts. The
// input's first bytes choose the layout, the separator, the surrounder,
// whether a header line holds field names and the field count; the rest is
// the file. Asserts that reading ends normally or with the component's own
// exception, never with a crash, a hang or a read outside a buffer.
#include <cstdint>
#include <string>

#include "ExpImpComp.h"
#include "Exception.h"
#include "StringList.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const TExpImpTypes layouts[] = {eitCSV, eitTAB, eitLDIF, eitLIN};
  const TExpImpTypes layout = layouts[data[0] % 4];
  const char separator = char(data[1]);
  const char surrounder = char(data[2]);
  const bool names = data[3] & 1;
  const uint16_t fieldCount = uint16_t(data[3] >> 1);
  data += 4;
  size -= 4;

  const std::string path = fuzz_support::ScratchFolder() + "/FUZZ.TXT";
  fuzz_support::WriteWholeFile(path, data, size);
  TExpImp reader;
  try {
    reader.SetFileType(layout);
    reader.SetFieldSeparator(separator);
    reader.SetFieldSurrounder(surrounder);
    reader.SetFieldNamesExists(names);
    reader.SetFieldCount(fieldCount);
    reader.SetFilePath(path);
    size_t records = 0;
    reader.OnRead = [&](TExpImp&, TStringList& fields, bool& stop) {
      for (size_t i = 0; i < fields.Count(); ++i) records += fields[i].size();
      ++records;
    };
    reader.Read();
  } catch (const Exception&) {
    // A layout the component refuses, or a file it cannot read.
  }
  return 0;
}
