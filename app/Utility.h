#pragma once
// Small text and path helpers shared by the program's units.
#include <QString>
#include <QStringList>

#include <optional>

// Removes leading and trailing characters with codes of 32 or less (spaces
// and every control character), as path lists are trimmed before use.
QString TrimControl(const QString& text);

// Joins items into one text, each preceded by Separator, then trims it; the
// result has no separator before the first or after the last item.
QString JoinParams(const QStringList& items, const QString& separator);

// Takes the next item off the front of Rest: the text before the first
// Separator, or the whole text when none is left. Returns false when Rest was
// already empty.
bool NextParam(QString& rest, const QString& separator, QString& item);

// The file name of Path without folder and without its last extension.
QString FileNameWithoutExt(const QString& path);

// Path with its last extension (the dot and what follows, within the file
// name) replaced by Ext; Ext may be "." or empty.
QString ChangeFileExt(const QString& path, const QString& ext);

// The folder part of Path including its trailing slash.
QString ExtractFilePath(const QString& path);

// Path made absolute against the current working folder, with "." and ".."
// removed; symbolic links are kept as written.
QString ExpandFileName(const QString& path);

// The table file a path names where it really is: absolute, its name
// matched without regard to case, and every symbolic link resolved (the
// file's own too), so that the engine works beside the real files.
QString TableFileTarget(const QString& path);

// Which file a path names, as the file system tells files apart: two
// spellings of one table (another case the name match resolves, "./" or
// "..", a symbolic link, a hard link) give the same identity.
struct TFileIdentity {
  quint64 Device = 0;
  quint64 Inode = 0;
  friend bool operator==(const TFileIdentity&, const TFileIdentity&) = default;
};
// The identity of the table file Path names (through TableFileTarget);
// nothing when there is no such file to look at.
std::optional<TFileIdentity> FileIdentity(const QString& path);

// The folder that holds the running executable, with a trailing slash.
QString ProgramFolder();
