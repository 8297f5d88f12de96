#include "tarnwick/parsing/mdb/query_sql.hpp"

#include <algorithm>

#include "tarnwick/parsing/mdb/database.hpp"

namespace tarnwick::mdb {

namespace {

enum Attribute : int {
  A_TYPE = 1,
  A_PARAMETER = 2,
  A_FLAGS = 3,
  A_REMOTE_DB = 4,
  A_TABLE = 5,
  A_COLUMN = 6,
  A_JOIN = 7,
  A_WHERE = 8,
  A_GROUP_BY = 9,
  A_HAVING = 10,
  A_ORDER_BY = 11,
};

// Predicate bits of attribute 3.
constexpr long long F_ALL_FIELDS = 0x01;
constexpr long long F_DISTINCT = 0x02;
constexpr long long F_OWNER_ACCESS = 0x04;
constexpr long long F_DISTINCT_ROW = 0x08;
constexpr long long F_TOP = 0x10;
constexpr long long F_PERCENT = 0x20;

// Crosstab roles of output columns and GROUP BY items.
constexpr long long CT_VALUE = 0;
constexpr long long CT_PIVOT = 1;

// Jet SQL names of parameter types, by DAO type code.
std::string parameter_type(long long code) {
  switch (code) {
    case 0: return "Value";
    case 1: return "Bit";
    case 2: return "Byte";
    case 3: return "Short";
    case 4: return "Long";
    case 5: return "Currency";
    case 6: return "IEEESingle";
    case 7: return "IEEEDouble";
    case 8: return "DateTime";
    case 9: return "Binary";
    case 10: return "Text";
    case 11: return "LongBinary";
    case 12: return "Memo";
    case 15: return "Guid";
    case 16: return "BigInt";
    case 20: return "Decimal";
    default: return "Value";
  }
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (static_cast<unsigned char>(s[b]) <= ' ')) ++b;
  while (e > b && (static_cast<unsigned char>(s[e - 1]) <= ' ')) --e;  // NUL, CR, LF, spaces
  return s.substr(b, e - b);
}

std::string join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

std::string with_alias(const std::string& expr, const std::string& alias) {
  return alias.empty() ? expr : expr + " AS " + sql_name(alias);
}

// One FROM item: its text, the names (tables or aliases) it holds, and
// whether it is a join that needs parentheses when nested.
struct FromItem {
  std::string text;
  std::vector<std::string> keys;
  bool composite = false;
};

std::string operand(const FromItem& item) { return item.composite ? "(" + item.text + ")" : item.text; }

std::string join_keyword(long long type) {
  switch (type) {
    case 2: return "LEFT JOIN";
    case 3: return "RIGHT JOIN";
    default: return "INNER JOIN";
  }
}

// Tables, derived tables and joins folded into the FROM list: each join
// replaces the items holding its two names by one nested join.
std::string from_clause(const std::vector<const QueryRow*>& tables, const std::vector<const QueryRow*>& joins) {
  std::vector<FromItem> items;
  for (const QueryRow* t : tables) {
    FromItem item;
    if (t->name1.empty() && !trim(t->expression).empty()) {
      item.text = "(" + trim(t->expression) + ")" + (t->name2.empty() ? "" : " AS " + sql_name(t->name2));
      item.keys.push_back(t->name2);
    } else {
      item.text = with_alias(sql_name(t->name1), t->name2);
      item.keys.push_back(t->name2.empty() ? t->name1 : t->name2);
    }
    items.push_back(std::move(item));
  }
  auto find = [&](const std::string& key) -> int {
    for (size_t i = 0; i < items.size(); ++i)
      for (const auto& k : items[i].keys)
        if (iequals(k, key)) return int(i);
    return -1;
  };
  // Consecutive join rows on the same pair and type form one join whose
  // conditions Access writes latest first, each in parentheses.
  size_t i = 0;
  while (i < joins.size()) {
    const QueryRow* j = joins[i];
    std::vector<std::string> conditions{trim(j->expression)};
    size_t k = i + 1;
    while (k < joins.size() && iequals(joins[k]->name1, j->name1) && iequals(joins[k]->name2, j->name2) &&
           joins[k]->flag == j->flag) {
      conditions.push_back(trim(joins[k]->expression));
      ++k;
    }
    std::string on;
    if (conditions.size() == 1) {
      on = conditions[0];
    } else {
      std::vector<std::string> parts;
      for (auto it = conditions.rbegin(); it != conditions.rend(); ++it) parts.push_back("(" + *it + ")");
      on = join(parts, " AND ");
    }
    int l = find(j->name1);
    if (l < 0) {
      items.push_back({sql_name(j->name1), {j->name1}, false});
      l = int(items.size()) - 1;
    }
    int r = find(j->name2);
    if (r < 0) {
      items.push_back({sql_name(j->name2), {j->name2}, false});
      r = int(items.size()) - 1;
    }
    if (l == r) {
      // Both sides already joined: the condition narrows that join.
      items[size_t(l)].text += " AND (" + on + ")";
    } else {
      FromItem merged;
      merged.text = operand(items[size_t(l)]) + " " + join_keyword(j->flag.value_or(1)) + " " +
                    operand(items[size_t(r)]) + " ON " + on;
      merged.keys = items[size_t(l)].keys;
      merged.keys.insert(merged.keys.end(), items[size_t(r)].keys.begin(), items[size_t(r)].keys.end());
      merged.composite = true;
      items[size_t(l)] = std::move(merged);
      items.erase(items.begin() + r);
    }
    i = k;
  }
  std::vector<std::string> texts;
  for (const auto& it : items) texts.push_back(it.text);
  return join(texts, ", ");
}

bool is_plain_identifier(const std::string& name) {
  if (name.empty()) return false;
  unsigned char c0 = static_cast<unsigned char>(name[0]);
  if (c0 >= '0' && c0 <= '9') return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string sql_name(const std::string& name) {
  if (is_plain_identifier(name)) return name;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') return name;
  return "[" + name + "]";
}

std::string rebuild_query_sql(std::vector<QueryRow> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const QueryRow& a, const QueryRow& b) {
    return a.attribute != b.attribute ? a.attribute < b.attribute : a.order < b.order;
  });
  auto all = [&](int attribute) {
    std::vector<const QueryRow*> out;
    for (const auto& r : rows)
      if (r.attribute == attribute) out.push_back(&r);
    return out;
  };
  auto first = [&](int attribute) -> const QueryRow* {
    for (const auto& r : rows)
      if (r.attribute == attribute) return &r;
    return nullptr;
  };

  const QueryRow* type_row = first(A_TYPE);
  const long long type = type_row && type_row->flag ? *type_row->flag : static_cast<long long>(QT_SELECT);
  const QueryRow* flags_row = first(A_FLAGS);
  const long long flags = flags_row && flags_row->flag ? *flags_row->flag : 0;

  // Verbatim texts.
  if (type == QT_DDL || type == QT_PASS_THROUGH) return type_row ? trim(type_row->expression) : std::string();

  std::vector<std::string> lines;

  // PARAMETERS
  std::vector<std::string> params;
  for (const QueryRow* p : all(A_PARAMETER))
    params.push_back(p->name1 + " " + parameter_type(p->flag.value_or(0)));
  if (!params.empty()) lines.push_back("PARAMETERS " + join(params, ", ") + ";");

  const QueryRow* remote = first(A_REMOTE_DB);
  const std::string in_clause = remote && !remote->name1.empty() ? " IN '" + remote->name1 + "'" : "";

  if (type == QT_UNION) {
    std::vector<std::string> parts;
    for (const QueryRow* t : all(A_TABLE)) {
      std::string part = trim(t->expression);
      while (!part.empty() && part.back() == ';') part = trim(part.substr(0, part.size() - 1));
      if (!part.empty()) parts.push_back(part);
    }
    const bool union_all = flags_row && !(flags & F_DISTINCT);
    std::string text = join(parts, union_all ? "\nUNION ALL\n" : "\nUNION\n");
    lines.push_back(text);
    std::vector<std::string> order;
    for (const QueryRow* o : all(A_ORDER_BY))
      order.push_back(trim(o->expression) + ((o->name1 == "D" || o->name1 == "d") ? " DESC" : ""));
    if (!order.empty()) lines.push_back("ORDER BY " + join(order, ", "));
    std::string out = join(lines, "\n");
    return out + ";";
  }

  // Output columns, by role.
  std::vector<std::string> select_items, set_items, insert_columns;
  std::string transform, pivot;
  for (const QueryRow* c : all(A_COLUMN)) {
    const std::string expr = trim(c->expression);
    if (type == QT_CROSSTAB) {
      long long role = c->flag.value_or(2);
      if (role == CT_VALUE) transform = with_alias(expr, c->name1);
      else if (role == CT_PIVOT) pivot = expr;
      else select_items.push_back(with_alias(expr, c->name1));
      continue;
    }
    if (type == QT_UPDATE) {
      set_items.push_back(c->name2 + " = " + expr);
      continue;
    }
    if (type == QT_APPEND && !c->name2.empty()) insert_columns.push_back(c->name2);
    select_items.push_back(with_alias(expr, c->name1));
  }
  if (flags & F_ALL_FIELDS) select_items.insert(select_items.begin(), "*");

  std::string predicate;
  if (flags & F_DISTINCT) predicate += "DISTINCT ";
  else if (flags & F_DISTINCT_ROW) predicate += "DISTINCTROW ";
  if ((flags & F_TOP) && flags_row) {
    predicate += "TOP " + trim(flags_row->name1) + " ";
    if (flags & F_PERCENT) predicate += "PERCENT ";
  }

  const std::string into = type_row ? sql_name(type_row->name1) : std::string();
  const std::string from = from_clause(all(A_TABLE), all(A_JOIN));
  const std::string columns = join(select_items, ", ");

  switch (type) {
    case QT_CROSSTAB:
      if (!transform.empty()) lines.push_back("TRANSFORM " + transform);
      lines.push_back("SELECT " + predicate + columns);
      break;
    case QT_UPDATE:
      lines.push_back("UPDATE " + predicate + from);
      lines.push_back("SET " + join(set_items, ", "));
      break;
    case QT_DELETE:
      lines.push_back("DELETE " + predicate + columns);
      break;
    case QT_APPEND:
      lines.push_back("INSERT INTO " + into + in_clause +
                      (insert_columns.empty() ? "" : " (" + join(insert_columns, ", ") + ")"));
      lines.push_back("SELECT " + predicate + columns);
      break;
    case QT_MAKE_TABLE:
      lines.push_back("SELECT " + predicate + columns + " INTO " + into + in_clause);
      break;
    default:
      lines.push_back("SELECT " + predicate + columns);
      break;
  }
  const bool action_into = type == QT_APPEND || type == QT_MAKE_TABLE;
  if (type != QT_UPDATE && !from.empty()) lines.push_back("FROM " + from + (action_into ? "" : in_clause));

  if (const QueryRow* w = first(A_WHERE); w && !trim(w->expression).empty())
    lines.push_back("WHERE " + trim(w->expression));

  std::vector<std::string> group;
  for (const QueryRow* g : all(A_GROUP_BY)) {
    if (type == QT_CROSSTAB && g->flag.value_or(2) == CT_PIVOT) continue;
    group.push_back(trim(g->expression));
  }
  if (!group.empty()) lines.push_back("GROUP BY " + join(group, ", "));

  if (const QueryRow* h = first(A_HAVING); h && !trim(h->expression).empty())
    lines.push_back("HAVING " + trim(h->expression));

  std::vector<std::string> order;
  for (const QueryRow* o : all(A_ORDER_BY))
    order.push_back(trim(o->expression) + ((o->name1 == "D" || o->name1 == "d") ? " DESC" : ""));
  if (!order.empty()) lines.push_back("ORDER BY " + join(order, ", "));

  if (type == QT_CROSSTAB && !pivot.empty()) lines.push_back("PIVOT " + pivot);
  if (flags & F_OWNER_ACCESS) lines.push_back("WITH OWNERACCESS OPTION");

  return join(lines, "\n") + ";";
}

std::map<long long, std::vector<QueryRow>> read_query_rows(const Database& db) {
  std::map<long long, std::vector<QueryRow>> out;
  TableData t = db.read_table("MSysQueries");
  const int c_id = t.column_index("ObjectId"), c_attr = t.column_index("Attribute"),
            c_order = t.column_index("Order"), c_n1 = t.column_index("Name1"), c_n2 = t.column_index("Name2"),
            c_expr = t.column_index("Expression"), c_flag = t.column_index("Flag");
  if (c_id < 0 || c_attr < 0) throw MdbError("MSysQueries sans ObjectId ou Attribute");
  for (const auto& row : t.rows) {
    auto val = [&](int c) -> const Value* { return c >= 0 ? &row[size_t(c)] : nullptr; };
    if (!row[size_t(c_id)].integer) continue;
    QueryRow q;
    q.attribute = int(row[size_t(c_attr)].as_int());
    if (const Value* v = val(c_order); v && !v->bytes.empty()) {
      uint32_t n = 0;
      for (size_t i = 0; i < v->bytes.size() && i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(v->bytes[i]);
      q.order = n;
    }
    if (const Value* v = val(c_n1)) q.name1 = v->text;
    if (const Value* v = val(c_n2)) q.name2 = v->text;
    if (const Value* v = val(c_expr)) q.expression = v->text;
    if (const Value* v = val(c_flag); v && v->integer) q.flag = *v->integer;
    out[*row[size_t(c_id)].integer].push_back(std::move(q));
  }
  return out;
}

}  // namespace tarnwick::mdb
