#pragma once
// The engine keeps its configuration tables and its log in its per-user
// folder ($XDG_CONFIG_HOME/Rowlens/engine/, else ~/.config/Rowlens/engine/);
// the program removes them when it ends.
#include <QString>

// Cleared by a refused start, so that it leaves the program folder untouched.
extern bool DeleteEngineFilesOnExit;

// Deletes "QBSInfo.qb2", "Qbsalias.qb2", "Qbserver.log" and "QBSUser.qb2",
// in this order and only those, from Folder (ending in '/'), when
// DeleteEngineFilesOnExit is set.
void DeleteEngineFiles(const QString& folder);

// The engine's per-user folder, ending in '/'.
QString EngineFolder();

// The same for the engine's folder.
void DeleteEngineFiles();
