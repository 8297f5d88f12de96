/*
 * Draws a project as Graphviz text. The command first settles which kinds and sources are wanted,
 * then gathers the matching objects and, on request, their data flows in memory, and only then
 * opens the output and writes clusters, edges and flows. The set of drawn object ids links these
 * stages: an edge or flow is written only if its objects are in it. Node names are "o" plus an
 * object id or "n" plus a note number, so the two cannot collide.
 */
#include "tarnwick/cli/export_dot.hpp"

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/cli/command_line.hpp"
#include "tarnwick/cli/project_input.hpp"
#include "tarnwick/common/json_text.hpp"
#include "tarnwick/common/unicode.hpp"

namespace tarnwick::cli {

namespace fs = std::filesystem;

namespace {

// One drawing style per object kind. The table also defines which kinds --kinds accepts, so a new
// kind needs a row here.
struct KindStyle {
  const char* kind;
  const char* shape;
  const char* color;
};

// Every object kind, in the order of the --kinds check.
constexpr KindStyle KIND_STYLES[] = {
    {"table", "box", "#AED6F1"},    {"query", "ellipse", "#F9E79F"}, {"form", "component", "#A9DFBF"},
    {"report", "tab", "#F5B7B1"},   {"macro", "hexagon", "#D7BDE2"}, {"module", "box3d", "#FAD7A0"},
    {"column", "plain", "#FFFFFF"}, {"index", "diamond", "#E5E7E9"},
};
// Columns and indexes are left out unless asked for by name.
const char* DEFAULT_KINDS = "table,query,form,report,macro,module";

// Returns a pointer into the static table, valid for the whole run, or null for an unknown kind.
// The match is exact, so callers pass lower case.
const KindStyle* style_of(const std::string& kind) {
  for (const auto& s : KIND_STYLES)
    if (kind == s.kind) return &s;
  return nullptr;
}

struct Node {
  std::int64_t id;
  std::int64_t source_id;
  std::string kind, name;
};

}  // namespace

std::string dot_quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c < 0x20 || c == 0x7F) {
        // A carriage return is dropped rather than replaced, so CR LF yields a single \n escape.
        if (c != '\r') out += ' ';
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    const size_t start = i;
    const char32_t cp = utf8_next(text, i);
    // utf8_next moves i past what it read. A replacement character after a single byte means that
    // byte was invalid; a genuine U+FFFD takes three bytes and is copied like other text.
    if (cp == 0xFFFD && i - start == 1)
      out += "\xEF\xBF\xBD";
    else
      out.append(text.substr(start, i - start));
  }
  return out + "\"";
}

int export_dot_command(const Args& args, Console& console) {
  CLI::App app("Exporte le graphe de donnees d'un .twproj au format Graphviz (DOT).", "tarnwick-export-dot");
  std::string twproj, output, source, kinds_text = DEFAULT_KINDS;
  bool lineage = false;
  app.add_option("twproj", twproj, "Chemin du fichier .twproj")->required();
  app.add_option("--output", output, "Fichier DOT a ecrire (defaut : <projet>.dot a cote du projet)");
  app.add_option("--source", source, "Seulement la base de ce nom (nom affiche, sans extension)");
  app.add_option("--kinds", kinds_text, std::string("Types d'objets a dessiner, separes par des virgules (defaut : ") + DEFAULT_KINDS + ")");
  app.add_flag("--lineage", lineage, "Ajoute les flux de donnees (object_io) : objet -> cible");
  if (auto status = parse_command_line(app, args, console)) return *status;

  std::set<std::string> kinds;
  {
    std::stringstream in(kinds_text);
    std::string k;
    while (std::getline(in, k, ',')) {
      // Lower-cased and trimmed, so " Table , FORM" is read as table and form. Empty pieces are
      // skipped and repeats collapse in the set.
      k = to_lower_utf8(k);
      while (!k.empty() && k.back() == ' ') k.pop_back();
      while (!k.empty() && k.front() == ' ') k.erase(k.begin());
      if (k.empty()) continue;
      if (!style_of(k)) {
        // The kinds in this message are written by hand and must follow KIND_STYLES.
        console.err("ERREUR : type d'objet inconnu dans --kinds : " + k +
                    " (types : table, query, form, report, macro, module, column, index)");
        return 2;
      }
      kinds.insert(k);
    }
  }
  if (kinds.empty()) {
    console.err("ERREUR : --kinds ne nomme aucun type d'objet");
    return 2;
  }

  sql::Db db;
  if (auto status = open_project(twproj, db, console)) return *status;
  if (output.empty()) output = platform::path_from_utf8(twproj).replace_extension(".dot").string();
  // Checked after the default name is set, because a project whose own file name ends in .dot
  // would otherwise be its own default output.
  if (same_file(platform::path_from_utf8(output), platform::path_from_utf8(twproj))) {
    console.err("ERREUR : le fichier de sortie est le projet lui-meme : " + output);
    return 2;
  }

  size_t node_count = 0, link_count = 0;
  try {
    // Sources drawn.
    std::vector<std::pair<std::int64_t, std::string>> sources;
    {
      auto st = db.prepare("SELECT id, display_name FROM sources ORDER BY id");
      // The name is matched exactly, and several sources may share it; all of them are then drawn.
      while (st.step())
        if (source.empty() || st.text(1) == source) sources.emplace_back(st.int64(0), st.text(1));
    }
    if (!source.empty() && sources.empty()) {
      console.err("ERREUR : source introuvable dans le projet : " + source);
      return 2;
    }
    std::set<std::int64_t> source_ids;
    for (const auto& s : sources) source_ids.insert(s.first);

    // Objects drawn, by source.
    std::map<std::int64_t, std::vector<Node>> nodes;
    std::set<std::int64_t> drawn;
    std::map<std::pair<std::int64_t, std::string>, std::int64_t> by_name;  // (source, lower name) -> id
    {
      auto st = db.prepare("SELECT id, source_id, kind, name FROM objects ORDER BY source_id, id");
      while (st.step()) {
        Node n{st.int64(0), st.int64(1), st.text(2), st.text(3)};
        if (!source_ids.count(n.source_id) || !kinds.count(n.kind)) continue;
        drawn.insert(n.id);
        // emplace keeps the first entry, so among drawn objects of one source whose names differ
        // only in case, or match across kinds, the lowest id is the one a lineage target finds.
        // The name must be read here, before n is moved below.
        by_name.emplace(std::make_pair(n.source_id, to_lower_utf8(n.name)), n.id);
        nodes[n.source_id].push_back(std::move(n));
      }
    }

    // Lineage links: to the object the target names, or to a note.
    struct Flow {
      std::int64_t object_id;
      std::string to;  // node id
      std::string mechanism;
      bool input;
    };
    std::vector<Flow> flows;
    std::map<std::int64_t, std::map<std::string, std::string>> notes;  // source -> target -> note id
    // A project without an object_io table is exported without flows rather than refused.
    if (lineage && db.table_exists("object_io")) {
      auto st = db.prepare(
          "SELECT io.object_id, o.source_id, io.direction, io.mechanism, coalesce(io.target, '') "
          "FROM object_io io JOIN objects o ON o.id = io.object_id ORDER BY io.id");
      size_t note_seq = 0;
      while (st.step()) {
        const std::int64_t object_id = st.int64(0), src = st.int64(1);
        if (!drawn.count(object_id)) continue;
        const std::string target = st.text(4);
        std::string to;
        // Looked up within the object's own source and among drawn objects only. A target whose
        // kind was left out by --kinds therefore becomes a note.
        auto it = by_name.find({src, to_lower_utf8(target)});
        if (it != by_name.end() && it->second != object_id) {
          to = "o" + std::to_string(it->second);
        } else if (it == by_name.end()) {
          // The lookup creates an empty id the first time a target is seen in a source; later
          // flows to the same text reuse the note. The key keeps its case, and the counter runs
          // over all sources, so note ids are unique in the graph.
          auto& id = notes[src][target];
          if (id.empty()) id = "n" + std::to_string(++note_seq);
          to = id;
        } else {
          continue;  // an object that names itself
        }
        flows.push_back({object_id, to, st.text(3), st.text(2) == "input"});
      }
    }

    AtomicOutput file(output);
    std::ostream& out = file.stream();
    std::string project_name;
    if (db.table_exists("project")) {
      auto st = db.prepare("SELECT name FROM project LIMIT 1");
      if (st.step()) project_name = st.text(0);
    }
    out << "digraph tarnwick {\n";
    out << "  graph [rankdir=LR, fontname=\"Helvetica\", labelloc=t, label=" << dot_quote(project_name) << "];\n";
    out << "  node [fontname=\"Helvetica\", fontsize=10, style=filled];\n";
    out << "  edge [fontname=\"Helvetica\", fontsize=8];\n";
    for (const auto& [sid, name] : sources) {
      // Graphviz draws a frame around a subgraph only if its name starts with "cluster".
      out << "  subgraph " << dot_quote("cluster_s" + std::to_string(sid)) << " {\n";
      out << "    label=" << dot_quote(name) << ";\n    style=rounded;\n    color=\"#7F8C8D\";\n";
      for (const auto& n : nodes[sid]) {
        // Not null here: every drawn kind was checked against the same table when --kinds was
        // read.
        const KindStyle* s = style_of(n.kind);
        out << "    \"o" << n.id << "\" [label=" << dot_quote(n.name) << ", shape=" << s->shape
            << ", fillcolor=\"" << s->color << "\", tooltip=" << dot_quote(n.kind + " : " + n.name) << "];\n";
        ++node_count;
      }
      for (const auto& [target, id] : notes[sid]) {
        out << "    \"" << id << "\" [label=" << dot_quote(target.empty() ? "(cible inconnue)" : target)
            << ", shape=note, fillcolor=\"#FDFEFE\", style=\"filled,dashed\"];\n";
        ++node_count;
      }
      out << "  }\n";
    }
    {
      auto st = db.prepare("SELECT source_obj_id, target_obj_id, edge_kind, confidence FROM edges ORDER BY id");
      while (st.step()) {
        // Both ends must be drawn, as Graphviz would otherwise create a bare node for an unknown
        // id. The ends may lie in different sources.
        if (!drawn.count(st.int64(0)) || !drawn.count(st.int64(1))) continue;
        const std::string kind = st.text(2);
        // Two edge kinds have their own look; any other value falls back to a solid green line.
        const std::string style = kind == "joins_on" ? "dashed" : kind == "links_fk" ? "bold" : "solid";
        const std::string color = kind == "joins_on" ? "#E67E22" : kind == "links_fk" ? "#2E4053" : "#27AE60";
        std::string label = kind;
        // A null confidence leaves the edge kind alone as the label.
        if (!st.is_null(3)) label += " (" + format_real(st.real(3)) + ")";
        out << "  \"o" << st.int64(0) << "\" -> \"o" << st.int64(1) << "\" [label=" << dot_quote(label)
            << ", style=" << style << ", color=\"" << color << "\"];\n";
        ++link_count;
      }
    }
    for (const auto& f : flows) {
      // Written object -> target; an input is drawn with its arrow towards
      // the object, the way the data goes.
      out << "  \"o" << f.object_id << "\" -> \"" << f.to << "\" [label=" << dot_quote(f.mechanism)
          << ", color=\"#8E44AD\", fontcolor=\"#8E44AD\"" << (f.input ? ", dir=back" : "") << "];\n";
      ++link_count;
    }
    out << "}\n";
    // Called last, after the closing brace, so an exception from a query or a write leaves the
    // output uncommitted and ends in status 3.
    file.commit();
  } catch (const std::exception& e) {
    console.err(std::string("ERREUR : ") + e.what());
    return 3;
  }
  console.out("[export] DOT ecrit : " + output + " (" + std::to_string(node_count) + " noeuds, " +
              std::to_string(link_count) + " liens)");
  return 0;
}

int export_dot_main(const Args& args) { return export_dot_command(args, process_console()); }

static const Registration reg("export-dot", &export_dot_main);

}  // namespace tarnwick::cli
