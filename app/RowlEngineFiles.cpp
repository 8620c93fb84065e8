#include "RowlEngineFiles.h"

#include "Utility.h"

#include <QFile>

bool DeleteEngineFilesOnExit = true;

void DeleteEngineFiles(const QString& folder) {
  if (!DeleteEngineFilesOnExit) return;
  static const char* const kFiles[] = {"QBSInfo.qb2", "Qbsalias.qb2", "Qbserver.log", "QBSUser.qb2"};
  for (const char* name : kFiles) {
    const QString path = folder + QLatin1String(name);
    if (QFile::exists(path)) QFile::remove(path);
  }
}

void DeleteEngineFiles() { DeleteEngineFiles(ProgramFolder()); }
