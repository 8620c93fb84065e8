#pragma once
// Swapping a rebuilt table in under the name of the table it replaces, so
// that a crash at any moment leaves the table under its own name, whole:
// either the old files or the new ones.
//
// The swap renames the old files to a saved name, the new files to the old
// name, then deletes the saved files. An intent file in the folder,
// "<old name>.qbswap", is durable before the first rename and names
// everything the swap touches; the next use of the folder
// (QBTblRecoverSwaps) finishes or undoes a swap that a crash cut short.
// While a swap runs its process holds an exclusive flock on the intent
// file, so that recovery never touches a live swap.
//
// Intent file layout (text, one item per line):
//   "QBSWAP <phase>"   phase (one digit at offset 7, rewritten in place):
//                      1 old files moving to the saved name: undo;
//                      2 old files all saved, new files moving: finish;
//                      3 new files all in place: delete the saved files
//   "old <name>"       the table's name
//   "new <name>"       the rebuilt table's temporary name
//   "saved <name>"     where the old files wait
//   "oldext <e1>,<e2>,..."  file extensions of the old table (file 0 first)
//   "newext <e1>,<e2>,..."  file extensions of the new table
// An intent is acted on only when "new" is a new table's temporary name
// and "saved" a saved table's (below): one that names any other table of
// the folder, put there by hand or damaged, is left alone.
#include <cstdint>
#include <string>
#include <vector>

// Temporary table names: a prefix and a decimal number n >= 1 ("_PACK1").
// The new table of a pack, a restructure or an empty is built under one of
// the first three until the swap puts it in place; the swap keeps the old
// table under a saved name until the new one has taken the name. These
// names are the engine's own: the next use of a folder removes such a
// table that nothing holds any more (storage/qbtbleftover.h).
inline constexpr char qbTempPackPrefix[] = "_PACK";
inline constexpr char qbTempRestructurePrefix[] = "_REST";
inline constexpr char qbTempEmptyPrefix[] = "_EMPTY";
inline constexpr char qbTempSavedPrefix[] = "_PACKSV";

// Whether a table name is a new table's temporary name, or a saved one's;
// the case of the letters does not matter, as files are found.
bool QBTblIsNewTempName(const std::string& name);
bool QBTblIsSavedTempName(const std::string& name);

// The "new" and "saved" names of every intent file in the folder, whether
// or not recovery could act on it. False when an intent file cannot be
// read: then no name of the folder is known to be free.
bool QBTblSwapIntentNames(const std::string& folder, std::vector<std::string>& names) noexcept;

// Makes every file of the new table and the folder durable, then swaps. On
// a failure the old table keeps its name (the renames done are taken back),
// the new one stays under its temporary name, and the failure is raised.
// A failure deleting the saved files after the new table took the name is
// raised too; the intent file then stays and recovery finishes the delete.
void QBTblSwapTables(const std::string& folder, const std::string& oldName,
                     const std::vector<std::string>& oldExtensions, const std::string& newName,
                     const std::vector<std::string>& newExtensions, const std::string& savedName);

// Finishes or undoes every swap of the folder that no live process holds.
// Answers how many it dealt with. Never raises: a swap it cannot settle
// stays for the next try.
int32_t QBTblRecoverSwaps(const std::string& folder) noexcept;

// For tests: called before each durable step of a swap or a recovery with
// the step's number (1, 2, ...); may raise (an injected failure) or end
// the process (a crash).
using TqbSwapStepHook = void (*)(int32_t step);
extern TqbSwapStepHook QBTblSwapStepHook;
