/*
 * Finds the engine's per-user folder and, at exit, removes the engine's fixed set of files from
 * it, unless a refused start has cleared the flag.
 */
#include "RowlEngineFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool DeleteEngineFilesOnExit = true;

void DeleteEngineFiles(const QString& folder) {
  if (!DeleteEngineFilesOnExit) return;
  static const char* const kFiles[] = {"QBSInfo.qb2", "Qbsalias.qb2", "Qbserver.log", "QBSUser.qb2"};
  for (const char* name : kFiles) {
    const QString path = folder + QLatin1String(name);
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one; the isSymLink check lets such a link
    // be removed too.
    if (info.exists() || info.isSymLink()) QFile::remove(path);
  }
}

QString EngineFolder() {
  // The engine's own rule for its folder: $XDG_CONFIG_HOME when it is an
  // absolute path, else ~/.config.
  const QString xdg = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
  // An unset or relative XDG_CONFIG_HOME falls back to the home folder: 'cfg' gives
  // ~/.config/Rowlens/engine/.
  const QString base = xdg.startsWith(QLatin1Char('/')) ? xdg : QDir::homePath() + QLatin1String("/.config");
  return base + QLatin1String("/Rowlens/engine/");
}

void DeleteEngineFiles() { DeleteEngineFiles(EngineFolder()); }
