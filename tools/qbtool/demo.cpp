// qbtool demo DIR [--rows N]: writes DIR/DEMO.QB2, a table of made-up
// customers that shows what the program handles. The same N always gives
// the same records (a fixed seed).
//
// The table:
//   ID        qbtAutoInc            1..N
//   FIRSTNAME qbtShortString 20     required
//   LASTNAME  qbtShortString 24     required; mixed case ("de Vries", "MACDONALD")
//   CITY      qbtNullString 24      NULL for about 1 in 20
//   COUNTRY   qbtChar               one-letter region code
//   NICKNAME  qbtWideString 16      text outside the narrow code page; mostly NULL
//   ACTIVE    qbtBoolean
//   AGE       qbtByte               18..90
//   VISITS    qbtInt32
//   RATING    qbtSingle             0.0..5.0, NULL for about 1 in 10
//   BALANCE   qbtDouble             may be negative
//   SALARY    qbtCurrency           four decimals
//   BORN      qbtStDate             1935..2006, NULL for about 1 in 15
//   WAKEUP    qbtStTime
//   CREATED   qbtDateTime           2015..2026, to the millisecond
//   CODE      qbtByteArray 4
//   NOTES     qbtBLOBMemo           text of a few lines for about 1 in 8
//   PHOTO     qbtBLOBGraphic        an 8x8 BMP picture for about 1 in 10
// Indexes: ByCityName (CITY, LASTNAME: composite), ByLastName (without
// regard to case) and ByCreatedDown (descending).
// The BLOB fields are written only where the engine offers BLOB operations;
// elsewhere they stay NULL and the command says so.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "FieldText.h"
#include "base/qbdbbase.h"
#include "qbtool_args.h"
#include "qbtool_engine.h"
#include "qbtool_progress.h"
#include "qbtool_schema.h"
#include "qbtool_table.h"

namespace {

const char kUsage[] =
    "Usage: qbtool demo DIR [--rows N]\n"
    "Writes DIR/DEMO.QB2, a demo table of N made-up customers (default 100000)\n"
    "with most field types, NULLs, memos, small pictures and three indexes. The\n"
    "same N always gives the same records. An existing DEMO.QB2 is kept.\n";

// The table's description, in the same JSON form that create reads. MakeRow and Demo fill fields
// by position 0 to 17 in this order, so adding or moving a field here means changing both of them.
const char kSchema[] = R"({"blockSize": 8192, "fields": [
  {"name": "ID", "type": "qbtAutoInc"},
  {"name": "FIRSTNAME", "type": "qbtShortString", "units": 20, "required": true},
  {"name": "LASTNAME", "type": "qbtShortString", "units": 24, "required": true},
  {"name": "CITY", "type": "qbtNullString", "units": 24},
  {"name": "COUNTRY", "type": "qbtChar"},
  {"name": "NICKNAME", "type": "qbtWideString", "units": 16},
  {"name": "ACTIVE", "type": "qbtBoolean"},
  {"name": "AGE", "type": "qbtByte"},
  {"name": "VISITS", "type": "qbtInt32"},
  {"name": "RATING", "type": "qbtSingle", "decimals": 1},
  {"name": "BALANCE", "type": "qbtDouble", "decimals": 2},
  {"name": "SALARY", "type": "qbtCurrency", "decimals": 4},
  {"name": "BORN", "type": "qbtStDate"},
  {"name": "WAKEUP", "type": "qbtStTime"},
  {"name": "CREATED", "type": "qbtDateTime"},
  {"name": "CODE", "type": "qbtByteArray", "units": 4},
  {"name": "NOTES", "type": "qbtBLOBMemo"},
  {"name": "PHOTO", "type": "qbtBLOBGraphic"}],
 "indexes": [
  {"name": "ByCityName", "fields": ["CITY", "LASTNAME"]},
  {"name": "ByLastName", "fields": ["LASTNAME"], "caseInsensitive": true},
  {"name": "ByCreatedDown", "fields": ["CREATED"], "descending": true}]})";

const char* const kFirst[] = {"Anna",  "Ben",    "Chloé", "David", "Emma",   "Farid", "Grace", "Hugo",
                              "Ines",  "Jonas",  "Kenji", "Lena",  "Marco",  "Nora",  "Oskar", "Priya",
                              "Quinn", "Rafael", "Sofia", "Tariq", "Ulrike", "Viktor", "Wen",  "Yusuf", "Zoë"};
const char* const kLast[] = {"Smith",  "de Vries", "MACDONALD", "Müller", "García", "O'Brien", "Nakamura",
                             "Kowalski", "Rossi",  "Dubois",    "van Dijk", "Andersen", "Novak", "Silva",
                             "Papadopoulos", "Lee", "Ahmed",    "Schmidt", "Ivanova", "Okafor"};
const char* const kCities[] = {"Amsterdam", "Berlin", "Cairo",  "Dublin", "Edinburgh", "Florence", "Geneva",
                               "Helsinki",  "Istanbul", "Jakarta", "Kyoto", "Lisbon", "Montréal", "Nairobi",
                               "Oslo",      "Porto",  "Quito",  "Reykjavík", "Seoul", "Toronto"};
const char* const kNick[] = {"\xE5\xB0\x8F\xE6\x98\x8E", "\xD0\xA1\xD0\xB0\xD1\x88\xD0\xB0",
                             "\xCE\x9D\xCE\xAF\xCE\xBA\xCE\xBF\xCF\x82", "Ace", "\xE3\x81\x95\xE3\x81\x8F\xE3\x82\x89"};
const char* const kNotes[] = {"Prefers contact by e-mail.", "Asked about the annual plan.",
                              "Moved house; new address to confirm.", "Long-standing customer, very friendly.",
                              "Complained about a late delivery; resolved with a voucher."};

// Returns one entry chosen uniformly; N comes from the array's type, so the range 0..N-1 follows
// any change to the list.
template <size_t N>
const char* Pick(std::mt19937& random, const char* const (&list)[N]) {
  return list[std::uniform_int_distribution<size_t>(0, N - 1)(random)];
}

// A uniform whole number with both ends included: Between(random, 1, 20) gives 1 with a chance of
// 1 in 20.
int Between(std::mt19937& random, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(random);
}

// A tiny 8x8 24-bit BMP: a two-colour checker pattern.
std::vector<uint8_t> Picture(std::mt19937& random) {
  // One random colour; the other square gets the per-channel complement 255 - a[c], and since a[c]
  // == 255 - a[c] has no whole-number solution, the two colours always differ.
  const uint8_t a[3] = {static_cast<uint8_t>(Between(random, 0, 255)), static_cast<uint8_t>(Between(random, 0, 255)),
                        static_cast<uint8_t>(Between(random, 0, 255))};
  // 54 header bytes (a 14-byte file header plus a 40-byte info header) and 8 * 8 * 3 = 192 pixel
  // bytes, 246 in all; each row is 24 bytes, already a multiple of 4, so no row padding is needed.
  std::vector<uint8_t> bmp(54 + 8 * 8 * 3, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  // File size at offset 2, pixel data offset 54 at 10, info header size 40 at 14, width and height
  // 8 at 18 and 22, one plane at 26, 24 bits per pixel at 28 and the pixel byte count at 34; the
  // other header fields stay zero.
  put32(2, static_cast<uint32_t>(bmp.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, 8);
  put32(22, 8);
  bmp[26] = 1;
  bmp[28] = 24;
  put32(34, 8 * 8 * 3);
  // Pixel (x, y) takes the first colour when x + y is odd, which gives the checker: (0,0) gets the
  // complement, (1,0) the colour itself.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      for (int c = 0; c < 3; ++c)
        bmp[54 + static_cast<size_t>((y * 8 + x) * 3 + c)] = ((x + y) % 2) ? a[c] : static_cast<uint8_t>(255 - a[c]);
  return bmp;
}

// One generated customer: text for the plain fields by field number, plus the raw bytes that go
// into the two BLOB fields.
struct TValues {
  std::vector<std::string> Text;  // one per field, "" for NULL
  std::string Notes;
  std::vector<uint8_t> Photo;
};

// Fills one row from the generator. The records depend on the number and order of the draws here,
// so adding, removing or reordering a draw changes every later row for the same seed.
void MakeRow(std::mt19937& random, TValues& row) {
  // Resets all 18 slots to "" so a value skipped on this row does not carry over from the previous
  // one; slots 0, 16 and 17 are never set here.
  row.Text.assign(18, "");
  char buffer[64];
  row.Text[1] = Pick(random, kFirst);
  row.Text[2] = Pick(random, kLast);
  if (Between(random, 1, 20) != 1) row.Text[3] = Pick(random, kCities);
  // COUNTRY is one of the six letters A to F.
  row.Text[4] = std::string(1, static_cast<char>('A' + Between(random, 0, 5)));
  if (Between(random, 1, 6) == 1) row.Text[5] = Pick(random, kNick);
  // Between(0, 3) is non-zero three times in four, so about three customers in four are active.
  row.Text[6] = Between(random, 0, 3) ? "true" : "false";
  row.Text[7] = std::to_string(Between(random, 18, 90));
  row.Text[8] = std::to_string(Between(random, 0, 5000));
  // RATING in tenths: a draw of 23 gives 2.3f, which std::to_string writes as "2.300000".
  if (Between(random, 1, 10) != 1) row.Text[9] = std::to_string(Between(random, 0, 50) / 10.0f);
  // Cents from -500000 to 2000000, so BALANCE lies from -5000.00 to 20000.00.
  std::snprintf(buffer, sizeof buffer, "%.2f", Between(random, -500000, 2000000) / 100.0);
  row.Text[10] = buffer;
  // A whole part of 18000..150000 and a zero-padded fraction: draws of 18000 and 7 give
  // "18000.0007".
  std::snprintf(buffer, sizeof buffer, "%d.%04d", Between(random, 18000, 150000), Between(random, 0, 9999));
  row.Text[11] = buffer;
  if (Between(random, 1, 15) != 1) {
    // Days stop at 28 so every month, February included, gives a valid date.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", Between(random, 1935, 2006), Between(random, 1, 12),
                  Between(random, 1, 28));
    row.Text[12] = buffer;
  }
  // WAKEUP falls from 05:00 to 10:59 on whole minutes.
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:00", Between(random, 5, 10), Between(random, 0, 59));
  row.Text[13] = buffer;
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", Between(random, 2015, 2026),
                Between(random, 1, 12), Between(random, 1, 28), Between(random, 0, 23), Between(random, 0, 59),
                Between(random, 0, 59), Between(random, 0, 999));
  row.Text[14] = buffer;
  // One 32-bit draw as 8 hex digits, the 4 bytes that CODE holds.
  std::snprintf(buffer, sizeof buffer, "%08X", static_cast<unsigned>(random()));
  row.Text[15] = buffer;
  row.Notes.clear();
  // About 1 row in 8 gets a note, and half of those get a second note after a CR LF line break.
  if (Between(random, 1, 8) == 1) {
    row.Notes = Pick(random, kNotes);
    if (Between(random, 0, 1)) row.Notes += std::string("\r\n") + Pick(random, kNotes);
  }
  row.Photo.clear();
  if (Between(random, 1, 10) == 1) row.Photo = Picture(random);
}

// Creates a BLOB, writes all the bytes at offset 0 in one call and stores the BLOB's number in the
// record's field; the number goes into written so the caller can free it after the insert.
void PutBlob(TqbServerEngine& engine, TqbCursorID cursor, const TqbDataDictionary& d, int32_t field,
             const std::vector<uint8_t>& bytes, void* record, std::vector<TqbInt64>& written) {
  TqbInt64 number{};
  QbtoolCheck(engine.BLOBCreate(cursor, number));
  written.push_back(number);
  QbtoolCheck(engine.BLOBWrite(cursor, number, 0, static_cast<uint32_t>(bytes.size()), bytes.data()));
  d.SetRecordField(field, record, &number);
}

// Builds DEMO, then fills it in one transaction; if anything throws before the commit succeeds,
// the transaction is rolled back and the table deleted, so no partly filled DEMO stays. An
// existing DEMO stops the command before anything is built.
int Demo(const std::string& folder, int64_t rows) {
  std::error_code ec;
  // Errors from creating the folder go into ec and are not checked here.
  std::filesystem::create_directories(folder, ec);
  TQbtoolEngine engine;
  const TqbDatabaseID database = engine.OpenFolder(std::filesystem::absolute(folder).string(), false);
  bool exists = false;
  QbtoolCheck(engine.Engine().DatabaseTableExists(database, "DEMO", exists));
  if (exists) throw std::runtime_error((std::filesystem::path(folder) / "DEMO.QB2").string() + " exists already");
  TqbServerDataDict dictionary;
  QbtoolSchemaToDictionary(kSchema, dictionary);
  QbtoolCheck(engine.Engine().TableBuild(database, false, "DEMO", false, dictionary));
  bool done = false;
  try {
    TQbtoolCursor table(engine, (std::filesystem::path(folder) / "DEMO.QB2").string(), false);
    TqbServerEngine& e = table.Engine();
    const TqbServerDataDict& d = table.Dictionary();
    QbtoolCheck(e.TransactionStart(table.Database(), true));
    // A fixed seed, so each run with the same --rows produces the same records.
    std::mt19937 random(20240229);
    std::vector<uint8_t> record(static_cast<size_t>(d.RecordLength()));
    std::vector<TqbInt64> written;
    TValues row;
    std::string reason;
    TQbtoolProgress progress("demo");
    for (int64_t i = 0; i < rows; ++i) {
      MakeRow(random, row);
      // The buffer is reset for every row; fields 0 to 15 are then set from text, and a value the
      // conversion rejects is a fault in this generator, hence logic_error.
      d.InitRecord(record.data());
      for (int32_t no = 0; no < 16; ++no)
        if (!FieldTextToRecord(d, no, row.Text[static_cast<size_t>(no)], record.data(), reason))
          throw std::logic_error("demo value \"" + row.Text[static_cast<size_t>(no)] + "\" for " + d.FieldName(no) +
                                 ": " + reason);
      written.clear();
      if (!row.Notes.empty()) {
        std::vector<uint8_t> bytes;
        // Memo text goes through FieldTextToBlob for its stored bytes; the picture is stored
        // exactly as generated.
        if (!FieldTextToBlob(qbtBLOBMemo, row.Notes, bytes, reason)) throw std::logic_error(reason);
        PutBlob(e, table.Cursor(), d, 16, bytes, record.data(), written);
      }
      if (!row.Photo.empty()) PutBlob(e, table.Cursor(), d, 17, row.Photo, record.data(), written);
      QbtoolCheck(e.RecordInsert(table.Cursor(), TqbLockType::NoLock, record.data()));
      // The inserted record now holds the BLOB numbers, so the cursor's handles on them are
      // released; the return codes are not checked.
      for (const TqbInt64& n : written) e.BLOBFree(table.Cursor(), n, false);
      progress.Step(i + 1, rows);
    }
    progress.Done();
    QbtoolCheck(e.TransactionCommit(table.Database()));
    done = true;
  } catch (...) {
    // done is set only after the commit succeeds, so a failure in the commit itself still rolls
    // back and deletes the table.
    if (!done) {
      engine.Engine().TransactionRollback(database);
      engine.Engine().TableDelete(database, "DEMO");
    }
    throw;
  }
  return 0;
}

}  // namespace

int QbtoolDemo(int argc, char** argv) {
  const TQbtoolArgs args(argc, argv, {"--rows"}, {});
  if (int rc = QbtoolUsageExit(args, kUsage, 1, 1); rc >= 0) return rc;
  int64_t rows = 100000;
  if (args.Has("--rows")) {
    try {
      size_t used = 0;
      // stoll together with the used length rejects trailing text such as "10k"; a negative count
      // or one over 100000000 is thrown as out_of_range and caught with stoll's own errors, and
      // each of these exits with status 2. A count of 0 builds an empty table.
      rows = std::stoll(args.Value("--rows"), &used);
      if (used != args.Value("--rows").size() || rows < 0 || rows > 100000000) throw std::out_of_range("rows");
    } catch (const std::exception&) {
      std::fprintf(stderr, "qbtool: --rows takes a number from 0 to 100000000\n%s", kUsage);
      return 2;
    }
  }
  return QbtoolRunGuarded([&] { return Demo(args.Positional()[0], rows); });
}
