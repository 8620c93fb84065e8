#include "ExpImpCsv.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "ExpImpLayouts.h"

namespace {

// Reads the written form incrementally, one line at a time, so that a field
// that spans lines is never parsed twice.
class TCsvRecordParser {
 public:
  // OpenAtEnd: the file ended inside a surrounded field (not the standard
  // form either).
  enum TResult { Complete, NeedsMore, NotStandard, OpenAtEnd };

  TCsvRecordParser(char separator, char surrounder, TStringList& fields)
      : separator_(separator), surrounder_(surrounder), fields_(fields) {}

  // The line (counting the record's first as 0) and the place (from 1)
  // of the last field that opened as surrounded and did not close on its
  // first line.
  std::size_t OpenedLine() const { return openedLine_; }
  std::size_t OpenedField() const { return openedField_; }

  TResult Feed(std::string_view line, TLineEnd end) {
    ++linesFed_;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
      switch (state_) {
        case FieldStart: {
          if (line[i] == surrounder_) {
            ++i;
            // Most surrounded fields close on their own line with nothing
            // doubled: taken straight from the line.
            const std::size_t q = line.find(surrounder_, i);
            if (q != std::string_view::npos && (q + 1 == n || line[q + 1] == separator_)) {
              fields_.Add(line.substr(i, q - i));
              i = q + 2;  // past the separator, or past the end of the line
            } else {
              state_ = Quoted;
              openedLine_ = linesFed_ - 1;
              openedField_ = fields_.Count() + 1;
            }
            break;
          }
          // An unsurrounded field ends at the separator or the line end.
          const std::size_t sep = line.find(separator_, i);
          if (sep == std::string_view::npos) {
            fields_.Add(line.substr(i));
            i = n;
          } else {
            fields_.Add(line.substr(i, sep - i));
            i = sep + 1;
          }
          break;
        }
        case Quoted: {
          const std::size_t q = line.find(surrounder_, i);
          if (q == std::string_view::npos) {
            field_.append(line.substr(i));
            i = n;
          } else {
            field_.append(line.substr(i, q - i));
            state_ = QuoteSeen;
            i = q + 1;
          }
          break;
        }
        case QuoteSeen:
          if (line[i] == surrounder_) {
            field_ += surrounder_;
            state_ = Quoted;
          } else if (line[i] == separator_) {
            EndField();
          } else {
            return NotStandard;
          }
          ++i;
          break;
      }
    }
    switch (state_) {
      case FieldStart: return Complete;  // the last field is in, or the line was empty
      case QuoteSeen: EndField(); return Complete;
      case Quoted: break;
    }
    // The line end belongs to the surrounded field, which goes on.
    switch (end) {
      case TLineEnd::None: return OpenAtEnd;
      case TLineEnd::Lf: field_ += '\n'; break;
      case TLineEnd::CrLf: field_.append("\r\n", 2); break;
    }
    return NeedsMore;
  }

 private:
  // FieldStart: before a field, or after the line's last field; Quoted:
  // inside a surrounded field that spans lines or doubles a surrounder.
  enum TState { FieldStart, Quoted, QuoteSeen };

  void EndField() {
    fields_.Add(field_);
    field_.clear();
    state_ = FieldStart;
  }

  const char separator_;
  const char surrounder_;
  TStringList& fields_;
  TState state_ = FieldStart;
  std::string field_;
  std::size_t linesFed_ = 0;
  std::size_t openedLine_ = 0;
  std::size_t openedField_ = 0;
};

// The characters that make a field need its surrounders, as a table so that
// each byte of a field costs one look-up.
class TSpecialChars {
 public:
  TSpecialChars(char separator, char surrounder) {
    for (const char c : {separator, surrounder, '\r', '\n'}) special_[static_cast<unsigned char>(c)] = true;
  }
  bool NeedsSurrounding(std::string_view field, bool last) const {
    if (field.empty()) return last;
    for (const char c : field)
      if (special_[static_cast<unsigned char>(c)]) return true;
    return false;
  }

 private:
  bool special_[256] = {};
};

}  // namespace

bool ReadCsvRecord(TTextFileReader& reader, char separator, char surrounder, TStringList& fields, std::string& line,
                   TCsvUnclosed* unclosed) {
  if (!reader.ReadLine(line)) return false;
  const std::int64_t start = reader.LinesRead();
  TCsvRecordParser parser(separator, surrounder, fields);
  TCsvRecordParser::TResult result = parser.Feed(line, reader.LastLineEnd());
  if (result == TCsvRecordParser::Complete) return !fields.Empty();

  // The first line is kept, and any further lines the record spans, in case
  // the record turns out to be in the older form and must be read again.
  std::string first;
  std::vector<std::pair<std::string, TLineEnd>> further;
  if (result == TCsvRecordParser::NeedsMore) {
    first.swap(line);
    while (result == TCsvRecordParser::NeedsMore) {
      // Between lines the parser is always inside a surrounded field, and
      // what it does next depends on the lines alone: past the line where
      // an earlier look-ahead began, this one would end as that one did.
      if (reader.OpenToEndFrom() != 0 && reader.LinesRead() >= reader.OpenToEndFrom()) {
        result = TCsvRecordParser::OpenAtEnd;
        break;
      }
      if (!reader.ReadLine(line)) {
        result = TCsvRecordParser::OpenAtEnd;
        break;
      }
      result = parser.Feed(line, reader.LastLineEnd());
      further.emplace_back(line, reader.LastLineEnd());
    }
    if (result == TCsvRecordParser::Complete) return !fields.Empty();
  } else {
    first.swap(line);
  }
  if (result == TCsvRecordParser::OpenAtEnd) {
    if (unclosed != nullptr) {
      unclosed->Line = start + static_cast<std::int64_t>(parser.OpenedLine());
      unclosed->Field = parser.OpenedField();
      return false;
    }
    reader.NoteOpenToEnd(start);
  }

  // Older form: the first line alone is the record; the lines after it are
  // read again as records of their own.
  for (auto it = further.rbegin(); it != further.rend(); ++it) reader.Unread(std::move(it->first), it->second);
  fields.Clear();
  SplitDelimitedLine(first, separator, true, surrounder, fields);
  return !fields.Empty();
}

void WriteCsvRecord(TTextFileWriter& writer, char separator, char surrounder, const TStringList& fields) {
  const TSpecialChars special(separator, surrounder);
  const std::size_t last = fields.Count() - 1;
  for (std::size_t i = 0; i <= last; ++i) {
    const std::string_view field = fields[i];
    if (special.NeedsSurrounding(field, i == last)) {
      writer.Write(surrounder);
      std::size_t from = 0;
      for (std::size_t q = field.find(surrounder); q != std::string_view::npos; q = field.find(surrounder, q + 1)) {
        writer.Write(field.substr(from, q + 1 - from));
        writer.Write(surrounder);
        from = q + 1;
      }
      writer.Write(field.substr(from));
      writer.Write(surrounder);
    } else {
      writer.Write(field);
    }
    if (i != last) writer.Write(separator);
  }
  writer.WriteLineEnd();
}
