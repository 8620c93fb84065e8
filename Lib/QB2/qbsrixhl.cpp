/*
 * Keeps a process-wide, name-keyed list of index helpers, which build key fields and compare them
 * for given field types. The list is created on first use with a default helper (empty name) and
 * one that keeps only digits. Register builds a helper through a factory, refuses a name already
 * present and initialises it outside the lock. Find looks a name up case-blind and then checks
 * that the helper supports the field type. Helpers belong to the list and are freed when removed.
 */
#include "qbsrixhl.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "qbllbase.h"
#include "qblldict_compare.h"
#include "qbllexcp.h"
#include "qbsrmgr.h"

namespace {

// Folds only ASCII a-z, so "numbersonly" matches "NumbersOnly" but bytes above 127 must match
// exactly.
bool SameNameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

// The process-wide helper list; look-ups take the read side, changes the
// write side. Helpers are owned here and freed when unregistered.
class TRegistry {
 public:
  TRegistry() {
    Register([](std::string_view n, TqbFieldTypeSet t) {
      return std::make_unique<TqbSrIndexHelper>(n, t);
    }, "", QBDefaultHelperTypes());
    Register([](std::string_view n, TqbFieldTypeSet t) {
      return std::make_unique<TqbSrNumbersOnlyIH>(n, t);
    }, "NumbersOnly", QBFieldTypeBit(qbtShortString) | QBFieldTypeBit(qbtShortAnsiStr));
  }

  void Register(const TqbIndexHelperFactory& factory, std::string_view name,
                TqbFieldTypeSet types) {
    // The factory runs before any lock is taken.
    std::unique_ptr<TqbSrIndexHelper> helper = factory(name, types);
    TqbSrIndexHelper* added = helper.get();
    {
      TqbWriteGuard guard(portal_);
      // The duplicate check uses the helper's own name, which its constructor cuts to 255
      // characters, not the name passed in.
      if (FindLocked(helper->Name()))
        RaiseEngineError<EqbServerException>(QBGeneralStrings(), 343, {helper->Name()});
      helpers_.push_back(std::move(helper));
    }
    // Initialise outside the lock (it may look up other helpers); a failure
    // takes the helper out again and frees it.
    try {
      added->Initialize();
    } catch (...) {
      Remove([added](const TqbSrIndexHelper& h) { return &h == added; });
      throw;
    }
  }

  void Remove(const std::function<bool(const TqbSrIndexHelper&)>& matches) {
    TqbWriteGuard guard(portal_);
    // Removes every helper that matches, not just the first.
    std::erase_if(helpers_, [&](const auto& h) { return matches(*h); });
  }

  const TqbSrIndexHelper& Find(std::string_view name, int fieldType) {
    const TqbSrIndexHelper* found = nullptr;
    {
      TqbReadGuard guard(portal_);
      found = FindLocked(name);
    }
    // The read side is released before these checks. The reference returned points at a helper
    // owned by the list, which Remove frees.
    if (!found) RaiseEngineError<EqbServerException>(QBGeneralStrings(), 344, {std::string(name)});
    if (!found->Supports(fieldType))
      RaiseEngineError<EqbServerException>(QBGeneralStrings(), 345,
                                           {std::string(name), QBFieldTypeName(fieldType)});
    return *found;
  }

 private:
  TqbSrIndexHelper* FindLocked(std::string_view name) const {
    for (const auto& h : helpers_)
      if (SameNameNoCase(h->Name(), name)) return h.get();
    return nullptr;
  }

  TqbReadWritePortal portal_;
  std::vector<std::unique_ptr<TqbSrIndexHelper>> helpers_;
};

TRegistry& Registry() {
  // A function-local static is built once, on first use, so the two built-in helpers are always
  // registered before any other call acts.
  static TRegistry registry;
  return registry;
}

}  // namespace

// Sets the bits of two contiguous ranges of type codes.
TqbFieldTypeSet QBDefaultHelperTypes() {
  TqbFieldTypeSet types = 0;
  for (int t = qbtBoolean; t <= qbtDateTime; ++t) types |= QBFieldTypeBit(t);
  for (int t = qbtByteArray; t <= qbtWideString; ++t) types |= QBFieldTypeBit(t);
  return types;
}

TqbSrIndexHelper::TqbSrIndexHelper(std::string_view name, TqbFieldTypeSet supportedTypes)
    : name_(QBCutText(name, 255)), supportedTypes_(supportedTypes) {}

TqbSrIndexHelper::~TqbSrIndexHelper() = default;

bool TqbSrIndexHelper::Supports(int fieldType) const {
  // Types beyond 55 are never supported, whatever the set says.
  return fieldType >= 0 && fieldType <= 55 && (supportedTypes_ & QBFieldTypeBit(fieldType));
}

void TqbSrIndexHelper::Initialize() {}

void TqbSrIndexHelper::BuildKeyField(const void* source, void* dest, int32_t length,
                                     const TqbFieldDescriptor& field) const {
  auto* out = static_cast<uint8_t*>(dest);
  const bool shortString =
      field.FieldType == qbtShortString || field.FieldType == qbtShortAnsiStr;
  // A negative length means the whole field, Length bytes, is copied as it stands.
  if (length < 0) {
    std::memcpy(out, source, static_cast<size_t>(field.Length));
  } else if (shortString) {
    // Never more than the field holds: its Units characters after the length byte.
    const int32_t n = std::min(length, field.Length - 1);
    // Copies the length byte plus n characters, then overwrites the length byte. For example,
    // Length 11 and length 15 give n = 10, 11 bytes copied and out[0] = 10.
    std::memcpy(out, source, static_cast<size_t>(n) + 1);
    out[0] = static_cast<uint8_t>(n);
  } else {
    // Bytes of dest beyond the copied count are left as they were.
    std::memcpy(out, source, static_cast<size_t>(std::min(length, field.Length)));
  }
}

int TqbSrIndexHelper::CompareField(const void* value1, const void* value2, bool caseInsensitive,
                                   int32_t length, const TqbFieldDescriptor& field) const {
  // A negative length compares the whole field.
  return QBCompareFieldValues(value1, value2, field.FieldType, caseInsensitive,
                              length < 0 ? field.Length : length);
}

void TqbSrNumbersOnlyIH::BuildKeyField(const void* source, void* dest, int32_t length,
                                       const TqbFieldDescriptor& field) const {
  const auto* in = static_cast<const uint8_t*>(source);
  auto* out = static_cast<uint8_t*>(dest);
  const int32_t room = field.Length - 1;  // characters after the length byte
  const int32_t limit = std::min(length < 0 ? field.Units : length, room);
  // The source's length byte is capped at the field's room, so reads stay inside the field.
  const int32_t sourceLength = std::min<int32_t>(in[0], room);
  int32_t n = 0;
  for (int32_t i = 1; i <= sourceLength && n < limit; ++i) {
    const uint8_t c = in[i];
    // For example, source "a1-2b34" with room 5 keeps "1234", so n = 4.
    if ((c >= '0' && c <= '9') || c == 0xFE) out[1 + n++] = c;
  }
  out[0] = static_cast<uint8_t>(n);
  // The unused tail is zeroed, so two sources with the same kept characters give identical keys.
  std::memset(out + 1 + n, 0, static_cast<size_t>(room - n));
}

void QBRegisterIndexHelper(const TqbIndexHelperFactory& factory, std::string_view name,
                           TqbFieldTypeSet supportedTypes) {
  Registry().Register(factory, name, supportedTypes);
}

void QBUnregisterIndexHelpersIf(const std::function<bool(const TqbSrIndexHelper&)>& matches) {
  Registry().Remove(matches);
}

const TqbSrIndexHelper& QBFindIndexHelper(std::string_view name, int fieldType) {
  return Registry().Find(name, fieldType);
}
