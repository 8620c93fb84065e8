/*
 * Implements the printf-like QBFormat and the exception constructors that build their messages
 * with it. QBFormat scans the format once. For each placeholder it parses the flags, width and
 * precision into a Placeholder, takes the next argument, renders it with Body and widens it with
 * Pad. The EqbException constructors fetch a code's text from a string table and format it.
 * EqbServerComponentError also wraps its text in a template from QBServerCmpStrings.
 */
#include "base/qbllexcp.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <limits>

#include "base/qbsrmgr.h"

namespace {

struct Placeholder {
  bool leftAlign = false;
  bool zeroPad = false;
  size_t width = 0;
  int precision = -1;  // -1: none given
  char letter = 0;     // lower case
};

// Negative values print as the two's complement of the narrowest of 32 and
// 64 bits that holds them, as a 32-bit integer would.
uint64_t AsUnsigned(int64_t v) {
  // Example: -1 lies in the 32-bit range and becomes FFFFFFFF, while a value below the 32-bit
  // minimum keeps all 64 bits.
  if (v < 0 && v >= std::numeric_limits<int32_t>::min()) return static_cast<uint32_t>(v);
  return static_cast<uint64_t>(v);
}

std::string Hex(int64_t v) {
  char buf[32];
  // to_chars writes lower-case digits with no prefix, and the loop below raises them to upper
  // case.
  auto r = std::to_chars(buf, buf + sizeof buf, AsUnsigned(v), 16);
  std::string s(buf, r.ptr);
  for (char& c : s)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Always with '.' whatever the process locale says.
std::string Floating(double v, char letter, int precision) {
  if (precision < 0) precision = 6;
  const std::chars_format form = letter == 'e'   ? std::chars_format::scientific
                                 : letter == 'g' ? std::chars_format::general
                                                 : std::chars_format::fixed;
  std::string buf(64, '\0');
  for (;;) {
    // A precision of up to 4096 can need more than 64 characters, so a failed conversion doubles
    // the buffer and tries again.
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, form, precision);
    if (r.ec == std::errc()) {
      buf.resize(static_cast<size_t>(r.ptr - buf.data()));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// Whole-number value of an argument; a text has none.
bool IntegerOf(const TqbFormatArg& arg, int64_t& out) {
  if (const auto* i = std::get_if<int64_t>(&arg)) {
    out = *i;
    return true;
  }
  if (const auto* d = std::get_if<double>(&arg)) {
    // The bounds keep the cast to int64_t in range. NaN, infinities and larger doubles count as
    // having no integer, and the caller prints them as plain text.
    if (!std::isfinite(*d) || *d >= 9.2e18 || *d <= -9.2e18) return false;
    out = static_cast<int64_t>(*d);
    return true;
  }
  return false;
}

std::string PlainText(const TqbFormatArg& arg) {
  if (const auto* s = std::get_if<std::string>(&arg)) return *s;
  if (const auto* i = std::get_if<int64_t>(&arg)) return std::to_string(*i);
  return Floating(std::get<double>(arg), 'g', 15);
}

std::string Body(const Placeholder& ph, const TqbFormatArg& arg) {
  int64_t n = 0;
  switch (ph.letter) {
    case 's': {
      std::string s = PlainText(arg);
      // For %s the precision is a maximum length: "%.3s" with "abcdef" gives "abc".
      if (ph.precision >= 0 && s.size() > static_cast<size_t>(ph.precision)) s.resize(static_cast<size_t>(ph.precision));
      return s;
    }
    case 'd':
    case 'u':
    case 'x': {
      if (!IntegerOf(arg, n)) return PlainText(arg);
      // The magnitude of a negative value, written so that the minimum does
      // not overflow.
      const uint64_t magnitude = n < 0 ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
      std::string digits = ph.letter == 'x'   ? Hex(n)
                           : ph.letter == 'u' ? std::to_string(AsUnsigned(n))
                                                : std::to_string(magnitude);
      // Precision pads the digits and not the sign: %.3d with -5 makes "005" here and then "-005".
      if (ph.precision >= 0 && digits.size() < static_cast<size_t>(ph.precision))
        digits.insert(0, static_cast<size_t>(ph.precision) - digits.size(), '0');
      return (ph.letter == 'd' && n < 0 ? "-" : "") + digits;
    }
    default: {  // f, e, g
      // An integer argument is widened to double, and a text argument is returned as it stands.
      double v = 0;
      if (const auto* d = std::get_if<double>(&arg))
        v = *d;
      else if (const auto* i = std::get_if<int64_t>(&arg))
        v = static_cast<double>(*i);
      else
        return std::get<std::string>(arg);
      return Floating(v, ph.letter, ph.precision);
    }
  }
}

// Zeros go only into numbers, after the sign; anything else pads with spaces.
void Pad(std::string& body, const Placeholder& ph, bool number) {
  if (body.size() >= ph.width) return;
  const size_t fill = ph.width - body.size();
  if (ph.leftAlign) {
    body.append(fill, ' ');
  } else if (ph.zeroPad && number) {
    // With the '0' flag the zeros go after a leading minus: width 6 and "-005" give "-00005".
    body.insert(body[0] == '-' ? 1 : 0, fill, '0');
  } else {
    body.insert(0, fill, ' ');
  }
}

}  // namespace

std::string QBFormat(std::string_view format, std::initializer_list<TqbFormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  const TqbFormatArg* next = args.begin();
  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    // start marks the '%', so that an unused placeholder can be copied out whole.
    const size_t start = i++;
    if (i < format.size() && format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    Placeholder ph;
    for (; i < format.size() && (format[i] == '-' || format[i] == '0'); ++i)
      (format[i] == '-' ? ph.leftAlign : ph.zeroPad) = true;
    for (; i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])); ++i)
      ph.width = std::min<size_t>(ph.width * 10 + static_cast<size_t>(format[i] - '0'), 4096);
    if (i < format.size() && format[i] == '.') {
      ph.precision = 0;
      for (++i; i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])); ++i)
        ph.precision = std::min(ph.precision * 10 + (format[i] - '0'), 4096);
    }
    // When the format ends inside a placeholder such as "%5", that partial text is copied as it
    // stands and no argument is used.
    if (i == format.size()) {  // a lone '%' at the end
      out.append(format.substr(start));
      break;
    }
    // Conversion letters are read without regard to case; %X is %x.
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i++])));
    const std::string_view placeholder = format.substr(start, i - start);
    // An unknown letter or a missing argument leaves the placeholder text in the output. An
    // unknown letter does not use up an argument, so later placeholders still line up with theirs.
    if (std::string_view("sduxfeg").find(letter) == std::string_view::npos || next == args.end()) {
      out.append(placeholder);
      continue;
    }
    ph.letter = letter;
    const TqbFormatArg& arg = *next++;
    std::string body = Body(ph, arg);
    const auto* d = std::get_if<double>(&arg);
    // Only numeric output may take zero padding: texts, %s and non-finite doubles pad with spaces.
    const bool number = letter != 's' && !std::holds_alternative<std::string>(arg) && (d == nullptr || std::isfinite(*d));
    Pad(body, ph, number);
    out += body;
  }
  return out;
}

// ---- EqbException --------------------------------------------------------

EqbException::EqbException(const std::string& message, int32_t errorCode)
    : std::runtime_error(message), ErrorCode(errorCode) {}

// The code serves both as the table id to look up and as ErrorCode.
EqbException::EqbException(const TqbStringResource& table, int32_t code, std::initializer_list<TqbFormatArg> args)
    : EqbException(QBFormat(table.GetText(static_cast<uint32_t>(code)), args), code) {}

EqbException::EqbException(const TqbStringResource& table, int32_t code)
    : EqbException(table.GetText(static_cast<uint32_t>(code)), code) {}

EqbException EqbException::CreateFromTable(const TqbStringResource& table, int32_t code,
                                           std::initializer_list<TqbFormatArg> args) {
  return EqbException(table, code, args);
}

EqbException EqbException::CreateFromTableNoArgs(const TqbStringResource& table, int32_t code) {
  return EqbException(table, code);
}

// ---- EqbServerComponentError ---------------------------------------------

namespace {
constexpr uint32_t kCmpCodeTemplate = 1281;  // "Quillbase: %s [$%x/%d]"

std::string ComponentMessage(const std::string& text, int32_t code) {
  // The code is passed twice, once for the %x and once for the %d of the template, so code 300
  // ends as "[$12C/300]".
  return QBFormat(QBServerCmpStrings().GetText(kCmpCodeTemplate), {text, code, code});
}
}  // namespace

// The text of the code comes from the same component table as the template that wraps it.
EqbServerComponentError::EqbServerComponentError(int32_t code)
    : std::runtime_error(ComponentMessage(QBServerCmpStrings().GetText(static_cast<uint32_t>(code)), code)),
      ErrorCode(code) {}

EqbServerComponentError::EqbServerComponentError(int32_t code, std::initializer_list<TqbFormatArg> args)
    : std::runtime_error(
          ComponentMessage(QBFormat(QBServerCmpStrings().GetText(static_cast<uint32_t>(code)), args), code)),
      ErrorCode(code) {}
