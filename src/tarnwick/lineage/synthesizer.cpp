#include "tarnwick/lineage/synthesizer.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/ai/completion_pool.hpp"
#include "tarnwick/common/json_error.hpp"
#include "tarnwick/ai/openai_client.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/unicode.hpp"
#include "tarnwick/common/text.hpp"
#include "tarnwick/storage/migrate.hpp"

namespace tarnwick::lineage {

namespace {

// Line 25 holds single backslashes; lines 33 to 36 hold the two characters
// backslash and n, and line 33 two pairs of backslashes: all literal text.
constexpr std::string_view SYNTH_TEXT =
    R"~(Tu es un analyste metier specialise dans la)~" "\n"
    R"~(reprise fonctionnelle d'applications Microsoft Access legacy. Ton role)~" "\n"
    R"~(est de decrire en francais ce que fait un PROCESS METIER dans son)~" "\n"
    R"~(ensemble, en te basant sur l'ensemble des objets qui le composent.)~" "\n"
    R"~()~" "\n"
    R"~(Tu NE DOIS PAS decrire objet par objet. Tu dois synthetiser, comme)~" "\n"
    R"~(le ferait un consultant qui a compris la logique generale.)~" "\n"
    R"~()~" "\n"
    R"~(Regles strictes :)~" "\n"
    R"~(- Reponse UNIQUEMENT en JSON valide, aucune autre ligne avant/apres)~" "\n"
    R"~(- 4 cles obligatoires : "inputs_md", "outputs_md", "rules_md", "flow_md")~" "\n"
    R"~(- Chaque valeur est une STRING au format markdown (liste a puces)~" "\n"
    R"~(  preferee). Pas d'objet imbrique.)~" "\n"
    R"~(- Langue : FRANCAIS, ton professionnel mais concret)~" "\n"
    R"~(- Pas d'anglicisme technique inutile)~" "\n"
    R"~(- Ne pas reciter la liste des objets ; extraire la LOGIQUE METIER)~" "\n"
    R"~(- Si tu n'es pas sur d'une regle, dis "possiblement" ou "probablement")~" "\n"
    R"~(- Ne JAMAIS inventer. Si l'information manque, ecris "Non determinable)~" "\n"
    R"~(  a partir du dossier fourni.")~" "\n"
    R"~()~" "\n"
    R"~(Format de chaque section :)~" "\n"
    R"~(- inputs_md  : 3-8 bullets, chaque bullet = une source de donnee metier)~" "\n"
    R"~(  (ex : "- Saisie utilisateur via frmSaisieFacture sur tblFactures"))~" "\n"
    R"~(- outputs_md : 3-8 bullets, chaque bullet = une destination metier)~" "\n"
    R"~(  (ex : "- Export Excel mensuel vers C:\OUT\rapport.xlsx"))~" "\n"
    R"~(- rules_md   : 2-6 bullets, chaque bullet = une regle metier identifiee)~" "\n"
    R"~(  (ex : "- Les montants HT sont recalcules a partir du TTC / 1.2"))~" "\n"
    R"~(- flow_md    : 3-7 etapes numerotees, chaque etape = une action du flux)~" "\n"
    R"~(  principal du process (ex : "1. Saisie des heures via frmSaisieTemps"))~" "\n"
    R"~()~" "\n"
    R"~(Exemple de reponse attendue :)~" "\n"
    R"~({)~" "\n"
    R"~(  "inputs_md": "- Saisie utilisateur via frmX sur tblY\n- Import CSV quotidien depuis C:\\IN\\",)~" "\n"
    R"~(  "outputs_md": "- Alimentation de tblFacturation\n- Export Excel mensuel",)~" "\n"
    R"~(  "rules_md": "- Exclusion des heures > 8h par jour\n- Application du taux horaire selon le grade",)~" "\n"
    R"~(  "flow_md": "1. Saisie dans le formulaire\n2. Execution de la requete de controle\n3. Insertion dans la table de sortie")~" "\n"
    R"~(})~";

const std::vector<std::string> COUNT_ORDER = {"table", "query", "form", "report", "macro", "module"};
const std::vector<std::string> SAMPLE_ORDER = {"table", "query", "form", "module", "macro", "report"};
constexpr size_t SAMPLE_PER_KIND = 12;
constexpr size_t SAMPLE_DESCRIPTION_CHARS = 200;
constexpr size_t MAX_IO_PAIRS = 30;
constexpr int MAX_ACTION_QUERIES = 6;
constexpr int MAX_MODULES = 3;
const std::string RULE(60, '=');

// Runs of white space become one space; trimmed.
std::string collapse_spaces(std::string_view s) {
  std::string out;
  bool pending_space = false;
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const char32_t cp = utf8_next(s, i);
    if (is_space_cp(cp)) {
      pending_space = true;
      continue;
    }
    if (pending_space && !out.empty()) out += ' ';
    pending_space = false;
    out.append(s.substr(start, i - start));
  }
  return out;
}

std::string extract(const std::string& content, size_t read_chars, size_t keep_chars) {
  return prefix_chars(collapse_spaces(prefix_chars(content, read_chars)), keep_chars);
}

struct BriefObject {
  std::int64_t id;
  std::string kind, name, description;
};

void io_section(sql::Db& db, const std::string& ids_json, const char* direction, const char* heading,
                const char* more_word, std::vector<std::string>& lines) {
  auto st = db.prepare(
      "SELECT io.mechanism, o.name, io.target FROM object_io io JOIN objects o ON o.id = io.object_id "
      "WHERE io.direction = ? AND io.object_id IN (SELECT value FROM json_each(?)) ORDER BY io.mechanism, o.name");
  st.bind(1, direction).bind(2, ids_json);
  std::vector<std::array<std::string, 3>> rows;
  while (st.step()) rows.push_back({st.text(0), st.text(1), st.text(2)});
  if (rows.empty()) return;
  lines.push_back("");
  lines.push_back(heading);
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& r : rows) {
    if (!seen.insert({r[0], r[2]}).second) continue;
    lines.push_back("- [" + r[0] + "] " + r[1] + " -> " + r[2]);
    if (seen.size() >= MAX_IO_PAIRS) {
      lines.push_back("- ... (" + std::to_string(rows.size() - MAX_IO_PAIRS) + " " + more_word + " de plus)");
      break;
    }
  }
}

std::string fixed1(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// A section value as stored: strings as they are, a list as its items on
// separate lines, anything else as its JSON text.
std::string section_text(const Json& value) {
  if (value.is_array()) {
    std::string out;
    for (const auto& item : value) {
      if (!out.empty()) out += '\n';
      out += ai::reply_text(item);
    }
    return out;
  }
  return ai::reply_text(value);
}

}  // namespace

const std::string_view SYNTH_SYSTEM_PROMPT = SYNTH_TEXT;

std::string _build_process_brief(sql::Db& db, std::int64_t process_id, const std::string& name,
                                 const std::string& description) {
  auto st = db.prepare(
      "SELECT o.id, o.kind, o.name, d.description FROM object_processes op JOIN objects o ON o.id = op.object_id "
      "LEFT JOIN object_descriptions d ON d.object_id = o.id WHERE op.process_id = ? AND op.status = 'accepted' "
      "ORDER BY o.kind, o.name");
  st.bind(1, process_id);
  std::vector<BriefObject> objects;
  while (st.step()) objects.push_back({st.int64(0), st.text(1), st.text(2), st.text(3)});
  if (objects.empty()) return "";

  std::map<std::string, std::vector<const BriefObject*>> by_kind;
  Json ids = Json::array();
  for (const auto& o : objects) {
    by_kind[o.kind].push_back(&o);
    ids.push_back(o.id);
  }
  const std::string ids_json = json_text(ids);

  std::vector<std::string> lines;
  lines.push_back("# PROCESS : " + name);
  if (!description.empty()) lines.push_back("Description officielle : " + description);
  lines.push_back("");
  lines.push_back("Total objets taggues : " + std::to_string(objects.size()));
  for (const auto& kind : COUNT_ORDER)
    if (auto it = by_kind.find(kind); it != by_kind.end())
      lines.push_back("  - " + kind + "s : " + std::to_string(it->second.size()));

  lines.push_back("");
  lines.push_back("## ECHANTILLON OBJETS AVEC DESCRIPTION IA");
  for (const auto& kind : SAMPLE_ORDER) {
    auto it = by_kind.find(kind);
    if (it == by_kind.end()) continue;
    const auto& list = it->second;
    lines.push_back("");
    lines.push_back("### " + kind + "s (" + std::to_string(list.size()) + ")");
    for (size_t i = 0; i < list.size() && i < SAMPLE_PER_KIND; ++i) {
      const BriefObject& o = *list[i];
      lines.push_back(o.description.empty()
                          ? "- **" + o.name + "**"
                          : "- **" + o.name + "** : " + prefix_chars(o.description, SAMPLE_DESCRIPTION_CHARS));
    }
    if (list.size() > SAMPLE_PER_KIND)
      lines.push_back("- ... et " + std::to_string(list.size() - SAMPLE_PER_KIND) + " autres");
  }

  io_section(db, ids_json, "input", "## ENTREES DETECTEES (couche 1 deterministe)", "entrees", lines);
  io_section(db, ids_json, "output", "## SORTIES DETECTEES (couche 1 deterministe)", "sorties", lines);

  auto queries = db.prepare(
      "SELECT o.name, o.content FROM objects o WHERE o.kind = 'query' AND o.id IN (SELECT value FROM json_each(?)) "
      "AND EXISTS (SELECT 1 FROM object_io io WHERE io.object_id = o.id AND io.direction = 'output' "
      "AND io.mechanism IN ('sql_update', 'sql_insert', 'sql_maketable')) ORDER BY o.id LIMIT ?");
  queries.bind(1, ids_json).bind(2, MAX_ACTION_QUERIES);
  bool first = true;
  while (queries.step()) {
    if (first) {
      lines.push_back("");
      lines.push_back("## EXTRAITS SQL REPRESENTATIFS (action queries)");
      first = false;
    }
    lines.push_back("- **" + queries.text(0) + "** : `" + extract(queries.text(1), 400, 350) + "`");
  }

  auto modules = db.prepare(
      "SELECT o.name, o.content FROM objects o WHERE o.kind = 'module' AND o.id IN (SELECT value FROM json_each(?)) "
      "AND EXISTS (SELECT 1 FROM object_io io WHERE io.object_id = o.id AND io.direction = 'output') "
      "ORDER BY o.id LIMIT ?");
  modules.bind(1, ids_json).bind(2, MAX_MODULES);
  first = true;
  while (modules.step()) {
    if (first) {
      lines.push_back("");
      lines.push_back("## EXTRAITS VBA REPRESENTATIFS");
      first = false;
    }
    lines.push_back("- **" + modules.text(0) + "** : `" + extract(modules.text(1), 500, 400) + "`");
  }

  std::string brief;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) brief += '\n';
    brief += lines[i];
  }
  return brief;
}

SynthResult parse_synthesis_reply(std::int64_t process_id, const std::string& name, const std::string& reply) {
  SynthResult r;
  r.process_id = process_id;
  r.process_name = name;
  Json data;
  try {
    data = parse_json(reply);
  } catch (const JsonSyntaxError& e) {
    r.error = e.what();
    return r;
  }
  if (!data.is_object()) {
    r.error = "la reponse n'est pas un objet JSON";
    return r;
  }
  auto section = [&](const char* key) {
    auto it = data.find(key);
    return it == data.end() ? std::string() : strip(section_text(*it));
  };
  r.inputs_md = section("inputs_md");
  r.outputs_md = section("outputs_md");
  r.rules_md = section("rules_md");
  r.flow_md = section("flow_md");
  return r;
}

SynthStats synthesize_all(const std::string& twproj_path, ai::AIClient& client, int workers, bool force, bool verbose,
                          Console& console) {
  if (!std::filesystem::exists(platform::path_from_utf8(twproj_path))) throw std::runtime_error(".twproj introuvable : " + twproj_path);
  storage::migrate_twproj(platform::path_from_utf8(twproj_path), console);
  sql::Db db(twproj_path, false);
  db.exec("PRAGMA foreign_keys=ON");
  const auto start = std::chrono::steady_clock::now();
  SynthStats stats;
  auto finish = [&] {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stats.elapsed_s = std::round(elapsed * 10.0) / 10.0;
  };

  struct Process {
    std::int64_t id;
    std::string name, description;
  };
  std::vector<Process> processes;
  {
    auto st = db.prepare(
        "SELECT p.id, p.name, p.description FROM processes p WHERE EXISTS (SELECT 1 FROM object_processes op "
        "WHERE op.process_id = p.id AND op.status = 'accepted') ORDER BY p.display_order, p.name");
    while (st.step()) processes.push_back({st.int64(0), st.text(1), st.text(2)});
  }
  stats.total_processes = static_cast<std::int64_t>(processes.size());
  if (verbose)
    console.out("[synth] " + std::to_string(processes.size()) + " process avec objets taggues (workers=" +
                std::to_string(workers) + ", force=" + (force ? "True" : "False") + ")");

  if (!force) {
    std::vector<Process> remaining;
    auto done = db.prepare("SELECT 1 FROM process_analysis WHERE process_id = ?");
    for (auto& p : processes) {
      done.reset();
      done.bind(1, p.id);
      if (!done.step()) remaining.push_back(std::move(p));
    }
    const size_t left_out = processes.size() - remaining.size();
    if (left_out > 0 && verbose)
      console.out("[synth] " + std::to_string(left_out) + " process deja synthetises, ignores (--force pour regenerer)");
    processes = std::move(remaining);
  }
  if (processes.empty()) {
    if (verbose) console.out("[synth] Rien a synthetiser.");
    finish();
    return stats;
  }

  struct Brief {
    std::int64_t id;
    std::string name, text;
  };
  std::vector<Brief> briefs;
  for (const auto& p : processes) {
    std::string text = _build_process_brief(db, p.id, p.name, p.description);
    if (text.empty()) {
      ++stats.skipped_empty;
      if (verbose) console.out("[synth] process '" + printable(p.name) + "' : dossier vide, skip");
      continue;
    }
    briefs.push_back({p.id, p.name, std::move(text)});
  }
  const std::string model = ai::model_name(client);

  std::vector<std::function<SynthResult()>> tasks;
  for (const auto& b : briefs) {
    tasks.push_back([&client, &b]() -> SynthResult {
      try {
        return parse_synthesis_reply(b.id, b.name, client._call_api(std::string(SYNTH_SYSTEM_PROMPT), b.text));
      } catch (const std::exception& e) {
        return SynthResult{b.id, b.name, "", "", "", "", std::string(e.what())};
      } catch (...) {
        return SynthResult{b.id, b.name, "", "", "", "", std::string("erreur inconnue")};
      }
    });
  }
  {
    ai::CompletionPool<SynthResult> pool(workers, std::move(tasks));
    auto store = db.prepare(
        "INSERT OR REPLACE INTO process_analysis (process_id, inputs_md, outputs_md, rules_md, flow_md, model, "
        "generated_at) VALUES (?, ?, ?, ?, ?, ?, datetime('now'))");
    size_t done = 0;
    while (auto item = pool.next()) {
      ++done;
      const SynthResult& r = item->second;
      if (r.error) {
        ++stats.errors;
        console.out("[synth] ERREUR '" + printable(r.process_name) + "' : " + printable(*r.error, true));
        continue;
      }
      store.reset();
      store.bind(1, r.process_id).bind(2, r.inputs_md).bind(3, r.outputs_md).bind(4, r.rules_md).bind(5, r.flow_md)
          .bind(6, model);
      store.run();
      ++stats.synthesized;
      if (verbose)
        console.out("[synth] " + std::to_string(done) + "/" + std::to_string(briefs.size()) + " OK : " + printable(r.process_name));
    }
  }
  finish();
  db.close();
  if (verbose) {
    console.out("");
    console.out(RULE);
    console.out("[synth] Synthese terminee en " + fixed1(stats.elapsed_s) + "s");
    console.out("  - process synthetises : " + std::to_string(stats.synthesized));
    console.out("  - vides (sans objets) : " + std::to_string(stats.skipped_empty));
    console.out("  - erreurs             : " + std::to_string(stats.errors));
    if (auto usage = client.usage_report()) console.out("  - " + *usage);
    console.out(RULE);
  }
  return stats;
}

}  // namespace tarnwick::lineage
