#include "tarnwick/estate/disposition.hpp"

namespace tarnwick::estate {

namespace {
std::string n(long long v) { return std::to_string(v); }
}  // namespace

Disposition decide(const FamilyFacts& f) {
  Disposition d;
  const std::string idle = "aucune modification depuis " + n(f.months_idle) + " mois (seuil " + n(f.dormant_months) + ")";
  if (f.unread) {
    d.action = "conserver";
    d.reasons.push_back("base non lue par le scan (mot de passe ou fichier endommage) : a examiner avant toute decision");
  } else if (f.linking_families >= 2) {
    d.action = "migrer";
    d.wave = 1;
    d.reasons.push_back("base dorsale partagee par " + n(f.linking_families) + " applications : premiere vague");
  } else if (f.all_dormant && f.members > 1) {
    d.action = "retirer";
    d.reasons.push_back(idle);
    d.reasons.push_back(n(f.members) + " exemplaires (copies ou versions) de la meme application");
  } else if (f.objects == 0) {
    d.action = "retirer";
    d.reasons.push_back("base vide : aucun objet applicatif");
  } else if (f.all_dormant) {
    d.action = "conserver";
    d.reasons.push_back(idle + " : archiver en lecture seule");
  } else if (f.vba_lines >= REWRITE_VBA_LINES || f.screens >= REWRITE_SCREENS) {
    d.action = "reecrire";
    d.wave = 2;
    d.reasons.push_back(n(f.vba_lines) + " lignes VBA, " + n(f.screens) + " formulaires et etats : interface et code a reconstruire");
  } else {
    d.action = "migrer";
    d.wave = 2;
    d.reasons.push_back("donnees et requetes transposables (" + n(f.vba_lines) + " lignes VBA, " + n(f.screens) +
                        " formulaires et etats)");
  }
  if (f.linking_families == 1) d.reasons.push_back("base dorsale d'une application du projet");
  if (f.members > 1 && d.action != "retirer")
    d.reasons.push_back(n(f.members) + " exemplaires : migrer le maitre seul, retirer les autres");
  for (const auto& p : f.missing_back_ends) d.reasons.push_back("base dorsale absente du projet : " + p);
  for (const auto& s : f.servers) d.reasons.push_back("tables liees au serveur " + s);
  if (f.outside_files > 0) d.reasons.push_back(n(f.outside_files) + " liaison(s) a des classeurs, fichiers texte ou listes SharePoint");
  return d;
}

}  // namespace tarnwick::estate
