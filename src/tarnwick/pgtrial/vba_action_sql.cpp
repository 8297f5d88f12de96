#include "tarnwick/pgtrial/vba_action_sql.hpp"

#include "tarnwick/common/text.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/migration/matchers.hpp"
#include "tarnwick/pgtrial/names.hpp"

namespace tarnwick::pgtrial {

namespace {

std::string lower(std::string_view s) { return tarnwick::ascii_lower(s); }

bool starts_statement(const std::string& literal) {
  const std::string l = lower(tarnwick::strip(literal));
  for (const char* w :
       {"insert ", "update ", "delete ", "select ", "select*", "parameters ", "create ", "alter ", "drop "})
    if (l.rfind(w, 0) == 0) return true;
  return false;
}

// The line as shown: its continuations' indentation made one space.
std::string shown(const std::string& text) {
  std::string out;
  for (char c : tarnwick::strip(text)) {
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (blank && !out.empty() && out.back() == ' ') continue;
    out += blank ? ' ' : c;
  }
  return out;
}

// Placeholders while the text is assembled: \x01 n \x02.
constexpr char OPEN = '\x01', CLOSE = '\x02';

}  // namespace

CodeStatement assemble_code_statement(const std::string& code, const std::vector<std::string>& literals) {
  CodeStatement out;
  // Literal slots: each literal stands as "" in the code part.
  auto slot_at = [&](size_t i) { return i + 1 < code.size() && code[i] == '"' && code[i + 1] == '"'; };
  size_t i = 0, k = 0;
  for (; i < code.size(); ++i) {
    if (!slot_at(i)) continue;
    if (k < literals.size() && starts_statement(literals[k])) break;
    ++k;
    ++i;
  }
  if (i >= code.size() || k >= literals.size()) {
    out.reason = "instruction SQL non reperee dans la ligne";
    return out;
  }
  std::string text;
  auto skip_blanks = [&] {
    while (i < code.size() && (code[i] == ' ' || code[i] == '\t')) ++i;
  };
  while (true) {
    skip_blanks();
    if (slot_at(i)) {
      text += literals[k++];
      i += 2;
    } else {
      // A VBA value up to the next top-level & (or the end of the argument).
      std::string value;
      int depth = 0;
      while (i < code.size()) {
        const char c = code[i];
        if (depth == 0 && (c == '&' || c == ',' || c == ')' || c == ':')) break;
        if (slot_at(i)) {
          value += "\"" + (k < literals.size() ? literals[k] : std::string()) + "\"";
          ++k;
          i += 2;
          continue;
        }
        if (c == '(') ++depth;
        if (c == ')') --depth;
        value += c;
        ++i;
      }
      value = tarnwick::strip(value);
      if (value.empty()) break;
      out.values.push_back(value);
      text += OPEN + std::to_string(out.values.size()) + CLOSE;
    }
    skip_blanks();
    if (i < code.size() && code[i] == '&') {
      ++i;
      continue;
    }
    break;
  }
  // A value between quotes or # is the value itself; one between brackets
  // is a name built in code, which no parameter can stand for.
  std::string sql;
  for (size_t p = 0; p < text.size(); ++p) {
    if (text[p] != OPEN) {
      sql += text[p];
      continue;
    }
    const size_t close = text.find(CLOSE, p);
    const std::string n = text.substr(p + 1, close - p - 1);
    const std::string& value = out.values[std::stoul(n) - 1];
    const char before = sql.empty() ? 0 : sql.back();
    const char after = close + 1 < text.size() ? text[close + 1] : 0;
    size_t next = close + 1;
    if (before && before == after && (before == '\'' || before == '"' || before == '#')) {
      sql.pop_back();
      ++next;
    } else if (before == '[' && after == ']') {
      out.reason = "nom d'objet construit dans le code (" + value + ") : pas de forme parametree";
      return out;
    }
    sql += std::string(1, OPEN) + n + CLOSE;
    p = next - 1;
  }
  // A value in the middle of an SQL text ('*" & x & "*') is not a parameter.
  char quote = 0;
  std::string final_sql;
  for (size_t p = 0; p < sql.size(); ++p) {
    const char c = sql[p];
    if (c == OPEN) {
      const size_t close = sql.find(CLOSE, p);
      const std::string n = sql.substr(p + 1, close - p - 1);
      if (quote) {
        out.reason = "valeur du code (" + out.values[std::stoul(n) - 1] +
                     ") au milieu d'un texte SQL : pas de forme parametree";
        return out;
      }
      final_sql += "[@" + n + "]";
      p = close;
      continue;
    }
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    }
    final_sql += c;
  }
  out.sql = final_sql;
  out.ok = true;
  return out;
}

std::vector<Step> vba_action_steps(const Database& d, const std::string& schema, const std::string& text_schema,
                                   const NameContext& context) {
  std::vector<Step> out;
  const std::string text_type = text_schema.empty() ? "text" : quote_ident(text_schema) + ".citext";
  for (const auto& m : d.modules)
    for (const auto& line : migration::action_sql_lines(m.code)) {
      Step s{m.id, m.name + " (ligne " + std::to_string(line.line) + ")", quote_ident(schema), "vba_sql", {}, {}, {}, {}, {}, {}};
      s.routine.statement.access_sql = shown(line.text);
      s.routine.statement.line = static_cast<long long>(line.line);
      const CodeStatement cs = assemble_code_statement(line.code, line.literals);
      if (!cs.ok) {
        s.reason = cs.reason;
        out.push_back(std::move(s));
        continue;
      }
      RoutineOptions options;
      options.text_type = text_type;
      for (size_t n = 1; n <= cs.values.size(); ++n) options.placeholders.push_back("@" + std::to_string(n));
      const RoutineTranslation tr =
          translate_routine(cs.sql, context.names, context.unavailable, context.columns, options, context.types,
                            context.complex);
      if (!tr.ok) {
        s.reason = "SQL du code non traduit : " + tr.reason;
        out.push_back(std::move(s));
        continue;
      }
      if (tr.target.empty()) {
        s.reason = "instruction qui n'ecrit aucune table (" + tr.kind + ")";
        out.push_back(std::move(s));
        continue;
      }
      s.target = quote_ident(schema) + "." + quote_ident(tr.target);
      s.routine.statement.pg_sql = tr.sql;
      s.routine.statement.written_table = tr.target;
      // Parameters declared in the text (PARAMETERS), the code's values
      // (@n), form references: the values' types are the server's to infer.
      std::vector<std::string> types, fallback;
      std::string listing;
      for (size_t n = 0; n < tr.parameters.size(); ++n) {
        const RoutineParameter& p = tr.parameters[n];
        size_t value = 0;  // 1-based index of the code's value, 0 for another parameter
        if (!p.form_reference && p.access_type.empty() && p.name.size() > 1 && p.name[0] == '@' &&
            p.name.find_first_not_of("0123456789", 1) == std::string::npos)
          value = std::stoul(p.name.substr(1));
        if (value > cs.values.size()) value = 0;
        types.push_back(value ? "unknown" : parameter_type(p, d, text_type));
        fallback.push_back(value ? "text" : types.back());
        listing += (n ? ", " : "") + std::string("$") + std::to_string(n + 1) + " = " +
                   (value ? cs.values[value - 1] : p.name + " (" + types.back() + ")");
      }
      s.routine.statement.parameters = listing;
      if (tr.kind == "ddl") {
        // A definition cannot be prepared: it runs as written, rolled back.
        s.routine.trial = {tr.sql};
        s.routine.trial_label = "definition essayee puis annulee (ROLLBACK)";
        out.push_back(std::move(s));
        continue;
      }
      if (tr.kind == "maketable") {
        if (!tr.parameters.empty()) {
          s.reason = "creation de table (SELECT INTO) avec des valeurs du code : essai non ecrit";
          out.push_back(std::move(s));
          continue;
        }
        s.routine.trial = {"DROP TABLE IF EXISTS " + quote_ident(tr.target), tr.sql};
      } else {
        auto prepared = [&](const std::vector<std::string>& t) {
          std::string list, values;
          for (size_t n = 0; n < t.size(); ++n) {
            list += (n ? ", " : "") + t[n];
            values += (n ? ", " : "") + trial_argument(n + 1);
          }
          return std::vector<std::string>{"PREPARE tarnwick_dry" + (t.empty() ? "" : "(" + list + ")") + " AS " + tr.sql,
                                          "EXECUTE tarnwick_dry" + (t.empty() ? "" : "(" + values + ")")};
        };
        s.routine.trial = prepared(types);
        s.routine.samples = tr.samples;
        if (!tr.parameters.empty()) s.routine.trial_fallback = prepared(fallback);
      }
      s.routine.trial_label = "essai annule (ROLLBACK)";
      out.push_back(std::move(s));
    }
  return out;
}

}  // namespace tarnwick::pgtrial
