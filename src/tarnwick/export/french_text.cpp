#include "tarnwick/export/french_text.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace tarnwick::reports {
namespace {

// Words written without their accents by the console texts, the rule
// catalogue and the detectors, lower-cased, with their French spelling.
// Words whose unaccented form is also a word ("a" aside, see below), or
// that are a verb as often as a participle ("traite", "ajoute"), are not
// listed: they keep their spelling.
constexpr std::pair<std::string_view, std::string_view> WORDS[] = {
    {"acces", "accès"}, {"affichee", "affichée"}, {"affichees", "affichées"}, {"agregat", "agrégat"},
    {"agregats", "agrégats"}, {"alimentee", "alimentée"}, {"alimentees", "alimentées"}, {"annee", "année"},
    {"appele", "appelé"}, {"appelee", "appelée"}, {"appeles", "appelés"}, {"appliquee", "appliquée"}, {"appliquees", "appliquées"}, {"apres", "après"}, {"arrete", "arrêté"},
    {"assemble", "assemblé"}, {"assemblee", "assemblée"}, {"attaches", "attachés"},
    {"bibliotheque", "bibliothèque"}, {"cachee", "cachée"}, {"cachees", "cachées"}, {"calcule", "calculé"},
    {"calculee", "calculée"}, {"calculees", "calculées"}, {"calcules", "calculés"}, {"caractere", "caractère"},
    {"caracteres", "caractères"}, {"cassee", "cassée"}, {"cassees", "cassées"}, {"categorie", "catégorie"},
    {"categories", "catégories"}, {"chaine", "chaîne"}, {"chaines", "chaînes"}, {"chargees", "chargées"},
    {"cite", "cité"}, {"cle", "clé"}, {"cles", "clés"}, {"complete", "complète"}, {"completer", "compléter"},
    {"completes", "complètes"}, {"complexite", "complexité"}, {"comptees", "comptées"},
    {"concatenant", "concaténant"}, {"concatenation", "concaténation"}, {"configure", "configuré"}, {"conserve", "conservé"},
    {"configuree", "configurée"}, {"controle", "contrôle"}, {"controles", "contrôles"}, {"copiee", "copiée"},
    {"copiees", "copiées"}, {"cote", "côté"}, {"cotes", "côtés"}, {"creation", "création"},
    {"creations", "créations"}, {"cree", "crée"}, {"creee", "créée"}, {"creees", "créées"}, {"creer", "créer"},
    {"creera", "créera"}, {"crees", "créés"}, {"criteres", "critères"}, {"croisee", "croisée"},
    {"croisees", "croisées"}, {"decider", "décider"}, {"decimal", "décimal"}, {"decimale", "décimale"},
    {"decimales", "décimales"}, {"decision", "décision"}, {"decisions", "décisions"}, {"declare", "déclaré"}, {"declaree", "déclarée"},
    {"declarer", "déclarer"}, {"declares", "déclarés"}, {"decouper", "découper"}, {"decrit", "décrit"},
    {"decrite", "décrite"}, {"decrits", "décrits"}, {"dedoublonner", "dédoublonner"}, {"defaut", "défaut"},
    {"definition", "définition"}, {"definitions", "définitions"}, {"deja", "déjà"}, {"dela", "delà"},
    {"demarrage", "démarrage"}, {"demarre", "démarre"}, {"depasse", "dépasse"}, {"depassent", "dépassent"},
    {"depend", "dépend"}, {"dependances", "dépendances"}, {"dependent", "dépendent"}, {"deplace", "déplacé"},
    {"deplacer", "déplacer"}, {"deploiement", "déploiement"}, {"derniere", "dernière"}, {"dernieres", "dernières"},
    {"detail", "détail"}, {"detaillee", "détaillée"}, {"details", "détails"}, {"detecte", "détecté"},
    {"detectee", "détectée"}, {"detectees", "détectées"}, {"detectes", "détectés"}, {"detection", "détection"},
    {"deterministe", "déterministe"}, {"developpement", "développement"}, {"dieses", "dièses"},
    {"difference", "différence"}, {"differences", "différences"}, {"different", "différent"},
    {"differente", "différente"}, {"differentes", "différentes"}, {"differents", "différents"},
    {"donnee", "donnée"}, {"donnees", "données"}, {"ecart", "écart"}, {"ecartee", "écartée"},
    {"ecartees", "écartées"}, {"ecartes", "écartés"}, {"ecarts", "écarts"}, {"echange", "échange"},
    {"echantillon", "échantillon"}, {"echec", "échec"}, {"echecs", "échecs"}, {"echoue", "échoue"},
    {"echoues", "échoués"}, {"ecran", "écran"}, {"ecrans", "écrans"}, {"ecrire", "écrire"}, {"ecrit", "écrit"},
    {"ecrite", "écrite"}, {"ecrites", "écrites"}, {"ecrits", "écrits"}, {"ecriture", "écriture"},
    {"edition", "édition"}, {"egal", "égal"}, {"egale", "égale"}, {"egales", "égales"}, {"egaux", "égaux"},
    {"elargir", "élargir"}, {"element", "élément"}, {"elements", "éléments"}, {"eleve", "élevé"},
    {"elevee", "élevée"}, {"enchainement", "enchaînement"}, {"endommage", "endommagé"},
    {"enregistree", "enregistrée"}, {"enregistrees", "enregistrées"}, {"entree", "entrée"}, {"entrees", "entrées"},
    {"enumeration", "énumération"}, {"equivalent", "équivalent"}, {"equivalents", "équivalents"},
    {"erronee", "erronée"}, {"erronees", "erronées"}, {"estime", "estimé"}, {"estimee", "estimée"},
    {"estimees", "estimées"}, {"estimes", "estimés"}, {"etape", "étape"}, {"etapes", "étapes"}, {"etat", "état"},
    {"etats", "états"}, {"ete", "été"}, {"etendu", "étendu"}, {"etendue", "étendue"}, {"etrangere", "étrangère"},
    {"etrangeres", "étrangères"}, {"etre", "être"}, {"etroit", "étroit"}, {"etude", "étude"},
    {"evaluation", "évaluation"}, {"evalue", "évalué"}, {"evalues", "évalués"}, {"evenement", "événement"},
    {"evenements", "événements"}, {"evitera", "évitera"}, {"execute", "exécute"}, {"executee", "exécutée"},
    {"executif", "exécutif"}, {"execution", "exécution"}, {"facon", "façon"}, {"fenetre", "fenêtre"}, {"fidele", "fidèle"},
    {"frequence", "fréquence"}, {"frequent", "fréquent"}, {"frequente", "fréquente"}, {"frequentes", "fréquentes"},
    {"frequents", "fréquents"}, {"gardee", "gardée"}, {"gardees", "gardées"}, {"genent", "gênent"},
    {"general", "général"}, {"generale", "générale"}, {"generation", "génération"}, {"generaux", "généraux"},
    {"generee", "générée"}, {"generees", "générées"}, {"geree", "gérée"}, {"gerees", "gérées"},
    {"groupees", "groupées"}, {"heritage", "héritage"}, {"hierarchie", "hiérarchie"}, {"hypotheses", "hypothèses"},
    {"identifie", "identifié"}, {"ignorees", "ignorées"}, {"imbriques", "imbriqués"}, {"inapercues", "inaperçues"},
    {"independant", "indépendant"}, {"integree", "intégrée"}, {"interprete", "interprété"},
    {"interrogee", "interrogée"}, {"inutilisee", "inutilisée"}, {"inutilisees", "inutilisées"},
    {"laissee", "laissée"}, {"laissees", "laissées"}, {"laisses", "laissés"}, {"lances", "lancés"},
    {"legere", "légère"}, {"legeres", "légères"}, {"lie", "lié"}, {"liee", "liée"}, {"liees", "liées"},
    {"lies", "liés"}, {"litterale", "littérale"}, {"litteraux", "littéraux"}, {"maitre", "maître"},
    {"matieres", "matières"}, {"mecanisme", "mécanisme"}, {"mecanismes", "mécanismes"}, {"meme", "même"},
    {"memes", "mêmes"}, {"memo", "mémo"}, {"memoire", "mémoire"}, {"memoriser", "mémoriser"},
    {"methode", "méthode"}, {"methodes", "méthodes"}, {"metier", "métier"}, {"migree", "migrée"},
    {"migrees", "migrées"}, {"modele", "modèle"}, {"modeles", "modèles"}, {"modifie", "modifié"},
    {"modifies", "modifiés"}, {"necessaire", "nécessaire"}, {"necessaires", "nécessaires"}, {"negatif", "négatif"},
    {"nommee", "nommée"}, {"normalise", "normalisé"}, {"numero", "numéro"}, {"numeros", "numéros"},
    {"obsolete", "obsolète"}, {"operateur", "opérateur"}, {"operateurs", "opérateurs"}, {"operation", "opération"},
    {"operations", "opérations"}, {"parametre", "paramètre"}, {"parametree", "paramétrée"},
    {"parametrees", "paramétrées"}, {"parametrer", "paramétrer"}, {"parametres", "paramètres"},
    {"partagee", "partagée"}, {"partagees", "partagées"}, {"periode", "période"}, {"periodes", "périodes"},
    {"persistes", "persistés"}, {"piece", "pièce"}, {"pieces", "pièces"}, {"precede", "précède"},
    {"precedent", "précédent"}, {"precision", "précision"}, {"prefixe", "préfixe"}, {"prefixes", "préfixes"},
    {"premier", "premier"}, {"premiere", "première"}, {"premieres", "premières"}, {"preparation", "préparation"},
    {"preparer", "préparer"}, {"pres", "près"}, {"prevoir", "prévoir"}, {"prevu", "prévu"},
    {"probleme", "problème"}, {"problemes", "problèmes"}, {"procedure", "procédure"}, {"procedures", "procédures"},
    {"profilee", "profilée"}, {"profilees", "profilées"}, {"proprietes", "propriétés"}, {"qualite", "qualité"},
    {"rattachee", "rattachée"}, {"rattachees", "rattachées"}, {"rattaches", "rattachés"}, {"realise", "réalisé"},
    {"realisee", "réalisée"}, {"recreees", "recréées"}, {"recreer", "recréer"}, {"recuperer", "récupérer"},
    {"reecrire", "réécrire"}, {"reecrits", "réécrits"}, {"reecriture", "réécriture"}, {"reel", "réel"},
    {"reelle", "réelle"}, {"reference", "référence"}, {"references", "références"}, {"referents", "référents"},
    {"refusee", "refusée"}, {"refusees", "refusées"}, {"regle", "règle"}, {"regler", "régler"},
    {"regles", "règles"}, {"regroupees", "regroupées"}, {"regulier", "régulier"}, {"releve", "relevé"},
    {"relevee", "relevée"}, {"relevees", "relevées"}, {"releves", "relevés"}, {"rencontree", "rencontrée"},
    {"rencontrees", "rencontrées"}, {"renseignees", "renseignées"}, {"reparer", "réparer"},
    {"reparties", "réparties"}, {"repartis", "répartis"}, {"repartition", "répartition"},
    {"repertoire", "répertoire"}, {"repertoires", "répertoires"}, {"repetees", "répétées"}, {"repetes", "répétés"},
    {"reponse", "réponse"}, {"requete", "requête"}, {"requetes", "requêtes"}, {"reseau", "réseau"},
    {"reserve", "réservé"}, {"reserves", "réservés"}, {"resolue", "résolue"}, {"resolues", "résolues"},
    {"resoudre", "résoudre"}, {"resultat", "résultat"}, {"resultats", "résultats"}, {"resume", "résumé"},
    {"reussi", "réussi"}, {"reussis", "réussis"}, {"scenario", "scénario"}, {"scenarios", "scénarios"},
    {"schema", "schéma"}, {"schemas", "schémas"}, {"selection", "sélection"}, {"selectionne", "sélectionné"},
    {"sequence", "séquence"}, {"sequences", "séquences"}, {"severite", "sévérité"}, {"simulees", "simulées"},
    {"specification", "spécification"}, {"specifique", "spécifique"}, {"specifiques", "spécifiques"},
    {"stockee", "stockée"}, {"stockees", "stockées"}, {"strategie", "stratégie"}, {"strategies", "stratégies"},
    {"supprimee", "supprimée"}, {"supprimees", "supprimées"}, {"synchronises", "synchronisés"},
    {"synthese", "synthèse"}, {"syntheses", "synthèses"}, {"systeme", "système"}, {"systemes", "systèmes"},
    {"tache", "tâche"}, {"taches", "tâches"}, {"telephone", "téléphone"}, {"termine", "terminé"},
    {"testes", "testés"}, {"tete", "tête"}, {"theme", "thème"}, {"tres", "très"}, {"utilisee", "utilisée"},
    {"utilisees", "utilisées"}, {"utilises", "utilisés"}, {"verification", "vérification"},
    {"verifications", "vérifications"}, {"verifie", "vérifié"}, {"verifiee", "vérifiée"},
    {"verifiees", "vérifiées"}, {"verifier", "vérifier"}, {"verrouillee", "verrouillée"}, {"visee", "visée"},
    {"volee", "volée"}, {"zero", "zéro"},
};

// Words that are a verb in the present or a past participle: the
// participle after "est", "sont", "être", "été", "a" (the verb), "et" or "ou"
// ("construit et exécuté"), the verb elsewhere ("le code crée").
constexpr std::pair<std::string_view, std::string_view> PARTICIPLES[] = {
    {"affecte", "affecté"}, {"conserve", "conservé"}, {"copie", "copié"}, {"cree", "créé"}, {"demande", "demandé"},
    {"echoue", "échoué"}, {"enregistre", "enregistré"}, {"execute", "exécuté"}, {"exporte", "exporté"},
    {"importe", "importé"}, {"laisse", "laissé"}, {"lance", "lancé"}, {"masque", "masqué"}, {"modifie", "modifié"}, 
    {"rattache", "rattaché"}, {"refuse", "refusé"}, {"renomme", "renommé"}, 
    {"stocke", "stocké"}, {"supprime", "supprimé"}, {"traite", "traité"}, {"tronque", "tronqué"}, {"utilise", "utilisé"},
};
constexpr std::string_view AUXILIARIES[] = {"est", "sont", "etre", "être", "ete", "été", "et", "ou", "a"};

// Keywords of VBA and SQL that are also French words without their accents:
// with a capital they are the keyword ("Declare", "Resume Next").
constexpr std::string_view LOWER_ONLY[] = {"declare", "execute", "resume", "reference"};

const std::unordered_map<std::string_view, std::string_view>& participles() {
  static const std::unordered_map<std::string_view, std::string_view> map(std::begin(PARTICIPLES),
                                                                           std::end(PARTICIPLES));
  return map;
}

const std::unordered_map<std::string_view, std::string_view>& dictionary() {
  static const std::unordered_map<std::string_view, std::string_view> map(std::begin(WORDS), std::end(WORDS));
  return map;
}

bool ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool glue(unsigned char c) {
  return (c >= '0' && c <= '9') || c == '_' || c == '!' || c == '/' || c == '\\' || c >= 0x80;
}

// The capital of a word's first letter: ASCII, or one of the accented
// lower-case letters the dictionary starts with.
std::string capitalised(std::string_view word) {
  static const std::pair<std::string_view, std::string_view> CAPITALS[] = {
      {"é", "É"}, {"è", "È"}, {"ê", "Ê"}, {"à", "À"}, {"â", "Â"}, {"î", "Î"}, {"ô", "Ô"}, {"û", "Û"}, {"ç", "Ç"}};
  for (const auto& [lower, upper] : CAPITALS)
    if (word.substr(0, lower.size()) == lower) return std::string(upper) + std::string(word.substr(lower.size()));
  std::string out(word);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// The previous and next words around [begin, end) (ASCII letters only).
std::string_view word_before(std::string_view text, size_t begin) {
  size_t e = begin;
  while (e > 0 && (text[e - 1] == ' ' || text[e - 1] == '\'')) --e;
  size_t b = e;
  while (b > 0 && ascii_letter(static_cast<unsigned char>(text[b - 1]))) --b;
  return text.substr(b, e - b);
}
std::string_view word_after(std::string_view text, size_t end) {
  size_t b = end;
  while (b < text.size() && text[b] == ' ') ++b;
  size_t e = b;
  while (e < text.size() && (ascii_letter(static_cast<unsigned char>(text[e])) ||
                             static_cast<unsigned char>(text[e]) >= 0x80))
    ++e;
  return text.substr(b, e - b);
}

// "a" is "à" unless it is the verb: after a subject ("il a", "qui a") or
// before a participle ("a ete").
bool grave_a(std::string_view text, size_t begin, size_t end) {
  static const std::string_view SUBJECTS[] = {"il", "elle", "on", "qui", "ce", "cela", "y", "n"};
  const auto before = word_before(text, begin);
  for (auto s : SUBJECTS)
    if (before == s) return false;
  if (end >= text.size()) return false;
  const auto after = word_after(text, end);
  return !(after == "ete" || after == "été" || participles().count(after) > 0);
}

// Spans of `text` that hold one of the `kept` strings.
std::vector<std::pair<size_t, size_t>> kept_spans(std::string_view text, const std::vector<std::string>& kept) {
  std::vector<std::pair<size_t, size_t>> spans;
  for (const auto& k : kept) {
    if (k.empty()) continue;
    // Whole words only: a name "a" keeps no part of "detail".
    auto word_char = [](unsigned char c) { return ascii_letter(c) || glue(c); };
    for (size_t at = text.find(k); at != std::string_view::npos; at = text.find(k, at + 1)) {
      const size_t end = at + k.size();
      if ((at > 0 && word_char(static_cast<unsigned char>(text[at - 1])) &&
           word_char(static_cast<unsigned char>(k.front()))) ||
          (end < text.size() && word_char(static_cast<unsigned char>(text[end])) &&
           word_char(static_cast<unsigned char>(k.back()))))
        continue;
      spans.emplace_back(at, end);
    }
  }
  return spans;
}

}  // namespace

std::string accented(std::string_view original, const std::vector<std::string>& kept) {
  // Set phrases whose words alone are ambiguous.
  static const std::pair<std::string_view, std::string_view> PHRASES[] = {
      {"laisse de cote", "laissé de côté"}, {"laisses de cote", "laissés de côté"}};
  std::string phrased(original);
  for (const auto& [phrase, words] : PHRASES)
    for (size_t at = phrased.find(phrase); at != std::string::npos; at = phrased.find(phrase, at + words.size()))
      phrased.replace(at, phrase.size(), words);
  const std::string_view text = phrased;
  const auto spans = kept_spans(text, kept);
  auto is_kept = [&](size_t b, size_t e) {
    return std::any_of(spans.begin(), spans.end(), [&](const auto& s) { return b < s.second && e > s.first; });
  };
  const auto& dict = dictionary();
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t i = 0;
  while (i < text.size()) {
    if (!ascii_letter(static_cast<unsigned char>(text[i]))) {
      out += text[i++];
      continue;
    }
    size_t end = i;
    while (end < text.size() && ascii_letter(static_cast<unsigned char>(text[end]))) ++end;
    const std::string_view word = text.substr(i, end - i);
    const unsigned char before = i > 0 ? static_cast<unsigned char>(text[i - 1]) : ' ';
    const unsigned char after = end < text.size() ? static_cast<unsigned char>(text[end]) : ' ';
    // A dot glues only inside an identifier ("CurrentDb.Execute"), not at a sentence's end.
    const bool dotted = before == '.' || (after == '.' && end + 1 < text.size() &&
                                          (ascii_letter(static_cast<unsigned char>(text[end + 1])) ||
                                           glue(static_cast<unsigned char>(text[end + 1]))));
    std::string replacement(word);
    if (!glue(before) && !glue(after) && !dotted && !is_kept(i, end)) {
      const bool lower = std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
      const bool capital = word[0] >= 'A' && word[0] <= 'Z' &&
                           std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
      if (word == "a") {
        if (grave_a(text, i, end)) replacement = "à";
      } else if (word == "A") {
        // A capital "A" opens a label ("A reprendre") when a lower-case word follows.
        const auto next = word_after(text, end);
        if (i == 0 && !next.empty() && next[0] >= 'a' && next[0] <= 'z') replacement = "À";
      } else if (lower || capital) {
        std::string key(word);
        if (capital) key[0] = static_cast<char>(key[0] - 'A' + 'a');
        const bool keyword = capital && std::find(std::begin(LOWER_ONLY), std::end(LOWER_ONLY), key) != std::end(LOWER_ONLY);
        const auto previous = word_before(text, i);
        const bool after_auxiliary =
            std::find(std::begin(AUXILIARIES), std::end(AUXILIARIES), previous) != std::end(AUXILIARIES);
        std::string_view found;
        if (auto p = participles().find(key); p != participles().end() && after_auxiliary) found = p->second;
        else if (auto it = dict.find(key); it != dict.end()) found = it->second;
        if (!found.empty() && !keyword) replacement = capital ? capitalised(found) : std::string(found);
      }
    }
    out += replacement;
    i = end;
  }
  return out;
}

std::string finding_title_text(std::string_view title, const std::string& object_name) {
  std::string text(title);
  for (const char* gendered : {"orphelin(e)"}) {
    const std::string_view g(gendered);
    if (auto at = text.find(g); at != std::string::npos) text.replace(at, g.size(), "orphelin");
  }
  const auto colon = text.find(" : ");
  if (colon == std::string::npos) return accented(text, {object_name});
  return accented(std::string_view(text).substr(0, colon), {object_name}) + text.substr(colon);
}

std::string finding_detail_text(std::string_view detail, const std::string& object_name) {
  std::string text(detail);
  const std::pair<std::string_view, std::string_view> SCOPES[] = {{"[INTRA-BASE] ", "Dans une même base : "},
                                                                  {"[INTER-BASES] ", "Entre deux bases : "}};
  for (const auto& [code, words] : SCOPES)
    if (text.compare(0, code.size(), code) == 0) text = std::string(words) + text.substr(code.size());
  // What follows "SQL : " is the query's text, kept as written.
  std::string tail;
  if (auto sql = text.find("SQL : "); sql != std::string::npos) {
    tail = text.substr(sql);
    text.resize(sql);
  }
  std::vector<std::string> kept = {object_name};
  for (const char* label : {"Base : ", "Module : "}) {
    const std::string_view l(label);
    for (size_t at = text.find(l); at != std::string::npos; at = text.find(l, at + l.size())) {
      const size_t from = at + l.size();
      size_t to = text.find(". ", from);
      const size_t paren = text.find(" (", from);
      if (paren != std::string::npos && (to == std::string::npos || paren < to)) to = paren;
      kept.push_back(text.substr(from, (to == std::string::npos ? text.size() : to) - from));
    }
  }
  // Quoted names ('Proc') are names.
  for (size_t q = text.find('\''); q != std::string::npos;) {
    const size_t close = text.find('\'', q + 1);
    if (close == std::string::npos) break;
    if (q == 0 || text[q - 1] == ' ') kept.push_back(text.substr(q, close - q + 1));
    q = text.find('\'', close + 1);
  }
  return accented(text, kept) + tail;
}

std::string evidence_text(std::string_view evidence) {
  static const std::pair<std::string_view, std::string_view> TYPES[] = {
      {"DAO_101", "pièce jointe"},
      {"DAO_102", "valeurs multiples (octet)"},
      {"DAO_103", "valeurs multiples (entier)"},
      {"DAO_104", "valeurs multiples (entier long)"},
      {"DAO_105", "valeurs multiples (réel simple)"},
      {"DAO_106", "valeurs multiples (réel double)"},
      {"DAO_107", "valeurs multiples (GUID)"},
      {"DAO_108", "valeurs multiples (décimal)"},
      {"DAO_109", "valeurs multiples (texte)"},
  };
  // The assessment's own words after a column's name ("Nom : mot reserve").
  static const std::pair<std::string_view, std::string_view> PHRASES[] = {
      {" : espace, accent ou caractere special", " : espace, accent ou caractère spécial"},
      {" : mot reserve", " : mot réservé"},
      {" : memo ajout seul", " : mémo en ajout seul"},
  };
  std::string text(evidence);
  for (const auto& [phrase, words] : PHRASES)
    if (text.size() >= phrase.size() && text.compare(text.size() - phrase.size(), phrase.size(), phrase) == 0)
      text.replace(text.size() - phrase.size(), phrase.size(), words);
  for (const auto& [code, words] : TYPES)
    for (size_t at = text.find(code); at != std::string::npos; at = text.find(code, at + 1)) {
      const size_t end = at + code.size();
      if (end < text.size() && text[end] >= '0' && text[end] <= '9') continue;
      const std::string replacement = std::string(words) + " (" + std::string(code) + ")";
      text.replace(at, code.size(), replacement);
      at += replacement.size() - 1;
    }
  return text;
}

std::string migration_category_text(std::string_view c) {
  if (c == "schema") return "Schéma";
  if (c == "query") return "Requêtes";
  if (c == "form_report") return "Formulaires et états";
  if (c == "vba") return "VBA";
  if (c == "macro") return "Macros";
  if (c == "link") return "Liaisons";
  if (c == "data") return "Données";
  return std::string(c);
}

std::string migration_severity_text(std::string_view s) {
  if (s == "bloquant") return "Bloquant";
  if (s == "a_reprendre") return "À reprendre";
  if (s == "info") return "Information";
  return std::string(s);
}

}  // namespace tarnwick::reports
