#include "tarnwick/pgtrial/compat.hpp"

#include "tarnwick/pgtrial/names.hpp"

namespace tarnwick::pgtrial {

std::vector<std::string> compat_statements(const std::string& schema) {
  const std::string s = quote_ident(schema) + ".";
  // Each body is plain SQL or PL/pgSQL, in the order they call each other;
  // IMMUTABLE where the result depends on the arguments alone, so that the
  // functions may serve in indexes and checks; STRICT ones give Null for a
  // Null argument. Bodies hold no backslash (their literals read the same
  // whatever standard_conforming_strings says) and call PostgreSQL's own
  // functions by pg_catalog where this schema has one of the same name.
  // Where VBA stops on "Invalid use of Null" (Replace(Null...), Val(Null),
  // CDate(Null)), a query in Access shows #Error in that row: these give
  // Null there. Arguments no call accepts (an unknown interval, a negative
  // length) and values that do not convert raise an error, as Access does.
  struct Fn {
    const char* signature;  // name(args) RETURNS type
    const char* body;
    const char* attributes;  // language, volatility, STRICT, SET
  };
  const Fn fns[] = {
      // An error with Access's words, typed like the caller's result.
      {"vba_error(message text, result anyelement) RETURNS anyelement",
       "BEGIN RAISE EXCEPTION '%', message; END", "LANGUAGE plpgsql IMMUTABLE"},
      // Banker's rounding (half to even) at a number of places, as VBA rounds.
      {"bankers_round(v numeric, places integer) RETURNS numeric",
       "SELECT CASE WHEN v IS NULL THEN NULL ELSE "
       "(CASE WHEN abs(v) * power(10::numeric, places) - floor(abs(v) * power(10::numeric, places)) > 0.5 THEN floor(abs(v) * power(10::numeric, places)) + 1 "
       "WHEN abs(v) * power(10::numeric, places) - floor(abs(v) * power(10::numeric, places)) < 0.5 THEN floor(abs(v) * power(10::numeric, places)) "
       "WHEN mod(floor(abs(v) * power(10::numeric, places)), 2) = 0 THEN floor(abs(v) * power(10::numeric, places)) "
       "ELSE floor(abs(v) * power(10::numeric, places)) + 1 END) * sign(v) / power(10::numeric, places) END",
       "LANGUAGE sql IMMUTABLE"},
      // A number written in text, as CDbl reads it (en-US: the comma groups
      // thousands, the point is the decimal one; spaces around ignored).
      {"text_number(v text, fn text) RETURNS numeric",
       "BEGIN RETURN replace(btrim(v), ',', '')::double precision::numeric; "
       "EXCEPTION WHEN others THEN RETURN " "<s>vba_error(fn || ' : type incompatible (' || v || ')', NULL::numeric); END",
       "LANGUAGE plpgsql IMMUTABLE STRICT"},
      {"ccur(v numeric) RETURNS numeric(19,4)", "SELECT round(<s>bankers_round(v, 4), 4)", "LANGUAGE sql IMMUTABLE"},
      // A Double converts as Automation converts it: scaled by 10000 in
      // double precision, then rounded half to even on that double's exact
      // value (its 15-digit decimal form would round 17.53625 * 10000 =
      // 175362.49999999997 up). floor() and the difference are exact.
      {"bankers_round_double(p double precision) RETURNS bigint",
       "SELECT (CASE WHEN p - floor(p) > 0.5 THEN floor(p) + 1 WHEN p - floor(p) < 0.5 THEN floor(p) "
       "WHEN mod(floor(p)::bigint, 2) = 0 THEN floor(p) ELSE floor(p) + 1 END)::bigint",
       "LANGUAGE sql IMMUTABLE"},
      {"ccur(v double precision) RETURNS numeric(19,4)",
       "SELECT (<s>bankers_round_double(v * 10000::double precision)::numeric / 10000)::numeric(19,4)",
       "LANGUAGE sql IMMUTABLE"},
      {"ccur(v text) RETURNS numeric(19,4)", "SELECT <s>ccur(<s>text_number(v, 'CCur'))", "LANGUAGE sql IMMUTABLE"},
      {"clng(v numeric) RETURNS integer", "SELECT <s>bankers_round(v, 0)::integer", "LANGUAGE sql IMMUTABLE"},
      {"clng(v double precision) RETURNS integer", "SELECT <s>bankers_round_double(v)::integer", "LANGUAGE sql IMMUTABLE"},
      {"clng(v text) RETURNS integer", "SELECT <s>clng(<s>text_number(v, 'CLng'))", "LANGUAGE sql IMMUTABLE"},
      {"clng(v boolean) RETURNS integer", "SELECT CASE WHEN v THEN -1 WHEN NOT v THEN 0 END", "LANGUAGE sql IMMUTABLE"},
      {"cint(v numeric) RETURNS smallint", "SELECT <s>bankers_round(v, 0)::smallint", "LANGUAGE sql IMMUTABLE"},
      {"cint(v double precision) RETURNS smallint", "SELECT <s>bankers_round_double(v)::smallint", "LANGUAGE sql IMMUTABLE"},
      {"cint(v text) RETURNS smallint", "SELECT <s>cint(<s>text_number(v, 'CInt'))", "LANGUAGE sql IMMUTABLE"},
      {"cint(v boolean) RETURNS smallint", "SELECT CASE WHEN v THEN -1 WHEN NOT v THEN 0 END::smallint", "LANGUAGE sql IMMUTABLE"},
      {"cdbl(v numeric) RETURNS double precision", "SELECT v::double precision", "LANGUAGE sql IMMUTABLE"},
      {"cdbl(v text) RETURNS double precision", "SELECT <s>text_number(v, 'CDbl')::double precision", "LANGUAGE sql IMMUTABLE"},
      {"cdbl(v boolean) RETURNS double precision", "SELECT CASE WHEN v THEN -1 WHEN NOT v THEN 0 END", "LANGUAGE sql IMMUTABLE"},
      {"cbool(v numeric) RETURNS boolean", "SELECT v <> 0", "LANGUAGE sql IMMUTABLE"},
      {"cbool(v double precision) RETURNS boolean", "SELECT v <> 0", "LANGUAGE sql IMMUTABLE"},
      {"cbool(v boolean) RETURNS boolean", "SELECT v", "LANGUAGE sql IMMUTABLE"},
      {"cbool(v text) RETURNS boolean",
       "SELECT CASE lower(btrim(v)) WHEN 'true' THEN true WHEN 'false' THEN false ELSE <s>text_number(v, 'CBool') <> 0 END",
       "LANGUAGE sql IMMUTABLE STRICT"},
      {"cstr(v numeric) RETURNS text", "SELECT trim_scale(v)::text", "LANGUAGE sql IMMUTABLE"},
      // A Double shows its 15 significant digits, as VBA writes it.
      {"cstr(v double precision) RETURNS text", "SELECT trim_scale(v::numeric)::text", "LANGUAGE sql IMMUTABLE"},
      {"cstr(v text) RETURNS text", "SELECT v", "LANGUAGE sql IMMUTABLE"},
      {"cstr(v boolean) RETURNS text", "SELECT CASE WHEN v THEN 'True' WHEN NOT v THEN 'False' END", "LANGUAGE sql IMMUTABLE"},
      {"isnull(v anyelement) RETURNS boolean", "SELECT v IS NULL", "LANGUAGE sql IMMUTABLE"},
      {"nz(v anyelement, otherwise anyelement) RETURNS anyelement", "SELECT coalesce(v, otherwise)", "LANGUAGE sql IMMUTABLE"},
      {"iif(c boolean, a anyelement, b anyelement) RETURNS anyelement", "SELECT CASE WHEN c THEN a ELSE b END",
       "LANGUAGE sql IMMUTABLE"},
      {"len(v text) RETURNS integer", "SELECT length(v)", "LANGUAGE sql IMMUTABLE"},
      {"mid(v text, start integer) RETURNS text", "SELECT substr(v, start)", "LANGUAGE sql IMMUTABLE"},
      {"mid(v text, start integer, n integer) RETURNS text", "SELECT substr(v, start, n)", "LANGUAGE sql IMMUTABLE"},
      {"ucase(v text) RETURNS text", "SELECT upper(v)", "LANGUAGE sql IMMUTABLE"},
      {"lcase(v text) RETURNS text", "SELECT lower(v)", "LANGUAGE sql IMMUTABLE"},
      // VBA's Trim removes spaces only.
      {"trim(v text) RETURNS text", "SELECT btrim(v, ' ')", "LANGUAGE sql IMMUTABLE"},
      {"year(v timestamp) RETURNS integer", "SELECT extract(year FROM v)::integer", "LANGUAGE sql IMMUTABLE"},
      {"month(v timestamp) RETURNS integer", "SELECT extract(month FROM v)::integer", "LANGUAGE sql IMMUTABLE"},
      {"day(v timestamp) RETURNS integer", "SELECT extract(day FROM v)::integer", "LANGUAGE sql IMMUTABLE"},
      // Months and days beyond their range carry over (month 13, day 0);
      // years 0-29 are 2000-2029, 30-99 are 1930-1999.
      {"dateserial(y integer, m integer, d integer) RETURNS timestamp(0)",
       "SELECT (make_date(CASE WHEN y BETWEEN 0 AND 29 THEN y + 2000 WHEN y BETWEEN 30 AND 99 THEN y + 1900 ELSE y END, "
       "1, 1) + (m - 1) * interval '1 month' + (d - 1) * interval '1 day')::timestamp(0)",
       "LANGUAGE sql IMMUTABLE"},

      // Left and Right: a negative length is an error (PostgreSQL's own
      // would count from the other end); more than the text gives it whole.
      {"vba_left(v text, n integer) RETURNS text",
       "SELECT CASE WHEN n < 0 THEN <s>vba_error('Left : argument incorrect (longueur ' || n || ')', NULL::text) "
       "ELSE pg_catalog.left(v, n) END",
       "LANGUAGE sql IMMUTABLE STRICT"},
      {"vba_right(v text, n integer) RETURNS text",
       "SELECT CASE WHEN n < 0 THEN <s>vba_error('Right : argument incorrect (longueur ' || n || ')', NULL::text) "
       "ELSE pg_catalog.right(v, n) END",
       "LANGUAGE sql IMMUTABLE STRICT"},
      // InStr([start,] s1, s2[, compare]): 0 binary, 1 text, 2 the
      // database's (text); omitted, text, as Access queries compare.
      {"instr(start integer, s1 text, s2 text, compare integer) RETURNS integer",
       "SELECT CASE WHEN start < 1 THEN <s>vba_error('InStr : argument incorrect (debut ' || start || ')', 0) "
       "WHEN compare NOT IN (0, 1, 2) THEN <s>vba_error('InStr : argument incorrect (comparaison ' || compare || ')', 0) "
       "WHEN s1 = '' THEN 0 WHEN s2 = '' THEN start WHEN start > length(s1) THEN 0 "
       "ELSE (SELECT CASE WHEN p = 0 THEN 0 ELSE p + start - 1 END FROM (SELECT CASE WHEN compare = 0 "
       "THEN strpos(substr(s1, start), s2) ELSE strpos(lower(substr(s1, start)), lower(s2)) END AS p) f) END",
       "LANGUAGE sql IMMUTABLE STRICT"},
      {"instr(start integer, s1 text, s2 text) RETURNS integer", "SELECT <s>instr(start, s1, s2, 1)",
       "LANGUAGE sql IMMUTABLE STRICT"},
      {"instr(s1 text, s2 text) RETURNS integer", "SELECT <s>instr(1, s1, s2, 1)", "LANGUAGE sql IMMUTABLE STRICT"},
      // Replace(s, find, by[, start[, count[, compare]]]): the text from
      // `start` on, `count` replacements at most (-1 all).
      {"vba_replace(v text, find text, repl text, start integer, count integer, compare integer) RETURNS text",
       "DECLARE src text; res text := ''; pos integer := 1; p integer; n integer := 0; "
       "BEGIN "
       "IF start < 1 OR count < -1 OR compare NOT IN (0, 1, 2) THEN "
       "RAISE EXCEPTION 'Replace : argument incorrect (debut %, nombre %, comparaison %)', start, count, compare; END IF; "
       "src := substr(v, start); "
       "IF find = '' OR count = 0 THEN RETURN src; END IF; "
       "LOOP "
       "EXIT WHEN count >= 0 AND n >= count; "
       "p := CASE WHEN compare = 0 THEN strpos(substr(src, pos), find) ELSE strpos(lower(substr(src, pos)), lower(find)) END; "
       "EXIT WHEN p = 0; "
       "res := res || substr(src, pos, p - 1) || repl; pos := pos + p - 1 + length(find); n := n + 1; "
       "END LOOP; "
       "RETURN res || substr(src, pos); END",
       "LANGUAGE plpgsql IMMUTABLE STRICT"},
      {"vba_replace(v text, find text, repl text, start integer, count integer) RETURNS text",
       "SELECT <s>vba_replace(v, find, repl, start, count, 1)", "LANGUAGE sql IMMUTABLE STRICT"},
      {"vba_replace(v text, find text, repl text, start integer) RETURNS text",
       "SELECT <s>vba_replace(v, find, repl, start, -1, 1)", "LANGUAGE sql IMMUTABLE STRICT"},
      {"vba_replace(v text, find text, repl text) RETURNS text", "SELECT <s>vba_replace(v, find, repl, 1, -1, 1)",
       "LANGUAGE sql IMMUTABLE STRICT"},
      // StrComp: -1, 0 or 1; binary compares code points, text without case.
      {"strcomp(a text, b text, compare integer) RETURNS integer",
       "SELECT CASE WHEN compare NOT IN (0, 1, 2) THEN <s>vba_error('StrComp : argument incorrect (comparaison ' || compare || ')', 0) "
       "WHEN compare = 0 THEN sign(CASE WHEN a COLLATE \"C\" < b COLLATE \"C\" THEN -1 WHEN a = b COLLATE \"C\" THEN 0 ELSE 1 END) "
       "ELSE sign(CASE WHEN lower(a) COLLATE \"C\" < lower(b) COLLATE \"C\" THEN -1 WHEN lower(a) = lower(b) COLLATE \"C\" THEN 0 ELSE 1 END) END",
       "LANGUAGE sql IMMUTABLE STRICT"},
      {"strcomp(a text, b text) RETURNS integer", "SELECT <s>strcomp(a, b, 1)", "LANGUAGE sql IMMUTABLE STRICT"},
      // Val: the number at the head of the text, spaces, tabs and line feeds
      // anywhere ignored; &H and &O read as a 16-bit Integer up to 4 hex (6
      // octal) digits, a 32-bit Long beyond, as VBA does (Val("&HFFFF") = -1).
      {"val(v text) RETURNS double precision",
       "DECLARE t text := regexp_replace(v, '[ ' || chr(9) || chr(10) || chr(13) || ']', '', 'g'); m text; x bigint := 0; "
       "base integer; digit integer; "
       "BEGIN "
       "IF upper(substr(t, 1, 2)) IN ('&H', '&O') THEN "
       "base := CASE WHEN upper(substr(t, 2, 1)) = 'H' THEN 16 ELSE 8 END; "
       "m := substring(upper(substr(t, 3)) FROM CASE WHEN base = 16 THEN '^[0-9A-F]+' ELSE '^[0-7]+' END); "
       "IF m IS NULL THEN RETURN 0; END IF; "
       "IF (base = 16 AND length(m) > 8) OR (base = 8 AND length(m) > 11) OR (base = 8 AND length(m) = 11 AND substr(m, 1, 1) > '3') THEN "
       "RAISE EXCEPTION 'Val : depassement de capacite (%)', v; END IF; "
       "FOR i IN 1..length(m) LOOP digit := strpos('0123456789ABCDEF', substr(m, i, 1)) - 1; x := x * base + digit; END LOOP; "
       "IF (base = 16 AND length(m) <= 4) OR (base = 8 AND length(m) <= 6) THEN "
       "IF x >= 32768 THEN x := x - 65536; END IF; ELSIF x >= 2147483648 THEN x := x - 4294967296; END IF; "
       "RETURN x; END IF; "
       "m := substring(t FROM '^[-+]?(?:[0-9]+[.]?[0-9]*|[.][0-9]+)(?:[eEdD][-+]?[0-9]+)?'); "
       "IF m IS NULL THEN RETURN 0; END IF; "
       "RETURN translate(m, 'dD', 'ee')::double precision; END",
       "LANGUAGE plpgsql IMMUTABLE STRICT"},
      // Str: a leading space for the sign of a number not negative, and no
      // 0 before the decimal point (Str(0.5) = " .5").
      {"str(v numeric) RETURNS text",
       "SELECT CASE WHEN v >= 0 THEN ' ' ELSE '-' END || regexp_replace(trim_scale(abs(v))::text, '^0[.]', '.')",
       "LANGUAGE sql IMMUTABLE STRICT"},
      {"str(v double precision) RETURNS text", "SELECT <s>str(v::numeric)", "LANGUAGE sql IMMUTABLE STRICT"},
      // Int rounds down, Fix toward zero (Int(-8.4) = -9, Fix(-8.4) = -8).
      {"\"int\"(v numeric) RETURNS numeric", "SELECT floor(v)", "LANGUAGE sql IMMUTABLE STRICT"},
      {"\"int\"(v double precision) RETURNS double precision", "SELECT floor(v)", "LANGUAGE sql IMMUTABLE STRICT"},
      {"fix(v numeric) RETURNS numeric", "SELECT trunc(v)", "LANGUAGE sql IMMUTABLE STRICT"},
      {"fix(v double precision) RETURNS double precision", "SELECT trunc(v)", "LANGUAGE sql IMMUTABLE STRICT"},
      // Round: half to even; a Double rounded from its 15 significant digits.
      {"vba_round(v numeric, places integer) RETURNS numeric",
       "SELECT CASE WHEN places < 0 THEN <s>vba_error('Round : argument incorrect (' || places || ' decimales)', 0::numeric) "
       "ELSE trim_scale(<s>bankers_round(v, places)) END",
       "LANGUAGE sql IMMUTABLE STRICT"},
      {"vba_round(v numeric) RETURNS numeric", "SELECT <s>vba_round(v, 0)", "LANGUAGE sql IMMUTABLE STRICT"},
      {"vba_round(v double precision, places integer) RETURNS double precision",
       "SELECT <s>vba_round(v::numeric, places)::double precision", "LANGUAGE sql IMMUTABLE STRICT"},
      {"vba_round(v double precision) RETURNS double precision", "SELECT <s>vba_round(v::numeric, 0)::double precision",
       "LANGUAGE sql IMMUTABLE STRICT"},
      // Now, Date, Time: a Date/Time to the second; Time on Access's day 0.
      {"now() RETURNS timestamp(0)", "SELECT LOCALTIMESTAMP(0)", "LANGUAGE sql STABLE"},
      {"\"date\"() RETURNS timestamp(0)", "SELECT CURRENT_DATE::timestamp(0)", "LANGUAGE sql STABLE"},
      {"\"time\"() RETURNS timestamp(0)", "SELECT (DATE '1899-12-30' + LOCALTIME(0))::timestamp(0)", "LANGUAGE sql STABLE"},
      // CDate: a date serial (whole days since 1899-12-30, the fraction the
      // time of day, also below zero: -1.25 is 1899-12-29 06:00), or a text
      // in en-US order (m/d/yyyy, ISO, month names; two-digit years 0-29 as
      // 2000-2029; a time alone on day 0).
      {"cdate(v numeric) RETURNS timestamp(0)",
       "SELECT (TIMESTAMP '1899-12-30' + trunc(v) * interval '1 day' + abs(v - trunc(v)) * interval '1 day')::timestamp(0)",
       "LANGUAGE sql IMMUTABLE STRICT"},
      {"cdate(v double precision) RETURNS timestamp(0)", "SELECT <s>cdate(v::numeric)", "LANGUAGE sql IMMUTABLE STRICT"},
      {"cdate(v timestamp) RETURNS timestamp(0)", "SELECT v::timestamp(0)", "LANGUAGE sql IMMUTABLE STRICT"},
      {"cdate(v text) RETURNS timestamp(0)",
       "DECLARE t text := btrim(v); m text[]; "
       "BEGIN "
       "IF t ~* '^[0-9]{1,2}:[0-9]{2}(:[0-9]{2})?( *[ap]m)?$' THEN RETURN ('1899-12-30 ' || t)::timestamp(0); END IF; "
       "m := regexp_match(t, '^([0-9]{1,2})/([0-9]{1,2})/([0-9]{1,2})( .*)?$'); "
       "IF m IS NOT NULL THEN t := m[1] || '/' || m[2] || '/' || "
       "(m[3]::integer + CASE WHEN m[3]::integer < 30 THEN 2000 ELSE 1900 END) || coalesce(m[4], ''); END IF; "
       "RETURN t::timestamp(0); "
       "EXCEPTION WHEN others THEN RAISE EXCEPTION 'CDate : type incompatible (%)', v; END",
       "LANGUAGE plpgsql IMMUTABLE STRICT SET datestyle TO 'ISO, MDY'"},

      // Weekday, DatePart, DateAdd, DateDiff. firstdayofweek: 1 Sunday (the
      // default) .. 7 Saturday, 0 the system's (Sunday, en-US).
      {"weekday(d timestamp, firstday integer) RETURNS integer",
       "SELECT CASE WHEN firstday NOT BETWEEN 0 AND 7 THEN <s>vba_error('Weekday : argument incorrect (' || firstday || ')', 0) "
       "ELSE (extract(dow FROM d)::integer + 7 - CASE WHEN firstday = 0 THEN 1 ELSE firstday END + 1) % 7 + 1 END",
       "LANGUAGE sql IMMUTABLE STRICT"},
      {"weekday(d timestamp) RETURNS integer", "SELECT <s>weekday(d, 1)", "LANGUAGE sql IMMUTABLE STRICT"},
      // Week of the year: week 1 holds January 1st (vbFirstJan1).
      {"datepart(i text, d timestamp, firstday integer) RETURNS integer",
       "SELECT CASE lower(i) WHEN 'yyyy' THEN extract(year FROM d)::integer "
       "WHEN 'q' THEN extract(quarter FROM d)::integer WHEN 'm' THEN extract(month FROM d)::integer "
       "WHEN 'y' THEN extract(doy FROM d)::integer WHEN 'd' THEN extract(day FROM d)::integer "
       "WHEN 'w' THEN <s>weekday(d, firstday) "
       "WHEN 'ww' THEN (extract(doy FROM d)::integer - 1 + <s>weekday(date_trunc('year', d), firstday) - 1) / 7 + 1 "
       "WHEN 'h' THEN extract(hour FROM d)::integer WHEN 'n' THEN extract(minute FROM d)::integer "
       "WHEN 's' THEN floor(extract(second FROM d))::integer "
       "ELSE <s>vba_error('DatePart : intervalle inconnu (' || i || ')', 0) END",
       "LANGUAGE sql IMMUTABLE STRICT"},
      {"datepart(i text, d timestamp) RETURNS integer", "SELECT <s>datepart(i, d, 1)", "LANGUAGE sql IMMUTABLE STRICT"},
      // DateAdd: months clamp to the month's last day (January 31 + 1 month
      // is the end of February); "w" adds days, as "d" and "y".
      {"dateadd(i text, n double precision, d timestamp) RETURNS timestamp(0)",
       "SELECT (CASE lower(i) WHEN 'yyyy' THEN d + make_interval(years => k) "
       "WHEN 'q' THEN d + make_interval(months => 3 * k) WHEN 'm' THEN d + make_interval(months => k) "
       "WHEN 'y' THEN d + make_interval(days => k) WHEN 'd' THEN d + make_interval(days => k) "
       "WHEN 'w' THEN d + make_interval(days => k) WHEN 'ww' THEN d + make_interval(weeks => k) "
       "WHEN 'h' THEN d + make_interval(hours => k) WHEN 'n' THEN d + make_interval(mins => k) "
       "WHEN 's' THEN d + make_interval(secs => k) "
       "ELSE <s>vba_error('DateAdd : intervalle inconnu (' || i || ')', NULL::timestamp) END)::timestamp(0) "
       "FROM (SELECT <s>bankers_round(n::numeric, 0)::integer AS k) r",
       "LANGUAGE sql IMMUTABLE STRICT"},
      // DateDiff counts the boundaries crossed: years, quarters, months,
      // days, hours... between the two; "w" whole weeks of days, "ww" the
      // first days of week after d1 up to d2.
      {"datediff(i text, d1 timestamp, d2 timestamp, firstday integer) RETURNS bigint",
       "SELECT CASE lower(i) WHEN 'yyyy' THEN extract(year FROM d2)::bigint - extract(year FROM d1)::bigint "
       "WHEN 'q' THEN (extract(year FROM d2)::bigint * 4 + extract(quarter FROM d2)::bigint) - "
       "(extract(year FROM d1)::bigint * 4 + extract(quarter FROM d1)::bigint) "
       "WHEN 'm' THEN (extract(year FROM d2)::bigint * 12 + extract(month FROM d2)::bigint) - "
       "(extract(year FROM d1)::bigint * 12 + extract(month FROM d1)::bigint) "
       "WHEN 'y' THEN (d2::date - d1::date)::bigint WHEN 'd' THEN (d2::date - d1::date)::bigint "
       "WHEN 'w' THEN ((d2::date - d1::date) / 7)::bigint "
       "WHEN 'ww' THEN (((d2::date - <s>weekday(d2, firstday)) - (d1::date - <s>weekday(d1, firstday))) / 7)::bigint "
       "WHEN 'h' THEN (extract(epoch FROM date_trunc('hour', d2)) - extract(epoch FROM date_trunc('hour', d1)))::bigint / 3600 "
       "WHEN 'n' THEN (extract(epoch FROM date_trunc('minute', d2)) - extract(epoch FROM date_trunc('minute', d1)))::bigint / 60 "
       "WHEN 's' THEN (extract(epoch FROM date_trunc('second', d2)) - extract(epoch FROM date_trunc('second', d1)))::bigint "
       "ELSE <s>vba_error('DateDiff : intervalle inconnu (' || i || ')', 0::bigint) END",
       "LANGUAGE sql IMMUTABLE STRICT"},
      {"datediff(i text, d1 timestamp, d2 timestamp) RETURNS bigint", "SELECT <s>datediff(i, d1, d2, 1)",
       "LANGUAGE sql IMMUTABLE STRICT"},

      // Format, en-US regional settings (those of Access's documentation):
      // "/" and ":" as separators, "." decimal, "," thousands, "$" money,
      // English month and day names. Numbers round half away from zero, as
      // Format does (Format(2.5, "0") = "3", unlike Round).
      {"vba_format_date(d timestamp, f text) RETURNS text",
       "DECLARE lf text := lower(btrim(f)); res text := ''; i integer := 1; n integer; j integer; c text; tok text; raw text; "
       "t text; twelve boolean; after_hour boolean := false; h integer; "
       "BEGIN "
       "IF lf IN ('general date', '', 'c') THEN "
       "f := CASE WHEN d::time = '00:00' THEN 'm/d/yyyy' WHEN d::date = DATE '1899-12-30' THEN 'h:nn:ss AM/PM' "
       "ELSE 'm/d/yyyy h:nn:ss AM/PM' END; "
       "ELSIF lf IN ('long date', 'dddddd') THEN f := 'dddd, mmmm d, yyyy'; "
       "ELSIF lf = 'medium date' THEN f := 'dd-mmm-yy'; "
       "ELSIF lf IN ('short date', 'ddddd') THEN f := 'm/d/yyyy'; "
       "ELSIF lf IN ('long time', 'ttttt') THEN f := 'h:nn:ss AM/PM'; "
       "ELSIF lf = 'medium time' THEN f := 'hh:nn AM/PM'; "
       "ELSIF lf = 'short time' THEN f := 'hh:nn'; END IF; "
       "lf := lower(f); n := length(f); "
       "twelve := strpos(lf, 'am/pm') > 0 OR strpos(lf, 'a/p') > 0; "
       "h := extract(hour FROM d)::integer; "
       "WHILE i <= n LOOP "
       "c := substr(f, i, 1); "
       "IF c = '\"' THEN j := strpos(substr(f, i + 1), '\"'); "
       "IF j = 0 THEN res := res || substr(f, i + 1); EXIT; END IF; "
       "res := res || substr(f, i + 1, j - 1); i := i + j + 1; CONTINUE; END IF; "
       "IF c = chr(92) THEN res := res || substr(f, i + 1, 1); i := i + 2; CONTINUE; END IF; "
       "tok := NULL; "
       "FOREACH t IN ARRAY ARRAY['am/pm', 'a/p', 'dddddd', 'ddddd', 'dddd', 'ddd', 'dd', 'd', 'ttttt', 'mmmm', 'mmm', 'mm', "
       "'m', 'yyyy', 'yy', 'y', 'hh', 'h', 'nn', 'n', 'ss', 's', 'ww', 'w', 'q', 'c'] LOOP "
       "IF lower(substr(f, i, length(t))) = t THEN tok := t; EXIT; END IF; END LOOP; "
       "IF tok IS NULL THEN res := res || c; i := i + 1; CONTINUE; END IF; "
       "raw := substr(f, i, length(tok)); i := i + length(tok); "
       "res := res || CASE tok "
       "WHEN 'yyyy' THEN to_char(d, 'YYYY') WHEN 'yy' THEN to_char(d, 'YY') "
       "WHEN 'y' THEN extract(doy FROM d)::integer::text WHEN 'q' THEN extract(quarter FROM d)::integer::text "
       "WHEN 'mmmm' THEN to_char(d, 'FMMonth') WHEN 'mmm' THEN to_char(d, 'Mon') "
       "WHEN 'mm' THEN CASE WHEN after_hour THEN to_char(d, 'MI') ELSE to_char(d, 'MM') END "
       "WHEN 'm' THEN CASE WHEN after_hour THEN extract(minute FROM d)::integer::text ELSE extract(month FROM d)::integer::text END "
       "WHEN 'dddddd' THEN <s>vba_format_date(d, 'long date') WHEN 'ddddd' THEN <s>vba_format_date(d, 'short date') "
       "WHEN 'dddd' THEN to_char(d, 'FMDay') WHEN 'ddd' THEN to_char(d, 'Dy') WHEN 'dd' THEN to_char(d, 'DD') "
       "WHEN 'd' THEN extract(day FROM d)::integer::text "
       "WHEN 'ttttt' THEN <s>vba_format_date(d, 'long time') WHEN 'c' THEN <s>vba_format_date(d, 'general date') "
       "WHEN 'hh' THEN lpad((CASE WHEN twelve THEN (h + 11) % 12 + 1 ELSE h END)::text, 2, '0') "
       "WHEN 'h' THEN (CASE WHEN twelve THEN (h + 11) % 12 + 1 ELSE h END)::text "
       "WHEN 'nn' THEN to_char(d, 'MI') WHEN 'n' THEN extract(minute FROM d)::integer::text "
       "WHEN 'ss' THEN to_char(d, 'SS') WHEN 's' THEN floor(extract(second FROM d))::integer::text "
       "WHEN 'ww' THEN <s>datepart('ww', d)::text WHEN 'w' THEN <s>weekday(d)::text "
       "WHEN 'am/pm' THEN CASE WHEN substr(raw, 1, 1) = 'a' THEN CASE WHEN h < 12 THEN 'am' ELSE 'pm' END "
       "ELSE CASE WHEN h < 12 THEN 'AM' ELSE 'PM' END END "
       "WHEN 'a/p' THEN CASE WHEN substr(raw, 1, 1) = 'a' THEN CASE WHEN h < 12 THEN 'a' ELSE 'p' END "
       "ELSE CASE WHEN h < 12 THEN 'A' ELSE 'P' END END END; "
       "after_hour := tok IN ('h', 'hh'); "
       "END LOOP; "
       "RETURN res; END",
       "LANGUAGE plpgsql IMMUTABLE STRICT"},
      // A pattern that formats a date: a named date format or a date token
      // (y m d h n s q w c) outside quotes, and not a named number format.
      {"vba_date_pattern(f text) RETURNS boolean",
       "SELECT lower(btrim(f)) NOT IN ('general number', 'currency', 'fixed', 'standard', 'percent', 'scientific', "
       "'yes/no', 'true/false', 'on/off') AND regexp_replace(regexp_replace(f, '\"[^\"]*\"', '', 'g'), '[' || chr(92) || chr(92) || '].', '', 'g') "
       "~* '[ymdhnsqwc]'",
       "LANGUAGE sql IMMUTABLE STRICT"},
      // One section of a number pattern, for a value not negative: digits
      // (0 #), point, thousands comma, %, E+00; the rest written as is.
      {"vba_format_section(a numeric, f text) RETURNS text",
       "DECLARE i integer := 1; n integer := length(f); j integer; c text; lit text; pre text := ''; post text := ''; "
       "spec text := ''; state integer := 0; pct boolean := false; sci boolean := false; esign text := ''; edigits integer := 0; "
       "dot integer; ispec text; dspec text; izeros integer; dreq integer; dall integer; ex integer := 0; r numeric; "
       "ip text; fp text; g text; "
       "BEGIN "
       "WHILE i <= n LOOP "
       "c := substr(f, i, 1); lit := NULL; "
       "IF c = '\"' THEN j := strpos(substr(f, i + 1), '\"'); "
       "IF j = 0 THEN lit := substr(f, i + 1); i := n + 1; ELSE lit := substr(f, i + 1, j - 1); i := i + j + 1; END IF; "
       "ELSIF c = chr(92) THEN lit := substr(f, i + 1, 1); i := i + 2; "
       "ELSIF c IN ('0', '#', '.', ',') AND state < 2 THEN spec := spec || c; state := 1; i := i + 1; "
       "ELSIF state = 1 AND upper(c) = 'E' AND substr(f, i + 1, 1) IN ('+', '-') THEN "
       "sci := true; esign := substr(f, i + 1, 1); i := i + 2; "
       "WHILE substr(f, i, 1) IN ('0', '#') AND i <= n LOOP edigits := edigits + 1; i := i + 1; END LOOP; state := 2; "
       "ELSE lit := c; IF c = '%' THEN pct := true; END IF; i := i + 1; END IF; "
       "IF lit IS NOT NULL THEN IF state = 0 THEN pre := pre || lit; ELSE post := post || lit; state := 2; END IF; END IF; "
       "END LOOP; "
       "IF spec = '' THEN RETURN pre || post; END IF; "
       "IF pct THEN a := a * 100; END IF; "
       "dot := strpos(spec, '.'); "
       "ispec := CASE WHEN dot > 0 THEN substr(spec, 1, dot - 1) ELSE spec END; "
       "dspec := CASE WHEN dot > 0 THEN replace(replace(substr(spec, dot + 1), ',', ''), '.', '') ELSE '' END; "
       "izeros := length(ispec) - length(replace(ispec, '0', '')); "
       "dreq := length(dspec) - length(replace(dspec, '0', '')); dall := length(dspec); "
       "IF sci AND a <> 0 THEN ex := floor(log(a))::integer; "
       "IF round(a / power(10::numeric, ex), dall) >= 10 THEN ex := ex + 1; END IF; "
       "a := a / power(10::numeric, ex); END IF; "
       "r := round(a, dall); "
       "ip := trunc(r)::text; fp := CASE WHEN dall > 0 THEN split_part(r::text, '.', 2) ELSE '' END; "
       "WHILE length(fp) > dreq AND right(fp, 1) = '0' LOOP fp := left(fp, length(fp) - 1); END LOOP; "
       "IF ip = '0' AND izeros = 0 THEN ip := ''; END IF; "
       "ip := lpad(ip, greatest(izeros, length(ip)), '0'); "
       "IF strpos(ispec, ',') > 0 THEN g := ''; "
       "WHILE length(ip) > 3 LOOP g := ',' || right(ip, 3) || g; ip := left(ip, length(ip) - 3); END LOOP; ip := ip || g; END IF; "
       "RETURN pre || ip || CASE WHEN dot > 0 THEN '.' || fp ELSE '' END || "
       "CASE WHEN sci THEN 'E' || CASE WHEN ex < 0 THEN '-' WHEN esign = '+' THEN '+' ELSE '' END || "
       "lpad(abs(ex)::text, greatest(edigits, 1), '0') ELSE '' END || post; END",
       "LANGUAGE plpgsql IMMUTABLE STRICT"},
      // Sections: positive;negative;zero (a negative value without its own
      // section takes the first, after a minus sign).
      {"vba_format(v numeric, f text) RETURNS text",
       "DECLARE lf text := lower(btrim(f)); sections text[] := ARRAY[]::text[]; cur text := ''; quoted boolean := false; "
       "c text; "
       "BEGIN "
       "IF v IS NULL THEN RETURN NULL; END IF; "
       "IF f IS NULL OR lf IN ('', 'general number') THEN RETURN trim_scale(v)::text; END IF; "
       "IF lf = 'yes/no' THEN RETURN CASE WHEN v <> 0 THEN 'Yes' ELSE 'No' END; END IF; "
       "IF lf = 'true/false' THEN RETURN CASE WHEN v <> 0 THEN 'True' ELSE 'False' END; END IF; "
       "IF lf = 'on/off' THEN RETURN CASE WHEN v <> 0 THEN 'On' ELSE 'Off' END; END IF; "
       "f := CASE lf WHEN 'currency' THEN '$#,##0.00;($#,##0.00)' WHEN 'fixed' THEN '0.00' WHEN 'standard' THEN '#,##0.00' "
       "WHEN 'percent' THEN '0.00%' WHEN 'scientific' THEN '0.00E+00' ELSE f END; "
       "IF <s>vba_date_pattern(f) THEN RETURN <s>vba_format_date(<s>cdate(v), f); END IF; "
       "FOR i IN 1..length(f) LOOP c := substr(f, i, 1); "
       "IF c = '\"' THEN quoted := NOT quoted; END IF; "
       "IF c = ';' AND NOT quoted THEN sections := sections || cur; cur := ''; ELSE cur := cur || c; END IF; END LOOP; "
       "sections := sections || cur; "
       "IF v < 0 AND cardinality(sections) >= 2 AND sections[2] <> '' THEN RETURN <s>vba_format_section(abs(v), sections[2]); END IF; "
       "IF v = 0 AND cardinality(sections) >= 3 AND sections[3] <> '' THEN RETURN <s>vba_format_section(0, sections[3]); END IF; "
       "IF v < 0 THEN RETURN '-' || <s>vba_format_section(abs(v), sections[1]); END IF; "
       "RETURN <s>vba_format_section(v, sections[1]); END",
       "LANGUAGE plpgsql IMMUTABLE"},
      {"vba_format(v double precision, f text) RETURNS text", "SELECT <s>vba_format(v::numeric, f)", "LANGUAGE sql IMMUTABLE"},
      // A date given a number pattern gives its serial (days since
      // 1899-12-30, the time as a fraction).
      {"vba_format(v timestamp, f text) RETURNS text",
       "SELECT CASE WHEN v IS NULL THEN NULL WHEN f IS NULL OR btrim(f) = '' OR <s>vba_date_pattern(f) THEN <s>vba_format_date(v, coalesce(f, '')) "
       "ELSE <s>vba_format((v::date - DATE '1899-12-30') + sign(v::date - DATE '1899-12-30' + 0.5) * "
       "extract(epoch FROM v::time)::numeric / 86400, f) END",
       "LANGUAGE sql IMMUTABLE"},
      {"vba_format(v boolean, f text) RETURNS text",
       "SELECT CASE WHEN v IS NULL THEN NULL WHEN f IS NULL OR btrim(f) = '' OR lower(btrim(f)) = 'true/false' THEN "
       "CASE WHEN v THEN 'True' ELSE 'False' END ELSE <s>vba_format(CASE WHEN v THEN -1 ELSE 0 END::numeric, f) END",
       "LANGUAGE sql IMMUTABLE"},
      // A text that reads as a number is formatted as one, one that reads
      // as a date (for a date pattern) as a date; "<" and ">" lower or upper
      // it; any other text comes back as it is.
      {"vba_format(v text, f text) RETURNS text",
       "BEGIN "
       "IF v IS NULL THEN RETURN NULL; END IF; "
       "IF f = '>' THEN RETURN upper(v); END IF; IF f = '<' THEN RETURN lower(v); END IF; "
       "IF v ~ '^ *[-+]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][-+]?[0-9]+)? *$' THEN RETURN <s>vba_format(v::numeric, f); END IF; "
       "IF f IS NOT NULL AND <s>vba_date_pattern(f) THEN "
       "BEGIN RETURN <s>vba_format_date(<s>cdate(v), f); EXCEPTION WHEN others THEN RETURN v; END; END IF; "
       "RETURN v; END",
       "LANGUAGE plpgsql IMMUTABLE"},
      {"cstr(v timestamp) RETURNS text", "SELECT <s>vba_format(v, 'general date')", "LANGUAGE sql IMMUTABLE"},
  };
  std::vector<std::string> out;
  for (const auto& f : fns) {
    std::string body = f.body;
    for (size_t at; (at = body.find("<s>")) != std::string::npos;) body.replace(at, 3, s);
    out.push_back("CREATE OR REPLACE FUNCTION " + s + f.signature + " " + f.attributes + " AS " + quote_literal(body));
  }
  return out;
}

}  // namespace tarnwick::pgtrial
