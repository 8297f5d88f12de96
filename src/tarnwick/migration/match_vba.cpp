// Migration rules on VBA code, read line by line through walk_vba: comments
// never count and words inside string literals are not code.
#include <algorithm>
#include <cctype>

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

// A definition statement (CREATE, ALTER or DROP of a TABLE or an INDEX)
// starting a literal, in its SQL shape: CREATE TABLE with its column list,
// an index ON its table, ALTER TABLE with ADD, DROP or ALTER, DROP TABLE
// with one name after it (or the name joined by the code), so that a message
// such as "Drop table first, then retry" is not taken for SQL.
bool ddl_sql_text(const std::vector<std::string>& literals) {
  std::string all;
  for (const auto& x : literals) all += ' ' + tarnwick::ascii_lower(x) + ' ';
  for (const auto& lit : literals) {
    const std::string l = tarnwick::ascii_lower(tarnwick::strip(lit));
    if (starts_with(l, "create table ")) {
      if (all.find('(') != std::string::npos) return true;
    } else if (starts_with(l, "create index ") || starts_with(l, "create unique index ")) {
      if (all.find(" on ") != std::string::npos) return true;
    } else if (starts_with(l, "alter table ")) {
      // ADD, DROP or ALTER after the statement's own ALTER TABLE.
      const std::string after = all.substr(all.find("alter table ") + 11);
      for (const char* k : {" add ", " drop ", " alter "})
        if (after.find(k) != std::string::npos) return true;
    } else if (starts_with(l, "drop table ") || starts_with(l, "drop index ")) {
      // One name (a word or [a bracketed name]), then ON and a name for an index.
      std::string rest = tarnwick::strip(std::string_view(l).substr(11));
      if (!rest.empty() && rest.back() == ';') rest.pop_back();
      size_t words = 0;
      bool on = false;
      for (size_t i = 0; i < rest.size();) {
        if (rest[i] == ' ') {
          ++i;
          continue;
        }
        size_t end = rest[i] == '[' ? rest.find(']', i) : rest.find(' ', i);
        end = end == std::string::npos ? rest.size() : end + (rest[i] == '[' ? 1 : 0);
        if (rest.compare(i, end - i, "on") == 0) on = true;
        ++words;
        i = end;
      }
      const bool index = starts_with(l, "drop index ");
      if (words <= 1 || (index && on && words <= 3)) return true;
    }
  }
  return false;
}

// An action statement (INSERT, UPDATE, DELETE, SELECT ... INTO, or a table's
// or an index's definition) in the literals of one line: SQL that changes
// data or structure, held in code.
bool action_sql_text(const std::vector<std::string>& literals) {
  if (ddl_sql_text(literals)) return true;
  if (!sql_text(literals)) return false;
  std::string all;
  for (const auto& lit : literals) all += ' ' + tarnwick::ascii_lower(lit) + ' ';
  for (const auto& lit : literals) {
    std::string l = tarnwick::ascii_lower(tarnwick::strip(lit));
    if (starts_with(l, "insert ") || starts_with(l, "update ") || starts_with(l, "delete ")) return true;
    if (starts_with(l, "select") && all.find(" into ") != std::string::npos) return true;
  }
  return false;
}

// `name(` or `name$(` as a call in the code part (not a member, not part of a word).
bool calls_builtin(std::string_view code, std::string_view name) {
  const std::string low = tarnwick::ascii_lower(code);
  for (size_t at = low.find(name); at != std::string::npos; at = low.find(name, at + 1)) {
    if (at > 0) {
      unsigned char b = static_cast<unsigned char>(low[at - 1]);
      if (std::isalnum(b) || b == '_' || b == '.' || b == '!' || b >= 0x80) continue;
    }
    size_t i = at + name.size();
    if (i < low.size() && low[i] == '$') ++i;
    while (i < low.size() && low[i] == ' ') ++i;
    if (i < low.size() && low[i] == '(') return true;
  }
  return false;
}

const std::initializer_list<std::string_view> DOMAIN = {"dlookup", "dsum",   "dcount", "dmax",
                                                        "dmin",    "davg",   "dfirst", "dlast",
                                                        "dstdev",  "dstdevp", "dvar",  "dvarp"};

// Properties a rule counts where code assigns them: reading one
// (strConnect = tdf.Connect, s = frm.RecordSource) is not the use.
struct PropertyWrite {
  std::string_view property;  // lower-cased
  const char* rule;
};
constexpr PropertyWrite PROPERTY_WRITES[] = {
    {"connect", "vba_tabledef_relink"},
    {"recordsource", "form_recordsource_in_code"},
    {"rowsource", "form_recordsource_in_code"},
};

// Statements whose first words declare variables: a type named there
// (Dim cn As New ADODB.Connection) is not yet a use of it.
bool declaration(const std::vector<std::string>& w) {
  if (w.empty()) return false;
  if (w[0] == "dim" || w[0] == "static" || w[0] == "redim" || w[0] == "const") return true;
  if (w[0] != "private" && w[0] != "public" && w[0] != "global" && w[0] != "friend") return false;
  if (w.size() < 2) return false;
  const std::string& k = w[1] == "static" && w.size() > 2 ? w[2] : w[1];
  return k != "sub" && k != "function" && k != "property" && k != "declare" && k != "enum" && k != "type" &&
         k != "event";
}

// The assignment targets of one logical line's code part (literals already
// reduced to ""): each statement (split at ':', single-line If bodies after
// Then/Else), Set/Let left out, whose left of '=' is one expression without
// blanks. Their last word, lower-cased ("tdf.connect", ".recordsource").
std::vector<std::string> assignment_targets(std::string_view code) {
  std::vector<std::string> out;
  std::vector<std::string> statements;
  {
    std::string cur;
    for (size_t i = 0; i < code.size(); ++i) {
      if (code[i] == ':' && !(i + 1 < code.size() && code[i + 1] == '=')) {
        statements.push_back(cur);
        cur.clear();
      } else {
        cur += code[i];
      }
    }
    statements.push_back(cur);
  }
  for (size_t si = 0; si < statements.size(); ++si) {
    std::string st = tarnwick::strip(statements[si]);
    std::string low = tarnwick::ascii_lower(st);
    // A single-line If: its bodies after Then and Else are statements too.
    if (starts_with(low, "if ") || starts_with(low, "elseif ")) {
      size_t then = low.find(" then ");
      if (then != std::string::npos) {
        std::string body = st.substr(then + 6);
        std::string body_low = low.substr(then + 6);
        size_t els = body_low.find(" else ");
        if (els != std::string::npos) {
          statements.push_back(body.substr(els + 6));
          body = body.substr(0, els);
        }
        statements.push_back(body);
      }
      continue;
    }
    if (starts_with(low, "else ")) {
      statements.push_back(st.substr(5));
      continue;
    }
    if (starts_with(low, "set ") || starts_with(low, "let ")) st = tarnwick::strip(st.substr(4));
    size_t eq = st.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    if (st[eq - 1] == '<' || st[eq - 1] == '>' || st[eq - 1] == ':') continue;
    std::string lhs = tarnwick::strip(st.substr(0, eq));
    int depth = 0;
    bool single = !lhs.empty();
    for (char c : lhs) {
      if (c == '(') ++depth;
      else if (c == ')') --depth;
      else if ((c == ' ' || c == '\t') && depth == 0) single = false;
    }
    if (!single) continue;
    auto words = vba_words(lhs);
    if (!words.empty()) out.push_back(words.back());
  }
  return out;
}

// Conditional compilation: inside #If VBA7 / #If Win64, the #Else branch is
// the one 32-bit Office before VBA7 compiles; a Declare without PtrSafe there
// is right when the first branch declared with PtrSafe.
struct CompileBranch {
  bool pointer_aware = false;  // the condition names VBA7 or Win64
  bool in_else = false;
  bool ptrsafe_in_first = false;
};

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
  std::vector<CompileBranch> branches;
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

    // Conditional compilation lines.
    {
      std::string_view trimmed = std::string_view(line.code).substr(
          std::min(line.code.size(), line.code.find_first_not_of(" \t")));
      if (!trimmed.empty() && trimmed[0] == '#') {
        if (w[0] == "if") {
          branches.push_back({has_word(w, "vba7") || has_word(w, "win64"), false, false});
        } else if ((w[0] == "else" || w[0] == "elseif") && !branches.empty()) {
          branches.back().in_else = true;
        } else if (w[0] == "end" && !branches.empty()) {
          branches.pop_back();
        }
        return;
      }
    }

    // Declare statements.
    size_t d = (w[0] == "public" || w[0] == "private") ? 1 : 0;
    if (d < w.size() && w[d] == "declare") {
      const bool ptrsafe = has_word(w, "ptrsafe");
      bool legacy_branch = false;  // the pre-VBA7 side of a branch whose other side has PtrSafe
      for (auto& b : branches) {
        if (!b.pointer_aware) continue;
        if (!b.in_else && ptrsafe) b.ptrsafe_in_first = true;
        if (b.in_else && b.ptrsafe_in_first) legacy_branch = true;
      }
      if (!ptrsafe && !legacy_branch) hit("vba_declare_not_ptrsafe");
      // The same function declared twice for two compilers is one API call.
      if (!legacy_branch) hit("vba_win32_api");
    }
    const bool declares = declaration(w);
    const std::vector<std::string> assigned = assignment_targets(line.code);
    auto assigns = [&](std::string_view property) {
      for (const auto& a : assigned)
        if (is_call(a, property)) return true;
      return false;
    };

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
    for (size_t i = 0; i + 1 < w.size() && !declares; ++i) {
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
    // Action SQL kept in a string for later: where RunSQL or Execute runs it
    // on the same line, that rule already counts it.
    if (!any_call(w, {"runsql", "execute"}) && action_sql_text(line.literals)) hit("vba_action_sql");
    // Designs changed while the application runs.
    if ((any_call(w, {"openform", "openreport"}) && (has_word(w, "acdesign") || has_word(w, "acviewdesign"))) ||
        any_call(w, {"createform", "createreport", "createcontrol", "createreportcontrol", "deletecontrol",
                     "deletereportcontrol"}))
      hit("vba_design_automation");
    if (any_call(w, DOMAIN)) hit("vba_domain_aggregate");
    if (any_call(w, {"transfertext", "transferspreadsheet", "transferdatabase"})) hit("vba_docmd_transfer");
    if (any_call(w, {"sendobject"})) hit("vba_sendobject");
    if (shell_obj || (any_call(w, {"shell", "shellexecute", "shellexecutea"}) && !(d < w.size() && w[d] == "declare")))
      hit("vba_shell");
    {
      bool io = fso || w[0] == "kill" || w[0] == "filecopy" || w[0] == "mkdir" || w[0] == "rmdir" ||
                calls_builtin(line.code, "dir");
      if (w[0] == "open")
        for (size_t i = 1; i + 1 < w.size(); ++i)
          if (w[i] == "for" && (w[i + 1] == "input" || w[i + 1] == "output" || w[i + 1] == "append" ||
                                w[i + 1] == "binary" || w[i + 1] == "random"))
            io = true;
      if (io) hit("vba_file_io");
    }
    if (ado || (!declares &&
                std::any_of(w.begin(), w.end(), [](const std::string& x) { return starts_with(x, "adodb."); })))
      hit("vba_adodb");
    if (any_call(w, {"ddeinitiate", "ddeexecute", "ddepoke", "dderequest", "ddeterminate", "ddeterminateall"}))
      hit("vba_dde");
    if (any_call(w, {"createtabledef", "refreshlink"}) && !assigns("connect")) hit("vba_tabledef_relink");
    for (size_t i = 0; i + 3 < w.size(); ++i)
      if (w[i] == "on" && w[i + 1] == "error" && w[i + 2] == "resume" && w[i + 3] == "next") {
        hit("vba_on_error_resume_next");
        break;
      }
    if (any_call(w, {"syscmd", "setwarnings", "hourglass"})) hit("vba_access_ui_calls");

    // Properties assigned by the line. A record or row source counts when it
    // is given SQL or a built text: a query's name as one literal is not
    // built SQL; a variable or a concatenation given to RecordSource is, and
    // SQL text given to either (a list box's RowSource from a variable is
    // most often a value list).
    bool source_done = false;
    for (const auto& pw : PROPERTY_WRITES) {
      if (!assigns(pw.property)) continue;
      if (std::string_view(pw.rule) != "form_recordsource_in_code") {
        hit(pw.rule);
        continue;
      }
      if (source_done) continue;
      source_done = true;
      const bool record = pw.property == "recordsource";
      size_t eq = line.code.find('=');
      const std::string rhs = tarnwick::strip(std::string_view(line.code).substr(eq + 1));
      bool built = sql_text(line.literals) || (record && rhs != "\"\"");
      if (built) out.record_source_hits.push_back({pw.rule, evidence_text(line.text)});
    }
  });
  return out;
}

std::vector<ActionSqlLine> action_sql_lines(std::string_view raw) {
  std::vector<ActionSqlLine> out;
  const std::string code = tarnwick::valid_utf8(raw);
  walk_vba(code, [&](const VbaLine& line) {
    if (action_sql_text(line.literals)) out.push_back({line.number, line.text, line.code, line.literals});
  });
  return out;
}

}  // namespace tarnwick::migration
