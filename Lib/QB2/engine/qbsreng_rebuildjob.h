#pragma once
// The state of one running rebuild, shared by the units that start and run
// the engine's rebuilds.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/qbsrcur.h"
#include "engine/qbsreng.h"
#include "engine/qbsrfold.h"
#include "engine/qbsrobj.h"

// One running rebuild, owned by its thread (by the starting request until
// the thread runs). The private database has a client lock of its own, so
// the copy never waits for the client's requests; it is in no registry, so
// no close or garbage collection of the client reaches it.
struct TqbServerEngine::TRebuildJob {
  TqbRebuildID ID = 0;
  std::string TableName;
  std::string NewName;  // the new table's temporary name, once built
  TqbSrFolder* Folder = nullptr;  // one reference, released at the end
  std::shared_ptr<TqbSrDatabase> Database;
  std::shared_ptr<TqbSrCursor> Source, Destination;
  TqbServerDataDict Dictionary;  // the source's, copied
  int32_t Read = 0, Written = 0;
};

