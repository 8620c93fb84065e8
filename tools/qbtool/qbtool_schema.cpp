/*
 * Converts a table description between JSON text and the engine's dictionary. Reading first bounds
 * the nesting of the raw text, then parses it, checks the top-level members and adds every field
 * in list order. Only after that come the indexes, whose field names are looked up in the
 * dictionary just filled, and the dictionary's own validity check runs last. Writing leaves out
 * each member that holds its default (false, 0, empty), so that reading the output back yields the
 * same dictionary.
 */
#include "qbtool_schema.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <vector>

#include "base/qbconst.h"
#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"
#include "storage/qblldict_descr.h"
#include "storage/qblldict_fieldtype.h"

namespace {

using Json = nlohmann::ordered_json;

// Every message starts with where the problem is, such as "field 2: unknown type ...".
[[noreturn]] void Refuse(const std::string& where, const std::string& what) {
  throw std::runtime_error(where + ": " + what);
}

// A value that is not an object is refused, and so is any key outside the allowed set; a missing
// key is left to the caller.
void CheckMembers(const Json& object, const std::string& where, const std::set<std::string>& allowed) {
  if (!object.is_object()) Refuse(where, "must be an object");
  for (const auto& [key, value] : object.items())
    if (!allowed.count(key)) Refuse(where, "unknown member \"" + key + "\"");
}

// An absent key gives the fallback; a present one of the wrong JSON kind is refused rather than
// converted, so "required": 1 fails where a bool is read.
template <class T>
T Member(const Json& object, const char* key, T fallback, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  try {
    return it->template get<T>();
  } catch (const nlohmann::json::exception&) {
    Refuse(where, std::string("\"") + key + "\" has the wrong kind of value");
  }
}

// Checks only that the key is present: a present empty string passes here.
std::string Text(const Json& object, const char* key, const std::string& where, bool required) {
  if (required && !object.contains(key)) Refuse(where, std::string("\"") + key + "\" is missing");
  return Member<std::string>(object, key, "", where);
}

// A whole number from low to high; the JSON number is looked at as it is,
// so that a value past 32 bits is refused rather than cut to its low bits.
int32_t Integer(const Json& object, const char* key, int32_t fallback, int64_t low, int64_t high,
                const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  const std::string name = std::string("\"") + key + "\"";
  if (!it->is_number_integer()) Refuse(where, name + " has the wrong kind of value (a whole number is needed)");
  // Non-negative literals parse as unsigned and are compared as uint64_t, so 4294967296 exceeds
  // INT32_MAX and is refused instead of wrapping to 0.
  const bool inRange = it->is_number_unsigned() ? it->get<uint64_t>() <= static_cast<uint64_t>(high)
                                                : it->get<int64_t>() >= low && it->get<int64_t>() <= high;
  if (!inRange) Refuse(where, name + " must be from " + std::to_string(low) + " to " + std::to_string(high));
  // Past the range check the value fits in int32_t.
  return static_cast<int32_t>(it->get<int64_t>());
}

// A name as the dictionary keeps it: not empty, and not longer than it
// holds (a longer one would be cut without a word).
std::string Name(const Json& object, const char* key, const std::string& where) {
  std::string name = Text(object, key, where, true);
  if (name.empty()) Refuse(where, std::string("\"") + key + "\" must not be empty");
  // The limit counts bytes, not characters.
  if (name.size() > qbMaxNameLength)
    Refuse(where, std::string("\"") + key + "\" is longer than " + std::to_string(qbMaxNameLength) + " bytes");
  return name;
}

std::string Description(const Json& object, const std::string& where) {
  std::string text = Text(object, "description", where, false);
  if (text.size() > qbMaxDescriptionLength)
    Refuse(where, "\"description\" is longer than " + std::to_string(qbMaxDescriptionLength) + " bytes");
  return text;
}

// Deepest nesting of arrays and objects; a description is three levels
// deep, and parsing and checking a text nested far deeper would recurse
// as far.
constexpr int kMaxDepth = 32;

// Counts brackets only outside string literals, and a backslash skips the next character, so
// "a\"[" opens nothing. A run of 33 '[' is refused; unbalanced closers just lower the count and
// are left to the parser.
void CheckDepth(const std::string& text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth)
        throw std::runtime_error("nested more than " + std::to_string(kMaxDepth) + " levels deep");
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
}

// Decimals are kept by the floating-point, Comp and Currency types only;
// a Currency holds four.
int64_t MaxDecimals(int type) {
  // A type not listed gives 0, so qbtInt32 with "decimals": 1 is refused by the range check in the
  // field loop.
  switch (type) {
    case qbtSingle:
    case qbtDouble:
    case qbtExtended:
    case qbtComp: return 20;
    case qbtCurrency: return 4;
    default: return 0;
  }
}

int32_t FieldNumber(const TqbDataDictionary& d, const std::string& name, const std::string& where) {
  // A negative number means that the dictionary has no field of that name.
  const int32_t number = d.FieldByName(name);
  if (number < 0) Refuse(where, "no field \"" + name + "\"");
  return number;
}

}  // namespace

int QbtoolFieldTypeByName(const std::string& name) {
  // Linear search over every type number from 0 to qbtLastFieldType, compared against the name the
  // engine gives it.
  for (int type = 0; type <= qbtLastFieldType; ++type)
    if (QBFieldTypeName(type) == name) return type;
  return -1;
}

void QbtoolSchemaToDictionary(const std::string& text, TqbServerDataDict& d) {
  // Runs before parsing, so that too deep a text never reaches the recursive parser.
  CheckDepth(text);
  Json root;
  try {
    root = Json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    throw std::runtime_error(std::string("not valid JSON: ") + e.what());
  }
  CheckMembers(root, "description", {"blockSize", "fields", "indexes"});
  // 4096 when absent; the range here only makes the value fit in int32_t, and the real sizes are
  // checked next.
  const int32_t blockSize = Integer(root, "blockSize", 4096, 0, INT32_MAX, "description");
  // The dictionary's own check and message, which names 4 to 32 KB; the
  // 64 KB it would let through as well is refused with the same words.
  if (!TqbDataDictionary::IsValidBlockSize(blockSize) || blockSize > 32768)
    RaiseEngineError<EqbException>(QBGeneralStrings(), qbgBadBlockSize, {int64_t{blockSize}});
  d.SetBlockSize(blockSize);
  // An absent list becomes empty and is refused below, as is a list that is not an array.
  const Json fields = root.value("fields", Json::array());
  if (!fields.is_array() || fields.empty()) Refuse("description", "\"fields\" must list at least one field");
  // Position of the first auto-increment field, or -1 while none has been seen.
  int32_t autoInc = -1;
  for (size_t i = 0; i < fields.size(); ++i) {
    const Json& f = fields[i];
    // Positions in messages count from 1.
    const std::string where = "field " + std::to_string(i + 1);
    CheckMembers(f, where, {"name", "type", "units", "decimals", "required", "description"});
    const std::string typeName = Text(f, "type", where, true);
    const int type = QbtoolFieldTypeByName(typeName);
    if (type < 0) Refuse(where, "unknown type \"" + typeName + "\"");
    const std::string name = Name(f, "name", where);
    const std::string description = Description(f, where);
    const int32_t units = Integer(f, "units", 0, 0, qbMaxFieldUnits, where);
    const int32_t decimals = Integer(f, "decimals", 0, 0, MaxDecimals(type), where);
    if (type == qbtAutoInc) {
      if (autoInc >= 0) Refuse(where, "a second auto-increment field (the table numbers one only)");
      autoInc = static_cast<int32_t>(i);
    }
    // Fields enter in list order, so their numbers in the dictionary follow the JSON list.
    d.AddField(name, description, type, units, decimals, Member<bool>(f, "required", false, where));
  }
  // An absent list means the table gets no indexes beyond its record order.
  const Json indexes = root.value("indexes", Json::array());
  if (!indexes.is_array()) Refuse("description", "\"indexes\" must be a list");
  for (size_t i = 0; i < indexes.size(); ++i) {
    const Json& x = indexes[i];
    const std::string where = "index " + std::to_string(i + 1);
    CheckMembers(x, where,
                 {"name", "fields", "helpers", "keyLength", "unique", "caseInsensitive", "descending", "description"});
    const std::string name = Name(x, "name", where);
    const std::string description = Description(x, where);
    const bool dups = !Member<bool>(x, "unique", false, where);
    const bool ascend = !Member<bool>(x, "descending", false, where);
    const bool nocase = Member<bool>(x, "caseInsensitive", false, where);
    // keyLength with no fields makes a user-defined key; when both are given, the fields win and
    // keyLength is not read.
    if (x.contains("keyLength") && !x.contains("fields")) {
      d.AddUserIndex(name, description, 0, Integer(x, "keyLength", 0, 1, qbMaxKeyLength, where), dups, ascend,
                     nocase);
      continue;
    }
    const auto names = Member<std::vector<std::string>>(x, "fields", {}, where);
    if (names.empty()) Refuse(where, "\"fields\" must name at least one field");
    std::vector<int32_t> numbers;
    // Resolved against the fields added above, so an index may name any field in the list.
    for (const std::string& n : names) numbers.push_back(FieldNumber(d, n, where));
    auto helpers = Member<std::vector<std::string>>(x, "helpers", {}, where);
    // Helpers are either omitted or given one per field, in the same order; empty names are
    // allowed.
    if (!helpers.empty() && helpers.size() != names.size())
      Refuse(where, "\"helpers\" must give one name per field");
    for (const std::string& helper : helpers)
      if (helper.size() > qbMaxNameLength)
        Refuse(where, "helper \"" + helper + "\" is longer than " + std::to_string(qbMaxNameLength) + " bytes");
    // nullptr when no helpers were given.
    d.AddIndex(name, description, 0, static_cast<int32_t>(numbers.size()), numbers.data(),
               helpers.empty() ? nullptr : helpers.data(), dups, ascend, nocase);
  }
  // The dictionary's own rules come last, after every field and index has been added.
  d.CheckValid();
}

std::string QbtoolDictionaryToSchema(const TqbDataDictionary& d, int32_t blockSize) {
  Json root;
  root["blockSize"] = blockSize;
  Json fields = Json::array();
  for (int32_t i = 0; i < d.FieldCount(); ++i) {
    const TqbFieldDescriptor& f = d.Field(i);
    Json field;
    field["name"] = f.Name;
    field["type"] = QBFieldTypeName(f.FieldType);
    if (f.Units != 0) field["units"] = f.Units;
    if (f.Decimals != 0) field["decimals"] = f.Decimals;
    if (f.Required) field["required"] = true;
    if (!f.Description.empty()) field["description"] = f.Description;
    fields.push_back(field);
  }
  root["fields"] = fields;
  Json indexes = Json::array();
  // Index 0 is the record order every table has; it is not described.
  for (int32_t i = 1; i < d.IndexCount(); ++i) {
    const TqbIndexDescriptor& x = d.Index(i);
    Json index;
    index["name"] = x.Name;
    // A user-defined key writes keyLength and no fields, which the reader maps back to
    // AddUserIndex.
    if (x.IsUserDefined()) {
      index["keyLength"] = x.KeyLength;
    } else {
      Json names = Json::array(), helpers = Json::array();
      bool anyHelper = false;
      for (int32_t k = 0; k < x.FieldCount; ++k) {
        names.push_back(d.FieldName(x.FieldNumbers[static_cast<size_t>(k)]));
        // Helper names are collected for every position, empty ones included, so that their
        // positions still line up with the fields.
        helpers.push_back(x.HelperNames[static_cast<size_t>(k)]);
        anyHelper = anyHelper || !x.HelperNames[static_cast<size_t>(k)].empty();
      }
      index["fields"] = names;
      // The helper list is written only when at least one name is non-empty.
      if (anyHelper) index["helpers"] = helpers;
    }
    if (!x.AllowDups) index["unique"] = true;
    if (x.CaseInsensitive) index["caseInsensitive"] = true;
    if (!x.Ascend) index["descending"] = true;
    if (!x.Description.empty()) index["description"] = x.Description;
    indexes.push_back(index);
  }
  root["indexes"] = indexes;
  // Two-space indentation, ending with a line end.
  return root.dump(2) + "\n";
}
