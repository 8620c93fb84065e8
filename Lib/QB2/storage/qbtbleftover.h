#pragma once
// Temporary tables that a killed process left in a folder: the new table of
// a pack, restructure or empty ("_PACK<n>", "_REST<n>", "_EMPTY<n>") and a
// saved old table ("_PACKSV<n>") that no swap intent names any more. Each
// can be as large as its table, and nothing else ever removes it.
//
// Two processes may use one folder (qbtool while the program runs), so a
// temporary table is removed only when no live process can still need it:
// - every process that builds temporary tables in a folder holds a shared
//   flock on the folder itself (TqbTempTableHold) from choosing a temporary
//   name until its table is swapped in or deleted; the removal takes the
//   exclusive flock without waiting, and does nothing while anyone holds
//   the shared one (so the windows in which a new table is closed but not
//   yet named by an intent, or named but not yet created, are covered);
// - a table whose data file is open in any engine (which holds an exclusive
//   flock on it) is left;
// - the names an intent file still names are left: recovery settles them.
// The data file goes last, so a removal cut short is found again.
#include <cstdint>
#include <string>

// Held by a process while it builds and swaps temporary tables in the
// folder. Waits while a removal runs; a folder that cannot be locked (a
// file system without flock) is not held, and then also never cleaned.
class TqbTempTableHold {
 public:
  explicit TqbTempTableHold(const std::string& folder);
  ~TqbTempTableHold();
  TqbTempTableHold(const TqbTempTableHold&) = delete;
  TqbTempTableHold& operator=(const TqbTempTableHold&) = delete;

 private:
  int fd_ = -1;
};

// Removes the folder's leftover temporary tables (above) and answers how
// many. Never raises: what cannot be removed stays for the next try. Runs
// after swap recovery, when a process first uses the folder for writing.
int32_t QBTblRemoveLeftoverTables(const std::string& folder) noexcept;
