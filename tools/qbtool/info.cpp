// qbtool info FILE: the file header's fields and the table's dictionary
// (files, fields, indexes) as readable tables. The file is opened read-only
// and shared; a damaged file gives the engine's message and exit status 1.
#include <cstdio>
#include <string>
#include <vector>

#include "storage/qbtbbase_block.h"
#include "qbtool_args.h"
#include "qbtool_columns.h"
#include "qbtool_engine.h"
#include "qbtool_schema.h"
#include "storage/qbtbstrm_memory.h"
#include "qbtool_table.h"
#include "qbtool_value.h"

namespace {

// One header value to show: its label, its byte offset in the header and its width.
struct THeaderField {
  const char* name;
  int offset;
  bool wide;  // a 64-bit reference
};

// Listed in print order; the entries marked wide are read as 64-bit values and the rest as 32-bit.
const THeaderField kHeaderFields[] = {
    {"BlockSize", QB_FH_BlockSize, false},
    {"IsEncrypted", QB_FH_IsEncrypted, false},
    {"Log2BlockSize", QB_FH_Log2BlockSize, false},
    {"UsedBlocks", QB_FH_UsedBlocks, false},
    {"FreeBlockCount", QB_FH_FreeBlockCount, false},
    {"FirstFreeBlock", QB_FH_FirstFreeBlock, false},
    {"RecordCount", QB_FH_RecordCount, false},
    {"DeletedRecordCount", QB_FH_DeletedRecordCount, false},
    {"FirstDeletedRecord", QB_FH_FirstDeletedRecord, true},
    {"RecordLength", QB_FH_RecordLength, false},
    {"SlotLength", QB_FH_SlotLength, false},
    {"RecordsPerBlock", QB_FH_RecordsPerBlock, false},
    {"FirstDataBlock", QB_FH_FirstDataBlock, false},
    {"LastDataBlock", QB_FH_LastDataBlock, false},
    {"BLOBCount", QB_FH_BLOBCount, false},
    {"FirstFreeBLOBSegment", QB_FH_FirstFreeBLOBSegment, true},
    {"LastFreeBLOBSegment", QB_FH_LastFreeBLOBSegment, true},
    {"AutoIncValue", QB_FH_AutoIncValue, false},
    {"IndexCount", QB_FH_IndexCount, false},
    {"HasSequentialIndex", QB_FH_HasSequentialIndex, false},
    {"IndexHeaderBlock", QB_FH_IndexHeaderBlock, false},
    {"FieldCount", QB_FH_FieldCount, false},
    {"DictionaryBlock", QB_FH_DictionaryBlock, false},
    {"EngineVersion", QB_FH_EngineVersion, false},
};

// Any type byte outside the three known ones shows as "?", so a damaged dictionary still prints.
const char* FileTypeName(uint8_t type) {
  switch (type) {
    case qbftData: return "data";
    case qbftIndex: return "index";
    case qbftBLOB: return "BLOB";
    default: return "?";
  }
}

// The block header's signature and LSN come first, read at the QB_BH_ offsets, then the QB_FH_
// fields. The signature prints as eight hex digits, so 255 prints as 0x000000FF.
void PrintHeader(const std::vector<uint8_t>& header) {
  std::printf("Header\n");
  TQbtoolColumns columns({"Field", "Value"});
  char signature[32];
  std::snprintf(signature, sizeof signature, "0x%08X", QBGetUInt32(header.data(), QB_BH_Signature));
  columns.Add({"Signature", signature});
  columns.Add({"LSN", std::to_string(QBGetUInt32(header.data(), QB_BH_LSN))});
  for (const THeaderField& f : kHeaderFields)
    columns.Add({f.name, f.wide ? QbtoolInt64Text(QBGetInt64(header.data(), f.offset))
                                : std::to_string(QBGetInt32(header.data(), f.offset))});
  columns.Print(stdout);
}

void PrintFiles(const TqbDataDictionary& d) {
  std::printf("\nFiles\n");
  TQbtoolColumns columns({"No", "Type", "Ext", "BlockSize", "Description"});
  // A file's number is its position in the dictionary's list of files.
  for (int32_t i = 0; i < d.FileCount(); ++i) {
    const TqbFileDescriptor& f = d.File(i);
    columns.Add({std::to_string(i), FileTypeName(f.FileType), f.Extension,
                 std::to_string(f.BlockSize), f.Description});
  }
  columns.Print(stdout);
}

void PrintFields(const TqbDataDictionary& d) {
  // FieldsLength is shown as the offset where the null bits start after the field data.
  std::printf("\nFields (record length %d, null bits at offset %d)\n", d.RecordLength(),
              d.FieldsLength());
  TQbtoolColumns columns(
      {"No", "Name", "Type", "Units", "Decimals", "Offset", "Length", "Required", "Description"});
  for (int32_t i = 0; i < d.FieldCount(); ++i) {
    const TqbFieldDescriptor& f = d.Field(i);
    columns.Add({std::to_string(i), f.Name, QBFieldTypeName(f.FieldType), std::to_string(f.Units),
                 std::to_string(f.Decimals), std::to_string(f.Offset), std::to_string(f.Length),
                 f.Required ? "yes" : "no", f.Description});
  }
  columns.Print(stdout);
}

// Index 0 is shown as the record reference and a user-defined index as such. Otherwise the key
// fields are joined with ", ", each followed by its helper name in parentheses when it has one. A
// field number outside the table prints as "#N": with 4 fields, numbers 2 and 5 give "NAME2, #5".
std::string IndexFields(const TqbDataDictionary& d, const TqbIndexDescriptor& index) {
  if (index.Number == 0) return "(record reference)";
  if (index.IsUserDefined()) return "(user-defined key)";
  std::string text;
  for (int32_t k = 0; k < index.FieldCount; ++k) {
    if (k) text += ", ";
    const int32_t field = index.FieldNumbers[static_cast<size_t>(k)];
    text += field >= 0 && field < d.FieldCount() ? d.FieldName(field) : "#" + std::to_string(field);
    const std::string& helper = index.HelperNames[static_cast<size_t>(k)];
    if (!helper.empty()) text += " (" + helper + ")";
  }
  return text;
}

void PrintIndexes(const TqbDataDictionary& d) {
  std::printf("\nIndexes\n");
  TQbtoolColumns columns({"No", "Name", "File", "KeyLength", "Flags", "Fields"});
  for (int32_t i = 0; i < d.IndexCount(); ++i) {
    const TqbIndexDescriptor& x = d.Index(i);
    // Three parts joined by commas, for example "unique,asc,nocase".
    std::string flags = x.AllowDups ? "dups" : "unique";
    flags += x.Ascend ? ",asc" : ",desc";
    flags += x.CaseInsensitive ? ",nocase" : ",case";
    columns.Add({std::to_string(i), x.Name, std::to_string(x.FileNumber),
                 std::to_string(x.KeyLength), flags, IndexFields(d, x)});
  }
  columns.Print(stdout);
}

}  // namespace

namespace {

const char kUsage[] =
    "Usage: qbtool info [--schema] FILE\n"
    "Shows a table file's header and dictionary. With --schema, prints the table's\n"
    "description as JSON instead, in the form \"qbtool create --schema\" reads.\n";

// The description as the engine hands it to a client.
int PrintSchema(const std::string& path) {
  // The dictionary is read through the engine in an inner scope, so the engine and its stream are
  // gone before TQbtoolTable opens the file again for its header.
  TqbServerDataDict dictionary;
  {
    TQbtoolEngine engine;
    const TQbtoolTablePath where = QbtoolSplitTablePath(path);
    const TqbDatabaseID database = engine.OpenFolder(where.Folder, true);
    TqbMemoryStream stream;
    QbtoolCheck(engine.Engine().TableGetDictionary(database, where.Name, false, stream));
    // Rewinds the stream, which the engine has just written, so that reading starts at its
    // beginning.
    stream.Seek(0);
    dictionary.ReadFromStream(stream);
  }
  // The block size is the file's, from its header.
  const TQbtoolTable table(path);
  // The block size comes from the file's header, not from the dictionary read above.
  std::fputs(QbtoolDictionaryToSchema(dictionary, table.Info()->BlockSize).c_str(), stdout);
  return 0;
}

}  // namespace

// Exactly one positional argument. With --schema the JSON is printed; otherwise a summary line is
// followed by the header, files, fields and indexes, in that order.
int QbtoolInfo(int argc, char** argv) {
  const TQbtoolArgs args(argc, argv, {}, {"--schema"});
  if (int rc = QbtoolUsageExit(args, kUsage, 1, 1); rc >= 0) return rc;
  const std::string path = args.Positional()[0];
  if (args.Has("--schema")) return QbtoolRunGuarded([&] { return PrintSchema(path); });
  return QbtoolRunGuarded([&] {
    TQbtoolTable table(path);
    const TqbServerDataDict& d = table.Dictionary();
    std::printf("File %s\n", table.Info()->Name.c_str());
    std::printf("Table %s, %d fields, %d indexes, %d files%s\n\n", d.BaseName().c_str(),
                d.FieldCount(), d.IndexCount(), d.FileCount(), d.IsEncrypted() ? ", encrypted" : "");
    PrintHeader(table.Header());
    PrintFiles(d);
    PrintFields(d);
    PrintIndexes(d);
    return 0;
  });
}
