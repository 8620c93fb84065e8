#pragma once
// SQLite as the benchmarks use it beside the engine: a connection and a
// prepared statement, each released at the end of its life, and every
// failure thrown with SQLite's own message so that a broken comparison
// stops the run instead of printing a ratio against nothing.
#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace bench {

class TSqliteDb {
 public:
  explicit TSqliteDb(const std::string& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    const int rc = sqlite3_open_v2(path.c_str(), &Db_, flags, nullptr);
    if (rc != SQLITE_OK) {
      std::string text = Db_ ? sqlite3_errmsg(Db_) : sqlite3_errstr(rc);
      sqlite3_close(Db_);
      throw std::runtime_error(text);
    }
  }
  ~TSqliteDb() { sqlite3_close(Db_); }
  TSqliteDb(TSqliteDb&& other) noexcept : Db_(std::exchange(other.Db_, nullptr)) {}
  TSqliteDb(const TSqliteDb&) = delete;
  TSqliteDb& operator=(const TSqliteDb&) = delete;
  TSqliteDb& operator=(TSqliteDb&&) = delete;

  sqlite3* get() const { return Db_; }

  void Exec(const std::string& sql) const {
    if (sqlite3_exec(Db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail();
  }
  [[noreturn]] void Fail() const { throw std::runtime_error(sqlite3_errmsg(Db_)); }

 private:
  sqlite3* Db_ = nullptr;
};

class TSqliteStatement {
 public:
  TSqliteStatement(const TSqliteDb& db, const char* sql) : Db_(db) {
    if (sqlite3_prepare_v2(db.get(), sql, -1, &Stmt_, nullptr) != SQLITE_OK) Db_.Fail();
  }
  ~TSqliteStatement() { sqlite3_finalize(Stmt_); }
  TSqliteStatement(const TSqliteStatement&) = delete;
  TSqliteStatement& operator=(const TSqliteStatement&) = delete;

  // Passed straight to the sqlite3_bind_* and sqlite3_column_* calls.
  operator sqlite3_stmt*() const { return Stmt_; }

  // One step that must end in `expected` (SQLITE_DONE for a write,
  // SQLITE_ROW for a look-up), then a reset for the next bindings.
  void StepOnce(int expected) const {
    if (sqlite3_step(Stmt_) != expected) Db_.Fail();
    sqlite3_reset(Stmt_);
  }

 private:
  const TSqliteDb& Db_;
  sqlite3_stmt* Stmt_ = nullptr;
};

}  // namespace bench
