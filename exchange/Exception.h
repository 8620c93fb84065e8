#pragma once
// The general exception of the exchange components: every failure they report
// to their owner carries a finished, user-readable message and nothing else.
#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A failure of the file system (open, read, write, close). ErrorCode keeps the
// errno value so that callers can tell, say, a full disk from a missing folder.
class EInOutError : public Exception {
 public:
  EInOutError(const std::string& message, int errorCode)
      : Exception(message), ErrorCode(errorCode) {}
  int ErrorCode;
};
