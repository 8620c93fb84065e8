#pragma once
// An open POSIX file descriptor that closes itself, and the error raised when
// the file system refuses an operation on a text file.
#include <string>

class TTextFileHandle {
 public:
  TTextFileHandle() = default;
  explicit TTextFileHandle(int fd) : fd_(fd) {}
  ~TTextFileHandle() { Reset(); }
  TTextFileHandle(TTextFileHandle&& other) noexcept : fd_(other.Release()) {}
  TTextFileHandle& operator=(TTextFileHandle&& other) noexcept;
  TTextFileHandle(const TTextFileHandle&) = delete;
  TTextFileHandle& operator=(const TTextFileHandle&) = delete;

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  int Release();
  // Closes the descriptor; returns 0 or the errno of a failed close.
  int Close();
  void Reset() { Close(); }

 private:
  int fd_ = -1;
};

// Raises EInOutError with the message
//   <owner> I/O error on "<path>": <system text for err>
// The owner is the name of the component on whose behalf the file is used.
[[noreturn]] void RaiseTextFileError(const std::string& owner, const std::string& path, int err);
