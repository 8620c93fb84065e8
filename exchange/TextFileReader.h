#pragma once
// Reads a text file line by line through a fixed buffer, so memory stays
// constant whatever the file size (only the current line is held whole).
// A line ends at LF or CR LF; the last line needs no line end. A CR not
// followed by LF is ordinary content: a field holding one must not split its
// record, and files from this platform never end lines with a lone CR. The
// bytes are passed on as they are: NUL bytes and bytes that are invalid in
// the code page are ordinary line content.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TextFileHandle.h"

// How the line last read ended; a record that goes on over several lines
// keeps the line ends it spans exactly.
enum class TLineEnd : std::uint8_t { None, Lf, CrLf };

class TTextFileReader {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  // Opens the file for reading; a failure raises EInOutError labelled owner.
  TTextFileReader(const std::string& path, std::string owner);

  // True when no byte (and no line given back) is left before the end of the
  // file.
  bool Eof();
  // Before the first line is read: skips the UTF-8 byte-order mark that
  // the file starts with, if it does; true when there was one.
  bool SkipUtf8Bom();
  // Reads the next line without its line end into line. Returns false, with
  // line empty, when the end of the file had already been reached.
  bool ReadLine(std::string& line);
  // The end of the line ReadLine last returned (None: the end of the file).
  TLineEnd LastLineEnd() const { return lastLineEnd_; }
  // Gives a line back: the next ReadLine returns it (the last one given
  // back first) with its line end, before anything more of the file. A
  // reader that looked ahead over several lines and must read them again
  // another way gives them back in reverse order.
  void Unread(std::string line, TLineEnd end);
  // Lines ReadLine has returned, less those given back: the number of the
  // line last read, counting from 1.
  std::int64_t LinesRead() const { return linesRead_; }
  // Every line ReadLine has returned, lines read again included: the work
  // done, where LinesRead is the place reached.
  std::int64_t LinesReturned() const { return linesReturned_; }
  // A reader that looks ahead over several lines for the end of something
  // left open at the end of a line (a surrounded field) notes here the line
  // where such a look-ahead began and found the end of the file first. A
  // later look-ahead that is still open past that line would read the same
  // lines to the same end, so it can stop there: reading stays linear
  // however many lines leave something open. 0: none found yet.
  std::int64_t OpenToEndFrom() const { return openToEndFrom_; }
  void NoteOpenToEnd(std::int64_t line) {
    if (openToEndFrom_ == 0 || line < openToEndFrom_) openToEndFrom_ = line;
  }

 private:
  // Refills the buffer once it is used up; false at the end of the file.
  bool Fill();

  std::string path_;
  std::string owner_;
  TTextFileHandle file_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0;  // next unread byte in buffer_
  std::size_t end_ = 0;  // bytes valid in buffer_
  TLineEnd lastLineEnd_ = TLineEnd::None;
  std::int64_t linesRead_ = 0;
  std::int64_t openToEndFrom_ = 0;
  std::int64_t linesReturned_ = 0;
  std::vector<std::pair<std::string, TLineEnd>> unread_;  // the next line at the back
};
