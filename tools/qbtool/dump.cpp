// qbtool dump FILE [--limit N]: the records in physical order, one line per
// record: the record reference (high:low), then every field, tab-separated,
// after a heading line of the field names. The file is opened read-only and
// shared; a damaged file gives the engine's message and exit status 1.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"
#include "storage/qbtbdata.h"
#include "qbtool_table.h"
#include "qbtool_value.h"

namespace {

struct TDumpArgs {
  std::string file;
  std::optional<uint64_t> limit;
};

bool ParseCount(const char* text, uint64_t& value) {
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  return ec == std::errc() && ptr == end && ptr != text;
}

bool ParseArgs(int argc, char** argv, TDumpArgs& args) {
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    uint64_t n = 0;
    if (arg == "--limit" && i + 1 < argc && ParseCount(argv[i + 1], n)) {
      args.limit = n;
      ++i;
    } else if (arg.rfind("--limit=", 0) == 0 && ParseCount(argv[i] + 8, n)) {
      args.limit = n;
    } else if (args.file.empty() && !arg.empty() && arg[0] != '-') {
      args.file = arg;
    } else {
      return false;
    }
  }
  return !args.file.empty();
}

int Dump(const TDumpArgs& args) {
  TQbtoolTable table(args.file);
  const TqbServerDataDict& d = table.Dictionary();
  TbtdFileInfo* info = table.Info();
  const TqbRecordGeometry g = QBTblHlpRecordGeometry(info);
  if (d.RecordLength() != g.RecordLength)
    RaiseEngineError(QBServerStrings(), QB_ERR_HEADER_CORRUPT, {info->Name});

  std::string line = "#ref";
  for (int32_t f = 0; f < d.FieldCount(); ++f) line += "\t" + d.FieldName(f);
  std::printf("%s\n", line.c_str());

  // No file holds more records than its blocks have slots; a walk that
  // finds more goes round a damaged chain.
  const uint64_t slots = static_cast<uint64_t>(info->UsedBlocks) * static_cast<uint64_t>(g.RecordsPerBlock);
  std::vector<uint8_t> record(static_cast<size_t>(g.RecordLength));
  TqbInt64 ref{};
  for (uint64_t count = 0; !args.limit || count < *args.limit; ++count) {
    QBTblNextRecord(info, table.Trans(), ref, ref, record.data());
    if (ref.AsU64() == 0) break;
    if (count >= slots)
      RaiseEngineError(QBServerStrings(), QB_ERR_BAD_DATA_BLOCK,
                       {info->Name, static_cast<int64_t>(ref.AsU64() >> g.Log2BlockSize)});
    line = QbtoolInt64Text(ref);
    for (int32_t f = 0; f < d.FieldCount(); ++f) line += "\t" + QbtoolFieldText(d, f, record.data());
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

}  // namespace

int QbtoolDump(int argc, char** argv) {
  TDumpArgs args;
  if (!ParseArgs(argc, argv, args)) {
    std::fprintf(stderr, "Usage: qbtool dump FILE [--limit N]\n");
    return 2;
  }
  return QbtoolRunGuarded([&] { return Dump(args); });
}
