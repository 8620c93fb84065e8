#pragma once
// Test support for crash tests: a table with an Id index and a memo BLOB,
// a model of its contents, and a seeded plan of transactions (inserts,
// updates, deletes, BLOB writes and index changes) that a worker applies to
// the table and a checker applies to the model alone. The same model and
// seed always give the same plan, so a checker knows the state before and
// after every commit of a worker without talking to it.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "storage/qbfile.h"
#include "storage/qbsrbase.h"
#include "storage/qbtbblob.h"
#include "storage/qbtbblob_segmgr.h"
#include "storage/qbtbcheck.h"
#include "storage/qbtbdata.h"
#include "storage/qbtbindx.h"
#include "storage/qbtbswap.h"
#include "storage/qblldict_key.h"
#include "table_file.h"

namespace crash_test {

struct TqbRow {
  int32_t Value = 0;
  std::string Memo;
  bool operator==(const TqbRow&) const = default;
};
using TqbModel = std::map<int32_t, TqbRow>;

enum class TqbOpKind { Insert, Update, Delete };
struct TqbOp {
  TqbOpKind Kind;
  int32_t Id;
  TqbRow Row;
};
using TqbPlan = std::vector<std::vector<TqbOp>>;  // transactions of operations

inline TqbServerDataDict CrashDictionary() {
  TqbServerDataDict d(4096);
  d.SetBaseName("CRASH");
  d.AddField("Id", "", qbtInt32, 0, 0, false);
  d.AddField("Value", "", qbtInt32, 0, 0, false);
  d.AddField("Memo", "", qbtBLOBMemo, 0, 0, false);
  const int32_t fields[1] = {0};
  d.AddIndex("ById", "", 0, 1, fields, nullptr, false, true, false);
  return d;
}

// Applies a transaction's operations to a model.
inline void ApplyToModel(TqbModel& model, const std::vector<TqbOp>& ops) {
  for (const TqbOp& op : ops) {
    if (op.Kind == TqbOpKind::Delete) model.erase(op.Id);
    else model[op.Id] = op.Row;
  }
}

// `transactions` transactions of 1..5 operations each, drawn from `seed`
// and the model they start from. Memos run from empty to several blocks.
inline TqbPlan MakePlan(TqbModel model, uint32_t seed, int transactions) {
  std::mt19937 rng(seed);
  TqbPlan plan;
  for (int t = 0; t < transactions; ++t) {
    std::vector<TqbOp> ops;
    const int count = 1 + static_cast<int>(rng() % 5);
    for (int i = 0; i < count; ++i) {
      const uint32_t pick = rng() % 10;
      TqbOp op{TqbOpKind::Insert, 0, {}};
      if (model.empty() || pick < 4 || (pick < 6 && model.size() < 20)) {
        do op.Id = static_cast<int32_t>(rng() % 100000);
        while (model.count(op.Id));
      } else {
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        op.Id = it->first;
        op.Kind = pick < 8 ? TqbOpKind::Update : TqbOpKind::Delete;
      }
      if (op.Kind != TqbOpKind::Delete) {
        op.Row.Value = static_cast<int32_t>(rng());
        // Mostly short memos, some of several blocks, a few long enough
        // that their new blocks skip the journal.
        const uint32_t size = rng() % 16;
        const size_t length = size == 0   ? 70000 + rng() % 60000
                              : size < 4 ? rng() % 20000
                                         : rng() % 300;
        op.Row.Memo.resize(length);
        const char base = static_cast<char>('a' + rng() % 26);
        for (size_t k = 0; k < length; ++k) op.Row.Memo[k] = static_cast<char>(base + k % 7);
      }
      ApplyToModel(model, {op});
      ops.push_back(std::move(op));
    }
    plan.push_back(std::move(ops));
  }
  return plan;
}

// The table file with its own buffer manager; transactions carry LSNs above
// every LSN on disk, as a transaction manager that scans the headers gives.
class TqbCrashTable {
 public:
  explicit TqbCrashTable(const std::string& path) : Path_(path), Dict_(CrashDictionary()) {
    Dict_.CheckValid();
    Dict_.BindIndexHelpers();
    Table_ = std::make_unique<table_test::TableFile>(path);
    Table_->Register();
    Refs_ = table_test::RefsIndex(Table_->Info);
    Keys_ = table_test::KeysIndex(Table_->Info, Dict_, 1);
    Reading([&](const TqbTransInfo* t) {
      TqbReleaseMethod release;
      uint8_t* header = QBBMGetBlock(Table_->Info, t, 0, false, release);
      LSN_ = QBGetUInt32(header, QB_BH_LSN);
      release.Release(header);
    });
  }

  // A new table file with its two indexes and no records.
  static void Create(const std::string& path) {
    TqbServerDataDict d = CrashDictionary();
    table_test::CreateTableFile(path, d);
    TqbCrashTable table(path);
    table.Commit([&](const TqbTransInfo* t) {
      QBTblPrepareIndexes(table.Info(), t);
      QBTblAddIndex(table.Info(), t, 0, true, false, 8);
      QBTblAddIndex(table.Info(), t, 1, false, false, table.Dict_.IndexKeyLength(1));
    });
  }

  TbtdFileInfo* Info() const { return Table_->Info; }
  TqbBufferManager& Manager() { return Table_->Manager(); }

  // The model as the table holds it; refs by Id are remembered for changes.
  TqbModel Read() {
    TqbModel model;
    Refs.clear();
    Reading([&](const TqbTransInfo* t) {
      std::vector<uint8_t> rec(static_cast<size_t>(Dict_.RecordLength()));
      TqbInt64 ref;
      for (QBTblNextRecord(Info(), t, {}, ref, rec.data()); ref.AsU64() != 0;
           QBTblNextRecord(Info(), t, ref, ref, rec.data())) {
        int32_t id = 0;
        TqbRow row;
        TqbInt64 blob;
        bool isNull = false;
        Dict_.GetRecordField(0, rec.data(), isNull, &id);
        Dict_.GetRecordField(1, rec.data(), isNull, &row.Value);
        Dict_.GetRecordField(2, rec.data(), isNull, &blob);
        TqbResultCode code = 0;
        const int32_t length = QBTblGetBLOBLength(Info(), t, blob, code);
        row.Memo.resize(static_cast<size_t>(length));
        int32_t got = 0;
        if (length > 0)
          QBTblReadBLOB(Info(), t, blob, 0, length, nullptr, nullptr, got, row.Memo.data(), code);
        model[id] = row;
        Refs[id] = {ref, blob};
      }
    });
    return model;
  }

  // Applies one planned transaction and commits it; `beforeCommit` runs
  // between the changes and the commit.
  void Apply(const std::vector<TqbOp>& ops, const std::function<void()>& beforeCommit = {}) {
    Commit(
        [&](const TqbTransInfo* t) {
          for (const TqbOp& op : ops) ApplyOp(t, op);
        },
        beforeCommit);
  }

  void Commit(const std::function<void(const TqbTransInfo*)>& body,
              const std::function<void()>& beforeCommit = {}) {
    TqbSrTransaction trans;
    trans.LSN = ++LSN_;
    TqbTransInfo info;
    info.Transaction = &trans;
    try {
      body(&info);
      if (beforeCommit) beforeCommit();
      Manager().CommitTransaction(&trans);
    } catch (...) {
      Manager().RollbackTransaction(&trans);
      QBTblRollbackBLOBSegments(Info());
      throw;
    }
    QBTblCommitBLOBSegments(Info());
  }

  std::map<int32_t, std::pair<TqbInt64, TqbInt64>> Refs;  // Id -> record, BLOB

 private:
  void Reading(const std::function<void(const TqbTransInfo*)>& body) { Table_->Reading(body); }

  std::vector<uint8_t> Record(int32_t id, const TqbRow& row, TqbInt64 blob) const {
    std::vector<uint8_t> rec(static_cast<size_t>(Dict_.RecordLength()));
    Dict_.InitRecord(rec.data());
    Dict_.SetRecordField(0, rec.data(), &id);
    Dict_.SetRecordField(1, rec.data(), &row.Value);
    Dict_.SetRecordField(2, rec.data(), &blob);
    return rec;
  }
  std::vector<uint8_t> Key(const std::vector<uint8_t>& rec) const {
    std::vector<uint8_t> key(static_cast<size_t>(Dict_.IndexKeyLength(1)));
    QBBuildCompositeKey(Dict_, 1, rec.data(), key.data());
    return key;
  }
  void WriteMemo(const TqbTransInfo* t, TqbInt64 blob, const std::string& memo) {
    QBTblTruncateBLOB(Info(), t, blob, 0);
    if (!memo.empty())
      QBTblUpdateBLOB(Info(), t, blob, 0, static_cast<int32_t>(memo.size()), memo.data());
  }
  void ApplyOp(const TqbTransInfo* t, const TqbOp& op) {
    if (op.Kind == TqbOpKind::Insert) {
      TqbInt64 blob, ref;
      QBTblAddBLOB(Info(), t, blob);
      WriteMemo(t, blob, op.Row.Memo);
      const std::vector<uint8_t> rec = Record(op.Id, op.Row, blob);
      QBTblAddRecord(Info(), t, ref, rec.data());
      QBTblInsertKey(Refs_, ref, t, nullptr);
      QBTblInsertKey(Keys_, ref, t, Key(rec).data());
      Refs[op.Id] = {ref, blob};
      return;
    }
    const auto [ref, blob] = Refs.at(op.Id);
    const std::vector<uint8_t> rec = Record(op.Id, op.Row, blob);
    if (op.Kind == TqbOpKind::Update) {
      WriteMemo(t, blob, op.Row.Memo);
      QBTblUpdateRecord(Info(), t, ref, rec.data());
      return;
    }
    bool changed = false;
    QBTblDeleteKey(t, nullptr, ref, changed, Refs_);
    QBTblDeleteKey(t, Key(rec).data(), ref, changed, Keys_);
    QBTblDeleteBLOB(Info(), t, blob);
    QBTblDeleteRecord(Info(), t, ref);
    Refs.erase(op.Id);
  }

  std::string Path_;
  TqbServerDataDict Dict_;
  std::unique_ptr<table_test::TableFile> Table_;
  TqbIndexData Refs_, Keys_;
  uint32_t LSN_ = 0;
};

// The problems `qbtool check` would print for the file ("ok" when none).
inline std::string CheckFile(const std::string& path) {
  std::string out;
  for (const TqbCheckProblem& p : QBTblCheckTableFile(path)) out += QBFormatCheckProblem(p) + "\n";
  return out.empty() ? "ok" : out;
}

inline std::vector<std::string> JournalsIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".QB$") names.push_back(entry.path().filename().string());
  return names;
}

// File operations (and the steps of a table swap) counted in a worker
// process while a commit runs: the process kills itself with SIGKILL just
// before the Left-th one.
struct TqbKillSwitch {
  static inline bool Counting = false;
  static inline int Left = 0;
  static inline int Counted = 0;  // operations seen while counting
  static void Tick() {
    if (!Counting) return;
    ++Counted;
    if (--Left == 0) ::kill(::getpid(), SIGKILL);
  }
  static int32_t Write(TbtdFileInfo* f, TqbInt64 offset, int32_t count, const void* buffer) {
    Tick();
    return QBWriteFileAtPosix(f, offset, count, buffer);
  }
  static void Flush(TbtdFileInfo* f) {
    Tick();
    QBFlushFilePosix(f);
  }
  static void Cut(TbtdFileInfo* f, TqbInt64 offset) {
    Tick();
    QBSetEOFPosix(f, offset);
  }
  static void FlushFolder(const std::string& folder) {
    Tick();
    QBFlushFolderPosix(folder);
  }
  // Each rename, delete and intent write of a table swap.
  static void SwapStep(int32_t) { Tick(); }
  // killAt 0 (or less): count without killing.
  static void Install(int killAt) {
    Left = killAt;
    Counted = 0;
    QBWriteFileAtPrim = &Write;
    QBFlushFilePrim = &Flush;
    QBSetEOFPrim = &Cut;
    QBFlushFolderPrim = &FlushFolder;
    QBTblSwapStepHook = &SwapStep;
  }
};

// A count of rounds: the environment variable `name` when set, else `fallback`,
// so that a longer run needs no rebuild.
inline int RoundsFromEnvironment(const char* name, int fallback) {
  const char* env = std::getenv(name);
  return env ? std::atoi(env) : fallback;
}

// What the next open finds after a run of `plan` from `model` that was cut
// short (or not) in commit `last`: the open recovers, no journal may be left,
// the file must check "ok", and the table must hold the state before commit
// `last` or after it (only after when nothing cut the run short). Problem is
// empty when all of that holds.
struct TqbRecoveryOutcome {
  TqbModel Found;
  bool AtNew = false;
  std::string Problem;
};

inline TqbRecoveryOutcome RecoverAndCompare(const std::string& folder, const std::string& path,
                                            const TqbModel& model, const TqbPlan& plan,
                                            int32_t last, bool interrupted) {
  TqbModel before = model;
  for (int32_t k = 0; k < last; ++k) ApplyToModel(before, plan[static_cast<size_t>(k)]);
  TqbModel after = before;
  if (last >= 0) ApplyToModel(after, plan[static_cast<size_t>(last)]);

  TqbRecoveryOutcome outcome;
  {
    TqbCrashTable table(path);  // the open recovers
    outcome.Found = table.Read();
  }
  outcome.AtNew = outcome.Found == after;
  if (!JournalsIn(folder).empty())
    outcome.Problem = "a journal is left";
  else if (const std::string check = CheckFile(path); check != "ok")
    outcome.Problem = check;
  else if (!outcome.AtNew && !(interrupted && outcome.Found == before))
    outcome.Problem = "neither the state before nor after commit " + std::to_string(last);
  return outcome;
}

}  // namespace crash_test
