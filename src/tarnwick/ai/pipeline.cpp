#include "tarnwick/ai/pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/ai/completion_pool.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/common/text.hpp"
#include "tarnwick/storage/migrate.hpp"

namespace tarnwick::ai {

namespace {

constexpr size_t SNIPPET_CHARS = 1500;
constexpr int MAX_REFERENCES = 20;
const std::string RULE(60, '=');

std::string fixed1(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string kinds_json(const std::vector<std::string>& kinds) {
  Json list = Json::array();
  for (const auto& k : kinds) list.push_back(k);
  return json_text(list);
}

Taxonomy pairs_of(const std::vector<TaxonomyEntry>& taxonomy) {
  Taxonomy out;
  for (const auto& t : taxonomy) out.emplace_back(t.name, t.description);
  return out;
}

struct BatchOutcome {
  std::optional<ClassifyResult> result;
  std::string error;
};

BatchOutcome send(AIClient& client, const std::vector<ObjectContext>& batch, const Taxonomy& taxonomy) {
  try {
    return {client.classify_batch(batch, taxonomy), {}};
  } catch (const std::exception& e) {
    return {std::nullopt, e.what()};
  } catch (...) {
    return {std::nullopt, "erreur inconnue"};
  }
}

void bump(std::vector<std::pair<std::string, std::int64_t>>& counts, const std::string& key) {
  for (auto& [k, n] : counts)
    if (k == key) {
      ++n;
      return;
    }
  counts.emplace_back(key, 1);
}

}  // namespace

Json EnrichStats::to_json() const {
  Json by = Json::object();
  for (const auto& [name, n] : by_process) by[name] = n;
  return Json{{"total_objects", total_objects},
              {"batches", batches},
              {"suggestions", suggestions},
              {"descriptions_inserted", descriptions_inserted},
              {"descriptions_updated", descriptions_updated},
              {"descriptions_skipped", descriptions_skipped},
              {"accepted", accepted},
              {"pending", pending},
              {"skipped", skipped},
              {"errors", errors},
              {"by_process", by},
              {"elapsed_s", elapsed_s},
              {"workers", workers}};
}

std::vector<TaxonomyEntry> _load_taxonomy(sql::Db& db) {
  std::vector<TaxonomyEntry> out;
  auto st = db.prepare("SELECT id, name, description FROM processes ORDER BY display_order, name");
  while (st.step()) out.push_back({st.int64(0), st.text(1), st.text(2)});
  return out;
}

std::vector<std::int64_t> _enumerate_objects(sql::Db& db, const EnrichConfig& config) {
  std::string sql = "SELECT o.id FROM objects o WHERE o.kind IN (SELECT value FROM json_each(?))";
  if (!config.describe_only)
    sql += " AND NOT EXISTS (SELECT 1 FROM object_processes op WHERE op.object_id = o.id"
           " AND op.status = 'accepted' AND op.source <> 'ai')";
  else if (!config.force_redescribe)
    sql += " AND NOT EXISTS (SELECT 1 FROM object_descriptions d WHERE d.object_id = o.id)";
  sql += " ORDER BY o.kind, o.name, o.id";
  auto st = db.prepare(sql);
  st.bind(1, kinds_json(config.include_kinds));
  std::vector<std::int64_t> ids;
  while (st.step()) ids.push_back(st.int64(0));
  if (config.limit && *config.limit > 0 && ids.size() > static_cast<size_t>(*config.limit)) ids.resize(*config.limit);
  return ids;
}

std::optional<ObjectContext> _build_context(sql::Db& db, std::int64_t object_id) {
  auto st = db.prepare(
      "SELECT o.name, o.kind, s.display_name, o.content FROM objects o JOIN sources s ON s.id = o.source_id "
      "WHERE o.id = ?");
  st.bind(1, object_id);
  if (!st.step()) return std::nullopt;
  ObjectContext c;
  c.object_id = object_id;
  c.name = st.text(0);
  c.kind = st.text(1);
  c.source_name = st.text(2);
  if (!st.is_null(3)) c.snippet = tarnwick::prefix_chars(st.text(3), SNIPPET_CHARS);

  if (c.kind == "table") {
    auto cols = db.prepare(
        "SELECT name FROM objects WHERE parent_id = ? AND kind = 'column' ORDER BY "
        "CAST(CASE WHEN json_valid(properties) THEN json_extract(properties, '$.ordinal') END AS INTEGER), id");
    cols.bind(1, object_id);
    while (cols.step())
      if (auto name = cols.text(0); !name.empty()) c.columns.push_back(std::move(name));
  }
  auto refs = db.prepare(
      "SELECT t.name FROM edges e JOIN objects t ON t.id = e.target_obj_id WHERE e.source_obj_id = ? "
      "ORDER BY e.id LIMIT ?");
  refs.bind(1, object_id).bind(2, MAX_REFERENCES);
  while (refs.step())
    if (auto name = refs.text(0); !name.empty()) c.references.push_back(std::move(name));
  return c;
}

const TaxonomyEntry* _match_process(const std::vector<TaxonomyEntry>& taxonomy, std::string_view name) {
  const std::string wanted = storage::process_name_key(name);
  const TaxonomyEntry* found = nullptr;
  for (const auto& t : taxonomy) {
    if (t.name == name) return &t;
    if (!found && storage::process_name_key(t.name) == wanted) found = &t;
  }
  return found;
}

std::optional<std::int64_t> _ensure_process(sql::Db& db, std::vector<TaxonomyEntry>& taxonomy, const std::string& name,
                                            int* creations_left) {
  if (const TaxonomyEntry* known = _match_process(taxonomy, name)) return known->id;
  if (creations_left) {
    if (*creations_left <= 0) return std::nullopt;
    --*creations_left;
  }
  auto st = db.prepare(
      "INSERT INTO processes (name, description, color, display_order) "
      "VALUES (?, ?, '#607d8b', (SELECT COALESCE(MAX(display_order), 0) + 1 FROM processes))");
  st.bind(1, name).bind(2, storage::DISCOVERED_PROCESS_DESCRIPTION);
  st.run();
  const std::int64_t id = db.last_insert_id();
  taxonomy.push_back({id, name, std::string(storage::DISCOVERED_PROCESS_DESCRIPTION)});
  return id;
}

std::string _write_description(sql::Db& db, std::int64_t object_id, const std::string& text, const std::string& model,
                               bool force) {
  auto exists = db.prepare("SELECT 1 FROM object_descriptions WHERE object_id = ?");
  exists.bind(1, object_id);
  if (exists.step()) {
    if (!force) return "skipped";
    auto up = db.prepare(
        "UPDATE object_descriptions SET description = ?, model = ?, generated_at = datetime('now') WHERE object_id = ?");
    up.bind(1, text).bind(2, model).bind(3, object_id);
    up.run();
    return "updated";
  }
  auto ins = db.prepare("INSERT INTO object_descriptions (object_id, description, model) VALUES (?, ?, ?)");
  ins.bind(1, object_id).bind(2, text).bind(3, model);
  ins.run();
  return "inserted";
}

std::string _write_suggestion(sql::Db& db, std::vector<TaxonomyEntry>& taxonomy, const Suggestion& suggestion,
                              double threshold, int* creations_left) {
  const auto ensured = _ensure_process(db, taxonomy, suggestion.process_name, creations_left);
  if (!ensured) return "refused";
  const std::int64_t process_id = *ensured;
  auto manual = db.prepare("SELECT 1 FROM object_processes WHERE object_id = ? AND process_id = ? AND source <> 'ai'");
  manual.bind(1, suggestion.object_id).bind(2, process_id);
  if (manual.step()) return "skipped";
  const std::string status = suggestion.confidence >= threshold ? "accepted" : "pending";
  auto st = db.prepare(
      "INSERT OR REPLACE INTO object_processes (object_id, process_id, source, confidence, rationale, status) "
      "VALUES (?, ?, 'ai', ?, ?, ?)");
  st.bind(1, suggestion.object_id).bind(2, process_id).bind(3, suggestion.confidence).bind(4, suggestion.rationale)
      .bind(5, status);
  st.run();
  return status;
}

EnrichStats enrich_project(const std::string& twproj_path, AIClient& client, const EnrichConfig& config,
                           Console& console) {
  if (!std::filesystem::exists(platform::path_from_utf8(twproj_path))) throw std::runtime_error(".twproj introuvable : " + twproj_path);
  storage::migrate_twproj(platform::path_from_utf8(twproj_path), console);
  sql::Db db(twproj_path, false);
  db.exec("PRAGMA foreign_keys=ON");

  EnrichStats stats;
  stats.workers = std::max(1, config.workers);
  const int batch_size = std::max(1, config.batch_size);
  const bool verbose = config.verbose;

  std::vector<TaxonomyEntry> taxonomy = _load_taxonomy(db);
  const std::vector<std::int64_t> ids = _enumerate_objects(db, config);
  stats.total_objects = static_cast<std::int64_t>(ids.size());
  if (verbose) {
    char pct[32];
    std::snprintf(pct, sizeof pct, "%.0f%%", config.auto_accept_threshold * 100.0);
    console.out("[enrich] " + std::to_string(ids.size()) + " objets a classifier (batch=" + std::to_string(config.batch_size) +
                ", workers=" + std::to_string(stats.workers) + ", seuil auto-accept=" + pct + ")");
  }
  const auto start = std::chrono::steady_clock::now();
  const std::string model = model_name(client);

  std::vector<std::vector<ObjectContext>> batches;
  for (size_t at = 0; at < ids.size(); at += batch_size) {
    std::vector<ObjectContext> batch;
    for (size_t i = at; i < ids.size() && i < at + batch_size; ++i)
      if (auto c = _build_context(db, ids[i])) batch.push_back(std::move(*c));
    if (!batch.empty()) batches.push_back(std::move(batch));
  }
  const size_t n = batches.size();
  if (verbose) console.out("[enrich] " + std::to_string(n) + " batches a envoyer");

  int creations_left = MAX_NEW_PROCESSES_PER_RUN;
  bool refusal_said = false;
  auto write_answer = [&](const ClassifyResult& answer) {
    ++stats.batches;
    sql::transaction(db, [&] {
      for (const auto& d : answer.descriptions) {
        try {
          const std::string outcome = _write_description(db, d.object_id, d.description, model, config.force_redescribe);
          ++(outcome == "inserted" ? stats.descriptions_inserted
             : outcome == "updated" ? stats.descriptions_updated : stats.descriptions_skipped);
        } catch (const std::exception& e) {
          ++stats.errors;
          if (verbose) console.out("[enrich] ERREUR write desc : " + printable(e.what()));
        }
      }
      if (config.describe_only) return;
      for (const auto& s : answer.suggestions) {
        ++stats.suggestions;
        try {
          const std::string outcome = _write_suggestion(db, taxonomy, s, config.auto_accept_threshold, &creations_left);
          ++(outcome == "accepted" ? stats.accepted : outcome == "pending" ? stats.pending : stats.skipped);
          if (outcome == "refused" && !refusal_said) {
            refusal_said = true;
            console.out("[enrich] " + std::to_string(MAX_NEW_PROCESSES_PER_RUN) +
                        " process nouveaux deja crees par ce lancement : les suggestions d'autres process nouveaux "
                        "sont ignorees");
          }
          if (outcome == "accepted" || outcome == "pending") {
            // Counted under the stored name, whatever spelling the answer used.
            const TaxonomyEntry* stored = _match_process(taxonomy, s.process_name);
            bump(stats.by_process, stored ? stored->name : s.process_name);
          }
        } catch (const std::exception& e) {
          ++stats.errors;
          if (verbose) console.out("[enrich] ERREUR write : " + printable(e.what()));
        }
      }
    });
  };
  auto batch_error = [&](size_t k, const std::string& error) {
    ++stats.errors;
    console.out("[enrich] ERREUR batch " + std::to_string(k) + " : " + printable(error, true));
  };

  if (stats.workers == 1) {
    Taxonomy pairs = pairs_of(taxonomy);
    for (size_t i = 0; i < n; ++i) {
      if (verbose)
        console.out("[enrich] batch " + std::to_string(i + 1) + "/" + std::to_string(n) + " (" +
                    std::to_string(batches[i].size()) + " objets)...");
      BatchOutcome outcome = send(client, batches[i], pairs);
      if (!outcome.result) {
        batch_error(i + 1, outcome.error);
        continue;
      }
      write_answer(*outcome.result);
      pairs = pairs_of(taxonomy);
    }
  } else if (n > 0) {
    const Taxonomy pairs = pairs_of(taxonomy);
    std::vector<std::function<BatchOutcome()>> tasks;
    for (const auto& batch : batches) tasks.push_back([&client, &batch, &pairs] { return send(client, batch, pairs); });
    CompletionPool<BatchOutcome> pool(stats.workers, std::move(tasks));
    size_t done = 0;
    while (auto item = pool.next()) {
      ++done;
      const size_t k = item->first + 1;
      const BatchOutcome& outcome = item->second;
      if (!outcome.result) {
        batch_error(k, outcome.error);
        continue;
      }
      if (verbose)
        console.out("[enrich] batch " + std::to_string(done) + "/" + std::to_string(n) + " OK (#" + std::to_string(k) +
                    ", " + std::to_string(outcome.result->descriptions.size()) + " desc, " +
                    std::to_string(outcome.result->suggestions.size()) + " sugg)");
      write_answer(*outcome.result);
    }
  }

  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stats.elapsed_s = std::round(elapsed * 10.0) / 10.0;
  db.close();
  if (!verbose) return stats;

  const double rate = stats.elapsed_s > 0 ? static_cast<double>(stats.total_objects) / stats.elapsed_s : 0.0;
  console.out("");
  console.out(RULE);
  console.out("[enrich] TERMINE en " + fixed1(stats.elapsed_s) + "s (" + fixed1(rate) + " objets/s, workers=" +
              std::to_string(stats.workers) + ")");
  console.out("  - objets traites : " + std::to_string(stats.total_objects));
  console.out("  - batches        : " + std::to_string(stats.batches));
  console.out("  - descriptions   : " + std::to_string(stats.descriptions_inserted) + " inserees, " +
              std::to_string(stats.descriptions_updated) + " mises a jour, " +
              std::to_string(stats.descriptions_skipped) + " deja presentes");
  if (!config.describe_only) {
    console.out("  - suggestions    : " + std::to_string(stats.suggestions));
    console.out("    -> accepted    : " + std::to_string(stats.accepted));
    console.out("    -> pending     : " + std::to_string(stats.pending));
    console.out("    -> skipped     : " + std::to_string(stats.skipped));
  }
  console.out("  - erreurs        : " + std::to_string(stats.errors));
  if (!stats.by_process.empty()) {
    console.out("  - repartition par process :");
    auto sorted = stats.by_process;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [name, count] : sorted) {
      char num[32];
      std::snprintf(num, sizeof num, "%4lld", static_cast<long long>(count));
      console.out(std::string("      ") + num + "  " + printable(name));
    }
  }
  if (auto usage = client.usage_report()) console.out("  - " + *usage);
  console.out(RULE);
  return stats;
}

}  // namespace tarnwick::ai
