#pragma once
// The state of one running rebuild, shared by the units that start and run
// the engine's rebuilds, and the helpers they share for the new tables a
// pack or restructure builds beside the old one.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/qbsrcur.h"
#include "engine/qbsreng.h"
#include "engine/qbsrfold.h"
#include "engine/qbsrobj.h"
#include "storage/qbtbleftover.h"

class TqbBufferManager;
class TqbRecordConverter;

// One running rebuild, owned by its thread (by the starting request until
// the thread runs). The private database has a client lock of its own, so
// the copy never waits for the client's requests; it is in no registry, so
// no close or garbage collection of the client reaches it.
struct TqbServerEngine::TRebuildJob {
  TqbRebuildID ID = 0;
  std::string TableName;
  std::string NewName;  // the new table's temporary name, once built
  // The new table's file extensions (they differ from the old table's
  // after a restructure), set with NewName.
  std::vector<std::string> NewExtensions;
  TqbSrFolder* Folder = nullptr;  // one reference, released at the end
  std::shared_ptr<TqbSrDatabase> Database;
  std::shared_ptr<TqbSrCursor> Source, Destination;
  TqbServerDataDict Dictionary;  // the source's, copied
  // A restructure's record conversion; null for a pack.
  std::shared_ptr<TqbRecordConverter> Converter;
  int32_t Read = 0, Written = 0;
  // Keeps the next use of the folder by another process from taking the
  // new table for a leftover, from choosing its name until the swap or
  // its removal.
  std::unique_ptr<TqbTempTableHold> TempHold;
};

// The file extensions of a table with this dictionary, data file first.
std::vector<std::string> QBRebuildFileExtensions(const TqbDataDictionary& dictionary);

// The new table is the rebuild's alone until the swap, which syncs its
// files and the folder before it takes the table's name; a failure deletes
// it. So its commits skip the journal and the syncs.
void QBRebuildMarkFilesPrivate(TqbSrTable& table);

// Builds a rebuild's new table files in a transaction of the folder that
// belongs to no database. They are private from the start: nothing is
// journaled or synced, so a failed commit has nothing on disk to put back,
// and the files go whatever happened.
void QBRebuildBuildTableFiles(TqbSrFolder& folder, TqbBufferManager* bufferManager, const std::string& name,
                              bool forServer, const TqbServerDataDict& dictionary, bool encrypt);

// How a rebuild starts: the index its source cursor goes along, what is
// made ready once its status exists (the new table of a pack, the table
// lock of a reindex), and the procedure its thread runs.
struct TqbServerEngine::TRebuildStart {
  std::string IndexName;
  int32_t IndexNumber = 0;
  std::function<void(TRebuildJob&)> Prepare;
  void (TqbServerEngine::*Run)(TRebuildJob&, const std::atomic<bool>&) = nullptr;
};
