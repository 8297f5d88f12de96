#include "tarnwick/parsing/mdb_schema_fixups.hpp"

#include <stdexcept>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/parsing/jet/bytes.hpp"
#include "tarnwick/parsing/jet/database.hpp"
#include "tarnwick/parsing/jet/values.hpp"
#include "tarnwick/parsing/mdb/header.hpp"

namespace tarnwick {

namespace {

// DAO relation attributes (grbit).
constexpr long long RELATION_DONT_ENFORCE = 0x2;
constexpr long long RELATION_UPDATE_CASCADE = 0x100;
constexpr long long RELATION_DELETE_CASCADE = 0x1000;

// A property as text: texts decoded, whole numbers written out; absent when
// the column has none, when it is empty or of another type.
std::optional<std::string> property_text(const jet::Database& db, const jet::PropertyBlock* b, const char* name) {
  if (!b) return std::nullopt;
  auto it = b->values.find(name);
  if (it == b->values.end()) return std::nullopt;
  const jet::PropertyValue& v = it->second;
  std::string out;
  switch (v.type) {
    case jet::T_TEXT:
    case jet::T_MEMO: out = db.text(v.bytes); break;
    case jet::T_BYTE:
      if (v.bytes.size() >= 1) out = std::to_string(jet::u8(v.bytes, 0));
      break;
    case jet::T_INT:
      if (v.bytes.size() >= 2) out = std::to_string(int16_t(jet::u16(v.bytes, 0)));
      break;
    case jet::T_LONG:
      if (v.bytes.size() >= 4) out = std::to_string(int32_t(jet::u32(v.bytes, 0)));
      break;
    default: break;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// A one-byte property's value (TextFormat, ResultType); -1 when absent.
int property_byte(const jet::PropertyBlock* b, const char* name) {
  if (!b) return -1;
  auto it = b->values.find(name);
  if (it == b->values.end() || it->second.bytes.empty()) return -1;
  return static_cast<unsigned char>(it->second.bytes[0]);
}

ColumnFacts migration_facts(const jet::Database& db, const jet::ColumnDef& c, const jet::PropertyBlock* b) {
  ColumnFacts f;
  if (c.type == jet::T_NUMERIC && !c.calculated()) {
    f.precision = c.precision;
    f.scale = c.scale;
  }
  f.autonumber = c.long_auto() || c.guid_auto();
  f.default_value = property_text(db, b, "DefaultValue");
  f.validation_rule = property_text(db, b, "ValidationRule");
  f.validation_text = property_text(db, b, "ValidationText");
  f.required = b && jet::property_true(*b, "Required");
  if (c.type == jet::T_TEXT || c.type == jet::T_MEMO) f.allow_zero_length = b && jet::property_true(*b, "AllowZeroLength");
  if (c.calculated()) f.expression = property_text(db, b, "Expression");
  f.hyperlink = c.hyperlink() || (c.calculated() && b && jet::property_true(*b, "IsHyperlink"));
  // TextFormat 1: rich text (HTML) rather than plain text.
  f.rich_text = c.type == jet::T_MEMO && property_byte(b, "TextFormat") == 1;
  f.append_only = b && jet::property_true(*b, "AppendOnly");
  return f;
}

const char* object_kind(int type) {
  switch (type) {
    case 1:
    case 4:
    case 6: return "table";
    case 5: return "query";
    case -32768: return "form";
    case -32764: return "report";
    case -32766: return "macro";
    case -32761: return "module";
    default: return nullptr;
  }
}

// "2010-11-30T19:28:13", from a stored date.
std::optional<std::string> iso_date(const std::optional<double>& days) {
  if (!days) return std::nullopt;
  std::string s = jet::format_datetime(*days);
  if (s.size() > 10 && s[10] == ' ') s[10] = 'T';
  return s;
}

}  // namespace

std::string mdb_query_type(long long flags) {
  switch (flags & 0xF0) {
    case 0x00: return "select";
    case 0x10: return "crosstab";
    case 0x20: return "delete";
    case 0x30: return "update";
    case 0x40: return "append";
    case 0x50: return "maketable";
    case 0x60: return "ddl";
    case 0x70: return "passthrough";
    case 0x80: return "union";
    default: return "";
  }
}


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
    const jet::PropertyBlock* block = nullptr;
    for (const auto& b : props)
      if (!b.name.empty() && b.name == c.name) {
        block = &b;
        break;
      }
    f.nullable = !(block && jet::property_true(*block, "Required"));
    f.migration = migration_facts(db, c, block);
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
    for (const auto& c : cols) facts.indexes.push_back({x.name, c, (r->flags & 0x01) != 0, x.type == 1});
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

std::map<std::string, RelationFacts> MdbSchemaReader::relations() const {
  std::map<std::string, RelationFacts> out;
  const jet::Database& db = *impl_->db;
  const jet::CatalogRow* entry = db.find_table("MSysRelationships");
  if (!entry) return out;
  try {
    const jet::TableDef t = db.table_def(entry->table_page());
    int name = -1, grbit = -1;
    for (size_t i = 0; i < t.columns.size(); ++i) {
      if (t.columns[i].name == "szRelationship" && t.columns[i].type == jet::T_TEXT) name = int(i);
      if (t.columns[i].name == "grbit" && t.columns[i].type == jet::T_LONG) grbit = int(i);
    }
    if (name < 0 || grbit < 0) return out;
    jet::scan_rows(db.file(), t, [&](const std::vector<jet::Field>& f) {
      const jet::Field& n = f[size_t(name)];
      const jet::Field& g = f[size_t(grbit)];
      if (n.null || g.null || g.data.size() < 4) return true;
      const long long bits = int32_t(jet::u32(g.data, 0));
      out.emplace(db.text(n.data), RelationFacts{!(bits & RELATION_DONT_ENFORCE), (bits & RELATION_UPDATE_CASCADE) != 0,
                                                 (bits & RELATION_DELETE_CASCADE) != 0});
      return true;
    });
  } catch (const jet::JetError&) {
    return {};
  }
  return out;
}

std::vector<ObjectFacts> MdbSchemaReader::objects() const {
  std::vector<ObjectFacts> out;
  for (const auto& r : impl_->db->catalog()) {
    const char* kind = object_kind(r.type);
    if (!kind || r.name.empty() || ((r.flags & 0x80000000LL) && r.type == 1)) continue;
    ObjectFacts o{kind, r.name, iso_date(r.date_create), iso_date(r.date_update), std::nullopt};
    if (r.type == 5) {
      std::string q = mdb_query_type(r.flags);
      if (!q.empty()) o.query_type = std::move(q);
    }
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace tarnwick
