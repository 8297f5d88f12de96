#include "tarnwick/parsing/com_layer.hpp"

#include "tarnwick/parsing/access/file_backend.hpp"
#include "tarnwick/parsing/catalog_check.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/unicode.hpp"

namespace tarnwick {

namespace fs = std::filesystem;
using namespace com_layer;

namespace com_layer {

namespace {

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return std::string();
  const size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// The value after the first "=" of the first piece whose trimmed, upper-cased
// text begins with `key`; "" when none.
std::string piece_value(const std::vector<std::string>& parts, const std::string& key) {
  for (const std::string& p : parts) {
    if (starts_with(ascii_upper(trim(p)), key)) return trim(p.substr(p.find('=') + 1));
  }
  return std::string();
}

}  // namespace

std::string _slow_line(double seconds, double threshold, const std::string& label) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", seconds);
  return "Slow extraction (" + std::string(buf) + "s > " + format_real(threshold) + "s) of " + label;
}

void _progress_start(const std::string& label, long long count, Console& console) {
  if (count <= 0) return;
  console.out("    > " + label + ": 0/" + std::to_string(count));
}

void _progress(const std::string& label, long long position, long long count, long long step, Console& console) {
  if (count <= 0) return;
  if (position % step != 0 && position != count) return;
  // Halves to even, like the default floating-point rounding mode.
  const long long pct = static_cast<long long>(std::nearbyint(100.0 * static_cast<double>(position) / count));
  console.out("    > " + label + ": " + std::to_string(position) + "/" + std::to_string(count) + "  (" +
              std::to_string(pct) + "%)");
}

LinkClass _classify_link(const std::string& connect) {
  if (connect.empty()) return {"local", std::nullopt, std::string()};
  const auto parts = split(connect, ';');
  const std::string source_db = piece_value(parts, "DATABASE=");
  if (starts_with(ascii_upper(connect), "ODBC")) {
    const std::string dsn = piece_value(parts, "DSN=");
    if (!dsn.empty()) return {"linked_odbc", "ODBC", "DSN=" + dsn + "/DATABASE=" + source_db};
    return {"linked_odbc", "ODBC", source_db};
  }
  if (!source_db.empty()) {
    const std::string lower = ascii_lower(source_db);
    if (ends_with(lower, ".accdb") || ends_with(lower, ".mdb")) return {"linked_accdb", "Access", source_db};
    if (ends_with(lower, ".xls") || ends_with(lower, ".xlsx") || ends_with(lower, ".xlsm"))
      return {"linked_other", "Excel", source_db};
    if (ends_with(lower, ".csv") || ends_with(lower, ".txt")) return {"linked_other", "Texte", source_db};
  }
  return {"linked_other", "Autre", source_db.empty() ? connect : source_db};
}

std::string _dao_type_name(long long code) {
  static const char* const names[] = {nullptr,  "BOOLEAN",   "BYTE",    "INTEGER", "LONG",    "CURRENCY",
                                      "SINGLE", "DOUBLE",    "DATETIME", "BINARY", "TEXT",    "LONGBINARY",
                                      "MEMO",   nullptr,     nullptr,   "GUID",    "BIGINT",  "VARBINARY",
                                      "CHAR",   "NUMERIC",   "DECIMAL", "FLOAT",   "TIME",    "TIMESTAMP"};
  if (code >= 1 && code <= 23 && names[code]) return names[code];
  return "DAO_" + std::to_string(code);
}

std::vector<DaoColumn> _extract_columns_dao(access::TableDef& table) {
  std::vector<DaoColumn> columns;
  std::shared_ptr<access::Collection<access::Field>> fields;
  long long count = 0;
  try {
    fields = table.Fields();
    count = fields->Count();
  } catch (const std::exception&) {
    return columns;
  }
  long long ordinal = 0;
  for (long long i = 0; i < count; ++i) {
    ++ordinal;  // a skipped field keeps its position used
    DaoColumn col;
    std::shared_ptr<access::Field> f;
    try {
      f = fields->Item(i);
      col.name = f->Name();
      col.type = _dao_type_name(f->Type());
    } catch (const std::exception&) {
      continue;
    }
    try {
      col.nullable = !f->Required();
    } catch (const std::exception&) {
      col.nullable = true;
    }
    try {
      col.size = f->Size();
    } catch (const std::exception&) {
      col.size = 0;
    }
    col.ordinal = ordinal;
    columns.push_back(std::move(col));
  }
  return columns;
}

std::string _decode_savetext_file(const std::string& path) {
  std::string bytes;
  {
    errno = 0;
    std::ifstream f(platform::path_from_utf8(path), std::ios::binary);
    if (!f) {
      const int err = errno;
      return "[ERREUR lecture: " + std::string(err ? std::strerror(err) : "lecture impossible") + ": '" + path + "']";
    }
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (f.bad()) return "[ERREUR lecture: lecture impossible: '" + path + "']";
  }
  if (bytes.empty()) return std::string();
  const auto has = [&](const char* mark, size_t n) { return bytes.size() >= n && bytes.compare(0, n, mark, n) == 0; };
  if (has("\xFF\xFE", 2)) return decode_to_utf8(std::string_view(bytes).substr(2), "UTF-16LE");
  if (has("\xFE\xFF", 2)) return decode_to_utf8(std::string_view(bytes).substr(2), "UTF-16BE");
  if (has("\xEF\xBB\xBF", 3)) return decode_to_utf8(std::string_view(bytes).substr(3), "UTF-8");
  size_t zeros = 0;
  for (char c : bytes) zeros += c == '\0';
  if (static_cast<double>(zeros) / static_cast<double>(bytes.size()) > 0.2) return decode_to_utf8(bytes, "UTF-16LE");
  if (is_valid_utf8(bytes)) return bytes;
  try {
    return decode_to_utf8(bytes, "windows-1252", /*strict=*/true);
  } catch (const std::exception&) {
    return decode_to_utf8(bytes, "ISO-8859-1");
  }
}

std::string _sanitize_filename(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    switch (c) {
      case '\\': case '/': case ':': case '*': case '?': case '"':
      case '<': case '>': case '|': case '\r': case '\n': case '\t':
        out += '_';
        break;
      default:
        out += c;
    }
  }
  const size_t b = out.find_first_not_of(" .");
  if (b == std::string::npos) return "_unnamed_";
  out = out.substr(b, out.find_last_not_of(" .") - b + 1);
  // The first 120 characters (code points, never a split UTF-8 sequence).
  size_t chars = 0, i = 0;
  while (i < out.size() && chars < 120) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    i += c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    ++chars;
  }
  return out.substr(0, std::min(i, out.size()));
}

std::string _make_private_dir(const std::string& prefix, const std::string& root) {
  std::error_code ec;
  const fs::path base = root.empty() ? fs::temp_directory_path(ec) : platform::path_from_utf8(root);
  if (ec) throw access::OsError(ec.message());
  try {
    return platform::utf8_path(platform::make_private_folder(base, prefix));
  } catch (const std::runtime_error& e) {
    throw access::OsError(e.what());
  }
}

std::string _save_query_as_text(access::Application& app, const std::string& name, const std::string& folder) {
  const std::string path = (platform::path_from_utf8(folder) / (_sanitize_filename(name) + ".qry.txt")).string();
  struct Remove {
    const std::string& p;
    ~Remove() {
      std::error_code ec;
      fs::remove(platform::path_from_utf8(p), ec);
    }
  } remove_file{path};
  app.SaveAsText(access::ACOBJECT_TYPE_QUERY, name, path);
  return _decode_savetext_file(path);
}

}  // namespace com_layer

namespace {

std::string message_of(const std::exception& e) { return e.what(); }

double round3(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

void record(ComExtractResult& r, const std::string& kind, const std::string& message,
            std::optional<std::string> name = std::nullopt) {
  r.errors.push_back({kind, message, std::move(name), std::nullopt});
}

// Removes a temporary folder and what it holds when it goes out of scope.
struct TempDir {
  std::string path;
  ~TempDir() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

struct Walk {
  access::Application& app;
  access::Database& db;
  ComExtractResult& r;
  Console& console;
  double timeout;
  const std::function<void(double)>& pause;
  const std::function<double()>& clock;
  const std::string& temp_root;

  template <class Op>
  auto guarded(Op&& op, const std::string& label) -> decltype(op()) {
    return _with_timeout([&] { return _with_retry(op, pause); }, timeout, label, console, clock);
  }

  void queries() {
    TempDir tmp;
    try {
      tmp.path = _make_private_dir("twproj_query_", temp_root);
      auto defs = db.QueryDefs();
      const long long count = defs->Count();
      _progress_start("queries", count, console);
      for (long long i = 0; i < count; ++i) {
        const long long position = i + 1;
        // Item() failing is the collection failing (outside the item's guard).
        const std::shared_ptr<access::QueryDef> qd = defs->Item(i);
        std::string name;
        try {
          name = qd->Name();
        } catch (const std::exception& e) {
          record(r, "query_failed", message_of(e), "?");
          _progress("queries", position, count, 50, console);
          continue;
        }
        if (starts_with_tilde(name)) continue;  // hidden query behind a form or report
        try {
          std::string sql = guarded(
              [&] {
                try {
                  return qd->SQL();
                } catch (const std::exception&) {
                  return _save_query_as_text(app, name, tmp.path);
                }
              },
              "query '" + name + "'");
          r.queries.push_back({name, std::move(sql)});
        } catch (const std::exception& e) {
          record(r, "query_failed", message_of(e), name);
          continue;
        }
        _progress("queries", position, count, 50, console);
      }
    } catch (const std::exception& e) {
      record(r, "queries_collection_failed", message_of(e));
    }
  }

  static bool starts_with_tilde(const std::string& s) { return !s.empty() && s[0] == '~'; }

  void relations() {
    try {
      auto rels = db.Relations();
      const long long count = rels->Count();
      for (long long i = 0; i < count; ++i) {
        auto rel = rels->Item(i);  // a failure here is the collection's
        try {
          RelationEntry entry;
          entry.name = rel->Name();
          entry.table = rel->Table();
          entry.foreign_table = rel->ForeignTable();
          auto fields = rel->Fields();
          const long long n = fields->Count();
          for (long long j = 0; j < n; ++j) {
            auto f = fields->Item(j);
            RelationField field;
            field.foreign = f->Name();
            field.primary = f->ForeignName();
            entry.fields.push_back(std::move(field));
          }
          r.relations.push_back(std::move(entry));
        } catch (const std::exception& e) {
          record(r, "relation_failed", message_of(e));
        }
      }
    } catch (const std::exception& e) {
      record(r, "relations_collection_failed", message_of(e));
    }
  }

  void tabledefs() {
    try {
      auto defs = db.TableDefs();
      const long long count = defs->Count();
      for (long long i = 0; i < count; ++i) {
        auto td = defs->Item(i);  // a failure here is the collection's
        try {
          TableDefEntry entry;
          entry.name = td->Name();
          if (entry.name.rfind("MSys", 0) == 0 || starts_with_tilde(entry.name)) continue;
          entry.connect = td->Connect();
          entry.source_table = td->SourceTableName();
          LinkClass link = _classify_link(entry.connect);
          entry.link_type = link.link_type;
          entry.source_kind = link.source_kind.value_or(std::string());
          entry.source_db = link.source_db;
          entry.columns = _extract_columns_dao(*td);
          r.tabledefs.push_back(std::move(entry));
        } catch (const std::exception& e) {
          record(r, "tabledef_failed", message_of(e));
        }
      }
    } catch (const std::exception& e) {
      record(r, "tabledefs_collection_failed", message_of(e));
    }
  }

  void modules() {
    try {
      auto comps = app.VBE()->ActiveVBProject()->VBComponents();
      const long long count = comps->Count();
      _progress_start("modules VBA", count, console);
      for (long long i = 0; i < count; ++i) {
        auto comp = comps->Item(i);
        std::string name;
        try {
          name = comp->Name();
        } catch (const std::exception&) {
          name = "?";
        }
        try {
          r.modules.push_back(guarded(
              [&] {
                ModuleEntry m;
                m.name = name;
                m.type = comp->Type();
                auto code = comp->CodeModule();
                m.lines = code->CountOfLines();
                m.code = m.lines > 0 ? code->Lines(1, m.lines) : std::string();
                return m;
              },
              "module '" + name + "'"));
        } catch (const std::exception& e) {
          record(r, "module_failed", message_of(e), name);
        }
        _progress("modules VBA", i + 1, count, 20, console);
      }
    } catch (const std::exception& e) {
      record(r, "vbproject_failed", message_of(e));
    }
    references();
  }

  // The project's references, where the backend reads the file itself (the
  // automation interface has no member for them). A project that cannot be
  // read is recorded by the components above.
  void references() {
    auto* file = dynamic_cast<access::FileApplication*>(&app);
    if (!file) return;
    try {
      for (const auto& ref : file->vba_references())
        r.vba_references.push_back({ref.name, ref.kind, ref.libid, ref.path});
    } catch (const std::exception&) {
    }
  }

  // Controls of an open form or report: a control that fails to read is left out.
  static std::vector<ControlEntry> read_controls(access::Form& form) {
    std::vector<ControlEntry> out;
    auto controls = form.Controls();
    const long long n = controls->Count();
    for (long long j = 0; j < n; ++j) {
      ControlEntry c;
      try {
        auto ctl = controls->Item(j);
        c.name = ctl->Name();
        c.type = ctl->ControlType();
        c.source = ctl->ControlSourceIfAny().value_or("");  // labels, buttons... have none
        if (c.type == access::AC_LISTBOX || c.type == access::AC_COMBOBOX) {
          c.row_source = ctl->PropertyIfAny("RowSource").value_or("");
          c.row_source_type = ctl->PropertyIfAny("RowSourceType").value_or("");
        }
        c.events = read_events([&](const std::string& p) { return ctl->PropertyIfAny(p); });
      } catch (const std::exception&) {
        continue;
      }
      out.push_back(std::move(c));
    }
    return out;
  }

  // The event properties that are set, in the order of event_property_names().
  template <class Read>
  static std::vector<EventProperty> read_events(Read read) {
    std::vector<EventProperty> out;
    for (const std::string& name : access::event_property_names())
      if (auto v = read(name); v && !v->empty()) out.push_back({name, *v});
    return out;
  }

  // The form's or report's own events, and those of its sections.
  template <class Entry>
  static void read_form_events(access::Form& form, Entry& entry) {
    entry.events = read_events([&](const std::string& p) { return form.PropertyIfAny(p); });
    for (long long i = 0; i <= access::MAX_SECTION_INDEX; ++i) {
      try {
        auto section = form.Section(i);
        SectionEntry s{section->Name(), read_events([&](const std::string& p) { return section->PropertyIfAny(p); })};
        if (!s.events.empty()) entry.sections.push_back(std::move(s));
      } catch (const std::exception&) {
      }
    }
  }

  FormEntry read_form(const std::string& name) {
    auto docmd = app.DoCmd();
    docmd->OpenForm(name, access::AC_DESIGN);
    auto form = app.Forms(name);
    FormEntry entry;
    entry.name = name;
    entry.record_source = form->RecordSource();
    entry.controls = read_controls(*form);
    read_form_events(*form, entry);
    docmd->Close(access::ACOBJECT_TYPE_FORM, name);
    return entry;
  }

  // A report's design read like a form's. A design that cannot be read
  // leaves the report known by name only, as Access lists it.
  void read_report_design(ReportEntry& entry) {
    std::shared_ptr<access::DoCmdObject> docmd;
    bool opened = false;
    try {
      docmd = app.DoCmd();
      docmd->OpenReport(entry.name, access::AC_DESIGN);
      opened = true;
      auto report = app.Reports(entry.name);
      std::string record_source = report->RecordSource();
      auto controls = read_controls(*report);
      entry.record_source = std::move(record_source);
      entry.controls = std::move(controls);
      read_form_events(*report, entry);
      entry.design = true;
    } catch (const std::exception&) {
      entry.design = false;
      entry.record_source.clear();
      entry.controls.clear();
      entry.events.clear();
      entry.sections.clear();
    }
    if (opened) {
      try {
        docmd->Close(access::ACOBJECT_TYPE_REPORT, entry.name);
      } catch (const std::exception&) {
      }
    }
  }

  void forms() {
    try {
      auto all = app.CurrentProject()->AllForms();
      const long long count = all->Count();
      _progress_start("forms", count, console);
      for (long long i = 0; i < count; ++i) {
        const std::string name = all->Item(i)->Name();
        try {
          r.forms.push_back(guarded([&] { return read_form(name); }, "form '" + name + "'"));
        } catch (const std::exception& e) {
          record(r, "form_failed", message_of(e), name);
          FormEntry failed;
          failed.name = name;
          failed.error = message_of(e);
          r.forms.push_back(std::move(failed));
        }
        _progress("forms", i + 1, count, 25, console);
      }
    } catch (const std::exception& e) {
      record(r, "forms_collection_failed", message_of(e));
    }
  }

  void reports() {
    try {
      auto all = app.CurrentProject()->AllReports();
      const long long count = all->Count();
      _progress_start("reports", count, console);
      for (long long i = 0; i < count; ++i) {
        auto item = all->Item(i);
        const std::string name = item->Name();
        try {
          r.reports.push_back(guarded(
              [&] {
                ReportEntry entry;
                entry.name = item->Name();
                read_report_design(entry);
                return entry;
              },
              "report '" + name + "'"));
        } catch (const std::exception& e) {
          record(r, "report_failed", message_of(e), name);
        }
        _progress("reports", i + 1, count, 25, console);
      }
    } catch (const std::exception& e) {
      record(r, "reports_failed", message_of(e));
    }
  }

  void macros() {
    TempDir tmp;
    try {
      tmp.path = _make_private_dir("twproj_macro_", temp_root);
      auto all = app.CurrentProject()->AllMacros();
      const long long count = all->Count();
      _progress_start("macros", count, console);
      for (long long i = 0; i < count; ++i) {
        const std::string name = all->Item(i)->Name();
        try {
          r.macros.push_back(guarded(
              [&] {
                const std::string path = (platform::path_from_utf8(tmp.path) / (_sanitize_filename(name) + ".mac.txt")).string();
                struct Remove {
                  const std::string& p;
                  ~Remove() {
                    std::error_code ec;
                    fs::remove(platform::path_from_utf8(p), ec);
                  }
                } remove_file{path};
                app.SaveAsText(access::ACOBJECT_TYPE_MACRO, name, path);
                MacroEntry m;
                m.name = name;
                m.content = _decode_savetext_file(path);
                return m;
              },
              "macro '" + name + "'"));
        } catch (const std::exception& e) {
          record(r, "macro_failed", message_of(e), name);
          MacroEntry failed;
          failed.name = name;
          failed.error = message_of(e);
          r.macros.push_back(std::move(failed));
        }
        _progress("macros", i + 1, count, 25, console);
      }
    } catch (const std::exception& e) {
      record(r, "macros_collection_failed", message_of(e));
    }
  }
};

// Closes the database and quits Access, each ignoring its own failure.
void safe_close(access::Application& app) {
  try {
    app.CloseCurrentDatabase();
  } catch (...) {
  }
  try {
    app.Quit();
  } catch (...) {
  }
}

}  // namespace

ComExtractResult extract_com(const std::string& db_path, double timeout_seconds, Console& console,
                             const ExtractOptions& options) {
  const std::function<double()> clock =
      options.clock ? options.clock : [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
      };
  const std::function<void(double)> pause =
      options.pause ? options.pause : [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };

  ComExtractResult r;
  std::error_code ec;
  fs::path absolute = fs::absolute(platform::path_from_utf8(db_path), ec);
  const std::string path = ec ? db_path : absolute.lexically_normal().string();
  const double start = clock();

  // Launch a private, invisible Access with the database's code disabled.
  std::unique_ptr<access::AccessBackend> owned;
  std::shared_ptr<access::Application> app;
  try {
    access::AccessBackend* backend = options.backend;
    if (!backend) {
      owned = access::make_backend();
      backend = owned.get();
    }
    app = backend->launch({path});
    app->SetVisible(false);
    app->SetAutomationSecurity(access::AUTOMATION_SECURITY_FORCE_DISABLE);
  } catch (const std::exception& e) {
    if (app) {  // launched but not usable: do not leave the process behind
      try {
        app->Quit();
      } catch (...) {
      }
    }
    record(r, "access_launch_failed", message_of(e));
    r.com_time_s = round3(clock() - start);
    return r;
  }

  try {
    app->OpenCurrentDatabase(path, access::password_setting());
  } catch (const std::exception& e) {
    const std::string message = message_of(e);
    // Access says it in its own language: "Not a valid password." or, in a
    // French Access, "Mot de passe non valide."
    const std::string lower = to_lower_utf8(message);
    const bool password = lower.find("password") != std::string::npos || lower.find("mot de passe") != std::string::npos;
    const bool workgroup = dynamic_cast<const access::WorkgroupFileError*>(&e) != nullptr;
    record(r, workgroup ? WORKGROUP_FILE : password ? "password_protected" : "open_failed", message);
    // A refused database whose catalogue the backend could read still says
    // what it holds.
    try {
      r.catalogue = open_catalogue(*app);
    } catch (const std::exception&) {
      r.catalogue.reset();
    }
    safe_close(*app);
    return r;
  }

  // What the database's own catalogue lists, to hold the walks against
  // (parsing/catalog_check); a catalogue that cannot be read leaves none.
  try {
    r.catalogue = open_catalogue(*app);
  } catch (const std::exception&) {
    r.catalogue.reset();
  }

  try {
    auto db = app->CurrentDb();
    Walk walk{*app, *db, r, console, timeout_seconds, pause, clock, options.temp_root};
    using Step = void (Walk::*)();
    constexpr Step steps[] = {&Walk::queries, &Walk::relations, &Walk::tabledefs, &Walk::modules,
                              &Walk::forms,   &Walk::reports,   &Walk::macros};
    static_assert(std::size(steps) == std::size(COM_COLLECTIONS));
    for (size_t i = 0; i < std::size(steps); ++i) {
      if (options.on_collection_begin) options.on_collection_begin(COM_COLLECTIONS[i].name, r);
      (walk.*steps[i])();
      if (options.on_collection_end) options.on_collection_end(COM_COLLECTIONS[i].name, r);
    }
  } catch (...) {
    safe_close(*app);
    throw;
  }
  safe_close(*app);
  r.com_time_s = round3(clock() - start);
  return r;
}

}  // namespace tarnwick
