#include "storage/qbsrixhl.h"

#include <algorithm>
#include <cstring>

#include "base/qbconst.h"
#include "base/qbllbase_threadlist.h"
#include "storage/qblldict_compare.h"
#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"

namespace {

// The process-wide helper list, sorted by name without regard to case;
// look-ups take the read side, changes the write side. The list owns the
// helpers: deleting one from it frees it.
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
    std::unique_ptr<TqbSrIndexHelper> helper = factory(name, types);
    TqbSrIndexHelper* added = helper.get();
    {
      TqbWriteGuard guard(list_);
      // A refused insert leaves the helper with us, freed on the way out.
      if (!list_.Insert(added))
        RaiseEngineError<EqbServerException>(QBGeneralStrings(), qbgHelperRegistered, {added->Name()});
      helper.release();
    }
    // Initialise outside the lock (it may look up other helpers); a failure
    // takes the helper out again, which frees it.
    try {
      added->Initialize();
    } catch (...) {
      TqbWriteGuard guard(list_);
      const int at = list_.IndexOfItem(added);
      if (at >= 0) list_.DeleteAt(at);
      throw;
    }
  }

  void Remove(const std::function<bool(const TqbSrIndexHelper&)>& matches) {
    TqbWriteGuard guard(list_);
    for (int i = list_.Count() - 1; i >= 0; --i)
      if (matches(static_cast<const TqbSrIndexHelper&>(*list_.Items(i)))) list_.DeleteAt(i);
  }

  // Checked under the read side: an unregister on another thread may free
  // the helper as soon as the lock is gone.
  const TqbSrIndexHelper& Find(std::string_view name, int fieldType) {
    TqbReadGuard guard(list_);
    const auto* found = static_cast<const TqbSrIndexHelper*>(list_.Find(TqbListKey(name)));
    if (!found) RaiseEngineError<EqbServerException>(QBGeneralStrings(), qbgHelperNotRegistered, {std::string(name)});
    if (!found->Supports(fieldType))
      RaiseEngineError<EqbServerException>(QBGeneralStrings(), qbgHelperFieldType,
                                           {std::string(name), QBFieldTypeName(fieldType)});
    return *found;
  }

 private:
  TqbThreadList list_;
};

TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

}  // namespace

TqbFieldTypeSet QBDefaultHelperTypes() {
  TqbFieldTypeSet types = 0;
  for (int t = qbtBoolean; t <= qbtDateTime; ++t) types |= QBFieldTypeBit(t);
  for (int t = qbtByteArray; t <= qbtWideString; ++t) types |= QBFieldTypeBit(t);
  return types;
}

TqbSrIndexHelper::TqbSrIndexHelper(std::string_view name, TqbFieldTypeSet supportedTypes)
    : TqbUCStrListItem(name), supportedTypes_(supportedTypes) {}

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
  if (length < 0) {
    std::memcpy(out, source, static_cast<size_t>(field.Length));
  } else if (shortString) {
    // Never more than the field holds: its Units characters after the length byte.
    const int32_t n = std::min(length, field.Length - 1);
    std::memcpy(out, source, static_cast<size_t>(n) + 1);
    out[0] = static_cast<uint8_t>(n);
  } else {
    std::memcpy(out, source, static_cast<size_t>(std::min(length, field.Length)));
  }
}

int TqbSrIndexHelper::CompareField(const void* value1, const void* value2, bool caseInsensitive,
                                   int32_t length, const TqbFieldDescriptor& field) const {
  return QBCompareFieldValues(value1, value2, field.FieldType, caseInsensitive,
                              length < 0 ? field.Length : length);
}

void TqbSrNumbersOnlyIH::BuildKeyField(const void* source, void* dest, int32_t length,
                                       const TqbFieldDescriptor& field) const {
  const auto* in = static_cast<const uint8_t*>(source);
  auto* out = static_cast<uint8_t*>(dest);
  const int32_t room = field.Length - 1;  // characters after the length byte
  const int32_t limit = std::min(length < 0 ? field.Units : length, room);
  const int32_t sourceLength = std::min<int32_t>(in[0], room);
  int32_t n = 0;
  for (int32_t i = 1; i <= sourceLength && n < limit; ++i) {
    const uint8_t c = in[i];
    if ((c >= '0' && c <= '9') || c == 0xFE) out[1 + n++] = c;
  }
  out[0] = static_cast<uint8_t>(n);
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
