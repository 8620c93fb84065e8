#pragma once
// Writes a text file through a fixed buffer. Lines end with CR LF.
//
// Close() writes what is buffered and reports any failure; the destructor
// does the same silently, so that a run left by an exception still keeps
// everything written before it.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "TextFileHandle.h"

class TTextFileWriter {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  // Opens the file for writing: appending to it when append is set (creating
  // it when missing), else creating it or emptying it. A failure raises
  // EInOutError labelled owner.
  TTextFileWriter(const std::string& path, std::string owner, bool append);
  // Writes to a descriptor opened elsewhere (a duplicate of standard output,
  // say, which a new open of its name would not share the offset with);
  // path only labels errors.
  TTextFileWriter(TTextFileHandle file, std::string path, std::string owner);
  ~TTextFileWriter();
  TTextFileWriter(const TTextFileWriter&) = delete;
  TTextFileWriter& operator=(const TTextFileWriter&) = delete;

  void Write(std::string_view text) {
    if (text.size() <= kBufferSize - used_) {
      if (!text.empty()) std::memcpy(buffer_.get() + used_, text.data(), text.size());
      used_ += text.size();
    } else {
      WriteSlow(text);
    }
  }
  void Write(char c) {
    if (used_ == kBufferSize) Flush();
    buffer_[used_++] = c;
  }
  void WriteLineEnd() { Write(std::string_view("\r\n", 2)); }

  // Hands the buffered bytes to the system.
  void Flush();
  void Close();

 private:
  void WriteSlow(std::string_view text);
  void WriteAll(const char* data, std::size_t size);

  std::string path_;
  std::string owner_;
  TTextFileHandle file_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};
