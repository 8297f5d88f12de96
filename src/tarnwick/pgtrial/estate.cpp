#include "tarnwick/pgtrial/estate.hpp"

#include <algorithm>
#include <map>

#include "tarnwick/common/json_text.hpp"

namespace tarnwick::pgtrial {

namespace {

Json parse_or_empty(const std::string& text) {
  if (text.empty()) return Json::object();
  try {
    Json j = parse_json(text);
    if (j.is_object()) return j;
  } catch (const std::exception&) {
  }
  return Json::object();
}

std::string str(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<long long> num(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it != j.end() && it->is_number_integer()) return it->get<long long>();
  return std::nullopt;
}

bool truth(const Json& j, const char* key, bool fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace

std::vector<Database> read_estate(sql::Db& db) {
  std::vector<Database> out;
  std::map<std::int64_t, size_t> by_source;
  {
    auto st = db.prepare("SELECT id, display_name, original_path FROM sources ORDER BY id");
    while (st.step()) {
      by_source[st.int64(0)] = out.size();
      out.push_back({st.int64(0), st.text(1), st.text(2), {}, {}, {}, {}, {}});
    }
  }
  std::map<std::int64_t, std::pair<size_t, size_t>> table_at;  // object id -> (database, table)
  {
    auto st = db.prepare("SELECT id, source_id, name, properties FROM objects WHERE kind = 'table' ORDER BY name, id");
    while (st.step()) {
      auto d = by_source.find(st.int64(1));
      if (d == by_source.end()) continue;
      const Json p = parse_or_empty(st.text(3));
      const std::string link = str(p, "link_type");
      if (!(link.empty() ? !truth(p, "linked", false) : link == "local")) continue;
      const std::string name = st.text(2);
      if (name.rfind("MSys", 0) == 0 || name.rfind("~", 0) == 0) continue;
      auto& tables = out[d->second].tables;
      table_at[st.int64(0)] = {d->second, tables.size()};
      tables.push_back({st.int64(0), name, num(p, "row_count"), {}, {}, {}, {}, {}});
    }
  }
  {
    // Columns in their ordinal order (ids break ties).
    auto st = db.prepare(
        "SELECT parent_id, name, properties FROM objects WHERE kind = 'column' AND parent_id IS NOT NULL "
        "ORDER BY parent_id, CASE WHEN json_valid(properties) THEN json_extract(properties, '$.ordinal') END, id");
    while (st.step()) {
      auto t = table_at.find(st.int64(0));
      if (t == table_at.end()) continue;
      const Json p = parse_or_empty(st.text(2));
      Column c;
      c.name = st.text(1);
      c.type = str(p, "type");
      c.size = num(p, "size");
      c.nullable = truth(p, "nullable", true);
      c.autonumber = truth(p, "autonumber", false);
      c.default_value = str(p, "default_value");
      c.validation_rule = str(p, "validation_rule");
      c.precision = num(p, "precision");
      c.scale = num(p, "scale");
      c.expression = str(p, "expression");
      c.hyperlink = truth(p, "hyperlink", false);
      out[t->second.first].tables[t->second.second].columns.push_back(std::move(c));
    }
  }
  {
    // One row per index column, named index::column.
    auto st = db.prepare("SELECT parent_id, name, properties FROM objects WHERE kind = 'index' AND parent_id IS NOT NULL ORDER BY id");
    while (st.step()) {
      auto t = table_at.find(st.int64(0));
      if (t == table_at.end()) continue;
      const Json p = parse_or_empty(st.text(2));
      std::string name = str(p, "name"), column = str(p, "column");
      if (name.empty()) {
        const std::string full = st.text(1);
        const size_t sep = full.find("::");
        name = full.substr(0, sep);
        if (sep != std::string::npos) column = full.substr(sep + 2);
      }
      if (column.empty()) continue;
      auto& indexes = out[t->second.first].tables[t->second.second].indexes;
      auto it = std::find_if(indexes.begin(), indexes.end(), [&](const Index& i) { return i.name == name; });
      if (it == indexes.end()) {
        // The index's own flag when the scan read it; else Access's default name.
        indexes.push_back({name, {}, truth(p, "unique", false), truth(p, "primary", name == "PrimaryKey")});
        it = indexes.end() - 1;
      }
      it->columns.push_back(column);
    }
  }
  {
    // A relation edge goes from the referenced table to the referencing
    // one; each field pairs the referenced column ("foreign", the DAO
    // field's Name) with the referencing one ("primary", its ForeignName).
    auto st = db.prepare("SELECT source_obj_id, target_obj_id, context FROM edges WHERE edge_kind = 'links_fk' ORDER BY id");
    while (st.step()) {
      auto ref = table_at.find(st.int64(0));
      auto from = table_at.find(st.int64(1));
      if (ref == table_at.end() || from == table_at.end() || ref->second.first != from->second.first) continue;
      const Json c = parse_or_empty(st.text(2));
      auto& d = out[from->second.first];
      ForeignKey fk{str(c, "name"), d.tables[from->second.second].name, {}, d.tables[ref->second.second].name, {}};
      fk.enforced = truth(c, "enforced", true);
      fk.cascade_update = truth(c, "cascade_update", false);
      fk.cascade_delete = truth(c, "cascade_delete", false);
      if (auto f = c.find("fields"); f != c.end() && f->is_array())
        for (const auto& field : *f) {
          if (!field.is_object()) continue;
          fk.ref_columns.push_back(str(field, "foreign"));
          fk.columns.push_back(str(field, "primary"));
        }
      if (!fk.columns.empty()) d.foreign_keys.push_back(std::move(fk));
    }
  }
  {
    auto st = db.prepare("SELECT id, source_id, name, content, properties FROM objects WHERE kind = 'query' ORDER BY name, id");
    while (st.step()) {
      auto d = by_source.find(st.int64(1));
      if (d == by_source.end()) continue;
      out[d->second].queries.push_back({st.int64(0), st.text(2), st.text(3), str(parse_or_empty(st.text(4)), "query_type")});
    }
  }
  {
    // Forms: the record source and each control's source (content: a JSON
    // array of {name, type, source}).
    auto st = db.prepare("SELECT source_id, name, content, properties FROM objects WHERE kind = 'form' ORDER BY name, id");
    while (st.step()) {
      auto d = by_source.find(st.int64(0));
      if (d == by_source.end()) continue;
      Form f{st.text(1), str(parse_or_empty(st.text(3)), "record_source"), {}};
      try {
        const Json controls = parse_json(st.text(2));
        if (controls.is_array())
          for (const auto& c : controls)
            if (c.is_object()) f.controls.push_back({str(c, "name"), str(c, "source")});
      } catch (const std::exception&) {
      }
      out[d->second].forms.push_back(std::move(f));
    }
  }
  {
    auto st = db.prepare("SELECT id, source_id, name, content FROM objects WHERE kind = 'module' ORDER BY name, id");
    while (st.step()) {
      auto d = by_source.find(st.int64(1));
      if (d == by_source.end()) continue;
      out[d->second].modules.push_back({st.int64(0), st.text(2), st.text(3)});
    }
  }
  return out;
}

}  // namespace tarnwick::pgtrial
