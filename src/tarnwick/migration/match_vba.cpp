// Migration rules on VBA code, read line by line through walk_vba: comments
// never count and words inside string literals are not code.
#include <algorithm>

#include "tarnwick/common/text.hpp"
#include "tarnwick/migration/matchers.hpp"
#include "tarnwick/lineage/vba_lines.hpp"

namespace tarnwick::migration {

using lineage::VbaLine;
using lineage::vba_words;
using lineage::walk_vba;

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}
bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

// The word itself or a member access ending in it ("docmd.runsql", ".runsql").
bool is_call(std::string_view word, std::string_view name) {
  return word == name || (ends_with(word, name) && word[word.size() - name.size() - 1] == '.');
}

bool any_call(const std::vector<std::string>& words, std::initializer_list<std::string_view> names) {
  for (const auto& w : words)
    for (auto n : names)
      if (is_call(w, n)) return true;
  return false;
}

bool has_word(const std::vector<std::string>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// Programmatic ids of Office applications (Outlook.Application, Word.Document...).
bool office_progid(std::string_view lower) {
  static const char* const APPS[] = {"outlook.", "word.", "excel.", "powerpoint.", "access.", "msproject.",
                                     "visio.", "publisher.", "onenote.", "mapi."};
  for (const char* a : APPS)
    if (starts_with(lower, a)) return true;
  return false;
}

// A drive-letter (C:\) or UNC (\\server\share) path anywhere in a literal.
bool holds_path(std::string_view s) {
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::isalpha(c) && c < 0x80 && s[i + 1] == ':' && s[i + 2] == '\\' &&
        (i == 0 || !std::isalnum(static_cast<unsigned char>(s[i - 1]))))
      return true;
  }
  size_t unc = s.find("\\\\");
  return unc != std::string_view::npos && unc + 2 < s.size() &&
         (std::isalnum(static_cast<unsigned char>(s[unc + 2])) || static_cast<unsigned char>(s[unc + 2]) >= 0x80);
}

// An SQL statement (or its WHERE part) in the literals of one logical line:
// a literal starts with a statement word and the line's literals also hold
// a clause word, so that "Delete customer " & name is not taken for SQL.
bool sql_text(const std::vector<std::string>& literals) {
  std::string all;
  bool start = false;
  for (const auto& lit : literals) {
    std::string l = tarnwick::ascii_lower(tarnwick::strip(lit));
    for (const char* k : {"select ", "insert ", "update ", "delete ", "select*", "transform ", "where "})
      if (starts_with(l, k)) start = true;
    all += ' ';
    all += tarnwick::ascii_lower(lit);
    all += ' ';
  }
  if (!start) return false;
  for (const char* clause : {" from ", " from[", " set ", " into ", " where ", " values", " by "})
    if (all.find(clause) != std::string::npos) return true;
  return false;
}

const std::initializer_list<std::string_view> DOMAIN = {"dlookup", "dsum",   "dcount", "dmax",
                                                        "dmin",    "davg",   "dfirst", "dlast",
                                                        "dstdev",  "dstdevp", "dvar",  "dvarp"};

struct ProcedureHead {
  bool found = false, is_public = true, is_function = false;
  std::string name;
};

ProcedureHead procedure_head(const std::vector<std::string>& w) {
  ProcedureHead h;
  size_t i = 0;
  if (i < w.size() && (w[i] == "public" || w[i] == "private" || w[i] == "friend" || w[i] == "global")) {
    h.is_public = w[i] != "private";
    ++i;
  }
  if (i < w.size() && w[i] == "static") ++i;
  if (i + 1 >= w.size()) return h;
  if (w[i] == "sub" || w[i] == "function") {
    h.found = true;
    h.is_function = w[i] == "function";
    h.name = w[i + 1];
  } else if (w[i] == "property" && i + 2 < w.size() && (w[i + 1] == "get" || w[i + 1] == "let" || w[i + 1] == "set")) {
    h.found = true;
    h.name = w[i + 2];
  }
  return h;
}

// Decisions on one line for the cyclomatic complexity.
int decisions(const std::vector<std::string>& w, std::string_view code) {
  int n = 0;
  std::string_view trimmed = code.substr(std::min(code.size(), code.find_first_not_of(" \t")));
  if (!trimmed.empty() && trimmed[0] == '#') return 0;  // conditional compilation
  for (size_t i = 0; i < w.size(); ++i) {
    const std::string& x = w[i];
    const std::string& prev = i ? w[i - 1] : std::string();
    if (x == "if" && prev != "end") ++n;
    else if (x == "elseif" || x == "until" || x == "iif") ++n;
    else if (x == "while" && prev != "end") ++n;
    else if (x == "for" && prev != "exit" && i == 0) ++n;
    else if (x == "case" && prev != "select" && prev != "end" && !(i + 1 < w.size() && w[i + 1] == "else")) ++n;
    else if ((x == "and" || x == "or" || x == "andalso" || x == "orelse") && !w.empty() &&
             (w[0] == "if" || w[0] == "elseif" || w[0] == "while" || w[0] == "do" || w[0] == "loop"))
      ++n;
  }
  return n;
}

}  // namespace

VbaAnalysis match_vba(std::string_view raw) {
  VbaAnalysis out;
  const std::string code = tarnwick::valid_utf8(raw);
  long current = -1;  // index of the procedure being read
  walk_vba(code, [&](const VbaLine& line) {
    ++out.code_lines;
    const std::vector<std::string> w = vba_words(line.code);
    if (w.empty()) return;
    auto hit = [&](const char* rule) { out.hits.push_back({rule, evidence_text(line.text)}); };

    if (auto head = procedure_head(w); head.found) {
      out.procedures.push_back({head.name, head.is_public, head.is_function, 1});
      current = long(out.procedures.size()) - 1;
    } else if (w[0] == "end" && w.size() > 1 && (w[1] == "sub" || w[1] == "function" || w[1] == "property")) {
      current = -1;
    } else if (current >= 0) {
      out.procedures[size_t(current)].complexity += decisions(w, line.code);
    }

    // Declare statements.
    size_t d = (w[0] == "public" || w[0] == "private") ? 1 : 0;
    if (d < w.size() && w[d] == "declare") {
      if (!has_word(w, "ptrsafe")) hit("vba_declare_not_ptrsafe");
      hit("vba_win32_api");
    }

    // Office automation: CreateObject/GetObject of an Office progid, or New of its class.
    bool automation = false, ado = false, fso = false, shell_obj = false;
    if (any_call(w, {"createobject", "getobject"})) {
      for (const auto& lit : line.literals) {
        std::string l = tarnwick::ascii_lower(tarnwick::strip(lit));
        automation = automation || office_progid(l);
        ado = ado || starts_with(l, "adodb.");
        fso = fso || starts_with(l, "scripting.filesystemobject");
        shell_obj = shell_obj || starts_with(l, "wscript.shell") || starts_with(l, "shell.application");
      }
    }
    for (size_t i = 0; i + 1 < w.size(); ++i) {
      if (w[i] != "new") continue;
      automation = automation || (office_progid(w[i + 1]) && w[i + 1].find('.') != std::string::npos);
      ado = ado || starts_with(w[i + 1], "adodb.");
      fso = fso || w[i + 1] == "filesystemobject" || w[i + 1] == "scripting.filesystemobject";
    }
    if (automation) hit("vba_office_automation");

    if (any_call(w, {"sendkeys"})) hit("vba_sendkeys");
    if (std::any_of(line.literals.begin(), line.literals.end(), [](const std::string& l) { return holds_path(l); }))
      hit("vba_hardcoded_path");

    // Recordsets opened or cloned (declarations alone are not data access).
    if (any_call(w, {"openrecordset", "recordsetclone"})) hit("vba_dao_recordset");

    if (any_call(w, {"runsql"})) hit("vba_docmd_runsql");
    {
      bool exec = false;
      for (size_t i = 0; i < w.size(); ++i) {
        if (!is_call(w[i], "execute")) continue;
        std::string_view owner = w[i] == ".execute" && i ? std::string_view(w[i - 1])
                                                         : std::string_view(w[i]).substr(0, w[i].size() - 8);
        if (owner == "currentdb" || owner == "db" || owner == "dbs" || owner == "currentdb()" ||
            ends_with(owner, "database") || has_word(w, "dbfailonerror") ||
            sql_text(line.literals))
          exec = true;
      }
      if (exec) hit("vba_db_execute");
    }
    if (line.code.find('&') != std::string::npos && sql_text(line.literals)) hit("vba_sql_concatenation");
    if (any_call(w, DOMAIN)) hit("vba_domain_aggregate");
    if (any_call(w, {"transfertext", "transferspreadsheet", "transferdatabase"})) hit("vba_docmd_transfer");
    if (any_call(w, {"sendobject"})) hit("vba_sendobject");
    if (shell_obj || (any_call(w, {"shell", "shellexecute", "shellexecutea"}) && !(d < w.size() && w[d] == "declare")))
      hit("vba_shell");
    {
      bool io = fso || w[0] == "kill" || w[0] == "filecopy" || w[0] == "mkdir" || w[0] == "rmdir";
      if (w[0] == "open")
        for (size_t i = 1; i + 1 < w.size(); ++i)
          if (w[i] == "for" && (w[i + 1] == "input" || w[i + 1] == "output" || w[i + 1] == "append" ||
                                w[i + 1] == "binary" || w[i + 1] == "random"))
            io = true;
      if (io) hit("vba_file_io");
    }
    if (ado || std::any_of(w.begin(), w.end(), [](const std::string& x) { return starts_with(x, "adodb."); }))
      hit("vba_adodb");
    if (any_call(w, {"ddeinitiate", "ddeexecute", "ddepoke", "dderequest", "ddeterminate", "ddeterminateall"}))
      hit("vba_dde");
    if (any_call(w, {"createtabledef", "refreshlink"}) ||
        (any_call(w, {"connect"}) && line.code.find('=') != std::string::npos))
      hit("vba_tabledef_relink");
    for (size_t i = 0; i + 3 < w.size(); ++i)
      if (w[i] == "on" && w[i + 1] == "error" && w[i + 2] == "resume" && w[i + 3] == "next") {
        hit("vba_on_error_resume_next");
        break;
      }
    if (any_call(w, {"syscmd", "setwarnings", "hourglass"})) hit("vba_access_ui_calls");

    // A record or row source assigned from code with SQL or a built text.
    for (size_t i = 0; i < w.size(); ++i) {
      const bool record = is_call(w[i], "recordsource");
      if (!record && !is_call(w[i], "rowsource")) continue;
      size_t eq = line.code.find('=');
      if (eq == std::string::npos) break;
      // A query's name as one literal is not built SQL; a variable or a
      // concatenation given to RecordSource is, and SQL text given to either.
      // (A list box's RowSource from a variable is most often a value list.)
      const std::string rhs = tarnwick::strip(std::string_view(line.code).substr(eq + 1));
      bool built = sql_text(line.literals) || (record && rhs != "\"\"");
      if (built) out.record_source_hits.push_back({"form_recordsource_in_code", evidence_text(line.text)});
      break;
    }
  });
  return out;
}

}  // namespace tarnwick::migration
