#pragma once
// An open POSIX file descriptor that closes itself, and the error raised when
// the file system refuses an operation on a text file.
#include <string>

class TFileHandle {
 public:
  TFileHandle() = default;
  explicit TFileHandle(int fd) : fd_(fd) {}
  ~TFileHandle() { Reset(); }
  TFileHandle(TFileHandle&& other) noexcept : fd_(other.Release()) {}
  TFileHandle& operator=(TFileHandle&& other) noexcept;
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;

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
[[noreturn]] void RaiseInOutError(const std::string& owner, const std::string& path, int err);
