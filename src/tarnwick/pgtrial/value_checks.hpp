#pragma once
// Every copied value proven, per column: the count of values, of nulls, the
// minimum, maximum, sum of numbers and an order-independent digest, worked
// out on the Access side from the values the program's reader gives and on
// the server in SQL, each in one canonical text form per kind of column so
// that both sides can be compared as texts.
#include <cstdint>
#include <string>
#include <vector>

#include "tarnwick/pgtrial/estate.hpp"

namespace tarnwick::pgtrial {

// How a column's values are compared (from its Access type).
enum class CheckKind { integer, exact, real, float8, date, boolean, text, uuid, bytes };
CheckKind check_kind(const Column& column);
const char* check_kind_name(CheckKind kind);

struct ColumnStats {
  long long count = 0, nulls = 0;  // values that are not null, nulls
  std::string min, max;            // canonical text, empty when none (bytes, no values)
  std::string sum;                 // numbers: their sum; bytes: their total length; else empty
  std::string digest;              // in decimal: the sum of the server's 64-bit hash of each value's canonical
                                   // form (of a 60-bit MD5 head for binary values), or of the squares of
                                   // integers (the seconds of dates), or the number of Yes
};

struct ColumnCheck {
  std::string column;
  CheckKind kind = CheckKind::text;
  ColumnStats access, server;
  bool equal = false;
  std::string difference;  // French: the first figure that differs, with both values
};

// The Access side: one accumulator per copied column, fed each value as it
// is read (the same inputs as append_copy_field).
class ValueChecker {
 public:
  ValueChecker() = default;
  explicit ValueChecker(const std::vector<Column>& copied);
  void add(std::size_t column, bool null, const std::string& text, const std::string& bytes, const long long* integer);
  std::vector<ColumnStats> finish() const;
  std::size_t size() const { return kinds_.size(); }

 private:
  std::vector<CheckKind> kinds_;
  std::vector<bool> squares_;  // an arithmetic digest (sum of squares) instead of MD5
  std::vector<int> scales_;  // exact decimals: the fixed scale their sum is kept at
  struct Acc {
    long long count = 0, nulls = 0;
    bool has = false;
    long long imin = 0, imax = 0;
    __int128 isum = 0, dmin = 0, dmax = 0;
    double fmin = 0, fmax = 0, fsum = 0;
    std::string smin, smax;
    unsigned __int128 digest = 0;  // sums of squares, of Yes, of MD5 heads
    __int128 hsum = 0;             // sums of the server's 64-bit hash
    bool overflow = false;
  };
  std::vector<Acc> acc_;
};

// The server side: one SELECT over `target` giving, per column in order, its
// six figures (count, nulls, min, max, sum, digest).
std::string server_stats_sql(const std::string& target, const std::vector<Column>& copied);
// The figures of one column from the six fields the SELECT gave (nullptr for
// NULL), in the canonical form of the Access side.
ColumnStats server_stats(CheckKind kind, const char* const fields[6]);

// Both sides compared (a sum of floating-point numbers within 1e-12 of its
// size, since its rounding depends on the order of the additions).
ColumnCheck compare_column(const Column& column, const ColumnStats& access, const ColumnStats& server);

// Canonical text of an exact decimal ("012.50" -> "12.5", "-0.0" -> "0").
std::string canonical_decimal(const std::string& text);

}  // namespace tarnwick::pgtrial
