#pragma once
// Paths and file systems: absolute and canonical names, the case-insensitive
// lookup of a table's files, and the size limit of the volume a file is on.
#include <string>

#include "storage/qbtbbase_fileinfo.h"
#include "storage/qbtbbase_int64.h"

// "\" is accepted as a folder separator too; the result uses "/".
std::string QBNormalizeSeparators(const std::string& path);
// Absolute, lexically normal; nothing on disk is consulted.
std::string QBAbsolutePath(const std::string& path);
// Replaces the extension of the last path element (adds one when absent).
std::string QBChangeFileExt(const std::string& path, const std::string& extension);
// The existing file of the folder whose name matches without regard to case;
// when there is none, the path with its extension in upper case.
std::string QBFindFileNoCase(const std::string& path);
// True when the file exists and may not be written (no write permission bit,
// or the system refuses write access).
bool QBFileIsReadOnly(const std::string& path);

// The canonical absolute path (symbolic links resolved as far as the path
// exists); two names of one folder expand to the same text.
void QBExpandUNCFileName(const std::string& path, std::string& uncPath);

// The table file that a path given by the user names, where it really is:
// absolute, matched without regard to case, and with every symbolic link
// resolved, the file's own included. A table is worked on there, so that
// its journals and swaps happen beside its real files and a pack through a
// link leaves the link a link.
std::string QBTableFileTarget(const std::string& path);

// The file-system name of the volume holding `path`, in the names the size
// table knows ("FAT32", "CDFS"), or the system's own type name otherwise.
std::string QBFileSystemName(const std::string& path);
// Largest file size on a file system of that name; 0 = no limit. `root` is
// the volume's root, which matters for "FAT" only.
TqbInt64 QBMaxFileSizeForFileSystem(const std::string& fileSystemName, const std::string& root);
TqbInt64 QBGetMaxFileSize(const TbtdFileInfo* fileInfo);
