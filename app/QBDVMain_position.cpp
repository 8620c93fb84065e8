#include "QBDVMain_position.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "DataSet/dsdatetime.h"
#include "client/qbtable.h"

using dataset::FieldType;

namespace {

// Characters of a text key that take part in the interpolation.
constexpr int kTextChars = 4;

// Letters count in capitals: text indexes mostly ignore case, and a lower
// case first letter would otherwise land beyond every capital.
double TextNumber(const std::string& text) {
  double value = 0;
  for (int i = 0; i < kTextChars; ++i) {
    const int c = i < static_cast<int>(text.size()) ? std::toupper(static_cast<unsigned char>(text[i])) : 0;
    value = value * 256 + c;
  }
  return value;
}

}  // namespace

std::optional<double> TqbTablePositioner::KeyNumber() const {
  if (table_.IndexFieldCount() == 0 || table_.IsEmpty()) return std::nullopt;
  const dataset::Field& field = table_.IndexFields(0);
  if (field.IsNull()) return std::nullopt;
  switch (field.DataType()) {
    case FieldType::Smallint:
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::AutoInc:
    case FieldType::LargeInt:
    case FieldType::Float:
    case FieldType::Currency: return field.AsFloat();
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime: return field.AsDateTime();
    case FieldType::String: return TextNumber(field.AsString());
    default: return std::nullopt;
  }
}

std::string TqbTablePositioner::KeyText(double value) const {
  const dataset::Field& field = table_.IndexFields(0);
  switch (field.DataType()) {
    case FieldType::Float:
    case FieldType::Currency: return std::to_string(value);
    case FieldType::Date:
      return dataset::DateToText(static_cast<int32_t>(std::floor(value / dataset::kMSecsPerDay)));
    case FieldType::Time: return dataset::TimeToText(static_cast<int32_t>(value));
    case FieldType::DateTime: return dataset::DateTimeToText(std::floor(value));
    case FieldType::String: {
      std::string text;
      auto number = static_cast<uint64_t>(std::max(0.0, value));
      for (int i = kTextChars - 1; i >= 0; --i) {
        // Only plain characters, so that the text stays valid.
        const auto c = static_cast<char>(std::clamp<uint64_t>((number >> (8 * i)) & 0xFF, 0, 0x7E));
        if (c == 0) break;
        text.push_back(c);
      }
      return text;
    }
    default: return std::to_string(std::llround(value));
  }
}

// The first and last keys of the current index, read once per index.
bool TqbTablePositioner::ReadBounds() {
  const std::string fields = table_.IndexFieldNames() + "|" + table_.IndexName();
  if (bounds_ && bounds_->IndexFields == fields) return true;
  bounds_.reset();
  if (table_.IndexFieldCount() == 0) return false;
  table_.First();
  const std::optional<double> low = KeyNumber();
  table_.Last();
  const std::optional<double> high = KeyNumber();
  if (!low || !high || *low == *high) return false;
  bounds_ = TBounds{fields, *low, *high};
  return true;
}

double TqbTablePositioner::Fraction() {
  if (table_.IndexFieldCount() == 0) return table_.NaturalOrderFraction();
  const std::string fields = table_.IndexFieldNames() + "|" + table_.IndexName();
  if (!bounds_ || bounds_->IndexFields != fields) return -1;
  const std::optional<double> key = KeyNumber();
  if (!key) return -1;
  return std::clamp((*key - bounds_->Low) / (bounds_->High - bounds_->Low), 0.0, 1.0);
}

void TqbTablePositioner::MoveToFraction(double fraction) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  if (ReadBounds()) {
    const double target = bounds_->Low + fraction * (bounds_->High - bounds_->Low);
    table_.FindNearest({KeyText(target)});
    return;
  }
  // The natural order: a proportion of the record references.
  if (table_.IndexFieldCount() == 0 && table_.GotoNaturalOrderFraction(fraction)) return;
  // Left: local filters, or an index whose leading field does not
  // interpolate; the walk is bounded.
  const int count = table_.RecordCount();
  if (count <= 0) return;
  const int target = static_cast<int>(fraction * (count - 1) + 0.5);
  if (target < count / 2) {
    table_.First();
    table_.MoveBy(std::min(target, kMaxWalk));
  } else {
    table_.Last();
    table_.MoveBy(-std::min(count - 1 - target, kMaxWalk));
  }
}
