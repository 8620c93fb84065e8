#include "TextFileReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

TTextFileReader::TTextFileReader(const std::string& path, std::string owner)
    : path_(path), owner_(std::move(owner)), buffer_(new char[kBufferSize]) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) RaiseTextFileError(owner_, path_, errno);
  file_ = TTextFileHandle(fd);
}

bool TTextFileReader::Fill() {
  // Invariant on return true: pos_ < end_ and no pending LF is left to skip.
  while (pos_ >= end_) {
    ssize_t n = ::read(file_.Get(), buffer_.get(), kBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseTextFileError(owner_, path_, errno);
    }
    pos_ = 0;
    end_ = static_cast<std::size_t>(n);
    if (n == 0) {
      pendingLf_ = false;
      return false;
    }
    if (pendingLf_) {
      pendingLf_ = false;
      if (buffer_[0] == '\n') pos_ = 1;
    }
  }
  return true;
}

bool TTextFileReader::Eof() { return pos_ >= end_ && !Fill(); }

bool TTextFileReader::ReadLine(std::string& line) {
  line.clear();
  if (Eof()) return false;
  for (;;) {
    const char* start = buffer_.get() + pos_;
    std::size_t avail = end_ - pos_;
    // Look for LF first and for CR only before it, so that a file without
    // any CR is not searched to the end of the buffer once per line.
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', avail));
    std::size_t limit = lf ? static_cast<std::size_t>(lf - start) : avail;
    const char* cr = static_cast<const char*>(std::memchr(start, '\r', limit));
    const char* stop = cr ? cr : lf;
    if (!stop) {
      line.append(start, avail);
      pos_ = end_;
      if (!Fill()) return true;  // last line without a line end
      continue;
    }
    std::size_t len = static_cast<std::size_t>(stop - start);
    line.append(start, len);
    pos_ += len + 1;
    if (*stop == '\r') {
      if (pos_ < end_) {
        if (buffer_[pos_] == '\n') ++pos_;
      } else {
        pendingLf_ = true;
      }
    }
    return true;
  }
}
