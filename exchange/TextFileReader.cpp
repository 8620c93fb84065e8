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
  // Invariant on return true: pos_ < end_.
  while (pos_ >= end_) {
    ssize_t n = ::read(file_.Get(), buffer_.get(), kBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseTextFileError(owner_, path_, errno);
    }
    pos_ = 0;
    end_ = static_cast<std::size_t>(n);
    if (n == 0) return false;
  }
  return true;
}

bool TTextFileReader::SkipUtf8Bom() {
  static constexpr char kBom[] = "\xEF\xBB\xBF";
  if (linesReturned_ != 0 || !unread_.empty() || pos_ != 0) return false;
  // A pipe may hand over fewer bytes than the mark at first.
  while (end_ < 3 && std::memcmp(buffer_.get(), kBom, end_) == 0) {
    const ssize_t n = ::read(file_.Get(), buffer_.get() + end_, kBufferSize - end_);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseTextFileError(owner_, path_, errno);
    }
    if (n == 0) break;
    end_ += static_cast<std::size_t>(n);
  }
  if (end_ < 3 || std::memcmp(buffer_.get(), kBom, 3) != 0) return false;
  pos_ = 3;
  return true;
}

bool TTextFileReader::Eof() { return unread_.empty() && pos_ >= end_ && !Fill(); }

void TTextFileReader::Unread(std::string line, TLineEnd end) {
  unread_.emplace_back(std::move(line), end);
  --linesRead_;
}

bool TTextFileReader::ReadLine(std::string& line) {
  line.clear();
  lastLineEnd_ = TLineEnd::None;
  if (!unread_.empty()) {
    line.swap(unread_.back().first);
    lastLineEnd_ = unread_.back().second;
    unread_.pop_back();
    ++linesRead_;
    ++linesReturned_;
    return true;
  }
  if (Eof()) return false;
  ++linesRead_;
  ++linesReturned_;
  for (;;) {
    const char* start = buffer_.get() + pos_;
    std::size_t avail = end_ - pos_;
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', avail));
    if (!lf) {
      line.append(start, avail);
      pos_ = end_;
      if (!Fill()) return true;  // last line without a line end
      continue;
    }
    std::size_t len = static_cast<std::size_t>(lf - start);
    line.append(start, len);
    pos_ += len + 1;
    // The CR of a CR LF may have come with the previous buffer fill, so it
    // is looked for in the line rather than in the buffer.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
      lastLineEnd_ = TLineEnd::CrLf;
    } else {
      lastLineEnd_ = TLineEnd::Lf;
    }
    return true;
  }
}
