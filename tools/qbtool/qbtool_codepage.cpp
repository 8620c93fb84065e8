/*
 * Converts text between a named code page and UTF-8 through ICU. Input bytes go to UTF-16 in the
 * member Wide_ and from there to UTF-8, and the reverse path runs the same way back. For a UTF-8
 * name no converter is opened, and input is only validated. The converter's callbacks are set to
 * STOP, so any unmappable input makes the call return false.
 */
#include "qbtool_codepage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <stdexcept>

#include "TextEncoding.h"

namespace {

bool IsUtf8Name(std::string name) {
  // Lowercased first, so "UTF-8", "Utf8" and "utf8" all skip the converter.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "utf-8" || name == "utf8";
}

}  // namespace

bool QbtoolIsUtf8(std::string_view s) { return TextIsUtf8(s); }

TQbtoolCodePage::TQbtoolCodePage(const std::string& name) : Name_(name) {
  if (IsUtf8Name(name)) return;
  UErrorCode status = U_ZERO_ERROR;
  Converter_ = ucnv_open(name.c_str(), &status);
  if (U_FAILURE(status) || Converter_ == nullptr) throw std::runtime_error("unknown code page \"" + name + "\"");
  status = U_ZERO_ERROR;
  // STOP makes an undefined byte sequence, or an unrepresentable character, report an error
  // instead of substituting a character.
  ucnv_setToUCallBack(Converter_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(Converter_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
}

TQbtoolCodePage::~TQbtoolCodePage() {
  if (Converter_ != nullptr) ucnv_close(Converter_);
}

bool TQbtoolCodePage::ToUtf8(std::string_view bytes, std::string& utf8) {
  if (Converter_ == nullptr) {
    if (!QbtoolIsUtf8(bytes)) return false;
    utf8.assign(bytes);
    return true;
  }
  // Sized at two UTF-16 units per input byte plus two; if ICU needs more it reports a failure, and
  // the call returns false.
  Wide_.resize(bytes.size() * 2 + 2);
  UErrorCode status = U_ZERO_ERROR;
  // Clears any state left by an earlier conversion, including a failed one.
  ucnv_reset(Converter_);
  const int32_t units = ucnv_toUChars(Converter_, reinterpret_cast<UChar*>(Wide_.data()),
                                      static_cast<int32_t>(Wide_.size()), bytes.data(),
                                      static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return false;
  // One UTF-16 unit gives at most 3 UTF-8 bytes (a surrogate pair, 2 units, gives 4), plus one for
  // the terminator ICU may write.
  utf8.resize(static_cast<size_t>(units) * 3 + 1);
  int32_t length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &length, reinterpret_cast<const UChar*>(Wide_.data()),
              units, &status);
  if (U_FAILURE(status)) return false;
  utf8.resize(static_cast<size_t>(length));
  return true;
}

bool TQbtoolCodePage::ToUtf8View(std::string_view bytes, std::string& scratch, std::string_view& utf8) {
  if (Converter_ == nullptr) {
    if (!QbtoolIsUtf8(bytes)) return false;
    utf8 = bytes;
    return true;
  }
  if (!ToUtf8(bytes, scratch)) return false;
  // The view points into `scratch`, so it is valid only until `scratch` changes.
  utf8 = scratch;
  return true;
}

bool TQbtoolCodePage::FromUtf8(std::string_view utf8, std::string& bytes) {
  if (Converter_ == nullptr) {
    // The UTF-8 output path copies without checking.
    bytes.assign(utf8);
    return true;
  }
  Wide_.resize(utf8.size() + 1);
  int32_t units = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(Wide_.data()), static_cast<int32_t>(Wide_.size()), &units, utf8.data(),
                static_cast<int32_t>(utf8.size()), &status);
  if (U_FAILURE(status)) return false;
  // Room for the converter's widest character for each UTF-16 unit, plus one for a terminator.
  bytes.resize(static_cast<size_t>(units) * static_cast<size_t>(ucnv_getMaxCharSize(Converter_)) + 1);
  status = U_ZERO_ERROR;
  ucnv_reset(Converter_);
  const int32_t length = ucnv_fromUChars(Converter_, bytes.data(), static_cast<int32_t>(bytes.size()),
                                         reinterpret_cast<const UChar*>(Wide_.data()), units, &status);
  if (U_FAILURE(status)) return false;
  bytes.resize(static_cast<size_t>(length));
  return true;
}
