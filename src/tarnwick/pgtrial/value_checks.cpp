#include "tarnwick/pgtrial/value_checks.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/pgtrial/data_copy.hpp"
#include "tarnwick/pgtrial/names.hpp"

namespace tarnwick::pgtrial {

namespace {

// MD5 (RFC 1321): the server's md5() is the digest both sides share.
struct Md5 {
  static const std::uint32_t* table() {
    static std::uint32_t k[64];
    static bool ready = [] {
      for (int i = 0; i < 64; ++i) k[i] = static_cast<std::uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
      return true;
    }();
    (void)ready;
    return k;
  }
  static std::uint32_t rotl(std::uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }
  // The first 8 bytes of the digest, read big-endian (as the hex text reads).
  static std::uint64_t head(const unsigned char* data, std::size_t size) {
    static const int shift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    const std::uint32_t* k = table();
    std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    auto block = [&](const unsigned char* p) {
      std::uint32_t m[16];
      for (int i = 0; i < 16; ++i)
        m[i] = std::uint32_t(p[i * 4]) | std::uint32_t(p[i * 4 + 1]) << 8 | std::uint32_t(p[i * 4 + 2]) << 16 |
               std::uint32_t(p[i * 4 + 3]) << 24;
      std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
      for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int g;
        if (i < 16) f = (b & c) | (~b & d), g = i;
        else if (i < 32) f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
        else if (i < 48) f = b ^ c ^ d, g = (3 * i + 5) % 16;
        else f = c ^ (b | ~d), g = (7 * i) % 16;
        const std::uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + k[i] + m[g], shift[i]);
        a = t;
      }
      h[0] += a, h[1] += b, h[2] += c, h[3] += d;
    };
    std::size_t done = 0;
    for (; done + 64 <= size; done += 64) block(data + done);
    unsigned char tail[128] = {};
    const std::size_t rest = size - done;
    if (rest) std::memcpy(tail, data + done, rest);
    tail[rest] = 0x80;
    const std::size_t total = rest + 1 + 8 <= 64 ? 64 : 128;
    const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8;
    for (int i = 0; i < 8; ++i) tail[total - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    block(tail);
    if (total == 128) block(tail + 64);
    std::uint64_t out = 0;
    for (int w = 0; w < 2; ++w)
      for (int i = 0; i < 4; ++i) out = out << 8 | ((h[w] >> (8 * i)) & 0xff);
    return out;
  }
};

// The 60 bits the server takes of a value's md5 (its first 15 hex digits):
// the digest of binary values, which have no callable hash on the server.
std::uint64_t digest60(const std::string& bytes) {
  return Md5::head(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) >> 4;
}

// The server's own hash of bytes, the one behind hashtextextended() and
// hashfloat8extended() with seed 0 (Bob Jenkins' lookup3 as PostgreSQL
// writes it, on a little-endian machine): far cheaper than md5() on both
// sides, and 64 bits wide.
std::int64_t hash64(const unsigned char* k, std::size_t size) {
  auto rot = [](std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
  std::uint32_t len = static_cast<std::uint32_t>(size);
  std::uint32_t a, b, c;
  a = b = c = 0x9e3779b9u + len + 3923095u;
  auto mix = [&] {
    a -= c, a ^= rot(c, 4), c += b;
    b -= a, b ^= rot(a, 6), a += c;
    c -= b, c ^= rot(b, 8), b += a;
    a -= c, a ^= rot(c, 16), c += b;
    b -= a, b ^= rot(a, 19), a += c;
    c -= b, c ^= rot(b, 4), b += a;
  };
  auto word = [&](std::size_t at) {
    return std::uint32_t(k[at]) | std::uint32_t(k[at + 1]) << 8 | std::uint32_t(k[at + 2]) << 16 |
           std::uint32_t(k[at + 3]) << 24;
  };
  for (; len >= 12; k += 12, len -= 12) {
    a += word(0), b += word(4), c += word(8);
    mix();
  }
  switch (len) {
    case 11: c += std::uint32_t(k[10]) << 24; [[fallthrough]];
    case 10: c += std::uint32_t(k[9]) << 16; [[fallthrough]];
    case 9: c += std::uint32_t(k[8]) << 8; [[fallthrough]];
    case 8: b += std::uint32_t(k[7]) << 24; [[fallthrough]];
    case 7: b += std::uint32_t(k[6]) << 16; [[fallthrough]];
    case 6: b += std::uint32_t(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += std::uint32_t(k[3]) << 24; [[fallthrough]];
    case 3: a += std::uint32_t(k[2]) << 16; [[fallthrough]];
    case 2: a += std::uint32_t(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; [[fallthrough]];
    default: break;
  }
  c ^= b, c -= rot(b, 14);
  a ^= c, a -= rot(c, 11);
  b ^= a, b -= rot(a, 25);
  c ^= b, c -= rot(b, 16);
  a ^= c, a -= rot(c, 4);
  b ^= a, b -= rot(a, 14);
  c ^= b, c -= rot(b, 24);
  return static_cast<std::int64_t>(std::uint64_t(b) << 32 | c);
}

std::int64_t hash64(const std::string& text) {
  return hash64(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// hashfloat8extended(): zero (either sign) hashes to the seed, every NaN as
// the one NaN.
std::int64_t float_hash(double d) {
  if (d == 0) return 0;
  if (std::isnan(d)) d = std::numeric_limits<double>::quiet_NaN();
  unsigned char bytes[8];
  std::memcpy(bytes, &d, 8);
  return hash64(bytes, 8);
}

std::string to_text(__int128 v) {
  if (v == 0) return "0";
  const bool neg = v < 0;
  unsigned __int128 u = neg ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string s;
  while (u) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  return neg ? "-" + s : s;
}

std::string to_text(unsigned __int128 u) {
  if (u == 0) return "0";
  std::string s;
  while (u) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  return s;
}

// A decimal at a fixed scale: "12.5" at scale 4 is 125000; false when it does
// not read or has more digits than 128 bits hold.
bool scaled(const std::string& text, int scale, __int128& out) {
  size_t i = 0;
  bool neg = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
  __int128 v = 0;
  int frac = -1;
  bool digits = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && frac < 0) {
      frac = 0;
      continue;
    }
    if (c < '0' || c > '9') return false;
    if (frac >= 0) {
      if (frac == scale) {
        if (c != '0') return false;  // finer than the scale
        continue;
      }
      ++frac;
    }
    if (v > (static_cast<__int128>(1) << 120)) return false;
    v = v * 10 + (c - '0');
    digits = true;
  }
  if (!digits) return false;
  for (int f = frac < 0 ? 0 : frac; f < scale; ++f) v *= 10;
  out = neg ? -v : v;
  return true;
}

std::string scaled_text(__int128 v, int scale) {
  std::string s = to_text(v < 0 ? -v : v);
  if (scale > 0) {
    if (s.size() <= static_cast<size_t>(scale)) s.insert(0, static_cast<size_t>(scale) + 1 - s.size(), '0');
    s.insert(s.size() - static_cast<size_t>(scale), ".");
  }
  return canonical_decimal((v < 0 ? "-" : "") + s);
}

std::string float_text(double d) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

double float_of_hex(const char* hex) {
  std::uint64_t bits = std::strtoull(hex, nullptr, 16);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// Seconds since 1970 of a canonical date text (proleptic Gregorian).
// "YYYY-MM-DD HH:MM:SS" read by position (the form the reader gives); false
// for any other form.
bool fixed_date(const std::string& t, int& y, int& m, int& d, int& hh, int& mi, int& ss) {
  if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':') return false;
  auto num = [&](size_t at, size_t n, int& out) {
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  return num(0, 4, y) && num(5, 2, m) && num(8, 2, d) && num(11, 2, hh) && num(14, 2, mi) && num(17, 2, ss);
}

long long epoch_seconds(const std::string& key) {
  int y = 0, m = 0, d = 0, hh = 0, mi = 0, ss = 0;
  if (!fixed_date(key, y, m, d, hh, mi, ss) &&
      std::sscanf(key.c_str(), "%d-%d-%d %d:%d:%d", &y, &m, &d, &hh, &mi, &ss) < 3)
    return 0;
  long long yy = y - (m <= 2);
  const long long era = (yy >= 0 ? yy : yy - 399) / 400;
  const long long yoe = yy - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days = era * 146097 + doe - 719468;
  return days * 86400 + hh * 3600 + mi * 60 + ss;
}

// Integers (but BigInt), dates and Yes/No take an arithmetic digest, as
// order-independent as a hash and much cheaper on the server: the sum of
// squares of the values (of the seconds of a date), the number of Yes.
bool squares(const Column& c) {
  const std::string t = tarnwick::ascii_lower(c.type);
  return t == "byte" || t == "integer" || t == "long" || t == "datetime" || t == "date" || t == "currency";
}

// The columns whose digest is the server's 64-bit hash of each value (the
// others: squares, the number of Yes, MD5 of binary values).
bool hashed(CheckKind kind, bool by_squares) {
  return !by_squares && kind != CheckKind::boolean && kind != CheckKind::bytes && kind != CheckKind::date;
}

// 2^128: a Currency's squares (its value in ten-thousandths, at most 2^63)
// are summed modulo 2^128 on both sides.
constexpr const char* TWO_128 = "340282366920938463463374607431768211456";

std::string date_key(const std::string& text) {
  int y, m, d0, hh, mi, ss;
  if (fixed_date(text, y, m, d0, hh, mi, ss) && d0 >= 1 && m >= 1) return text;  // already a real date
  std::string d = normal_date(text);
  if (d.size() == 10) d += " 00:00:00";
  return d.substr(0, 19);
}

}  // namespace

std::string canonical_decimal(const std::string& text) {
  std::string s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.erase(0, 1);
  }
  if (const auto dot = s.find('.'); dot != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  while (s.size() > 1 && s[0] == '0' && s[1] != '.') s.erase(0, 1);
  if (s.empty() || s[0] == '.') s.insert(0, "0");
  if (s == "0") neg = false;
  return neg ? "-" + s : s;
}

CheckKind check_kind(const Column& c) {
  const std::string t = tarnwick::ascii_lower(c.type);
  if (t == "byte" || t == "integer" || t == "long" || t == "bigint") return CheckKind::integer;
  if (t == "currency" || t == "decimal" || t == "numeric") return CheckKind::exact;
  if (t == "single") return CheckKind::real;
  if (t == "double") return CheckKind::float8;
  if (t == "datetime" || t == "date") return CheckKind::date;
  if (t == "boolean") return CheckKind::boolean;
  if (t == "guid") return CheckKind::uuid;
  if (t == "binary" || t == "varbinary" || t == "longbinary") return CheckKind::bytes;
  return CheckKind::text;
}

const char* check_kind_name(CheckKind k) {
  switch (k) {
    case CheckKind::integer: return "integer";
    case CheckKind::exact: return "exact";
    case CheckKind::real: return "real";
    case CheckKind::float8: return "double";
    case CheckKind::date: return "date";
    case CheckKind::boolean: return "boolean";
    case CheckKind::text: return "text";
    case CheckKind::uuid: return "uuid";
    case CheckKind::bytes: return "bytes";
  }
  return "text";
}

ValueChecker::ValueChecker(const std::vector<Column>& copied) {
  for (const auto& c : copied) {
    kinds_.push_back(check_kind(c));
    squares_.push_back(squares(c));
    const std::string t = tarnwick::ascii_lower(c.type);
    scales_.push_back(t == "currency" ? 4 : c.scale && *c.scale >= 0 && *c.scale <= 28 ? static_cast<int>(*c.scale) : 10);
  }
  acc_.resize(kinds_.size());
}

void ValueChecker::add(std::size_t column, bool null, const std::string& text, const std::string& bytes,
                       const long long* integer) {
  if (column >= acc_.size()) return;
  Acc& a = acc_[column];
  if (null) {
    ++a.nulls;
    return;
  }
  ++a.count;
  const bool first = !a.has;
  a.has = true;
  auto text_min_max = [&](const std::string& key) {
    if (first || key < a.smin) a.smin = key;
    if (first || key > a.smax) a.smax = key;
  };
  switch (kinds_[column]) {
    case CheckKind::integer: {
      long long v = 0;
      if (integer && text.empty()) v = *integer;
      else if (std::from_chars(text.data(), text.data() + text.size(), v).ec != std::errc()) a.overflow = true;
      if (first || v < a.imin) a.imin = v;
      if (first || v > a.imax) a.imax = v;
      a.isum += v;
      if (squares_[column]) {
        a.digest += static_cast<unsigned __int128>(static_cast<__int128>(v) * v);
        return;
      }
      char buf[24];
      a.hsum += hash64(std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr));
      return;
    }
    case CheckKind::exact: {
      const std::string& src = integer && text.empty() ? std::to_string(*integer) : text;
      __int128 v = 0;
      if (!scaled(src, scales_[column], v)) a.overflow = true;
      if (first || v < a.dmin) a.dmin = v;
      if (first || v > a.dmax) a.dmax = v;
      a.isum += v;
      if (squares_[column]) a.digest += static_cast<unsigned __int128>(v * v);
      else a.hsum += hash64(canonical_decimal(src));
      return;
    }
    case CheckKind::real:
    case CheckKind::float8: {
      double v = kinds_[column] == CheckKind::real ? static_cast<double>(std::strtof(text.c_str(), nullptr))
                                                   : std::strtod(text.c_str(), nullptr);
      if (integer && text.empty()) v = static_cast<double>(*integer);
      if (first || v < a.fmin) a.fmin = v;
      if (first || v > a.fmax) a.fmax = v;
      a.fsum += v;
      a.hsum += float_hash(v);
      return;
    }
    case CheckKind::date: {
      const std::string k = date_key(text);
      text_min_max(k);
      const __int128 e = epoch_seconds(k);
      a.digest += static_cast<unsigned __int128>(e * e);
      return;
    }
    case CheckKind::boolean: {
      const bool v = integer ? *integer != 0 : (text == "1" || text == "-1" || tarnwick::ascii_lower(text) == "true");
      text_min_max(v ? "t" : "f");
      a.digest += v;
      return;
    }
    case CheckKind::uuid: {
      std::string k = tarnwick::ascii_lower(text);
      if (k.size() >= 2 && k.front() == '{' && k.back() == '}') k = k.substr(1, k.size() - 2);
      text_min_max(k);
      a.hsum += hash64(k);
      return;
    }
    case CheckKind::bytes:
      a.isum += static_cast<__int128>(bytes.size());
      a.digest += digest60(bytes);
      return;
    case CheckKind::text: {
      const std::string& k = integer && text.empty() ? std::to_string(*integer) : text;
      text_min_max(k);
      a.hsum += hash64(k);
      return;
    }
  }
}

std::vector<ColumnStats> ValueChecker::finish() const {
  std::vector<ColumnStats> out;
  for (size_t i = 0; i < acc_.size(); ++i) {
    const Acc& a = acc_[i];
    ColumnStats s;
    s.count = a.count;
    s.nulls = a.nulls;
    s.digest = hashed(kinds_[i], squares_[i]) ? to_text(a.hsum) : to_text(a.digest);
    switch (kinds_[i]) {
      case CheckKind::integer:
        if (a.has) s.min = std::to_string(a.imin), s.max = std::to_string(a.imax), s.sum = to_text(a.isum);
        break;
      case CheckKind::exact:
        if (a.has)
          s.min = scaled_text(a.dmin, scales_[i]), s.max = scaled_text(a.dmax, scales_[i]),
          s.sum = scaled_text(a.isum, scales_[i]);
        break;
      case CheckKind::real:
      case CheckKind::float8:
        if (a.has) s.min = float_text(a.fmin), s.max = float_text(a.fmax), s.sum = float_text(a.fsum);
        break;
      case CheckKind::bytes:
        if (a.has) s.sum = to_text(a.isum);
        break;
      default:
        if (a.has) s.min = a.smin, s.max = a.smax;
    }
    if (a.overflow) s.sum = "illisible";
    out.push_back(std::move(s));
  }
  return out;
}

std::string server_stats_sql(const std::string& target, const std::vector<Column>& copied) {
  std::string sql = "SELECT ";
  for (size_t i = 0; i < copied.size(); ++i) {
    const std::string c = quote_ident(copied[i].name);
    std::string key, mn, mx, sum;  // key: the canonical text hashed (bytes: the value itself)
    switch (check_kind(copied[i])) {
      case CheckKind::integer:
        key = c + "::text";
        mn = "min(" + c + ")::text", mx = "max(" + c + ")::text", sum = "sum(" + c + ")::text";
        break;
      case CheckKind::exact:
        key = "trim_scale(" + c + ")::text";
        mn = "trim_scale(min(" + c + "))::text", mx = "trim_scale(max(" + c + "))::text",
        sum = "trim_scale(sum(" + c + "))::text";
        break;
      case CheckKind::real:
      case CheckKind::float8:
        mn = "encode(float8send(min(" + c + ")::float8), 'hex')", mx = "encode(float8send(max(" + c + ")::float8), 'hex')";
        sum = "encode(float8send(sum(" + c + "::float8)), 'hex')";
        break;
      case CheckKind::date: {
        const std::string f = "'YYYY-MM-DD HH24:MI:SS'";
        mn = "to_char(min(" + c + "), " + f + ")", mx = "to_char(max(" + c + "), " + f + ")", sum = "NULL";
        break;
      }
      case CheckKind::boolean:
        mn = "CASE bool_and(" + c + ") WHEN TRUE THEN 't' WHEN FALSE THEN 'f' END";
        mx = "CASE bool_or(" + c + ") WHEN TRUE THEN 't' WHEN FALSE THEN 'f' END", sum = "NULL";
        break;
      case CheckKind::bytes:
        key = c;
        mn = mx = "NULL", sum = "sum(length(" + c + "))::text";
        break;
      case CheckKind::uuid:
      case CheckKind::text:
        key = c + "::text";
        mn = "min(" + c + "::text COLLATE \"C\")", mx = "max(" + c + "::text COLLATE \"C\")", sum = "NULL";
        break;
    }
    const CheckKind kind = check_kind(copied[i]);
    std::string digest = "coalesce(sum(hashtextextended(" + key + ", 0)), 0)::text";
    if (kind == CheckKind::real || kind == CheckKind::float8)
      digest = "coalesce(sum(hashfloat8extended(" + c + "::float8, 0)), 0)::text";
    else if (kind == CheckKind::bytes)
      digest = "coalesce(sum(('x' || left(md5(" + key + "), 15))::bit(60)::bigint), 0)::text";
    else if (kind == CheckKind::boolean) digest = "(count(*) FILTER (WHERE " + c + "))::text";
    else if (squares(copied[i]) && kind == CheckKind::date)
      digest = "coalesce(sum((extract(epoch FROM " + c + ")::bigint)::numeric * extract(epoch FROM " + c +
               ")::bigint), 0)::text";
    else if (squares(copied[i]) && kind == CheckKind::exact)
      digest = "trim_scale(coalesce(sum((" + c + " * 10000) * (" + c + " * 10000)), 0) % " + TWO_128 + ")::text";
    else if (squares(copied[i])) digest = "coalesce(sum(" + c + "::bigint * " + c + "), 0)::text";
    sql += std::string(i ? ",\n  " : "") + "count(" + c + "), count(*) - count(" + c + "), " + mn + ", " + mx + ", " + sum +
           ", " + digest;
  }
  return sql + " FROM " + target;
}

ColumnStats server_stats(CheckKind kind, const char* const f[6]) {
  ColumnStats s;
  s.count = f[0] ? std::atoll(f[0]) : 0;
  s.nulls = f[1] ? std::atoll(f[1]) : 0;
  auto text = [](const char* p) { return p ? std::string(p) : std::string(); };
  if (kind == CheckKind::real || kind == CheckKind::float8) {
    if (f[2]) s.min = float_text(float_of_hex(f[2]));
    if (f[3]) s.max = float_text(float_of_hex(f[3]));
    if (f[4]) s.sum = float_text(float_of_hex(f[4]));
  } else {
    s.min = text(f[2]), s.max = text(f[3]), s.sum = text(f[4]);
  }
  s.digest = text(f[5]);
  return s;
}

ColumnCheck compare_column(const Column& column, const ColumnStats& access, const ColumnStats& server) {
  ColumnCheck c{column.name, check_kind(column), access, server, true, {}};
  auto differ = [&](const char* what, const std::string& a, const std::string& b) {
    if (!c.equal || a == b) return;
    c.equal = false;
    c.difference = std::string(what) + " Access " + (a.empty() ? "(aucun)" : a) + ", PostgreSQL " + (b.empty() ? "(aucun)" : b);
  };
  differ("valeurs", std::to_string(access.count), std::to_string(server.count));
  differ("nuls", std::to_string(access.nulls), std::to_string(server.nulls));
  differ("minimum", access.min, server.min);
  differ("maximum", access.max, server.max);
  if ((c.kind == CheckKind::real || c.kind == CheckKind::float8) && c.equal && access.sum != server.sum) {
    const double a = std::strtod(access.sum.c_str(), nullptr), b = std::strtod(server.sum.c_str(), nullptr);
    if (!(std::fabs(a - b) <= 1e-12 * std::fmax(1.0, std::fmax(std::fabs(a), std::fabs(b)))))
      differ("somme", access.sum, server.sum);
  } else {
    differ("somme", access.sum, server.sum);
  }
  differ("empreinte", access.digest, server.digest);
  return c;
}

}  // namespace tarnwick::pgtrial
