#pragma once
// Monitors and extenders: outside objects that may watch the engine. A
// monitor registers with the engine and declares interest in classes of
// server objects; for each new object of such a class it may supply an
// extender, which the engine then notifies of numbered actions before and
// after its work. Nothing in this system registers a monitor, so every walk
// below finds an empty list and answers 0 at once.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/qbresult.h"
#include "engine/qblleng_state.h"
#include "engine/qblleng_types.h"

// The numbered actions extenders hear about.
enum TqbEngineAction : uint8_t {
  qbeaRecordGet = 0, qbeaRecordGetDone = 1,
  qbeaInsert = 2, qbeaInsertDone = 3, qbeaInsertUndo = 4,
  qbeaModify = 5, qbeaModifyDone = 6, qbeaModifyUndo = 7,
  qbeaDelete = 8, qbeaDeleteDone = 9, qbeaDeleteUndo = 10,
  qbeaRead = 11,
  qbeaTableRename = 12, qbeaTableRenameUndo = 13,
  qbeaTableDelete = 14, qbeaTableDeleteUndo = 15,
  qbeaTableBuild = 16, qbeaTableBuildUndo = 17,
  qbeaRestructure = 18, qbeaRestructureUndo = 19,
  qbeaPack = 20, qbeaPackUndo = 21,
  qbeaAddIndex = 22, qbeaAddIndexUndo = 23,
  qbeaReindex = 24, qbeaReindexUndo = 25,
  qbeaTableLock = 26, qbeaTableLockDone = 27, qbeaTableLockUndo = 28,
  qbeaAliasRead = 29,
  qbeaAliasChange = 32, qbeaAliasChangeUndo = 33,
  qbeaAliasAdd = 34, qbeaAliasAddUndo = 35,
  qbeaTransStarted = 38,
  qbeaCommit = 39, qbeaCommitDone = 40,
  qbeaRollback = 41, qbeaRollbackDone = 42,
  qbeaCursorFree = 43,
  qbeaBlobCreate = 44, qbeaBlobCreateDone = 45, qbeaBlobCreateUndo = 46,
  qbeaBlobRead = 47, qbeaBlobReadDone = 48, qbeaBlobReadUndo = 49,
  qbeaBlobWrite = 50, qbeaBlobWriteDone = 51, qbeaBlobWriteUndo = 52,
  qbeaBlobDelete = 53, qbeaBlobDeleteDone = 54, qbeaBlobDeleteUndo = 55,
  qbeaBlobTruncate = 56, qbeaBlobTruncateDone = 57, qbeaBlobTruncateUndo = 58,
  qbeaBlobLength = 59, qbeaBlobLengthDone = 60, qbeaBlobLengthUndo = 61,
  qbeaBlobFree = 62, qbeaBlobFreeDone = 63, qbeaBlobFreeUndo = 64,
  qbeaFileBlobAdd = 65, qbeaFileBlobAddDone = 66, qbeaFileBlobAddUndo = 67,
  qbeaBlobLink = 68, qbeaBlobLinkDone = 69, qbeaBlobLinkUndo = 70,
  qbeaClientFree = 71,
  qbeaClientAdd = 72,
  qbeaNoUndo = 73,  // as an undo action: no undo, the walk goes on
  qbeaNone = 255,   // as an undo action: a refusal stops the walk, nobody hears an undo
};

class TqbBaseEngineExtender {
 public:
  virtual ~TqbBaseEngineExtender() = default;
  // The actions this extender hears; empty means all.
  std::set<uint8_t> Actions;
  virtual TqbResultCode Notify(TqbEngineAction action) = 0;
  bool Hears(TqbEngineAction action) const { return Actions.empty() || Actions.count(action) != 0; }
};

// The extenders of one server object, owned by it.
class TqbExtenderList {
 public:
  bool Empty() const { return items_.empty(); }
  void Add(std::unique_ptr<TqbBaseEngineExtender> extender) { items_.push_back(std::move(extender)); }
  // Walks the extenders that hear `action`; the first non-zero answer stops
  // the walk, the ones already called hear `undo` and that answer is
  // returned. With undo qbeaNoUndo the walk goes on to the end and the first
  // refusal is returned (callers that ignore answers drop it).
  TqbResultCode Notify(TqbEngineAction action, TqbEngineAction undo) const {
    if (items_.empty()) return 0;
    return NotifyAll(action, undo);
  }

 private:
  TqbResultCode NotifyAll(TqbEngineAction action, TqbEngineAction undo) const;
  std::vector<std::unique_ptr<TqbBaseEngineExtender>> items_;
};

class TqbBaseEngineMonitor {
 public:
  virtual ~TqbBaseEngineMonitor() = default;
  virtual std::string ClassName() const { return "TqbBaseEngineMonitor"; }
  // An extender for a new server object of a class it is interested in, or
  // none.
  virtual std::unique_ptr<TqbBaseEngineExtender> Interested(TqbServerObjectClass objectClass,
                                                            uint32_t handle) = 0;
  virtual void EngineStateChanged(TqbEngineState state) {}
};
