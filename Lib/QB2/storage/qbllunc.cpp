/*
 * Turns paths given by the user into absolute, case-matched and canonical names, and finds the
 * size limit of the volume that holds a file. QBTableFileTarget chains these steps: it normalizes
 * the separators, makes the path absolute, finds the file without regard to case, then resolves
 * links. QBFileSystemName maps a statfs type to a name. QBMaxFileSizeForFileSystem turns that name
 * into a byte limit, and QBGetMaxFileSize combines the two for one file.
 */
#include "storage/qbllunc.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

constexpr long kVfatMagic = 0x4d44;     // MSDOS_SUPER_MAGIC
constexpr long kIso9660Magic = 0x9660;  // ISOFS_SUPER_MAGIC

std::string Upper(std::string text) {
  // Each byte goes through unsigned char so that toupper never sees a negative value.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Returns the index just after the last '/', or 0 when there is none.
size_t NameStart(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

std::string QBNormalizeSeparators(const std::string& path) {
  std::string result = path;
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

std::string QBAbsolutePath(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(QBNormalizeSeparators(path)), ec);
  // If the absolute form cannot be built, the path stays as given, only normalized.
  if (ec) absolute = fs::path(QBNormalizeSeparators(path));
  return absolute.lexically_normal().string();
}

std::string QBChangeFileExt(const std::string& path, const std::string& extension) {
  size_t start = NameStart(path);
  size_t dot = path.find_last_of('.');
  // Only a dot inside the last element counts. "dir.v1/table" with "DAT" gives "dir.v1/table.DAT",
  // and "a/t.old" with an empty extension gives "a/t".
  std::string base = (dot != std::string::npos && dot >= start) ? path.substr(0, dot) : path;
  return extension.empty() ? base : base + "." + extension;
}

std::string QBFindFileNoCase(const std::string& path) {
  size_t start = NameStart(path);
  std::string folder = start == 0 ? std::string(".") : path.substr(0, start);
  std::string name = path.substr(start);
  struct stat st {};
  // An exact match wins without reading the folder. Otherwise the first entry in readdir order
  // that matches without regard to case is used.
  if (::stat(path.c_str(), &st) == 0) return path;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (dir) {
    while (dirent* entry = ::readdir(dir.get())) {
      if (::strcasecmp(entry->d_name, name.c_str()) == 0)
        return path.substr(0, start) + entry->d_name;
    }
  }
  // With no match, "x/Data.qbt" becomes "x/Data.QBT", and a name without a dot comes back
  // unchanged.
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return path;
  return path.substr(0, start) + name.substr(0, dot) + Upper(name.substr(dot));
}

bool QBFileIsReadOnly(const std::string& path) {
  struct stat st {};
  // A file that stat cannot reach counts as writable.
  if (::stat(path.c_str(), &st) != 0) return false;
  // The permission bits decide even for a privileged user, as the read-only
  // attribute does elsewhere.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  return ::access(path.c_str(), W_OK) != 0;
}

void QBExpandUNCFileName(const std::string& path, std::string& uncPath) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(fs::path(QBAbsolutePath(path)), ec);
  // weakly_canonical resolves the part of the path that exists. On failure, the absolute path is
  // used as it is.
  uncPath = ec ? QBAbsolutePath(path) : canonical.string();
}

std::string QBTableFileTarget(const std::string& path) {
  std::string target;
  QBExpandUNCFileName(QBFindFileNoCase(QBAbsolutePath(QBNormalizeSeparators(path))), target);
  return target;
}

std::string QBFileSystemName(const std::string& path) {
  // The file may not exist yet: ask about the nearest existing folder then.
  fs::path probe(QBAbsolutePath(path));
  struct statfs info {};
  // Climbs one parent at a time, and if even the root fails, the result is an empty name.
  while (::statfs(probe.c_str(), &info) != 0) {
    if (!probe.has_relative_path()) return std::string();
    probe = probe.parent_path();
  }
  // Only these two types get their own names; every other type gives "OTHER".
  switch (static_cast<long>(info.f_type)) {
    case kVfatMagic: return "FAT32";
    case kIso9660Magic: return "CDFS";
    default: return "OTHER";
  }
}

TqbInt64 QBMaxFileSizeForFileSystem(const std::string& fileSystemName, const std::string& root) {
  // QBFileSystemName never yields NTFS, FAT16 or FAT, so among its names only FAT32 gets a limit
  // here.
  if (fileSystemName == "FAT32") return TqbInt64::FromU64(0xFFFFFFFEull);
  if (fileSystemName == "NTFS") return TqbInt64::FromU64(~0ull);
  if (fileSystemName == "FAT16") return TqbInt64::FromU64(2147483647ull);
  if (fileSystemName == "FAT")
    return TqbInt64::FromU64(::strcasecmp(root.c_str(), "A:\\") == 0 ? 1457664ull : 2147483647ull);
  return TqbInt64{};  // CDFS, every other name, a failed query: no limit
}

TqbInt64 QBGetMaxFileSize(const TbtdFileInfo* fileInfo) {
  // The root passed is "/", which affects only the FAT case.
  return QBMaxFileSizeForFileSystem(QBFileSystemName(fileInfo->Name), "/");
}
