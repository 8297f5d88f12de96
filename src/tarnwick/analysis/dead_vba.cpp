// Dead VBA: procedures declared in a module and named nowhere else.
//
// Modules are read by logical line (lineage/vba_lines): a declaration is the
// code part of a line that starts with Sub or Function; the code parts, with
// each declared name taken out of its own declaration, and the string
// literals (where Application.Run, Eval and assigned event properties name
// procedures) are the uses; comments are not. The callers outside the modules
// (designs, macros, queries, ribbons) are added as text. The lower-cased
// whole is tokenised once into maximal word runs; a declared name is used
// when one of its runs is, so the cost is linear in the size of the code.
#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "tarnwick/analysis/detectors.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/regex.hpp"
#include "tarnwick/lineage/vba_lines.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/common/text.hpp"

namespace tarnwick::analysis {

namespace {

// On the code part of one logical line.
const Regex& decl_re() {
  static const Regex re(R"(^\s*(?:Public\s+|Private\s+|Friend\s+)?(?:Static\s+)?(Sub|Function)\s+(\w+))",
                        Regex::CASELESS);
  return re;
}

// The events Access raises on a form, a report, a section or a control,
// as they end an event procedure's name (<object>_<event>). Paint is left
// to the designs: only Access 2010 and later raise it, and their designs
// say which sections call it (OnPaint).
constexpr const char* EVENT_SUFFIXES =
    "Click|DblClick|MouseDown|MouseUp|MouseMove|KeyDown|KeyUp|KeyPress|GotFocus|LostFocus|BeforeUpdate|AfterUpdate|"
    "BeforeInsert|AfterInsert|BeforeDelConfirm|AfterDelConfirm|Current|Open|Close|Load|Unload|Activate|Deactivate|"
    "Resize|Timer|Error|NoData|Page|Retreat|Format|Print|Change|Updated|Enter|Exit|BeforeRender|AfterRender|"
    "OnConnect|OnDisconnect|NotInList|Dirty|Undo|MouseWheel|Filter|ApplyFilter|Delete|BeforeQuery|Query|DataChange|"
    "DataSetChange|PivotTableChange|SelectionChange|ViewChange|CommandBeforeExecute|CommandChecked|CommandEnabled|"
    "CommandExecute|AfterFinalRender|AfterLayout|BeforeScreenTip";

// Procedures Access calls itself: the form's or report's own events, a
// class's, and <object>_<event>.
const Regex& event_re() {
  static const Regex re(std::string("^(Form_|Report_|Class_Initialize|Class_Terminate|.*_(") + EVENT_SUFFIXES + ")$)",
                        Regex::CASELESS);
  return re;
}

// The object of <object>_<event> (group 1), for an object of a design.
const Regex& event_object_re() {
  static const Regex re(std::string("^(.+)_(") + EVENT_SUFFIXES + ")$", Regex::CASELESS);
  return re;
}

// Sections Access names itself: a section without event properties is not
// kept by the scan, so its name is known by these.
const Regex& section_name_re() {
  static const Regex re(
      R"(^(Detail|FormHeader|FormFooter|PageHeader|PageFooter|PageHeaderSection|PageFooterSection|ReportHeader|)"
      R"(ReportFooter|GroupHeader\d+|GroupFooter\d+)$)",
      Regex::CASELESS);
  return re;
}

// The end of a procedure's body, at the start of the code or after a ':'.
const Regex& end_re() {
  static const Regex re(R"((?:^|:)\s*End\s+(?:Sub|Function|Property)\b)", Regex::CASELESS);
  return re;
}

// The noun of a declaration in the findings' texts, by its keyword.
struct DeclNoun {
  const char* keyword;
  const char* noun;
};
constexpr DeclNoun DECL_NOUNS[] = {{"sub", "La procedure"}, {"function", "La fonction"}};

std::string decl_noun(const std::string& keyword) {
  const std::string k = tarnwick::ascii_lower(keyword);
  for (const auto& d : DECL_NOUNS)
    if (k == d.keyword) return d.noun;
  return "La procedure";
}

// Variables whose events the module handles: Dim/Private/Public WithEvents v As ...
const Regex& withevents_re() {
  static const Regex re(R"(^\s*(?:Public\s+|Private\s+|Dim\s+)WithEvents\s+(\w+))", Regex::CASELESS);
  return re;
}

// Interfaces a class implements: Implements I. Its I_<member> procedures are
// called through the interface (Dim x As I: x.Member).
const Regex& implements_re() {
  static const Regex re(R"(^\s*Implements\s+(\w+)\s*$)", Regex::CASELESS);
  return re;
}

std::string lower_text(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return to_lower_utf8(s);
  return tarnwick::ascii_lower(s);
}

bool all_word(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (!tarnwick::is_word_cp(utf8_next(s, i))) return false;
  return !s.empty();
}

// Word index keyed by lower-cased name, looked up by string_view without
// building a string per word of the text.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using UseMap = std::unordered_map<std::string, bool, NameHash, std::equal_to<>>;

struct Module {
  std::int64_t id;
  std::string name, content, source;
  std::int64_t source_id = 0;
};

struct Decl {
  size_t module;
  std::string keyword, name, lowered;
};

// What calls procedures in one database besides its modules' code: text
// searched for whole words, and procedures named for one module (lower-cased
// module name -> lower-cased procedure names).
struct Callers {
  std::string text;
  std::unordered_map<std::string, std::unordered_set<std::string>> procedures;
  // The objects of each design read (lower-cased module name -> the VBA
  // names, lower-cased, of the form or report itself, its controls and
  // its sections with event properties).
  std::unordered_map<std::string, std::unordered_set<std::string>> designs;
};
using CallerMap = std::unordered_map<std::int64_t, Callers>;

std::vector<Finding> dead_in_database(const std::vector<Module>& modules, const Callers& callers);

// Callers of procedures other than the modules themselves: where Access
// or the application names a procedure. One row per place, each giving
// what it calls per database.
struct CallerRule {
  const char* what;
  void (*collect)(sql::Db& db, CallerMap& callers);
};

void append_rows(sql::Db& db, const char* sql, CallerMap& callers) {
  auto st = db.prepare(sql);
  while (st.step()) {
    std::string& t = callers[st.int64(0)].text;
    t += '\n';
    t += tarnwick::valid_utf8(st.text(1));
  }
}

// The values of the callback attributes of ribbon XML (onAction, onLoad,
// loadImage, getEnabled, getLabel, ...): each names a public procedure.
void ribbon_callbacks(std::string_view xml, std::string& out) {
  static const Regex attribute(R"re(\b(on[A-Za-z]+|get[A-Za-z]+|loadImage)\s*=\s*("([^"]*)"|'([^']*)'))re");
  for (const auto& m : attribute.find_all(xml)) {
    std::string value = m.str(3).empty() ? m.str(4) : m.str(3);
    out += '\n';
    out += value;
  }
}

Json parse_json_or_null(const std::string& text) {
  if (text.empty()) return Json();
  try {
    return parse_json(text);
  } catch (const std::exception&) {
    return Json();
  }
}

// The name VBA gives an object in a procedure name: each character that is
// not a letter, digit or '_' becomes '_' ("Sales Reports" -> Sales_Reports).
std::string vba_object_name(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const size_t start = i;
    const char32_t cp = utf8_next(name, i);
    if (tarnwick::is_word_cp(cp)) out.append(name.substr(start, i - start));
    else out += '_';
  }
  return out;
}

// "[Event Procedure]" in an event property: Access calls <object>_<event>
// of the form's or report's own module (OnClick of cmdOK: Form_X.cmdOK_Click;
// OnFormat of a section: Report_X.Detail_Format; OnOpen of the form itself:
// Form_X.Form_Open). Also gives the objects of each design read.
void event_procedures(sql::Db& db, CallerMap& callers) {
  auto st = db.prepare(
      "SELECT source_id, kind, name, properties, content FROM objects WHERE kind IN ('form', 'report') ORDER BY id");
  while (st.step()) {
    const std::string kind = st.text(1);
    const std::string self = kind == "form" ? "Form" : "Report";
    const std::string module = lower_text(self + "_" + tarnwick::valid_utf8(st.text(2)));
    Callers& c = callers[st.int64(0)];
    auto& procs = c.procedures[module];
    std::unordered_set<std::string>* objects = nullptr;
    auto add = [&](const std::string& object, const Json& events) {
      if (objects) objects->insert(lower_text(vba_object_name(object)));
      if (!events.is_object()) return;
      for (auto it = events.begin(); it != events.end(); ++it) {
        if (!it->is_string() || lower_text(tarnwick::strip(it->get<std::string>())) != "[event procedure]") continue;
        std::string event = it.key();
        if (event.size() > 2 && event.compare(0, 2, "On") == 0) event.erase(0, 2);
        procs.insert(lower_text(vba_object_name(object) + "_" + event));
      }
    };
    const Json props = parse_json_or_null(tarnwick::valid_utf8(st.text(3)));
    const Json controls = parse_json_or_null(tarnwick::valid_utf8(st.text(4)));
    if (controls.is_array()) objects = &c.designs[module];  // a design read: its objects are known
    if (props.is_object()) {
      add(self, props.contains("events") ? props["events"] : Json());
      if (auto secs = props.find("sections"); secs != props.end() && secs->is_array())
        for (const Json& sec : *secs)
          if (sec.is_object() && sec.contains("name") && sec["name"].is_string() && sec.contains("events"))
            add(sec["name"].get<std::string>(), sec["events"]);
    }
    if (controls.is_array())
      for (const Json& ctl : controls)
        if (ctl.is_object() && ctl.contains("name") && ctl["name"].is_string())
          add(ctl["name"].get<std::string>(), ctl.contains("events") ? ctl["events"] : Json());
  }
}

const CallerRule CALLER_RULES[] = {
    // Code, SQL and designs: calls, expressions (=MyFunction() in a control
    // source or an event property of a control), RunCode arguments of macros.
    {"content",
     [](sql::Db& db, CallerMap& callers) {
       append_rows(db,
                   "SELECT source_id, content FROM objects WHERE kind IN ('form', 'report', 'macro', 'query') "
                   "AND content IS NOT NULL AND TRIM(content) != '' ORDER BY id",
                   callers);
     }},
    // Form and report properties: the event properties of the form or
    // report and its sections (=Fn()).
    {"properties",
     [](sql::Db& db, CallerMap& callers) {
       append_rows(db,
                   "SELECT source_id, properties FROM objects WHERE kind IN ('form', 'report') "
                   "AND properties IS NOT NULL ORDER BY id",
                   callers);
     }},
    // "[Event Procedure]": the event procedures of the object's own module.
    {"event_procedure", event_procedures},
    // Ribbon callbacks (USysRibbons, kept in the source's properties).
    {"ribbon",
     [](sql::Db& db, CallerMap& callers) {
       if (!db.table_exists("source_properties")) return;
       auto st = db.prepare(
           "SELECT p.source_id, r.value FROM source_properties p, json_each(p.properties, '$.ribbon_xml') r "
           "WHERE json_valid(p.properties) AND json_type(p.properties, '$.ribbon_xml') = 'array'");
       while (st.step()) ribbon_callbacks(tarnwick::valid_utf8(st.text(1)), callers[st.int64(0)].text);
     }},
    // Menus and toolbars (MSysCmdbars): the =Fn() a control runs, kept in
    // the source's properties.
    {"command_bar",
     [](sql::Db& db, CallerMap& callers) {
       if (!db.table_exists("source_properties")) return;
       append_rows(db,
                   "SELECT p.source_id, a.value FROM source_properties p, "
                   "json_each(p.properties, '$.command_bar_actions') a "
                   "WHERE json_valid(p.properties) AND json_type(p.properties, '$.command_bar_actions') = 'array' "
                   "AND a.type = 'text'",
                   callers);
     }},
};

}  // namespace

// Procedures are looked for in their own database only: a name in another
// database of the estate calls nothing here.
std::vector<Finding> detect_dead_vba(sql::Db& db) {
  std::vector<Module> all_modules;
  {
    auto st = db.prepare(
        "SELECT o.id, o.name, o.content, COALESCE(s.display_name, ''), o.source_id FROM objects o "
        "LEFT JOIN sources s ON s.id = o.source_id "
        "WHERE o.kind = 'module' AND o.content IS NOT NULL AND TRIM(o.content) != '' ORDER BY o.id");
    while (st.step())
      all_modules.push_back({st.int64(0), st.text(1), tarnwick::valid_utf8(st.text(2)), st.text(3), st.int64(4)});
  }
  if (all_modules.empty()) return {};
  CallerMap callers;
  for (const auto& rule : CALLER_RULES) rule.collect(db, callers);

  std::map<std::int64_t, std::vector<Module>> by_source;
  for (auto& m : all_modules) by_source[m.source_id].push_back(std::move(m));
  std::vector<Finding> out;
  for (auto& [source, modules] : by_source) {
    auto found = dead_in_database(modules, callers[source]);
    std::move(found.begin(), found.end(), std::back_inserter(out));
  }
  std::stable_sort(out.begin(), out.end(), [](const Finding& a, const Finding& b) { return a.object_id < b.object_id; });
  return out;
}

namespace {

// `code` with every word run equal to `lowered` (a lower-cased name)
// blanked out, unless qualified (modOther.Fn names another module's).
void blank_word(std::string& code, std::string_view lowered) {
  for (size_t i = 0; i < code.size();) {
    size_t j = i;
    if (!tarnwick::is_word_cp(utf8_next(code, j))) {
      i = j;
      continue;
    }
    const size_t start = i;
    i = j;
    while (i < code.size()) {
      size_t k = i;
      if (!tarnwick::is_word_cp(utf8_next(code, k))) break;
      i = k;
    }
    if (i - start >= lowered.size() && (start == 0 || code[start - 1] != '.') &&
        lower_text(std::string_view(code).substr(start, i - start)) == lowered)
      code.replace(start, i - start, i - start, ' ');
  }
}

std::vector<Finding> dead_in_database(const std::vector<Module>& modules, const Callers& callers) {
  // Declarations outside the event procedures that Access calls itself, and
  // the text of the uses: code parts with each declaration's own name taken
  // out, literals, then the callers.
  std::vector<Decl> decls;
  UseMap names;  // lowered declared name -> used
  std::string text;
  for (size_t mi = 0; mi < modules.size(); ++mi) {
    std::vector<lineage::VbaLine> lines;
    lineage::walk_vba(modules[mi].content, [&](const lineage::VbaLine& l) { lines.push_back(l); });
    // <variable>_<event> of a WithEvents variable is called by the object
    // that raises the event, <interface>_<member> through the interface.
    std::vector<std::string> handler_prefixes;
    for (const auto& l : lines) {
      if (auto w = withevents_re().search(l.code)) handler_prefixes.push_back(lower_text(w->str(1)) + "_");
      if (auto i = implements_re().search(l.code)) handler_prefixes.push_back(lower_text(i->str(1)) + "_");
    }
    // The procedure whose body the line is in: its own name there (Fn = ...
    // assigning a Function's value, or a recursive call) calls nothing.
    std::string body_of;
    for (const auto& l : lines) {
      std::string code = l.code;
      if (auto m = decl_re().search(code)) {
        body_of.clear();
        std::string name = m->str(2);
        code.replace(m->begin(2), name.size(), name.size(), ' ');
        const std::string lowered = lower_text(name);
        bool handler = event_re().test(name);
        // In a form's or report's module whose design was read, the object
        // of <object>_<event> must be the form or report, one of its
        // controls or one of its sections: the handler of a control deleted
        // since is called by nothing.
        if (auto d = callers.designs.find(lower_text(modules[mi].name)); handler && d != callers.designs.end())
          if (auto e = event_object_re().search(name))
            if (!d->second.count(lower_text(e->str(1))) && !section_name_re().test(e->str(1))) handler = false;
        for (const auto& prefix : handler_prefixes)
          if (lowered.size() > prefix.size() && lowered.compare(0, prefix.size(), prefix) == 0) handler = true;
        if (!handler) {
          names.emplace(lowered, false);
          decls.push_back({mi, m->str(1), std::move(name), lowered});
        }
        body_of = lowered;
      }
      if (!body_of.empty()) blank_word(code, body_of);
      if (end_re().test(code)) body_of.clear();
      text += '\n';
      text += code;
      for (const auto& lit : l.literals) {
        text += '\n';
        text += lit;
      }
    }
  }
  if (decls.empty()) return {};
  text += callers.text;
  text = lower_text(text);

  // Whole-word occurrences: word runs of the text equal to a declared name.
  for (size_t i = 0; i < text.size();) {
    size_t j = i;
    if (!tarnwick::is_word_cp(utf8_next(text, j))) {
      i = j;
      continue;
    }
    size_t start = i;
    i = j;
    while (i < text.size()) {
      size_t k = i;
      if (!tarnwick::is_word_cp(utf8_next(text, k))) break;
      i = k;
    }
    auto it = names.find(std::string_view(text.data() + start, i - start));
    if (it != names.end()) it->second = true;
  }
  // Names whose lower-cased form is not a single word run (rare case-mapping
  // effects) are searched literally with word boundaries.
  for (auto& [name, used] : names) {
    if (used || all_word(name)) continue;
    for (size_t at = text.find(name); at != std::string::npos && !used; at = text.find(name, at + 1)) {
      size_t before = tarnwick::back_chars(text, at, 1), after = at + name.size();
      size_t k = before;
      bool left = at == 0 || !tarnwick::is_word_cp(utf8_next(text, k));
      k = after;
      bool right = after >= text.size() || !tarnwick::is_word_cp(utf8_next(text, k));
      used = left && right;
    }
  }

  std::vector<Finding> out;
  for (const auto& d : decls) {
    if (names[d.lowered]) continue;
    const Module& m = modules[d.module];
    if (auto scoped = callers.procedures.find(lower_text(m.name)); scoped != callers.procedures.end() && scoped->second.count(d.lowered))
      continue;
    out.push_back({"dead_vba", "info", m.id, m.name, "module", "VBA non appele : " + d.name + " (" + d.keyword + ")",
                   "Module : " + m.name + " (" + m.source + "). " + decl_noun(d.keyword) + " '" + d.name +
                       "' est declaree mais n'est appelee dans aucun module, formulaire, etat, macro ou requete.",
                   std::to_string(m.id)});
  }
  return out;
}

}  // namespace

}  // namespace tarnwick::analysis
