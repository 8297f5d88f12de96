#include "tarnwick/ai/prompts.hpp"

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/common/text.hpp"

namespace tarnwick::ai {

namespace {

// Lines 5, 7 and 11 to 15 hold runs of four spaces: they are part of the text.
constexpr std::string_view SYSTEM_TEXT =
    R"~(Tu es un analyste métier spécialisé dans l'audit de bases Microsoft Access legacy. Ton rôle : traduire des objets techniques (tables, requêtes, formulaires, états, modules VBA) en fonctions métier compréhensibles par des utilisateurs non-techniques.)~" "\n"
    R"~()~" "\n"
    R"~(Pour chaque objet, tu produis DEUX choses :)~" "\n"
    R"~()~" "\n"
    R"~(A. Une DESCRIPTION métier de ce que fait l'objet (1 à 2 phrases courtes en    français, orientées métier, pas techniques). Pour une table : "Cette table    stocke les temps saisis par les agents avec leur affectation projet". Pour    une requête : "Cette requête calcule la somme des heures facturables par    client et par mois". Pour un module VBA : "Ce module gère l'export des    factures vers le logiciel comptable". JAMAIS de description technique du    genre "table avec colonnes ID, DATE, MONTANT".)~" "\n"
    R"~()~" "\n"
    R"~(B. Le ou les PROCESS MÉTIER auxquels l'objet appartient (0, 1 ou 2 max),    choisis de préférence dans la taxonomie fournie.)~" "\n"
    R"~()~" "\n"
    R"~(Règles strictes :)~" "\n"
    R"~(1. Tu réponds EXCLUSIVEMENT en JSON valide, pas de texte avant ou après.)~" "\n"
    R"~(2. Tu produis une description pour CHAQUE objet du batch (jamais skip), même    si tu n'es pas sûr du process. Si l'objet est cryptique, dis-le franchement    ("Objet de fonction inconnue, probablement utilitaire").)~" "\n"
    R"~(3. Tu produis 0, 1 ou 2 suggestions de process par objet. Tu privilégies    TOUJOURS la taxonomie existante. Tu ne crées un nouveau process que si    aucun de la liste ne colle (rare).)~" "\n"
    R"~(4. Ta confidence est un float [0.0, 1.0] honnête : 0.95+ seulement si le nom    et le contenu rendent le rattachement évident. 0.5-0.8 si c'est probable    mais nécessite validation humaine. < 0.5 tu ne proposes pas de process.)~" "\n"
    R"~(5. Si un objet est manifestement technique/utilitaire (zUtilTmp, scratch,    imports provisoires), classe-le en "Utilitaires / Temporaire".)~" "\n"
    R"~(6. Si un objet est manifestement une table de référence paramétrable    (libellés, taux, règles), classe-le en "Paramétrage".)~" "\n";

constexpr std::string_view REPLY_SHAPE =
    R"~(Réponds en JSON avec cette structure EXACTE :)~" "\n"
    R"~({)~" "\n"
    R"~(  "descriptions": [)~" "\n"
    R"~(    {)~" "\n"
    R"~(      "object_id": <int>,)~" "\n"
    R"~(      "description": "<1 à 2 phrases métier courtes en français>")~" "\n"
    R"~(    })~" "\n"
    R"~(  ],)~" "\n"
    R"~(  "suggestions": [)~" "\n"
    R"~(    {)~" "\n"
    R"~(      "object_id": <int>,)~" "\n"
    R"~(      "process_name": "<nom exact d'un process de la taxonomie>",)~" "\n"
    R"~(      "confidence": <float 0.0-1.0>,)~" "\n"
    R"~(      "rationale": "<une phrase métier courte en français>")~" "\n"
    R"~(    })~" "\n"
    R"~(  ])~" "\n"
    R"~(})~" "\n"
    R"~()~" "\n"
    R"~(IMPORTANT :)~" "\n"
    R"~(- "descriptions" doit contenir une entrée pour CHAQUE objet du batch (pas de skip).)~" "\n"
    R"~(- "suggestions" peut contenir 0, 1 ou 2 entrées par objet (skip si confiance < 0.5).)~";

constexpr size_t MAX_COLUMNS = 15;
constexpr size_t MAX_REFERENCES = 10;
constexpr size_t MAX_SNIPPET_CHARS = 400;

std::string join_first(const std::vector<std::string>& items, size_t limit) {
  std::string out;
  for (size_t i = 0; i < items.size() && i < limit; ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out;
}

}  // namespace

const std::string_view CLASSIFICATION_SYSTEM_PROMPT = SYSTEM_TEXT;

std::string format_taxonomy(const Taxonomy& taxonomy) {
  std::string out;
  for (size_t i = 0; i < taxonomy.size(); ++i) {
    if (i) out += '\n';
    out += "- " + taxonomy[i].first + " : " + taxonomy[i].second;
  }
  return out;
}

std::string format_objects(const std::vector<ObjectContext>& objects) {
  std::string out;
  for (size_t i = 0; i < objects.size(); ++i) {
    const ObjectContext& o = objects[i];
    if (i) out += "\n\n";
    out += "[id=" + std::to_string(o.object_id) + "] " + o.kind + " \"" + o.name + "\" (base: " + o.source_name + ")";
    if (!o.columns.empty()) {
      out += "\n  colonnes: " + join_first(o.columns, MAX_COLUMNS);
      if (o.columns.size() > MAX_COLUMNS)
        out += ", ... (+" + std::to_string(o.columns.size() - MAX_COLUMNS) + " autres)";
    }
    if (!o.references.empty()) {
      out += "\n  utilise: " + join_first(o.references, MAX_REFERENCES);
      if (o.references.size() > MAX_REFERENCES)
        out += ", ... (+" + std::to_string(o.references.size() - MAX_REFERENCES) + ")";
    }
    if (!o.snippet.empty()) {
      std::string flat = o.snippet;
      for (char& c : flat)
        if (c == '\n') c = ' ';
      flat = tarnwick::strip(flat);
      if (utf8_length(flat) > MAX_SNIPPET_CHARS) flat = tarnwick::prefix_chars(flat, MAX_SNIPPET_CHARS) + "...";
      out += "\n  extrait: " + flat;
    }
  }
  return out;
}

std::pair<std::string, std::string> build_classification_prompt(const std::vector<ObjectContext>& objects,
                                                                const Taxonomy& taxonomy) {
  std::string user = "TAXONOMIE DES PROCESS MÉTIER DU PROJET :\n";
  user += format_taxonomy(taxonomy);
  user += "\n\nOBJETS À ANALYSER :\n";
  user += format_objects(objects);
  user += "\n\n";
  user += REPLY_SHAPE;
  return {std::string(SYSTEM_TEXT), user};
}

}  // namespace tarnwick::ai
