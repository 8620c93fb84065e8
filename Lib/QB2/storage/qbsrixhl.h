#pragma once
// Index helpers: per key field, how a value goes into a key and how two key
// values compare. Every composite index names a helper per field (empty =
// the default helper); TqbDataDictionary::BindIndexHelpers looks them up once
// so that comparisons never search the registry.
//
// The registry is process-wide, keyed by name without regard to case, and
// starts with two helpers:
//   ""             TqbSrIndexHelper    every type but BLOBs and reserved ones
//   "NumbersOnly"  TqbSrNumbersOnlyIH  qbtShortString, qbtShortAnsiStr
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/qbllbase_listitem.h"
#include "storage/qblldict_descr.h"
#include "storage/qblldict_fieldtype.h"

// A registry entry: the item's text is the helper's name.
class TqbSrIndexHelper : public TqbUCStrListItem {
 public:
  TqbSrIndexHelper(std::string_view name, TqbFieldTypeSet supportedTypes);
  ~TqbSrIndexHelper() override;

  const std::string& Name() const { return Text(); }
  TqbFieldTypeSet SupportedTypes() const { return supportedTypes_; }
  bool Supports(int fieldType) const;

  // Called once when the helper is registered; a raise undoes the
  // registration.
  virtual void Initialize();
  // Copies a field value into a key. length -1 means the field's Length; for
  // the short string types a given length n copies n + 1 bytes with the
  // length byte set to n; otherwise `length` bytes are copied.
  virtual void BuildKeyField(const void* source, void* dest, int32_t length,
                             const TqbFieldDescriptor& field) const;
  // -1, 0 or 1; length -1 means the field's Length.
  virtual int CompareField(const void* value1, const void* value2, bool caseInsensitive,
                           int32_t length, const TqbFieldDescriptor& field) const;

 private:
  TqbFieldTypeSet supportedTypes_;
};

// Keys of short strings that keep only the digits and the byte 0xFE, so that
// "(01) 234-5" and "012345" are one key.
class TqbSrNumbersOnlyIH : public TqbSrIndexHelper {
 public:
  using TqbSrIndexHelper::TqbSrIndexHelper;
  // Builds a short string of the source's digits and 0xFE bytes in source
  // order, at most `length` of them (-1: the field's Units); the rest of the
  // field's bytes are zeroed.
  void BuildKeyField(const void* source, void* dest, int32_t length,
                     const TqbFieldDescriptor& field) const override;
};

using TqbIndexHelperFactory =
    std::function<std::unique_ptr<TqbSrIndexHelper>(std::string_view name,
                                                    TqbFieldTypeSet supportedTypes)>;

// Makes a helper with the factory and registers it under `name`. A name that
// is registered already raises 343 and nothing is kept; a failing Initialize
// frees the helper and propagates.
void QBRegisterIndexHelper(const TqbIndexHelperFactory& factory, std::string_view name,
                           TqbFieldTypeSet supportedTypes);

template <class T>
void QBRegisterIndexHelper(std::string_view name, TqbFieldTypeSet supportedTypes) {
  QBRegisterIndexHelper(
      [](std::string_view n, TqbFieldTypeSet t) { return std::make_unique<T>(n, t); }, name,
      supportedTypes);
}

// Frees every registered helper for which `matches` is true.
void QBUnregisterIndexHelpersIf(const std::function<bool(const TqbSrIndexHelper&)>& matches);

// Frees every registered helper of class T or a class derived from it.
template <class T>
void QBUnregisterIndexHelpers() {
  QBUnregisterIndexHelpersIf(
      [](const TqbSrIndexHelper& h) { return dynamic_cast<const T*>(&h) != nullptr; });
}

// The helper registered under `name` for a field of `fieldType`: 344 when no
// helper has the name, 345 (with the type's name) when it does not take the
// type. The helper stays valid while it is registered.
const TqbSrIndexHelper& QBFindIndexHelper(std::string_view name, int fieldType);

// The types the default helper takes: all but BLOBs and reserved types.
TqbFieldTypeSet QBDefaultHelperTypes();
