#include "tarnwick/parsing/jet/database.hpp"

#include "tarnwick/parsing/jet/bytes.hpp"
#include "tarnwick/parsing/jet/long_value.hpp"
#include "tarnwick/parsing/jet/text.hpp"

namespace tarnwick::jet {

namespace {

bool iequal_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

long long integer_of(const Field& f, int type) {
  if (f.null) return 0;
  if (type == T_BYTE && f.data.size() >= 1) return u8(f.data, 0);
  if (type == T_INT && f.data.size() >= 2) return int16_t(u16(f.data, 0));
  if ((type == T_LONG || type == T_COMPLEX) && f.data.size() >= 4) return int32_t(u32(f.data, 0));
  return 0;
}

std::optional<double> date_of(const std::vector<Field>& f, int column) {
  if (column < 0 || f[size_t(column)].null || f[size_t(column)].data.size() < 8) return std::nullopt;
  return f64(f[size_t(column)].data, 0);
}

}  // namespace

Database::Database(const std::string& path, std::string_view password)
    : path_(path), file_(std::make_unique<PageFile>(path, password)) {
  const TableDef t = table_def(CATALOG_PAGE);
  int id = -1, parent = -1, name = -1, type = -1, flags = -1, lvprop = -1, created = -1, updated = -1;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const std::string& n = t.columns[i].name;
    if (n == "Id") id = int(i);
    else if (n == "ParentId") parent = int(i);
    else if (n == "Name") name = int(i);
    else if (n == "Type") type = int(i);
    else if (n == "Flags") flags = int(i);
    else if (n == "LvProp") lvprop = int(i);
    else if (n == "DateCreate" && t.columns[i].type == T_DATETIME) created = int(i);
    else if (n == "DateUpdate" && t.columns[i].type == T_DATETIME) updated = int(i);
  }
  if (id < 0 || name < 0 || type < 0 || flags < 0)
    damaged("catalogue illisible (MSysObjects) : colonnes attendues absentes");
  scan_rows(*file_, t, [&](const std::vector<Field>& f) {
    CatalogRow r;
    r.id = integer_of(f[size_t(id)], t.columns[size_t(id)].type);
    if (parent >= 0) r.parent_id = integer_of(f[size_t(parent)], t.columns[size_t(parent)].type);
    if (!f[size_t(name)].null) r.name = text(f[size_t(name)].data);
    r.type = int(integer_of(f[size_t(type)], t.columns[size_t(type)].type));
    r.flags = integer_of(f[size_t(flags)], t.columns[size_t(flags)].type);
    if (lvprop >= 0 && !f[size_t(lvprop)].null) r.lvprop = long_value(f[size_t(lvprop)].data);
    r.date_create = date_of(f, created);
    r.date_update = date_of(f, updated);
    catalog_.push_back(std::move(r));
    return true;
  });
}

const CatalogRow* Database::find_table(std::string_view name) const {
  for (const auto& r : catalog_)
    if ((r.type & 0x7F) == 1 && iequal_ascii(r.name, name)) return &r;
  return nullptr;
}

TableDef Database::table_def(uint32_t page) const { return read_tabledef(*file_, page); }

std::string Database::text(std::string_view raw) const {
  return decode_text(raw, header().jet3(), header().code_page);
}

std::string Database::long_value(std::string_view field) const { return read_long_value(*file_, field); }

std::vector<PropertyBlock> Database::properties(const CatalogRow& row) const {
  return parse_properties(row.lvprop, header().jet3(), header().code_page);
}

}  // namespace tarnwick::jet
