#include "tarnwick/parsing/mdb_schema_fixups.hpp"

#include <stdexcept>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/parsing/jet/database.hpp"
#include "tarnwick/parsing/mdb/header.hpp"

namespace tarnwick {


std::optional<std::string> mdb_password_reason(const std::string& db_path, const std::string& password) {
  switch (mdb::check_header(db_path, password).status) {
    case mdb::HeaderStatus::database_password:
      return "Base protegee par un mot de passe (password) : mot de passe de base de donnees";
    case mdb::HeaderStatus::office_encrypted:
      return "Base protegee par un mot de passe (password) : base chiffree par Office";
    default:
      return std::nullopt;
  }
}

MdbColumnFacts mdb_odbc_type(int mdb_type, int col_size, int col_prec, bool long_auto, int text_bytes_per_char) {
  constexpr long long LONG_SIZE = 1073741823;
  switch (mdb_type) {
    case jet::T_BOOL: return {"BIT", 1};
    case jet::T_BYTE: return {"BYTE", 3};
    case jet::T_INT: return {"SMALLINT", 5};
    case jet::T_LONG: return {long_auto ? "COUNTER" : "INTEGER", 10};
    case jet::T_MONEY: return {"CURRENCY", 19};
    case jet::T_FLOAT: return {"REAL", 24};
    case jet::T_DOUBLE: return {"DOUBLE", 53};
    case jet::T_DATETIME: return {"DATETIME", 19};
    case jet::T_BINARY: return {"BINARY", col_size};
    case jet::T_TEXT: return {"VARCHAR", text_bytes_per_char > 0 ? col_size / text_bytes_per_char : col_size};
    case jet::T_OLE: return {"LONGBINARY", LONG_SIZE};
    case jet::T_MEMO: return {"LONGCHAR", LONG_SIZE};
    case jet::T_GUID: return {"GUID", 36};
    case jet::T_NUMERIC: return {"DECIMAL", col_prec};
    // Multi-value and attachment columns: the name and size the mdbtools
    // driver gives them, so that both schema readers agree.
    case jet::T_COMPLEX: return {"COMPLEX", -1};
    default: return {"", 0};
  }
}

bool mdb_sane_index_name(const std::string& name) {
  if (name.empty() || !is_valid_utf8(name)) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

struct MdbSchemaReader::Impl {
  std::unique_ptr<jet::Database> db;
};

MdbSchemaReader::MdbSchemaReader(const std::string& db_path, const std::string& password)
    : impl_(std::make_unique<Impl>()) {
  try {
    impl_->db = std::make_unique<jet::Database>(db_path, password);
  } catch (const jet::JetError& e) {
    if (e.kind() == jet::ErrorKind::password) throw std::runtime_error(e.what());
    if (e.kind() == jet::ErrorKind::io || e.kind() == jet::ErrorKind::not_access)
      throw std::runtime_error("impossible d'ouvrir le fichier comme base Access : " + db_path);
    throw std::runtime_error("catalogue illisible (MSysObjects) : base endommagee ou format non reconnu");
  }
  if (impl_->db->catalog().empty())
    throw std::runtime_error("catalogue illisible (MSysObjects) : base endommagee ou format non reconnu");
}

MdbSchemaReader::~MdbSchemaReader() = default;

std::optional<MdbTableFacts> MdbSchemaReader::table(const std::string& name) {
  const jet::Database& db = *impl_->db;
  const jet::CatalogRow* entry = nullptr;
  for (const auto& r : db.catalog())
    if ((r.type & 0x7F) == 1 && r.name == name) {
      entry = &r;
      break;
    }
  if (!entry) return std::nullopt;
  jet::TableDef t;
  try {
    t = db.table_def(entry->table_page());
  } catch (const jet::JetError&) {
    return std::nullopt;
  }
  MdbTableFacts facts;
  const int bytes_per_char = db.header().jet3() ? 1 : 2;
  const auto props = db.properties(*entry);
  for (const auto& c : t.columns) {
    MdbColumnFacts f = mdb_odbc_type(c.type, c.size, c.precision, c.long_auto(), bytes_per_char);
    for (const auto& b : props)
      if (!b.name.empty() && b.name == c.name) {
        f.nullable = !jet::property_true(b, "Required");
        break;
      }
    facts.columns.emplace(c.name, std::move(f));
    facts.order.push_back(c.name);
  }
  // Each logical index takes its keys from the real index it names; the
  // foreign-key side of a relationship is not an index of its own.
  std::vector<const jet::RealIndex*> keys_of(t.indexes.size(), nullptr);
  for (size_t j = 0; j < t.indexes.size(); ++j) {
    const auto& x = t.indexes[j];
    if (x.type != 2 && x.real_index >= 0 && size_t(x.real_index) < t.real_indexes.size())
      keys_of[j] = &t.real_indexes[size_t(x.real_index)];
  }
  for (size_t j = 0; j < t.indexes.size(); ++j) {
    const jet::LogicalIndex& x = t.indexes[j];
    const jet::RealIndex* r = keys_of[j];
    if (!r || !mdb_sane_index_name(x.name)) continue;
    std::vector<std::string> cols;
    for (const auto& k : r->keys) {
      const int pos = t.column_position(k.column_number);
      if (pos >= 0) cols.push_back(t.columns[size_t(pos)].name);
    }
    if (cols.empty()) continue;
    for (const auto& c : cols) facts.indexes.push_back({x.name, c, (r->flags & 0x01) != 0});
  }
  return facts;
}

std::vector<std::string> MdbSchemaReader::user_tables() const {
  std::vector<std::string> out;
  for (const auto& r : impl_->db->catalog())
    if ((r.type & 0x7F) == 1 && !(r.flags & 0x80000002LL)) out.push_back(r.name);
  return out;
}

std::optional<long long> MdbSchemaReader::row_count(const std::string& name) const {
  const jet::Database& db = *impl_->db;
  for (const auto& r : db.catalog()) {
    if ((r.type & 0x7F) != 1 || r.name != name) continue;
    try {
      const jet::TableDef t = db.table_def(r.table_page());
      return static_cast<long long>(jet::scan_rows(db.file(), t, [](const auto&) { return true; }).rows);
    } catch (const jet::JetError&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace tarnwick
