// The accents the documents put back into texts stored without them.
#include <gtest/gtest.h>

#include "tarnwick/export/french_text.hpp"

using namespace tarnwick::reports;

TEST(FrenchText, WordsGainTheirAccentsAndIdentifiersKeepTheirSpelling) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      // Lower case, capital first letter, "a" as a preposition and as the verb.
      {"Requete a reecrire", "Requête à réécrire"},
      {"Etat des donnees", "État des données"},
      {"mise a jour, la table a ete copiee ; il a deja", "mise à jour, la table a été copiée ; il a déjà"},
      {"A reprendre", "À reprendre"},
      {"laisse de cote ; index sur la colonne X, laissee de cote", "laissé de côté ; index sur la colonne X, laissée de côté"},
      {"Le serveur n'a pas de TRANSFORM", "Le serveur n'a pas de TRANSFORM"},
      // A participle after an auxiliary, the verb elsewhere.
      {"SQL construit et execute ; le code cree une table, le texte est stocke", "SQL construit et exécuté ; le code crée une table, le texte est stocké"},
      // VBA keywords with their capital.
      {"Declare sans PtrSafe, On Error Resume Next", "Declare sans PtrSafe, On Error Resume Next"},
      // Identifiers and capitals stay: glued to "_", a digit, "!", a dot inside a name.
      {"Form_Etat, Requete1, rs!Donnees, CurrentDb.Execute, ETAT", "Form_Etat, Requete1, rs!Donnees, CurrentDb.Execute, ETAT"},
      // A dot ending a sentence is no glue; an accented text is left as it is.
      {"Voir l'etat. Les donnees.", "Voir l'état. Les données."},
      {"Requête déjà réécrite", "Requête déjà réécrite"},
  };
  for (const auto& c : cases) EXPECT_EQ(accented(c.text), c.expected) << c.text;
  // A name given as kept is never touched, wherever it appears.
  EXPECT_EQ(accented("La table Donnees ne reference pas les donnees", {"Donnees"}),
            "La table Donnees ne référence pas les données");
  // Only as a whole word: a name "a" keeps no part of "detail".
  EXPECT_EQ(accented("le detail de a", {"a"}), "le détail de a");
}

TEST(FrenchText, FindingsKeepTheNamesTheyQuote) {
  EXPECT_EQ(finding_title_text("Requete orpheline : Requete Etat", "Requete Etat"), "Requête orpheline : Requete Etat");
  EXPECT_EQ(finding_title_text("Etat orphelin(e) : rptEtat"), "État orphelin : rptEtat");
  EXPECT_EQ(finding_detail_text("Base : Donnees. Aucun formulaire, etat ou module ne semble utiliser cette requete."),
            "Base : Donnees. Aucun formulaire, état ou module ne semble utiliser cette requête.");
  EXPECT_EQ(finding_detail_text("Base : Ventes. Absent. SQL : SELECT * FROM Etat a"),
            "Base : Ventes. Absent. SQL : SELECT * FROM Etat a");
  EXPECT_EQ(finding_detail_text("Module : Donnees (Base). La fonction 'Controle' est declaree mais n'est appelee "
                                "dans aucun module, formulaire, etat, macro ou requete."),
            "Module : Donnees (Base). La fonction 'Controle' est déclarée mais n'est appelée dans aucun module, "
            "formulaire, état, macro ou requête.");
  EXPECT_EQ(finding_detail_text("[INTRA-BASE] 5 colonnes communes"), "Dans une même base : 5 colonnes communes");
}

TEST(FrenchText, ComplexColumnTypesInWords) {
  EXPECT_EQ(evidence_text("Attachments : DAO_101, Tags : DAO_104"),
            "Attachments : pièce jointe (DAO_101), Tags : valeurs multiples (entier long) (DAO_104)");
  EXPECT_EQ(evidence_text("Champ : DAO_1010"), "Champ : DAO_1010");  // another code, left as it is
  // The assessment's words after a name; the name stays as written.
  EXPECT_EQ(evidence_text("Date creation : mot reserve"), "Date creation : mot réservé");
}
