#include "storage/qbsrjrnl.h"

// Commits do not journal yet, so no folder has anything to recover.
void QBSrRecoverFolder(const std::string& /*folder*/, bool /*force*/) {}
