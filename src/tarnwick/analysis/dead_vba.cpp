// Dead VBA: procedures declared in a module and named nowhere else.
//
// The lower-cased search text (all modules, forms, reports, macros and
// queries) is tokenised once into maximal word runs; each run that equals a
// declared name is an occurrence of that name as a whole word. Each
// occurrence is then tested against the declaration window (from the start
// of its line to 50 characters after it), so the cost is linear in the size
// of the code plus the number of occurrences.
#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "tarnwick/analysis/detectors.hpp"
#include "tarnwick/common/regex.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/common/text.hpp"

namespace tarnwick::analysis {

namespace {

const Regex& decl_re() {
  static const Regex re(R"(^\s*(?:Public\s+|Private\s+)?(?:Static\s+)?(Sub|Function)\s+(\w+))",
                        Regex::CASELESS | Regex::MULTILINE);
  return re;
}

const Regex& event_re() {
  static const Regex re(
      R"(^(Form_|Report_|.*_Click$|.*_DblClick$|.*_MouseDown$|.*_MouseUp$|.*_MouseMove$|.*_KeyDown$|.*_KeyUp$|)"
      R"(.*_KeyPress$|.*_GotFocus$|.*_LostFocus$|.*_BeforeUpdate$|.*_AfterUpdate$|.*_BeforeInsert$|.*_AfterInsert$|)"
      R"(.*_BeforeDelConfirm$|.*_AfterDelConfirm$|.*_Current$|.*_Open$|.*_Close$|.*_Load$|.*_Unload$|.*_Activate$|)"
      R"(.*_Deactivate$|.*_Resize$|.*_Timer$|.*_Error$|.*_NoData$|.*_Page$|.*_Retreat$|.*_Format$|.*_Print$|)"
      R"(.*_Change$|.*_Updated$|.*_Enter$|.*_Exit$|.*_BeforeRender$|.*_AfterRender$|.*_OnConnect$|)"
      R"(.*_OnDisconnect$|Class_Initialize|Class_Terminate))",
      Regex::CASELESS);
  return re;
}

// Variables whose events the module handles: Dim/Private/Public WithEvents v As ...
const Regex& withevents_re() {
  static const Regex re(R"(^\s*(?:Public\s+|Private\s+|Dim\s+)WithEvents\s+(\w+))", Regex::CASELESS | Regex::MULTILINE);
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

// True when `window` holds "sub" or "function", white space, then `name`.
bool declares(std::string_view window, std::string_view name) {
  for (std::string_view kw : {std::string_view("sub"), std::string_view("function")}) {
    for (size_t at = window.find(kw); at != std::string_view::npos; at = window.find(kw, at + 1)) {
      size_t i = at + kw.size(), spaces = 0;
      while (i < window.size()) {
        size_t j = i;
        if (!is_space_cp(utf8_next(window, j))) break;
        i = j;
        ++spaces;
      }
      if (spaces > 0 && window.substr(i).substr(0, name.size()) == name) return true;
    }
  }
  return false;
}

// Word index keyed by lower-cased name, looked up by string_view without
// building a string per word of the text.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using OccurrenceMap =
    std::unordered_map<std::string, std::vector<std::pair<size_t, size_t>>, NameHash, std::equal_to<>>;

struct Module {
  std::int64_t id;
  std::string name, content, source;
  std::int64_t source_id = 0;
};

struct Decl {
  size_t module;
  std::string keyword, name, lowered;
};

std::vector<Finding> dead_in_database(const std::vector<Module>& modules, const std::string& callers);


// Callers of procedures other than the modules themselves: where Access
// or the application names a procedure. One row per place, each giving
// (database, text) pairs; the text is searched for whole words.
struct CallerRule {
  const char* what;
  void (*collect)(sql::Db& db, std::unordered_map<std::int64_t, std::string>& text);
};

void append_rows(sql::Db& db, const char* sql, std::unordered_map<std::int64_t, std::string>& text) {
  auto st = db.prepare(sql);
  while (st.step()) {
    std::string& t = text[st.int64(0)];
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

const CallerRule CALLER_RULES[] = {
    // Code, SQL and designs: calls, expressions (=MyFunction() in a control
    // source), RunCode arguments of macros.
    {"content",
     [](sql::Db& db, std::unordered_map<std::int64_t, std::string>& text) {
       append_rows(db,
                   "SELECT source_id, content FROM objects WHERE kind IN ('form', 'report', 'macro', 'query') "
                   "AND content IS NOT NULL AND TRIM(content) != '' ORDER BY id",
                   text);
     }},
    // Form and report properties: event properties and expressions (=Fn()).
    {"properties",
     [](sql::Db& db, std::unordered_map<std::int64_t, std::string>& text) {
       append_rows(db,
                   "SELECT source_id, properties FROM objects WHERE kind IN ('form', 'report') "
                   "AND properties IS NOT NULL ORDER BY id",
                   text);
     }},
    // Ribbon callbacks (USysRibbons, kept in the source's properties).
    {"ribbon",
     [](sql::Db& db, std::unordered_map<std::int64_t, std::string>& text) {
       if (!db.table_exists("source_properties")) return;
       auto st = db.prepare(
           "SELECT p.source_id, r.value FROM source_properties p, json_each(p.properties, '$.ribbon_xml') r "
           "WHERE json_valid(p.properties) AND json_type(p.properties, '$.ribbon_xml') = 'array'");
       while (st.step()) ribbon_callbacks(tarnwick::valid_utf8(st.text(1)), text[st.int64(0)]);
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
  std::unordered_map<std::int64_t, std::string> callers;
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

std::vector<Finding> dead_in_database(const std::vector<Module>& modules, const std::string& callers) {
  std::string text;
  for (const auto& m : modules) {
    text += '\n';
    text += m.content;
  }
  text += callers;
  text = lower_text(text);

  // Declarations outside the event procedures that Access calls itself.
  std::vector<Decl> decls;
  OccurrenceMap occurrences;  // lowered name -> spans
  for (size_t mi = 0; mi < modules.size(); ++mi) {
    // <variable>_<event> of a WithEvents variable is called by the object that raises the event.
    std::vector<std::string> handler_prefixes;
    for (const auto& w : withevents_re().find_all(modules[mi].content))
      handler_prefixes.push_back(lower_text(w.str(1)) + "_");
    for (const auto& m : decl_re().find_all(modules[mi].content)) {
      std::string name = m.str(2);
      if (event_re().test(name)) continue;
      if (!handler_prefixes.empty()) {
        const std::string lowered = lower_text(name);
        bool handler = false;
        for (const auto& prefix : handler_prefixes)
          if (lowered.size() > prefix.size() && lowered.compare(0, prefix.size(), prefix) == 0) handler = true;
        if (handler) continue;
      }
      std::string lowered = lower_text(name);
      occurrences.emplace(lowered, std::vector<std::pair<size_t, size_t>>{});
      decls.push_back({mi, m.str(1), std::move(name), std::move(lowered)});
    }
  }
  if (decls.empty()) return {};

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
    auto it = occurrences.find(std::string_view(text.data() + start, i - start));
    if (it != occurrences.end()) it->second.emplace_back(start, i);
  }
  // Names whose lower-cased form is not a single word run (rare case-mapping
  // effects) are searched literally with word boundaries.
  for (auto& [name, spans] : occurrences) {
    if (all_word(name)) continue;
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
      size_t before = tarnwick::back_chars(text, at, 1), after = at + name.size();
      size_t k = before;
      bool left = at == 0 || !tarnwick::is_word_cp(utf8_next(text, k));
      k = after;
      bool right = after >= text.size() || !tarnwick::is_word_cp(utf8_next(text, k));
      if (left && right) spans.emplace_back(at, after);
    }
  }

  std::vector<size_t> line_feeds;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') line_feeds.push_back(i);

  std::unordered_map<std::string, bool> used;
  auto is_used = [&](const std::string& lowered) {
    auto cached = used.find(lowered);
    if (cached != used.end()) return cached->second;
    bool any = false;
    for (const auto& [b, e] : occurrences[lowered]) {
      auto lf = std::lower_bound(line_feeds.begin(), line_feeds.end(), b);
      size_t line_start = lf == line_feeds.begin() ? 0 : *std::prev(lf);
      size_t window_end = tarnwick::forward_chars(text, e, 50);
      if (!declares(std::string_view(text).substr(line_start, window_end - line_start), lowered)) {
        any = true;
        break;
      }
    }
    used.emplace(lowered, any);
    return any;
  };

  std::vector<Finding> out;
  for (const auto& d : decls) {
    if (is_used(d.lowered)) continue;
    const Module& m = modules[d.module];
    out.push_back({"dead_vba", "info", m.id, m.name, "module", "VBA non appele : " + d.name + " (" + d.keyword + ")",
                   "Module : " + m.name + " (" + m.source + "). Le " + d.keyword + " '" + d.name +
                       "' est declare mais jamais appele dans aucun module, formulaire, etat, macro ou requete.",
                   std::to_string(m.id)});
  }
  return out;
}

}  // namespace

}  // namespace tarnwick::analysis
