#include "ExpImpLayouts.h"

#include <cstring>

#include "Exception.h"
#include "ExpImpCsv.h"

namespace {

[[noreturn]] void RaiseFormat(const TExpImpLayout& layout, const char* text) {
  throw Exception(layout.Owner + text);
}

// First position p with text[p] == first and text[p + 1] == second.
std::size_t FindPair(std::string_view text, char first, char second) {
  std::size_t from = 0;
  for (;;) {
    std::size_t p = text.find(first, from);
    if (p == std::string_view::npos || p + 1 >= text.size()) return std::string_view::npos;
    if (text[p + 1] == second) return p;
    from = p + 1;
  }
}

bool Contains(std::string_view text, char c) {
  return !text.empty() && std::memchr(text.data(), c, text.size()) != nullptr;
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  s = TrimRight(s);
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

bool ReadTab(TTextFileReader& reader, const TExpImpLayout& layout, TStringList& fields, std::string& line) {
  reader.ReadLine(line);
  SplitDelimitedLine(line, layout.Separator, false, layout.Surrounder, fields);
  return !fields.Empty();
}

// A block of "name<separator>value" lines up to an empty line or the end of
// the file. The name loses blanks on both sides, the value only on the right:
// leading blanks of a value may be meant.
bool ReadLdif(TTextFileReader& reader, const TExpImpLayout& layout, TStringList& fields, std::string& line) {
  std::string entry;
  while (reader.ReadLine(line) && !line.empty()) {
    std::size_t sep = line.find(layout.Separator);
    if (sep == std::string::npos) RaiseFormat(layout, " Import file has wrong format!");
    std::string_view view(line);
    std::string_view name = Trim(view.substr(0, sep));
    std::string_view value = TrimRight(view.substr(sep + 1));
    entry.assign(name);
    entry += TStringList::NameValueSeparator;
    entry += value;
    fields.Add(entry);
  }
  return !fields.Empty();
}

// FieldCount lines, empty ones included. A short block at the end of the file
// is still reported as a record, with an empty list.
bool ReadLin(TTextFileReader& reader, const TExpImpLayout& layout, TStringList& fields, std::string& line) {
  std::size_t read = 0;
  while (read < layout.FieldCount && reader.ReadLine(line)) {
    fields.Add(line);
    ++read;
  }
  if (read < layout.FieldCount && reader.Eof()) {
    fields.Clear();
    return true;
  }
  if (read != layout.FieldCount) {
    fields.Clear();
    RaiseFormat(layout, " Import file has wrong format !");
  }
  return !fields.Empty();
}

// TAB and LIN have no way to quote: a field holding a line feed would split
// its record, and in TAB one holding the separator would shift every later
// column. Such a record is refused before any of it is written. (A CR is
// ordinary content, since only LF and CR LF end lines.)
void CheckTabFields(const TExpImpLayout& layout, const TStringList& fields) {
  for (const std::string& field : fields)
    if (Contains(field, '\n') || Contains(field, layout.Separator))
      RaiseFormat(layout, " Export field holds a line feed or the field separator!");
}

void WriteTab(TTextFileWriter& writer, const TExpImpLayout& layout, const TStringList& fields) {
  CheckTabFields(layout, fields);
  std::size_t last = fields.Count() - 1;
  for (std::size_t i = 0; i <= last; ++i) {
    writer.Write(fields[i]);
    if (i != last) writer.Write(layout.Separator);
  }
  writer.WriteLineEnd();
}

// Each entry is written with its own value. Looking the value up by name
// instead would write the first value again for a repeated name (a
// multi-valued attribute) and lose the others.
//
// An entry whose name holds the separator, or whose name or value holds a
// line feed, would read back as other entries: it counts as wrongly formed,
// and the record is refused before any of it is written.
void WriteLdif(TTextFileWriter& writer, const TExpImpLayout& layout, const TStringList& fields) {
  for (const std::string& entry : fields) {
    if (entry.empty()) continue;
    std::size_t eq = entry.find(TStringList::NameValueSeparator);
    if (eq == std::string::npos || Contains(entry, '\n') ||
        Contains(std::string_view(entry).substr(0, eq), layout.Separator))
      RaiseFormat(layout, " LDIF export fields in wrong format!");
  }
  for (const std::string& entry : fields) {
    if (entry.empty()) continue;
    std::size_t eq = entry.find(TStringList::NameValueSeparator);
    std::string_view view(entry);
    writer.Write(view.substr(0, eq));
    writer.Write(layout.Separator);
    writer.Write(view.substr(eq + 1));
    writer.WriteLineEnd();
  }
  writer.WriteLineEnd();
}

void WriteLin(TTextFileWriter& writer, const TExpImpLayout& layout, const TStringList& fields) {
  if (fields.Count() != layout.FieldCount) RaiseFormat(layout, " Number of fields for export does not match!");
  for (const std::string& field : fields)
    if (Contains(field, '\n')) RaiseFormat(layout, " Export field holds a line feed!");
  for (const std::string& field : fields) {
    writer.Write(field);
    writer.WriteLineEnd();
  }
}

}  // namespace

void SplitDelimitedLine(std::string_view line, char separator, bool surrounded, char surrounder,
                        TStringList& fields) {
  std::string_view rest = line;
  while (!rest.empty()) {
    if (surrounded && rest.front() == surrounder) {
      rest.remove_prefix(1);
      std::size_t pair = FindPair(rest, surrounder, separator);
      if (pair != std::string_view::npos) {
        fields.Add(rest.substr(0, pair));
        rest.remove_prefix(pair + 2);
      } else {
        fields.Add(rest.substr(0, rest.empty() ? 0 : rest.size() - 1));
        rest = {};
      }
    } else {
      std::size_t sep = rest.find(separator);
      if (sep == std::string_view::npos) {
        fields.Add(rest);
        rest = {};
      } else {
        fields.Add(rest.substr(0, sep));
        rest.remove_prefix(sep + 1);
      }
    }
  }
}

bool ReadExpImpRecord(TTextFileReader& reader, const TExpImpLayout& layout, TStringList& fields, std::string& line) {
  switch (layout.Type) {
    case eitCSV: return ReadCsvRecord(reader, layout.Separator, layout.Surrounder, fields, line);
    case eitTAB: return ReadTab(reader, layout, fields, line);
    case eitLDIF: return ReadLdif(reader, layout, fields, line);
    case eitLIN: return ReadLin(reader, layout, fields, line);
    case eitNone: break;
  }
  return false;
}

void WriteExpImpRecord(TTextFileWriter& writer, const TExpImpLayout& layout, const TStringList& fields) {
  if (fields.Empty()) return;
  switch (layout.Type) {
    case eitCSV: WriteCsvRecord(writer, layout.Separator, layout.Surrounder, fields); break;
    case eitTAB: WriteTab(writer, layout, fields); break;
    case eitLDIF: WriteLdif(writer, layout, fields); break;
    case eitLIN: WriteLin(writer, layout, fields); break;
    case eitNone: break;
  }
}
