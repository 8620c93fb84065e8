#pragma once
// The code page of a delimited file, converted to and from UTF-8 (the form
// FieldText works in). UTF-8 itself is only checked. A byte sequence the
// code page does not define, or a character it cannot hold, is refused
// rather than replaced, so that an import or export never changes text
// silently.
#include <memory>
#include <string>
#include <string_view>

struct UConverter;

class TQbtoolCodePage {
 public:
  // Raises std::runtime_error for a name the converter library does not know.
  explicit TQbtoolCodePage(const std::string& name);
  ~TQbtoolCodePage();
  TQbtoolCodePage(const TQbtoolCodePage&) = delete;
  TQbtoolCodePage& operator=(const TQbtoolCodePage&) = delete;

  const std::string& Name() const { return Name_; }
  // False when the bytes are not text of this code page.
  bool ToUtf8(std::string_view bytes, std::string& utf8);
  // The same without a copy where none is needed: `utf8` is the bytes
  // themselves when they already are UTF-8, else `scratch` converted.
  bool ToUtf8View(std::string_view bytes, std::string& scratch, std::string_view& utf8);
  bool IsUtf8() const { return Converter_ == nullptr; }
  // False when a character has no form in this code page.
  bool FromUtf8(std::string_view utf8, std::string& bytes);

 private:
  std::string Name_;
  UConverter* Converter_ = nullptr;  // null for UTF-8
  std::u16string Wide_;              // scratch
};

// Whether the bytes are well-formed UTF-8.
bool QbtoolIsUtf8(std::string_view bytes);
