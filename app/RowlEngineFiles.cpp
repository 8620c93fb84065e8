#include "RowlEngineFiles.h"

#include "Utility.h"

#include <QFile>
#include <QFileInfo>

bool DeleteEngineFilesOnExit = true;

void DeleteEngineFiles(const QString& folder) {
  if (!DeleteEngineFilesOnExit) return;
  static const char* const kFiles[] = {"QBSInfo.qb2", "Qbsalias.qb2", "Qbserver.log", "QBSUser.qb2"};
  for (const char* name : kFiles) {
    const QString path = folder + QLatin1String(name);
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink()) QFile::remove(path);
  }
}

void DeleteEngineFiles() { DeleteEngineFiles(ProgramFolder()); }
