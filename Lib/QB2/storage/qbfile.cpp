// File primitives on POSIX and the checked routines built on them.
#include "storage/qbfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "base/qbconst.h"
#include "base/qbllexcp.h"
#include "storage/qbllunc.h"
#include "storage/qbsrjrnl.h"
#include "base/qbsrmgr.h"
#include "storage/qbtbbase_block.h"
#include "storage/qbtbcryp.h"

namespace {

[[noreturn]] void RaiseFileError(int32_t code, const std::string& name, int err) {
  RaiseEngineError(QBServerStrings(), code,
                   {name, static_cast<int64_t>(err), std::string(std::strerror(err))});
}

[[noreturn]] void RaiseFileLocked(const std::string& name, int err) {
  throw EqbFileLocked(QBServerStrings(), 1,
                      {name, static_cast<int64_t>(err), std::string(std::strerror(err))});
}

[[noreturn]] void RaiseSeekError(const std::string& name, TqbInt64 offset, int err) {
  RaiseEngineError(QBServerStrings(), qbeFileSeek,
                   {name, static_cast<int64_t>(offset.Lo), static_cast<int64_t>(offset.Hi),
                    static_cast<int64_t>(err), std::string(std::strerror(err))});
}

int Fd(const TbtdFileInfo* fileInfo) { return static_cast<int>(fileInfo->Handle); }

// flock locks belong to the open file description, so a second open() of the
// same file in this process would not see our own exclusive lock. Every open
// file is therefore also registered here by device and inode.
class TqbShareRegistry {
 public:
  // Returns false when the wanted share mode conflicts with an open here.
  bool Register(int fd, dev_t device, ino_t inode, bool shared) {
    std::lock_guard<std::mutex> guard(Mutex_);
    Entry& entry = Files_[{device, inode}];
    if (entry.Exclusive || (!shared && entry.SharedCount > 0)) {
      if (!entry.Exclusive && entry.SharedCount == 0) Files_.erase({device, inode});
      return false;
    }
    if (shared) ++entry.SharedCount; else entry.Exclusive = true;
    Opens_[fd] = {{device, inode}, shared};
    return true;
  }
  void Unregister(int fd) {
    std::lock_guard<std::mutex> guard(Mutex_);
    auto open = Opens_.find(fd);
    if (open == Opens_.end()) return;
    auto file = Files_.find(open->second.first);
    if (file != Files_.end()) {
      if (open->second.second) --file->second.SharedCount; else file->second.Exclusive = false;
      if (!file->second.Exclusive && file->second.SharedCount == 0) Files_.erase(file);
    }
    Opens_.erase(open);
  }

 private:
  struct Entry {
    int SharedCount = 0;
    bool Exclusive = false;
  };
  using Key = std::pair<dev_t, ino_t>;
  std::mutex Mutex_;
  std::map<Key, Entry> Files_;
  std::map<int, std::pair<Key, bool>> Opens_;
};

TqbShareRegistry& ShareRegistry() {
  static TqbShareRegistry registry;
  return registry;
}

// Scrambling needs a copy so that the caller's block stays plain. One work
// buffer serves every file; its own mutex keeps separate buffer managers
// from sharing it at the same moment.
constexpr int32_t kWorkBufferSize = 65536;
std::mutex g_WorkBufferMutex;
std::unique_ptr<uint8_t[]> g_WorkBuffer;

}  // namespace

// ---- POSIX primitives ------------------------------------------------------

TqbFileHandle QBOpenFilePosix(const std::string& name, bool readWrite, bool shared, bool create,
                              bool /*writeThrough*/) {
  // Write-through is not asked of the kernel (O_DSYNC would sync every block
  // on its own); a commit instead ends with one flush per written file.
  // A created file is truncated only once its share lock is held, so that a
  // file open elsewhere is never emptied by a refused open.
  // Anything but a regular file is refused unopened (opening some devices
  // does something); the open itself is non-blocking, so that a FIFO put
  // there in between cannot make it wait either, and fstat decides again.
  struct stat named {};
  if (::stat(name.c_str(), &named) == 0 && !S_ISREG(named.st_mode))
    RaiseEngineError(QBServerStrings(), QB_NOT_REGULAR_FILE_CODE, {name, QBFileKindName(named.st_mode)});
  int flags = (readWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
              (create ? O_CREAT : 0);
  int fd = ::open(name.c_str(), flags, 0666);
  if (fd < 0) RaiseFileError(qbeFileOpen, name, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    RaiseFileError(qbeFileOpen, name, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    RaiseEngineError(QBServerStrings(), QB_NOT_REGULAR_FILE_CODE, {name, QBFileKindName(st.st_mode)});
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (!ShareRegistry().Register(fd, st.st_dev, st.st_ino, shared)) {
    ::close(fd);
    RaiseFileLocked(name, EWOULDBLOCK);
  }
  if (::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    int err = errno;
    ShareRegistry().Unregister(fd);
    ::close(fd);
    if (err == EWOULDBLOCK) RaiseFileLocked(name, err);
    RaiseFileError(qbeFileOpen, name, err);
  }
  if (create && ::ftruncate(fd, 0) != 0) {
    int err = errno;
    ShareRegistry().Unregister(fd);
    ::close(fd);
    RaiseFileError(qbeFileOpen, name, err);
  }
  return fd;
}

void QBCloseFilePosix(TbtdFileInfo* fileInfo) {
  int fd = Fd(fileInfo);
  ShareRegistry().Unregister(fd);
  if (::close(fd) != 0) RaiseFileError(qbeFileClose, fileInfo->Name, errno);
}

void QBFlushFilePosix(TbtdFileInfo* fileInfo) {
  // fsync rather than fdatasync: the file's metadata is as durable as its
  // blocks, and the difference is a few percent of a commit.
  if (::fsync(Fd(fileInfo)) != 0) RaiseFileError(qbeFileFlush, fileInfo->Name, errno);
}

TqbInt64 QBGetPositionFilePosix(TbtdFileInfo* fileInfo) {
  off_t pos = ::lseek(Fd(fileInfo), 0, SEEK_CUR);
  if (pos < 0) RaiseSeekError(fileInfo->Name, TqbInt64{}, errno);
  return TqbInt64::FromU64(static_cast<uint64_t>(pos));
}

void QBPositionFilePosix(TbtdFileInfo* fileInfo, TqbInt64 offset) {
  if (::lseek(Fd(fileInfo), static_cast<off_t>(offset.AsU64()), SEEK_SET) < 0)
    RaiseSeekError(fileInfo->Name, offset, errno);
}

TqbInt64 QBPositionFileEOFPosix(TbtdFileInfo* fileInfo) {
  off_t pos = ::lseek(Fd(fileInfo), 0, SEEK_END);
  if (pos < 0) RaiseSeekError(fileInfo->Name, TqbInt64{}, errno);
  return TqbInt64::FromU64(static_cast<uint64_t>(pos));
}

int32_t QBReadFilePosix(TbtdFileInfo* fileInfo, int32_t count, void* buffer) {
  int32_t done = 0;
  while (done < count) {
    ssize_t n = ::read(Fd(fileInfo), static_cast<uint8_t*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseFileError(qbeFileRead, fileInfo->Name, errno);
    }
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t QBWriteFilePosix(TbtdFileInfo* fileInfo, int32_t count, const void* buffer) {
  int32_t done = 0;
  while (done < count) {
    ssize_t n = ::write(Fd(fileInfo), static_cast<const uint8_t*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The system's reason (a full disk) is worth more than the short count.
      RaiseFileError(qbeFileWrite, fileInfo->Name, errno);
    }
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t QBReadFileAtPosix(TbtdFileInfo* fileInfo, TqbInt64 offset, int32_t count, void* buffer) {
  int32_t done = 0;
  const auto start = static_cast<off_t>(offset.AsU64());
  while (done < count) {
    ssize_t n = ::pread(Fd(fileInfo), static_cast<uint8_t*>(buffer) + done, count - done, start + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseFileError(qbeFileRead, fileInfo->Name, errno);
    }
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t QBWriteFileAtPosix(TbtdFileInfo* fileInfo, TqbInt64 offset, int32_t count,
                           const void* buffer) {
  int32_t done = 0;
  const auto start = static_cast<off_t>(offset.AsU64());
  while (done < count) {
    ssize_t n = ::pwrite(Fd(fileInfo), static_cast<const uint8_t*>(buffer) + done, count - done,
                         start + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The system's reason (a full disk) is worth more than the short count.
      RaiseFileError(qbeFileWrite, fileInfo->Name, errno);
    }
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

void QBSetEOFPosix(TbtdFileInfo* fileInfo, TqbInt64 offset) {
  auto pos = static_cast<off_t>(offset.AsU64());
  if (::lseek(Fd(fileInfo), pos, SEEK_SET) < 0 || ::ftruncate(Fd(fileInfo), pos) != 0)
    RaiseFileError(qbeFileSetEnd, fileInfo->Name, errno);
}

void QBReserveFilePosix(TbtdFileInfo* fileInfo, TqbInt64 size) {
  struct stat st {};
  if (::fstat(Fd(fileInfo), &st) != 0) RaiseFileError(qbeFileWrite, fileInfo->Name, errno);
  const auto wanted = static_cast<off_t>(size.AsU64());
  if (st.st_size >= wanted) return;
  // posix_fallocate answers the error instead of setting errno; where the
  // file system cannot reserve, the C library writes the range instead.
  int err;
  do err = ::posix_fallocate(Fd(fileInfo), st.st_size, wanted - st.st_size);
  while (err == EINTR);
  if (err != 0) RaiseFileError(qbeFileWrite, fileInfo->Name, err);
}

void QBFlushFolderPosix(const std::string& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) RaiseFileError(qbeFileFlush, folder, errno);
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    RaiseFileError(qbeFileFlush, folder, err);
  }
  ::close(fd);
}

void QBSleepPosix(uint32_t milliseconds) {
  timespec ts{static_cast<time_t>(milliseconds / 1000),
              static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

uint64_t QBTickCountPosix() {
  // The coarse clock costs a few nanoseconds and milliseconds are all we use.
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

TqbOpenFilePrimFn QBOpenFilePrim = QBOpenFilePosix;
TqbFilePrimFn QBCloseFilePrim = QBCloseFilePosix;
TqbFilePrimFn QBFlushFilePrim = QBFlushFilePosix;
TqbGetPositionFilePrimFn QBGetPositionFilePrim = QBGetPositionFilePosix;
TqbPositionFilePrimFn QBPositionFilePrim = QBPositionFilePosix;
TqbGetPositionFilePrimFn QBPositionFileEOFPrim = QBPositionFileEOFPosix;
TqbReadFilePrimFn QBReadFilePrim = QBReadFilePosix;
TqbWriteFilePrimFn QBWriteFilePrim = QBWriteFilePosix;
TqbReadFileAtPrimFn QBReadFileAtPrim = QBReadFileAtPosix;
TqbWriteFileAtPrimFn QBWriteFileAtPrim = QBWriteFileAtPosix;
TqbPositionFilePrimFn QBSetEOFPrim = QBSetEOFPosix;
TqbPositionFilePrimFn QBReserveFilePrim = QBReserveFilePosix;
TqbFlushFolderPrimFn QBFlushFolderPrim = QBFlushFolderPosix;
TqbSleepPrimFn QBSleepPrim = QBSleepPosix;
TqbTickCountPrimFn QBTickCountPrim = QBTickCountPosix;

void QBRestoreFilePrims() {
  QBOpenFilePrim = QBOpenFilePosix;
  QBCloseFilePrim = QBCloseFilePosix;
  QBFlushFilePrim = QBFlushFilePosix;
  QBGetPositionFilePrim = QBGetPositionFilePosix;
  QBPositionFilePrim = QBPositionFilePosix;
  QBPositionFileEOFPrim = QBPositionFileEOFPosix;
  QBReadFilePrim = QBReadFilePosix;
  QBWriteFilePrim = QBWriteFilePosix;
  QBReadFileAtPrim = QBReadFileAtPosix;
  QBWriteFileAtPrim = QBWriteFileAtPosix;
  QBSetEOFPrim = QBSetEOFPosix;
  QBReserveFilePrim = QBReserveFilePosix;
  QBFlushFolderPrim = QBFlushFolderPosix;
  QBSleepPrim = QBSleepPosix;
  QBTickCountPrim = QBTickCountPosix;
}

// ---- Checked routines ------------------------------------------------------

TbtdFileInfo* QBAllocFileInfo(const std::string& name, const std::string& extension,
                              TqbBufferManager* bufferManager) {
  auto fileInfo = std::make_unique<TbtdFileInfo>();
  fileInfo->Verifier = QB_FILEINFO_VERIFIER;
  fileInfo->Handle = QB_INVALID_HANDLE;
  fileInfo->BufferManager = bufferManager;
  fileInfo->ExclusiveOwner = -1;
  fileInfo->Name = QBFindFileNoCase(QBChangeFileExt(QBAbsolutePath(name), extension.substr(0, 3)));
  return fileInfo.release();
}

void QBFreeFileInfo(TbtdFileInfo*& fileInfo) {
  if (fileInfo == nullptr) return;
  fileInfo->Verifier = 0;
  delete fileInfo;
  fileInfo = nullptr;
}

void QBVerifyFileInfo(const TbtdFileInfo* fileInfo, bool mustBeOpen) {
  if (fileInfo == nullptr || fileInfo->Verifier != QB_FILEINFO_VERIFIER ||
      fileInfo->Name.empty() || (fileInfo->Handle != QB_INVALID_HANDLE) != mustBeOpen)
    RaiseEngineErrorNoArgs(QBServerStrings(), qbeFileInfoInvalid);
}

void QBOpenFile(TbtdFileInfo* fileInfo, bool readWrite, bool shared, bool create,
                bool writeThrough) {
  QBVerifyFileInfo(fileInfo, false);
  if (fileInfo->IsTemporary()) {
    fileInfo->Handle = reinterpret_cast<TqbFileHandle>(fileInfo);
  } else {
    // A commit cut short in this folder is finished (or forgotten) before
    // any of its tables is read.
    QBSrRecoverBeforeOpen(fileInfo->Name);
    if (!create && readWrite && QBFileIsReadOnly(fileInfo->Name)) readWrite = false;
    fileInfo->Handle = QBOpenFilePrim(fileInfo->Name, readWrite, shared, create, writeThrough);
  }
  fileInfo->OpenMode = readWrite ? 1 : 0;
  fileInfo->ShareMode = shared ? 1 : 0;
  fileInfo->WriteThrough = writeThrough ? 1 : 0;
}

void QBCloseFile(TbtdFileInfo* fileInfo) {
  QBVerifyFileInfo(fileInfo, true);
  auto closed = [fileInfo] {
    fileInfo->Handle = QB_INVALID_HANDLE;
    fileInfo->BLOBResourceMgr.reset();
    fileInfo->RecordLocks.reset();
  };
  if (!fileInfo->IsTemporary()) {
    try {
      QBCloseFilePrim(fileInfo);
    } catch (...) {
      closed();  // the descriptor is gone even when close reports an error
      throw;
    }
  }
  closed();
}

bool QBFileIsOpen(const TbtdFileInfo* fileInfo) noexcept {
  return fileInfo != nullptr && fileInfo->Verifier == QB_FILEINFO_VERIFIER &&
         !fileInfo->Name.empty() && fileInfo->Handle != QB_INVALID_HANDLE;
}

void QBFlushFile(TbtdFileInfo* fileInfo) {
  QBVerifyFileInfo(fileInfo, true);
  if (!fileInfo->IsTemporary()) QBFlushFilePrim(fileInfo);
}

void QBForceFlushFile(TbtdFileInfo* fileInfo) {
  // Closing and reopening is how other systems force their caches out; here
  // the flush call does it and the file keeps its handle and share lock. A
  // failed flush is not retried: the kernel may have dropped the error and a
  // second call could report success for data that never reached the disk.
  QBFlushFile(fileInfo);
}

void QBPositionFile(TbtdFileInfo* fileInfo, TqbInt64 offset) {
  QBVerifyFileInfo(fileInfo, true);
  if (!fileInfo->IsTemporary()) QBPositionFilePrim(fileInfo, offset);
}

TqbInt64 QBPositionFileEOF(TbtdFileInfo* fileInfo) {
  QBVerifyFileInfo(fileInfo, true);
  if (fileInfo->IsTemporary()) return TqbInt64{};
  return QBPositionFileEOFPrim(fileInfo);
}

int32_t QBReadFile(TbtdFileInfo* fileInfo, int32_t count, void* buffer) {
  QBVerifyFileInfo(fileInfo, true);
  if (fileInfo->IsTemporary()) return 0;
  return QBReadFilePrim(fileInfo, count, buffer);
}

int32_t QBReadFileAt(TbtdFileInfo* fileInfo, TqbInt64 offset, int32_t count, void* buffer) {
  QBVerifyFileInfo(fileInfo, true);
  if (fileInfo->IsTemporary()) return 0;
  return QBReadFileAtPrim(fileInfo, offset, count, buffer);
}

void QBReadFileExact(TbtdFileInfo* fileInfo, TqbInt64 offset, int32_t count, void* buffer) {
  QBVerifyFileInfo(fileInfo, true);
  if (fileInfo->IsTemporary()) return;
  if (QBReadFileAtPrim(fileInfo, offset, count, buffer) < count)
    RaiseEngineError(QBServerStrings(), qbeFileReadShort, {fileInfo->Name, static_cast<int64_t>(count)});
}

void QBWriteFile(TbtdFileInfo* fileInfo, int32_t count, const void* buffer) {
  QBVerifyFileInfo(fileInfo, true);
  if (fileInfo->IsTemporary()) return;
  if (QBWriteFilePrim(fileInfo, count, buffer) < count)
    RaiseEngineError(QBServerStrings(), qbeFileWriteShort, {fileInfo->Name, static_cast<int64_t>(count)});
}

void QBWriteFileExact(TbtdFileInfo* fileInfo, TqbInt64 offset, int32_t count, const void* buffer) {
  QBVerifyFileInfo(fileInfo, true);
  if (fileInfo->IsTemporary()) return;
  if (QBWriteFileAtPrim(fileInfo, offset, count, buffer) < count)
    RaiseEngineError(QBServerStrings(), qbeFileWriteShort, {fileInfo->Name, static_cast<int64_t>(count)});
}

void QBSetEOF(TbtdFileInfo* fileInfo, TqbInt64 offset) {
  QBVerifyFileInfo(fileInfo, true);
  if (!fileInfo->IsTemporary()) QBSetEOFPrim(fileInfo, offset);
}

void QBReserveFile(TbtdFileInfo* fileInfo, TqbInt64 size) {
  QBVerifyFileInfo(fileInfo, true);
  if (!fileInfo->IsTemporary()) QBReserveFilePrim(fileInfo, size);
}

const char* QBFileKindName(uint32_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR: return "folder";
    case S_IFIFO: return "FIFO";
    case S_IFCHR: return "character device";
    case S_IFBLK: return "block device";
    case S_IFSOCK: return "socket";
    case S_IFLNK: return "symbolic link";
    default: return "special file";
  }
}

bool QBIsRegularFile(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void QBReadDecryptFileExact(TbtdFileInfo* fileInfo, TqbInt64 offset, int32_t count, void* buffer) {
  QBReadFileExact(fileInfo, offset, count, buffer);
  if (fileInfo->IsEncrypted && offset.AsU64() != 0)
    QBScrambleBlock(buffer, static_cast<uint32_t>(count), offset.Lo, fileInfo->ForServer != 0);
}

void QBWriteEncryptFileExact(TbtdFileInfo* fileInfo, TqbInt64 offset, int32_t count,
                             const void* buffer) {
  if (!fileInfo->IsEncrypted || offset.AsU64() == 0) {
    QBWriteFileExact(fileInfo, offset, count, buffer);
    return;
  }
  QBAssert(count >= 0 && count <= kWorkBufferSize, "qbfile", "Block larger than the work buffer");
  std::lock_guard<std::mutex> guard(g_WorkBufferMutex);
  if (!g_WorkBuffer) g_WorkBuffer = std::make_unique<uint8_t[]>(kWorkBufferSize);
  std::memcpy(g_WorkBuffer.get(), buffer, static_cast<size_t>(count));
  QBScrambleBlock(g_WorkBuffer.get(), static_cast<uint32_t>(count), offset.Lo,
                  fileInfo->ForServer != 0);
  QBWriteFileExact(fileInfo, offset, count, g_WorkBuffer.get());
}

void QBFreeWorkBuffer() {
  std::lock_guard<std::mutex> guard(g_WorkBufferMutex);
  g_WorkBuffer.reset();
}

void QBVerifyFileHeaderSignature(const TbtdFileInfo* fileInfo, uint32_t signature) {
  if (signature == QB_SIG_FILE_HEADER) return;
  if (signature == QB_SIG_OLD_HEADER)
    RaiseEngineError(QBServerStrings(), qbeOldFileVersion,
                     {fileInfo->Name, static_cast<int64_t>(static_cast<int32_t>(signature))});
  RaiseEngineError(QBServerStrings(), qbeNotQuillbaseFile, {fileInfo->Name});
}

void QBDeleteFile(const std::string& name) {
  if (::unlink(name.c_str()) != 0) {
    int err = errno;
    RaiseEngineError<EqbException>(QBGeneralStrings(), qbgFileDelete,
                                   {static_cast<int64_t>(err), std::string(std::strerror(err))});
  }
}

void QBRenameFile(const std::string& oldName, const std::string& newName) {
  // A rename never replaces an existing file: a table renamed onto another
  // table's name must fail, not destroy that table.
  if (::renameat2(AT_FDCWD, oldName.c_str(), AT_FDCWD, newName.c_str(), RENAME_NOREPLACE) == 0)
    return;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {  // file system without the flag
    struct stat st {};
    if (::lstat(newName.c_str(), &st) == 0) err = EEXIST;
    else if (::rename(oldName.c_str(), newName.c_str()) == 0) return;
    else err = errno;
  }
  RaiseEngineError<EqbException>(QBGeneralStrings(), qbgFileRename,
                                 {static_cast<int64_t>(err), std::string(std::strerror(err))});
}
