#include "tarnwick/estate/estate.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <set>

#include "tarnwick/common/clock.hpp"
#include "tarnwick/common/console.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/platform.hpp"
#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/estate/disposition.hpp"
#include "tarnwick/estate/links.hpp"
#include "tarnwick/estate/usage.hpp"
#include "tarnwick/lineage/vba_lines.hpp"
#include "tarnwick/storage/migrate.hpp"

namespace tarnwick::estate {

namespace fs = std::filesystem;

namespace {

const char* const DATABASE_EXTENSIONS[] = {".mdb", ".accdb", ".mde", ".accde", ".mda", ".accda"};

// Names every VBA project can call through: Access, DAO and VBA objects and
// collections, never another database.
const std::set<std::string> GLOBAL_NAMES = {
    "access",  "accessobject", "adodb",   "application", "assistant", "codecontextobject", "codedata",
    "codeproject", "collection", "commandbars", "currentdata", "currentdb", "currentproject", "dao",
    "dbengine", "debug",   "docmd",   "err",     "excel",  "forms",  "me",   "modules", "office",
    "outlook", "printers", "references", "reports", "screen", "strings", "tempvars", "vba", "vbe",
    "word",    "workspaces"};

struct Source {
  std::int64_t id = 0;
  std::string display_name;
  fs::path file;  // absolute
  bool file_found = false;
  bool unread = false;  // the scan could not read it (password, damage)
  DatabasePrint print;
  std::optional<std::string> last_object_update;
  long long dated = 0, changed_last_year = 0;
  long long vba_lines = 0, screens = 0, code_objects = 0;
  std::set<std::string> object_names;
  std::vector<std::pair<std::int64_t, std::string>> name_calls;  // module id, called prefix
  // usage
  std::optional<std::string> file_modified, lock_modified;
  std::optional<fs::path> lock_file;
  std::vector<LockEntry> lock_entries;
  std::optional<int> months_idle;
  bool dormant = false;
  // family
  size_t family = 0;
  std::string role;
  double similarity = 1.0;
  int rank = 1;
  Similarity to_master;
  Delta delta;
};

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
  return true;
}

bool names_database(std::string_view literal) {
  // File dialog filters ("*.mdb;*.mda") and bare extensions name no database.
  if (literal.empty() || literal.find_first_of("*?;|") != std::string_view::npos || literal.front() == '.') return false;
  for (const char* ext : DATABASE_EXTENSIONS)
    if (ends_with_ci(literal, ext) && literal.size() > std::string_view(ext).size()) return true;
  return false;
}

// The last component of a stored Windows or POSIX path, as written.
std::string file_name_of(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string today_utc() { return now_iso().substr(0, 10); }

fs::path locate(const std::string& original, const fs::path& project) {
  const fs::path p = platform::path_from_utf8(original);
  std::error_code ec;
  if (p.is_absolute()) return p;
  const fs::path here = fs::absolute(p, ec);
  if (!ec && fs::exists(here, ec)) return here;
  const fs::path beside = fs::absolute(project, ec).parent_path() / p;
  if (fs::exists(beside, ec)) return beside;
  return ec ? p : here;
}

Json text_list(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

template <typename T>
void bind_opt(sql::Stmt& st, int i, const std::optional<T>& v) {
  if (v)
    st.bind(i, *v);
  else
    st.bind_null(i);
}

}  // namespace

int dormant_months_setting() {
  const char* v = std::getenv("TARNWICK_DORMANT_MONTHS");
  if (!v || !*v) return DEFAULT_DORMANT_MONTHS;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return (*end == '\0' && n > 0 && n < 100000) ? static_cast<int>(n) : DEFAULT_DORMANT_MONTHS;
}

EstateSummary run_estate(const fs::path& project, const EstateOptions& options) {
  std::error_code ec;
  if (!fs::is_regular_file(project, ec)) throw std::runtime_error(".twproj introuvable : " + platform::utf8_path(project));
  // Checked read-only first: the migration would write its tables into any
  // file SQLite accepts, a short or empty one included.
  {
    sql::Db check = sql::Db::open_read_only(platform::utf8_path(project));
    if (!check.table_exists("sources") || !check.table_exists("objects"))
      throw std::runtime_error("le fichier n'est pas un projet Tarnwick (tables sources/objects absentes)");
  }
  {
    NullConsole quiet;
    storage::migrate_twproj(project, quiet);
  }
  sql::Db db(platform::utf8_path(project), /*create=*/false);

  const std::string today = options.today.empty() ? today_utc() : options.today;
  const std::string year_ago = year_before(today);

  std::vector<Source> sources;
  std::map<std::int64_t, size_t> by_id;
  {
    auto st = db.prepare("SELECT id, display_name, original_path, scan_status FROM sources ORDER BY id");
    while (st.step()) {
      Source s;
      s.id = st.int64(0);
      s.display_name = st.text(1);
      s.file = locate(st.text(2), project);
      s.file_found = fs::is_regular_file(s.file, ec);
      s.unread = st.text(3) == "failed";
      s.print.source_id = s.id;
      by_id[s.id] = sources.size();
      sources.push_back(std::move(s));
    }
  }
  std::map<std::string, std::int64_t> display_names;  // normalised name to source id
  for (const auto& s : sources) display_names.emplace(normalize_name(s.display_name), s.id);

  // Each table's schema: its columns and their types, in their order.
  std::map<std::int64_t, std::string> schemas;
  {
    auto st = db.prepare(
        "SELECT parent_id, lower(name), coalesce(json_extract(properties, '$.type'), '') FROM objects "
        "WHERE kind = 'column' AND parent_id IS NOT NULL ORDER BY parent_id, id");
    while (st.step()) {
      std::string& s = schemas[st.int64(0)];
      s += st.text(1);
      s += ':';
      s += st.text(2);
      s += '\n';
    }
  }

  std::vector<LinkedTable> linked;
  std::vector<VbaReference> references;
  {
    auto st = db.prepare(
        "SELECT id, source_id, kind, name, normalized_name, properties, content FROM objects "
        "WHERE kind IN ('table', 'query', 'form', 'report', 'module', 'macro') ORDER BY source_id, id");
    while (st.step()) {
      auto it = by_id.find(st.int64(1));
      if (it == by_id.end()) continue;
      Source& s = sources[it->second];
      const std::int64_t id = st.int64(0);
      const std::string kind = st.text(2), name = st.text(3), norm = st.text(4);
      if (name.empty() || name[0] == '~' || name.rfind("MSys", 0) == 0) continue;
      Json props = Json::object();
      if (auto p = st.opt_text(5)) {
        try {
          props = parse_json(*p);
        } catch (const std::exception&) {
        }
        if (!props.is_object()) props = Json::object();
      }
      auto text_of = [&](const char* key) {
        auto v = props.find(key);
        return v != props.end() && v->is_string() ? v->get<std::string>() : std::string();
      };
      s.object_names.insert(norm);
      const std::string updated = text_of("date_updated");
      if (!updated.empty()) {
        ++s.dated;
        if (!s.last_object_update || updated > *s.last_object_update) s.last_object_update = updated;
        if (updated.substr(0, 10) >= year_ago) ++s.changed_last_year;
      }
      const std::string content = st.text(6);
      std::optional<ObjectPrint> print;
      if (kind == "table") {
        if (props.value("linked", false)) {
          LinkedTable t;
          t.source_id = s.id;
          t.object_id = id;
          t.name = name;
          t.link_type = text_of("link_type");
          t.source_kind = text_of("source_kind");
          t.connect = text_of("connect");
          t.source_table = text_of("source_table");
          t.source_db = text_of("source_db");
          print = make_print("linked_table", norm, normalize_name(t.source_table));
          linked.push_back(std::move(t));
        } else {
          auto sc = schemas.find(id);
          print = make_print("table", norm, sc == schemas.end() ? std::string() : sc->second);
        }
      } else if (kind == "query") {
        print = make_print(kind, norm, normalise_sql(content));
      } else if (kind == "form" || kind == "report") {
        ++s.screens;
        print = make_print(kind, norm, text_of("record_source") + "\x1e" + content);
      } else if (kind == "module") {
        ++s.code_objects;
        auto lines = props.find("lines");
        if (lines != props.end() && lines->is_number_integer()) s.vba_lines += lines->get<long long>();
        std::set<std::string> seen;
        const std::string code = normalise_vba(content, [&](const lineage::VbaLine& line) {
          for (const auto& lit : line.literals)
            if (names_database(lit) && seen.insert(lit).second) references.push_back({s.id, id, lit, true, {}});
          for (const auto& w : lineage::vba_words(line.code)) {
            const size_t dot = w.find('.');
            if (dot == std::string::npos || dot == 0) continue;
            const std::string prefix = w.substr(0, dot);
            auto d = display_names.find(prefix);
            if (d != display_names.end() && d->second != s.id && !GLOBAL_NAMES.count(prefix) &&
                seen.insert("#" + prefix).second)
              s.name_calls.emplace_back(id, prefix);
          }
        });
        print = make_print(kind, norm, code);
      } else if (kind == "macro") {
        ++s.code_objects;
        print = make_print(kind, norm, normalise_sql(content));
      }
      if (print) s.print.objects.push_back(std::move(*print));
    }
  }
  for (auto& s : sources) {
    finish(s.print);
    // A call through another database's name, unless the name is one of
    // this database's own objects (a form or module of the same name).
    for (const auto& [module, prefix] : s.name_calls)
      if (!s.object_names.count(prefix)) {
        std::string shown = prefix;
        for (const auto& o : sources)
          if (normalize_name(o.display_name) == prefix) shown = o.display_name;
        references.push_back({s.id, module, shown, false, {}});
      }
  }

  // The references of each VBA project to another database's project.
  if (db.table_exists("vba_references")) {
    auto st = db.prepare(
        "SELECT source_id, name, path FROM vba_references WHERE kind = 'project' AND path IS NOT NULL AND path <> '' "
        "ORDER BY id");
    while (st.step())
      if (by_id.count(st.int64(0))) references.push_back({st.int64(0), 0, st.text(1), false, st.text(2)});
  }

  // Evidence of use.
  EstateSummary summary;
  summary.databases = sources.size();
  for (auto& s : sources) {
    if (s.file_found) s.file_modified = file_time_text(s.file);
    if (s.file_found || fs::exists(s.file.parent_path(), ec)) {
      s.lock_file = lock_file_for(s.file);
      if (s.lock_file) {
        s.lock_entries = read_lock_file(*s.lock_file);
        s.lock_modified = file_time_text(*s.lock_file);
      }
    }
    std::optional<std::string> last = s.last_object_update ? s.last_object_update : s.file_modified;
    if (!s.lock_entries.empty() && s.lock_modified && (!last || *s.lock_modified > *last)) last = s.lock_modified;
    if (last) s.months_idle = months_between(*last, today);
    s.dormant = s.months_idle && *s.months_idle >= options.dormant_months;
    if (s.dormant) ++summary.dormant;
    if (!s.lock_entries.empty()) ++summary.locked;
  }

  // Families, the most recent member first.
  std::vector<DatabasePrint> prints;
  for (const auto& s : sources) prints.push_back(s.print);
  auto groups = group_families(prints, options.families);
  for (auto& g : groups) {
    std::sort(g.begin(), g.end(), [&](size_t a, size_t b) {
      const Source &x = sources[a], &y = sources[b];
      const std::string xu = x.last_object_update.value_or(""), yu = y.last_object_update.value_or("");
      if (xu != yu) return xu > yu;
      // Of members changed at the same time, the copied file is newer
      // than its original: a name that says copy goes after.
      if (const bool xc = copy_named(x.display_name), yc = copy_named(y.display_name); xc != yc) return yc;
      const std::string xf = x.file_modified.value_or(""), yf = y.file_modified.value_or("");
      if (xf != yf) return xf > yf;
      if (x.print.objects.size() != y.print.objects.size()) return x.print.objects.size() > y.print.objects.size();
      return x.id < y.id;
    });
  }
  std::sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
    if (a.size() != b.size()) return a.size() > b.size();
    return sources[a.front()].id < sources[b.front()].id;
  });
  for (size_t f = 0; f < groups.size(); ++f) {
    const Source& master = sources[groups[f].front()];
    for (size_t r = 0; r < groups[f].size(); ++r) {
      Source& s = sources[groups[f][r]];
      s.family = f;
      s.rank = static_cast<int>(r + 1);
      if (r == 0) {
        s.role = "master";
        s.to_master = compare(s.print, s.print);
        s.similarity = 1.0;
        continue;
      }
      s.to_master = compare(s.print, master.print);
      s.similarity = s.to_master.value;
      s.delta = delta(s.print, master.print);
      s.role = (s.delta.added.empty() && s.delta.changed.empty() && s.delta.missing.empty()) ? "copy" : "version";
    }
  }

  // Links.
  std::vector<SourceFacts> facts;
  for (const auto& s : sources) {
    SourceFacts f;
    f.id = s.id;
    f.display_name = s.display_name;
    f.path = platform::utf8_path(s.file);
    for (const auto& o : s.print.objects)
      if (o.kind == "table") f.local_tables.insert(o.name);
    facts.push_back(std::move(f));
  }
  const std::vector<Link> links = resolve_links(facts, linked, references);
  std::map<std::int64_t, std::set<std::int64_t>> linked_by;  // target to linking sources
  std::map<std::int64_t, bool> links_out;
  for (const auto& l : links) {
    ++summary.links_by_status[l.status];
    ++summary.links_by_kind[l.kind];
    if (l.kind != "vba_reference") links_out[l.source_id] = true;
    if (l.target_source_id && l.kind == "access") linked_by[*l.target_source_id].insert(l.source_id);
  }

  // The map's lines: each front end's Access links by target, then the
  // ODBC servers and databases.
  {
    std::map<std::pair<std::int64_t, std::string>, std::pair<std::string, size_t>> groups_out;
    std::map<std::string, std::pair<std::set<std::string>, size_t>> servers;
    for (const auto& l : links) {
      const std::string from = sources[by_id[l.source_id]].display_name;
      if (l.kind == "odbc") {
        const std::string key = (l.server.empty() ? std::string("?") : l.server) + (l.database.empty() ? "" : " / " + l.database);
        servers[key].first.insert(from);
        ++servers[key].second;
        continue;
      }
      if (l.kind != "access" && l.kind != "vba_reference") continue;
      const std::string target = l.target_source_id ? sources[by_id[*l.target_source_id]].display_name : l.stored_path;
      auto& g = groups_out[{l.source_id, l.kind + "\x1e" + target + "\x1e" + l.status}];
      g.first = from + (l.kind == "vba_reference" ? " -(VBA)-> " : " -> ") + target + " [" + l.status + "]";
      ++g.second;
    }
    for (const auto& [key, g] : groups_out) summary.link_lines.push_back(g.first + " : " + std::to_string(g.second) + " liaison(s)");
    for (const auto& [key, g] : servers) {
      std::string from;
      for (const auto& f : g.first) from += (from.empty() ? "" : ", ") + f;
      summary.link_lines.push_back(from + " -> serveur " + key + " : " + std::to_string(g.second) + " table(s)");
    }
  }

  for (const auto& s : sources) {
    bool has_tables = false;
    for (const auto& o : s.print.objects) has_tables = has_tables || o.kind == "table";
    if (has_tables && s.screens == 0 && s.code_objects == 0 && !links_out.count(s.id) && !linked_by.count(s.id))
      summary.unlinked_back_ends.push_back(s.display_name);
  }
  {
    std::map<std::int64_t, std::set<std::string>> missing;
    for (const auto& l : links)
      if (l.kind == "access" && l.status == "missing") missing[l.source_id].insert(file_name_of(l.stored_path));
    for (const auto& [id, files] : missing) {
      std::string text = sources[by_id[id]].display_name + " (";
      bool first = true;
      for (const auto& f : files) text += (first ? "" : ", ") + f, first = false;
      summary.missing_back_ends.push_back(text + ")");
    }
  }

  // Dispositions.
  std::vector<Disposition> dispositions;
  for (size_t f = 0; f < groups.size(); ++f) {
    const Source& master = sources[groups[f].front()];
    FamilyFacts ff;
    ff.members = static_cast<int>(groups[f].size());
    ff.dormant_months = options.dormant_months;
    ff.all_dormant = true;
    for (size_t i : groups[f]) ff.all_dormant = ff.all_dormant && sources[i].dormant;
    ff.months_idle = master.months_idle.value_or(0);
    std::set<size_t> linking;
    for (size_t i : groups[f])
      for (std::int64_t from : linked_by[sources[i].id])
        if (sources[by_id[from]].family != f) linking.insert(sources[by_id[from]].family);
    ff.linking_families = static_cast<int>(linking.size());
    ff.objects = static_cast<long long>(master.print.objects.size());
    ff.unread = master.unread && master.print.objects.empty();
    ff.vba_lines = master.vba_lines;
    ff.screens = master.screens;
    std::set<std::string> missing, servers;
    for (const auto& l : links) {
      if (l.source_id != master.id) continue;
      if (l.kind == "access" && l.status == "missing") missing.insert(l.stored_path);
      if (l.kind == "odbc") servers.insert(l.server + (l.database.empty() ? "" : " / " + l.database));
      if (l.kind == "excel" || l.kind == "text" || l.kind == "sharepoint") ++ff.outside_files;
    }
    ff.missing_back_ends.assign(missing.begin(), missing.end());
    ff.servers.assign(servers.begin(), servers.end());
    dispositions.push_back(decide(ff));
  }

  // Store.
  sql::transaction(db, [&] {
    db.exec("DELETE FROM source_families; DELETE FROM app_families; DELETE FROM db_links; DELETE FROM source_usage;");
    auto fam = db.prepare(
        "INSERT INTO app_families (id, name, members, master_source_id, disposition, wave, reasons) VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (size_t f = 0; f < groups.size(); ++f) {
      const Source& master = sources[groups[f].front()];
      const Disposition& d = dispositions[f];
      fam.reset();
      fam.bind(1, static_cast<std::int64_t>(f + 1)).bind(2, master.display_name).bind(3, static_cast<std::int64_t>(groups[f].size()));
      fam.bind(4, master.id).bind(5, d.action);
      bind_opt(fam, 6, d.wave);
      fam.bind(7, json_text(text_list(d.reasons))).run();
      FamilySummary fs_;
      fs_.id = static_cast<std::int64_t>(f + 1);
      fs_.name = master.display_name;
      for (size_t i : groups[f]) fs_.members.push_back(sources[i].display_name);
      fs_.disposition = d.action;
      fs_.wave = d.wave;
      fs_.reasons = d.reasons;
      summary.families.push_back(std::move(fs_));
    }
    auto mem = db.prepare(
        "INSERT INTO source_families (source_id, family_id, similarity, role, rank, shared, total, per_kind, delta) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const auto& s : sources) {
      Json per_kind = Json::object();
      for (const auto& k : s.to_master.per_kind) per_kind[k.kind] = Json::array({k.shared, k.total});
      Json d = nullptr;
      if (s.role != "master")
        d = Json{{"added", text_list(s.delta.added)}, {"changed", text_list(s.delta.changed)}, {"missing", text_list(s.delta.missing)}};
      mem.reset();
      mem.bind(1, s.id).bind(2, static_cast<std::int64_t>(s.family + 1)).bind(3, std::round(s.similarity * 1000) / 1000);
      mem.bind(4, s.role).bind(5, s.rank).bind(6, static_cast<std::int64_t>(s.to_master.shared));
      mem.bind(7, static_cast<std::int64_t>(s.to_master.total)).bind(8, json_text(per_kind));
      if (d.is_null())
        mem.bind_null(9);
      else
        mem.bind(9, json_text(d));
      mem.run();
    }
    auto lk = db.prepare(
        "INSERT INTO db_links (source_id, object_id, reference, target_source_id, kind, stored_path, foreign_name, server, "
        "database, resolved_by, status, candidates) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const auto& l : links) {
      lk.reset();
      lk.bind(1, l.source_id);
      bind_opt(lk, 2, l.object_id);
      lk.bind(3, l.reference);
      bind_opt(lk, 4, l.target_source_id);
      lk.bind(5, l.kind);
      auto opt = [](const std::string& v) { return v.empty() ? std::optional<std::string>() : std::optional<std::string>(v); };
      bind_opt(lk, 6, opt(l.stored_path));
      bind_opt(lk, 7, opt(l.foreign_name));
      bind_opt(lk, 8, opt(l.server));
      bind_opt(lk, 9, opt(l.database));
      bind_opt(lk, 10, l.resolved_by);
      lk.bind(11, l.status);
      if (l.candidates.empty())
        lk.bind_null(12);
      else {
        Json c = Json::array();
        for (auto id : l.candidates) c.push_back(id);
        lk.bind(12, json_text(c));
      }
      lk.run();
    }
    auto us = db.prepare(
        "INSERT INTO source_usage (source_id, link_role, linked_by, last_object_update, objects_dated, "
        "objects_changed_last_year, file_modified, lock_file, lock_modified, lock_users, months_idle, dormant) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const auto& s : sources) {
      const bool front = links_out.count(s.id) > 0;
      const size_t by = linked_by.count(s.id) ? linked_by[s.id].size() : 0;
      bool tables_only = s.screens == 0 && s.code_objects == 0;
      bool has_tables = false;
      for (const auto& o : s.print.objects) has_tables = has_tables || o.kind == "table";
      const char* role = front && by           ? "front_and_back"
                         : front               ? "front_end"
                         : by                  ? "back_end"
                         : tables_only && has_tables ? "back_end_unlinked"
                                               : "standalone";
      us.reset();
      us.bind(1, s.id).bind(2, role).bind(3, static_cast<std::int64_t>(by));
      bind_opt(us, 4, s.last_object_update);
      us.bind(5, static_cast<std::int64_t>(s.dated)).bind(6, static_cast<std::int64_t>(s.changed_last_year));
      bind_opt(us, 7, s.file_modified);
      if (s.lock_file)
        us.bind(8, platform::utf8_path(*s.lock_file));
      else
        us.bind_null(8);
      bind_opt(us, 9, s.lock_modified);
      if (s.lock_file) {
        Json users = Json::array();
        for (const auto& e : s.lock_entries) users.push_back(Json{{"machine", e.machine}, {"user", e.user}});
        us.bind(10, json_text(users));
      } else {
        us.bind_null(10);
      }
      bind_opt(us, 11, s.months_idle);
      us.bind(12, s.dormant ? 1 : 0).run();
    }
  });
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  return summary;
}

}  // namespace tarnwick::estate
