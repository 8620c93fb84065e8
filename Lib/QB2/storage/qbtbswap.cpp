// Crash-safe swap of a rebuilt table's files under the old table's name.
#include "storage/qbtbswap.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sstream>

#include "base/qbconst.h"
#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"
#include "storage/qbfile.h"
#include "storage/qbtbbase.h"

TqbSwapStepHook QBTblSwapStepHook = nullptr;

namespace {

constexpr const char* kIntentExtension = ".qbswap";
constexpr off_t kPhaseOffset = 7;
// An intent names three tables and their extensions: a few hundred bytes.
constexpr off_t kMaxIntentSize = 64 * 1024;

bool Exists(const std::string& name) {
  struct stat st {};
  return ::lstat(name.c_str(), &st) == 0;
}

void Fsync(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    RaiseEngineError(QBServerStrings(), qbeFileFlush,
                     {name, static_cast<int64_t>(err), std::string(std::strerror(err))});
  }
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0)
    RaiseEngineError(QBServerStrings(), qbeFileFlush,
                     {name, static_cast<int64_t>(err), std::string(std::strerror(err))});
}

std::string Join(const std::vector<std::string>& extensions) {
  std::string text;
  for (size_t i = 0; i < extensions.size(); ++i) text += (i ? "," : "") + (i == 0 ? std::string("QB2") : extensions[i]);
  return text;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) parts.push_back(part);
  if (parts.empty()) parts.push_back("QB2");
  return parts;
}

struct TIntent {
  int32_t Phase = 0;
  std::string Old, New, Saved;
  std::vector<std::string> OldExt, NewExt;
};

void ParseIntent(const std::string& text, TIntent& intent) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string key = line.substr(0, space), value = line.substr(space + 1);
    if (key == "QBSWAP") intent.Phase = std::atoi(value.c_str());
    else if (key == "old") intent.Old = value;
    else if (key == "new") intent.New = value;
    else if (key == "saved") intent.Saved = value;
    else if (key == "oldext") intent.OldExt = Split(value);
    else if (key == "newext") intent.NewExt = Split(value);
  }
}

// The intent held by an open descriptor; false unless it is a regular file
// of an intent's size that reads whole.
bool ReadIntentFrom(int fd, TIntent& intent) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxIntentSize) return false;
  std::string text(static_cast<size_t>(st.st_size), '\0');
  if (::pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return false;
  ParseIntent(text, intent);
  return true;
}

// Only a regular file is read: a FIFO of the name would never answer.
bool ReadIntent(const std::string& name, TIntent& intent) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  const bool read = ReadIntentFrom(fd, intent);
  ::close(fd);
  return read;
}

// prefix + a decimal number n >= 1, without regard to case.
bool IsTempName(const std::string& name, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (name.size() <= n || ::strncasecmp(name.c_str(), prefix, n) != 0 || name[n] == '0') return false;
  for (size_t i = n; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

std::vector<std::string> IntentFiles(const std::string& folder) {
  std::vector<std::string> intents;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      const size_t n = std::strlen(kIntentExtension);
      if (name.size() > n && name.compare(name.size() - n, n, kIntentExtension) == 0)
        intents.push_back(folder + "/" + name);
    }
    ::closedir(dir);
  }
  return intents;
}

// A swap in progress: its intent file, open and locked.
class TSwap {
 public:
  TSwap(std::string folder, TIntent intent) : folder_(std::move(folder)), intent_(std::move(intent)) {}
  ~TSwap() {
    if (fd_ >= 0) ::close(fd_);
  }

  std::string IntentName() const { return folder_ + "/" + intent_.Old + kIntentExtension; }
  std::vector<std::string> Files(const std::string& name, const std::vector<std::string>& ext) const {
    return QBTblHlpFileNames(folder_, name, ext);
  }
  TIntent& Intent() { return intent_; }

  void Step() {
    if (QBTblSwapStepHook) QBTblSwapStepHook(++step_);
  }

  // Writes a new intent file, durable, and locks it.
  void Create() {
    Step();
    const std::string name = IntentName();
    fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) RaiseFileError(qbeFileOpen, name);
    ::flock(fd_, LOCK_EX);
    std::string text = "QBSWAP " + std::to_string(intent_.Phase) + "\nold " + intent_.Old + "\nnew " + intent_.New +
                       "\nsaved " + intent_.Saved + "\noldext " + Join(intent_.OldExt) + "\nnewext " +
                       Join(intent_.NewExt) + "\n";
    if (::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd_) != 0)
      RaiseFileError(qbeFileWrite, name);
    QBFlushFolderPrim(folder_);
  }

  // Takes over an intent file found in the folder; false when a live
  // process holds it or it cannot be read.
  // Only a regular file is an intent: anything else of the name (a FIFO
  // would never answer a read) is left alone, never waited on.
  bool Adopt(const std::string& name) {
    fd_ = ::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) return false;
    // Read through the descriptor that holds the lock, not by name again.
    if (!ReadIntentFrom(fd_, intent_)) return false;
    return intent_.Phase >= 1 && intent_.Phase <= 3 && Sound(name);
  }

  // The intent file may be damaged, or may have come into the folder with
  // files from elsewhere, or be planted: settling it renames and deletes
  // what it names. So every name must stay a file of this folder, "new" and
  // "saved" must be temporary names of their kinds, the intent must be the one
  // for its own table (or removing it would leave it behind), and the three
  // names must differ even without regard to case, as files are found (a
  // saved name equal to the table's would delete the table).
  bool Sound(const std::string& intentFile) const {
    auto plain = [](const std::string& part) {
      return part.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
    };
    auto differ = [](const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) != 0; };
    for (const std::string* name : {&intent_.Old, &intent_.New, &intent_.Saved})
      if (name->empty() || !plain(*name)) return false;
    for (const auto* list : {&intent_.OldExt, &intent_.NewExt})
      for (const std::string& extension : *list)
        if (!plain(extension)) return false;
    // Only the engine's own temporary names: an intent naming another table
    // of the folder as "new" or "saved" would delete that table.
    if (!QBTblIsNewTempName(intent_.New) || !QBTblIsSavedTempName(intent_.Saved)) return false;
    return IntentName() == intentFile && differ(intent_.Old, intent_.New) && differ(intent_.Old, intent_.Saved) &&
           differ(intent_.New, intent_.Saved);
  }

  void SetPhase(int32_t phase) {
    Step();
    const char digit = static_cast<char>('0' + phase);
    if (::pwrite(fd_, &digit, 1, kPhaseOffset) != 1 || ::fsync(fd_) != 0) RaiseFileError(qbeFileWrite, IntentName());
    intent_.Phase = phase;
  }

  void Rename(const std::string& from, const std::string& to) {
    Step();
    QBRenameFile(from, to);
  }

  void FlushFolder() { QBFlushFolderPrim(folder_); }

  // The intent goes last: until then a crash repeats the settled step.
  void Remove() {
    Step();
    FlushFolder();
    ::unlink(IntentName().c_str());
    FlushFolder();
  }

  // Moves what exists of `from`'s files to `to`'s names.
  void MoveExisting(const std::string& from, const std::string& to, const std::vector<std::string>& ext) {
    std::vector<std::string> source = Files(from, ext), target = Files(to, ext);
    for (size_t i = 0; i < source.size(); ++i)
      if (Exists(source[i]) && !Exists(target[i])) Rename(source[i], target[i]);
  }

  void DeleteExisting(const std::string& name, const std::vector<std::string>& ext) {
    for (const std::string& file : Files(name, ext))
      if (Exists(file)) {
        Step();
        QBDeleteFile(file);
      }
  }

  // Settles a swap from its phase: phase 1 undoes, phases 2 and 3 finish.
  void Settle() {
    if (intent_.Phase == 1) {
      MoveExisting(intent_.Saved, intent_.Old, intent_.OldExt);
      DeleteExisting(intent_.New, intent_.NewExt);
    } else {
      if (intent_.Phase == 2) {
        MoveExisting(intent_.New, intent_.Old, intent_.NewExt);
        FlushFolder();
        SetPhase(3);
      }
      DeleteExisting(intent_.Saved, intent_.OldExt);
    }
    Remove();
  }

 private:
  [[noreturn]] static void RaiseFileError(int32_t code, const std::string& name) {
    const int err = errno;
    RaiseEngineError(QBServerStrings(), code, {name, static_cast<int64_t>(err), std::string(std::strerror(err))});
  }

  std::string folder_;
  TIntent intent_;
  int fd_ = -1;
  int32_t step_ = 0;
};

}  // namespace

void QBTblSwapTables(const std::string& folder, const std::string& oldName,
                     const std::vector<std::string>& oldExtensions, const std::string& newName,
                     const std::vector<std::string>& newExtensions, const std::string& savedName) {
  TIntent intent{1, oldName, newName, savedName, oldExtensions, newExtensions};
  if (intent.OldExt.empty()) intent.OldExt.push_back("QB2");
  if (intent.NewExt.empty()) intent.NewExt.push_back("QB2");
  TSwap swap(folder, intent);
  // The new files must be on disk before they can become the table.
  for (const std::string& file : swap.Files(newName, intent.NewExt)) Fsync(file);
  swap.FlushFolder();
  swap.Create();

  const std::vector<std::string> oldFiles = swap.Files(oldName, intent.OldExt);
  const std::vector<std::string> savedFiles = swap.Files(savedName, intent.OldExt);
  size_t saved = 0;
  try {
    for (; saved < oldFiles.size(); ++saved) swap.Rename(oldFiles[saved], savedFiles[saved]);
    swap.FlushFolder();
    swap.SetPhase(2);
  } catch (...) {
    // The old table takes its name back; the new one stays where it is.
    try {
      swap.Intent().Phase = 1;
      swap.MoveExisting(savedName, oldName, intent.OldExt);
      swap.Remove();
    } catch (...) {
      // Recovery settles what is left.
    }
    throw;
  }

  const std::vector<std::string> newFiles = swap.Files(newName, intent.NewExt);
  const std::vector<std::string> targetFiles = swap.Files(oldName, intent.NewExt);
  try {
    for (size_t i = 0; i < newFiles.size(); ++i) swap.Rename(newFiles[i], targetFiles[i]);
    swap.FlushFolder();
    swap.SetPhase(3);
  } catch (...) {
    // Back to the old table: the new files moved so far go back to the
    // temporary name, the saved files to the table's name.
    try {
      swap.MoveExisting(oldName, newName, intent.NewExt);
      swap.SetPhase(1);
      swap.MoveExisting(savedName, oldName, intent.OldExt);
      swap.Remove();
    } catch (...) {
      // Recovery settles what is left.
    }
    throw;
  }
  swap.DeleteExisting(savedName, intent.OldExt);
  swap.Remove();
}

int32_t QBTblRecoverSwaps(const std::string& folder) noexcept {
  int32_t settled = 0;
  for (const std::string& name : IntentFiles(folder)) {
    try {
      TSwap swap(folder, TIntent{});
      if (!swap.Adopt(name)) continue;
      swap.Settle();
      ++settled;
    } catch (...) {
      // Left for the next use of the folder.
    }
  }
  return settled;
}

bool QBTblIsNewTempName(const std::string& name) {
  return IsTempName(name, qbTempPackPrefix) || IsTempName(name, qbTempRestructurePrefix) ||
         IsTempName(name, qbTempEmptyPrefix);
}

bool QBTblIsSavedTempName(const std::string& name) { return IsTempName(name, qbTempSavedPrefix); }

bool QBTblSwapIntentNames(const std::string& folder, std::vector<std::string>& names) noexcept {
  try {
    for (const std::string& file : IntentFiles(folder)) {
      TIntent intent;
      if (!ReadIntent(file, intent)) return false;
      names.push_back(intent.New);
      names.push_back(intent.Saved);
    }
    return true;
  } catch (...) {
    return false;
  }
}
