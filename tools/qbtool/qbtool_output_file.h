// The file an export writes: a named regular file (or a name not yet taken)
// is written under a temporary name beside it and put in place by a rename
// only when the whole export succeeded, so that a failed or interrupted
// export never leaves a partial file, nor destroys the file it would have
// replaced. Other targets (a pipe, a device, a name that is a link) are
// written directly, since a rename would replace the name instead.
#pragma once

#include <string>

#include "TextFileHandle.h"

class TQbtoolOutputFile {
 public:
  // Opens the temporary file (or the target itself); raises
  // std::runtime_error naming the path and the system's reason.
  explicit TQbtoolOutputFile(std::string path);
  // Removes the temporary file of an export that did not commit.
  ~TQbtoolOutputFile();
  TQbtoolOutputFile(const TQbtoolOutputFile&) = delete;
  TQbtoolOutputFile& operator=(const TQbtoolOutputFile&) = delete;

  // The descriptor to write to, handed over once.
  TTextFileHandle TakeHandle() { return std::move(handle_); }
  // After the writer closed the descriptor: the written file takes the
  // target's name. Raises as the constructor does.
  void Commit();

 private:
  std::string path_;
  std::string temporary_;  // empty when the target is written directly
  TTextFileHandle handle_;
  TTextFileHandle sync_;   // a second descriptor of the temporary file, for its sync
};
