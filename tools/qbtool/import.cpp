// qbtool import TABLE.QB2 FILE.csv: appends the records of a delimited file
// in one transaction, so that a bad value, a refused record or an
// interruption leaves the table exactly as it was.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "ExpImpCsv.h"
#include "FieldText.h"
#include "base/qbdbbase.h"
#include "qbtool_args.h"
#include "qbtool_codepage.h"
#include "qbtool_delimited.h"
#include "qbtool_engine.h"
#include "qbtool_progress.h"
#include "qbtool_table.h"

namespace {

// Printed by QbtoolUsageExit only after QbtoolImport appends kQbtoolDelimitedHelp, the options
// shared by the delimited-file commands.
const char kUsage[] =
    "Usage: qbtool import TABLE.QB2 FILE.csv|- [OPTIONS]\n"
    "Appends the records of a delimited file (\"-\" reads standard input) in one\n"
    "transaction: all of them or, on the first bad value, none. Columns match the\n"
    "fields by position, or with --header by name (without regard to case). An\n"
    "empty value is NULL. Without --header, values past the table's last field\n"
    "are ignored (a warning names the first line that has them). A UTF-8 file may\n"
    "start with a byte-order mark.\n"
    "Options:\n";

// The transaction of the import: rolled back unless committed, also when an
// exception leaves the import.
class TTransaction {
 public:
  TTransaction(TqbServerEngine& engine, TqbDatabaseID database) : Engine_(engine), Database_(database) {
    QbtoolCheck(Engine_.TransactionStart(Database_, true));
  }
  ~TTransaction() {
    if (Running_) Engine_.TransactionRollback(Database_);
  }
  // Running_ is cleared only once QbtoolCheck has returned, so if QbtoolCheck raises on a refused
  // commit, the destructor still rolls the transaction back.
  void Commit() {
    QbtoolCheck(Engine_.TransactionCommit(Database_));
    Running_ = false;
  }

 private:
  TqbServerEngine& Engine_;
  TqbDatabaseID Database_;
  bool Running_ = true;
};

[[noreturn]] void Fail(const std::string& file, int64_t line, const std::string& text) {
  throw std::runtime_error(file + " line " + std::to_string(line) + ": " + text);
}

// Shows at most 60 characters, so a long value cannot flood a message: a 100-character value
// becomes its first 60 characters and "..." inside the quotes.
std::string Quote(std::string_view value) {
  constexpr size_t kShown = 60;
  std::string out(1, '"');
  out.append(value.substr(0, kShown));
  if (value.size() > kShown) out.append("...");
  out.push_back('"');
  return out;
}

// A surrounded value may span lines, so one record can cover several lines of the file: a record
// whose values hold two line ends in all occupies 3 lines, and the caller adds 1 + 2.
int64_t CountLineEnds(const TStringList& fields) {
  int64_t n = 0;
  for (const std::string& f : fields)
    for (char c : f) n += c == '\n';
  return n;
}

// The BLOB's content goes in before the record that names it.
void WriteBlob(TQbtoolCursor& table, int32_t fieldNo, const std::vector<uint8_t>& bytes, void* record,
               std::vector<TqbInt64>& written) {
  TqbServerEngine& engine = table.Engine();
  TqbInt64 number{};
  // The new BLOB's number goes into `written` as soon as the BLOB exists, even when the write that
  // follows fails; an empty content creates a BLOB with nothing written to it.
  TqbResultCode rc = engine.BLOBCreate(table.Cursor(), number);
  if (rc == 0) {
    written.push_back(number);
    if (!bytes.empty())
      rc = engine.BLOBWrite(table.Cursor(), number, 0, static_cast<uint32_t>(bytes.size()), bytes.data());
  }
  QbtoolCheck(rc);
  // The record field holds the BLOB's number, not its content.
  table.Dictionary().SetRecordField(fieldNo, record, &number);
}

int Import(const std::string& tablePath, const std::string& filePath, const TQbtoolDelimited& options) {
  TQbtoolCodePage codePage(options.CodePage);
  const std::string fileName = filePath == "-" ? "standard input" : filePath;
  TTextFileReader reader(QbtoolInputPath(filePath), "qbtool");
  TQbtoolEngine engine;
  TQbtoolCursor table(engine, tablePath, false);
  const TqbServerDataDict& d = table.Dictionary();

  // Skipped only for UTF-8, so that the mark never ends up in the first header name or the first
  // value.
  if (codePage.IsUtf8()) reader.SkipUtf8Bom();
  TStringList fields;
  std::string line, text, converted;
  int64_t lineNo = 1;  // of the next line to read
  TCsvUnclosed unclosed;
  // Reads the next record; a surrounded value that the end of the file
  // leaves open is an error where it opened, not a record cut short.
  const auto next = [&] {
    // A false result means the reader found no record here; callers skip such a line but still
    // count it.
    const bool any = ReadCsvRecord(reader, options.Separator, options.Surrounder, fields, line, &unclosed);
    if (unclosed.Line != 0)
      Fail(fileName, unclosed.Line,
           "value " + std::to_string(unclosed.Field) + " opens with " + std::string(1, options.Surrounder) +
               " and is never closed");
    return any;
  };
  // Columns to field numbers.
  std::vector<int32_t> columns;
  // Leading lines that give no record are passed over, counting them, until the first real record,
  // which becomes the header.
  if (options.Header) {
    while (!reader.Eof() && !next()) {
      fields.Clear();
      ++lineNo;
    }
    // Fields still empty after the loop means the file ended before any record.
    if (fields.Empty()) Fail(fileName, lineNo, "no header line");
    // Indexed by field number, so a second column naming the same field is caught whatever its
    // case.
    std::vector<bool> seen(static_cast<size_t>(d.FieldCount()), false);
    for (const std::string& name : fields) {
      if (!codePage.ToUtf8(name, text)) Fail(fileName, lineNo, "not text of code page " + codePage.Name());
      const int32_t no = d.FieldByName(text);
      if (no < 0) Fail(fileName, lineNo, "the table has no field " + Quote(text));
      if (seen[static_cast<size_t>(no)]) Fail(fileName, lineNo, "field " + Quote(text) + " named twice");
      seen[static_cast<size_t>(no)] = true;
      columns.push_back(no);
    }
    // Moves lineNo past the header record, including any line ends inside surrounded names.
    lineNo += 1 + CountLineEnds(fields);
  } else {
    // Without a header, column i is field i, for every field of the table.
    for (int32_t no = 0; no < d.FieldCount(); ++no) columns.push_back(no);
  }

  // One buffer of the table's record length, reset by InitRecord for each record.
  std::vector<uint8_t> record(static_cast<size_t>(d.RecordLength()));
  std::vector<uint8_t> blob;
  std::vector<TqbInt64> blobs;
  std::string reason;
  int64_t count = 0;
  bool warnedExtra = false;
  TQbtoolProgress progress("import");
  // Started only after the header has been checked; every Fail after this unwinds through the
  // transaction's destructor, which rolls back.
  TTransaction transaction(table.Engine(), table.Database());
  while (!reader.Eof()) {
    fields.Clear();
    const bool any = next();
    // The record's first line, kept for messages before lineNo moves past the record.
    const int64_t at = lineNo;
    lineNo += 1 + CountLineEnds(fields);
    if (!any) continue;
    // Most writers end a record whose last value is empty with a bare
    // separator, which the reader takes as no field at all.
    if (fields.Count() + 1 == columns.size() && !line.empty() && line.back() == options.Separator) fields.Add("");
    // Values past the last field have no place in the table and are
    // ignored, as the program's import does; named columns must all match.
    if (fields.Count() > columns.size() && !options.Header) {
      // Only the first such line is reported; later ones are ignored silently.
      if (!warnedExtra) {
        std::fprintf(stderr, "qbtool: %s line %lld: %zu values where the table has %zu fields; the rest are ignored\n",
                     fileName.c_str(), static_cast<long long>(at), fields.Count(), columns.size());
        warnedExtra = true;
      }
    } else if (fields.Count() != columns.size()) {
      Fail(fileName, at,
           std::to_string(fields.Count()) + " values where " + std::to_string(columns.size()) + " are expected");
    }
    // Cleared for each record, so nothing from the previous record can leak into fields it leaves
    // empty.
    d.InitRecord(record.data());
    blobs.clear();
    // Only the first columns.size() values are read, which is how extra values are ignored.
    for (size_t i = 0; i < columns.size(); ++i) {
      const int32_t no = columns[i];
      const std::string& name = d.FieldName(no);
      std::string_view text;
      // `text` views either the raw value (UTF-8) or `converted`, which is reused for each value.
      if (!codePage.ToUtf8View(fields[i], converted, text))
        Fail(fileName, at, "field " + name + ": not text of code page " + codePage.Name());
      const int type = d.FieldType(no);
      // An empty value of a BLOB field falls through to FieldTextToRecord like any other empty
      // value, and no BLOB is created for it.
      if (QBIsBLOBFieldType(type) && !text.empty()) {
        if (!FieldTextToBlob(type, text, blob, reason))
          Fail(fileName, at, "field " + name + ": " + reason + ": " + Quote(text));
        // Rewraps an engine error from WriteBlob, so that the message names the file, line and
        // field.
        try {
          WriteBlob(table, no, blob, record.data(), blobs);
        } catch (const std::exception& e) {
          Fail(fileName, at, "field " + name + ": " + e.what());
        }
      } else if (!FieldTextToRecord(d, no, text, record.data(), reason)) {
        Fail(fileName, at, "field " + name + ": " + reason + ": " + Quote(text));
      }
    }
    // Checks every field of the table, not just the columns, so a required field that is left out
    // of the header fails here when the record still holds it as null.
    for (int32_t no = 0; no < d.FieldCount(); ++no)
      if (d.FieldRequired(no) && d.IsRecordFieldNull(no, record.data()))
        Fail(fileName, at, "field " + d.FieldName(no) + ": a value is required");
    // A nonzero result code ends the import with the engine's text for that code.
    if (TqbResultCode rc = table.Engine().RecordInsert(table.Cursor(), TqbLockType::NoLock, record.data()))
      Fail(fileName, at, EqbDatabaseError::CreateWithCode(rc).what());
    // Reached only after a successful insert, for the BLOBs this record created.
    for (const TqbInt64& number : blobs) table.Engine().BLOBFree(table.Cursor(), number, false);
    progress.Step(++count);
  }
  progress.Done();
  // Reached only when every record has been inserted; the commit is what makes the import all or
  // none.
  transaction.Commit();
  return 0;
}

}  // namespace

// Takes exactly two positional arguments (table, file) and three options that take values, plus
// the --header flag. Bad delimiter options exit with status 2, and the import runs under
// QbtoolRunGuarded.
int QbtoolImport(int argc, char** argv) {
  const TQbtoolArgs args(argc, argv, {"--separator", "--surrounder", "--code-page"}, {"--header"});
  const std::string usage = std::string(kUsage) + kQbtoolDelimitedHelp;
  if (int rc = QbtoolUsageExit(args, usage.c_str(), 2, 2); rc >= 0) return rc;
  TQbtoolDelimited options;
  if (!QbtoolDelimitedOptions(args, options)) return 2;
  return QbtoolRunGuarded([&] { return Import(args.Positional()[0], args.Positional()[1], options); });
}
