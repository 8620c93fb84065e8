#pragma once
// Runs TExpImp over whole lists of records, for the component's tests.
#include <cstdint>
#include <string>
#include <vector>

#include "ExpImpComp.h"

using Records = std::vector<std::vector<std::string>>;

struct Settings {
  TExpImpTypes type;
  char separator;
  char surrounder;
  std::uint16_t fieldCount;
};

inline constexpr Settings kCsv{eitCSV, ',', '"', 0};
inline constexpr Settings kCsvSemicolon{eitCSV, ';', '"', 0};
inline constexpr Settings kTab{eitTAB, '\t', '"', 0};
inline constexpr Settings kLdif{eitLDIF, ':', '"', 0};
inline constexpr Settings kLin2{eitLIN, ',', '"', 2};
inline constexpr Settings kLin3{eitLIN, ',', '"', 3};

inline void Apply(TExpImp& c, const Settings& s, const std::string& path) {
  c.SetFileType(s.type);
  c.SetFieldSeparator(s.separator);
  c.SetFieldSurrounder(s.surrounder);
  c.SetFieldCount(s.fieldCount);
  c.SetFilePath(path);
}

// Reads the whole file and returns every list OnRead received.
inline Records ReadRecords(TExpImp& c) {
  Records got;
  c.OnRead = [&](TExpImp&, TStringList& fields, bool&) { got.push_back(fields.ToVector()); };
  c.Read();
  return got;
}

// Writes the records, one per OnWrite call, stopping on the last.
inline void WriteRecords(TExpImp& c, const Records& records, bool append = false) {
  std::size_t next = 0;
  c.OnWrite = [&](TExpImp&, TStringList& fields, bool& stop) {
    fields.Clear();
    for (const std::string& f : records[next]) fields.Add(f);
    stop = ++next == records.size();
  };
  c.Write(append);
}
