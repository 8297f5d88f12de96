#include "tarnwick/migration/effort.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tarnwick/common/json_text.hpp"

namespace tarnwick::migration {

namespace {

void read_number(const Json& j, const std::string& key, double& into) {
  if (!j.is_number()) throw std::runtime_error("modele d'effort : \"" + key + "\" doit etre un nombre");
  double v = j.get<double>();
  if (v < 0) throw std::runtime_error("modele d'effort : \"" + key + "\" ne peut pas etre negatif");
  into = v;
}

}  // namespace

EffortModel model_from_json(std::string_view text) {
  EffortModel m;
  Json j;
  try {
    j = parse_json(text);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("modele d'effort : JSON invalide (") + e.what() + ")");
  }
  if (!j.is_object()) throw std::runtime_error("modele d'effort : un objet JSON est attendu");
  std::map<std::string, double*> numbers = {
      {"table_base", &m.table_base},
      {"table_per_column", &m.table_per_column},
      {"linked_table_base", &m.linked_table_base},
      {"query_base", &m.query_base},
      {"query_per_table", &m.query_per_table},
      {"query_per_kchar", &m.query_per_kchar},
      {"form_base", &m.form_base},
      {"form_per_control", &m.form_per_control},
      {"report_base", &m.report_base},
      {"report_per_control", &m.report_per_control},
      {"macro_base", &m.macro_base},
      {"macro_per_action", &m.macro_per_action},
      {"copy_factor", &m.copy_factor},
      {"upsizing_review_factor", &m.upsizing_review_factor},
      {"range_low", &m.range_low},
      {"range_high", &m.range_high},
      {"module_base", &m.module_base},
      {"module_per_line", &m.module_per_line},
      {"module_per_procedure", &m.module_per_procedure},
      {"module_per_decision", &m.module_per_decision},
      {"complex_procedure_extra", &m.complex_procedure_extra},
      {"repeat_factor", &m.repeat_factor},
  };
  for (const auto& [key, value] : j.items()) {
    if (auto it = numbers.find(key); it != numbers.end()) {
      read_number(value, key, *it->second);
    } else if (key == "complex_procedure_threshold") {
      if (!value.is_number_integer() || value.get<long long>() < 1)
        throw std::runtime_error("modele d'effort : \"complex_procedure_threshold\" doit etre un entier positif");
      m.complex_procedure_threshold = value.get<int>();
    } else if (key == "blocker_grade_step") {
      if (!value.is_number_integer() || value.get<long long>() < 0 || value.get<long long>() > 4)
        throw std::runtime_error("modele d'effort : \"blocker_grade_step\" doit etre un entier de 0 a 4");
      m.blocker_grade_step = value.get<int>();
    } else if (key == "grade_limits" || key == "group_grade_limits") {
      const std::string bad = "modele d'effort : \"" + key + "\" doit etre une liste de 4 nombres croissants";
      if (!value.is_array() || value.size() != 4) throw std::runtime_error(bad);
      std::vector<double> limits;
      for (const auto& v : value) {
        double d = 0;
        read_number(v, key, d);
        if (!limits.empty() && d <= limits.back()) throw std::runtime_error(bad);
        limits.push_back(d);
      }
      (key == "grade_limits" ? m.grade_limits : m.group_grade_limits) = limits;
    } else if (key == "rules") {
      if (!value.is_object()) throw std::runtime_error("modele d'effort : \"rules\" doit etre un objet");
      for (const auto& [rule, hours] : value.items()) {
        if (!find_rule(rule)) throw std::runtime_error("modele d'effort : regle inconnue \"" + rule + "\"");
        read_number(hours, "rules." + rule, m.rules[rule]);
      }
    } else {
      throw std::runtime_error("modele d'effort : cle inconnue \"" + key + "\"");
    }
  }
  if (m.range_low > 1.0 || m.range_high < 1.0)
    throw std::runtime_error("modele d'effort : \"range_low\" doit etre au plus 1 et \"range_high\" au moins 1");
  return m;
}

EffortModel load_model(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("modele d'effort illisible : " + path.string());
  std::stringstream ss;
  ss << in.rdbuf();
  return model_from_json(ss.str());
}

double rule_effort(const EffortModel& model, const Rule& rule) {
  auto it = model.rules.find(rule.id);
  return it == model.rules.end() ? rule.effort_hours : it->second;
}

namespace {
int grade_in(const std::vector<double>& limits, double hours) {
  int g = 1;
  for (double limit : limits) {
    if (hours < limit) return g;
    ++g;
  }
  return g;
}
}  // namespace

int grade_for(const EffortModel& model, double hours, long long blockers) {
  return std::min<long long>(5, grade_in(model.grade_limits, hours) + blockers * model.blocker_grade_step);
}
int group_grade_for(const EffortModel& model, double hours, long long blockers) {
  return std::min<long long>(5, grade_in(model.group_grade_limits, hours) + (blockers > 0 ? model.blocker_grade_step : 0));
}

double module_base_hours(const EffortModel& m, const ModuleSize& s) {
  double h = m.module_base + m.module_per_line * double(s.lines) + m.module_per_procedure * double(s.procedures);
  for (int c : s.complexities) {
    h += m.module_per_decision * double(c > 1 ? c - 1 : 0);
    if (c > m.complex_procedure_threshold) h += m.complex_procedure_extra;
  }
  return h;
}

double table_base_hours(const EffortModel& m, bool linked, size_t columns) {
  return linked ? m.linked_table_base : m.table_base + m.table_per_column * double(columns);
}

double query_base_hours(const EffortModel& m, size_t tables, size_t sql_chars) {
  return m.query_base + m.query_per_table * double(tables) + m.query_per_kchar * double(sql_chars) / 1000.0;
}

double form_base_hours(const EffortModel& m, bool report, size_t controls) {
  return report ? m.report_base + m.report_per_control * double(controls)
                : m.form_base + m.form_per_control * double(controls);
}

double macro_base_hours(const EffortModel& m, size_t actions) {
  return m.macro_base + m.macro_per_action * double(actions);
}

}  // namespace tarnwick::migration
