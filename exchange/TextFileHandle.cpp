#include "TextFileHandle.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Exception.h"

TTextFileHandle& TTextFileHandle::operator=(TTextFileHandle&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = other.Release();
  }
  return *this;
}

int TTextFileHandle::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

int TTextFileHandle::Close() {
  if (fd_ < 0) return 0;
  // The descriptor is gone after close() whatever it returns, EINTR included,
  // so it is never retried.
  int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 ? 0 : errno;
}

void RaiseTextFileError(const std::string& owner, const std::string& path, int err) {
  // std::system_category().message() is thread-safe, unlike strerror().
  throw EInOutError(owner + " I/O error on \"" + path + "\": " + std::system_category().message(err), err);
}
