/*
 * Buffers writes in a fixed array and hands them to the descriptor through WriteAll, which loops
 * over partial writes and EINTR. Flush, WriteSlow, Close and the destructor all empty the buffer
 * through Flush. Only Close reports a failure.
 */
#include "TextFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

TTextFileWriter::TTextFileWriter(const std::string& path, std::string owner, bool append)
    : path_(path), owner_(std::move(owner)), buffer_(new char[kBufferSize]) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int fd;
  // Retried on EINTR; the 0666 mode is further narrowed by the process umask.
  do fd = ::open(path.c_str(), flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) RaiseTextFileError(owner_, path_, errno);
  file_ = TTextFileHandle(fd);
}

TTextFileWriter::TTextFileWriter(TTextFileHandle file, std::string path, std::string owner)
    : path_(std::move(path)), owner_(std::move(owner)), file_(std::move(file)), buffer_(new char[kBufferSize]) {}

TTextFileWriter::~TTextFileWriter() {
  // A writer that is already closed skips the flush, so a Close followed by destruction writes
  // nothing twice.
  if (!file_.IsOpen()) return;
  try {
    Flush();
  } catch (...) {
    // Already unwinding from another failure, or closing a half-done run:
    // that first error is the one the caller sees.
  }
}

void TTextFileWriter::WriteAll(const char* data, std::size_t size) {
  while (size > 0) {
    // write may take fewer bytes than asked for, and the rest goes on the next pass.
    ssize_t n = ::write(file_.Get(), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseTextFileError(owner_, path_, errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void TTextFileWriter::Flush() {
  std::size_t used = used_;
  // Dropped even if the write fails, so the destructor does not retry it.
  used_ = 0;
  WriteAll(buffer_.get(), used);
}

void TTextFileWriter::WriteSlow(std::string_view text) {
  Flush();
  // Reached when the text does not fit the free space. Example: with 60 KiB buffered and 10 KiB of
  // text, the 60 KiB is flushed and the 10 KiB copied in; text of 64 KiB or more goes straight to
  // the descriptor.
  if (text.size() >= kBufferSize) {
    WriteAll(text.data(), text.size());
  } else {
    std::memcpy(buffer_.get(), text.data(), text.size());
    used_ = text.size();
  }
}

void TTextFileWriter::Close() {
  if (!file_.IsOpen()) return;
  try {
    Flush();
  } catch (...) {
    // The descriptor is closed before the flush error is rethrown, so the destructor later finds
    // nothing open.
    file_.Close();
    throw;
  }
  // A flush that succeeded can still be followed by a failing close, which is reported with its
  // errno.
  if (int err = file_.Close()) RaiseTextFileError(owner_, path_, err);
}
