#include "tarnwick/pgtrial/data_copy.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <unordered_map>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/parsing/access/backend.hpp"
#include "tarnwick/parsing/mdb/complex_values.hpp"
#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/parsing/mdb/names.hpp"
#include "tarnwick/pgtrial/types.hpp"

namespace tarnwick::pgtrial {

namespace fs = std::filesystem;

fs::path source_file(const std::string& recorded, const fs::path& project_dir) {
  std::error_code ec;
  const fs::path p(recorded);
  if (fs::exists(p, ec)) return p;
  if (p.is_relative()) {
    const fs::path beside = project_dir / p;
    if (fs::exists(beside, ec)) return beside;
    const fs::path by_name = project_dir / p.filename();
    if (fs::exists(by_name, ec)) return by_name;
  }
  throw std::runtime_error("fichier Access introuvable : " + recorded);
}

namespace {

long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

}  // namespace

// The stored date text can give the day before the 1st of a month as its day 0
// ("1900-01-00" for 1899-12-31): the date is carried over to a real one.
std::string normal_date(const std::string& text) {
  // The reader's fixed form with a real day and month: as it is (no scan).
  if (text.size() == 19 && text[4] == '-' && text[7] == '-' && text[10] == ' ' && (text[5] != '0' || text[6] != '0') &&
      (text[8] != '0' || text[9] != '0'))
    return text;
  int y = 0, m = 0, d = 0, hh = 0, mi = 0, ss = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &m, &d, &hh, &mi, &ss) < 3 || (d >= 1 && m >= 1)) return text;
  if (m < 1 || m > 12) return text;
  long long yy;
  unsigned mm, dd;
  civil_from_days(days_from_civil(y, static_cast<unsigned>(m), 1) + d - 1, yy, mm, dd);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02d:%02d:%02d", yy, mm, dd, hh, mi, ss);
  return buf;
}


CopyForm copy_form(const std::string& access_type) {
  const std::string t = tarnwick::ascii_lower(access_type);
  if (t == "boolean") return CopyForm::boolean;
  if (t == "binary" || t == "varbinary" || t == "longbinary") return CopyForm::bytes;
  if (t == "datetime" || t == "date") return CopyForm::date;
  return CopyForm::text;
}

void append_copy_field(std::string& out, CopyForm form, bool null, const std::string& text, const std::string& bytes,
                       const long long* integer) {
  if (null) {
    out += "\\N";
    return;
  }
  switch (form) {
    case CopyForm::boolean:
      out += (integer ? *integer != 0 : (text == "1" || text == "-1" || tarnwick::ascii_lower(text) == "true")) ? 't' : 'f';
      return;
    case CopyForm::bytes: {
      static const char* hex = "0123456789abcdef";
      out += "\\\\x";  // bytea hex form, its backslash escaped for COPY
      for (unsigned char c : bytes) {
        out += hex[c >> 4];
        out += hex[c & 15];
      }
      return;
    }
    case CopyForm::date:
    case CopyForm::text:
      break;
  }
  if (integer && text.empty()) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, *integer).ptr;
    out.append(buf, end);
    return;
  }
  const std::string dated = form == CopyForm::date ? normal_date(text) : std::string();
  const std::string& v = form == CopyForm::date ? dated : text;
  if (v.find_first_of("\\\t\n\r") == std::string::npos) {
    out += v;
    return;
  }
  for (char c : v) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

std::string copy_field(const std::string& access_type, bool null, const std::string& text, const std::string& bytes,
                       const long long* integer) {
  std::string out;
  append_copy_field(out, copy_form(access_type), null, text, bytes, integer);
  return out;
}

RowCopier::RowCopier(const Table& table, const std::vector<mdb::Column>& layout) {
  mdb::TableData names;
  names.columns = layout;
  for (const auto& c : table.columns) {
    if (map_type(c.type, c.size).pg_type.empty()) continue;
    const int at = names.column_index(c.name);
    if (at < 0) throw std::runtime_error("colonne " + c.name + " absente du fichier Access");
    fields_.push_back({static_cast<std::size_t>(at), copy_form(c.type), !c.generated});
  }
}

void RowCopier::put(const std::vector<mdb::Value>& row, CopySink& sink, ValueChecker* checker) {
  line_.clear();
  bool first = true;
  for (size_t k = 0; k < fields_.size(); ++k) {
    static const mdb::Value missing;
    const Field& f = fields_[k];
    const mdb::Value& v = f.at < row.size() ? row[f.at] : missing;
    long long i = v.integer.value_or(0);
    if (f.written) {
      if (!first) line_ += '\t';
      first = false;
      append_copy_field(line_, f.form, v.null, v.text, v.bytes, v.integer ? &i : nullptr);
    }
    if (checker) checker->add(k, v.null, v.text, v.bytes, v.integer ? &i : nullptr);
  }
  line_ += '\n';
  sink.put(line_);
}

namespace {

// A key as the reader gives it: an integer, or its text.
bool key_of(const mdb::Value& v, long long& out) {
  if (v.null) return false;
  if (v.integer) {
    out = *v.integer;
    return true;
  }
  return std::from_chars(v.text.data(), v.text.data() + v.text.size(), out).ec == std::errc();
}

// The rows of a table the trial makes for a multi-valued or attachment
// column: each value of the hidden table with its parent row's primary key
// (found through the parent's key column), an attachment's file unwrapped.
std::pair<long long, long long> copy_values(const mdb::Database& db, const Table& table, CopySink& sink,
                                            ValueChecker* checker) {
  const mdb::ComplexColumn* complex = nullptr;
  const auto all = mdb::complex_columns(db);
  for (const auto& c : all)
    if (mdb::iequals(c.table, table.parent_table) && mdb::iequals(c.column, table.parent_column)) complex = &c;
  if (!complex) throw std::runtime_error("valeurs de la colonne " + table.parent_column + " introuvables dans le fichier Access");
  // The parent's key column -> its primary key's values.
  mdb::TableData parent;
  parent.columns = db.columns(table.parent_table);
  const int key_at = parent.column_index(table.parent_column);
  std::vector<int> pk_at;
  for (const auto& k : table.parent_key) pk_at.push_back(parent.column_index(k));
  if (key_at < 0 || std::find(pk_at.begin(), pk_at.end(), -1) != pk_at.end())
    throw std::runtime_error("colonne de la table " + table.parent_table + " absente du fichier Access");
  std::unordered_map<long long, std::vector<mdb::Value>> owners;
  db.for_each_row(table.parent_table, [&](const std::vector<mdb::Value>& row) {
    long long key = 0;
    if (static_cast<size_t>(key_at) < row.size() && key_of(row[static_cast<size_t>(key_at)], key)) {
      std::vector<mdb::Value> pk;
      for (int at : pk_at) pk.push_back(static_cast<size_t>(at) < row.size() ? row[static_cast<size_t>(at)] : mdb::Value{});
      owners.emplace(key, std::move(pk));
    }
    return true;
  });
  mdb::TableData flat;
  flat.columns = db.columns(complex->flat_table);
  const int fk_at = flat.column_index(complex->key_column);
  if (fk_at < 0) throw std::runtime_error("colonne " + complex->key_column + " absente de " + complex->flat_table);
  std::vector<mdb::Column> layout;
  std::vector<int> value_at;
  int data_at = -1;
  for (size_t i = 0; i < table.columns.size(); ++i) {
    layout.push_back({table.columns[i].name});
    if (i < table.parent_key.size()) continue;
    const int at = flat.column_index(table.columns[i].name);
    if (at < 0) throw std::runtime_error("colonne " + table.columns[i].name + " absente de " + complex->flat_table);
    if (table.columns[i].name == "FileData") data_at = static_cast<int>(value_at.size());
    value_at.push_back(at);
  }
  RowCopier copier(table, layout);
  long long read = 0, sent = 0;
  std::vector<mdb::Value> out;
  db.for_each_row(complex->flat_table, [&](const std::vector<mdb::Value>& row) {
    ++read;
    long long key = 0;
    const auto owner = static_cast<size_t>(fk_at) < row.size() && key_of(row[static_cast<size_t>(fk_at)], key)
                           ? owners.find(key)
                           : owners.end();
    if (owner == owners.end()) return true;  // a value without its row: counted as read, not sent
    out = owner->second;
    for (size_t k = 0; k < value_at.size(); ++k) {
      const auto at = static_cast<size_t>(value_at[k]);
      out.push_back(at < row.size() ? row[at] : mdb::Value{});
      if (static_cast<int>(k) == data_at && !out.back().null) {
        std::string content, why;
        if (!mdb::attachment_content(out.back().bytes, content, why)) {
          const int name_at = flat.column_index("FileName");
          throw std::runtime_error("piece jointe " + (name_at >= 0 && static_cast<size_t>(name_at) < row.size()
                                                          ? row[static_cast<size_t>(name_at)].text
                                                          : std::string()) +
                                   " : " + why);
        }
        out.back().bytes = std::move(content);
      }
    }
    copier.put(out, sink, checker);
    ++sent;
    return true;
  });
  return {read, sent};
}

}  // namespace

std::pair<long long, long long> copy_rows(const fs::path& file, const Table& table, CopySink& sink,
                                          ValueChecker* checker) {
  const mdb::Database db(file.string(), access::password_setting());
  if (!table.parent_table.empty()) return copy_values(db, table, sink, checker);
  // The rows come one at a time from the file and leave at once for COPY:
  // a table is never held whole in memory.
  RowCopier copier(table, db.columns(table.name));
  long long read = 0, sent = 0;
  db.for_each_row(table.name, [&](const std::vector<mdb::Value>& row) {
    ++read;
    copier.put(row, sink, checker);
    ++sent;
    return true;
  });
  return {read, sent};
}

}  // namespace tarnwick::pgtrial
