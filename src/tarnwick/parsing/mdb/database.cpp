#include "tarnwick/parsing/mdb/database.hpp"

#include "tarnwick/parsing/jet/bytes.hpp"
#include "tarnwick/parsing/jet/calculated.hpp"
#include "tarnwick/parsing/jet/long_value.hpp"
#include "tarnwick/parsing/jet/values.hpp"

namespace tarnwick::mdb {

namespace {

constexpr int LOCAL_TABLE = 1;  // MSysObjects Type of a local table

Column describe(const jet::ColumnDef& c, const jet::PropertyBlock* props) {
  Column col;
  col.name = c.name;
  col.type = c.type;
  col.size = c.size;
  col.fixed = c.fixed();
  col.long_auto = c.long_auto();
  col.required = props && jet::property_true(*props, "Required");
  return col;
}

// The property block of a column: the first one named after it.
const jet::PropertyBlock* column_props(const std::vector<jet::PropertyBlock>& blocks, const std::string& name) {
  for (const auto& b : blocks)
    if (!b.name.empty() && b.name == name) return &b;
  return nullptr;
}

// A value held in the field itself (numbers, dates, GUIDs, binary), in its
// text form; a value too short for its type is null.
Value scalar_value(int type, std::string_view d, int scale) {
  Value v;
  switch (type) {
    case COL_BYTE:
    case COL_INT:
    case COL_LONG: {
      long long n = 0;
      if (type == COL_BYTE) n = static_cast<unsigned char>(d[0]);
      else if (type == COL_INT && d.size() >= 2) n = int16_t(jet::u16(d, 0));
      else if (d.size() >= 4) n = int32_t(jet::u32(d, 0));
      v.null = false;
      v.integer = n;
      v.text = std::to_string(n);
      return v;
    }
    case COL_BINARY:
    case jet::T_LONG_BINARY:
      v.null = false;
      v.bytes.assign(d);
      return v;
    case COL_MONEY:
      if (d.size() >= 8) v.text = jet::format_money(int64_t(jet::u64(d, 0)));
      break;
    case COL_FLOAT:
      if (d.size() >= 4) v.text = jet::format_single(jet::f32(d, 0));
      break;
    case COL_DOUBLE:
      if (d.size() >= 8) v.text = jet::format_double(jet::f64(d, 0));
      break;
    case COL_DATETIME:
      if (d.size() >= 8) v.text = jet::format_datetime(jet::f64(d, 0));
      break;
    case COL_REPID:
      v.text = jet::format_guid(d);
      break;
    case COL_NUMERIC:
      v.text = jet::format_numeric(d, scale);
      break;
    case COL_COMPLEX:
      if (d.size() >= 4) v.text = std::to_string(int32_t(jet::u32(d, 0)));
      break;
    default:
      break;
  }
  if (!v.text.empty()) v.null = false;
  return v;
}

// The type a column's values have: for a calculated column the type of its
// result (ResultType), else the stored one.
int value_type(const jet::ColumnDef& c, const jet::PropertyBlock* props) {
  if (!c.calculated() || !props) return c.type;
  auto it = props->values.find("ResultType");
  if (it == props->values.end() || it->second.bytes.empty()) return c.type;
  // Access writes ResultType 0 on columns that compute nothing: no type.
  const int result = static_cast<unsigned char>(it->second.bytes[0]);
  return result != 0 ? result : c.type;
}

}  // namespace

int TableData::column_index(std::string_view column) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (iequals(columns[i].name, column)) return int(i);
  return -1;
}

const Value& TableData::at(size_t row, std::string_view column) const {
  static const Value null_value;
  int i = column_index(column);
  if (i < 0 || row >= rows.size() || size_t(i) >= rows[row].size()) return null_value;
  return rows[row][size_t(i)];
}

Database::Database(const std::string& path, std::string_view password) : path_(path) {
  try {
    jet_ = std::make_unique<jet::Database>(path, password);
  } catch (const jet::JetError& e) {
    if (e.kind() == jet::ErrorKind::password) throw MdbError(e.what());
    if (e.kind() == jet::ErrorKind::io || e.kind() == jet::ErrorKind::not_access)
      throw MdbError("le fichier ne peut pas etre ouvert comme base Access : " + path + " (" + e.what() + ")");
    throw MdbError("catalogue de la base illisible : " + path + " (" + e.what() + ")");
  }
  const auto& rows = jet_->catalog();
  for (size_t i = 0; i < rows.size(); ++i) {
    CatalogEntry c;
    c.name = rows[i].name;
    c.type = rows[i].type & 0x7F;
    c.table_page = rows[i].table_page();
    c.flags = int(rows[i].flags);
    c.index = unsigned(i);
    catalog_.push_back(std::move(c));
  }
}

Database::~Database() = default;

int Database::jet_version() const { return int(jet_->header().version); }

const CatalogEntry* Database::find_table(std::string_view name) const {
  for (const auto& e : catalog_)
    if (e.type == LOCAL_TABLE && iequals(e.name, name)) return &e;
  return nullptr;
}

bool Database::has_table(std::string_view name) const { return find_table(name) != nullptr; }

std::string Database::decode_text(std::string_view raw) const { return jet_->text(raw); }

jet::TableDef Database::table_def(const CatalogEntry& e) const {
  try {
    return jet_->table_def(uint32_t(e.table_page));
  } catch (const jet::JetError& ex) {
    throw MdbError("definition de table illisible : " + e.name + " (" + ex.what() + ")");
  }
}

std::vector<Column> Database::columns(std::string_view table) const {
  const CatalogEntry* e = find_table(table);
  if (!e) throw MdbError("table introuvable : " + std::string(table));
  const jet::TableDef t = table_def(*e);
  const auto props = jet_->properties(jet_->catalog()[e->index]);
  std::vector<Column> cols;
  for (const auto& c : t.columns) cols.push_back(describe(c, column_props(props, c.name)));
  return cols;
}

void Database::read_calculated(int type, const jet::Field& f, Value& v) const {
  if (type == COL_BOOL) {
    // Not kept in the null mask: false unless the stored result says true.
    const std::string_view p = f.data.empty() ? std::string_view() : jet::calculated_payload(f.data);
    v.null = false;
    v.integer = !p.empty() && p[0] != 0 ? 1 : 0;
    v.text = *v.integer ? "1" : "0";
    return;
  }
  if (f.null || f.data.empty()) return;
  if (type == COL_MEMO) {
    if (f.data.size() < jet::LONG_VALUE_HEADER) return;
    const std::string bytes = jet_->long_value(f.data);
    v.null = false;
    v.text = jet_->text(jet::calculated_payload(bytes));
    return;
  }
  const std::string_view d = jet::calculated_payload(f.data);
  // Results can be written with no bytes: no value.
  if (d.empty()) return;
  switch (type) {
    case COL_TEXT:
      v.null = false;
      v.text = jet_->text(d);
      return;
    case COL_NUMERIC: {
      std::string stored;
      int scale = 0;
      if (jet::calculated_numeric(d, stored, scale)) v.text = jet::format_numeric(stored, scale);
      break;
    }
    default:
      v = scalar_value(type, d, 0);
      return;
  }
  if (!v.text.empty()) v.null = false;
}

void Database::for_each_row(std::string_view table, const std::function<bool(const std::vector<Value>&)>& fn) const {
  const CatalogEntry* e = find_table(table);
  if (!e) throw MdbError("table introuvable : " + std::string(table));
  const jet::TableDef t = table_def(*e);
  std::vector<Value> row(t.columns.size());
  try {
    std::vector<int> types(t.columns.size());
    bool any_calculated = false;
    for (const auto& c : t.columns) any_calculated = any_calculated || c.calculated();
    const auto props = any_calculated ? jet_->properties(jet_->catalog()[e->index]) : std::vector<jet::PropertyBlock>{};
    for (size_t i = 0; i < t.columns.size(); ++i) types[i] = value_type(t.columns[i], column_props(props, t.columns[i].name));
    jet::scan_rows(jet_->file(), t, [&](const std::vector<jet::Field>& fields) {
      for (size_t i = 0; i < t.columns.size(); ++i) {
        const jet::ColumnDef& c = t.columns[i];
        const jet::Field& f = fields[i];
        const int type = types[i];
        Value& v = row[i];
        v = Value{};
        if (c.calculated()) {
          read_calculated(type, f, v);
          continue;
        }
        if (c.type == COL_BOOL) {
          v.null = false;
          v.integer = f.null ? 0 : 1;
          v.text = f.null ? "0" : "1";
          continue;
        }
        // An empty stored value reads as null, whatever its type.
        if (f.null || f.data.empty()) continue;
        const std::string_view d = f.data;
        switch (c.type) {
          case COL_TEXT:
            v.null = false;
            v.text = jet_->text(d);
            break;
          case COL_OLE:
          case COL_MEMO: {
            if (d.size() < jet::LONG_VALUE_HEADER) break;
            std::string bytes = jet_->long_value(d);
            v.null = false;
            if (c.type == COL_MEMO) v.text = jet_->text(bytes);
            else v.bytes = std::move(bytes);
            break;
          }
          default:
            v = scalar_value(c.type, d, c.scale);
            break;
        }
        if (!v.text.empty()) v.null = false;
      }
      return fn(row);
    });
  } catch (const jet::JetError& ex) {
    throw MdbError("table illisible : " + e->name + " (" + ex.what() + ")");
  }
}

TableData Database::read_table(std::string_view table) const {
  const CatalogEntry* e = find_table(table);
  if (!e) throw MdbError("table introuvable : " + std::string(table));
  TableData data;
  data.name = e->name;
  data.columns = columns(table);
  for_each_row(table, [&](const std::vector<Value>& row) {
    data.rows.push_back(row);
    return true;
  });
  return data;
}

}  // namespace tarnwick::mdb
