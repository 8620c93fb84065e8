#pragma once
// File access for table files: the operating-system primitives (replaceable,
// so that tests can inject failures), the share registry that makes an
// exclusive open exclusive within this process as well, and the checked
// routines on a TbtdFileInfo that raise the engine's file codes.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "base/qbassert.h"
#include "base/qbllexcp.h"
#include "storage/qbtbbase_fileinfo.h"
#include "storage/qbtbbase_int64.h"


// ---- Operating-system primitives ----------------------------------------
// Each failure raises EqbServerException with the file name, errno and the
// system's text for it. All of them may be replaced at run time.
//
// Only regular files are opened: a FIFO, device, socket or folder of the
// name is refused (code 11, naming the file and what it is) without ever
// waiting on it. An open refused because another open holds the file
// (share mode, lock) raises EqbFileLocked (code 1), so that callers can
// tell a file in use from one that cannot be opened at all.
class EqbFileLocked : public EqbServerException {
 public:
  using EqbServerException::EqbServerException;
};
constexpr int32_t QB_NOT_REGULAR_FILE_CODE = 11;
using TqbOpenFilePrimFn = TqbFileHandle (*)(const std::string& name, bool readWrite, bool shared,
                                            bool create, bool writeThrough);
using TqbFilePrimFn = void (*)(TbtdFileInfo* fileInfo);
using TqbGetPositionFilePrimFn = TqbInt64 (*)(TbtdFileInfo* fileInfo);
using TqbPositionFilePrimFn = void (*)(TbtdFileInfo* fileInfo, TqbInt64 offset);
using TqbReadFilePrimFn = int32_t (*)(TbtdFileInfo* fileInfo, int32_t count, void* buffer);
using TqbWriteFilePrimFn = int32_t (*)(TbtdFileInfo* fileInfo, int32_t count, const void* buffer);
// Positioned transfers: one system call per block instead of a seek and a
// transfer. The exact routines use these.
using TqbReadFileAtPrimFn = int32_t (*)(TbtdFileInfo* fileInfo, TqbInt64 offset, int32_t count,
                                        void* buffer);
using TqbWriteFileAtPrimFn = int32_t (*)(TbtdFileInfo* fileInfo, TqbInt64 offset, int32_t count,
                                         const void* buffer);
// Makes the folder's entries (files created, deleted) durable.
using TqbFlushFolderPrimFn = void (*)(const std::string& folder);
using TqbSleepPrimFn = void (*)(uint32_t milliseconds);
using TqbTickCountPrimFn = uint64_t (*)();

extern TqbOpenFilePrimFn QBOpenFilePrim;
extern TqbFilePrimFn QBCloseFilePrim;
extern TqbFilePrimFn QBFlushFilePrim;
extern TqbGetPositionFilePrimFn QBGetPositionFilePrim;
extern TqbPositionFilePrimFn QBPositionFilePrim;
extern TqbGetPositionFilePrimFn QBPositionFileEOFPrim;
extern TqbReadFilePrimFn QBReadFilePrim;
extern TqbWriteFilePrimFn QBWriteFilePrim;
extern TqbReadFileAtPrimFn QBReadFileAtPrim;     // failure: code 4
extern TqbWriteFileAtPrimFn QBWriteFileAtPrim;   // failure: code 6
extern TqbPositionFilePrimFn QBSetEOFPrim;
// Makes the file at least `size` bytes long with its space allocated, so
// that writes below that size cannot fail for lack of space; a shorter
// file is never cut. Failure: code 6, with the system's reason.
extern TqbPositionFilePrimFn QBReserveFilePrim;
extern TqbFlushFolderPrimFn QBFlushFolderPrim;  // failure: code 9
extern TqbSleepPrimFn QBSleepPrim;
extern TqbTickCountPrimFn QBTickCountPrim;  // milliseconds of a monotonic clock

// The platform implementations, for restoring after a replacement.
TqbFileHandle QBOpenFilePosix(const std::string& name, bool readWrite, bool shared, bool create,
                              bool writeThrough);
void QBCloseFilePosix(TbtdFileInfo* fileInfo);
void QBFlushFilePosix(TbtdFileInfo* fileInfo);
TqbInt64 QBGetPositionFilePosix(TbtdFileInfo* fileInfo);
void QBPositionFilePosix(TbtdFileInfo* fileInfo, TqbInt64 offset);
TqbInt64 QBPositionFileEOFPosix(TbtdFileInfo* fileInfo);
int32_t QBReadFilePosix(TbtdFileInfo* fileInfo, int32_t count, void* buffer);
int32_t QBWriteFilePosix(TbtdFileInfo* fileInfo, int32_t count, const void* buffer);
int32_t QBReadFileAtPosix(TbtdFileInfo* fileInfo, TqbInt64 offset, int32_t count, void* buffer);
int32_t QBWriteFileAtPosix(TbtdFileInfo* fileInfo, TqbInt64 offset, int32_t count,
                           const void* buffer);
void QBSetEOFPosix(TbtdFileInfo* fileInfo, TqbInt64 offset);
void QBReserveFilePosix(TbtdFileInfo* fileInfo, TqbInt64 size);
void QBFlushFolderPosix(const std::string& folder);
void QBSleepPosix(uint32_t milliseconds);
uint64_t QBTickCountPosix();
void QBRestoreFilePrims();

// ---- Checked routines ----------------------------------------------------
// The name's extension is replaced by `extension` (at most 3 characters). An
// existing file whose name and extension match without regard to case is
// used as it is; otherwise the new name gets an upper-case extension.
TbtdFileInfo* QBAllocFileInfo(const std::string& name, const std::string& extension,
                              TqbBufferManager* bufferManager);
void QBFreeFileInfo(TbtdFileInfo*& fileInfo);
void QBVerifyFileInfo(const TbtdFileInfo* fileInfo, bool mustBeOpen);

// A file without write permission opens read-only instead of failing.
void QBOpenFile(TbtdFileInfo* fileInfo, bool readWrite, bool shared, bool create, bool writeThrough);
void QBCloseFile(TbtdFileInfo* fileInfo);
bool QBFileIsOpen(const TbtdFileInfo* fileInfo) noexcept;
void QBFlushFile(TbtdFileInfo* fileInfo);
// Makes every write so far durable; the handle and its share lock stay.
void QBForceFlushFile(TbtdFileInfo* fileInfo);

void QBPositionFile(TbtdFileInfo* fileInfo, TqbInt64 offset);
TqbInt64 QBPositionFileEOF(TbtdFileInfo* fileInfo);
int32_t QBReadFile(TbtdFileInfo* fileInfo, int32_t count, void* buffer);
// Reads up to count bytes at offset; returns how many there were.
int32_t QBReadFileAt(TbtdFileInfo* fileInfo, TqbInt64 offset, int32_t count, void* buffer);
void QBReadFileExact(TbtdFileInfo* fileInfo, TqbInt64 offset, int32_t count, void* buffer);
void QBWriteFile(TbtdFileInfo* fileInfo, int32_t count, const void* buffer);
void QBWriteFileExact(TbtdFileInfo* fileInfo, TqbInt64 offset, int32_t count, const void* buffer);
void QBSetEOF(TbtdFileInfo* fileInfo, TqbInt64 offset);
void QBReserveFile(TbtdFileInfo* fileInfo, TqbInt64 size);
// Block 0 (offset 0) is never scrambled; the caller's buffer stays plain.
void QBReadDecryptFileExact(TbtdFileInfo* fileInfo, TqbInt64 offset, int32_t count, void* buffer);
void QBWriteEncryptFileExact(TbtdFileInfo* fileInfo, TqbInt64 offset, int32_t count,
                             const void* buffer);
// Frees the shared scrambling work buffer (at shutdown; also safe earlier).
void QBFreeWorkBuffer();

void QBVerifyFileHeaderSignature(const TbtdFileInfo* fileInfo, uint32_t signature);

void QBDeleteFile(const std::string& name);
void QBRenameFile(const std::string& oldName, const std::string& newName);

// What a file of this mode is, for messages ("FIFO", "folder", ...).
const char* QBFileKindName(uint32_t mode);
// True when `name` is (or links to) a regular file.
bool QBIsRegularFile(const std::string& name);
