#include "tarnwick/parsing/schema.hpp"

#include "tarnwick/common/odbc_api.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/parsing/access/backend.hpp"
#include "tarnwick/parsing/mdb/header.hpp"
#include "tarnwick/parsing/mdb_schema_fixups.hpp"

namespace tarnwick {

namespace {

// A failure reported by the driver or the driver manager.
struct DriverError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Catalog bytes that do not decode under the current strategy.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string diag_text(SQLSMALLINT type, SQLHANDLE handle) {
  std::string text;
  SQLCHAR state[6];
  SQLCHAR message[2048];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  for (SQLSMALLINT i = 1; i <= 8; ++i) {
    if (SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &len) != SQL_SUCCESS) break;
    if (!text.empty()) text += "; ";
    text += "[" + std::string(reinterpret_cast<char*>(state)) + "] " + std::string(reinterpret_cast<char*>(message));
  }
  return text.empty() ? std::string("erreur ODBC sans diagnostic") : text;
}

struct Strategy {
  const char* wide;    // how text the driver returns as SQL_WCHAR is decoded
  const char* narrow;  // how text it returns as SQL_CHAR is decoded
};
constexpr Strategy STRATEGIES[] = {
    {"UTF-16LE", "windows-1252"},
    {"windows-1252", "windows-1252"},
    {"UTF-8", "UTF-8"},
};

class Env {
 public:
  Env() {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h_))) {
      throw DriverError("impossible d'initialiser le gestionnaire de pilotes ODBC");
    }
    SQLSetEnvAttr(h_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  ~Env() { SQLFreeHandle(SQL_HANDLE_ENV, h_); }
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  SQLHENV get() const { return h_; }

  // The library the driver manager binds to a driver name ("" when none).
  std::string driver_library(const std::string& braced_name) const {
    std::string name = braced_name;
    if (name.size() >= 2 && name.front() == '{' && name.back() == '}') name = name.substr(1, name.size() - 2);
    SQLCHAR desc[512];
    SQLCHAR attrs[4096];
    SQLSMALLINT desc_len = 0, attrs_len = 0;
    SQLUSMALLINT dir = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(SQLDrivers(h_, dir, desc, sizeof desc, &desc_len, attrs, sizeof attrs, &attrs_len))) {
      dir = SQL_FETCH_NEXT;
      if (name != reinterpret_cast<char*>(desc)) continue;
      // Attributes: "key=value\0key=value\0\0".
      for (const char* p = reinterpret_cast<char*>(attrs); *p; p += std::strlen(p) + 1) {
        std::string item(p);
        if (item.rfind("Driver=", 0) == 0) return item.substr(7);
      }
    }
    return {};
  }

 private:
  SQLHENV h_ = SQL_NULL_HENV;
};

class Stmt {
 public:
  explicit Stmt(SQLHDBC dbc) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h_))) throw DriverError(diag_text(SQL_HANDLE_DBC, dbc));
  }
  ~Stmt() { SQLFreeHandle(SQL_HANDLE_STMT, h_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  SQLHSTMT get() const { return h_; }

 private:
  SQLHSTMT h_ = SQL_NULL_HSTMT;
};

class Connection {
 public:
  Connection(const Env& env, const std::string& conn_str, Strategy strategy, bool mdbtools_registered)
      : strategy_(strategy) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env.get(), &h_))) {
      throw DriverError(diag_text(SQL_HANDLE_ENV, env.get()));
    }
    SQLSetConnectAttr(h_, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);
    SQLRETURN rc = SQLDriverConnect(h_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(conn_str.c_str())),
                                    SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
      std::string text = diag_text(SQL_HANDLE_DBC, h_);
      SQLFreeHandle(SQL_HANDLE_DBC, h_);
      h_ = SQL_NULL_HDBC;
      throw DriverError(text);
    }
    connected_ = true;
    // Failures to configure are ignored.
    SQLSetConnectAttr(h_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    SQLCHAR dbms[128] = {0};
    SQLSMALLINT len = 0;
    SQLGetInfo(h_, SQL_DBMS_NAME, dbms, sizeof dbms, &len);
    mdbtools_ = mdbtools_registered || std::string(reinterpret_cast<char*>(dbms)) == "MDBTOOLS";
  }
  ~Connection() {
    if (h_ == SQL_NULL_HDBC) return;
    if (connected_) SQLDisconnect(h_);
    SQLFreeHandle(SQL_HANDLE_DBC, h_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  SQLHDBC get() const { return h_; }
  const Strategy& strategy() const { return strategy_; }
  // The mdbtools driver: broken catalog functions, UTF-8 narrow text.
  bool mdbtools() const { return mdbtools_; }

 private:
  SQLHDBC h_ = SQL_NULL_HDBC;
  bool connected_ = false;
  bool mdbtools_ = false;
  Strategy strategy_;
};

// Raw bytes of one column of the current row, in the requested C type.
std::optional<std::string> get_raw(SQLHSTMT st, SQLUSMALLINT col, SQLSMALLINT ctype) {
  std::string out;
  char buf[4096];
  const SQLLEN room = static_cast<SQLLEN>(sizeof buf) - (ctype == SQL_C_WCHAR ? 2 : 1);
  for (;;) {
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(st, col, ctype, buf, sizeof buf, &ind);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) throw DriverError(diag_text(SQL_HANDLE_STMT, st));
    if (ind == SQL_NULL_DATA) return std::nullopt;
    const bool more = rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind > room);
    out.append(buf, static_cast<size_t>(more ? room : std::max<SQLLEN>(ind, 0)));
    if (!more) break;
  }
  return out;
}

bool is_wide_sql_type(SQLSMALLINT t) { return t == SQL_WCHAR || t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR; }

// One value of a catalog row: decoded text for text columns, the digits of
// numeric ones.
using RowValues = std::vector<std::optional<std::string>>;

struct ColumnSpec {
  SQLUSMALLINT number;
  bool text;
};

// Reads the wanted columns of the current row. Text is fetched as raw
// bytes and decoded with the connection's strategy.
RowValues read_row(const Connection& conn, SQLHSTMT st, const std::vector<ColumnSpec>& cols,
                   std::vector<SQLSMALLINT>& sql_types) {
  RowValues values;
  values.reserve(cols.size());
  for (size_t i = 0; i < cols.size(); ++i) {
    const ColumnSpec& c = cols[i];
    if (!c.text) {
      values.push_back(get_raw(st, c.number, SQL_C_CHAR));
      continue;
    }
    if (sql_types[i] == SQL_UNKNOWN_TYPE) {
      SQLCHAR name[256];
      SQLSMALLINT name_len = 0, type = SQL_UNKNOWN_TYPE, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeCol(st, c.number, name, sizeof name, &name_len, &type, &size, &digits, &nullable);
      // The mdbtools driver reports its text columns as SQL_VARCHAR but fills
      // them with UTF-8: it is read as wide text, which it converts right.
      sql_types[i] = conn.mdbtools() ? SQL_WVARCHAR : type;
    }
    const bool wide = is_wide_sql_type(sql_types[i]);
    const char* charset = wide ? conn.strategy().wide : conn.strategy().narrow;
    const bool as_utf16 = wide && std::string_view(charset) == "UTF-16LE";
    std::optional<std::string> raw = get_raw(st, c.number, as_utf16 ? SQL_C_WCHAR : SQL_C_CHAR);
    if (!raw) {
      values.push_back(std::nullopt);
      continue;
    }
    try {
      values.push_back(decode_to_utf8(*raw, charset, true));
    } catch (const std::exception& e) {
      throw DecodeError(e.what());
    }
  }
  return values;
}

// Integer catalog value; absent when the catalog gives NULL.
std::optional<long long> parse_integer(const std::optional<std::string>& digits) {
  if (!digits) return std::nullopt;
  return std::stoll(*digits);
}

// Guarded catalog listing: one bad row costs that row only; a failing
// call or fetch is recorded and ends the listing.
void _safe_iter(SchemaExtractResult& result, const Connection& conn, const std::string& kind,
                const std::string& context, const std::function<SQLRETURN(SQLHSTMT)>& call,
                const std::vector<ColumnSpec>& cols, const std::function<void(const RowValues&)>& on_row) {
  std::unique_ptr<Stmt> stmt;
  try {
    stmt = std::make_unique<Stmt>(conn.get());
    if (!SQL_SUCCEEDED(call(stmt->get()))) throw DriverError(diag_text(SQL_HANDLE_STMT, stmt->get()));
  } catch (const DriverError& e) {
    result.errors.push_back({kind, e.what() + context, std::nullopt, std::nullopt});
    return;
  }
  std::vector<SQLSMALLINT> sql_types(cols.size(), SQL_UNKNOWN_TYPE);
  for (long n = 1;; ++n) {
    RowValues values;
    try {
      SQLRETURN rc = SQLFetch(stmt->get());
      if (rc == SQL_NO_DATA) return;
      if (!SQL_SUCCEEDED(rc)) throw DriverError(diag_text(SQL_HANDLE_STMT, stmt->get()));
      values = read_row(conn, stmt->get(), cols, sql_types);
    } catch (const DecodeError& e) {
      result.errors.push_back({kind + "_decode", "Ligne " + std::to_string(n) + context + " : encodage invalide \u2014 " + e.what(),
                               std::nullopt, std::nullopt});
      continue;
    } catch (const DriverError& e) {
      result.errors.push_back({kind, "Ligne " + std::to_string(n) + context + " : " + e.what(), std::nullopt, std::nullopt});
      return;
    }
    on_row(values);
  }
}

SQLRETURN list_tables(SQLHSTMT st) {
  return SQLTables(st, nullptr, 0, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(const_cast<char*>("TABLE")),
                   SQL_NTS);
}


std::unique_ptr<Connection> _open_tolerant(const Env& env, const std::string& conn_str, bool mdbtools_registered,
                                           SchemaExtractResult& result) {
  std::optional<std::string> last_error;
  for (const Strategy& strategy : STRATEGIES) {
    try {
      auto conn = std::make_unique<Connection>(env, conn_str, strategy, mdbtools_registered);
      Stmt probe(conn->get());
      if (!SQL_SUCCEEDED(list_tables(probe.get()))) throw DriverError(diag_text(SQL_HANDLE_STMT, probe.get()));
      SQLRETURN rc = SQLFetch(probe.get());
      if (rc != SQL_NO_DATA) {
        if (!SQL_SUCCEEDED(rc)) throw DriverError(diag_text(SQL_HANDLE_STMT, probe.get()));
        std::vector<SQLSMALLINT> types(1, SQL_UNKNOWN_TYPE);
        read_row(*conn, probe.get(), {{3, true}}, types);
      }
      return conn;
    } catch (const DecodeError& e) {
      last_error = e.what();
    } catch (const DriverError& e) {
      const std::string text = e.what();
      if (to_lower_utf8(text).find("password") != std::string::npos) {
        result.errors.push_back({"password_protected", text, std::nullopt, std::nullopt});
        return nullptr;
      }
      last_error = text;
    }
  }
  result.errors.push_back({"open_failed_all_encodings", last_error.value_or("unknown"), std::nullopt, std::nullopt});
  return nullptr;
}

void read_columns(SchemaExtractResult& result, const Connection& conn, const std::string& table,
                  const std::optional<MdbTableFacts>& facts) {
  std::vector<SchemaColumn>& columns = result.columns[table];
  const std::string context = " (table: " + table + ")";
  _safe_iter(
      result, conn, "columns_failed", context,
      [&](SQLHSTMT st) {
        return SQLColumns(st, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(const_cast<char*>(table.c_str())),
                          static_cast<SQLSMALLINT>(table.size()), nullptr, 0);
      },
      {{3, true}, {4, true}, {6, true}, {7, false}, {11, false}, {17, false}},
      [&](const RowValues& v) {
        try {
          // The table argument is a search pattern ("_" matches any
          // character): keep the rows of this very table.
          if (v[0] && *v[0] != table) return;
          if (!v[1]) throw std::runtime_error("nom de colonne absent");
          SchemaColumn c;
          c.name = *v[1];
          c.type = v[2].value_or("");
          c.size = parse_integer(v[3]);
          if (auto nullable = parse_integer(v[4])) c.nullable = *nullable != 0;
          c.ordinal = parse_integer(v[5]).value_or(0);
          if (conn.mdbtools()) {
            // Its TYPE_NAME, COLUMN_SIZE and NULLABLE are wrong or missing:
            // unknown unless the file says.
            c.nullable = std::nullopt;
            if (facts) {
              auto it = facts->columns.find(c.name);
              if (it != facts->columns.end()) {
                if (!it->second.type.empty()) {
                  c.type = it->second.type;
                  c.size = it->second.size;
                }
                c.nullable = it->second.nullable;
                c.facts = it->second.migration;
              }
            }
          }
          columns.push_back(std::move(c));
        } catch (const std::exception& e) {
          result.errors.push_back({"column_decode_failed", e.what(), std::nullopt, table});
        }
      });
}

void read_indexes(SchemaExtractResult& result, const Connection& conn, const std::string& table,
                  const std::optional<MdbTableFacts>& facts) {
  std::vector<SchemaIndex>& indexes = result.indexes[table];
  const std::string context = " (table: " + table + ")";
  if (conn.mdbtools()) {
    // Fetching from this driver's SQLStatistics crashes it: the entries
    // come from the file itself.
    if (facts) {
      indexes = facts->indexes;
    } else {
      result.errors.push_back({"index_failed", "index illisibles dans le fichier" + context, std::nullopt, std::nullopt});
    }
    return;
  }
  _safe_iter(
      result, conn, "index_failed", context,
      [&](SQLHSTMT st) {
        return SQLStatistics(st, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(const_cast<char*>(table.c_str())),
                             static_cast<SQLSMALLINT>(table.size()), SQL_INDEX_ALL, SQL_QUICK);
      },
      {{4, false}, {6, true}, {9, true}}, [&](const RowValues& v) {
        if (!v[2]) return;  // the table-statistics row
        try {
          indexes.push_back({v[1].value_or(""), *v[2], parse_integer(v[0]).value_or(1) == 0});
        } catch (const std::exception& e) {
          result.errors.push_back({"index_decode_failed", e.what(), std::nullopt, table});
        }
      });
}

std::optional<long long> count_rows(const Connection& conn, const std::string& table) {
  const std::optional<std::string> sql = _count_sql(table);
  if (!sql) return std::nullopt;
  try {
    Stmt st(conn.get());
    if (!SQL_SUCCEEDED(SQLExecDirect(st.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql->c_str())), SQL_NTS))) {
      return std::nullopt;
    }
    if (!SQL_SUCCEEDED(SQLFetch(st.get()))) return std::nullopt;
    std::optional<std::string> digits = get_raw(st.get(), 1, SQL_C_CHAR);
    if (!digits) return std::nullopt;
    return std::stoll(*digits);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

double rounded_seconds(std::chrono::steady_clock::time_point start) {
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return std::round(s * 1000.0) / 1000.0;
}

}  // namespace

bool _is_system(std::string_view name) {
  return name.rfind("MSys", 0) == 0 || name.rfind("~", 0) == 0 || name.rfind("f_", 0) == 0;
}

std::optional<std::string> _count_sql(std::string_view table) {
  for (unsigned char c : table) {
    if (c == ']' || c < 0x20 || c == 0x7F) return std::nullopt;
  }
  return "SELECT COUNT(*) FROM [" + std::string(table) + "]";
}

SchemaExtractResult extract_schema(const std::string& db_path) { return extract_schema_with_driver(db_path, ACE_DRIVER); }

SchemaReader schema_reader_choice(const char* setting, bool driver_registered, bool mdbtools_driver) {
  const std::string v = setting ? ascii_lower(setting) : "";
  if (v == "odbc") return SchemaReader::odbc;
  if (v == "direct") return SchemaReader::direct;
  return driver_registered && !mdbtools_driver ? SchemaReader::odbc : SchemaReader::direct;
}

SchemaExtractResult extract_schema_direct(const std::string& db_path) {
  const auto start = std::chrono::steady_clock::now();
  SchemaExtractResult result;
  const std::string password = access::password_setting();
  if (auto reason = mdb_password_reason(db_path, password)) {
    result.errors.push_back({"password_protected", *reason, std::nullopt, std::nullopt});
    result.schema_time_s = rounded_seconds(start);
    return result;
  }
  std::unique_ptr<MdbSchemaReader> reader;
  try {
    reader = std::make_unique<MdbSchemaReader>(db_path, password);
  } catch (const std::exception& e) {
    result.errors.push_back({"open_failed_all_encodings", e.what(), std::nullopt, std::nullopt});
    result.schema_time_s = rounded_seconds(start);
    return result;
  }
  for (const std::string& name : reader->user_tables())
    if (!name.empty() && !_is_system(name)) result.tables.push_back(name);
  for (const std::string& table : result.tables) {
    const std::string context = " (table: " + table + ")";
    const std::optional<MdbTableFacts> facts = reader->table(table);
    std::vector<SchemaColumn>& columns = result.columns[table];
    if (!facts) {
      result.errors.push_back({"columns_failed", "definition de table illisible dans le fichier" + context, std::nullopt, std::nullopt});
      result.errors.push_back({"index_failed", "index illisibles dans le fichier" + context, std::nullopt, std::nullopt});
      result.indexes[table];
      result.row_counts[table] = std::nullopt;
      continue;
    }
    long long ordinal = 0;
    for (const std::string& name : facts->order) {
      const MdbColumnFacts& f = facts->columns.at(name);
      SchemaColumn c;
      c.name = name;
      c.type = f.type;
      c.size = f.size;
      c.nullable = f.nullable;
      c.ordinal = ++ordinal;
      c.facts = f.migration;
      columns.push_back(std::move(c));
    }
    result.indexes[table] = facts->indexes;
    result.row_counts[table] = reader->row_count(table);
  }
  result.relations = reader->relations();
  result.objects = reader->objects();
  result.schema_time_s = rounded_seconds(start);
  return result;
}

SchemaExtractResult extract_schema_with_driver(const std::string& db_path, const std::string& driver) {
  Env env;
  const std::string library = env.driver_library(driver);
  const bool mdbtools_registered = library.find("mdbodbc") != std::string::npos;
  if (schema_reader_choice(std::getenv("TARNWICK_SCHEMA_READER"), !library.empty(), mdbtools_registered) ==
      SchemaReader::direct)
    return extract_schema_direct(db_path);
  const auto start = std::chrono::steady_clock::now();
  SchemaExtractResult result;

  // The mdbtools driver neither refuses protected files nor reports
  // damaged ones: judge them from the file before connecting.
  std::unique_ptr<MdbSchemaReader> mdb;
  const std::string password = access::password_setting();
  if (mdbtools_registered) {
    if (auto reason = mdb_password_reason(db_path, password)) {
      result.errors.push_back({"password_protected", *reason, std::nullopt, std::nullopt});
      result.schema_time_s = rounded_seconds(start);
      return result;
    }
    // The password opened it; that driver cannot decrypt an encrypted file.
    if (mdb::check_header(db_path).status == mdb::HeaderStatus::office_encrypted) return extract_schema_direct(db_path);
    try {
      mdb = std::make_unique<MdbSchemaReader>(db_path, password);
    } catch (const std::exception& e) {
      result.errors.push_back({"open_failed_all_encodings", e.what(), std::nullopt, std::nullopt});
      result.schema_time_s = rounded_seconds(start);
      return result;
    }
  }

  // A path holding ; { } is reached through another name of the file, so
  // it cannot add attributes to the connection string.
  platform::ConnectionSafePath target(db_path);
  std::string conn_str = "DRIVER=" + driver + ";DBQ=" + target.path() + ";";
  // The database password the user gave, braced (a closing brace doubled)
  // so that no character of it ends the attribute.
  if (!password.empty() && !mdbtools_registered) {
    std::string braced;
    for (char c : password) braced += c == '}' ? std::string("}}") : std::string(1, c);
    conn_str += "PWD={" + braced + "};";
  }
  std::unique_ptr<Connection> conn = _open_tolerant(env, conn_str, mdbtools_registered, result);
  if (!conn) {
    result.schema_time_s = rounded_seconds(start);
    return result;
  }

  _safe_iter(result, *conn, "tables_failed", " (listing TABLE)", list_tables, {{3, true}, {4, true}},
             [&](const RowValues& v) {
               // Some drivers ignore the type filter.
               if (v[1] && *v[1] != "TABLE") return;
               if (!v[0] || v[0]->empty() || _is_system(*v[0])) return;
               result.tables.push_back(*v[0]);
             });

  for (const std::string& table : result.tables) {
    std::optional<MdbTableFacts> facts;
    if (conn->mdbtools() && mdb) facts = mdb->table(table);
    read_columns(result, *conn, table, facts);
    read_indexes(result, *conn, table, facts);
    result.row_counts[table] = count_rows(*conn, table);
  }
  if (conn->mdbtools() && mdb) {
    result.relations = mdb->relations();
    result.objects = mdb->objects();
  }
  conn.reset();
  result.schema_time_s = rounded_seconds(start);
  return result;
}

}  // namespace tarnwick
