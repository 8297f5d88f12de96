#include "tarnwick/parsing/access/scripted_backend.hpp"

#include "tarnwick/common/platform.hpp"

#include <cctype>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tarnwick::access {

namespace fs = std::filesystem;

// Shared by every object of one launched application: the script, the call
// counters, the call log and the open forms.
struct ScriptState {
  Json script = Json::object();
  bool has_script = false;
  std::string script_path;
  std::function<void(double)> delay;
  std::map<std::string, long long> counts;  // "member" and "member|object"
  std::vector<std::string> log;
  std::set<std::string> open_forms;
  bool opened = false;

  const Json& list(const char* key) const {
    static const Json empty = Json::array();
    auto it = script.find(key);
    return it != script.end() && it->is_array() ? *it : empty;
  }

  // One call of `member` on `object`: logs it, counts it, then applies the
  // faults that match this call (delays first, then the first error).
  void touch(const std::string& member, const std::string& object = std::string(), const std::string& shown = "") {
    log.push_back(shown.empty() ? (object.empty() ? member : member + "(" + object + ")") : shown);
    const long long n_member = ++counts[member];
    const long long n_object = ++counts[member + "|" + object];
    const Json* error = nullptr;
    for (const Json& f : list("faults")) {
      if (f.value("member", std::string()) != member) continue;
      const bool has_object = f.contains("object");
      if (has_object && f["object"].get<std::string>() != object) continue;
      const long long n = has_object ? n_object : n_member;
      if (f.contains("calls")) {
        bool hit = false;
        for (const Json& c : f["calls"]) hit = hit || c.get<long long>() == n;
        if (!hit) continue;
      }
      if (f.contains("delay")) {
        const double seconds = f["delay"].get<double>();
        if (delay)
          delay(seconds);
        else
          std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      }
      if (!error && f.contains("error")) error = &f;
    }
    if (!error) return;
    const std::string kind = (*error)["error"].get<std::string>();
    const std::string message = error->value("message", "Erreur simulee sur " + member);
    if (kind == "automation") throw AutomationError(message);
    if (kind == "os") throw OsError(message);
    if (kind == "crash") platform::crash_now();
    throw std::runtime_error(message);
  }
};

namespace {

using StatePtr = std::shared_ptr<ScriptState>;

std::string text_of(const Json& node, const char* key) {
  auto it = node.find(key);
  if (it == node.end() || it->is_null()) return std::string();
  return it->is_string() ? it->get<std::string>() : it->dump();
}

long long int_of(const Json& node, const char* key, long long fallback = 0) {
  auto it = node.find(key);
  return it != node.end() && it->is_number() ? it->get<long long>() : fallback;
}

const Json* find_named(const Json& list, const std::string& name) {
  for (const Json& item : list)
    if (text_of(item, "name") == name) return &item;
  return nullptr;
}

// ---- collections ----

template <class T>
class ScriptCollection : public Collection<T> {
 public:
  ScriptCollection(StatePtr st, std::string member, std::string object, std::vector<std::shared_ptr<T>> items)
      : st_(std::move(st)), member_(std::move(member)), object_(std::move(object)), items_(std::move(items)) {}
  long long Count() override {
    st_->touch(member_ + ".Count", object_);
    return static_cast<long long>(items_.size());
  }
  std::shared_ptr<T> Item(long long index) override {
    st_->touch(member_ + ".Item", object_);
    if (index < 0 || index >= static_cast<long long>(items_.size()))
      throw AutomationError("Item not found in this collection.");
    return items_[static_cast<size_t>(index)];
  }

 private:
  StatePtr st_;
  std::string member_, object_;
  std::vector<std::shared_ptr<T>> items_;
};

template <class T, class Make>
std::shared_ptr<Collection<T>> make_collection(const StatePtr& st, const std::string& member, const std::string& object,
                                               const Json& list, Make make) {
  std::vector<std::shared_ptr<T>> items;
  for (const Json& node : list) items.push_back(make(node));
  return std::make_shared<ScriptCollection<T>>(st, member, object, std::move(items));
}

const Json& sub_list(const Json& node, const char* key) {
  static const Json empty = Json::array();
  auto it = node.find(key);
  return it != node.end() && it->is_array() ? *it : empty;
}

// ---- DAO ----

class ScriptField : public Field {
 public:
  ScriptField(StatePtr st, const Json& n, std::string table) : st_(std::move(st)), n_(n) {
    id_ = table + "." + text_of(n_, "name");
  }
  std::string Name() override { return st_->touch("Field.Name", id_), text_of(n_, "name"); }
  long long Type() override { return st_->touch("Field.Type", id_), int_of(n_, "type", 10); }
  long long Size() override { return st_->touch("Field.Size", id_), int_of(n_, "size"); }
  bool Required() override { return st_->touch("Field.Required", id_), n_.value("required", false); }

 private:
  StatePtr st_;
  const Json& n_;
  std::string id_;
};

class ScriptTableDef : public TableDef {
 public:
  ScriptTableDef(StatePtr st, const Json& n) : st_(std::move(st)), n_(n), name_(text_of(n, "name")) {}
  std::string Name() override { return st_->touch("TableDef.Name", name_), name_; }
  std::string Connect() override { return st_->touch("TableDef.Connect", name_), text_of(n_, "connect"); }
  std::string SourceTableName() override {
    return st_->touch("TableDef.SourceTableName", name_), text_of(n_, "source_table");
  }
  std::shared_ptr<Collection<Field>> Fields() override {
    st_->touch("TableDef.Fields", name_);
    return make_collection<Field>(st_, "Fields", name_, sub_list(n_, "fields"),
                                  [&](const Json& f) { return std::make_shared<ScriptField>(st_, f, name_); });
  }

 private:
  StatePtr st_;
  const Json& n_;
  std::string name_;
};

class ScriptQueryDef : public QueryDef {
 public:
  ScriptQueryDef(StatePtr st, const Json& n) : st_(std::move(st)), n_(n), name_(text_of(n, "name")) {}
  std::string Name() override { return st_->touch("QueryDef.Name", name_), name_; }
  std::string SQL() override { return st_->touch("QueryDef.SQL", name_), text_of(n_, "sql"); }

 private:
  StatePtr st_;
  const Json& n_;
  std::string name_;
};

class ScriptRelationField : public RelationField {
 public:
  ScriptRelationField(StatePtr st, const Json& n, const std::string& relation)
      : st_(std::move(st)), n_(n), id_(relation + "." + text_of(n, "name")) {}
  std::string Name() override { return st_->touch("RelationField.Name", id_), text_of(n_, "name"); }
  std::string ForeignName() override {
    return st_->touch("RelationField.ForeignName", id_), text_of(n_, "foreign_name");
  }

 private:
  StatePtr st_;
  const Json& n_;
  std::string id_;
};

class ScriptRelation : public Relation {
 public:
  ScriptRelation(StatePtr st, const Json& n) : st_(std::move(st)), n_(n), name_(text_of(n, "name")) {}
  std::string Name() override { return st_->touch("Relation.Name", name_), name_; }
  std::string Table() override { return st_->touch("Relation.Table", name_), text_of(n_, "table"); }
  std::string ForeignTable() override {
    return st_->touch("Relation.ForeignTable", name_), text_of(n_, "foreign_table");
  }
  std::shared_ptr<Collection<RelationField>> Fields() override {
    st_->touch("Relation.Fields", name_);
    return make_collection<RelationField>(st_, "RelationFields", name_, sub_list(n_, "fields"), [&](const Json& f) {
      return std::make_shared<ScriptRelationField>(st_, f, name_);
    });
  }

 private:
  StatePtr st_;
  const Json& n_;
  std::string name_;
};

class ScriptDatabase : public Database {
 public:
  explicit ScriptDatabase(StatePtr st) : st_(std::move(st)) {}
  std::shared_ptr<Collection<QueryDef>> QueryDefs() override {
    st_->touch("Database.QueryDefs");
    return make_collection<QueryDef>(st_, "QueryDefs", "", st_->list("queries"),
                                     [&](const Json& n) { return std::make_shared<ScriptQueryDef>(st_, n); });
  }
  std::shared_ptr<Collection<Relation>> Relations() override {
    st_->touch("Database.Relations");
    return make_collection<Relation>(st_, "Relations", "", st_->list("relations"),
                                     [&](const Json& n) { return std::make_shared<ScriptRelation>(st_, n); });
  }
  std::shared_ptr<Collection<TableDef>> TableDefs() override {
    st_->touch("Database.TableDefs");
    return make_collection<TableDef>(st_, "TableDefs", "", st_->list("tables"),
                                     [&](const Json& n) { return std::make_shared<ScriptTableDef>(st_, n); });
  }

 private:
  StatePtr st_;
};

// ---- VBE ----

std::vector<std::string> split_lines(const std::string& code) {
  std::vector<std::string> lines;
  if (code.empty()) return lines;
  size_t start = 0;
  while (start <= code.size()) {
    size_t nl = code.find('\n', start);
    if (nl == std::string::npos) {
      if (start < code.size()) lines.push_back(code.substr(start));
      break;
    }
    lines.push_back(code.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

class ScriptCodeModule : public VBCodeModule {
 public:
  ScriptCodeModule(StatePtr st, const Json& n, std::string name)
      : st_(std::move(st)), lines_(split_lines(text_of(n, "code"))), name_(std::move(name)) {}
  long long CountOfLines() override {
    return st_->touch("CodeModule.CountOfLines", name_), static_cast<long long>(lines_.size());
  }
  std::string Lines(long long start, long long count) override {
    st_->touch("CodeModule.Lines", name_);
    if (start < 1 || count < 0 || start - 1 + count > static_cast<long long>(lines_.size()))
      throw AutomationError("Invalid procedure call or argument");
    std::string out;
    for (long long i = start - 1; i < start - 1 + count; ++i) {
      if (i > start - 1) out += '\n';
      out += lines_[static_cast<size_t>(i)];
    }
    return out;
  }

 private:
  StatePtr st_;
  std::vector<std::string> lines_;
  std::string name_;
};

class ScriptComponent : public VBComponent {
 public:
  ScriptComponent(StatePtr st, const Json& n) : st_(std::move(st)), n_(n), name_(text_of(n, "name")) {}
  std::string Name() override { return st_->touch("VBComponent.Name", name_), name_; }
  long long Type() override { return st_->touch("VBComponent.Type", name_), int_of(n_, "type", 1); }
  std::shared_ptr<VBCodeModule> CodeModule() override {
    st_->touch("VBComponent.CodeModule", name_);
    return std::make_shared<ScriptCodeModule>(st_, n_, name_);
  }

 private:
  StatePtr st_;
  const Json& n_;
  std::string name_;
};

class ScriptVBProject : public VBProject {
 public:
  explicit ScriptVBProject(StatePtr st) : st_(std::move(st)) {}
  std::shared_ptr<Collection<VBComponent>> VBComponents() override {
    st_->touch("VBProject.VBComponents");
    return make_collection<VBComponent>(st_, "VBComponents", "", st_->list("modules"),
                                        [&](const Json& n) { return std::make_shared<ScriptComponent>(st_, n); });
  }

 private:
  StatePtr st_;
};

class ScriptVbe : public Vbe {
 public:
  explicit ScriptVbe(StatePtr st) : st_(std::move(st)) {}
  std::shared_ptr<VBProject> ActiveVBProject() override {
    st_->touch("VBE.ActiveVBProject");
    return std::make_shared<ScriptVBProject>(st_);
  }

 private:
  StatePtr st_;
};

// ---- CurrentProject, DoCmd, Forms ----

class ScriptAccessObject : public AccessObject {
 public:
  ScriptAccessObject(StatePtr st, std::string collection, std::string name)
      : st_(std::move(st)), collection_(std::move(collection)), name_(std::move(name)) {}
  std::string Name() override { return st_->touch(collection_ + ".Name", name_), name_; }

 private:
  StatePtr st_;
  std::string collection_, name_;
};

class ScriptProject : public AccessProject {
 public:
  explicit ScriptProject(StatePtr st) : st_(std::move(st)) {}
  std::shared_ptr<Collection<AccessObject>> AllForms() override { return all("AllForms", "forms"); }
  std::shared_ptr<Collection<AccessObject>> AllReports() override { return all("AllReports", "reports"); }
  std::shared_ptr<Collection<AccessObject>> AllMacros() override { return all("AllMacros", "macros"); }

 private:
  std::shared_ptr<Collection<AccessObject>> all(const std::string& member, const char* key) {
    st_->touch("CurrentProject." + member);
    return make_collection<AccessObject>(st_, member, "", st_->list(key), [&](const Json& n) {
      return std::make_shared<ScriptAccessObject>(st_, member, text_of(n, "name"));
    });
  }
  StatePtr st_;
};

class ScriptDoCmd : public DoCmdObject {
 public:
  explicit ScriptDoCmd(StatePtr st) : st_(std::move(st)) {}
  void OpenForm(const std::string& name, long long view) override {
    st_->touch("DoCmd.OpenForm", name);
    if (!find_named(st_->list("forms"), name))
      throw AutomationError("The form name '" + name +
                            "' is misspelled or refers to a form that doesn't exist.");
    (void)view;
    st_->open_forms.insert(name);
  }
  void Close(long long object_type, const std::string& name) override {
    st_->touch("DoCmd.Close", name);
    if (object_type == ACOBJECT_TYPE_FORM) st_->open_forms.erase(name);
  }

 private:
  StatePtr st_;
};

class ScriptControl : public Control {
 public:
  ScriptControl(StatePtr st, const Json& n, const std::string& form)
      : st_(std::move(st)), n_(n), id_(form + "." + text_of(n, "name")) {}
  std::string Name() override { return st_->touch("Control.Name", id_), text_of(n_, "name"); }
  long long ControlType() override { return st_->touch("Control.ControlType", id_), int_of(n_, "type", 109); }
  std::string ControlSource() override {
    st_->touch("Control.ControlSource", id_);
    // Labels, buttons, lines... have no ControlSource property at all.
    if (!n_.contains("source")) throw AutomationError("Object doesn't support this property or method");
    return text_of(n_, "source");
  }

 private:
  StatePtr st_;
  const Json& n_;
  std::string id_;
};

class ScriptForm : public Form {
 public:
  ScriptForm(StatePtr st, const Json& n, std::string name) : st_(std::move(st)), n_(n), name_(std::move(name)) {}
  std::string RecordSource() override { return st_->touch("Form.RecordSource", name_), text_of(n_, "record_source"); }
  std::shared_ptr<Collection<Control>> Controls() override {
    st_->touch("Form.Controls", name_);
    return make_collection<Control>(st_, "Controls", name_, sub_list(n_, "controls"),
                                    [&](const Json& c) { return std::make_shared<ScriptControl>(st_, c, name_); });
  }

 private:
  StatePtr st_;
  const Json& n_;
  std::string name_;
};

// ---- SaveAsText bytes ----

void append_utf16(std::string& out, char32_t cp, bool big_endian) {
  auto unit = [&](unsigned u) {
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>((u >> 8) & 0xFF);
    if (big_endian) {
      out += hi;
      out += lo;
    } else {
      out += lo;
      out += hi;
    }
  };
  if (cp >= 0x10000) {
    cp -= 0x10000;
    unit(0xD800 + static_cast<unsigned>(cp >> 10));
    unit(0xDC00 + static_cast<unsigned>(cp & 0x3FF));
  } else {
    unit(static_cast<unsigned>(cp));
  }
}

std::string to_utf16(const std::string& utf8, bool big_endian) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = c;
    size_t len = 1;
    if (c >= 0xF0) {
      cp = c & 0x07, len = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F, len = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F, len = 2;
    }
    for (size_t k = 1; k < len && i + k < utf8.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    append_utf16(out, cp, big_endian);
    i += len;
  }
  return out;
}

std::string from_hex(const std::string& hex) {
  std::string out;
  std::string digits;
  for (char c : hex)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  if (digits.size() % 2) throw std::runtime_error("savetext_hex : nombre impair de chiffres");
  for (size_t i = 0; i < digits.size(); i += 2) out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return out;
}

// The bytes SaveAsText writes for a scripted object: "savetext_hex" as given,
// else its text in "savetext_encoding" (UTF-16LE with a mark by default, as
// Access writes it).
std::string savetext_bytes(const Json& node, const std::string& text) {
  if (node.contains("savetext_hex")) return from_hex(text_of(node, "savetext_hex"));
  const std::string enc = node.value("savetext_encoding", std::string("utf-16le-bom"));
  if (enc == "utf-16le-bom") return "\xFF\xFE" + to_utf16(text, false);
  if (enc == "utf-16le") return to_utf16(text, false);
  if (enc == "utf-16be-bom") return "\xFE\xFF" + to_utf16(text, true);
  if (enc == "utf-8") return text;
  if (enc == "utf-8-bom") return "\xEF\xBB\xBF" + text;
  throw std::runtime_error("savetext_encoding inconnu : " + enc);
}

// ---- Application ----

class ScriptApplication : public Application {
 public:
  explicit ScriptApplication(StatePtr st) : st_(std::move(st)) {}
  void SetVisible(bool) override { st_->touch("Application.Visible"); }
  void SetAutomationSecurity(long long) override { st_->touch("Application.AutomationSecurity"); }
  void OpenCurrentDatabase(const std::string& path, const std::string& password) override {
    st_->touch("Application.OpenCurrentDatabase", platform::path_from_utf8(path).filename().string());
    if (!st_->has_script) throw AutomationError("Could not find file '" + path + "'.");
    const auto expected = st_->script.find("password");
    if (expected != st_->script.end() && expected->is_string() && expected->get<std::string>() != password)
      throw AutomationError("Not a valid password.");
    st_->opened = true;
  }
  std::shared_ptr<Database> CurrentDb() override {
    st_->touch("Application.CurrentDb");
    require_open();
    return std::make_shared<ScriptDatabase>(st_);
  }
  void SaveAsText(long long object_type, const std::string& name, const std::string& path) override {
    st_->touch("Application.SaveAsText", name,
               "Application.SaveAsText(" + std::to_string(object_type) + ", " + name + ", " + path + ")");
    require_open();
    const char* key = object_type == ACOBJECT_TYPE_QUERY   ? "queries"
                      : object_type == ACOBJECT_TYPE_MACRO ? "macros"
                      : object_type == ACOBJECT_TYPE_FORM  ? "forms"
                                                           : nullptr;
    const Json* node = key ? find_named(st_->list(key), name) : nullptr;
    if (!node) throw AutomationError("Microsoft Access can't find the object '" + name + "'.");
    std::string text;
    if (node->contains("savetext"))
      text = text_of(*node, "savetext");
    else if (object_type == ACOBJECT_TYPE_QUERY)
      text = "dbMemo \"SQL\" =\"" + text_of(*node, "sql") + "\"\r\n";
    else
      text = text_of(*node, "text");
    const std::string bytes = savetext_bytes(*node, text);
    std::ofstream f(platform::path_from_utf8(path), std::ios::binary);
    if (!f) throw OsError("Impossible d'ecrire le fichier '" + path + "'");
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw OsError("Impossible d'ecrire le fichier '" + path + "'");
  }
  void CloseCurrentDatabase() override {
    st_->touch("Application.CloseCurrentDatabase");
    st_->opened = false;
    st_->open_forms.clear();
  }
  void Quit() override { st_->touch("Application.Quit"); }
  std::shared_ptr<Vbe> VBE() override {
    st_->touch("Application.VBE");
    require_open();
    return std::make_shared<ScriptVbe>(st_);
  }
  std::shared_ptr<AccessProject> CurrentProject() override {
    st_->touch("Application.CurrentProject");
    require_open();
    return std::make_shared<ScriptProject>(st_);
  }
  std::shared_ptr<DoCmdObject> DoCmd() override {
    st_->touch("Application.DoCmd");
    return std::make_shared<ScriptDoCmd>(st_);
  }
  std::shared_ptr<Form> Forms(const std::string& name) override {
    st_->touch("Application.Forms", name);
    const Json* node = find_named(st_->list("forms"), name);
    if (!node || !st_->open_forms.count(name))
      throw AutomationError("Microsoft Access can't find the form '" + name +
                            "' referred to in a macro expression or Visual Basic code.");
    return std::make_shared<ScriptForm>(st_, *node, name);
  }

 private:
  void require_open() {
    if (!st_->opened) throw AutomationError("There is no current database.");
  }
  StatePtr st_;
};

Json load_script(const std::string& path) {
  std::ifstream f(platform::path_from_utf8(path), std::ios::binary);
  if (!f) throw std::runtime_error("Script introuvable : " + path);
  std::stringstream ss;
  ss << f.rdbuf();
  try {
    Json script = parse_json(ss.str());
    if (!script.is_object()) throw std::runtime_error("un objet JSON est attendu");
    return script;
  } catch (const std::exception& e) {
    throw std::runtime_error("Script invalide " + path + " : " + e.what());
  }
}

// The folder of scripts the schema half reads: TARNWICK_SCHEMA_READER=
// scripted:<folder> (whichever Access backend reads the objects), else that
// of a scripted Access backend.
std::optional<std::string> scripted_folder() {
  const std::string prefix = "scripted:";
  const char* schema = std::getenv("TARNWICK_SCHEMA_READER");
  if (schema && std::string(schema).compare(0, prefix.size(), prefix) == 0) return std::string(schema + prefix.size());
  const std::string setting = backend_setting();
  if (setting.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return setting.substr(prefix.size());
}

const BackendRegistration registration("scripted", [](const std::string& folder) -> std::unique_ptr<AccessBackend> {
  if (folder.empty())
    throw std::runtime_error("TARNWICK_ACCESS_BACKEND=scripted:<dossier> : le dossier des scripts manque");
  return ScriptedBackend::from_folder(folder);
});

}  // namespace

void link_scripted_backend() {}

std::string scripted_script_path(const std::string& folder, const std::string& db_path) {
  return (platform::path_from_utf8(folder) / (platform::path_from_utf8(db_path).filename().string() + ".json")).string();
}

std::unique_ptr<ScriptedBackend> ScriptedBackend::from_folder(const std::string& folder) {
  std::unique_ptr<ScriptedBackend> b(new ScriptedBackend());
  b->folder_ = folder;
  return b;
}

ScriptedBackend::ScriptedBackend(Json script) : script_(std::move(script)) {}

std::shared_ptr<Application> ScriptedBackend::launch(const LaunchContext& context) {
  auto st = std::make_shared<ScriptState>();
  st->delay = delay_;
  if (script_) {
    st->script = *script_;
    st->has_script = true;
  } else {
    st->script_path = scripted_script_path(folder_, context.db_path);
    if (fs::exists(platform::path_from_utf8(st->script_path))) {
      st->script = load_script(st->script_path);
      st->has_script = true;
    }
  }
  last_ = st;
  st->touch("Application.launch");
  return std::make_shared<ScriptApplication>(st);
}

std::vector<std::string> ScriptedBackend::calls() const { return last_ ? last_->log : std::vector<std::string>{}; }

std::vector<std::string> ScriptedBackend::open_forms() const {
  if (!last_) return {};
  return {last_->open_forms.begin(), last_->open_forms.end()};
}

SchemaExtractResult schema_result_from_script(const Json& script) {
  SchemaExtractResult r;
  auto it = script.find("schema");
  if (it == script.end() || !it->is_object()) return r;
  const Json& s = *it;
  for (const Json& t : sub_list(s, "tables")) r.tables.push_back(t.get<std::string>());
  const Json empty = Json::object();
  const Json& columns = s.contains("columns") ? s["columns"] : empty;
  const Json& indexes = s.contains("indexes") ? s["indexes"] : empty;
  const Json& counts = s.contains("row_counts") ? s["row_counts"] : empty;
  for (const std::string& t : r.tables) {
    auto& cols = r.columns[t];
    if (columns.contains(t))
      for (const Json& c : columns[t]) {
        SchemaColumn col;
        col.name = text_of(c, "name");
        col.type = text_of(c, "type");
        if (c.contains("size") && !c["size"].is_null()) col.size = c["size"].get<long long>();
        if (c.contains("nullable") && !c["nullable"].is_null()) col.nullable = c["nullable"].get<bool>();
        col.ordinal = int_of(c, "ordinal", static_cast<long long>(cols.size()) + 1);
        cols.push_back(col);
      }
    auto& idx = r.indexes[t];
    if (indexes.contains(t))
      for (const Json& i : indexes[t]) idx.push_back({text_of(i, "name"), text_of(i, "column"), i.value("unique", false), std::nullopt});
    auto& count = r.row_counts[t];
    if (counts.contains(t) && counts[t].is_number()) count = counts[t].get<long long>();
  }
  for (const Json& e : sub_list(s, "errors")) {
    ExtractError err{text_of(e, "kind"), text_of(e, "message"), std::nullopt, std::nullopt};
    if (e.contains("name")) err.name = text_of(e, "name");
    if (e.contains("table")) err.table = text_of(e, "table");
    r.errors.push_back(std::move(err));
  }
  if (s.contains("schema_time_s") && s["schema_time_s"].is_number()) r.schema_time_s = s["schema_time_s"].get<double>();
  return r;
}

std::optional<SchemaExtractResult> scripted_schema_result(const std::string& db_path) {
  const auto folder = scripted_folder();
  if (!folder) return std::nullopt;
  const std::string path = scripted_script_path(*folder, db_path);
  if (!fs::exists(platform::path_from_utf8(path))) {
    SchemaExtractResult r;
    r.errors.push_back({"open_failed_all_encodings", "Script introuvable : " + path, std::nullopt, std::nullopt});
    return r;
  }
  return schema_result_from_script(load_script(path));
}

}  // namespace tarnwick::access
