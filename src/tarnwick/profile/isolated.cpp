#include "tarnwick/profile/isolated.hpp"

#include <cstdlib>
#include <stdexcept>

#include "tarnwick/common/child_process.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/platform.hpp"
#include "tarnwick/common/sqlite.hpp"
#include "tarnwick/parsing/extract_child.hpp"
#include "tarnwick/profile/project.hpp"

namespace tarnwick::profile {

namespace {

constexpr int CHANNEL_FD = 3;

template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}
template <class T>
std::optional<T> opt_of(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}

}  // namespace

std::string profile_to_json(const DatabaseProfile& p) {
  Json cols = Json::array();
  for (const auto& c : p.columns) {
    Json top = Json::array();
    for (const auto& [v, n] : c.top) top.push_back(Json::array({v, n}));
    cols.push_back(Json{{"table_id", c.table_id}, {"column_id", opt(c.column_id)}, {"table", c.table},
                        {"column", c.column}, {"type", c.type}, {"rows", c.rows}, {"nulls", c.nulls},
                        {"distinct", c.distinct}, {"distinct_estimated", c.distinct_estimated},
                        {"min", opt(c.min_value)}, {"max", opt(c.max_value)}, {"min_length", opt(c.min_length)},
                        {"max_length", opt(c.max_length)}, {"mean_length", opt(c.mean_length)}, {"top", top},
                        {"top_estimated", c.top_estimated}, {"narrower", opt(c.narrower_type)},
                        {"empty_share", opt(c.empty_share)}});
  }
  Json issues = Json::array();
  for (const auto& i : p.issues)
    issues.push_back(Json{{"table_id", i.table_id}, {"table", i.table}, {"column", i.column}, {"rule", i.rule_id},
                          {"severity", i.severity}, {"rows", i.rows_affected}, {"examples", i.examples},
                          {"message", i.message}});
  Json j{{"columns", cols}, {"issues", issues}, {"tables", p.tables}, {"rows", p.rows}, {"errors", p.errors}};
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

DatabaseProfile profile_from_json(const std::string& text) {
  const Json j = parse_json(text);
  DatabaseProfile p;
  for (const auto& c : j.at("columns")) {
    ColumnProfile cp;
    cp.table_id = c.at("table_id").get<std::int64_t>();
    cp.column_id = opt_of<std::int64_t>(c, "column_id");
    cp.table = c.at("table").get<std::string>();
    cp.column = c.at("column").get<std::string>();
    cp.type = c.at("type").get<std::string>();
    cp.rows = c.at("rows").get<long long>();
    cp.nulls = c.at("nulls").get<long long>();
    cp.distinct = c.at("distinct").get<long long>();
    cp.distinct_estimated = c.at("distinct_estimated").get<bool>();
    cp.min_value = opt_of<std::string>(c, "min");
    cp.max_value = opt_of<std::string>(c, "max");
    cp.min_length = opt_of<long long>(c, "min_length");
    cp.max_length = opt_of<long long>(c, "max_length");
    cp.mean_length = opt_of<double>(c, "mean_length");
    for (const auto& t : c.at("top")) cp.top.emplace_back(t.at(0).get<std::string>(), t.at(1).get<long long>());
    cp.top_estimated = c.at("top_estimated").get<bool>();
    cp.narrower_type = opt_of<std::string>(c, "narrower");
    cp.empty_share = opt_of<double>(c, "empty_share");
    p.columns.push_back(std::move(cp));
  }
  for (const auto& i : j.at("issues")) {
    DataIssue d;
    d.table_id = i.at("table_id").get<std::int64_t>();
    d.table = i.at("table").get<std::string>();
    d.column = i.at("column").get<std::string>();
    d.rule_id = i.at("rule").get<std::string>();
    d.severity = i.at("severity").get<std::string>();
    d.rows_affected = i.at("rows").get<long long>();
    d.examples = i.at("examples").get<std::vector<std::string>>();
    d.message = i.at("message").get<std::string>();
    p.issues.push_back(std::move(d));
  }
  p.tables = j.at("tables").get<long long>();
  p.rows = j.at("rows").get<long long>();
  p.errors = j.at("errors").get<std::vector<std::string>>();
  return p;
}

DatabaseProfile profile_isolated(const std::string& twproj, const DatabasePlan& plan, const ProfileOptions& options) {
  const std::string* program = extract_program();
  if (!program) return profile_database(plan, options);
  ChildOptions child;
  child.argv = {*program,       PROFILE_CHILD_WORD,      twproj, std::to_string(plan.source_id), options.target,
                std::to_string(options.sample)};
  child.channel_fd = CHANNEL_FD;
  std::string result, failure;
  const auto outcome = run_child(child, [&](ChildStream stream, std::string_view line) {
    if (stream != ChildStream::Channel) return;  // library diagnostics stay out of the output
    if (line.rfind("{\"profile\"", 0) == 0) result = std::string(line);
    else if (line.rfind("{\"failure\"", 0) == 0) failure = std::string(line);
  });
  if (!outcome.started) throw std::runtime_error("processus de lecture non demarre : " + outcome.start_error);
  if (!result.empty()) {
    try {
      return profile_from_json(parse_json(result).at("profile").dump());
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("resultat illisible du processus de lecture : ") + e.what());
    }
  }
  if (!failure.empty()) {
    try {
      throw std::runtime_error(parse_json(failure).at("failure").get<std::string>());
    } catch (const nlohmann::json::exception&) {
      throw std::runtime_error("resultat illisible du processus de lecture");
    }
  }
  if (outcome.exited && outcome.exit_code == EXTRACT_MEMORY_EXIT)
    throw std::runtime_error("plafond memoire de " + std::to_string(extract_memory_setting()) +
                             " Mo atteint (TARNWICK_EXTRACT_MEMORY_MB), processus de lecture arrete");
  if (!outcome.exited)
    throw std::runtime_error("le processus de lecture s'est arrete sur le signal " + signal_name(outcome.signal));
  throw std::runtime_error("le processus de lecture s'est termine sans resultat (statut " +
                           std::to_string(outcome.exit_code) + ")");
}

int profile_child_main(const std::vector<std::string>& args) {
  platform::cap_own_memory(extract_memory_setting(), EXTRACT_MEMORY_EXIT);
  int fd = platform::inherited_channel(CHANNEL_FD);
  if (fd < 0) fd = 1;
  auto send = [&](const std::string& line) { platform::write_all(fd, line + "\n"); };
  // Tests: a child that dies as a damaged database could make it die.
  if (const char* fault = std::getenv(PROFILE_FAULT_ENV); fault && std::string_view(fault) == "abort") std::abort();
  try {
    if (args.size() != 4) throw std::runtime_error("arguments attendus : projet, source, cible, echantillon");
    const std::int64_t source = std::stoll(args[1]);
    ProfileOptions options;
    options.target = args[2];
    options.sample = std::stoll(args[3]);
    auto db = sql::Db::open_read_only(args[0]);
    const auto plans = read_plans(db);
    db.close();
    for (const auto& plan : plans)
      if (plan.source_id == source) {
        send("{\"profile\": " + profile_to_json(profile_database(plan, options)) + "}");
        return 0;
      }
    throw std::runtime_error("source absente du projet : " + args[1]);
  } catch (const std::exception& e) {
    send(json_text(Json{{"failure", e.what()}}));
    return 1;
  }
}

}  // namespace tarnwick::profile
