/*
 * Text and path helpers: trimming and splitting parameter lists, extension and folder handling on
 * '/'-separated paths, and finding a table file and its device and inode. FileIdentity goes
 * through TableFileTarget, which expands the path before passing it to QBTableFileTarget, so
 * spellings that resolve to one file compare equal.
 */
#include "Utility.h"

#include <QDir>
#include <QFile>

#include <filesystem>
#include <system_error>

#include "storage/qbllunc.h"

#include <sys/stat.h>

QString TrimControl(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && text.at(begin).unicode() <= 32) ++begin;
  while (end > begin && text.at(end - 1).unicode() <= 32) --end;
  return text.mid(begin, end - begin);
}

QString JoinParams(const QStringList& items, const QString& separator) {
  QString joined;
  for (const QString& item : items) {
    joined += separator;
    joined += item;
  }
  // Each item, the first too, gets a leading separator; with " " the items a and b give " a b",
  // which trimming turns into "a b".
  return TrimControl(joined);
}

bool NextParam(QString& rest, const QString& separator, QString& item) {
  if (rest.isEmpty()) return false;
  // An empty separator never splits, so the whole rest becomes one item.
  const qsizetype at = separator.isEmpty() ? -1 : rest.indexOf(separator);
  if (at < 0) {
    item = rest;
    rest.clear();
  } else {
    item = rest.left(at);
    rest = rest.mid(at + separator.size());
  }
  return true;
}

namespace {
// Index of the dot that starts the extension of the file name, or -1.
qsizetype ExtensionDot(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  // A dot before the last slash lies in a folder name, so "dir.x/file" gives -1.
  return dot > slash ? dot : -1;
}
}  // namespace

QString FileNameWithoutExt(const QString& path) {
  const QString noExt = ChangeFileExt(path, QString());
  // With no slash lastIndexOf gives -1, so the name starts at 0.
  return noExt.mid(noExt.lastIndexOf(QLatin1Char('/')) + 1);
}

QString ChangeFileExt(const QString& path, const QString& ext) {
  const qsizetype dot = ExtensionDot(path);
  return (dot < 0 ? path : path.left(dot)) + ext;
}

QString ExtractFilePath(const QString& path) {
  return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString ExpandFileName(const QString& path) {
  if (path.isEmpty()) return path;
  return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

QString TableFileTarget(const QString& path) {
  if (path.isEmpty()) return path;
  return QFile::decodeName(QByteArray::fromStdString(QBTableFileTarget(QFile::encodeName(ExpandFileName(path)).toStdString())));
}

std::optional<TFileIdentity> FileIdentity(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  struct stat info {};
  // stat follows symbolic links; a missing file or failing stat gives nothing.
  if (::stat(QFile::encodeName(TableFileTarget(path)).constData(), &info) != 0) return std::nullopt;
  return TFileIdentity{static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino)};
}

QString ProgramFolder() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  // When the link cannot be read, the current working folder is returned instead.
  if (error) return QDir::currentPath() + QLatin1Char('/');
  return ExtractFilePath(QFile::decodeName(exe.c_str()));
}
