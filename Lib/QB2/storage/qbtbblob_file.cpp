#include "storage/qbtbblob_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

#include "base/qbcodepage.h"
#include "base/qbsrbde.h"

namespace {

// An outside file open for reading; closing reports its own code.
class TqbOutsideFile {
 public:
  explicit TqbOutsideFile(const std::string& name) {
    const std::string path = QBNarrowToUtf8(name);
    // A NUL inside the name would make the system open a different path.
    if (path.empty() || path.find('\0') != std::string::npos) return;
    // Non-blocking, so that a FIFO cannot hold the engine; no terminal
    // becomes ours.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return;
    }
    Fd_ = fd;
    Size_ = static_cast<int64_t>(st.st_size);
  }
  ~TqbOutsideFile() {
    if (Fd_ >= 0) ::close(Fd_);
  }
  TqbOutsideFile(const TqbOutsideFile&) = delete;
  TqbOutsideFile& operator=(const TqbOutsideFile&) = delete;

  bool IsOpen() const { return Fd_ >= 0; }
  int64_t Size() const { return Size_; }
  // False on a read error.
  bool Read(int64_t offset, int32_t len, void* buffer, int32_t& bytesRead) {
    bytesRead = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (bytesRead < len) {
      const ssize_t n = ::pread(Fd_, out + bytesRead, static_cast<size_t>(len - bytesRead),
                                static_cast<off_t>(offset + bytesRead));
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) break;
      bytesRead += static_cast<int32_t>(n);
    }
    return true;
  }
  // The code of the close, once.
  TqbResultCode Close() {
    const int fd = Fd_;
    Fd_ = -1;
    return ::close(fd) == 0 ? qbrcSuccess : qbrcFileBlobClose;
  }

 private:
  int Fd_ = -1;
  int64_t Size_ = 0;
};

}  // namespace

TqbResultCode QBBLOBFileLength(const std::string& name, int32_t& length) {
  length = 0;
  TqbOutsideFile file(name);
  if (!file.IsOpen()) return qbrcFileBlobOpen;
  // A length that a BLOB cannot carry is reported, not cut short.
  if (file.Size() > std::numeric_limits<int32_t>::max()) {
    file.Close();
    return qbrcFileBlobRead;
  }
  length = static_cast<int32_t>(file.Size());
  return file.Close();
}

TqbResultCode QBBLOBFileRead(const std::string& name, int64_t offset, int32_t len, void* buffer,
                             int32_t& bytesRead) {
  bytesRead = 0;
  TqbOutsideFile file(name);
  if (!file.IsOpen()) return qbrcFileBlobOpen;
  if (offset < 0 || !file.Read(offset, len, buffer, bytesRead)) {
    file.Close();
    return qbrcFileBlobRead;
  }
  return file.Close();
}
