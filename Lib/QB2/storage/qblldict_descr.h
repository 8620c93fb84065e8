#pragma once
// The fixed-size descriptors a data dictionary is made of: one per table
// file, per field and per index, and the validity check a field may carry.
// Text members never exceed the lengths given beside them (longer text is cut
// when it is stored), so every descriptor fits its stream form.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "storage/qblldict_fieldtype.h"

constexpr size_t qbMaxNameLength = 31;
constexpr size_t qbMaxDescriptionLength = 63;
constexpr size_t qbMaxExtensionLength = 3;
constexpr size_t qbMaxPictureLength = 175;
constexpr size_t qbValidityValueSize = 256;
constexpr int qbMaxIndexFields = 16;
constexpr int qbMaxIndexCount = 256;  // index 0 included
constexpr int32_t qbMaxKeyLength = 1024;

enum TqbFileType : uint8_t { qbftData = 0, qbftIndex = 1, qbftBLOB = 2 };

struct TqbFileDescriptor {
  int32_t Number = 0;
  std::string Description;  // up to 63
  std::string Extension;    // up to 3
  int32_t BlockSize = 4096;
  uint8_t FileType = qbftData;
};

// Values are in the field's physical form; only the field's first Length
// bytes of each are meaningful.
struct TqbValidityCheck {
  bool HasMinValue = false;
  bool HasMaxValue = false;
  bool HasDefaultValue = false;
  std::array<uint8_t, qbValidityValueSize> MinValue{};
  std::array<uint8_t, qbValidityValueSize> MaxValue{};
  std::array<uint8_t, qbValidityValueSize> DefaultValue{};
  std::string Picture;  // up to 175
};

struct TqbFieldDescriptor {
  int32_t Number = 0;
  std::string Name;         // up to 31
  std::string Description;  // up to 63
  int32_t Units = 0;
  int32_t Decimals = 0;
  int32_t Offset = 0;  // position in the record
  int32_t Length = 0;  // bytes in the record
  std::optional<TqbValidityCheck> ValidityCheck;
  TqbFieldType FieldType = qbtBoolean;
  bool Required = false;
};

// FieldCount -1 marks a user-defined key, built outside the dictionary.
struct TqbIndexDescriptor {
  int32_t Number = 0;
  std::string Name;         // up to 31
  std::string Description;  // up to 63
  int32_t FileNumber = 0;
  int32_t KeyLength = 0;
  int32_t FieldCount = 0;
  std::array<int32_t, qbMaxIndexFields> FieldNumbers{};
  std::array<std::string, qbMaxIndexFields> HelperNames{};  // empty = default comparison
  bool AllowDups = false;
  bool Ascend = true;
  bool CaseInsensitive = false;

  bool IsUserDefined() const { return FieldCount == -1; }
};

// Text cut to a descriptor's limit, as a stored name would be.
inline std::string QBCutText(std::string_view text, size_t limit) {
  return std::string(text.substr(0, limit));
}
