#include "qbtool_schema.h"

#include <nlohmann/json.hpp>

#include <set>
#include <stdexcept>
#include <vector>

#include "storage/qblldict_fieldtype.h"

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void Refuse(const std::string& where, const std::string& what) {
  throw std::runtime_error(where + ": " + what);
}

void CheckMembers(const Json& object, const std::string& where, const std::set<std::string>& allowed) {
  if (!object.is_object()) Refuse(where, "must be an object");
  for (const auto& [key, value] : object.items())
    if (!allowed.count(key)) Refuse(where, "unknown member \"" + key + "\"");
}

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

std::string Text(const Json& object, const char* key, const std::string& where, bool required) {
  if (required && !object.contains(key)) Refuse(where, std::string("\"") + key + "\" is missing");
  return Member<std::string>(object, key, "", where);
}

int32_t FieldNumber(const TqbDataDictionary& d, const std::string& name, const std::string& where) {
  const int32_t number = d.FieldByName(name);
  if (number < 0) Refuse(where, "no field \"" + name + "\"");
  return number;
}

}  // namespace

int QbtoolFieldTypeByName(const std::string& name) {
  for (int type = 0; type <= qbtLastFieldType; ++type)
    if (QBFieldTypeName(type) == name) return type;
  return -1;
}

void QbtoolSchemaToDictionary(const std::string& text, TqbServerDataDict& d) {
  Json root;
  try {
    root = Json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    throw std::runtime_error(std::string("not valid JSON: ") + e.what());
  }
  CheckMembers(root, "description", {"blockSize", "fields", "indexes"});
  const int32_t blockSize = Member<int32_t>(root, "blockSize", 4096, "description");
  // The dictionary's own check and message; SetBlockSize would ignore a
  // size it cannot use.
  if (!TqbDataDictionary::IsValidBlockSize(blockSize)) TqbServerDataDict check(blockSize);
  d.SetBlockSize(blockSize);
  const Json fields = root.value("fields", Json::array());
  if (!fields.is_array() || fields.empty()) Refuse("description", "\"fields\" must list at least one field");
  for (size_t i = 0; i < fields.size(); ++i) {
    const Json& f = fields[i];
    const std::string where = "field " + std::to_string(i + 1);
    CheckMembers(f, where, {"name", "type", "units", "decimals", "required", "description"});
    const std::string typeName = Text(f, "type", where, true);
    const int type = QbtoolFieldTypeByName(typeName);
    if (type < 0) Refuse(where, "unknown type \"" + typeName + "\"");
    d.AddField(Text(f, "name", where, true), Text(f, "description", where, false), type,
               Member<int32_t>(f, "units", 0, where), Member<int32_t>(f, "decimals", 0, where),
               Member<bool>(f, "required", false, where));
  }
  const Json indexes = root.value("indexes", Json::array());
  if (!indexes.is_array()) Refuse("description", "\"indexes\" must be a list");
  for (size_t i = 0; i < indexes.size(); ++i) {
    const Json& x = indexes[i];
    const std::string where = "index " + std::to_string(i + 1);
    CheckMembers(x, where,
                 {"name", "fields", "helpers", "keyLength", "unique", "caseInsensitive", "descending", "description"});
    const std::string name = Text(x, "name", where, true);
    const std::string description = Text(x, "description", where, false);
    const bool dups = !Member<bool>(x, "unique", false, where);
    const bool ascend = !Member<bool>(x, "descending", false, where);
    const bool nocase = Member<bool>(x, "caseInsensitive", false, where);
    if (x.contains("keyLength") && !x.contains("fields")) {
      d.AddUserIndex(name, description, 0, Member<int32_t>(x, "keyLength", 0, where), dups, ascend, nocase);
      continue;
    }
    const auto names = Member<std::vector<std::string>>(x, "fields", {}, where);
    if (names.empty()) Refuse(where, "\"fields\" must name at least one field");
    std::vector<int32_t> numbers;
    for (const std::string& n : names) numbers.push_back(FieldNumber(d, n, where));
    auto helpers = Member<std::vector<std::string>>(x, "helpers", {}, where);
    if (!helpers.empty() && helpers.size() != names.size())
      Refuse(where, "\"helpers\" must give one name per field");
    d.AddIndex(name, description, 0, static_cast<int32_t>(numbers.size()), numbers.data(),
               helpers.empty() ? nullptr : helpers.data(), dups, ascend, nocase);
  }
  d.CheckValid();
}

std::string QbtoolDictionaryToSchema(const TqbDataDictionary& d) {
  Json root;
  root["blockSize"] = d.BlockSize();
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
    if (x.IsUserDefined()) {
      index["keyLength"] = x.KeyLength;
    } else {
      Json names = Json::array(), helpers = Json::array();
      bool anyHelper = false;
      for (int32_t k = 0; k < x.FieldCount; ++k) {
        names.push_back(d.FieldName(x.FieldNumbers[static_cast<size_t>(k)]));
        helpers.push_back(x.HelperNames[static_cast<size_t>(k)]);
        anyHelper = anyHelper || !x.HelperNames[static_cast<size_t>(k)].empty();
      }
      index["fields"] = names;
      if (anyHelper) index["helpers"] = helpers;
    }
    if (!x.AllowDups) index["unique"] = true;
    if (x.CaseInsensitive) index["caseInsensitive"] = true;
    if (!x.Ascend) index["descending"] = true;
    if (!x.Description.empty()) index["description"] = x.Description;
    indexes.push_back(index);
  }
  root["indexes"] = indexes;
  return root.dump(2) + "\n";
}
