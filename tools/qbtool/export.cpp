// qbtool export TABLE.QB2 [FILE.csv|-]: writes the records as delimited
// text, in the order of an index or in physical order, in the form that
// import reads back to the same records.
#include <fcntl.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ExpImpCsv.h"
#include "base/qbsrbde.h"
#include "FieldText.h"
#include "qbtool_args.h"
#include "qbtool_codepage.h"
#include "qbtool_delimited.h"
#include "qbtool_engine.h"
#include "qbtool_output_file.h"
#include "qbtool_progress.h"
#include "qbtool_table.h"

namespace {

const char kUsage[] =
    "Usage: qbtool export TABLE.QB2 [FILE.csv|-] [--index NAME] [OPTIONS]\n"
    "Writes the table's records as delimited text to FILE.csv or standard output,\n"
    "in the order of index NAME or, without --index, in physical order. NULL is an\n"
    "empty value; doubles are written in the shortest form that reads back to the\n"
    "same value, dates in ISO 8601, memos as text and other BLOBs in hexadecimal.\n"
    "Options:\n"
    "  --index NAME     the order of the records\n";

// Reads a BLOB whole. BLOBRead may return fewer bytes than asked, so the loop continues from done
// until length; a successful zero-byte read would never advance, so it throws instead. An error
// code from either call reaches QbtoolCheck, and the BLOB is freed only after a full read.
void ReadBlob(TQbtoolCursor& table, const TqbInt64& number, std::vector<uint8_t>& bytes) {
  TqbServerEngine& engine = table.Engine();
  uint32_t length = 0;
  TqbResultCode rc = engine.BLOBGetLength(table.Cursor(), number, length);
  bytes.resize(length);
  uint32_t done = 0;
  while (rc == 0 && done < length) {
    uint32_t read = 0;
    rc = engine.BLOBRead(table.Cursor(), number, done, length - done, bytes.data() + done, read);
    if (rc == 0 && read == 0) throw std::runtime_error("a BLOB ended before its length");
    done += read;
  }
  QbtoolCheck(rc);
  engine.BLOBFree(table.Cursor(), number, true);
}

// Opens the table in the order of the named index (physical order without one), writes the
// optional names line, then writes each record as one delimited line through the same field
// conversion.
int Export(const std::string& tablePath, const std::string& filePath, const std::string& index,
           const TQbtoolDelimited& options) {
  TQbtoolCodePage codePage(options.CodePage);
  TQbtoolEngine engine;
  TQbtoolCursor table(engine, tablePath, true, index);
  const TqbServerDataDict& d = table.Dictionary();
  std::unique_ptr<TTextFileWriter> writer;
  std::unique_ptr<TQbtoolOutputFile> output;
  if (filePath == "-") {
    // Standard output itself, sharing its offset with whoever else writes there.
    const int fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) throw std::runtime_error("standard output is closed");
    writer = std::make_unique<TTextFileWriter>(TTextFileHandle(fd), "standard output", "qbtool");
  } else {
    // Commit is reached only at the end, after every record is written and the writer is closed;
    // an exception on the way never gets there.
    output = std::make_unique<TQbtoolOutputFile>(filePath);
    writer = std::make_unique<TTextFileWriter>(output->TakeHandle(), filePath, "qbtool");
  }

  TStringList fields;
  std::string bytes;
  int64_t count = 0;
  // A value the code page cannot hold stops the export, naming where it is
  // (never written with characters replaced).
  auto add = [&](const std::string& utf8, const std::string& field) {
    if (codePage.IsUtf8()) {
      fields.Add(utf8);
      return;
    }
    if (!codePage.FromUtf8(utf8, bytes))
      throw std::runtime_error((count == 0 ? std::string("the names line") : "record " + std::to_string(count)) +
                               ", field " + field + ": \"" + utf8 + "\" cannot be written in code page " +
                               codePage.Name() + " (--code-page utf-8 holds every character)");
    fields.Add(bytes);
  };
  if (options.Header) {
    for (int32_t no = 0; no < d.FieldCount(); ++no) add(d.FieldName(no), d.FieldName(no));
    WriteCsvRecord(*writer, options.Separator, options.Surrounder, fields);
  }
  int32_t total = 0;
  // The total serves only the progress display; its result code is not checked.
  table.Engine().TableGetRecCount(table.Cursor(), total);
  std::vector<uint8_t> record(static_cast<size_t>(d.RecordLength()));
  std::vector<uint8_t> blob;
  TQbtoolProgress progress("export");
  QbtoolCheck(table.Engine().CursorSetToBegin(table.Cursor()));
  for (;;) {
    const TqbResultCode rc = table.Engine().RecordGetNext(table.Cursor(), TqbLockType::NoLock, record.data());
    if (rc == qbrcEndOfTable) break;
    QbtoolCheck(rc);
    ++count;
    fields.Clear();
    for (int32_t no = 0; no < d.FieldCount(); ++no) {
      const int type = d.FieldType(no);
      // A non-NULL BLOB field holds a BLOB number, which is read in full and turned into text by
      // FieldTextFromBlob; NULL BLOBs and all other fields are converted straight from the record
      // buffer.
      if (QBIsBLOBFieldType(type) && !d.IsRecordFieldNull(no, record.data())) {
        TqbInt64 number{};
        bool isNull = false;
        d.GetRecordField(no, record.data(), isNull, &number);
        try {
          ReadBlob(table, number, blob);
        } catch (const std::exception& e) {
          throw std::runtime_error("field " + d.FieldName(no) + ": " + e.what());
        }
        add(FieldTextFromBlob(type, blob), d.FieldName(no));
      } else {
        add(FieldTextFromRecord(d, no, record.data()), d.FieldName(no));
      }
    }
    WriteCsvRecord(*writer, options.Separator, options.Surrounder, fields);
    progress.Step(count, total);
  }
  progress.Done();
  writer->Close();
  if (output) output->Commit();
  return 0;
}

}  // namespace

int QbtoolExport(int argc, char** argv) {
  const TQbtoolArgs args(argc, argv, {"--index", "--separator", "--surrounder", "--code-page"}, {"--header"});
  const std::string usage = std::string(kUsage) + kQbtoolDelimitedHelp;
  if (int rc = QbtoolUsageExit(args, usage.c_str(), 1, 2); rc >= 0) return rc;
  TQbtoolDelimited options;
  if (!QbtoolDelimitedOptions(args, options)) return 2;
  // Without a second positional argument the records go to standard output, written as "-".
  const std::string file = args.Positional().size() > 1 ? args.Positional()[1] : "-";
  return QbtoolRunGuarded([&] { return Export(args.Positional()[0], file, args.Value("--index"), options); });
}
