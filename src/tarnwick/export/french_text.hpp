#pragma once
// French texts of the documents with their accents. The console, the stored
// rule catalogue and the detectors write their French without accents
// (scripts read those texts as they are); the documents show the same texts
// through these routines, which put the accents back word by word.
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::reports {

// `text` with the accents of the French words it holds: "Requete a
// reecrire" gives "Requête à réécrire". Only whole words are touched, in
// lower case or with a capital first letter; a word glued to a digit, an
// underscore, a dot, "!" or a slash (an identifier: "Form_Etat",
// "rs!Donnees") and words in capitals are left as they are, and so is every
// occurrence in `text` of the `kept` strings (object and database names).
std::string accented(std::string_view text, const std::vector<std::string>& kept = {});

// A finding's title as a reader sees it: its label (the part before " : ")
// with its accents, the name after it as stored; "Formulaire orphelin(e)"
// reads "Formulaire orphelin".
std::string finding_title_text(std::string_view title, const std::string& object_name = {});
// A finding's detail with its accents, the names it quotes kept as stored
// (the object's name, the database named after "Base : ", the SQL after
// "SQL : "); the clone scopes "[INTRA-BASE]" and "[INTER-BASES]" in words.
std::string finding_detail_text(std::string_view detail, const std::string& object_name = {});

// An issue's evidence with the DAO type codes the scan keeps for complex
// columns in words ("Attachments : DAO_101" reads "Attachments : pièce
// jointe (DAO_101)") and the assessment's words after a name accented.
std::string evidence_text(std::string_view evidence);

// The document labels of the assessment's codes: category ("form_report"
// gives "Formulaires et états"), severity ("a_reprendre" gives "À reprendre").
std::string migration_category_text(std::string_view category);
std::string migration_severity_text(std::string_view severity);

}  // namespace tarnwick::reports
