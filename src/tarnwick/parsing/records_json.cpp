#include "tarnwick/parsing/records_json.hpp"

#include <stdexcept>

namespace tarnwick {

namespace {

template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

const Json& member(const Json& j, const char* key) {
  if (!j.is_object()) throw std::runtime_error(std::string("objet JSON attendu pour '") + key + "'");
  auto it = j.find(key);
  if (it == j.end()) throw std::runtime_error(std::string("membre JSON manquant : ") + key);
  return *it;
}

std::string text(const Json& j, const char* key) {
  const Json& v = member(j, key);
  if (!v.is_string()) throw std::runtime_error(std::string("texte attendu pour '") + key + "'");
  return v.get<std::string>();
}

long long integer(const Json& j, const char* key) {
  const Json& v = member(j, key);
  if (!v.is_number_integer()) throw std::runtime_error(std::string("entier attendu pour '") + key + "'");
  return v.get<long long>();
}

bool boolean(const Json& j, const char* key) {
  const Json& v = member(j, key);
  if (!v.is_boolean()) throw std::runtime_error(std::string("booleen attendu pour '") + key + "'");
  return v.get<bool>();
}

double real(const Json& j, const char* key) {
  const Json& v = member(j, key);
  if (!v.is_number()) throw std::runtime_error(std::string("nombre attendu pour '") + key + "'");
  return v.get<double>();
}

// Optional members: null or missing mean absent.
const Json* optional_member(const Json& j, const char* key) {
  if (!j.is_object()) throw std::runtime_error(std::string("objet JSON attendu pour '") + key + "'");
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::string> opt_text(const Json& j, const char* key) {
  const Json* v = optional_member(j, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw std::runtime_error(std::string("texte attendu pour '") + key + "'");
  return v->get<std::string>();
}

const Json& array(const Json& j, const char* key) {
  const Json& v = member(j, key);
  if (!v.is_array()) throw std::runtime_error(std::string("liste attendue pour '") + key + "'");
  return v;
}

const Json& object(const Json& j, const char* key) {
  const Json& v = member(j, key);
  if (!v.is_object()) throw std::runtime_error(std::string("objet attendu pour '") + key + "'");
  return v;
}

template <class T, class F>
Json list(const std::vector<T>& items, F&& f) {
  Json out = Json::array();
  for (const T& item : items) out.push_back(f(item));
  return out;
}

template <class T, class F>
std::vector<T> read_list(const Json& j, const char* key, F&& f) {
  std::vector<T> out;
  for (const Json& item : array(j, key)) out.push_back(f(item));
  return out;
}

}  // namespace

Json events_json(const std::vector<EventProperty>& events) {
  Json out = Json::object();
  for (const auto& e : events) out[e.name] = e.value;
  return out;
}

Json control_json(const ControlEntry& c) {
  Json out{{"name", c.name}, {"type", c.type}, {"source", c.source}};
  if (!c.row_source.empty() || !c.row_source_type.empty()) {
    out["row_source"] = c.row_source;
    out["row_source_type"] = c.row_source_type;
  }
  if (!c.events.empty()) out["events"] = events_json(c.events);
  return out;
}

namespace {

Json section_json(const SectionEntry& s) { return Json{{"name", s.name}, {"events", events_json(s.events)}}; }

// "events": an object of texts; missing means none.
std::vector<EventProperty> events_from_json(const Json& j) {
  std::vector<EventProperty> out;
  const Json* v = optional_member(j, "events");
  if (!v) return out;
  if (!v->is_object()) throw std::runtime_error("objet attendu pour 'events'");
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (!it->is_string()) throw std::runtime_error("texte attendu pour 'events'");
    out.push_back({it.key(), it->get<std::string>()});
  }
  return out;
}

ControlEntry control_from_json(const Json& c) {
  ControlEntry e{text(c, "name"), integer(c, "type"), text(c, "source"), {}, {}, {}};
  e.row_source = opt_text(c, "row_source").value_or("");
  e.row_source_type = opt_text(c, "row_source_type").value_or("");
  e.events = events_from_json(c);
  return e;
}

std::vector<SectionEntry> sections_from_json(const Json& j) {
  if (!optional_member(j, "sections")) return {};
  return read_list<SectionEntry>(j, "sections",
                                 [](const Json& s) { return SectionEntry{text(s, "name"), events_from_json(s)}; });
}

std::vector<ExtractError> read_errors(const Json& j) {
  return read_list<ExtractError>(j, "errors", extract_error_from_json);
}

std::optional<bool> opt_boolean(const Json& j, const char* key) {
  const Json* v = optional_member(j, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) throw std::runtime_error(std::string("booleen attendu pour '") + key + "'");
  return v->get<bool>();
}

std::optional<long long> opt_integer(const Json& j, const char* key) {
  const Json* v = optional_member(j, key);
  if (!v) return std::nullopt;
  if (!v->is_number_integer()) throw std::runtime_error(std::string("entier attendu pour '") + key + "'");
  return v->get<long long>();
}

}  // namespace

Json to_json(const ColumnFacts& f) {
  Json j = Json::object();
  j["precision"] = opt(f.precision);
  j["scale"] = opt(f.scale);
  j["autonumber"] = f.autonumber;
  j["default_value"] = opt(f.default_value);
  j["validation_rule"] = opt(f.validation_rule);
  j["validation_text"] = opt(f.validation_text);
  j["required"] = f.required;
  j["allow_zero_length"] = opt(f.allow_zero_length);
  j["expression"] = opt(f.expression);
  j["hyperlink"] = f.hyperlink;
  j["rich_text"] = f.rich_text;
  j["append_only"] = f.append_only;
  return j;
}

ColumnFacts column_facts_from_json(const Json& j) {
  ColumnFacts f;
  f.precision = opt_integer(j, "precision");
  f.scale = opt_integer(j, "scale");
  f.autonumber = boolean(j, "autonumber");
  f.default_value = opt_text(j, "default_value");
  f.validation_rule = opt_text(j, "validation_rule");
  f.validation_text = opt_text(j, "validation_text");
  f.required = boolean(j, "required");
  f.allow_zero_length = opt_boolean(j, "allow_zero_length");
  f.expression = opt_text(j, "expression");
  f.hyperlink = boolean(j, "hyperlink");
  f.rich_text = boolean(j, "rich_text");
  f.append_only = boolean(j, "append_only");
  return f;
}

Json to_json(const ExtractError& e) {
  return Json{{"kind", e.kind}, {"message", e.message}, {"name", opt(e.name)}, {"table", opt(e.table)}};
}

ExtractError extract_error_from_json(const Json& j) {
  return {text(j, "kind"), text(j, "message"), opt_text(j, "name"), opt_text(j, "table")};
}

Json to_json(const SchemaExtractResult& r) {
  Json columns = Json::object();
  for (const auto& [table, cols] : r.columns) {
    columns[table] = list(cols, [](const SchemaColumn& c) {
      return Json{{"name", c.name},       {"type", c.type},       {"size", opt(c.size)},
                  {"nullable", opt(c.nullable)}, {"ordinal", c.ordinal}, {"facts", c.facts ? to_json(*c.facts) : Json(nullptr)}};
    });
  }
  Json indexes = Json::object();
  for (const auto& [table, idx] : r.indexes) {
    indexes[table] = list(idx, [](const SchemaIndex& i) {
      return Json{{"name", i.name}, {"column", i.column}, {"unique", i.unique}, {"primary", opt(i.primary)}};
    });
  }
  Json counts = Json::object();
  for (const auto& [table, n] : r.row_counts) counts[table] = opt(n);
  Json relations = Json::object();
  for (const auto& [name, f] : r.relations)
    relations[name] = Json{{"enforced", f.enforced}, {"cascade_update", f.cascade_update}, {"cascade_delete", f.cascade_delete}};
  return Json{{"tables", r.tables},
              {"columns", columns},
              {"indexes", indexes},
              {"row_counts", counts},
              {"errors", list(r.errors, [](const ExtractError& e) { return to_json(e); })},
              {"schema_time_s", r.schema_time_s},
              {"relations", relations},
              {"objects", list(r.objects, [](const ObjectFacts& o) {
                 return Json{{"kind", o.kind},
                             {"name", o.name},
                             {"date_created", opt(o.date_created)},
                             {"date_updated", opt(o.date_updated)},
                             {"query_type", opt(o.query_type)}};
               })}};
}

SchemaExtractResult schema_result_from_json(const Json& j) {
  SchemaExtractResult r;
  for (const Json& t : array(j, "tables")) {
    if (!t.is_string()) throw std::runtime_error("nom de table attendu dans 'tables'");
    r.tables.push_back(t.get<std::string>());
  }
  for (const auto& [table, cols] : object(j, "columns").items()) {
    auto& out = r.columns[table];
    if (!cols.is_array()) throw std::runtime_error("liste de colonnes attendue");
    for (const Json& c : cols) {
      SchemaColumn col;
      col.name = text(c, "name");
      col.type = text(c, "type");
      if (const Json* s = optional_member(c, "size")) {
        if (!s->is_number_integer()) throw std::runtime_error("entier attendu pour 'size'");
        col.size = s->get<long long>();
      }
      if (const Json* n = optional_member(c, "nullable")) {
        if (!n->is_boolean()) throw std::runtime_error("booleen attendu pour 'nullable'");
        col.nullable = n->get<bool>();
      }
      col.ordinal = integer(c, "ordinal");
      if (const Json* f = optional_member(c, "facts")) col.facts = column_facts_from_json(*f);
      out.push_back(std::move(col));
    }
  }
  for (const auto& [table, idx] : object(j, "indexes").items()) {
    auto& out = r.indexes[table];
    if (!idx.is_array()) throw std::runtime_error("liste d'index attendue");
    for (const Json& i : idx)
      out.push_back({text(i, "name"), text(i, "column"), boolean(i, "unique"), opt_boolean(i, "primary")});
  }
  for (const auto& [table, n] : object(j, "row_counts").items()) {
    if (n.is_null()) {
      r.row_counts[table] = std::nullopt;
    } else if (n.is_number_integer()) {
      r.row_counts[table] = n.get<long long>();
    } else {
      throw std::runtime_error("entier ou null attendu dans 'row_counts'");
    }
  }
  r.errors = read_errors(j);
  r.schema_time_s = real(j, "schema_time_s");
  if (const Json* rels = optional_member(j, "relations")) {
    if (!rels->is_object()) throw std::runtime_error("objet attendu pour 'relations'");
    for (const auto& [name, f] : rels->items())
      r.relations[name] = {boolean(f, "enforced"), boolean(f, "cascade_update"), boolean(f, "cascade_delete")};
  }
  if (optional_member(j, "objects"))
    r.objects = read_list<ObjectFacts>(j, "objects", [](const Json& o) {
      return ObjectFacts{text(o, "kind"), text(o, "name"), opt_text(o, "date_created"), opt_text(o, "date_updated"),
                         opt_text(o, "query_type")};
    });
  return r;
}

Json to_json(const Catalogue& c) {
  return Json{{"format", c.format},
              {"objects", list(c.objects, [](const CatalogueObject& o) { return Json{{"kind", o.kind}, {"name", o.name}}; })},
              {"compiled", c.compiled},
              {"startup_form", c.startup_form},
              {"ribbon_xml", c.ribbon_xml},
              {"command_bar_actions", c.command_bar_actions}};
}

Catalogue catalogue_from_json(const Json& j) {
  Catalogue c;
  c.format = text(j, "format");
  c.objects = read_list<CatalogueObject>(
      j, "objects", [](const Json& o) { return CatalogueObject{text(o, "kind"), text(o, "name")}; });
  c.compiled = boolean(j, "compiled");
  c.startup_form = text(j, "startup_form");
  if (const Json* r = optional_member(j, "ribbon_xml"); r && r->is_array())
    for (const Json& x : *r)
      if (x.is_string()) c.ribbon_xml.push_back(x.get<std::string>());
  if (const Json* r = optional_member(j, "command_bar_actions"); r && r->is_array())
    for (const Json& x : *r)
      if (x.is_string()) c.command_bar_actions.push_back(x.get<std::string>());
  return c;
}

Json to_json(const ComExtractResult& r) {
  Json out{
      {"tabledefs", list(r.tabledefs,
                         [](const TableDefEntry& t) {
                           return Json{{"name", t.name},
                                       {"link_type", t.link_type},
                                       {"source_kind", t.source_kind},
                                       {"source_db", t.source_db},
                                       {"connect", t.connect},
                                       {"source_table", t.source_table},
                                       {"columns", list(t.columns, [](const DaoColumn& c) {
                                          return Json{{"name", c.name},         {"type", c.type},
                                                      {"size", c.size},         {"nullable", c.nullable},
                                                      {"ordinal", c.ordinal},   {"source", c.source}};
                                        })}};
                         })},
      {"queries", list(r.queries, [](const QueryEntry& q) { return Json{{"name", q.name}, {"sql", q.sql}}; })},
      {"relations", list(r.relations,
                         [](const RelationEntry& rel) {
                           return Json{{"name", rel.name},
                                       {"table", rel.table},
                                       {"foreign_table", rel.foreign_table},
                                       {"fields", list(rel.fields, [](const RelationField& f) {
                                          return Json{{"foreign", f.foreign}, {"primary", f.primary}};
                                        })}};
                         })},
      {"modules", list(r.modules,
                       [](const ModuleEntry& m) {
                         return Json{{"name", m.name}, {"type", m.type}, {"lines", m.lines}, {"code", m.code}};
                       })},
      {"vba_references", list(r.vba_references,
                              [](const VbaReferenceEntry& v) {
                                return Json{{"name", v.name}, {"kind", v.kind}, {"libid", v.libid}, {"path", v.path}};
                              })},
      {"forms", list(r.forms,
                     [](const FormEntry& f) {
                       return Json{{"name", f.name},
                                   {"record_source", f.record_source},
                                   {"controls", list(f.controls, control_json)},
                                   {"error", opt(f.error)},
                                   {"events", events_json(f.events)},
                                   {"sections", list(f.sections, section_json)}};
                     })},
      {"reports", list(r.reports,
                       [](const ReportEntry& rep) {
                         if (!rep.design) return Json{{"name", rep.name}};
                         return Json{{"name", rep.name},
                                     {"record_source", rep.record_source},
                                     {"controls", list(rep.controls, control_json)},
                                     {"events", events_json(rep.events)},
                                     {"sections", list(rep.sections, section_json)}};
                       })},
      {"macros", list(r.macros,
                      [](const MacroEntry& m) {
                        return Json{{"name", m.name}, {"content", m.content}, {"error", opt(m.error)}};
                      })},
      {"errors", list(r.errors, [](const ExtractError& e) { return to_json(e); })},
      {"com_time_s", opt(r.com_time_s)}};
  if (r.catalogue) out["catalogue"] = to_json(*r.catalogue);
  return out;
}

ComExtractResult com_result_from_json(const Json& j) {
  ComExtractResult r;
  r.tabledefs = read_list<TableDefEntry>(j, "tabledefs", [](const Json& t) {
    TableDefEntry e;
    e.name = text(t, "name");
    e.link_type = text(t, "link_type");
    e.source_kind = text(t, "source_kind");
    e.source_db = text(t, "source_db");
    e.connect = text(t, "connect");
    e.source_table = text(t, "source_table");
    e.columns = read_list<DaoColumn>(t, "columns", [](const Json& c) {
      DaoColumn d;
      d.name = text(c, "name");
      d.type = text(c, "type");
      d.size = integer(c, "size");
      d.nullable = boolean(c, "nullable");
      d.ordinal = integer(c, "ordinal");
      d.source = text(c, "source");
      return d;
    });
    return e;
  });
  r.queries = read_list<QueryEntry>(j, "queries", [](const Json& q) { return QueryEntry{text(q, "name"), text(q, "sql")}; });
  r.relations = read_list<RelationEntry>(j, "relations", [](const Json& rel) {
    RelationEntry e{text(rel, "name"), text(rel, "table"), text(rel, "foreign_table"), {}};
    e.fields = read_list<RelationField>(
        rel, "fields", [](const Json& f) { return RelationField{text(f, "foreign"), text(f, "primary")}; });
    return e;
  });
  r.modules = read_list<ModuleEntry>(j, "modules", [](const Json& m) {
    return ModuleEntry{text(m, "name"), integer(m, "type"), integer(m, "lines"), text(m, "code")};
  });
  if (optional_member(j, "vba_references"))
    r.vba_references = read_list<VbaReferenceEntry>(j, "vba_references", [](const Json& v) {
      return VbaReferenceEntry{text(v, "name"), text(v, "kind"), text(v, "libid"), text(v, "path")};
    });
  r.forms = read_list<FormEntry>(j, "forms", [](const Json& f) {
    FormEntry e;
    e.name = text(f, "name");
    e.record_source = text(f, "record_source");
    e.controls = read_list<ControlEntry>(f, "controls", control_from_json);
    e.error = opt_text(f, "error");
    e.events = events_from_json(f);
    e.sections = sections_from_json(f);
    return e;
  });
  r.reports = read_list<ReportEntry>(j, "reports", [](const Json& rep) {
    ReportEntry e;
    e.name = text(rep, "name");
    e.design = rep.is_object() && rep.contains("record_source");
    if (e.design) {
      e.record_source = text(rep, "record_source");
      e.controls = read_list<ControlEntry>(rep, "controls", control_from_json);
      e.events = events_from_json(rep);
      e.sections = sections_from_json(rep);
    }
    return e;
  });
  r.macros = read_list<MacroEntry>(j, "macros", [](const Json& m) {
    return MacroEntry{text(m, "name"), text(m, "content"), opt_text(m, "error")};
  });
  r.errors = read_errors(j);
  if (const Json* t = optional_member(j, "com_time_s")) {
    if (!t->is_number()) throw std::runtime_error("nombre attendu pour 'com_time_s'");
    r.com_time_s = t->get<double>();
  }
  if (const Json* c = optional_member(j, "catalogue")) r.catalogue = catalogue_from_json(*c);
  return r;
}

}  // namespace tarnwick
