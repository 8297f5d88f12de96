#include "tarnwick/pgtrial/compat.hpp"

#include "tarnwick/pgtrial/names.hpp"

namespace tarnwick::pgtrial {

std::vector<std::string> compat_statements(const std::string& schema) {
  const std::string s = quote_ident(schema) + ".";
  // Each body is plain SQL; IMMUTABLE where the result depends on the
  // arguments alone, so that the functions may serve in indexes and checks.
  struct Fn {
    const char* signature;  // name(args) RETURNS type
    const char* body;
    const char* volatility;
  };
  const Fn fns[] = {
      // Banker's rounding (half to even) at a number of places, as VBA rounds.
      {"bankers_round(v numeric, places integer) RETURNS numeric",
       "SELECT CASE WHEN v IS NULL THEN NULL ELSE "
       "(CASE WHEN abs(v) * power(10::numeric, places) - floor(abs(v) * power(10::numeric, places)) > 0.5 THEN floor(abs(v) * power(10::numeric, places)) + 1 "
       "WHEN abs(v) * power(10::numeric, places) - floor(abs(v) * power(10::numeric, places)) < 0.5 THEN floor(abs(v) * power(10::numeric, places)) "
       "WHEN mod(floor(abs(v) * power(10::numeric, places)), 2) = 0 THEN floor(abs(v) * power(10::numeric, places)) "
       "ELSE floor(abs(v) * power(10::numeric, places)) + 1 END) * sign(v) / power(10::numeric, places) END",
       "IMMUTABLE"},
      {"ccur(v numeric) RETURNS numeric(19,4)", "SELECT round(<s>bankers_round(v, 4), 4)", "IMMUTABLE"},
      {"ccur(v double precision) RETURNS numeric(19,4)", "SELECT <s>ccur(v::numeric)", "IMMUTABLE"},
      {"clng(v numeric) RETURNS integer", "SELECT <s>bankers_round(v, 0)::integer", "IMMUTABLE"},
      {"clng(v double precision) RETURNS integer", "SELECT <s>clng(v::numeric)", "IMMUTABLE"},
      {"cint(v numeric) RETURNS smallint", "SELECT <s>bankers_round(v, 0)::smallint", "IMMUTABLE"},
      {"cint(v double precision) RETURNS smallint", "SELECT <s>cint(v::numeric)", "IMMUTABLE"},
      {"cdbl(v numeric) RETURNS double precision", "SELECT v::double precision", "IMMUTABLE"},
      {"cbool(v numeric) RETURNS boolean", "SELECT v <> 0", "IMMUTABLE"},
      {"cstr(v numeric) RETURNS text", "SELECT trim_scale(v)::text", "IMMUTABLE"},
      {"cstr(v text) RETURNS text", "SELECT v", "IMMUTABLE"},
      {"isnull(v anyelement) RETURNS boolean", "SELECT v IS NULL", "IMMUTABLE"},
      {"nz(v anyelement, otherwise anyelement) RETURNS anyelement", "SELECT coalesce(v, otherwise)", "IMMUTABLE"},
      {"iif(c boolean, a anyelement, b anyelement) RETURNS anyelement", "SELECT CASE WHEN c THEN a ELSE b END",
       "IMMUTABLE"},
      {"len(v text) RETURNS integer", "SELECT length(v)", "IMMUTABLE"},
      {"mid(v text, start integer) RETURNS text", "SELECT substr(v, start)", "IMMUTABLE"},
      {"mid(v text, start integer, n integer) RETURNS text", "SELECT substr(v, start, n)", "IMMUTABLE"},
      {"ucase(v text) RETURNS text", "SELECT upper(v)", "IMMUTABLE"},
      {"lcase(v text) RETURNS text", "SELECT lower(v)", "IMMUTABLE"},
      // VBA's Trim removes spaces only.
      {"trim(v text) RETURNS text", "SELECT btrim(v, ' ')", "IMMUTABLE"},
      {"year(v timestamp) RETURNS integer", "SELECT extract(year FROM v)::integer", "IMMUTABLE"},
      {"month(v timestamp) RETURNS integer", "SELECT extract(month FROM v)::integer", "IMMUTABLE"},
      {"day(v timestamp) RETURNS integer", "SELECT extract(day FROM v)::integer", "IMMUTABLE"},
      // Months and days beyond their range carry over (month 13, day 0);
      // years 0-29 are 2000-2029, 30-99 are 1930-1999.
      {"dateserial(y integer, m integer, d integer) RETURNS timestamp(0)",
       "SELECT (make_date(CASE WHEN y BETWEEN 0 AND 29 THEN y + 2000 WHEN y BETWEEN 30 AND 99 THEN y + 1900 ELSE y END, "
       "1, 1) + (m - 1) * interval '1 month' + (d - 1) * interval '1 day')::timestamp(0)",
       "IMMUTABLE"},
  };
  std::vector<std::string> out;
  for (const auto& f : fns) {
    std::string body = f.body;
    for (size_t at; (at = body.find("<s>")) != std::string::npos;) body.replace(at, 3, s);
    out.push_back("CREATE OR REPLACE FUNCTION " + s + f.signature + " LANGUAGE sql " + f.volatility +
                  " AS " + quote_literal(body));
  }
  return out;
}

}  // namespace tarnwick::pgtrial
