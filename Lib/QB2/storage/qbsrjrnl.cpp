// Recovery of commit journals left in a folder (layout in qbsrjrnl.h).
//
// A journal is looked at only when its exclusive open succeeds: a commit
// running now, in this process or another, holds its journal locked. Any
// other failure to open or read it refuses it: what it would have put back
// is unknown. An incomplete journal is removed (no table block was written
// under it). A complete one is checked in full before a single block is
// written: every record well formed and (checked layout) its check right,
// every named file present with the journal's block size, and no block on
// disk newer than the journal. Only then are the new
// images written, the files synced and the journal neutralised and
// removed; a crash during that leaves the journal complete, and replaying
// it again gives the same files.
#include "storage/qbsrjrnl.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"
#include "storage/qbfile.h"
#include "storage/qbtbbase_block.h"
#include "storage/qbtbcryp.h"

namespace {

// Disks write whole sectors: a block torn by a power cut is new up to some
// sector and old after it.
constexpr int32_t kSector = 512;
constexpr int32_t kRefusedCode = 198;

struct TqbJournalRecord {
  int32_t BlockNumber = 0;
  int32_t BlockSize = 0;
  bool BeforeImage = false;
  int64_t ImageOffset = 0;  // where the image lies in the journal
};

// One table file named by a journal: its records by block, the last image
// of a block being the one that counts.
struct TqbJournalTarget {
  std::map<int32_t, TqbJournalRecord> After;
  std::map<int32_t, TqbJournalRecord> Before;
  std::vector<int32_t> Order;  // blocks in the order of their last record
};

class ERefused {
 public:
  explicit ERefused(std::string reason) : Reason(std::move(reason)) {}
  std::string Reason;
};

struct TqbRefusedJournal {
  std::string Journal;
  std::string Message;
  std::vector<std::string> Files;  // empty: none could be read, so any
};

// The two layouts of qbsrjrnl.h.
struct TqbLayout {
  bool Checked = true;
  uint32_t RecordSignature() const {
    return Checked ? QB_JOURNAL_RECORD_SIGNATURE : QB_JOURNAL_PLAIN_RECORD_SIGNATURE;
  }
  size_t NameRoom() const {
    return static_cast<size_t>((Checked ? QB_JOURNAL_CHECK_OFFSET : QB_JOURNAL_RECORD_HEADER_SIZE) -
                               QB_JOURNAL_NAME_OFFSET);
  }
};

// Closes (and frees) a descriptor at the end of a scope.
class TqbOpenFile {
 public:
  explicit TqbOpenFile(TbtdFileInfo* info) : Info(info) {}
  ~TqbOpenFile() {
    if (QBFileIsOpen(Info)) {
      try {
        QBCloseFile(Info);
      } catch (...) {
      }
    }
    QBFreeFileInfo(Info);
  }
  TqbOpenFile(const TqbOpenFile&) = delete;
  TqbOpenFile& operator=(const TqbOpenFile&) = delete;
  TbtdFileInfo* Info;
};

thread_local bool t_Recovering = false;

// Folders found clean, with the folder's change time then: a folder that
// has not changed since holds no journal.
std::mutex g_CleanMutex;
std::map<std::string, timespec> g_CleanFolders;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool FolderTime(const std::string& folder, timespec& time) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  time = st.st_mtim;
  return true;
}

bool IsJournalName(const std::string& name) {
  if (name.size() < 5) return false;
  std::string ext = name.substr(name.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  return ext == ".QB$";
}

std::vector<std::string> ListJournals(const std::string& folder) {
  std::vector<std::string> found;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return found;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsJournalName(name)) continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) found.push_back(path);
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

std::string FolderOf(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : name.substr(0, slash == 0 ? 1 : slash);
}

std::string ExtensionOf(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return name.substr(dot + 1);
}

// The table file a journal record names, as recovery takes it: the file of
// that name beside the journal. The folder in the record is where the commit
// ran; a folder moved or copied since is no longer there, and a journal that
// came into a folder from elsewhere must not reach outside it. Empty when the
// record names no table file: a journal is never one (replaying into a
// journal would overwrite images that are still to be read).
std::string FileBesideJournal(const std::string& journalPath, const std::string& named) {
  const size_t slash = named.find_last_of("/\\");
  const std::string base = slash == std::string::npos ? named : named.substr(slash + 1);
  if (base.empty() || base == "." || base == ".." || IsJournalName(base)) return std::string();
  const std::string folder = FolderOf(journalPath);
  return (folder == "/" ? folder : folder + "/") + base;
}

// Two files of one folder belong to one table when their names without
// the extension match; names compare without regard to case, as files are
// found.
bool SameTable(const std::string& a, const std::string& b) {
  auto stem = [](const std::string& name) {
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    return name.substr(0, dot != std::string::npos && (slash == std::string::npos || dot > slash)
                              ? dot
                              : name.size());
  };
  return FolderOf(a) == FolderOf(b) && ::strcasecmp(stem(a).c_str(), stem(b).c_str()) == 0;
}

void ReadExact(TbtdFileInfo* file, int64_t offset, int32_t count, void* buffer) {
  QBReadFileExact(file, TqbInt64::FromU64(static_cast<uint64_t>(offset)), count, buffer);
}

// The name in a record header, or "" when the field holds none.
std::string NameIn(const uint8_t* header, const TqbLayout& layout) {
  const char* start = reinterpret_cast<const char*>(header + QB_JOURNAL_NAME_OFFSET);
  const size_t length = ::strnlen(start, layout.NameRoom());
  return length == 0 || length == layout.NameRoom() ? std::string() : std::string(start, length);
}

// The files a complete journal names, read leniently for a refusal: a
// record that fails its check still names its file (a commit journals every
// file it writes more than once, header included), and after a damaged
// frame the scan goes on at the next record signature. Empty when no name
// can be read.
std::vector<std::string> NamedFiles(TbtdFileInfo* journal, int64_t size, const TqbLayout& layout) {
  constexpr int64_t kWindow = 1 << 20;
  constexpr int64_t kHeader = QB_JOURNAL_RECORD_HEADER_SIZE;
  std::set<std::string> names;
  std::vector<uint8_t> window;
  int64_t windowStart = 0;
  // The record header at `at`, read through a window of the journal.
  auto headerAt = [&](int64_t at) -> const uint8_t* {
    if (at < windowStart || at + kHeader > windowStart + static_cast<int64_t>(window.size())) {
      const int64_t count = std::min(kWindow + kHeader, size - at);
      window.resize(static_cast<size_t>(count));
      windowStart = at;
      if (QBReadFileAt(journal, TqbInt64::FromU64(static_cast<uint64_t>(at)),
                       static_cast<int32_t>(count), window.data()) < count)
        return nullptr;
    }
    return window.data() + (at - windowStart);
  };
  try {
    for (int64_t at = QB_JOURNAL_HEAD_SIZE; at + kHeader <= size;) {
      const uint8_t* header = headerAt(at);
      if (header == nullptr) break;
      if (QBGetUInt32(header, 0) != layout.RecordSignature()) {
        ++at;
        continue;
      }
      const std::string file = FileBesideJournal(journal->Name, NameIn(header, layout));
      if (!file.empty()) names.insert(file);
      const int32_t blockSize = QBGetInt32(header, 8);
      at += QBIsValidBlockSize(blockSize) ? kHeader + blockSize : 1;
    }
  } catch (const EqbException&) {
    return {};
  }
  return std::vector<std::string>(names.begin(), names.end());
}

// Reads the records of a complete journal; any fault refuses it.
std::map<std::string, TqbJournalTarget> ReadRecords(TbtdFileInfo* journal, int64_t size,
                                                    const TqbLayout& layout) {
  std::map<std::string, TqbJournalTarget> targets;
  uint8_t header[QB_JOURNAL_RECORD_HEADER_SIZE];
  std::vector<uint8_t> image;
  for (int64_t position = QB_JOURNAL_HEAD_SIZE; position < size;) {
    if (size - position < QB_JOURNAL_RECORD_HEADER_SIZE)
      throw ERefused("the journal ends inside a record header at offset " + std::to_string(position));
    ReadExact(journal, position, QB_JOURNAL_RECORD_HEADER_SIZE, header);
    TqbJournalRecord record;
    record.BlockNumber = QBGetInt32(header, 4);
    record.BlockSize = QBGetInt32(header, 8);
    const int32_t kind = QBGetInt32(header, 12);
    const std::string named = NameIn(header, layout);
    if (QBGetUInt32(header, 0) != layout.RecordSignature() || record.BlockNumber < 0 ||
        !QBIsValidBlockSize(record.BlockSize) || (kind != 0 && kind != 1) || named.empty())
      throw ERefused("the record at offset " + std::to_string(position) + " is damaged");
    record.BeforeImage = kind == 1;
    record.ImageOffset = position + QB_JOURNAL_RECORD_HEADER_SIZE;
    if (size - record.ImageOffset < record.BlockSize)
      throw ERefused("the journal ends inside the image of block " +
                     std::to_string(record.BlockNumber));
    if (layout.Checked) {
      image.resize(static_cast<size_t>(record.BlockSize));
      ReadExact(journal, record.ImageOffset, record.BlockSize, image.data());
      if (QBGetUInt32(header, QB_JOURNAL_CHECK_OFFSET) !=
          QBJournalRecordCheck(header, image.data(), record.BlockSize))
        throw ERefused("the record of block " + std::to_string(record.BlockNumber) + " at offset " +
                       std::to_string(position) + " fails its check (the journal is damaged)");
    }
    const std::string file = FileBesideJournal(journal->Name, named);
    if (file.empty()) throw ERefused("the record at offset " + std::to_string(position) + " names no file");
    TqbJournalTarget& target = targets[file];
    if (record.BeforeImage) {
      target.Before.emplace(record.BlockNumber, record);  // the first before image counts
    } else {
      target.After[record.BlockNumber] = record;
      target.Order.erase(std::remove(target.Order.begin(), target.Order.end(), record.BlockNumber),
                         target.Order.end());
      target.Order.push_back(record.BlockNumber);
    }
    position = record.ImageOffset + record.BlockSize;
  }
  return targets;
}

// A table file named by a journal, opened for the check and the replay.
class TqbReplayFile {
 public:
  TqbReplayFile(const std::string& name, TbtdFileInfo* journal, const TqbJournalTarget& target)
      : File_(QBAllocFileInfo(name, ExtensionOf(name), nullptr)), Target_(target) {
    struct stat st {};
    if (::stat(File_.Info->Name.c_str(), &st) != 0)
      throw ERefused("it names the missing file " + name);
    try {
      QBOpenFile(File_.Info, true, true, false, false);
    } catch (const EqbException& e) {
      throw ERefused("the file " + name + " cannot be opened for writing (" + e.what() + ")");
    }
    if (File_.Info->OpenMode != 1) throw ERefused("the file " + name + " is read-only");
    ReadHeader(name, journal);
  }

  // Every block on disk holds what the journal expects before or after the
  // commit (or a torn mix of the two), or lies past the end of the file.
  void Check(const std::string& name, TbtdFileInfo* journal) {
    for (const auto& [number, after] : Target_.After) {
      const int32_t size = after.BlockSize;
      std::vector<uint8_t> disk(static_cast<size_t>(size)), image(static_cast<size_t>(size));
      if (!ReadDisk(number, disk)) continue;
      ReadExact(journal, after.ImageOffset, size, image.data());
      auto before = Target_.Before.find(number);
      bool fits = true;
      if (before != Target_.Before.end()) {
        std::vector<uint8_t> old(static_cast<size_t>(size));
        ReadExact(journal, before->second.ImageOffset, size, old.data());
        for (int32_t at = 0; at < size && fits; at += kSector) {
          const size_t n = static_cast<size_t>(std::min(kSector, size - at));
          fits = std::memcmp(disk.data() + at, image.data() + at, n) == 0 ||
                 std::memcmp(disk.data() + at, old.data() + at, n) == 0;
        }
      } else {
        // Without a before image the LSN tells: a later commit would have
        // stamped a higher one.
        fits = QBGetUInt32(disk.data(), QB_BH_LSN) <= QBGetUInt32(image.data(), QB_BH_LSN) ||
               std::memcmp(disk.data(), image.data(), disk.size()) == 0;
      }
      if (!fits)
        throw ERefused("block " + std::to_string(number) + " of " + name +
                       " is newer on disk than in the journal");
    }
  }

  void Replay(TbtdFileInfo* journal) {
    std::vector<uint8_t> image;
    for (int32_t number : Target_.Order) {
      const TqbJournalRecord& after = Target_.After.at(number);
      image.resize(static_cast<size_t>(after.BlockSize));
      ReadExact(journal, after.ImageOffset, after.BlockSize, image.data());
      QBWriteEncryptFileExact(File_.Info, BlockOffset(number), after.BlockSize, image.data());
    }
    QBFlushFile(File_.Info);
  }

 private:
  TqbInt64 BlockOffset(int32_t number) const {
    return TqbInt64::FromU64(static_cast<uint64_t>(number) * static_cast<uint64_t>(BlockSize_));
  }

  void ReadHeader(const std::string& name, TbtdFileInfo* journal) {
    uint8_t header[QB_FILE_HEADER_READ_SIZE] = {};
    const int32_t got = QBReadFileAt(File_.Info, TqbInt64{}, QB_FILE_HEADER_READ_SIZE, header);
    bool valid = got >= 24 && QBGetUInt32(header, QB_BH_Signature) == QB_SIG_FILE_HEADER &&
                 QBIsValidBlockSize(QBGetInt32(header, QB_FH_BlockSize));
    auto headerRecord = Target_.After.find(0);
    if (!valid && headerRecord != Target_.After.end()) {
      // The header itself is being rewritten: the journal's image tells.
      ReadExact(journal, headerRecord->second.ImageOffset, 24, header);
      valid = QBGetUInt32(header, QB_BH_Signature) == QB_SIG_FILE_HEADER;
    }
    BlockSize_ = QBGetInt32(header, QB_FH_BlockSize);
    if (!valid || !QBIsValidBlockSize(BlockSize_))
      throw ERefused("the header of " + name + " cannot be read");
    for (const auto& records : {Target_.After, Target_.Before})
      for (const auto& [number, record] : records)
        if (record.BlockSize != BlockSize_)
          throw ERefused("its blocks of " + name + " have " + std::to_string(record.BlockSize) +
                         " bytes, the file's " + std::to_string(BlockSize_));
    File_.Info->BlockSize = BlockSize_;
    File_.Info->Log2BlockSize = QBCalcLog2BlockSize(BlockSize_);
    File_.Info->IsEncrypted = QBGetInt32(header, QB_FH_IsEncrypted) == 1;
    if (File_.Info->IsEncrypted) File_.Info->ForServer = DetectScramble() ? 1 : 0;
  }

  // The scramble table is chosen when a table is opened and not stored; the
  // one that turns a block on disk back into a block of its own number is
  // the file's.
  bool DetectScramble() {
    std::vector<uint8_t> block(static_cast<size_t>(BlockSize_));
    std::vector<int32_t> candidates(Target_.Order.begin(), Target_.Order.end());
    candidates.push_back(1);
    for (int32_t number : candidates) {
      if (number == 0) continue;
      const int32_t got =
          QBReadFileAt(File_.Info, BlockOffset(number), BlockSize_, block.data());
      if (got < BlockSize_) continue;
      for (bool forServer : {false, true}) {
        std::vector<uint8_t> plain = block;
        QBScrambleBlock(plain.data(), static_cast<uint32_t>(BlockSize_), BlockOffset(number).Lo,
                        forServer);
        if (QBGetInt32(plain.data(), QB_BH_ThisBlock) == number) return forServer;
      }
    }
    return false;
  }

  // The block as the commit wrote it (plain); false when the file ends
  // before it.
  bool ReadDisk(int32_t number, std::vector<uint8_t>& block) {
    const int32_t size = static_cast<int32_t>(block.size());
    if (QBReadFileAt(File_.Info, BlockOffset(number), size, block.data()) < size) return false;
    if (File_.Info->IsEncrypted && number != 0)
      QBScrambleBlock(block.data(), static_cast<uint32_t>(size), BlockOffset(number).Lo,
                      File_.Info->ForServer != 0);
    return true;
  }

  TqbOpenFile File_;
  const TqbJournalTarget& Target_;
  int32_t BlockSize_ = 0;
};

void Neutralise(TbtdFileInfo* journal) {
  QBSetEOF(journal, TqbInt64::FromU64(QB_JOURNAL_HEAD_SIZE));
  uint8_t zero[4] = {0, 0, 0, 0};
  if (QBPositionFileEOF(journal).AsU64() >= QB_JOURNAL_HEAD_SIZE)
    QBWriteFileExact(journal, TqbInt64::FromU64(QB_JOURNAL_COMPLETE_OFFSET), 4, zero);
  QBFlushFile(journal);
}

// The files an incomplete journal names (as far as its records are whole)
// are cut back to their headers' block count: a commit that stopped before
// Complete may have written appended blocks past it, which nothing refers
// to. Best effort: a file that cannot be cut is left as it is.
void CutNamedFiles(TbtdFileInfo* journal, int64_t size, const TqbLayout& layout) {
  std::set<std::string> names;
  uint8_t header[QB_JOURNAL_RECORD_HEADER_SIZE];
  for (int64_t position = QB_JOURNAL_HEAD_SIZE; size - position >= QB_JOURNAL_RECORD_HEADER_SIZE;) {
    if (QBReadFileAt(journal, TqbInt64::FromU64(static_cast<uint64_t>(position)),
                     QB_JOURNAL_RECORD_HEADER_SIZE, header) < QB_JOURNAL_RECORD_HEADER_SIZE)
      break;
    const int32_t blockSize = QBGetInt32(header, 8);
    const std::string named = NameIn(header, layout);
    if (QBGetUInt32(header, 0) != layout.RecordSignature() || !QBIsValidBlockSize(blockSize) ||
        named.empty())
      break;
    const std::string file = FileBesideJournal(journal->Name, named);
    if (!file.empty()) names.insert(file);
    position += QB_JOURNAL_RECORD_HEADER_SIZE + blockSize;
  }
  for (const std::string& name : names) {
    if (!QBIsRegularFile(name)) continue;
    try {
      TqbOpenFile file(QBAllocFileInfo(name, ExtensionOf(name), nullptr));
      QBOpenFile(file.Info, true, true, false, false);
      if (file.Info->OpenMode != 1) continue;
      uint8_t fileHeader[QB_FILE_HEADER_READ_SIZE] = {};
      if (QBReadFileAt(file.Info, TqbInt64{}, QB_FILE_HEADER_READ_SIZE, fileHeader) < 32) continue;
      const int32_t blockSize = QBGetInt32(fileHeader, QB_FH_BlockSize);
      const int32_t used = QBGetInt32(fileHeader, QB_FH_UsedBlocks);
      if (QBGetUInt32(fileHeader, QB_BH_Signature) != QB_SIG_FILE_HEADER ||
          !QBIsValidBlockSize(blockSize) || used < 1)
        continue;
      const uint64_t end = static_cast<uint64_t>(used) * static_cast<uint64_t>(blockSize);
      if (QBPositionFileEOF(file.Info).AsU64() <= end) continue;
      QBSetEOF(file.Info, TqbInt64::FromU64(end));
      QBFlushFile(file.Info);
    } catch (const EqbException&) {
    }
  }
}

enum class TqbOutcome { Replayed, Removed, Busy };

// Recovers one journal; raises ERefused when it must be kept.
TqbOutcome RecoverJournal(const std::string& path, std::vector<std::string>& files) {
  TqbOpenFile journal(QBAllocFileInfo(path, QB_JOURNAL_EXTENSION, nullptr));
  journal.Info->Name = path;  // exactly the file found
  try {
    QBOpenFile(journal.Info, true, false, false, true);
  } catch (const EqbFileLocked&) {
    return TqbOutcome::Busy;  // locked by the commit that is writing it
  } catch (const EqbException& e) {
    // Not a commit at work: a journal nobody can read may hold a commit
    // that its tables still need.
    throw ERefused(std::string("it cannot be opened (") + e.what() + ")");
  }
  const int64_t size = static_cast<int64_t>(QBPositionFileEOF(journal.Info).AsU64());
  uint8_t head[QB_JOURNAL_HEAD_SIZE] = {};
  bool complete = false;
  TqbLayout layout;
  if (size >= QB_JOURNAL_HEAD_SIZE) {
    try {
      ReadExact(journal.Info, 0, QB_JOURNAL_HEAD_SIZE, head);
    } catch (const EqbException& e) {
      throw ERefused(std::string("it cannot be read (") + e.what() + ")");
    }
    const uint32_t signature = QBGetUInt32(head, 0);
    const uint32_t completeField = QBGetUInt32(head, QB_JOURNAL_COMPLETE_OFFSET);
    const bool known = signature == QB_JOURNAL_SIGNATURE || signature == QB_JOURNAL_PLAIN_SIGNATURE;
    layout.Checked = signature != QB_JOURNAL_PLAIN_SIGNATURE;
    complete = completeField == 1;
    // Complete is written only after the head and every record are durable;
    // a head never written at all (a crash right after the file was made)
    // reads as zeros.
    const bool neverWritten = signature == 0 && completeField == 0;
    if (!neverWritten && (!known || completeField > 1)) throw ERefused("its head is damaged");
  }
  if (complete) {
    std::map<std::string, TqbJournalTarget> targets;
    try {
      targets = ReadRecords(journal.Info, size, layout);
    } catch (const ERefused&) {
      files = NamedFiles(journal.Info, size, layout);
      throw;
    }
    for (const auto& entry : targets) files.push_back(entry.first);
    std::vector<std::unique_ptr<TqbReplayFile>> replays;
    for (const auto& [name, target] : targets) {
      replays.push_back(std::make_unique<TqbReplayFile>(name, journal.Info, target));
      replays.back()->Check(name, journal.Info);
    }
    for (auto& replay : replays) replay->Replay(journal.Info);
    Neutralise(journal.Info);
  } else {
    CutNamedFiles(journal.Info, size, layout);
  }
  QBCloseFile(journal.Info);
  QBDeleteFile(path);
  return complete ? TqbOutcome::Replayed : TqbOutcome::Removed;
}

TqbRecoveryReport Recover(const std::string& folder, std::vector<TqbRefusedJournal>& refused) {
  TqbRecoveryReport report;
  const bool outer = !t_Recovering;
  t_Recovering = true;
  try {
    for (const std::string& path : ListJournals(folder)) {
      std::vector<std::string> files;
      try {
        switch (RecoverJournal(path, files)) {
          case TqbOutcome::Replayed: report.Replayed.push_back(path); break;
          case TqbOutcome::Removed: report.Removed.push_back(path); break;
          case TqbOutcome::Busy: report.Busy.push_back(path); break;
        }
      } catch (const ERefused& e) {
        refused.push_back({path, e.Reason, files});
      } catch (const EqbException& e) {
        refused.push_back({path, e.what(), files});
      }
    }
  } catch (...) {
    if (outer) t_Recovering = false;
    throw;
  }
  if (outer) t_Recovering = false;
  for (const TqbRefusedJournal& r : refused) {
    try {
      RaiseEngineError(QBServerStrings(), kRefusedCode, {r.Journal, r.Message});
    } catch (const EqbException& e) {
      report.Refused.push_back(e.what());
    }
  }
  return report;
}

}  // namespace

TqbRecoveryReport QBSrRecoverFolderReport(const std::string& folder) {
  std::vector<TqbRefusedJournal> refused;
  TqbRecoveryReport report = Recover(folder, refused);
  timespec after{};
  if (refused.empty() && report.Busy.empty() && FolderTime(folder, after)) {
    std::lock_guard<std::mutex> guard(g_CleanMutex);
    g_CleanFolders[folder] = after;
  }
  return report;
}

void QBSrRecoverFolder(const std::string& folder, bool force) {
  if (t_Recovering) return;
  timespec before{};
  const bool known = FolderTime(folder, before);
  if (!force && known) {
    std::lock_guard<std::mutex> guard(g_CleanMutex);
    auto clean = g_CleanFolders.find(folder);
    if (clean != g_CleanFolders.end() && SameTime(clean->second, before)) return;
  }
  std::vector<TqbRefusedJournal> refused;
  TqbRecoveryReport report = Recover(folder, refused);
  if (!refused.empty())
    RaiseEngineError(QBServerStrings(), kRefusedCode, {refused[0].Journal, refused[0].Message});
  timespec after{};
  if (report.Busy.empty() && FolderTime(folder, after)) {
    std::lock_guard<std::mutex> guard(g_CleanMutex);
    g_CleanFolders[folder] = after;
  }
}

void QBSrRecoverBeforeOpen(const std::string& fileName) {
  if (t_Recovering || IsJournalName(fileName)) return;
  const std::string folder = FolderOf(fileName);
  timespec before{};
  if (FolderTime(folder, before)) {
    std::lock_guard<std::mutex> guard(g_CleanMutex);
    auto clean = g_CleanFolders.find(folder);
    if (clean != g_CleanFolders.end() && SameTime(clean->second, before)) return;
  }
  std::vector<TqbRefusedJournal> refused;
  TqbRecoveryReport report = Recover(folder, refused);
  // Only the tables a kept journal names are refused; the folder's others
  // open as usual.
  for (const TqbRefusedJournal& r : refused) {
    const bool names =
        r.Files.empty() || std::any_of(r.Files.begin(), r.Files.end(), [&](const std::string& file) {
          return SameTable(file, fileName);
        });
    if (names) RaiseEngineError(QBServerStrings(), kRefusedCode, {r.Journal, r.Message});
  }
  timespec after{};
  if (refused.empty() && report.Busy.empty() && FolderTime(folder, after)) {
    std::lock_guard<std::mutex> guard(g_CleanMutex);
    g_CleanFolders[folder] = after;
  }
}
