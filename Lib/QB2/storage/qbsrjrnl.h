#pragma once
// Commit journals and their recovery.
//
// Every outermost commit that writes blocks of a file on disk first writes
// the new images to a journal beside the table, makes it durable and marks
// it complete; only then are the table files written and synced, and the
// journal is neutralised before the commit returns. A commit cut short
// (killed process, power loss) leaves its journal; the next use of the
// folder finishes it (complete) or forgets it (incomplete: no table block
// had been touched yet) before any table there is read.
//
// Journal file: folder + "/" + a decimal number + ".QB$". The number is the
// transaction's ID, or the next free number above it: a name is never used
// while a file of that name exists.
//
// Two layouts share the head and the record frame; the head's signature
// tells them apart. Journals are written in the checked layout; the plain
// one, which journals written before records carried a check still have,
// is replayed as it always was.
//
// | Offset | Width | Field                                                 |
// |--------|-------|-------------------------------------------------------|
// | 0      | 4     | "JQBC" (0x4342514A): checked layout;                  |
// |        |       | "JQBH" (0x4842514A): plain layout                     |
// | 4      | 4     | Complete: 0 while records are written, 1 once every   |
// |        |       | record is durable; the table files are written after |
// | 8      | ...   | records, each a 276-byte header and BlockSize bytes   |
//
// Record header:
// | 0      | 4     | "JFRC" (0x4352464A) in a checked journal,             |
// |        |       | "JFRH" (0x4852464A) in a plain one                    |
// | 4      | 4     | BlockNumber                                           |
// | 8      | 4     | BlockSize                                             |
// | 12     | 4     | IsBeforeImage: 0 = the image the commit writes;       |
// |        |       | 1 = a committed image that a rollback puts back       |
// | 16     | 256   | full name of the table file, zero-terminated, padded  |
// |        |       | with zeros; a longer name is written as the file's    |
// |        |       | own name alone (recovery uses only that part)         |
// | 272    | 4     | checked: CRC-32 (base/qbchecksum.h) of header bytes   |
// |        |       | 0-271 followed by the image; plain: the name field    |
// |        |       | goes on to offset 276                                 |
// The image is the plain block (never scrambled); the LSN at offset 12 of
// each image is the committing transaction's. Recovery applies a record to
// the file of the record's file name in the journal's own folder: a
// transaction's files are all in one folder, and the folder may have been
// moved or copied since the crash.
//
// Blocks a commit appends past the committed end of a file are not always
// journaled: many of them are written straight to the file after the
// records are durable and before Complete = 1. An incomplete journal's
// files are therefore cut back to their headers' block count when it is
// removed.
//
// Recovery refuses (never applies, never deletes) a journal that cannot be
// opened or read (other than because a running commit holds it), whose
// head is damaged, or whose complete records fail their check or cannot be
// applied safely. A refused journal refuses the tables whose files it
// names, as far as the names in its records can be read, and every table
// of its folder when none can; the other tables open as usual. An entry
// named like a journal that is not a regular file was never written by a
// commit and is not looked at.
//
// A neutralised journal is cut to its 8-byte head with Complete 0, then
// deleted. All integers are little-endian.
#include <cstdint>
#include <string>
#include <vector>

#include "storage/qbtbbase_fileinfo.h"

constexpr uint32_t QB_JOURNAL_SIGNATURE = 0x4342514A;                // "JQBC"
constexpr uint32_t QB_JOURNAL_RECORD_SIGNATURE = 0x4352464A;         // "JFRC"
constexpr uint32_t QB_JOURNAL_PLAIN_SIGNATURE = 0x4842514A;          // "JQBH"
constexpr uint32_t QB_JOURNAL_PLAIN_RECORD_SIGNATURE = 0x4852464A;   // "JFRH"
constexpr int32_t QB_JOURNAL_HEAD_SIZE = 8;
constexpr int32_t QB_JOURNAL_COMPLETE_OFFSET = 4;
constexpr int32_t QB_JOURNAL_RECORD_HEADER_SIZE = 276;
constexpr int32_t QB_JOURNAL_NAME_OFFSET = 16;
constexpr int32_t QB_JOURNAL_CHECK_OFFSET = 272;  // checked layout only

// The check of a record of the checked layout: `header` is its 276-byte
// header (the check field itself is not covered).
uint32_t QBJournalRecordCheck(const uint8_t* header, const uint8_t* image, int32_t blockSize);
constexpr const char* QB_JOURNAL_EXTENSION = "QB$";

// One open journal, owned by the transaction that writes it. Records are
// gathered in a buffer and written in large pieces.
class TqbJournal {
 public:
  // Creates a new journal for `baseName` (path without extension); an
  // existing file of that name is never opened or truncated, the next free
  // number is taken instead. The head (Complete 0) is written, not synced.
  static TqbJournal* Create(const std::string& baseName);
  ~TqbJournal();  // closes the file; the file itself stays
  TqbJournal(const TqbJournal&) = delete;
  TqbJournal& operator=(const TqbJournal&) = delete;

  // Starts the records over. A journal that may carry Complete = 1 on disk
  // (a commit that failed after marking it) is reset durably first, so that
  // no mix of old and new records can ever be replayed.
  void Begin();
  void Append(const std::string& fileName, int32_t blockNumber, int32_t blockSize,
              bool beforeImage, const uint8_t* image);
  // Writes what is left, syncs, syncs the folder the first time, then
  // Complete = 1 and syncs again. From here a crash replays the records.
  void Seal();
  // Seal in two steps, for a commit that writes its appended blocks to
  // their files in between (those must be durable before Complete = 1).
  void SealRecords();
  void MarkComplete();
  // Cut to the head with Complete 0 and synced: nothing to replay any more.
  void Neutralise();
  // Closes and deletes the file (errors ignored): used once neutralised or
  // when nothing was ever marked complete.
  void CloseAndDelete() noexcept;

  const std::string& Name() const;
  bool MayBeComplete() const { return MayBeComplete_; }
  int64_t RecordBytes() const { return Position_ - QB_JOURNAL_HEAD_SIZE; }

 private:
  explicit TqbJournal(TbtdFileInfo* file) : File_(file) {}
  void FlushBuffer();
  void WriteComplete(uint32_t value);

  TbtdFileInfo* File_ = nullptr;
  std::vector<uint8_t> Buffer_;
  int64_t Position_ = QB_JOURNAL_HEAD_SIZE;  // file offset of Buffer_[0]
  bool FolderSynced_ = false;
  bool MayBeComplete_ = false;
};

// What recovery found in a folder.
struct TqbRecoveryReport {
  std::vector<std::string> Replayed;  // complete journals applied and removed
  std::vector<std::string> Removed;   // incomplete journals removed
  std::vector<std::string> Refused;   // journals kept: the engine error's text for each
  std::vector<std::string> Busy;      // journals of commits running now (left alone)
};

// Replays every complete journal in `folder`, removes every incomplete one
// (cutting the files it names back to their headers' block count),
// and leaves alone the journals of commits running now (their files are
// locked). A journal that cannot be read or applied safely (it cannot be
// opened or read, a record fails its check, a file it names is missing or
// has another block size, or a block on disk is newer than the journal) is
// never applied and never deleted: the call raises code 198 naming it.
// Runs on every call unless the folder was found clean before and has not
// changed since; `force` scans regardless.
void QBSrRecoverFolder(const std::string& folder, bool force = false);
// The same, reporting instead of raising: what the use of a folder runs,
// so that a refused journal stops only the tables it names.
TqbRecoveryReport QBSrRecoverFolderReport(const std::string& folder);
// Recovery of the folder of a table file that is about to be opened; raises
// code 198 when a refused journal names the file's table (or names nothing
// readable). No journal is recovered from inside a recovery (its own opens).
void QBSrRecoverBeforeOpen(const std::string& fileName);
