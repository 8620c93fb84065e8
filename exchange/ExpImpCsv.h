#pragma once
// The CSV layout of TExpImp.
//
// Written form: fields joined by the separator. A field is surrounded when it
// holds the separator, the surrounder, CR or LF, and also when it is the last
// field of its record and empty (so that a record of one empty field is not an
// empty line, and a trailing empty field is not a bare separator at the end of
// the line, both of which read back as nothing). Inside a surrounded field
// each surrounder is doubled; line ends inside it are written as they are.
//
// Read form: the written form above, whose surrounded fields may go on over
// several lines, keeping each line end (CR LF or LF) they span. Files written
// before surrounders were doubled (a surrounded field ran up to the first
// surrounder-separator pair, or to the end of its line less the closing
// surrounder) are read as well where the two forms cannot be confused: a line
// on which a surrounder inside a surrounded field is followed by neither a
// surrounder, the separator nor the line end, or whose surrounded field is
// still open at the end of the file, is read in that older form instead. An
// empty line gives no record, and a separator at the very end of a line adds
// no field.
#include <cstddef>
#include <cstdint>
#include <string>

#include "StringList.h"
#include "TextFileReader.h"
#include "TextFileWriter.h"

// Where a surrounded field opened that the end of the file left open: the
// file's line (from 1) and the field's place in its record (from 1).
struct TCsvUnclosed {
  std::int64_t Line = 0;  // 0: none
  std::size_t Field = 0;
};

// Reads the next record into fields (cleared by the caller); false when the
// line held no field. line is scratch storage of the caller. With unclosed
// given, a record whose surrounded field is still open at the end of the
// file is refused instead of read in the older form: false, with unclosed
// saying where that field opened.
bool ReadCsvRecord(TTextFileReader& reader, char separator, char surrounder, TStringList& fields, std::string& line,
                   TCsvUnclosed* unclosed = nullptr);

void WriteCsvRecord(TTextFileWriter& writer, char separator, char surrounder, const TStringList& fields);
