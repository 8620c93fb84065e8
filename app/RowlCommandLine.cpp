/*
 * Checks that the start-up arguments are table paths. When they are refused, it shows the usage
 * text and keeps the engine files from being deleted.
 */
#include "RowlCommandLine.h"

#include "RowlEngineFiles.h"

#include <QFileInfo>
#include <QMessageBox>

#include <cstdio>

const QString kCommandLineHelp = QStringLiteral(
    "Quillbase data file viewer\n\nParameters:\n    Rowlens filepath filepath ...\n"
    "    Where filepath is a true path to a Quillbase table.");

bool CommandLineValid(const QStringList& args) {
  if (args.isEmpty()) return false;
  for (const QString& arg : args) {
    if (arg.isEmpty()) return false;
    const QFileInfo info(arg);
    if (!info.exists() || info.isDir()) return false;
    const qsizetype dot = arg.lastIndexOf(QLatin1Char('.'));
    // The dot must come after the last '/', so 'data.v1/table' has no extension and is refused.
    if (dot < 0 || dot < arg.lastIndexOf(QLatin1Char('/'))) return false;
    // Compared upper-cased, so 'a.qb2' and 'a.Qb2' both pass.
    if (arg.mid(dot).toUpper() != QLatin1String(".QB2")) return false;
  }
  return true;
}

bool CheckCommandLine(const QStringList& args) {
  if (CommandLineValid(args)) return true;
  DeleteEngineFilesOnExit = false;
  std::fprintf(stderr, "%s\n", qPrintable(kCommandLineHelp));
  QMessageBox box(QMessageBox::Information, QStringLiteral("Rowlens"), kCommandLineHelp, QMessageBox::Ok);
  box.setObjectName(QStringLiteral("CommandLineHelp"));
  box.exec();
  return false;
}
