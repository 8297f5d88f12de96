#include "tarnwick/parsing/scan_one.hpp"


#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <typeinfo>
#include <unordered_map>

#include "tarnwick/common/diagnostic.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/parsing/records_json.hpp"
#include "tarnwick/parsing/catalog_check.hpp"
#include "tarnwick/common/text.hpp"
#include "tarnwick/parsing/sql_joins.hpp"
#include "tarnwick/storage/password_mask.hpp"

namespace tarnwick {

namespace fs = std::filesystem;

std::vector<std::pair<std::string, long long>> ScanCounters::items() const {
  return {{"tables_total", tables_total},
          {"tables_local", tables_local},
          {"tables_linked_odbc", tables_linked_odbc},
          {"tables_linked_accdb", tables_linked_accdb},
          {"tables_linked_other", tables_linked_other},
          {"queries", queries},
          {"forms", forms},
          {"reports", reports},
          {"macros", macros},
          {"modules", modules},
          {"relations", relations},
          {"implicit_relations", implicit_relations},
          {"errors", errors},
          {"phase_failures", phase_failures}};
}

std::string render_counters(const ScanCounters& counters) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : counters.items()) {
    if (!first) out += ", ";
    first = false;
    out += "'" + name + "': " + std::to_string(value);
  }
  return out + "}";
}

namespace {

// A form's or report's control list as stored (its content).
Json controls_json(const std::vector<ControlEntry>& controls) {
  Json out = Json::array();
  for (const auto& c : controls) out.push_back(control_json(c));
  return out;
}

// A form's or report's own event properties ("events") and its sections'
// ("sections": name and events), each only when there are some.
void add_events(Json& p, const std::vector<EventProperty>& events, const std::vector<SectionEntry>& sections) {
  if (!events.empty()) p["events"] = events_json(events);
  if (sections.empty()) return;
  Json list = Json::array();
  for (const auto& s : sections) list.push_back(Json{{"name", s.name}, {"events", events_json(s.events)}});
  p["sections"] = std::move(list);
}

// Runs `fn`; on failure gives the error text (and its type for the trace).
template <class F>
std::optional<std::pair<std::string, std::string>> capture(F&& fn) {
  try {
    fn();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::make_pair(std::string(e.what()), error_type_name(typeid(e)));
  } catch (...) {
    return std::make_pair(std::string("erreur inconnue"), std::string("?"));
  }
}

// Per-object guard: a failing object prints its line and is skipped.
template <class F>
void per_object(Console& console, const std::string& prefix, F&& fn) {
  if (auto failure = capture(fn)) console.out(prefix + failure->first);
}

template <class T>
Json opt_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}
template <class T>
Json opt_json(const T& v) {
  return Json(v);
}

// Tables stored for this database, in the order they were remembered.
struct Remembered {
  std::vector<std::string> order;
  std::map<std::string, std::int64_t> ids;
  std::map<std::string, const std::vector<DaoColumn>*> access_columns;

  void remember(const std::string& name, std::int64_t id, const std::vector<DaoColumn>* columns) {
    if (!ids.count(name)) order.push_back(name);
    ids[name] = id;
    access_columns[name] = columns;
  }
  bool has(const std::string& name) const { return ids.count(name) > 0; }
};

Json table_properties(const TableDefEntry& t, const SchemaExtractResult& schema) {
  const std::string link_type = t.link_type.empty() ? "local" : t.link_type;
  Json p = Json::object();
  p["link_type"] = link_type;
  p["linked"] = link_type != "local";
  if (!t.source_kind.empty()) p["source_kind"] = t.source_kind;
  if (!t.connect.empty()) p["connect"] = storage::mask_passwords(t.connect);
  if (!t.source_table.empty()) p["source_table"] = t.source_table;
  if (!t.source_db.empty()) p["source_db"] = storage::mask_passwords(t.source_db);
  if (link_type == "local") {
    auto it = schema.row_counts.find(t.name);
    if (it != schema.row_counts.end() && it->second) p["row_count"] = *it->second;
  }
  return p;
}

// A table known only to the schema extraction: exactly three members.
Json schema_table_properties(const std::string& name, const SchemaExtractResult& schema) {
  Json p = Json::object();
  p["link_type"] = "local";
  p["linked"] = false;
  auto it = schema.row_counts.find(name);
  p["row_count"] = (it != schema.row_counts.end() && it->second) ? Json(*it->second) : Json(nullptr);
  return p;
}

Json column_properties(const std::string& type, const Json& size, const Json& nullable, long long ordinal,
                       const char* source) {
  Json p = Json::object();
  p["type"] = type;
  p["size"] = size;
  p["nullable"] = nullable;
  p["ordinal"] = ordinal;
  p["source"] = source;
  return p;
}

// Appends every member of `extra` to the object `p`, in order.
void append_members(Json& p, const Json& extra) {
  for (const auto& [key, value] : extra.items()) p[key] = value;
}

// What the file says of each column, table by table, when the schema
// reader read the file.
const ColumnFacts* column_facts(const SchemaExtractResult& schema, const std::string& table, const std::string& column) {
  auto cols = schema.columns.find(table);
  if (cols == schema.columns.end()) return nullptr;
  for (const auto& c : cols->second)
    if (c.name == column) return c.facts ? &*c.facts : nullptr;
  return nullptr;
}

// The catalogue's facts of the objects, by kind and name (names compared
// without regard to ASCII case, as Access compares them).
class CatalogFacts {
 public:
  explicit CatalogFacts(const std::vector<ObjectFacts>& objects) {
    for (const auto& o : objects) by_name_.emplace(std::make_pair(o.kind, ascii_lower(o.name)), &o);
  }
  // Appends query_type (queries), date_created and date_updated when known.
  void add_to(Json& p, const std::string& kind, const std::string& name) const {
    auto it = by_name_.find({kind, ascii_lower(name)});
    if (it == by_name_.end()) return;
    const ObjectFacts& o = *it->second;
    if (!p.is_object()) p = Json::object();
    if (kind == "query") p["query_type"] = opt_json(o.query_type);
    p["date_created"] = opt_json(o.date_created);
    p["date_updated"] = opt_json(o.date_updated);
  }

 private:
  std::map<std::pair<std::string, std::string>, const ObjectFacts*> by_name_;
};

}  // namespace

void _phase(std::string_view label, std::vector<PhaseFailure>& failures, Console& console,
            const std::function<void()>& block) {
  console.out("  > phase: " + std::string(label));
  if (auto failure = capture(block)) {
    console.out("  !! phase '" + std::string(label) + "' FAILED: " + failure->first);
    write_trace(console, "phase '" + std::string(label) + "'", failure->second, failure->first);
    failures.push_back({std::string(label), failure->first});
  }
}

std::string _compute_status(const SchemaExtractResult& schema, const ComExtractResult& com) {
  for (const auto* errors : {&schema.errors, &com.errors})
    for (const auto& e : *errors)
      if (e.kind == "password_protected") return "failed";
  for (const auto& e : com.errors)
    if (e.kind == WORKGROUP_FILE) return SOURCE_WORKGROUP;
  if (!schema.errors.empty() || !com.errors.empty()) return "partial";
  return "ok";
}

// Database properties the analysis needs, from the catalogue the extraction
// handed over: how many forms, reports, macros and modules it lists (to tell
// "none" from "not read"), the start-up form and the ribbon definitions.
// Empty when the backend has no catalogue (scripted, COM, a file refused).
Json database_properties(const ComExtractResult& com) {
  Json out = Json::object();
  if (!com.catalogue) return out;
  Json listed = {{"form", 0}, {"report", 0}, {"macro", 0}, {"module", 0}};
  for (const auto& o : com.catalogue->objects)
    if (listed.contains(o.kind)) listed[o.kind] = listed[o.kind].get<long long>() + 1;
  out["catalog_counts"] = listed;
  if (!com.catalogue->startup_form.empty()) out["startup_form"] = com.catalogue->startup_form;
  if (!com.catalogue->ribbon_xml.empty()) out["ribbon_xml"] = com.catalogue->ribbon_xml;
  if (!com.catalogue->command_bar_actions.empty()) out["command_bar_actions"] = com.catalogue->command_bar_actions;
  return out;
}

ExtractedBase extract_base(const fs::path& db_path, double timeout_seconds, Extractor& extractor, Console& console) {
  ExtractedBase base{db_path, empty_schema_result(), empty_com_result(), {}, {}, {}};
  const std::string path_text = db_path.string();
  console.out("");
  console.out("=== " + db_path.filename().string() + " ===");

  extractor.expect(path_text, timeout_seconds);
  _phase(PHASE_EXTRACT_SCHEMA, base.failures, console,
         [&] { base.schema = extractor.extract_schema(path_text, console); });
  _phase(PHASE_EXTRACT_COM, base.failures, console,
         [&] { base.com = extractor.extract_com(path_text, timeout_seconds, console); });
  // Every catalogue object the extraction did not read is recorded, whatever
  // stopped it (a collection failing, a format not read, a child stopped).
  record_objects_not_read(base.com);
  record_compiled_notice(base.com);

  for (const auto& f : base.com.forms) base.form_controls.push_back(json_text(controls_json(f.controls)));
  for (const auto& r : base.com.reports) base.report_controls.push_back(json_text(controls_json(r.controls)));

  if (!base.schema.errors.empty())
    console.out("  ~ " + std::to_string(base.schema.errors.size()) + " erreur(s) extract_schema (non fatales)");
  if (!base.com.errors.empty())
    console.out("  ~ " + std::to_string(base.com.errors.size()) + " erreur(s) extract_com (non fatales)");
  return base;
}

ScanCounters scan_one(storage::ProjectStore& store, const fs::path& db_path, double timeout_seconds,
                      Extractor& extractor, Console& console) {
  return persist_base(store, extract_base(db_path, timeout_seconds, extractor, console), console);
}

namespace {

// The references of the database's VBA project, in the order the project
// lists them.
void insert_vba_references(sql::Db& conn, std::int64_t source_id, const std::vector<VbaReferenceEntry>& refs) {
  auto st = conn.prepare("INSERT INTO vba_references (source_id, name, kind, libid, path) VALUES (?, ?, ?, ?, ?)");
  for (const auto& ref : refs) {
    st.reset();
    st.bind(1, source_id).bind(2, ref.name).bind(3, ref.kind).bind(4, ref.libid);
    if (ref.path.empty()) st.bind_null(5);
    else st.bind(5, ref.path);
    st.run();
  }
}

// Writes each row as it comes: the long way, where a row the store refuses
// costs that row alone.
class StoreSink {
 public:
  explicit StoreSink(storage::ProjectStore& store) : store_(store) {}
  std::int64_t add_source(std::string_view display_name, std::string_view original_path, std::int64_t size_bytes,
                          double schema_time_s, double com_time_s, std::string_view scan_status) {
    return store_.add_source(display_name, original_path, size_bytes, schema_time_s, com_time_s, scan_status);
  }
  void source_properties(std::int64_t source_id, const Json& props) {
    auto st = store_.conn().prepare("INSERT OR REPLACE INTO source_properties (source_id, properties) VALUES (?, ?)");
    st.bind(1, source_id).bind(2, json_text(props));
    st.run();
  }
  void vba_references(std::int64_t source_id, const std::vector<VbaReferenceEntry>& refs) {
    insert_vba_references(store_.conn(), source_id, refs);
  }
  void scan_errors(std::int64_t source_id, std::string_view phase, const std::vector<ExtractError>& errors) {
    store_.bulk_add_scan_errors(source_id, phase, errors);
  }
  std::int64_t add_object(std::int64_t source_id, std::string_view kind, std::string_view name,
                          std::optional<std::int64_t> parent_id, const Json& properties,
                          std::optional<std::string_view> content = std::nullopt) {
    return store_.add_object(source_id, kind, name, parent_id, properties, content);
  }
  void add_edge(std::int64_t from, std::int64_t to, std::string_view kind, double confidence,
                const Json& context = Json()) {
    store_.add_edge(from, to, kind, confidence, context);
  }
  void commit() { store_.commit(); }

 private:
  storage::ProjectStore& store_;
};

// Makes the rows without a store: the same calls, in the same order, give
// the rows the store would have written. An object met again under the
// identity of an earlier one (kind, name, parent) is that object, as the
// store's INSERT OR IGNORE makes it.
class PlanSink {
 public:
  explicit PlanSink(PreparedRows& rows) : rows_(rows) {}
  std::int64_t add_source(std::string_view display_name, std::string_view original_path, std::int64_t size_bytes,
                          double schema_time_s, double com_time_s, std::string_view scan_status) {
    rows_.display_name = display_name;
    rows_.original_path = original_path;
    rows_.size_bytes = size_bytes;
    rows_.schema_time_s = schema_time_s;
    rows_.com_time_s = com_time_s;
    rows_.scan_status = scan_status;
    return 0;
  }
  void source_properties(std::int64_t, const Json& props) { rows_.source_properties = json_text(props); }
  void vba_references(std::int64_t, const std::vector<VbaReferenceEntry>& refs) { rows_.vba_references = refs; }
  void scan_errors(std::int64_t, std::string_view phase, const std::vector<ExtractError>& errors) {
    // As ProjectStore::bulk_add_scan_errors stores them.
    for (const auto& e : errors) {
      std::optional<std::string> object_name;
      if (e.name && !e.name->empty())
        object_name = *e.name;
      else if (e.table)
        object_name = *e.table;
      rows_.errors.push_back({std::string(phase), e.kind.empty() ? std::string("unknown") : e.kind,
                              std::move(object_name), e.message});
    }
  }
  std::int64_t add_object(std::int64_t, std::string_view kind, std::string_view name,
                          std::optional<std::int64_t> parent_id, const Json& properties,
                          std::optional<std::string_view> content = std::nullopt) {
    const std::int64_t parent = parent_id.value_or(0);
    // Encoded before anything is kept: a failure leaves no trace, as a
    // refused insert.
    std::optional<std::string> text = storage::stored_map_text(properties);
    std::string key;
    key.reserve(kind.size() + name.size() + 24);
    key.append(kind).push_back('\0');
    key.append(name).push_back('\0');
    key += std::to_string(parent);
    auto [it, added] = identities_.try_emplace(std::move(key), static_cast<std::int64_t>(rows_.objects.size()) + 1);
    if (!added) return it->second;
    rows_.objects.push_back({std::string(kind), std::string(name), normalizer_(name), parent, std::move(text),
                             content ? std::optional<std::string>(std::string(*content)) : std::nullopt});
    return it->second;
  }
  void add_edge(std::int64_t from, std::int64_t to, std::string_view kind, double confidence,
                const Json& context = Json()) {
    rows_.edges.push_back({from, to, std::string(kind), confidence, storage::stored_map_text(context)});
  }
  void commit() {}

 private:
  PreparedRows& rows_;
  storage::NameNormalizer normalizer_;
  std::unordered_map<std::string, std::int64_t> identities_;
};

// Keeps the lines for the thread that writes the rows.
class LineRecorder : public Console {
 public:
  explicit LineRecorder(std::vector<std::pair<bool, std::string>>& lines) : lines_(lines) {}
  void out(std::string_view line) override { lines_.emplace_back(false, std::string(line)); }
  void err(std::string_view line) override { lines_.emplace_back(true, std::string(line)); }

 private:
  std::vector<std::pair<bool, std::string>>& lines_;
};

template <class Sink>
ScanCounters persist_into(Sink& store, const ExtractedBase& base, Console& console) {
  const fs::path& db_path = base.db_path;
  const std::string path_text = db_path.string();
  const SchemaExtractResult& schema = base.schema;
  const ComExtractResult& com = base.com;
  std::vector<PhaseFailure> failures = base.failures;

  const std::int64_t size_bytes = static_cast<std::int64_t>(fs::file_size(db_path));
  const std::int64_t source_id =
      store.add_source(db_path.stem().string(), path_text, size_bytes, schema.schema_time_s,
                       com.com_time_s.value_or(0.0), _compute_status(schema, com));
  if (Json props = database_properties(com); !props.empty()) store.source_properties(source_id, props);
  if (!com.vba_references.empty()) store.vba_references(source_id, com.vba_references);
  if (!schema.errors.empty()) store.scan_errors(source_id, "extract_schema", schema.errors);
  if (!com.errors.empty()) store.scan_errors(source_id, "extract_com", com.errors);

  Remembered tables;
  const CatalogFacts catalog(schema.objects);
  auto add_schema_table = [&](const std::string& name) {
    return store.add_object(source_id, "table", name, std::nullopt, schema_table_properties(name, schema));
  };

  _phase(PHASE_TABLES, failures, console, [&] {
    for (const auto& t : com.tabledefs) {
      per_object(console, "    !! table '" + t.name + "' failed: ", [&] {
        Json p = table_properties(t, schema);
        catalog.add_to(p, "table", t.name);
        auto id = store.add_object(source_id, "table", t.name, std::nullopt, p);
        tables.remember(t.name, id, &t.columns);
      });
    }
    if (tables.order.empty() && !schema.tables.empty()) {
      console.out("  !! COM tabledefs vide, fallback sur schema odbc");
      for (const auto& name : schema.tables) {
        per_object(console, "    !! fallback table '" + name + "' failed: ",
                   [&] { tables.remember(name, add_schema_table(name), nullptr); });
      }
    }
  });

  _phase(PHASE_COLUMNS, failures, console, [&] {
    for (const auto& name : schema.tables)
      if (!tables.has(name)) tables.remember(name, add_schema_table(name), nullptr);

    for (const auto& table : tables.order) {
      const std::int64_t table_id = tables.ids.at(table);
      std::set<std::string> seen;
      long long running = 0;
      if (const auto* dao = tables.access_columns.at(table)) {
        for (const auto& c : *dao) {
          if (c.name.empty() || !seen.insert(c.name).second) continue;
          ++running;
          per_object(console, "    !! column '" + c.name + "' failed: ", [&] {
            Json p = column_properties(c.type, c.size, c.nullable, c.ordinal ? c.ordinal : running, "dao");
            if (const ColumnFacts* f = column_facts(schema, table, c.name)) append_members(p, to_json(*f));
            store.add_object(source_id, "column", c.name, table_id, p);
          });
        }
      }
      auto cols = schema.columns.find(table);
      if (cols == schema.columns.end()) continue;
      for (const auto& c : cols->second) {
        if (c.name.empty() || !seen.insert(c.name).second) continue;
        ++running;
        per_object(console, "    !! column '" + c.name + "' (odbc) failed: ", [&] {
          Json p = column_properties(c.type, opt_json(c.size), opt_json(c.nullable), c.ordinal ? c.ordinal : running, "odbc");
          if (c.facts) append_members(p, to_json(*c.facts));
          store.add_object(source_id, "column", c.name, table_id, p);
        });
      }
    }

    for (const auto& table : schema.tables) {
      if (!tables.has(table)) continue;
      auto idx = schema.indexes.find(table);
      if (idx == schema.indexes.end()) continue;
      for (const auto& ix : idx->second) {
        per_object(console, "    !! index '" + ix.name + "' failed: ", [&] {
          Json p = Json::object();
          p["name"] = ix.name;
          p["column"] = ix.column;
          p["unique"] = ix.unique;
          if (ix.primary) p["primary"] = *ix.primary;
          store.add_object(source_id, "index", ix.name + "::" + ix.column, tables.ids.at(table), p);
        });
      }
    }
  });

  _phase(PHASE_QUERIES, failures, console, [&] {
    for (const auto& q : com.queries)
      per_object(console, "    !! query '" + q.name + "' failed: ",
                 [&] {
                   Json p;
                   catalog.add_to(p, "query", q.name);
                   store.add_object(source_id, "query", q.name, std::nullopt, p, q.sql);
                 });
  });

  _phase(PHASE_MODULES, failures, console, [&] {
    for (const auto& m : com.modules)
      per_object(console, "    !! module '" + m.name + "' failed: ", [&] {
        Json p = Json::object();
        p["lines"] = m.lines;
        p["vbe_type"] = m.type;
        catalog.add_to(p, "module", m.name);
        store.add_object(source_id, "module", m.name, std::nullopt, p, m.code);
      });
  });

  // The controls' text, prepared by extract_base or built here.
  auto controls_text = [](const std::vector<std::string>& prepared, size_t i, const std::vector<ControlEntry>& controls) {
    return i < prepared.size() ? prepared[i] : json_text(controls_json(controls));
  };

  _phase(PHASE_FORMS, failures, console, [&] {
    for (size_t i = 0; i < com.forms.size(); ++i) {
      const FormEntry& f = com.forms[i];
      per_object(console, "    !! form '" + f.name + "' failed: ", [&] {
        Json p = Json::object();
        p["record_source"] = f.record_source;
        p["controls_count"] = f.controls.size();
        add_events(p, f.events, f.sections);
        catalog.add_to(p, "form", f.name);
        auto form_id = store.add_object(source_id, "form", f.name, std::nullopt, p,
                                        controls_text(base.form_controls, i, f.controls));
        auto table = tables.ids.find(f.record_source);
        if (table != tables.ids.end()) store.add_edge(form_id, table->second, "uses_table", 1.0);
      });
    }
  });

  _phase(PHASE_REPORTS, failures, console, [&] {
    for (size_t i = 0; i < com.reports.size(); ++i) {
      const ReportEntry& r = com.reports[i];
      per_object(console, "    !! report '" + r.name + "' failed: ", [&] {
        if (!r.design) {
          Json p;
          catalog.add_to(p, "report", r.name);
          store.add_object(source_id, "report", r.name, std::nullopt, p);
          return;
        }
        Json p = Json::object();
        p["record_source"] = r.record_source;
        p["controls_count"] = r.controls.size();
        add_events(p, r.events, r.sections);
        catalog.add_to(p, "report", r.name);
        store.add_object(source_id, "report", r.name, std::nullopt, p,
                         controls_text(base.report_controls, i, r.controls));
      });
    }
  });

  _phase(PHASE_MACROS, failures, console, [&] {
    for (const auto& m : com.macros)
      per_object(console, "    !! macro '" + m.name + "' failed: ",
                 [&] {
                   Json p;
                   catalog.add_to(p, "macro", m.name);
                   store.add_object(source_id, "macro", m.name, std::nullopt, p, m.content);
                 });
  });

  _phase(PHASE_RELATIONS, failures, console, [&] {
    for (const auto& r : com.relations) {
      auto from = tables.ids.find(r.table);
      auto to = tables.ids.find(r.foreign_table);
      if (from == tables.ids.end() || to == tables.ids.end()) continue;
      Json fields = Json::array();
      for (const auto& f : r.fields) fields.push_back(Json{{"foreign", f.foreign}, {"primary", f.primary}});
      Json context = Json::object();
      context["fields"] = std::move(fields);
      context["name"] = r.name;
      if (auto rules = schema.relations.find(r.name); rules != schema.relations.end()) {
        context["enforced"] = rules->second.enforced;
        context["cascade_update"] = rules->second.cascade_update;
        context["cascade_delete"] = rules->second.cascade_delete;
      }
      store.add_edge(from->second, to->second, "links_fk", 1.0, context);
    }
  });

  long long implicit_count = 0;
  _phase(PHASE_IMPLICIT, failures, console, [&] {
    std::set<std::string> known;
    for (const auto& [name, id] : tables.ids) known.insert(name);
    const auto relations = reconstruct_relations(com.queries, known);
    implicit_count = static_cast<long long>(relations.size());
    for (const auto& r : relations) {
      Json context = Json::object();
      context["from_column"] = r.from_column;
      context["to_column"] = r.to_column;
      context["occurrences"] = r.occurrences;
      context["origin_queries"] = r.origin_queries;
      store.add_edge(tables.ids.at(r.from_table), tables.ids.at(r.to_table), "joins_on", r.confidence, context);
    }
  });

  if (!failures.empty()) {
    std::vector<ExtractError> entries;
    for (const auto& f : failures) entries.push_back({f.phase, f.error, std::nullopt, std::nullopt});
    store.scan_errors(source_id, "persist", entries);
  }
  store.commit();

  ScanCounters counters;
  counters.tables_total = static_cast<long long>(com.tabledefs.size());
  for (const auto& t : com.tabledefs) {
    const std::string& lt = t.link_type.empty() ? std::string("local") : t.link_type;
    if (lt == "local") ++counters.tables_local;
    else if (lt == "linked_odbc") ++counters.tables_linked_odbc;
    else if (lt == "linked_accdb") ++counters.tables_linked_accdb;
    else if (lt == "linked_other") ++counters.tables_linked_other;
  }
  counters.queries = static_cast<long long>(com.queries.size());
  counters.forms = static_cast<long long>(com.forms.size());
  counters.reports = static_cast<long long>(com.reports.size());
  counters.macros = static_cast<long long>(com.macros.size());
  counters.modules = static_cast<long long>(com.modules.size());
  counters.relations = static_cast<long long>(com.relations.size());
  counters.implicit_relations = implicit_count;
  counters.phase_failures = static_cast<long long>(failures.size());
  counters.errors = static_cast<long long>(schema.errors.size() + com.errors.size() + failures.size());

  console.out("  -> " + render_counters(counters));
  if (!failures.empty()) {
    std::string list = "[";
    for (size_t i = 0; i < failures.size(); ++i) list += (i ? ", '" : "'") + failures[i].phase + "'";
    console.out("  -> phases en echec : " + list + "]");
  }
  return counters;
}

}  // namespace

PreparedBase prepare_base(ExtractedBase base) {
  PreparedBase prepared;
  prepared.extracted = std::make_unique<ExtractedBase>(std::move(base));
  PlanSink sink(prepared.rows);
  LineRecorder lines(prepared.lines);
  prepared.counters = persist_into(sink, *prepared.extracted, lines);
  return prepared;
}

namespace {

// Steps the store's statements over prepared rows; throws on the first
// refusal.
void write_rows(storage::ProjectStore& store, const PreparedRows& rows) {
  const std::int64_t source_id = store.add_source(rows.display_name, rows.original_path, rows.size_bytes,
                                                  rows.schema_time_s, rows.com_time_s, rows.scan_status);
  if (rows.source_properties) {
    auto st = store.conn().prepare("INSERT OR REPLACE INTO source_properties (source_id, properties) VALUES (?, ?)");
    st.bind(1, source_id).bind(2, *rows.source_properties);
    st.run();
  }
  insert_vba_references(store.conn(), source_id, rows.vba_references);
  std::vector<std::int64_t> ids;
  ids.reserve(rows.objects.size());
  auto id_of = [&](std::int64_t local) {
    if (local < 1 || static_cast<size_t>(local) > ids.size())
      throw storage::StoreError("ligne preparee sans objet : " + std::to_string(local));
    return ids[static_cast<size_t>(local - 1)];
  };
  auto view = [](const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
  };
  // Errors first: their ids follow the order of the rows, as the objects'
  // and the edges' follow theirs.
  for (const auto& e : rows.errors) store.add_scan_error(source_id, e.phase, e.kind, view(e.object_name), view(e.message));
  for (const auto& o : rows.objects) {
    const std::optional<std::int64_t> parent = o.parent ? std::optional<std::int64_t>(id_of(o.parent)) : std::nullopt;
    ids.push_back(store.add_object_text(source_id, o.kind, o.name, o.normalized_name, parent, view(o.properties),
                                        view(o.content)));
  }
  for (const auto& e : rows.edges) store.add_edge_text(id_of(e.from), id_of(e.to), e.kind, e.confidence, view(e.context));
}

}  // namespace

ScanCounters persist_base(storage::ProjectStore& store, PreparedBase prepared, Console& console) {
  bool written = false;
  {
    sql::Db& db = store.conn();
    db.exec("SAVEPOINT prepared_base");
    try {
      write_rows(store, prepared.rows);
      db.exec("RELEASE prepared_base");
      written = true;
    } catch (const std::exception&) {
      // The database's rows go; the long way below says what was refused.
      // (An error that ended the whole transaction took the savepoint with
      // it.)
      if (!sqlite3_get_autocommit(db.handle()))
        sqlite3_exec(db.handle(), "ROLLBACK TO prepared_base; RELEASE prepared_base", nullptr, nullptr, nullptr);
    }
  }
  if (!written) {
    StoreSink sink(store);
    return persist_into(sink, *prepared.extracted, console);
  }
  store.commit();
  for (const auto& [is_err, text] : prepared.lines) {
    if (is_err) console.err(text);
    else console.out(text);
  }
  return prepared.counters;
}

ScanCounters persist_base(storage::ProjectStore& store, ExtractedBase base, Console& console) {
  return persist_base(store, prepare_base(std::move(base)), console);
}

}  // namespace tarnwick
