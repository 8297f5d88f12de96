#pragma once
// A thin RAII layer over SQLite: one connection, prepared statements with
// positional binding, errors as std::runtime_error carrying SQLite's text.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwick::sql {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Stmt;

class Db {
 public:
  Db() = default;
  // Opens (creating when `create`) the file; throws Error on failure.
  explicit Db(const std::string& path, bool create = true, bool readonly = false);
  // Opens an existing file through a read-only URI (mode=ro) and switches
  // the connection to PRAGMA query_only: no statement can change the file.
  static Db open_read_only(const std::string& path);
  ~Db();
  Db(Db&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Db& operator=(Db&& o) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  bool is_open() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }
  void close();
  void exec(std::string_view script);  // one or more statements
  Stmt prepare(std::string_view sql) const;
  std::int64_t last_insert_id() const { return sqlite3_last_insert_rowid(db_); }
  int changes() const { return sqlite3_changes(db_); }
  bool table_exists(const std::string& name) const;

 private:
  sqlite3* db_ = nullptr;
};

// A prepared statement. bind() indexes start at 1; column() indexes at 0.
class Stmt {
 public:
  Stmt(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt(Stmt&& o) noexcept : db_(o.db_), st_(o.st_) { o.st_ = nullptr; }
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int i, std::int64_t v);
  Stmt& bind(int i, int v) { return bind(i, static_cast<std::int64_t>(v)); }
  Stmt& bind(int i, double v);
  Stmt& bind(int i, std::string_view v);
  Stmt& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, const char* v) { return v ? bind(i, std::string_view(v)) : bind_null(i); }
  Stmt& bind(int i, std::nullptr_t) { return bind_null(i); }
  template <class T>
  Stmt& bind(int i, const std::optional<T>& v) {
    return v ? bind(i, *v) : bind_null(i);
  }
  Stmt& bind_null(int i);
  // Text bound without a copy: it must stay alive and unchanged until the
  // statement has run and is bound again, reset or finalized.
  Stmt& bind_static(int i, std::string_view v);
  Stmt& bind_static_or_null(int i, const std::optional<std::string_view>& v) {
    return v ? bind_static(i, *v) : bind_null(i);
  }

  // Advances; true while a row is available.
  bool step();
  // Runs to completion (for statements without rows).
  void run();
  void reset();

  int columns() const { return sqlite3_column_count(st_); }
  bool is_null(int i) const { return sqlite3_column_type(st_, i) == SQLITE_NULL; }
  std::int64_t int64(int i) const { return sqlite3_column_int64(st_, i); }
  double real(int i) const { return sqlite3_column_double(st_, i); }
  std::string text(int i) const;  // "" for NULL
  std::optional<std::string> opt_text(int i) const;
  std::optional<std::int64_t> opt_int64(int i) const;
  std::string column_name(int i) const { return sqlite3_column_name(st_, i); }
  sqlite3_stmt* handle() const { return st_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_;
};

// Runs `fn` inside BEGIN/COMMIT; rolls back when it throws.
template <class F>
void transaction(Db& db, F&& fn) {
  db.exec("BEGIN");
  try {
    fn();
  } catch (...) {
    sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  db.exec("COMMIT");
}

}  // namespace tarnwick::sql
