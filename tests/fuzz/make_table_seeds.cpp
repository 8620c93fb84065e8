// Writes the table files of the table-file fuzz target's seed corpus into
// the folder given: small tables made with the storage routines, so that the
// fuzzer starts from files whose every structure is sound (records with
// nulls and deleted slots, the sequential index, a composite descending
// index, a case-insensitive one, BLOBs) and mutates from there.
// The dictionaries' streams go to the second folder, as seeds of the
// dictionary-stream target. With a third folder, tables whose indexes and
// BLOBs live in files of their own are made through the engine and written
// there as the split target's inputs (each file but the last preceded by
// its 32-bit little-endian length). With a fourth folder, journals that real
// commits left (stopped at their first table write, as a crash stops them)
// are written there with the table they name, as the journal target's
// inputs (the journal preceded by its 32-bit little-endian length). The
// journal seeds named plain-* are of the layout without record checks, which
// no commit writes any more but recovery still replays: they stay in the
// corpus as they are.
//   make_table_seeds tests/fuzz/corpus/table_file_fuzz tests/fuzz/corpus/dict_stream_fuzz \
//                    tests/fuzz/corpus/table_files_fuzz tests/fuzz/corpus/journal_recovery_fuzz
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"
#include "storage/qbfile.h"
#include "storage/qblldict_fieldtype.h"
#include "storage/qbsrbase.h"
#include "storage/qbsrjrnl.h"
#include "storage/qbtbbase_block.h"
#include "storage/qbtbblob.h"
#include "storage/qbtbdata.h"
#include "storage/qbtbindx.h"
#include "storage/qbtbstrm_memory.h"
#include "client_engine.h"
#include "engine/qbsreng.h"
#include "table_file.h"

namespace {

using table_test::CreateTableFile;
using table_test::TableFile;

TqbServerDataDict SeedDictionary(int32_t blockSize) {
  TqbServerDataDict d(blockSize);
  d.SetBaseName("SEED");
  d.AddField("Id", "", qbtAutoInc, 0, 0, false);
  d.AddField("Name", "", qbtShortString, 12, 0, true);
  d.AddField("Code", "", qbtNullString, 4, 0, false);
  d.AddField("Paid", "", qbtBoolean, 0, 0, false);
  d.AddField("Amount", "", qbtDouble, 0, 0, false);
  d.AddField("Memo", "", qbtBLOBMemo, 0, 0, false);
  const int32_t byName[] = {1};
  d.AddIndex("ByName", "", 0, 1, byName, nullptr, false, true, true);
  const int32_t byPaidAmount[] = {3, 4};
  d.AddIndex("ByPaidAmount", "", 0, 2, byPaidAmount, nullptr, true, false, false);
  return d;
}

// `records` records; every third one deleted again, every fifth with a memo.
void WriteSeed(const std::string& path, int32_t blockSize, int records, bool indexes) {
  TqbServerDataDict d = SeedDictionary(blockSize);
  CreateTableFile(path, d);
  d.BindIndexHelpers();
  TableFile table(path);
  table.Register();
  std::vector<TqbIndexData> ix(3);
  for (int32_t i = 0; i < 3; ++i) {
    ix[i].FileInfo = table.Info;
    ix[i].IndexNo = i;
    ix[i].CompareRoutine = i == 0 ? &QBKeyCompareRefs : &QBKeyCompareComposite;
    ix[i].CompareData.KeyLength = i == 0 ? 8 : d.IndexKeyLength(i);
    ix[i].CompareData.IndexNo = i;
    if (i > 0) {
      ix[i].CompareData.Dictionary = &d;
      ix[i].CompareData.Ascend = d.IndexAscend(i);
      ix[i].CompareData.CaseInsensitive = d.IndexCaseInsensitive(i);
    }
  }
  table.InTransaction([&](const TqbTransInfo* t) {
    if (indexes) {
      QBTblPrepareIndexes(table.Info, t);
      QBTblAddIndex(table.Info, t, 0, true, false, 8);
      QBTblAddIndex(table.Info, t, 1, false, false, d.IndexKeyLength(1));
      QBTblAddIndex(table.Info, t, 2, false, true, d.IndexKeyLength(2));
    }
    std::vector<uint8_t> rec(size_t(d.RecordLength()));
    std::vector<TqbInt64> refs, blobs;
    for (int32_t i = 0; i < records; ++i) {
      d.InitRecord(rec.data());
      d.SetRecordField(0, rec.data(), &i);
      const std::string name = std::string(1, char('A' + i % 7)) + (i % 2 ? "lpha" : "eta") + std::to_string(i);
      uint8_t shortString[13] = {uint8_t(std::min<size_t>(name.size(), 12))};
      std::memcpy(shortString + 1, name.data(), shortString[0]);
      d.SetRecordField(1, rec.data(), shortString);
      if (i % 4 != 0) {
        char code[5] = {char('a' + i % 26), '1', 0, 0, 0};
        d.SetRecordField(2, rec.data(), code);
      }
      uint8_t paid = i % 3 == 0;
      d.SetRecordField(3, rec.data(), &paid);
      if (i % 6 != 5) {
        double amount = (i - 10) * 1.25;
        d.SetRecordField(4, rec.data(), &amount);
      }
      TqbInt64 blob{};
      if (i % 5 == 0) {
        QBTblAddBLOB(table.Info, t, blob);
        const std::string text(size_t(40 + 97 * (i % 3)), char('a' + i % 26));
        QBTblUpdateBLOB(table.Info, t, blob, 0, int32_t(text.size()), text.data());
        const uint64_t number = blob.AsU64();
        d.SetRecordField(5, rec.data(), &number);
      }
      TqbInt64 ref;
      QBTblAddRecord(table.Info, t, ref, rec.data());
      refs.push_back(ref);
      blobs.push_back(blob);
      if (indexes) {
        QBTblInsertKey(ix[0], ref, t, nullptr);
        for (int32_t k = 1; k < 3; ++k) {
          std::vector<uint8_t> key(size_t(d.IndexKeyLength(k)));
          QBBuildCompositeKey(d, k, rec.data(), key.data());
          QBTblInsertKey(ix[k], ref, t, key.data());
        }
      }
    }
    // Deleted slots make the deleted chain; their keys go too.
    for (size_t i = 2; i < refs.size(); i += 3) {
      QBTblReadRecord(table.Info, t, refs[i], rec.data());
      if (indexes) {
        bool changed = false;
        QBTblDeleteKey(t, nullptr, refs[i], changed, ix[0]);
        for (int32_t k = 1; k < 3; ++k) {
          std::vector<uint8_t> key(size_t(d.IndexKeyLength(k)));
          QBBuildCompositeKey(d, k, rec.data(), key.data());
          QBTblDeleteKey(t, key.data(), refs[i], changed, ix[k]);
        }
      }
      if (blobs[i].AsU64() != 0) QBTblDeleteBLOB(table.Info, t, blobs[i]);
      QBTblDeleteRecord(table.Info, t, refs[i]);
    }
  });
  QBTblCommitBLOBSegments(table.Info);
}

void Check(TqbResultCode rc, const char* what) {
  if (rc != 0) throw std::runtime_error(std::string(what) + " failed with " + std::to_string(rc));
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One input of a target that splits its input into files: each part but the
// last preceded by its 32-bit little-endian length.
void WriteParts(const std::string& output, const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i + 1 < parts.size())
      for (int b = 0; b < 4; ++b) out.push_back(uint8_t(parts[i].size() >> (8 * b)));
    out.insert(out.end(), parts[i].begin(), parts[i].end());
  }
  std::ofstream file(output, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  if (!file.flush()) throw std::runtime_error("cannot write " + output);
}

// A table of the seed dictionary whose indexes live in an index file and
// whose BLOBs in a BLOB file, filled through the engine; `records` records,
// every fifth with a memo.
void WriteSplitSeed(const std::string& output, int records) {
  table_test::ClientEngine engine;
  TqbServerDataDict d = SeedDictionary(4096);
  d.ClearAll(false);
  d.SetBaseName("SPLIT");
  const int32_t ixFile = d.AddFile("Indexes", "IX", qbftIndex, 4096);
  d.AddFile("Memos", "BL", qbftBLOB, 4096);
  d.AddField("Id", "", qbtAutoInc, 0, 0, false);
  d.AddField("Name", "", qbtShortString, 12, 0, true);
  d.AddField("Paid", "", qbtBoolean, 0, 0, false);
  d.AddField("Memo", "", qbtBLOBMemo, 0, 0, false);
  const int32_t byName[] = {1};
  d.AddIndex("ByName", "", ixFile, 1, byName, nullptr, false, true, true);
  const int32_t byPaidName[] = {2, 1};
  d.AddIndex("ByPaidName", "", ixFile, 2, byPaidName, nullptr, true, false, false);
  engine.Build("SPLIT", d);

  TqbServerEngine& e = *engine.Engine;
  TqbClientID client = 0;
  uint32_t hash = 0;
  Check(e.ClientAdd(client, "seeds", "", 1000, hash), "ClientAdd");
  TqbDatabaseID db = 0;
  Check(e.DatabaseOpenNoAlias(client, engine.DataFolder(), TqbOpenMode::ReadWrite, TqbShareMode::Exclusive,
                              1000, db),
        "DatabaseOpenNoAlias");
  TqbCursorID c = 0;
  Check(e.TableOpen(db, "SPLIT", false, "", 0, TqbOpenMode::ReadWrite, TqbShareMode::Exclusive, 1000, c,
                    nullptr),
        "TableOpen");
  std::vector<uint8_t> rec(size_t(d.RecordLength()));
  for (int32_t i = 0; i < records; ++i) {
    d.InitRecord(rec.data());
    const std::string name = std::string(1, char('A' + i % 7)) + (i % 2 ? "lpha" : "eta") + std::to_string(i);
    uint8_t shortString[13] = {uint8_t(std::min<size_t>(name.size(), 12))};
    std::memcpy(shortString + 1, name.data(), shortString[0]);
    d.SetRecordField(1, rec.data(), shortString);
    uint8_t paid = i % 3 == 0;
    d.SetRecordField(2, rec.data(), &paid);
    TqbInt64 blob{};
    if (i % 5 == 0) {
      Check(e.BLOBCreate(c, blob), "BLOBCreate");
      const std::string text(size_t(40 + 97 * (i % 3)), char('a' + i % 26));
      Check(e.BLOBWrite(c, blob, 0, uint32_t(text.size()), text.data()), "BLOBWrite");
      const uint64_t number = blob.AsU64();
      d.SetRecordField(3, rec.data(), &number);
    }
    Check(e.RecordInsert(c, TqbLockType::NoLock, rec.data()), "RecordInsert");
    if (blob.AsU64() != 0) Check(e.BLOBFree(c, blob, false), "BLOBFree");
  }
  Check(e.CursorClose(c), "CursorClose");
  Check(e.DatabaseClose(db), "DatabaseClose");
  Check(e.ClientRemove(client), "ClientRemove");

  std::vector<std::vector<uint8_t>> files;
  for (const char* extension : {"QB2", "IX", "BL"})
    files.push_back(FileBytes(engine.DataFolder() + "/SPLIT." + extension));
  WriteParts(output, files);
}

// The journal a commit left when its first write to the table failed, read
// at that moment; the commit is then rolled back, so the table stays as it
// was before it.
std::string g_JournalPath;
std::vector<uint8_t> g_Journal;

int32_t StopAtFirstTableWrite(TbtdFileInfo* info, TqbInt64 offset, int32_t count, const void* buffer) {
  if (info->Name.size() > 4 && info->Name.compare(info->Name.size() - 4, 4, ".QB2") == 0) {
    if (g_Journal.empty()) g_Journal = FileBytes(g_JournalPath);
    RaiseEngineError(QBServerStrings(), 6, {info->Name, 5, "EIO"});
  }
  g_JournalPath = info->Name;
  return QBWriteFileAtPosix(info, offset, count, buffer);
}

// Seeds of the journal target: a table of the seed dictionary and the
// journal of a commit that changes its header and `blocks` of its blocks
// (with before images when `failSafe`), complete or cut back to incomplete.
// The incomplete one's table carries a block appended past its header's
// count, which removing the journal cuts off.
void WriteJournalSeeds(const std::string& output, const std::string& work, int32_t blocks, bool failSafe) {
  const std::string path = work + "/FUZZ.QB2";
  std::filesystem::remove(path);
  WriteSeed(path, 4096, 30, true);
  const std::vector<uint8_t> before = FileBytes(path);
  {
    TableFile table(path);
    table.Register();
    TqbBufferManager& manager = table.Manager();
    TqbSrTransaction trans;
    trans.LSN = 40;
    TqbTransInfo info;
    info.Transaction = &trans;
    if (failSafe) manager.StartTransaction(&trans, true, QBJournalName(work, &trans));
    const int32_t used = QBGetInt32(before.data(), QB_FH_UsedBlocks);
    for (int32_t n = 0; n <= blocks && n < used; ++n) {
      TqbReleaseMethod release;
      uint8_t* block = manager.GetBlock(table.Info, n, &info, true, release);
      // A byte past the headers every block kind has in common.
      block[n == 0 ? QB_FH_AutoIncValue : QB_BLOCK_HEADER_SIZE + 40] ^= 0x5A;
      release.Release(block);
    }
    g_Journal.clear();
    QBWriteFileAtPrim = StopAtFirstTableWrite;
    try {
      manager.CommitTransaction(&trans);
    } catch (const EqbException&) {
    }
    QBRestoreFilePrims();
    manager.RollbackTransaction(&trans);
  }
  if (g_Journal.empty()) throw std::runtime_error("the commit left no journal");
  const std::string stem = output + "/" + std::to_string(blocks) + (failSafe ? "-failsafe" : "");
  WriteParts(stem + "-complete", {g_Journal, before});
  std::vector<uint8_t> incomplete = g_Journal;
  QBSetUInt32(incomplete.data(), QB_JOURNAL_COMPLETE_OFFSET, 0);
  std::vector<uint8_t> grown = before;
  grown.resize(grown.size() + 4096, QB_BLOCK_FILL);
  WriteParts(stem + "-incomplete", {incomplete, grown});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr,
                 "usage: make_table_seeds TABLE-FOLDER DICTIONARY-FOLDER [SPLIT-TABLE-FOLDER [JOURNAL-FOLDER]]\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(argv[2]);
  for (int32_t blockSize : {4096, 8192}) {
    TqbServerDataDict d = SeedDictionary(blockSize);
    d.AddFile("Idx", "IX", qbftIndex, 8192);
    d.SetIsEncrypted(blockSize == 8192);
    TqbMemoryStream stream;
    d.WriteToStream(stream);
    const std::string path = std::string(argv[2]) + "/dictionary-" + std::to_string(blockSize);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 1;
    std::fwrite(stream.Data(), 1, stream.Size(), f);
    std::fclose(f);
  }
  struct Seed {
    const char* name;
    int32_t blockSize;
    int records;
    bool indexes;
  };
  for (const Seed& s : {Seed{"empty-4096", 4096, 0, false}, Seed{"few-4096", 4096, 6, true},
                        Seed{"many-4096", 4096, 30, true}, Seed{"noindex-8192", 8192, 25, false},
                        // Enough keys for index trees of two levels.
                        Seed{"deep-4096", 4096, 200, true}}) {
    // The storage routines want a table's extension; the seed file loses it.
    const std::string path = folder + "/" + s.name + ".QB2";
    WriteSeed(path, s.blockSize, s.records, s.indexes);
    std::filesystem::rename(path, folder + "/" + s.name);
  }
  if (argc >= 4) {
    std::filesystem::create_directories(argv[3]);
    try {
      WriteSplitSeed(std::string(argv[3]) + "/few", 6);
      WriteSplitSeed(std::string(argv[3]) + "/deep", 200);
      if (argc == 5) {
        std::filesystem::create_directories(argv[4]);
        table_test::ScratchFolder work;
        WriteJournalSeeds(argv[4], work.Path(), 2, false);
        WriteJournalSeeds(argv[4], work.Path(), 3, true);
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "make_table_seeds: %s\n", e.what());
      return 1;
    }
  }
  return 0;
}
