#pragma once
// The record readers and writers of TExpImp's four layouts (CSV in
// ExpImpCsv). Each reader reads one record from the current position into
// fields (cleared by the caller) and reports whether there is a record; each
// writer writes one record, and an empty list writes nothing at all, not even
// a line end. A writer refuses, before writing any of it, a record its layout
// cannot hold so that it reads back the same.
#include <cstdint>
#include <string>
#include <string_view>

#include "ExpImpComp.h"
#include "StringList.h"
#include "TextFileReader.h"
#include "TextFileWriter.h"

struct TExpImpLayout {
  TExpImpTypes Type;
  char Separator;
  char Surrounder;
  std::uint16_t FieldCount;
  // Prefix of every message raised (the component's Name).
  const std::string& Owner;
};

// Splits one line into fields at separator. With surrounded set, a field that
// starts with surrounder runs up to the next surrounder-separator pair, or,
// when there is none, to the end of the line less its last character (taken
// for the closing surrounder): the older CSV form, and the TAB layout when
// surrounded is not set. A separator at the very end of the line adds no
// field, so an empty line gives no field at all.
void SplitDelimitedLine(std::string_view line, char separator, bool surrounded, char surrounder,
                        TStringList& fields);

// line is scratch storage kept by the caller so that its capacity is reused.
bool ReadExpImpRecord(TTextFileReader& reader, const TExpImpLayout& layout, TStringList& fields,
                      std::string& line);
void WriteExpImpRecord(TTextFileWriter& writer, const TExpImpLayout& layout, const TStringList& fields);
