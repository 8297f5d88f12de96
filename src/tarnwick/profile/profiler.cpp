#include "tarnwick/profile/profiler.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/migration/rules.hpp"
#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/profile/sketch.hpp"

namespace tarnwick::profile {

namespace {

constexpr size_t kExamples = 5;
constexpr char kSep = '\x1e';  // between the columns of a key

struct Hits {
  long long rows = 0;
  std::vector<std::string> examples;
  void add(const std::string& key, long long n = 1) {
    rows += n;
    if (examples.size() < kExamples) examples.push_back(key);
  }
};

enum class Kind { integer, real, date, text, binary, other };

Kind kind_of(int type) {
  switch (type) {
    case mdb::COL_BOOL:
    case mdb::COL_BYTE:
    case mdb::COL_INT:
    case mdb::COL_LONG: return Kind::integer;
    case mdb::COL_MONEY:
    case mdb::COL_FLOAT:
    case mdb::COL_DOUBLE:
    case mdb::COL_NUMERIC: return Kind::real;
    case mdb::COL_DATETIME: return Kind::date;
    case mdb::COL_TEXT:
    case mdb::COL_MEMO:
    case mdb::COL_REPID: return Kind::text;
    case mdb::COL_BINARY:
    case mdb::COL_OLE: return Kind::binary;
    default: return Kind::other;
  }
}

size_t utf8_chars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string strip_trailing_spaces(std::string_view v) {
  size_t end = v.size();
  while (end > 0 && v[end - 1] == ' ') --end;
  return std::string(v.substr(0, end));
}

bool forbids_null(const std::optional<std::string>& rule) {
  if (!rule) return false;
  const std::string r = ascii_lower(*rule);
  const auto is = r.find("is not null");
  return is != std::string::npos || r.find("not is null") != std::string::npos;
}

// Integer digits of a decimal's text form ("-0012.50" has 2).
int integer_digits(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  int n = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++n, ++i;
  return n;
}

// Year of a "YYYY-MM-DD HH:MM:SS" text; nullopt when it does not read.
std::optional<long> year_of(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  size_t i = negative ? 1 : 0;
  long y = 0;
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 6) y = y * 10 + (text[i] - '0'), ++i, ++digits;
  if (digits == 0) return std::nullopt;
  return negative ? -y : y;
}

std::string integer_type_for(double lo, double hi) {
  if (lo >= 0 && hi <= 255) return "BYTE";
  if (lo >= -32768 && hi <= 32767) return "INTEGER";
  if (lo >= -2147483648.0 && hi <= 2147483647.0) return "LONG";
  return "";
}

int integer_rank(const std::string& t) {
  if (t == "BYTE") return 1;
  if (t == "INTEGER") return 2;
  if (t == "LONG") return 3;
  return 4;
}

struct ColumnAcc {
  mdb::Column col;
  const ColumnPlan* plan = nullptr;
  Kind kind = Kind::other;
  long long rows = 0, nulls = 0, empties = 0;
  DistinctSketch sketch;
  FrequencyTable freq;
  bool has_number = false, all_integral = true;
  double min_number = 0, max_number = 0;
  std::string min_number_text, max_number_text;
  std::optional<std::string> min_text, max_text;
  long long len_min = 0, len_max = 0, len_n = 0;
  double len_sum = 0;
  bool all_midnight = true;
  Hits required_null, date_range, too_long, nul, control, overflow;
  std::string date_min_bad, date_max_bad;
};

struct UniqueTracker {
  const IndexPlan* index = nullptr;
  std::vector<int> cols;
  bool has_text = false;
  std::unordered_map<std::uint64_t, std::uint64_t> exact_of_form;
  Hits case_dup;
  std::unordered_map<std::uint64_t, long long> null_keys;
  std::unordered_map<std::uint64_t, std::string> null_example;
};

struct ParentSet {
  std::string table;
  std::vector<std::string> columns;
  std::unordered_set<std::uint64_t> exact, forms;
  bool read = false;
};

struct ChildKeys {
  std::string table;
  std::vector<std::string> columns;
  std::unordered_map<std::string, long long> keys;
  bool read = false;
};

bool same_columns(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string value_text(const mdb::Value& v, Kind kind) {
  if (v.null) return {};
  if (kind == Kind::binary) return v.bytes;
  return v.text;
}

std::string lines(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n > 1 ? many : one);
}

class Profiler {
 public:
  Profiler(const DatabasePlan& plan, const ProfileOptions& options) : plan_(plan), options_(options) {
    for (const auto& r : plan_.relations) {
      size_t p = find_or_add_parent(r.parent_table, r.parent_columns);
      size_t c = find_or_add_child(r.child_table, r.child_columns);
      relation_sides_.push_back({p, c});
    }
  }

  DatabaseProfile run(const RowSource& db) {
    for (const auto& t : plan_.tables) {
      if (!db.has_table(t.name)) {
        out_.errors.push_back("table " + t.name + " : absente du fichier");
        continue;
      }
      try {
        profile_table(db, t);
        ++out_.tables;
      } catch (const std::exception& e) {
        out_.errors.push_back("table " + t.name + " : " + e.what());
      }
    }
    resolve_relations();
    std::erase_if(out_.issues, [&](const DataIssue& i) {
      const auto* rule = migration::find_rule(i.rule_id);
      return !rule || !migration::applies_to(*rule, options_.target);
    });
    return std::move(out_);
  }

 private:
  size_t find_or_add_parent(const std::string& table, const std::vector<std::string>& cols) {
    for (size_t i = 0; i < parents_.size(); ++i)
      if (ascii_lower(parents_[i].table) == ascii_lower(table) && same_columns(parents_[i].columns, cols)) return i;
    parents_.push_back({table, cols, {}, {}, false});
    return parents_.size() - 1;
  }
  size_t find_or_add_child(const std::string& table, const std::vector<std::string>& cols) {
    for (size_t i = 0; i < children_.size(); ++i)
      if (ascii_lower(children_[i].table) == ascii_lower(table) && same_columns(children_[i].columns, cols)) return i;
    children_.push_back({table, cols, {}, false});
    return children_.size() - 1;
  }

  void issue(const TablePlan& t, const std::string& column, const std::string& rule_id, long long rows,
             std::vector<std::string> examples, std::string message, const char* severity = nullptr) {
    const auto* rule = migration::find_rule(rule_id);
    DataIssue i;
    i.table_id = t.object_id;
    i.table = t.name;
    i.column = column;
    i.rule_id = rule_id;
    i.severity = severity ? severity : (rule ? rule->severity : "info");
    i.rows_affected = rows;
    i.examples = std::move(examples);
    i.message = std::move(message);
    out_.issues.push_back(std::move(i));
  }

  void profile_table(const RowSource& db, const TablePlan& t) {
    const auto columns = db.columns(t.name);
    std::map<std::string, const ColumnPlan*> by_name;
    for (const auto& c : t.columns) by_name[ascii_lower(c.name)] = &c;
    auto position = [&](const std::string& name) -> int {
      for (size_t i = 0; i < columns.size(); ++i)
        if (ascii_lower(columns[i].name) == ascii_lower(name)) return static_cast<int>(i);
      return -1;
    };

    std::vector<std::unique_ptr<ColumnAcc>> accs;
    for (const auto& c : columns) {
      auto a = std::make_unique<ColumnAcc>();
      a->col = c;
      a->kind = kind_of(c.type);
      if (auto it = by_name.find(ascii_lower(c.name)); it != by_name.end()) a->plan = it->second;
      accs.push_back(std::move(a));
    }

    // Primary key (the example key of a row) and unique indexes.
    std::vector<int> pk;
    std::vector<UniqueTracker> uniques;
    for (const auto& ix : t.indexes) {
      if (!ix.unique && !ix.primary) continue;
      UniqueTracker u;
      u.index = &ix;
      bool ok = !ix.columns.empty();
      for (const auto& name : ix.columns) {
        int p = position(name);
        if (p < 0) {
          ok = false;
          break;
        }
        u.cols.push_back(p);
        if (kind_of(columns[static_cast<size_t>(p)].type) == Kind::text) u.has_text = true;
      }
      if (!ok) continue;
      if (ix.primary && pk.empty()) pk = u.cols;
      uniques.push_back(std::move(u));
    }
    const bool keyless = pk.empty();

    struct Side {
      std::vector<int> cols;
      size_t slot;
    };
    std::vector<Side> parent_sides, child_sides;
    auto resolve = [&](const std::string& table, const std::vector<std::string>& names, std::vector<int>& cols) {
      if (ascii_lower(table) != ascii_lower(t.name)) return false;
      for (const auto& n : names) {
        int p = position(n);
        if (p < 0) return false;
        cols.push_back(p);
      }
      return !cols.empty();
    };
    for (size_t i = 0; i < parents_.size(); ++i) {
      Side s{{}, i};
      if (resolve(parents_[i].table, parents_[i].columns, s.cols)) {
        parents_[i].read = true;
        parent_sides.push_back(std::move(s));
      }
    }
    for (size_t i = 0; i < children_.size(); ++i) {
      Side s{{}, i};
      if (resolve(children_[i].table, children_[i].columns, s.cols)) {
        children_[i].read = true;
        child_sides.push_back(std::move(s));
      }
    }

    std::unordered_set<std::uint64_t> row_hashes;
    long long duplicate_rows = 0;
    std::vector<std::string> duplicate_examples;
    long long row_number = 0;
    const bool sqlserver = options_.target == "sqlserver";

    db.for_each_row(t.name, [&](const std::vector<mdb::Value>& row) {
      ++row_number;
      std::string key;
      auto row_key = [&]() -> const std::string& {
        if (!key.empty()) return key;
        if (keyless) {
          key = "ligne " + std::to_string(row_number);
        } else {
          std::vector<std::string> parts;
          for (int p : pk) parts.push_back(row[static_cast<size_t>(p)].null ? "NULL" : row[static_cast<size_t>(p)].text);
          key = join(parts, ", ");
        }
        return key;
      };

      std::uint64_t row_hash = 0;
      for (size_t i = 0; i < accs.size() && i < row.size(); ++i) {
        ColumnAcc& a = *accs[i];
        const mdb::Value& v = row[i];
        ++a.rows;
        if (v.null) {
          ++a.nulls;
          if (a.plan && (a.plan->required || forbids_null(a.plan->validation_rule))) a.required_null.add(row_key());
          if (keyless) row_hash = hash_bytes("\x00", row_hash ^ i);
          continue;
        }
        const std::string_view value = a.kind == Kind::binary ? std::string_view(v.bytes) : std::string_view(v.text);
        const std::uint64_t h = hash_bytes(value);
        if (keyless) row_hash = hash_bytes(value, row_hash * 31 + i + 1);
        a.sketch.add_hash(h);
        if (a.kind != Kind::binary) a.freq.add(value);
        switch (a.kind) {
          case Kind::integer:
          case Kind::real: {
            const double x = v.integer ? static_cast<double>(*v.integer) : std::strtod(v.text.c_str(), nullptr);
            if (!a.has_number || x < a.min_number) a.min_number = x, a.min_number_text = v.text;
            if (!a.has_number || x > a.max_number) a.max_number = x, a.max_number_text = v.text;
            a.has_number = true;
            if (!(std::isfinite(x) && x == std::floor(x))) a.all_integral = false;
            if (sqlserver && !std::isfinite(x)) a.overflow.add(row_key());
            if (sqlserver && a.col.type == mdb::COL_NUMERIC && a.plan && a.plan->precision &&
                integer_digits(v.text) > *a.plan->precision - a.plan->scale.value_or(0))
              a.overflow.add(row_key());
            break;
          }
          case Kind::date: {
            if (!a.min_text || v.text < *a.min_text) a.min_text = v.text;
            if (!a.max_text || v.text > *a.max_text) a.max_text = v.text;
            if (v.text.size() < 8 || v.text.compare(v.text.size() - 8, 8, "00:00:00") != 0) a.all_midnight = false;
            const auto y = year_of(v.text);
            if (!y || *y < 100 || *y > 9999 || (sqlserver && *y < 1753)) a.date_range.add(row_key() + " : " + v.text);
            break;
          }
          case Kind::text: {
            const auto n = static_cast<long long>(utf8_chars(v.text));
            if (n == 0) ++a.empties;
            if (a.len_n == 0 || n < a.len_min) a.len_min = n;
            if (a.len_n == 0 || n > a.len_max) a.len_max = n;
            ++a.len_n;
            a.len_sum += static_cast<double>(n);
            const std::string_view cut = value.substr(0, 256);
            if (!a.min_text || cut < *a.min_text) a.min_text = std::string(cut);
            if (!a.max_text || cut > *a.max_text) a.max_text = std::string(cut);
            if (a.col.type == mdb::COL_TEXT && a.plan && a.plan->size > 0 && n > a.plan->size) a.too_long.add(row_key());
            bool nul = false, control = false;
            for (unsigned char c : value) {
              if (c == 0) nul = true;
              else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') control = true;
            }
            if (nul) a.nul.add(row_key());
            if (control) a.control.add(row_key());
            break;
          }
          case Kind::binary: {
            const auto n = static_cast<long long>(v.bytes.size());
            if (a.len_n == 0 || n < a.len_min) a.len_min = n;
            if (a.len_n == 0 || n > a.len_max) a.len_max = n;
            ++a.len_n;
            a.len_sum += static_cast<double>(n);
            break;
          }
          case Kind::other: break;
        }
      }
      if (keyless && !row_hashes.insert(row_hash).second) {
        ++duplicate_rows;
        if (duplicate_examples.size() < kExamples) duplicate_examples.push_back(row_key());
      }

      for (auto& u : uniques) {
        bool any_null = false;
        std::string exact;
        for (int p : u.cols) {
          const auto& v = row[static_cast<size_t>(p)];
          if (v.null) any_null = true;
          exact += v.null ? std::string("\x01NULL") : value_text(v, kind_of(columns[static_cast<size_t>(p)].type));
          exact += kSep;
        }
        if (any_null) {
          if (!u.index->primary) {
            const auto h = hash_bytes(exact);
            if (++u.null_keys[h] == 1) u.null_example.emplace(h, row_key());
          }
          continue;
        }
        if (!u.has_text) continue;
        const auto form = hash_bytes(access_key_form(exact));
        const auto h = hash_bytes(exact);
        auto [it, fresh] = u.exact_of_form.emplace(form, h);
        if (!fresh && it->second != h) u.case_dup.add(row_key());
      }

      // A relation side's key in this row: its columns' texts, each ended by
      // kSep; false when one is null (such a key is not checked: Access
      // does not either).
      std::string exact;
      auto side_key = [&](const std::vector<int>& cols) {
        exact.clear();
        for (int p : cols) {
          const auto& v = row[static_cast<size_t>(p)];
          if (v.null) return false;
          exact += v.text;
          exact += kSep;
        }
        return true;
      };
      for (const auto& s : parent_sides) {
        if (!side_key(s.cols)) continue;
        parents_[s.slot].exact.insert(hash_bytes(exact));
        parents_[s.slot].forms.insert(hash_bytes(access_key_form(exact)));
      }
      for (const auto& s : child_sides)
        if (side_key(s.cols)) ++children_[s.slot].keys[exact];
      ++out_.rows;
      return options_.sample <= 0 || row_number < options_.sample;
    });

    // Table-wide rules.
    if (row_number == 0) issue(t, "", "empty_table", 0, {}, "aucune ligne lue");
    if (keyless)
      issue(t, "", "table_without_key", duplicate_rows, duplicate_examples,
            "table sans cle primaire : " + lines(duplicate_rows, "ligne en double", "lignes en double") + " sur " +
                std::to_string(row_number));
    for (auto& u : uniques) {
      const std::string cols = join(u.index->columns, ", ");
      if (u.case_dup.rows > 0)
        issue(t, join(u.index->columns, ", "), "duplicate_key_case", u.case_dup.rows, u.case_dup.examples,
              lines(u.case_dup.rows, "valeur", "valeurs") + " de la cle " + u.index->name + " (" + cols +
                  ") ne different d'une autre que par la casse ou des espaces finaux");
      long long null_rows = 0;
      std::vector<std::string> examples;
      for (const auto& [h, n] : u.null_keys)
        if (n > 1) {
          null_rows += n;
          if (examples.size() < kExamples) examples.push_back(u.null_example[h]);
        }
      if (null_rows > 0)
        issue(t, cols, "unique_multiple_null", null_rows, examples,
              lines(null_rows, "ligne", "lignes") + " partagent une valeur nulle dans l'index unique " + u.index->name +
                  " (" + cols + ")");
    }

    for (auto& ap : accs) {
      ColumnAcc& a = *ap;
      ColumnProfile p;
      p.table_id = t.object_id;
      if (a.plan && a.plan->object_id) p.column_id = a.plan->object_id;
      p.table = t.name;
      p.column = a.col.name;
      p.type = a.plan ? a.plan->type : std::to_string(a.col.type);
      p.rows = a.rows;
      p.nulls = a.nulls;
      const long long values = a.rows - a.nulls;
      if (a.freq.exact() && a.kind != Kind::binary) {
        p.distinct = static_cast<long long>(a.freq.distinct());
      } else {
        p.distinct = std::min<long long>(values, std::llround(a.sketch.estimate()));
        p.distinct_estimated = values > 0;
      }
      if (a.has_number) p.min_value = a.min_number_text, p.max_value = a.max_number_text;
      else if (a.min_text) p.min_value = a.min_text, p.max_value = a.max_text;
      if (a.len_n > 0) {
        p.min_length = a.len_min;
        p.max_length = a.len_max;
        p.mean_length = a.len_sum / static_cast<double>(a.len_n);
      }
      p.top = a.freq.top(3);
      p.top_estimated = !a.freq.exact();
      if (a.kind == Kind::text && values > 0) p.empty_share = static_cast<double>(a.empties) / static_cast<double>(values);

      // The narrowest type every value fits, when narrower than the declared one.
      if (values > 0) {
        if (a.kind == Kind::integer && a.col.type != mdb::COL_BOOL) {
          const std::string t2 = integer_type_for(a.min_number, a.max_number);
          const std::string declared = a.col.type == mdb::COL_BYTE ? "BYTE" : a.col.type == mdb::COL_INT ? "INTEGER" : "LONG";
          if (!t2.empty() && integer_rank(t2) < integer_rank(declared)) p.narrower_type = t2;
        } else if (a.kind == Kind::real && a.all_integral) {
          const std::string t2 = integer_type_for(a.min_number, a.max_number);
          if (!t2.empty()) p.narrower_type = t2;
        } else if (a.kind == Kind::text && a.col.type != mdb::COL_REPID && a.len_max > 0) {
          const long long size = a.plan ? a.plan->size : 0;
          if ((a.col.type == mdb::COL_TEXT && a.len_max < size) || (a.col.type == mdb::COL_MEMO && a.len_max <= 255))
            p.narrower_type = "TEXT(" + std::to_string(a.len_max) + ")";
        } else if (a.kind == Kind::date && a.all_midnight) {
          p.narrower_type = "DATE";
        }
      }

      const std::string& c = a.col.name;
      if (a.required_null.rows)
        issue(t, c, "required_null", a.required_null.rows, a.required_null.examples,
              lines(a.required_null.rows, "ligne", "lignes") + " sans valeur dans la colonne obligatoire " + c);
      if (a.date_range.rows)
        issue(t, c, "date_out_of_range", a.date_range.rows, a.date_range.examples,
              lines(a.date_range.rows, "date", "dates") + " de " + c + " hors de la plage de la cible (" +
                  (sqlserver ? "1753-9999 pour datetime" : "annee avant 100") + ")");
      if (a.too_long.rows)
        issue(t, c, "text_too_long", a.too_long.rows, a.too_long.examples,
              lines(a.too_long.rows, "valeur", "valeurs") + " de " + c + " depassent " +
                  std::to_string(a.plan ? a.plan->size : 0) + " caracteres (jusqu'a " + std::to_string(a.len_max) + ")");
      if (a.nul.rows)
        issue(t, c, "nul_character", a.nul.rows, a.nul.examples,
              lines(a.nul.rows, "valeur", "valeurs") + " de " + c + " contiennent le caractere NUL");
      if (a.control.rows)
        issue(t, c, "control_character", a.control.rows, a.control.examples,
              lines(a.control.rows, "valeur", "valeurs") + " de " + c + " contiennent des caracteres de controle");
      if (a.overflow.rows)
        issue(t, c, "number_overflow", a.overflow.rows, a.overflow.examples,
              lines(a.overflow.rows, "valeur", "valeurs") + " de " + c + " ne tiennent pas dans le type cible");
      if (a.rows >= 10 && p.distinct <= 1) {
        if (values == 0)
          issue(t, c, "unused_column", a.rows, {}, "colonne " + c + " toujours vide");
        else if (a.nulls == 0 && !p.top.empty())
          issue(t, c, "unused_column", a.rows, {}, "colonne " + c + " qui porte toujours la meme valeur : " + p.top[0].first);
      }
      if (a.col.type == mdb::COL_TEXT && values >= 50 && !p.distinct_estimated && p.distinct >= 2 && p.distinct <= 20 &&
          p.distinct * 10 <= values && !is_child_column(t.name, c)) {
        std::vector<std::string> shown;
        for (const auto& [v, n] : p.top) shown.push_back(v + " (" + std::to_string(n) + ")");
        issue(t, c, "free_text_code", values, {},
              std::to_string(p.distinct) + " valeurs distinctes sur " + std::to_string(values) + " lignes renseignees : " +
                  join(shown, ", "));
      }
      out_.columns.push_back(std::move(p));
    }
  }

  bool is_child_column(const std::string& table, const std::string& column) const {
    for (const auto& r : plan_.relations)
      if (ascii_lower(r.child_table) == ascii_lower(table))
        for (const auto& c : r.child_columns)
          if (ascii_lower(c) == ascii_lower(column)) return true;
    return false;
  }

  void resolve_relations() {
    for (size_t i = 0; i < plan_.relations.size(); ++i) {
      const auto& r = plan_.relations[i];
      const auto& parent = parents_[relation_sides_[i].first];
      const auto& child = children_[relation_sides_[i].second];
      if (!parent.read || !child.read) continue;
      const TablePlan* table = nullptr;
      for (const auto& t : plan_.tables)
        if (ascii_lower(t.name) == ascii_lower(r.child_table)) table = &t;
      if (!table) continue;
      Hits orphans, case_only;
      // Stable examples: keys in sorted order.
      std::vector<std::pair<std::string, long long>> keys(child.keys.begin(), child.keys.end());
      std::sort(keys.begin(), keys.end());
      for (const auto& [k, n] : keys) {
        std::string shown = k;
        shown.pop_back();
        std::replace(shown.begin(), shown.end(), kSep, '|');
        if (parent.exact.count(hash_bytes(k))) continue;
        if (parent.forms.count(hash_bytes(access_key_form(k)))) case_only.add(shown, n);
        else orphans.add(shown, n);
      }
      const std::string cols = join(r.child_columns, ", ") + " -> " + r.parent_table + "." + join(r.parent_columns, ", ");
      const std::string kind = r.formal ? "relation" : "relation implicite";
      if (orphans.rows)
        issue(*table, join(r.child_columns, ", "), "orphan_rows", orphans.rows, orphans.examples,
              lines(orphans.rows, "ligne", "lignes") + " de " + r.child_table + " sans parent dans " + r.parent_table +
                  " (" + kind + " " + cols + ")",
              r.formal ? nullptr : "a_reprendre");
      if (case_only.rows)
        issue(*table, join(r.child_columns, ", "), "case_only_match", case_only.rows, case_only.examples,
              lines(case_only.rows, "ligne", "lignes") + " de " + r.child_table + " ne retrouvent leur parent dans " +
                  r.parent_table + " qu'a la casse ou aux espaces finaux pres (" + kind + " " + cols + ")",
              r.formal ? nullptr : "a_reprendre");
    }
  }

  const DatabasePlan& plan_;
  const ProfileOptions& options_;
  DatabaseProfile out_;
  std::vector<ParentSet> parents_;
  std::vector<ChildKeys> children_;
  std::vector<std::pair<size_t, size_t>> relation_sides_;
};

}  // namespace

std::string access_key_form(std::string_view value) {
  // Trailing spaces of each column of a key, then case.
  std::string out;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(kSep, start);
    const bool last = end == std::string_view::npos;
    if (last) end = value.size();
    out += strip_trailing_spaces(value.substr(start, end - start));
    if (last) break;
    out += kSep;
    start = end + 1;
  }
  bool ascii = std::all_of(out.begin(), out.end(), [](unsigned char c) { return c < 0x80; });
  return ascii ? ascii_lower(out) : to_lower_utf8(out);
}

namespace {

class FileRows : public RowSource {
 public:
  explicit FileRows(const std::string& path) : db_(path) {}
  bool has_table(std::string_view table) const override { return db_.has_table(table); }
  std::vector<mdb::Column> columns(std::string_view table) const override { return db_.columns(table); }
  void for_each_row(std::string_view table,
                    const std::function<bool(const std::vector<mdb::Value>&)>& fn) const override {
    db_.for_each_row(table, fn);
  }

 private:
  mdb::Database db_;
};

}  // namespace

DatabaseProfile profile_rows(const DatabasePlan& plan, const RowSource& rows, const ProfileOptions& options) {
  return Profiler(plan, options).run(rows);
}

DatabaseProfile profile_database(const DatabasePlan& plan, const ProfileOptions& options) {
  try {
    FileRows rows(plan.path);
    return profile_rows(plan, rows, options);
  } catch (const mdb::MdbError& e) {
    throw std::runtime_error(std::string("lecture impossible : ") + e.what());
  }
}

}  // namespace tarnwick::profile
