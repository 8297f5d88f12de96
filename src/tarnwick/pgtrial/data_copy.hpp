#pragma once
// Rows of a local table read from the Access file with the project's own
// reader and written in PostgreSQL's COPY text format.
#include <filesystem>
#include <string>
#include <utility>

#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/pgtrial/estate.hpp"
#include "tarnwick/pgtrial/server.hpp"
#include "tarnwick/pgtrial/value_checks.hpp"

namespace tarnwick::pgtrial {

// The Access file of a source: its recorded path as it is, or, when relative
// and not found, beside the project file. Throws (French) when neither exists.
std::filesystem::path source_file(const std::string& recorded, const std::filesystem::path& project_dir);

// How a column's values are written in COPY text, from its Access type
// (worked out once per column, not per value).
enum class CopyForm { text, boolean, bytes, date };
CopyForm copy_form(const std::string& access_type);

// One row of an Access table at a time to COPY text: the table's columns
// with a PostgreSQL type, in the order the plan created them, found by name
// in the file's column layout; a generated column is given to the checker
// but not written (the server computes it).
class RowCopier {
 public:
  // Throws (French) when a column is missing from the layout.
  RowCopier(const Table& table, const std::vector<mdb::Column>& layout);
  void put(const std::vector<mdb::Value>& row, CopySink& sink, ValueChecker* checker);

 private:
  struct Field {
    std::size_t at;
    CopyForm form;
    bool written;
  };
  std::vector<Field> fields_;
  std::string line_;
};

// Copies the rows of `table` (its columns with a PostgreSQL type, in the
// order the plan created them) into `sink`, each value also given to
// `checker` when there is one; returns (rows read, rows sent).
std::pair<long long, long long> copy_rows(const std::filesystem::path& file, const Table& table, CopySink& sink,
                                          ValueChecker* checker = nullptr);

// A stored date text with a day 0 of a month carried over to the real date
// ("1900-01-00 00:00:00" -> "1899-12-31 00:00:00"); others unchanged.
std::string normal_date(const std::string& text);


// One value in COPY text form (\N for null) appended to `out`.
void append_copy_field(std::string& out, CopyForm form, bool null, const std::string& text, const std::string& bytes,
                       const long long* integer);
// The same for the given Access type, as a string of its own.
std::string copy_field(const std::string& access_type, bool null, const std::string& text,
                       const std::string& bytes, const long long* integer);

}  // namespace tarnwick::pgtrial
