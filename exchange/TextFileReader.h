#pragma once
// Reads a text file line by line through a fixed buffer, so memory stays
// constant whatever the file size (only the current line is held whole).
// CR LF, LF and a lone CR each end a line; the last line needs no line end.
// The bytes are passed on as they are: NUL bytes and bytes that are invalid
// in the code page are ordinary line content.
#include <cstddef>
#include <memory>
#include <string>

#include "TextFileHandle.h"

class TTextFileReader {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  // Opens the file for reading; a failure raises EInOutError labelled owner.
  TTextFileReader(const std::string& path, std::string owner);

  // True when no byte is left before the end of the file.
  bool Eof();
  // Reads the next line without its line end into line. Returns false, with
  // line empty, when the end of the file had already been reached.
  bool ReadLine(std::string& line);

 private:
  // Refills the buffer once it is used up; false at the end of the file.
  bool Fill();

  std::string path_;
  std::string owner_;
  TTextFileHandle file_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0;  // next unread byte in buffer_
  std::size_t end_ = 0;  // bytes valid in buffer_
  // The last line ended with CR at the very end of the buffer: a LF at the
  // start of the next fill belongs to that line end.
  bool pendingLf_ = false;
};
