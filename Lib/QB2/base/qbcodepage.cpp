/*
 * Converts between the process-wide narrow code page and UTF-16 or UTF-8 through ICU. The code
 * page's name sits behind a mutex next to a generation counter, and QBSetCodePage first checks
 * that a converter opens, then stores the name and bumps the counter. Each thread keeps its own
 * converter and reopens it only when the counter has moved, so most conversions never take the
 * lock. Every conversion first asks ICU for the needed length with a null buffer, then converts
 * into a buffer of exactly that size.
 */
#include "base/qbcodepage.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

namespace {

struct CodePageSetting {
  std::mutex mutex;
  std::string name{QBDefaultCodePage};
  // Bumped on every change so that each thread reopens its converter.
  std::atomic<uint64_t> generation{1};
};

CodePageSetting& Setting() {
  static CodePageSetting setting;
  return setting;
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

ConverterPtr OpenConverter(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  ConverterPtr converter(ucnv_open(name.c_str(), &status));
  // An unknown name gives nullptr, which QBSetCodePage uses to reject the name before storing it.
  if (U_FAILURE(status)) return nullptr;
  // Unrepresentable characters become '?', as users of a narrow code page
  // expect; code pages that cannot encode '?' keep their own substitute.
  UErrorCode subst = U_ZERO_ERROR;
  ucnv_setSubstChars(converter.get(), "?", 1, &subst);
  return converter;
}

// A converter holds conversion state, so each thread has its own.
UConverter* ThreadConverter() {
  struct Cache {
    uint64_t generation = 0;
    ConverterPtr converter;
  };
  thread_local Cache cache;
  CodePageSetting& s = Setting();
  const uint64_t current = s.generation.load(std::memory_order_acquire);
  // A thread's first call finds generation 0, below the setting's initial 1, so it opens a
  // converter; a converter left empty by an earlier throw is retried too.
  if (cache.generation != current || !cache.converter) {
    std::string name;
    {
      // The name is copied under the lock and the converter opened outside it, so other threads do
      // not wait while ICU opens it.
      std::lock_guard guard(s.mutex);
      name = s.name;
    }
    cache.converter = OpenConverter(name);
    // If the stored name no longer opens, the default code page is used instead of failing.
    if (!cache.converter) cache.converter = OpenConverter(std::string(QBDefaultCodePage));
    if (!cache.converter) throw std::bad_alloc();
    // The generation was read before the name, so a change landing in between leaves this one
    // stale and the next call reopens.
    cache.generation = current;
  }
  return cache.converter.get();
}

int32_t CheckedLength(size_t n) {
  // ICU takes int32_t lengths, so longer text raises length_error instead of wrapping.
  if (n > static_cast<size_t>(INT32_MAX)) throw std::length_error("text too long to convert");
  return static_cast<int32_t>(n);
}

}  // namespace

bool QBSetCodePage(std::string_view name) {
  const std::string wanted(name);
  if (!OpenConverter(wanted)) return false;
  CodePageSetting& s = Setting();
  std::lock_guard guard(s.mutex);
  s.name = wanted;
  // Bumped under the lock after the name, so a thread that sees the new generation and then locks
  // reads the new name.
  s.generation.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

uint64_t QBCodePageGeneration() { return Setting().generation.load(std::memory_order_acquire); }

std::string QBCodePage() {
  CodePageSetting& s = Setting();
  std::lock_guard guard(s.mutex);
  return s.name;
}

std::u16string QBNarrowToUtf16(std::string_view narrow) {
  if (narrow.empty()) return {};
  UConverter* c = ThreadConverter();
  const int32_t length = CheckedLength(narrow.size());
  UErrorCode status = U_ZERO_ERROR;
  // The preflight reports U_BUFFER_OVERFLOW_ERROR along with the needed length, so only other
  // failures are errors.
  const int32_t needed = ucnv_toUChars(c, nullptr, 0, narrow.data(), length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) throw std::runtime_error("code page conversion failed");
  std::u16string out(static_cast<size_t>(needed), u'\0');
  status = U_ZERO_ERROR;
  const int32_t n = ucnv_toUChars(c, out.data(), needed, narrow.data(), length, &status);
  if (U_FAILURE(status)) throw std::runtime_error("code page conversion failed");
  out.resize(static_cast<size_t>(n));
  return out;
}

size_t QBNarrowLength(std::u16string_view text) {
  if (text.empty()) return 0;
  UConverter* c = ThreadConverter();
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucnv_fromUChars(c, nullptr, 0, text.data(), CheckedLength(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) throw std::runtime_error("code page conversion failed");
  return static_cast<size_t>(n);
}

std::string QBUtf16ToNarrow(std::u16string_view text) {
  const size_t length = QBNarrowLength(text);
  // Empty text, or text that converts to no bytes, returns before a second ICU call.
  if (length == 0) return {};
  std::string out(length, '\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucnv_fromUChars(ThreadConverter(), out.data(), CheckedLength(out.size()), text.data(),
                                    CheckedLength(text.size()), &status);
  // The buffer is exactly the preflighted size, so ICU reports that it could
  // not add a terminator; that is not a failure here.
  if (U_FAILURE(status)) throw std::runtime_error("code page conversion failed");
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string QBNarrowToUtf8(std::string_view narrow) {
  const std::u16string wide = QBNarrowToUtf16(narrow);
  if (wide.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = 0;
  u_strToUTF8WithSub(nullptr, 0, &n, wide.data(), CheckedLength(wide.size()), 0xFFFD, nullptr, &status);
  std::string out(static_cast<size_t>(n), '\0');
  status = U_ZERO_ERROR;
  // With n bytes of room for n bytes ICU writes no terminator and warns rather than fails, and out
  // already has that length.
  u_strToUTF8WithSub(out.data(), n, &n, wide.data(), CheckedLength(wide.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) throw std::runtime_error("UTF-8 conversion failed");
  return out;
}

std::string QBUtf8ToNarrow(std::string_view utf8) {
  if (utf8.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = 0;
  u_strFromUTF8WithSub(nullptr, 0, &n, utf8.data(), CheckedLength(utf8.size()), 0xFFFD, nullptr, &status);
  std::u16string wide(static_cast<size_t>(n), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), n, &n, utf8.data(), CheckedLength(utf8.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) throw std::runtime_error("UTF-8 conversion failed");
  // UTF-8 reaches the code page through UTF-16, so characters the code page lacks become '?'.
  return QBUtf16ToNarrow(wide);
}
