#pragma once
// Journal recovery: a commit that was cut short (killed process, power loss)
// leaves its journal in the table's folder; the next use of that folder
// finishes or forgets it before any table there is read.
#include <string>

// Replays every complete journal in `folder` and removes every incomplete
// one; a journal that cannot be applied safely is kept and raises the
// engine's error naming it. Cheap when the folder holds no journal, and done
// once per folder per process unless `force` is set.
void QBSrRecoverFolder(const std::string& folder, bool force = false);
