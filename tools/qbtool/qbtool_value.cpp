/*
 * Renders one field of a raw record buffer as display text. QbtoolFieldText first asks the
 * dictionary whether the field is null. Otherwise it reads the field's offset, length and type and
 * dispatches on the type. Narrow and UTF-16 text are converted to UTF-8 and passed through Quoted.
 * Numbers go through snprintf or to_string, times through QBTimeText, and raw bytes through Hex.
 */
#include "qbtool_value.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/qbcodepage.h"
#include "base/qbextended.h"
#include "base/qbunaligned.h"
#include "base/qbutf16.h"
#include "base/qbvaluetext.h"
#include "storage/qbtbbase_block.h"

namespace {

std::string Quoted(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        // Control bytes and DEL become \xHH, so byte 0x01 prints as "\x01". Bytes from 0x80 up
        // pass through unchanged, which keeps multibyte UTF-8 sequences intact.
        if (c < 0x20 || c == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string NarrowText(const uint8_t* p, size_t length) {
  return Quoted(QBNarrowToUtf8(std::string(reinterpret_cast<const char*>(p), length)));
}

// UTF-16 code units up to the first zero (or `units`), as quoted UTF-8.
std::string WideText(const uint8_t* p, size_t units) { return Quoted(QBUtf16BytesToUtf8(p, units)); }

std::string Number(const char* format, double value) {
  char text[64];
  // snprintf truncates at 63 characters plus the terminator.
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Seconds since midnight as hh:mm:ss; anything outside a day as it stands.
std::string Time(int32_t seconds) {
  // In-range values are passed on in milliseconds: 3661 seconds becomes 3661000.
  if (seconds < 0 || seconds >= 86400) return std::to_string(seconds);
  return QBTimeText(int64_t{seconds} * 1000);
}

std::string Hex(const uint8_t* p, size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out = "0x";
  for (size_t i = 0; i < length; ++i) {
    // The high nibble comes first, so byte 0xA5 gives "A5".
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

}  // namespace

std::string QbtoolInt64Text(TqbInt64 value) {
  return std::to_string(value.Hi) + ":" + std::to_string(value.Lo);
}

std::string QbtoolFieldText(const TqbDataDictionary& dictionary, int32_t fieldNo,
                            const uint8_t* record) {
  // Null is checked before the offset is used, so a null field's bytes are never read.
  if (dictionary.IsRecordFieldNull(fieldNo, record)) return "NULL";
  const TqbFieldDescriptor& field = dictionary.Field(fieldNo);
  const uint8_t* p = record + field.Offset;
  const size_t length = static_cast<size_t>(field.Length);
  switch (field.FieldType) {
    case qbtBoolean: return p[0] ? "True" : "False";
    case qbtChar: return NarrowText(p, 1);
    case qbtWideChar: return WideText(p, 1);
    case qbtByte: return std::to_string(p[0]);
    case qbtWord16: return std::to_string(QBLoad<uint16_t>(p));
    case qbtWord32: return std::to_string(QBLoad<uint32_t>(p));
    case qbtInt8: return std::to_string(QBLoad<int8_t>(p));
    case qbtInt16: return std::to_string(QBLoad<int16_t>(p));
    case qbtInt32:
    case qbtAutoInc:
    case qbtStDate: return std::to_string(QBLoad<int32_t>(p));
    // Nine significant digits are enough to round-trip a float, and seventeen are enough for a
    // double.
    case qbtSingle: return Number("%.9g", QBLoad<float>(p));
    case qbtDouble:
    case qbtDateTime: return Number("%.17g", QBLoad<double>(p));
    // The value is narrowed to double, so precision beyond double is lost in the text.
    case qbtExtended: return Number("%.17g", static_cast<double>(QBLoadExtended(p)));
    case qbtComp: return std::to_string(QBLoad<int64_t>(p));
    case qbtCurrency: return QBCurrencyText(QBLoad<int64_t>(p), 4);  // all four decimals, as stored
    case qbtStTime: return Time(QBLoad<int32_t>(p));
    case qbtByteArray: return Hex(p, length);
    case qbtShortString:
    case qbtShortAnsiStr: {
      // The length byte may claim more than the field holds.
      const size_t n = std::min<size_t>(p[0], length - 1);
      return NarrowText(p + 1, n);
    }
    case qbtNullString:
    case qbtNullAnsiStr: {
      // Without a zero byte, the whole field is taken as text.
      const void* end = std::memchr(p, 0, length);
      return NarrowText(p, end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - p) : length);
    }
    // Length is in bytes, so it is halved to UTF-16 units; an odd trailing byte is ignored.
    case qbtWideString: return WideText(p, length / 2);
    default:
      // A BLOB field shows the 64-bit number stored at its start. Any other unlisted type falls
      // back to hexadecimal.
      if (QBIsBLOBFieldType(field.FieldType)) return "BLOB " + QbtoolInt64Text(QBGetInt64(p, 0));
      return Hex(p, length);
  }
}
