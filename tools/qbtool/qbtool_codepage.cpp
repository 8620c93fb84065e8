#include "qbtool_codepage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <stdexcept>

namespace {

bool IsUtf8Name(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "utf-8" || name == "utf8";
}

}  // namespace

bool QbtoolIsUtf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return false;
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp < 0xE000))
      return false;
    i += len;
  }
  return true;
}

TQbtoolCodePage::TQbtoolCodePage(const std::string& name) : Name_(name) {
  if (IsUtf8Name(name)) return;
  UErrorCode status = U_ZERO_ERROR;
  Converter_ = ucnv_open(name.c_str(), &status);
  if (U_FAILURE(status) || Converter_ == nullptr) throw std::runtime_error("unknown code page \"" + name + "\"");
  status = U_ZERO_ERROR;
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
  Wide_.resize(bytes.size() * 2 + 2);
  UErrorCode status = U_ZERO_ERROR;
  ucnv_reset(Converter_);
  const int32_t units = ucnv_toUChars(Converter_, reinterpret_cast<UChar*>(Wide_.data()),
                                      static_cast<int32_t>(Wide_.size()), bytes.data(),
                                      static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return false;
  utf8.resize(static_cast<size_t>(units) * 3 + 1);
  int32_t length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &length, reinterpret_cast<const UChar*>(Wide_.data()),
              units, &status);
  if (U_FAILURE(status)) return false;
  utf8.resize(static_cast<size_t>(length));
  return true;
}

bool TQbtoolCodePage::FromUtf8(std::string_view utf8, std::string& bytes) {
  if (Converter_ == nullptr) {
    bytes.assign(utf8);
    return true;
  }
  Wide_.resize(utf8.size() + 1);
  int32_t units = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(Wide_.data()), static_cast<int32_t>(Wide_.size()), &units, utf8.data(),
                static_cast<int32_t>(utf8.size()), &status);
  if (U_FAILURE(status)) return false;
  bytes.resize(static_cast<size_t>(units) * static_cast<size_t>(ucnv_getMaxCharSize(Converter_)) + 1);
  status = U_ZERO_ERROR;
  ucnv_reset(Converter_);
  const int32_t length = ucnv_fromUChars(Converter_, bytes.data(), static_cast<int32_t>(bytes.size()),
                                         reinterpret_cast<const UChar*>(Wide_.data()), units, &status);
  if (U_FAILURE(status)) return false;
  bytes.resize(static_cast<size_t>(length));
  return true;
}
