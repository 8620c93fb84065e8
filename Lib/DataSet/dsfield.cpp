/*
 * Converts a field's value between the forms callers use (text, integer, float, boolean,
 * date-time) and the raw layout each field type stores. That layout is read and written through
 * the owning DataSet's GetFieldData and SetFieldData, and BLOB contents go through a stream the
 * dataset creates. Each getter and setter switches on the field type and hands other types to
 * another converter: text is parsed into the target type, integer-like types share SetInteger's
 * range checks, and floats are rounded for integer fields. A null value reads as empty text, 0 or
 * false, and a value that cannot be converted throws FieldConvertError naming the field.
 */
#include "DataSet/dsfield.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "DataSet/dsdataset.h"
#include "DataSet/dsdatetime.h"
#include "DataSet/dsfielddefs.h"
#include "base/qbvaluetext.h"

namespace dataset {

namespace {

// Only spaces and tabs are trimmed.
std::string_view TrimSpaces(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

std::optional<int64_t> ParseInteger(std::string_view text) {
  std::string_view t = TrimSpaces(text);
  // A leading '+' is skipped because std::from_chars does not accept one. The rest must be wholly
  // digits that fit in int64_t, so ' 42 ' gives 42, while '4x' or an overflowing number gives
  // nothing.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<double> ParseFloat(std::string_view text) {
  std::string_view t = TrimSpaces(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Infinities and NaN are refused, as is any text that does not parse to its end.
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<bool> ParseBoolean(std::string_view text) {
  const std::string_view t = TrimSpaces(text);
  // Matched by SameText against fixed yes and no words; anything else, empty text included, gives
  // nothing.
  for (const char* yes : {"true", "t", "yes", "y", "1"})
    if (SameText(t, yes)) return true;
  for (const char* no : {"false", "f", "no", "n", "0"})
    if (SameText(t, no)) return false;
  return std::nullopt;
}

std::string FloatText(double v) {
  char text[64];
  // The shortest text that reads back as the same double, e.g. 0.1 gives '0.1'.
  const auto res = std::to_chars(text, text + sizeof text, v);
  return std::string(text, res.ptr);
}

// The shortest text that reads back as the same single; a value outside
// the single's range (never stored as one) keeps its double text.
std::string SingleText(double v) {
  // The negated test also sends NaN to FloatText.
  if (!(std::fabs(v) <= std::numeric_limits<float>::max())) return FloatText(v);
  char text[64];
  // Narrowing first makes a single stored as a double print as '0.1' rather than the long digits
  // of the widened float.
  const auto res = std::to_chars(text, text + sizeof text, static_cast<float>(v));
  return std::string(text, res.ptr);
}

// Two decimals at least, four at most (the currency's precision). An
// amount past the stored currency's range has no exact form; it keeps the
// four decimals of its double.
std::string CurrencyText(double v) {
  const double scaled = std::round(v * 10000.0);
  // These are the bounds of int64_t (±2^63), so the cast of the amount in ten-thousandths is
  // defined; e.g. 1.5 passes 15000.
  if (scaled >= -9.2233720368547758e18 && scaled < 9.2233720368547758e18)
    return QBCurrencyText(static_cast<int64_t>(scaled), 2);
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", v);
  return text;
}

// Cuts UTF-8 text to at most `bytes` bytes without splitting a character.
// The first `chars` characters of UTF-8 text.
std::string CutUtf8(const std::string& text, size_t chars) {
  // n stops at the lead byte of character chars + 1. Example: 'aéb' with chars 2 counts 'a' and
  // the two-byte 'é', skips the continuation byte and stops at 'b', giving 'aé'.
  size_t n = 0;
  for (size_t seen = 0; n < text.size(); ++n) {
    if ((static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) continue;
    if (seen++ == chars) break;
  }
  return text.substr(0, n);
}

}  // namespace

Field::Field(DataSet& owner, std::string name, FieldType type, int size, FieldKind kind, int fieldNo)
    : dataSet_(&owner), name_(std::move(name)), type_(type), size_(size), kind_(kind), fieldNo_(fieldNo) {
  // Unknown types, and String or Bytes fields without a positive size, are refused at
  // construction.
  if (type == FieldType::Unknown) throw DataSetError("Field '" + name_ + "' is of an unknown type");
  if ((type == FieldType::String || type == FieldType::Bytes) && size <= 0)
    throw DataSetError("Field '" + name_ + "' needs a size");
}

int Field::DataSize() const { return NativeDataSize(type_, size_); }

// Bytes the raw value takes in a record buffer; e.g. a String of size 10 needs 41. Unlisted types
// take 0.
int NativeDataSize(FieldType type, int size) {
  switch (type) {
    // Size characters of UTF-8 (at most 4 bytes each) and the terminator.
    case FieldType::String: return 4 * size + 1;
    case FieldType::Smallint:
    case FieldType::Word:
    case FieldType::Boolean: return 2;
    case FieldType::Integer:
    case FieldType::AutoInc:
    case FieldType::Date:
    case FieldType::Time: return 4;
    case FieldType::LargeInt:
    case FieldType::Float:
    case FieldType::Currency:
    case FieldType::DateTime: return 8;
    case FieldType::Bytes: return size;
    default: return 0;
  }
}

int Field::DisplayWidth() const {
  // An explicit width wins. Otherwise a default in characters is used per type, two per byte for
  // Bytes as they show in hex.
  if (displayWidth_ > 0) return displayWidth_;
  switch (type_) {
    case FieldType::String: return size_;
    case FieldType::Bytes: return size_ * 2;
    case FieldType::Smallint: return 6;
    case FieldType::Word: return 5;
    case FieldType::Integer:
    case FieldType::AutoInc: return 11;
    case FieldType::LargeInt: return 20;
    case FieldType::Boolean: return 5;
    case FieldType::Float:
    case FieldType::Currency: return 10;
    case FieldType::Date: return 10;
    case FieldType::Time: return 8;
    case FieldType::DateTime: return 19;
    default: return 10;
  }
}

bool Field::GetData(void* buffer) const { return dataSet_->GetFieldData(*this, buffer); }

void Field::SetData(const void* buffer) { dataSet_->SetFieldData(*this, buffer); }

bool Field::IsNull() const {
  if (IsBlob()) {
    // A BLOB reads as null when the dataset says so; the stream is only
    // needed for the value itself.
    return dataSet_->IsBlobNull(*this);
  }
  // A read that finds no value means null; the scratch buffer has one byte beyond the data size.
  std::vector<std::byte> tmp(static_cast<size_t>(DataSize()) + 1);
  return !GetData(tmp.data());
}

void Field::Validate(const void* value) {
  if (OnValidate) OnValidate(*this, value);
}

void Field::ConvertError(const std::string& what) const {
  throw FieldConvertError(what + " for field '" + name_ + "'", name_);
}

std::string Field::AsString() const {
  if (IsBlob()) {
    if (IsNull()) return {};
    // A BLOB's bytes are read whole, and the dataset turns them into text.
    return dataSet_->BlobBytesToText(*this, const_cast<Field*>(this)->CreateBlobStream(BlobMode::Read)->ReadAll());
  }
  std::vector<std::byte> buf(static_cast<size_t>(DataSize()) + 1);
  // Null reads as empty text.
  if (!GetData(buf.data())) return {};
  const void* p = buf.data();
  switch (type_) {
    case FieldType::String: return std::string(static_cast<const char*>(p));
    // Any nonzero stored value reads as True.
    case FieldType::Boolean: return *static_cast<const int16_t*>(p) != 0 ? "True" : "False";
    case FieldType::Float:
      return SinglePrecision ? SingleText(*static_cast<const double*>(p)) : FloatText(*static_cast<const double*>(p));
    case FieldType::Currency: return CurrencyText(*static_cast<const double*>(p));
    case FieldType::Date: return DateToText(*static_cast<const int32_t*>(p));
    case FieldType::Time: return TimeToText(*static_cast<const int32_t*>(p));
    case FieldType::DateTime: return DateTimeToText(*static_cast<const double*>(p));
    case FieldType::Bytes: {
      static const char kHex[] = "0123456789ABCDEF";
      std::string out;
      // Each byte becomes two upper-case hex digits, so a Bytes field of size 4 gives 8
      // characters.
      for (int i = 0; i < size_; ++i) {
        const auto b = static_cast<unsigned char>(buf[i]);
        out += kHex[b >> 4];
        out += kHex[b & 15];
      }
      return out;
    }
    // Remaining types print the decimal number AsInteger reads.
    default: return std::to_string(AsInteger());
  }
}

void Field::SetAsString(const std::string& text) {
  if (IsBlob()) {
    // Converted before the stream opens: a text that cannot be stored
    // leaves the value as it was.
    const std::string bytes = dataSet_->BlobTextToBytes(*this, text);
    CreateBlobStream(BlobMode::Write)->WriteAll(bytes);
    return;
  }
  if (type_ == FieldType::String) {
    // Zero-filled, so the cut text, at most 4 * size_ bytes of the 4 * size_ + 1, always ends in a
    // terminator.
    std::vector<char> buf(static_cast<size_t>(DataSize()), '\0');  // room for Size characters of UTF-8
    const std::string cut = CutUtf8(text, static_cast<size_t>(size_));
    std::memcpy(buf.data(), cut.data(), cut.size());
    SetData(buf.data());
    return;
  }
  // Blank text for a non-string field clears it instead of failing to parse.
  if (TrimSpaces(text).empty()) {
    Clear();
    return;
  }
  switch (type_) {
    case FieldType::Boolean: {
      const auto v = ParseBoolean(text);
      // ConvertError throws, so *v is only reached with a value.
      if (!v) ConvertError("'" + text + "' is not a valid boolean value");
      SetAsBoolean(*v);
      return;
    }
    case FieldType::Float:
    case FieldType::Currency: {
      const auto v = ParseFloat(text);
      if (!v) ConvertError("'" + text + "' is not a valid floating point value");
      SetAsFloat(*v);
      return;
    }
    case FieldType::Date: {
      const auto v = DateFromText(text);
      if (!v) ConvertError("'" + text + "' is not a valid date");
      SetData(&*v);
      return;
    }
    case FieldType::Time: {
      const auto v = TimeFromText(text);
      if (!v) ConvertError("'" + text + "' is not a valid time");
      SetData(&*v);
      return;
    }
    case FieldType::DateTime: {
      const auto v = DateTimeFromText(text);
      if (!v) ConvertError("'" + text + "' is not a valid date and time");
      SetData(&*v);
      return;
    }
    case FieldType::Bytes: {
      const std::string_view t = TrimSpaces(text);
      // Zero-filled, so shorter text sets the leading bytes and leaves the rest 0; e.g. '0A0B' in
      // a size-4 field stores 0A 0B 00 00. Odd lengths and more than two digits per byte are
      // refused.
      std::vector<std::byte> buf(static_cast<size_t>(size_));
      if (t.size() % 2 != 0 || t.size() > buf.size() * 2) ConvertError("'" + text + "' is not a valid byte value");
      for (size_t i = 0; i < t.size(); i += 2) {
        unsigned v = 0;
        // Each pair must be two hex digits; base 16 accepts either case.
        const auto [end, ec] = std::from_chars(t.data() + i, t.data() + i + 2, v, 16);
        if (ec != std::errc() || end != t.data() + i + 2) ConvertError("'" + text + "' is not a valid byte value");
        buf[i / 2] = static_cast<std::byte>(v);
      }
      SetData(buf.data());
      return;
    }
    default: {
      const auto v = ParseInteger(text);
      if (!v) ConvertError("'" + text + "' is not a valid integer value");
      // Every other type goes through SetInteger's range checks.
      SetInteger(*v);
      return;
    }
  }
}

int64_t Field::AsInteger() const {
  // Zeroed and wide enough for each fixed type read here; null reads as 0.
  std::byte buf[16] = {};
  switch (type_) {
    case FieldType::Smallint:
    case FieldType::Boolean:
      return GetData(buf) ? *reinterpret_cast<const int16_t*>(buf) : 0;
    case FieldType::Word: return GetData(buf) ? *reinterpret_cast<const uint16_t*>(buf) : 0;
    case FieldType::Integer:
    case FieldType::AutoInc:
    case FieldType::Date:
    case FieldType::Time: return GetData(buf) ? *reinterpret_cast<const int32_t*>(buf) : 0;
    case FieldType::LargeInt: return GetData(buf) ? *reinterpret_cast<const int64_t*>(buf) : 0;
    case FieldType::Float:
    case FieldType::Currency:
    case FieldType::DateTime: {
      const double v = AsFloat();
      // Rounds half away from zero, e.g. 2.5 gives 3. Values past about ±9.2e18, and NaN, cannot
      // become int64_t and throw.
      if (!(std::fabs(v) < 9.2e18)) ConvertError("Value " + FloatText(v) + " is out of range");
      return std::llround(v);
    }
    default: {
      const std::string text = AsString();
      // Remaining types go through their text, and empty text reads as 0.
      if (text.empty()) return 0;
      const auto v = ParseInteger(text);
      if (!v) ConvertError("'" + text + "' is not a valid integer value");
      return *v;
    }
  }
}

void Field::SetInteger(int64_t v) {
  auto check = [&](int64_t lo, int64_t hi) {
    // The range is checked before narrowing, so 40000 in a Smallint throws instead of wrapping.
    if (v < lo || v > hi) ConvertError("Value " + std::to_string(v) + " is out of range");
  };
  switch (type_) {
    case FieldType::Smallint: {
      check(std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
      const auto n = static_cast<int16_t>(v);
      SetData(&n);
      return;
    }
    case FieldType::Word: {
      check(0, std::numeric_limits<uint16_t>::max());
      const auto n = static_cast<uint16_t>(v);
      SetData(&n);
      return;
    }
    case FieldType::Integer:
    case FieldType::AutoInc:
    case FieldType::Date:
    case FieldType::Time: {
      check(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
      // Times run from 0 to 86399999 ms, and dates from day 1 to the day of 31 December 9999.
      if (type_ == FieldType::Time) check(0, kMSecsPerDay - 1);
      if (type_ == FieldType::Date) check(1, EncodeDayNumber(9999, 12, 31));
      const auto n = static_cast<int32_t>(v);
      SetData(&n);
      return;
    }
    case FieldType::LargeInt: SetData(&v); return;
    // Other types are handed to SetAsInteger, which routes them to the boolean, float or text
    // setter.
    default: SetAsInteger(v); return;
  }
}

void Field::SetAsInteger(int64_t value) {
  switch (type_) {
    case FieldType::Smallint:
    case FieldType::Word:
    case FieldType::Integer:
    case FieldType::AutoInc:
    case FieldType::LargeInt:
    case FieldType::Date:
    case FieldType::Time: SetInteger(value); return;
    case FieldType::Boolean: SetAsBoolean(value != 0); return;
    case FieldType::Float:
    case FieldType::Currency:
    case FieldType::DateTime: SetAsFloat(static_cast<double>(value)); return;
    default: SetAsString(std::to_string(value)); return;
  }
}

double Field::AsFloat() const {
  switch (type_) {
    case FieldType::Float:
    case FieldType::Currency:
    case FieldType::DateTime: {
      double v = 0;
      return GetData(&v) ? v : 0.0;
    }
    case FieldType::String:
    case FieldType::Memo:
    case FieldType::FmtMemo: {
      // Text types are parsed, and empty text reads as 0.
      const std::string text = AsString();
      if (text.empty()) return 0;
      const auto v = ParseFloat(text);
      if (!v) ConvertError("'" + text + "' is not a valid floating point value");
      return *v;
    }
    // Integer-like types widen what AsInteger reads.
    default: return static_cast<double>(AsInteger());
  }
}

void Field::SetAsFloat(double value) {
  switch (type_) {
    case FieldType::Float:
    case FieldType::DateTime:
      if (!std::isfinite(value)) ConvertError("Value is not a finite number");
      SetData(&value);
      return;
    case FieldType::Currency: {
      // The limit keeps the amount in ten-thousandths at or below 9.2e18, inside the int64_t range
      // CurrencyText checks.
      if (!std::isfinite(value) || std::fabs(value) > 9.2e14) ConvertError("Value " + FloatText(value) + " is out of range");
      // The currency holds four decimals exactly.
      const double v = std::round(value * 10000.0) / 10000.0;
      // E.g. 1.23456 is stored as 1.2346.
      SetData(&v);
      return;
    }
    case FieldType::String:
    case FieldType::Memo:
    case FieldType::FmtMemo: SetAsString(FloatText(value)); return;
    case FieldType::Boolean: SetAsBoolean(value != 0); return;
    default:
      // Integer fields take the nearest integer (2.5 gives 3), and SetInteger then checks it
      // against the field's range.
      if (!(std::fabs(value) < 9.2e18)) ConvertError("Value " + FloatText(value) + " is out of range");
      SetInteger(std::llround(value));
      return;
  }
}

bool Field::AsBoolean() const {
  switch (type_) {
    case FieldType::String:
    case FieldType::Memo:
    case FieldType::FmtMemo: {
      const std::string text = AsString();
      // Empty text reads as false; other text must be one of ParseBoolean's words.
      if (text.empty()) return false;
      const auto v = ParseBoolean(text);
      if (!v) ConvertError("'" + text + "' is not a valid boolean value");
      return *v;
    }
    case FieldType::Float:
    case FieldType::Currency:
    case FieldType::DateTime: return AsFloat() != 0;
    default: return AsInteger() != 0;
  }
}

void Field::SetAsBoolean(bool value) {
  switch (type_) {
    case FieldType::Boolean: {
      // True is stored as -1. AsString and AsBoolean treat any nonzero value as true.
      const int16_t v = value ? -1 : 0;
      SetData(&v);
      return;
    }
    case FieldType::String:
    case FieldType::Memo:
    case FieldType::FmtMemo: SetAsString(value ? "True" : "False"); return;
    default: SetAsInteger(value ? 1 : 0); return;
  }
}

double Field::AsDateTime() const {
  switch (type_) {
    // Results are milliseconds: a Date gives its day number times kMSecsPerDay, and a Time its
    // milliseconds since midnight.
    case FieldType::Date: return static_cast<double>(AsInteger()) * kMSecsPerDay;
    case FieldType::Time: return static_cast<double>(AsInteger());
    case FieldType::DateTime: return AsFloat();
    case FieldType::String: {
      const std::string text = AsString();
      if (text.empty()) return 0;
      const auto v = DateTimeFromText(text);
      if (!v) ConvertError("'" + text + "' is not a valid date and time");
      return *v;
    }
    // Other types have no date reading and throw.
    default: ConvertError("The value cannot be read as a date");
  }
}

void Field::SetAsDateTime(double msecs) {
  switch (type_) {
    // Floor division keeps the day of any instant, e.g. 172801000 ms gives day 2. A negative value
    // gives a day below 1, which SetInteger refuses.
    case FieldType::Date: SetInteger(static_cast<int64_t>(std::floor(msecs / kMSecsPerDay))); return;
    case FieldType::Time: {
      // The time of day wraps: -1000 ms stays -1000 after %, then a day is added to give 86399000.
      const auto ms = static_cast<int64_t>(std::llround(msecs)) % kMSecsPerDay;
      SetInteger(ms < 0 ? ms + kMSecsPerDay : ms);
      return;
    }
    case FieldType::DateTime: SetAsFloat(msecs); return;
    case FieldType::String: SetAsString(DateTimeToText(msecs)); return;
    default: ConvertError("The value cannot be set from a date");
  }
}

std::string Field::DisplayText() const {
  switch (type_) {
    case FieldType::Blob:
    case FieldType::Graphic:
    case FieldType::ParadoxOle:
    case FieldType::DBaseOle:
    // BLOB-like types show a placeholder instead of their contents, in lower case when null.
    case FieldType::TypedBinary: return IsNull() ? "(blob)" : "(BLOB)";
    default: return AsString();
  }
}

std::unique_ptr<BlobStream> Field::CreateBlobStream(BlobMode mode) {
  // Only BLOB fields have a stream, and the dataset creates it.
  if (!IsBlob()) throw DataSetError("Field '" + name_ + "' is not a BLOB field");
  return dataSet_->CreateBlobStream(*this, mode);
}

}  // namespace dataset
