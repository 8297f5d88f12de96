#include "tarnwick/parsing/mdb/catalog.hpp"

#include <algorithm>
#include <cctype>
#include <map>

#include "tarnwick/parsing/mdb/database.hpp"

namespace tarnwick::mdb {

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool name_less(const std::string& a, const std::string& b) {
  std::string la = lower_ascii(a), lb = lower_ascii(b);
  return la != lb ? la < lb : a < b;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// DAO codes of multi-value and attachment columns, by the name of the
// MSysComplexType_ table their MSysComplexColumns row points to.
int complex_code(std::string_view type_table) {
  static const std::pair<const char*, int> CODES[] = {
      {"MSysComplexType_Attachment", 101}, {"MSysComplexType_UnsignedByte", 102},
      {"MSysComplexType_Short", 103},      {"MSysComplexType_Long", 104},
      {"MSysComplexType_IEEESingle", 105}, {"MSysComplexType_IEEEDouble", 106},
      {"MSysComplexType_GUID", 107},       {"MSysComplexType_Decimal", 108},
      {"MSysComplexType_Text", 109},
  };
  for (const auto& [name, code] : CODES)
    if (iequals(type_table, name)) return code;
  return 0;
}

}  // namespace

bool is_complex_data_table(std::string_view name) {
  // f_ + 32 hexadecimal digits + _ + column name
  if (name.size() < 36 || name.substr(0, 2) != "f_" || name[34] != '_') return false;
  for (size_t i = 2; i < 34; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

std::vector<CatalogObject> read_objects(const Database& db) {
  TableData t = db.read_table("MSysObjects");
  std::vector<CatalogObject> out;
  out.reserve(t.rows.size());
  for (size_t i = 0; i < t.rows.size(); ++i) {
    CatalogObject o;
    o.id = t.at(i, "Id").as_int();
    o.parent_id = t.at(i, "ParentId").as_int();
    o.name = t.at(i, "Name").text;
    o.type = int(t.at(i, "Type").as_int());
    o.flags = t.at(i, "Flags").as_int();
    o.connect = t.at(i, "Connect").text;
    o.database = t.at(i, "Database").text;
    o.foreign_name = t.at(i, "ForeignName").text;
    if (o.name.empty()) continue;
    out.push_back(std::move(o));
  }
  return out;
}

std::string dao_connect(int object_type, std::string_view connect, std::string_view database) {
  if (object_type == OBJ_ODBC_TABLE) return "ODBC;" + std::string(connect);
  if (object_type != OBJ_LINKED_TABLE) return {};
  std::string out(connect);
  if (!database.empty()) {
    if (!out.empty() && out.back() == ';') out += "DATABASE=";
    else out += ";DATABASE=";
    out += database;
  }
  return out;
}

int dao_field_type(int stored_type, int complex_type) {
  switch (stored_type) {
    case COL_BOOL: return 1;
    case COL_BYTE: return 2;
    case COL_INT: return 3;
    case COL_LONG: return 4;
    case COL_MONEY: return 5;
    case COL_FLOAT: return 6;
    case COL_DOUBLE: return 7;
    case COL_DATETIME: return 8;
    case COL_BINARY: return 9;
    case COL_TEXT: return 10;
    case COL_OLE: return 11;
    case COL_MEMO: return 12;
    case COL_REPID: return 15;
    case COL_NUMERIC: return 20;
    case COL_COMPLEX: return complex_type ? complex_type : 101;
    default: return stored_type;
  }
}

long long dao_field_size(int stored_type, int stored_size, bool jet3) {
  switch (stored_type) {
    case COL_BOOL:
    case COL_BYTE: return 1;
    case COL_INT: return 2;
    case COL_LONG:
    case COL_FLOAT: return 4;
    case COL_MONEY:
    case COL_DOUBLE:
    case COL_DATETIME: return 8;
    case COL_REPID: return 16;
    case COL_NUMERIC: return 16;
    case COL_TEXT: return jet3 ? stored_size : stored_size / 2;
    case COL_MEMO:
    case COL_OLE:
    case COL_COMPLEX: return stored_type == COL_COMPLEX ? 4 : 0;
    default: return stored_size;
  }
}

std::vector<TableDefInfo> read_tabledefs(const Database& db, const std::vector<CatalogObject>& objects) {
  // Multi-value and attachment columns: (table id, column) -> DAO code.
  std::map<std::pair<long long, std::string>, int> complex;
  if (db.has_table("MSysComplexColumns")) {
    try {
      std::map<long long, std::string> names;
      for (const auto& o : objects) names[o.id] = o.name;
      TableData cc = db.read_table("MSysComplexColumns");
      for (size_t i = 0; i < cc.rows.size(); ++i) {
        int code = complex_code(names[cc.at(i, "ComplexTypeObjectID").as_int()]);
        complex[{cc.at(i, "ConceptualTableID").as_int(), lower_ascii(cc.at(i, "ColumnName").text)}] = code;
      }
    } catch (const MdbError&) {
      // Unknown complex columns keep the attachment code.
    }
  }
  const bool jet3 = db.jet_version() == 0;
  std::vector<TableDefInfo> out;
  for (const auto& o : objects) {
    if (o.type != OBJ_LOCAL_TABLE && o.type != OBJ_ODBC_TABLE && o.type != OBJ_LINKED_TABLE) continue;
    if (o.type == OBJ_LOCAL_TABLE && (o.flags & SYSTEM_FLAG) && is_complex_data_table(o.name)) continue;
    TableDefInfo t;
    t.name = o.name;
    t.object_type = o.type;
    t.connect = dao_connect(o.type, o.connect, o.database);
    t.source_table = o.type == OBJ_LOCAL_TABLE ? std::string() : o.foreign_name;
    if (o.type == OBJ_LOCAL_TABLE) {
      try {
        for (const Column& c : db.columns(o.name)) {
          auto it = complex.find({o.id, lower_ascii(c.name)});
          FieldDef f;
          f.name = c.name;
          f.dao_type = dao_field_type(c.type, it == complex.end() ? 0 : it->second);
          f.size = dao_field_size(c.type, c.size, jet3);
          f.required = c.required;
          t.fields.push_back(std::move(f));
        }
      } catch (const MdbError& e) {
        t.fields_error = e.what();
      }
    }
    out.push_back(std::move(t));
  }
  std::stable_sort(out.begin(), out.end(), [](const TableDefInfo& a, const TableDefInfo& b) { return name_less(a.name, b.name); });
  return out;
}

std::vector<RelationInfo> read_relations(const Database& db) {
  if (!db.has_table("MSysRelationships")) return {};
  return relations_from_table(db.read_table("MSysRelationships"));
}

std::vector<RelationInfo> relations_from_table(const TableData& t) {
  std::vector<RelationInfo> out;
  struct Row {
    long long icolumn;
    RelationInfo::Pair pair;
  };
  std::map<std::string, std::pair<RelationInfo, std::vector<Row>>> by_name;
  for (size_t i = 0; i < t.rows.size(); ++i) {
    const std::string name = t.at(i, "szRelationship").text;
    const std::string object = t.at(i, "szObject").text;
    const std::string referenced = t.at(i, "szReferencedObject").text;
    if (name.empty() || starts_with_ci(object, "MSysNavPane") || starts_with_ci(referenced, "MSysNavPane") ||
        is_complex_data_table(object) || is_complex_data_table(referenced))
      continue;
    auto& [rel, rows] = by_name[name];
    if (rows.empty()) {
      rel.name = name;
      rel.table = referenced;
      rel.foreign_table = object;
      rel.attributes = t.at(i, "grbit").as_int();
    }
    rows.push_back({t.at(i, "icolumn").as_int(), {t.at(i, "szReferencedColumn").text, t.at(i, "szColumn").text}});
  }
  for (auto& [name, entry] : by_name) {
    auto& [rel, rows] = entry;
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.icolumn < b.icolumn; });
    for (auto& r : rows) rel.fields.push_back(std::move(r.pair));
    out.push_back(std::move(rel));
  }
  std::stable_sort(out.begin(), out.end(), [](const RelationInfo& a, const RelationInfo& b) { return name_less(a.name, b.name); });
  return out;
}

std::vector<QueryInfo> read_queries(const Database& db, const std::vector<CatalogObject>& objects) {
  std::vector<QueryInfo> out;
  std::map<long long, std::vector<QueryRow>> rows;
  bool any = false;
  for (const auto& o : objects) any = any || o.type == OBJ_QUERY;
  if (any) rows = read_query_rows(db);
  for (const auto& o : objects) {
    if (o.type != OBJ_QUERY) continue;
    QueryInfo q;
    q.name = o.name;
    q.id = o.id;
    q.dao_type = int(o.flags & 0xF0);
    if (auto it = rows.find(o.id); it != rows.end()) q.rows = std::move(it->second);
    out.push_back(std::move(q));
  }
  std::stable_sort(out.begin(), out.end(), [](const QueryInfo& a, const QueryInfo& b) { return name_less(a.name, b.name); });
  return out;
}

}  // namespace tarnwick::mdb
