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
#include <cstdint>
#include <string>
#include <vector>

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
