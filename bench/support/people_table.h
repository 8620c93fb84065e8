#pragma once
// The people table the cursor and dataset benchmarks measure, the same on
// both sides: rows of id Int32 (1..count, shuffled), name (3 to 15 letters),
// city (one of 500 names of 4 to 14 letters), amount Double, born date and
// note (0 to 200 letters); a unique index on id and a composite index on
// (city, name). The rows come from one seed, so every run and every
// benchmark program sees the same ones.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sqlite_db.h"
#include "storage/qbtbdict.h"

namespace bench {

struct TPersonRow {
  int32_t Id;
  std::string Name;
  std::string City;
  double Amount;
  int32_t Born;  // days
  std::string Note;
};

// Field numbers of the engine's table.
constexpr int kPersonId = 0, kPersonName = 1, kPersonCity = 2, kPersonAmount = 3, kPersonBorn = 4,
              kPersonNote = 5;

// `count` rows in insertion order; birth days from bornFrom to bornFrom + 29999.
inline std::vector<TPersonRow> MakePeopleRows(int count, int32_t bornFrom) {
  std::mt19937 rng(2024);
  std::vector<int32_t> ids(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) ids[static_cast<size_t>(i)] = i + 1;
  std::shuffle(ids.begin(), ids.end(), rng);
  auto word = [&](size_t minLength, size_t maxLength) {
    std::string w(minLength + rng() % (maxLength - minLength + 1), ' ');
    for (char& c : w) c = static_cast<char>('a' + rng() % 26);
    return w;
  };
  std::vector<std::string> cities;
  for (int i = 0; i < 500; ++i) cities.push_back(word(4, 14));
  std::vector<TPersonRow> rows;
  rows.reserve(static_cast<size_t>(count));
  // Braced initialisation draws the fields in order, as the seed expects.
  for (int i = 0; i < count; ++i)
    rows.push_back({ids[static_cast<size_t>(i)], word(3, 15), cities[rng() % cities.size()],
                    static_cast<double>(rng() % 1000000) / 100.0, bornFrom + static_cast<int32_t>(rng() % 30000),
                    word(0, 200)});
  return rows;
}

// The engine's dictionary: ById (unique) and ByCityName (duplicates).
inline void FillPeopleDictionary(TqbServerDataDict& d) {
  d.AddField("ID", "", qbtInt32, 0, 0, true);
  d.AddField("NAME", "", qbtNullString, 16, 0, false);
  d.AddField("CITY", "", qbtNullString, 16, 0, false);
  d.AddField("AMOUNT", "", qbtDouble, 0, 0, false);
  d.AddField("BORN", "", qbtStDate, 0, 0, false);
  d.AddField("NOTE", "", qbtNullString, 201, 0, false);
  const int32_t id = kPersonId;
  const int32_t cityName[] = {kPersonCity, kPersonName};
  d.AddIndex("ById", "", 0, 1, &id, nullptr, false, true, false);
  d.AddIndex("ByCityName", "", 0, 2, cityName, nullptr, true, true, false);
  d.CheckValid();
}

// The engine record of a row, in `record` (the dictionary's record length).
inline void FillPersonRecord(const TqbServerDataDict& d, const TPersonRow& row, uint8_t* record) {
  d.InitRecord(record);
  d.SetRecordField(kPersonId, record, &row.Id);
  auto text = [&](int field, const std::string& s) {
    char buffer[256] = {};
    std::memcpy(buffer, s.data(), s.size());
    d.SetRecordField(field, record, buffer);
  };
  text(kPersonName, row.Name);
  text(kPersonCity, row.City);
  d.SetRecordField(kPersonAmount, record, &row.Amount);
  d.SetRecordField(kPersonBorn, record, &row.Born);
  text(kPersonNote, row.Note);
}

// SQLite's table and indexes, with the cache size in megabytes.
inline void CreatePeopleSqlite(const TSqliteDb& db, int cacheMB) {
  db.Exec("PRAGMA cache_size=-" + std::to_string(cacheMB * 1024));
  db.Exec("CREATE TABLE people(id INTEGER NOT NULL, name TEXT, city TEXT, amount REAL, born INTEGER, note TEXT)");
  db.Exec("CREATE UNIQUE INDEX people_id ON people(id)");
  db.Exec("CREATE INDEX people_city_name ON people(city, name)");
}

// Every row in one transaction through one prepared statement.
inline void InsertPeopleSqlite(const TSqliteDb& db, const std::vector<TPersonRow>& rows) {
  db.Exec("BEGIN");
  {
    TSqliteStatement s(db, "INSERT INTO people VALUES(?, ?, ?, ?, ?, ?)");
    for (const TPersonRow& row : rows) {
      sqlite3_bind_int(s, 1, row.Id);
      sqlite3_bind_text(s, 2, row.Name.data(), static_cast<int>(row.Name.size()), SQLITE_STATIC);
      sqlite3_bind_text(s, 3, row.City.data(), static_cast<int>(row.City.size()), SQLITE_STATIC);
      sqlite3_bind_double(s, 4, row.Amount);
      sqlite3_bind_int(s, 5, row.Born);
      sqlite3_bind_text(s, 6, row.Note.data(), static_cast<int>(row.Note.size()), SQLITE_STATIC);
      s.StepOnce(SQLITE_DONE);
    }
  }
  db.Exec("COMMIT");
}

}  // namespace bench
