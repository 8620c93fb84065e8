// Removal of the temporary tables killed processes left in a folder.
#include "storage/qbtbleftover.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <vector>

#include "storage/qbtbswap.h"

namespace {

// A file descriptor closed with its scope; closing it drops its flock.
class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }
  bool TryLockExclusive() const { return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

 private:
  int fd_;
};

int OpenFolder(const std::string& folder) {
  return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The files of one temporary table, found by name: "<name>.<ext>" with an
// extension of one to three characters, as a table's files are named.
struct TLeftover {
  std::string DataFile;  // empty when the data file is gone already
  std::vector<std::string> Others;
};

std::map<std::string, TLeftover> FindLeftovers(const std::string& folder, const std::vector<std::string>& named) {
  std::map<std::string, TLeftover> found;  // by upper-case table name
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return found;
  while (dirent* entry = ::readdir(dir)) {
    const std::string file = entry->d_name;
    const size_t dot = file.rfind('.');
    if (dot == std::string::npos || dot == 0 || file.size() - dot - 1 < 1 || file.size() - dot - 1 > 3) continue;
    const std::string table = file.substr(0, dot), extension = file.substr(dot + 1);
    if (!QBTblIsNewTempName(table) && !QBTblIsSavedTempName(table)) continue;
    bool inUse = false;
    for (const std::string& name : named) inUse = inUse || ::strcasecmp(name.c_str(), table.c_str()) == 0;
    if (inUse) continue;
    struct stat st {};
    const std::string path = folder + "/" + file;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    TLeftover& leftover = found[Upper(table)];
    if (::strcasecmp(extension.c_str(), "QB2") == 0) leftover.DataFile = path;
    else leftover.Others.push_back(path);
  }
  ::closedir(dir);
  return found;
}

}  // namespace

TqbTempTableHold::TqbTempTableHold(const std::string& folder) : fd_(OpenFolder(folder)) {
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_SH) != 0) {
    if (errno == EINTR) continue;
    ::close(fd_);
    fd_ = -1;
    return;
  }
}

TqbTempTableHold::~TqbTempTableHold() {
  if (fd_ >= 0) ::close(fd_);
}

int32_t QBTblRemoveLeftoverTables(const std::string& folder) noexcept {
  int32_t removed = 0;
  try {
    // Held until the end: no process starts a temporary table meanwhile.
    const TFd folderLock(OpenFolder(folder));
    if (!folderLock.TryLockExclusive()) return 0;
    std::vector<std::string> named;
    if (!QBTblSwapIntentNames(folder, named)) return 0;
    for (const auto& [table, leftover] : FindLeftovers(folder, named)) {
      std::unique_ptr<TFd> dataLock;
      if (!leftover.DataFile.empty()) {
        // An engine that has the table open holds this lock.
        dataLock = std::make_unique<TFd>(::open(leftover.DataFile.c_str(), O_RDONLY | O_CLOEXEC));
        if (!dataLock->TryLockExclusive()) continue;
      }
      bool whole = true;
      for (const std::string& file : leftover.Others)
        whole = (::unlink(file.c_str()) == 0 || errno == ENOENT) && whole;
      if (whole && dataLock) whole = ::unlink(leftover.DataFile.c_str()) == 0;
      if (whole) ++removed;
    }
  } catch (...) {
    // Left for the next use of the folder.
  }
  return removed;
}
