#include "qbtool_output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

// The mode a plain create would give: rw for all, less the umask.
mode_t CreateMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

TQbtoolOutputFile::TQbtoolOutputFile(std::string path) : path_(std::move(path)) {
  struct stat st {};
  const bool exists = ::lstat(path_.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) Fail("cannot open", path_, errno);
    handle_ = TTextFileHandle(fd);
    return;
  }
  const size_t slash = path_.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  std::string pattern = folder + "." + name + ".qbtool-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) Fail("cannot create a file beside", path_, errno);
  temporary_ = buffer.data();
  handle_ = TTextFileHandle(fd);
  // The new file keeps the permissions of the one it replaces.
  if (::fchmod(fd, exists ? (st.st_mode & 07777) : CreateMode()) != 0) Fail("cannot set the mode of", temporary_, errno);
  sync_ = TTextFileHandle(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (!sync_.IsOpen()) Fail("cannot open", temporary_, errno);
}

TQbtoolOutputFile::~TQbtoolOutputFile() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void TQbtoolOutputFile::Commit() {
  if (temporary_.empty()) return;
  // The data reaches the disk before the name points at it, so that a crash
  // leaves the old file or the whole new one.
  if (::fsync(sync_.Get()) != 0) Fail("cannot write", temporary_, errno);
  sync_.Close();
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) Fail("cannot rename the export to", path_, errno);
  temporary_.clear();
}
