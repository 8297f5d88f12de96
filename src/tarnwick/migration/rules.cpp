#include "tarnwick/migration/rules.hpp"

namespace tarnwick::migration {

namespace {

// Unit efforts are hours of a consultant who knows the target, for one
// occurrence, including its test; docs/migration-rules.md gives the reasoning.
const std::vector<Rule> RULES = {
    // ---- VBA ----
    {"vba_declare_not_ptrsafe", "all", "vba", "bloquant", "Declare sans PtrSafe",
     "Ajouter PtrSafe et passer les handles et pointeurs en LongPtr : sans cela le module ne compile pas sous "
     "Office 64 bits.",
     1.0},
    {"vba_win32_api", "all", "vba", "a_reprendre", "Appel direct a l'API Windows (Declare)",
     "Identifier le service rendu par la DLL et le remplacer par une fonction du nouveau frontal ou de la "
     "plateforme cible.",
     1.5},
    {"vba_office_automation", "all", "vba", "a_reprendre", "Pilotage d'une application Office",
     "Le code pilote Outlook, Word, Excel ou une autre application Office : prevoir un service d'edition ou "
     "d'envoi cote serveur, ou une bibliotheque de generation de documents.",
     3.0},
    {"vba_sendkeys", "all", "vba", "bloquant", "SendKeys",
     "Les frappes simulees dependent de l'ecran et de la fenetre active : remplacer par l'appel direct de la "
     "fonction visee.",
     1.0},
    {"vba_hardcoded_path", "all", "vba", "a_reprendre", "Chemin de fichier en dur",
     "Un chemin absolu (lecteur ou partage UNC) est ecrit dans le code : le deplacer dans un parametre de "
     "configuration.",
     0.5},
    {"vba_dao_recordset", "all", "vba", "a_reprendre", "Recordset DAO",
     "Acces aux donnees par DAO : a reecrire avec la couche d'acces du nouveau frontal (requete parametree, "
     "procedure stockee).",
     1.0},
    {"vba_docmd_runsql", "all", "vba", "a_reprendre", "SQL construit et execute depuis le code",
     "DoCmd.RunSQL execute du SQL Access assemble dans le code : le reecrire en requete parametree du "
     "serveur.",
     1.0},
    {"vba_db_execute", "all", "vba", "a_reprendre", "Execute sur la base courante",
     "CurrentDb.Execute / Database.Execute lance du SQL Access : le traduire et le parametrer pour le serveur.",
     1.0},
    {"vba_sql_concatenation", "all", "vba", "a_reprendre", "SQL assemble par concatenation",
     "Une instruction SQL est construite en concatenant des valeurs : passer a des parametres (injection, "
     "formats de date et de decimal).",
     0.5},
    {"vba_action_sql", "all", "vba", "a_reprendre", "Requete action ecrite dans le code",
     "Une instruction INSERT, UPDATE, DELETE, SELECT ... INTO ou de definition (CREATE, ALTER, DROP d'une "
     "table ou d'un index) est gardee dans une chaine du code : la traduire en procedure stockee ou en requete "
     "parametree du serveur.",
     1.0},
    {"vba_domain_aggregate", "all", "vba", "a_reprendre", "Fonction de domaine dans le code",
     "DLookup, DSum, DCount... n'existent que dans Access : les remplacer par une requete sur le serveur.", 0.5},
    {"vba_docmd_transfer", "all", "vba", "a_reprendre", "Import ou export de fichier par DoCmd",
     "TransferText, TransferSpreadsheet ou TransferDatabase : prevoir un traitement d'import/export (ETL, "
     "BULK INSERT, COPY).",
     1.5},
    {"vba_sendobject", "all", "vba", "a_reprendre", "Envoi de courriel par SendObject",
     "DoCmd.SendObject passe par le client de messagerie du poste : utiliser un service d'envoi.", 1.0},
    {"vba_shell", "all", "vba", "a_reprendre", "Lancement de programme (Shell)",
     "Le code lance un programme externe : verifier qu'il existe dans l'architecture cible.", 1.0},
    {"vba_file_io", "all", "vba", "a_reprendre", "Lecture ou ecriture de fichiers",
     "Open ... For, Kill, FileCopy, MkDir : les fichiers du poste ne sont plus accessibles depuis un serveur ; "
     "prevoir un stockage partage.",
     0.5},
    {"vba_adodb", "all", "vba", "a_reprendre", "Acces ADO",
     "Connexion ou recordset ADODB : verifier la chaine de connexion et le fournisseur pour la cible.", 0.75},
    {"vba_dde", "all", "vba", "bloquant", "Echange DDE",
     "DDE est obsolete et absent des plateformes modernes : remplacer par un echange de fichiers ou une API.",
     3.0},
    {"vba_tabledef_relink", "all", "vba", "a_reprendre", "Liaisons de tables gerees par le code",
     "Le code cree ou rattache des tables liees (TableDefs, .Connect, RefreshLink) : a supprimer ou "
     "remplacer par la configuration de connexion du nouveau frontal.",
     1.5},
    {"vba_on_error_resume_next", "all", "vba", "info", "On Error Resume Next",
     "Les erreurs sont ignorees : les erreurs du serveur (verrous, contraintes) passeront inapercues.", 0.25},
    {"vba_access_ui_calls", "all", "vba", "info", "Commandes de l'interface Access",
     "SysCmd, DoCmd.SetWarnings, DoCmd.Hourglass... pilotent l'interface Access et disparaissent avec elle.",
     0.25},
    {"vba_design_automation", "all", "vba", "a_reprendre", "Formulaire ou etat modifie en mode creation",
     "Le code ouvre un objet en mode creation (acDesign) ou lui ajoute des controles : impossible dans un "
     "frontal compile ; remplacer par des ecrans parametres.",
     2.0},
    // ---- queries ----
    {"query_domain_aggregate", "all", "query", "a_reprendre", "Fonction de domaine dans une requete",
     "DLookup, DSum, DCount, DMax, DMin, DAvg, DFirst, DLast : remplacer par une jointure ou une sous-requete.",
     1.0},
    {"query_access_function", "all", "query", "a_reprendre", "Fonction propre a Access",
     "Nz, Format, Val, DateSerial, IIf (selon la cible)... : traduire par l'equivalent du serveur (COALESCE, "
     "CASE, CAST, FORMAT/to_char).",
     0.5},
    {"query_user_function", "all", "query", "bloquant", "Appel d'une fonction VBA de l'application",
     "La requete appelle une fonction ecrite dans un module : la reecrire en fonction du serveur ou deplacer "
     "le calcul dans le frontal.",
     2.0},
    {"query_crosstab", "all", "query", "a_reprendre", "Requete analyse croisee (TRANSFORM ... PIVOT)",
     "Le serveur n'a pas de TRANSFORM : reecrire avec PIVOT (SQL Server), crosstab/FILTER (PostgreSQL) ou "
     "dans l'outil de restitution.",
     3.0},
    {"query_passthrough", "all", "query", "info", "Requete directe (pass-through)",
     "Le SQL est deja celui d'un serveur : verifier le dialecte et la connexion, le transformer en vue ou en "
     "procedure.",
     0.5},
    {"query_parameter_prompt", "all", "query", "a_reprendre", "Parametre saisi ou lu dans un formulaire",
     "Un parametre est demande a l'utilisateur ou lu dans un formulaire ([Forms]![F]![C]) : le passer "
     "explicitement en parametre de vue ou de procedure.",
     1.0},
    {"query_ddl", "all", "query", "a_reprendre", "Requete de definition de donnees",
     "CREATE, ALTER ou DROP lances par l'application : a traduire dans le dialecte de la cible et a placer "
     "dans les scripts de deploiement.",
     1.0},
    {"query_make_table", "all", "query", "a_reprendre", "Requete creation de table (SELECT ... INTO)",
     "Les tables creees a la volee deviennent des tables temporaires ou de travail sur le serveur.", 1.0},
    {"query_like_wildcards", "all", "query", "a_reprendre", "LIKE avec jokers Access (* ?)",
     "Les jokers * et ? deviennent % et _ sur le serveur.", 0.25},
    {"query_date_literal", "all", "query", "a_reprendre", "Date litterale #...#",
     "Les dates entre dieses sont propres a Access : ecrire des litteraux ISO ou des parametres.", 0.25},
    {"query_distinctrow", "all", "query", "a_reprendre", "DISTINCTROW",
     "DISTINCTROW n'existe que dans Access : reecrire avec DISTINCT ou EXISTS.", 0.25},
    {"query_first_last", "all", "query", "a_reprendre", "Agregats First / Last",
     "First() et Last() n'ont pas d'equivalent direct : utiliser MIN/MAX ou une fonction de fenetre.", 0.5},
    {"query_ampersand_concat", "all", "query", "a_reprendre", "Concatenation par &",
     "& est un operateur binaire sur le serveur : utiliser + ou CONCAT (SQL Server), || (PostgreSQL).", 0.25},
    {"query_case_sensitive_compare", "postgresql", "query", "info", "Comparaison de texte sensible a la casse",
     "Access compare le texte sans tenir compte de la casse, PostgreSQL si : ILIKE, lower() ou collation "
     "insensible.",
     0.25},
    // ---- links ----
    {"link_absolute_path", "all", "link", "a_reprendre", "Table liee par un chemin absolu",
     "La table est liee a un fichier par un chemin de lecteur ou UNC : migrer la table source sur le serveur "
     "et supprimer la liaison.",
     1.0},
    {"link_odbc_dsn", "all", "link", "a_reprendre", "Liaison ODBC par DSN",
     "La liaison depend d'un DSN configure sur chaque poste : passer a une chaine de connexion geree par le "
     "frontal.",
     0.5},
    {"link_stored_password", "all", "link", "bloquant", "Mot de passe dans la chaine de liaison",
     "La chaine de connexion enregistre un mot de passe (masque dans ce rapport) : utiliser une "
     "authentification integree ou un coffre de secrets.",
     0.5},
    {"link_office_file", "all", "link", "a_reprendre", "Table liee a un classeur ou un fichier texte",
     "Les donnees vivent dans un fichier Excel ou texte : prevoir son import regulier ou sa reprise en table.",
     2.0},
    {"link_access_backend", "all", "link", "info", "Table liee a une autre base Access",
     "La table dorsale est a migrer avec celle-ci ; l'inventaire de la base dorsale donne sa structure.", 0.5},
    // ---- schema ----
    {"column_multivalued", "all", "schema", "bloquant", "Champ a valeurs multiples",
     "Aucun serveur n'a d'equivalent : creer une table de liaison et reprendre les donnees.", 4.0},
    {"column_attachment", "all", "schema", "bloquant", "Champ piece jointe",
     "Les pieces jointes sont a extraire vers un stockage de fichiers ou une table de documents.", 4.0},
    {"column_hyperlink", "all", "schema", "a_reprendre", "Champ lien hypertexte",
     "Le texte affiche#adresse#sous-adresse est a decouper en colonnes.", 1.0},
    {"column_calculated", "all", "schema", "a_reprendre", "Champ calcule",
     "L'expression du champ est a recreer en colonne calculee (SQL Server), generee (PostgreSQL) ou dans une "
     "vue.",
     1.0},
    {"column_rich_text", "all", "schema", "a_reprendre", "Memo en texte enrichi",
     "Le texte est stocke en HTML propre a Access : le convertir ou l'afficher avec un composant HTML du "
     "nouveau frontal.",
     1.0},
    {"column_version_history", "all", "schema", "a_reprendre", "Memo avec historique (ajout seul)",
     "Le memo garde l'historique de ses valeurs (colonne cachee VersionHistory) : prevoir une table "
     "d'historique ou une table temporelle si cet historique doit etre conserve.",
     2.0},
    {"column_ole_object", "all", "schema", "a_reprendre", "Champ objet OLE",
     "Les objets OLE portent un en-tete Access : extraire les fichiers qu'ils contiennent.", 2.0},
    {"column_memo", "all", "schema", "info", "Champ memo",
     "A convertir en nvarchar(max) (SQL Server) ou text (PostgreSQL) ; verifier les index et tris.", 0.1},
    {"column_yesno_minus_one", "postgresql", "schema", "info", "Champ Oui/Non",
     "Access stocke Vrai a -1 : le code qui compare a -1 casse avec un boolean PostgreSQL.", 0.25},
    {"table_no_primary_key", "all", "schema", "a_reprendre", "Table sans cle primaire",
     "Sans cle primaire ni index unique, la table n'est pas modifiable par un frontal lie : ajouter une cle.",
     1.0},
    {"table_wide", "all", "schema", "a_reprendre", "Table de plus de 60 colonnes",
     "Une table tres large signale souvent des groupes repetes : envisager une normalisation.", 2.0},
    {"name_reserved_or_special", "all", "schema", "a_reprendre", "Nom avec espace, accent ou mot reserve",
     "Le nom devra etre cite partout ou renomme (script de migration, requetes, code).", 0.25},
    {"name_too_long", "postgresql", "schema", "a_reprendre", "Nom de plus de 63 octets",
     "PostgreSQL tronque les identifiants au-dela de 63 octets : raccourcir le nom.", 0.25},
    // ---- forms and reports ----
    {"form_activex_control", "all", "form_report", "bloquant", "Controle ActiveX",
     "Les controles ActiveX (calendrier, arbre, grille...) n'ont pas d'equivalent : choisir un composant du "
     "nouveau frontal.",
     4.0},
    {"form_subform_chain", "all", "form_report", "a_reprendre", "Chaine de sous-formulaires de plus de deux niveaux",
     "Les sous-formulaires imbriques sont synchronises par Access : prevoir la navigation maitre-detail a la "
     "main.",
     3.0},
    {"form_recordsource_in_code", "all", "form_report", "a_reprendre", "Source d'enregistrements construite dans le code",
     "Le code affecte RecordSource ou RowSource avec du SQL assemble : en faire une requete parametree du "
     "serveur.",
     2.0},
    {"form_sql_record_source", "all", "form_report", "a_reprendre", "Source d'enregistrements en SQL",
     "La source est une instruction SQL ecrite dans l'objet : la deplacer dans une vue ou une requete "
     "nommee.",
     0.5},
    {"form_domain_aggregate_control", "all", "form_report", "a_reprendre", "Controle calcule par fonction de domaine",
     "Un controle affiche un DLookup/DSum... : une requete par ligne affichee sur le serveur, a remplacer par "
     "une jointure.",
     0.5},
    {"form_object_frame", "all", "form_report", "a_reprendre", "Cadre d'objet OLE",
     "Les cadres d'objet (lie ou independant) affichent des objets OLE : a remplacer par une image ou un lien.",
     1.0},
    {"report_grouping_levels", "all", "form_report", "info", "Etat a niveaux de regroupement",
     "Les regroupements et sous-totaux sont a reconstruire dans l'outil d'edition.", 1.0},
    // ---- macros ----
    {"macro_to_rewrite", "all", "macro", "a_reprendre", "Macro a reecrire",
     "Les macros n'existent que dans Access : reecrire leur enchainement dans le nouveau frontal.", 0.5},
    {"macro_autoexec", "all", "macro", "a_reprendre", "Macro AutoExec",
     "Le demarrage de l'application (controles, liaisons, ouverture) est a reproduire au lancement du "
     "frontal.",
     1.0},
    {"macro_autokeys", "all", "macro", "a_reprendre", "Macro AutoKeys (raccourcis clavier)",
     "Les raccourcis clavier de l'application sont a reproduire dans le nouveau frontal.", 1.0},
    {"macro_runsql", "all", "macro", "a_reprendre", "Action RunSQL",
     "Le SQL lance par la macro est a traduire en requete ou procedure du serveur.", 0.5},
    {"macro_transfer", "all", "macro", "a_reprendre", "Import ou export par macro",
     "TransferText, TransferSpreadsheet, TransferDatabase : prevoir un traitement d'import/export.", 1.5},
    {"macro_sendkeys", "all", "macro", "bloquant", "Action TouchesClavier (SendKeys)",
     "Remplacer les frappes simulees par l'appel direct de la fonction visee.", 1.0},
    {"macro_runcode", "all", "macro", "info", "Action ExecuterCode (RunCode)",
     "La macro appelle une fonction VBA : elle suit la reecriture de cette fonction.", 0.25},
    // ---- data ----
    {"data_large_table", "all", "data", "a_reprendre", "Table de plus d'un million de lignes",
     "Prevoir le chargement par lots, les index et une fenetre de bascule.", 2.0},
    {"data_empty_table", "all", "data", "info", "Table vide",
     "Table sans ligne : verifier si elle est encore utile avant de la migrer.", 0.0},
    // ---- data, from the rows themselves (tarnwick profile) ----
    {"orphan_rows", "all", "data", "bloquant", "Lignes orphelines sous une relation",
     "Des lignes enfants portent une valeur qui ne correspond a aucun parent : les rattacher, les supprimer ou "
     "vider leur cle avant le chargement, sinon la cle etrangere est refusee et la migration echoue.",
     1.0},
    {"case_only_match", "postgresql", "data", "bloquant", "Lignes rattachees a leur parent a la casse pres",
     "Access compare sans casse ni espaces finaux : ces lignes ne retrouvent leur parent que de cette facon. "
     "Uniformiser les valeurs des deux cotes avant le chargement, ou declarer une collation insensible a la "
     "casse.",
     1.0},
    {"duplicate_key_case", "all", "data", "bloquant", "Cle en double a la casse ou aux espaces pres",
     "Des valeurs d'une cle primaire ou unique ne different que par la casse ou des espaces finaux : la cle de "
     "la cible les refusera ou les confondra. Dedoublonner ou corriger les valeurs avant la migration.",
     1.0},
    {"required_null", "all", "data", "bloquant", "Colonne obligatoire vide",
     "La colonne est obligatoire (ou sa regle de validation refuse le vide) mais des lignes n'ont pas de "
     "valeur : le NOT NULL de la cible les refusera. Les completer ou lever l'obligation.",
     0.5},
    {"unique_multiple_null", "sqlserver", "data", "bloquant", "Index unique avec plusieurs valeurs nulles",
     "SQL Server tient les NULL d'un index unique pour egaux : l'index ne se cree pas. Utiliser un index "
     "filtre (WHERE colonne IS NOT NULL) ou completer les valeurs.",
     0.5},
    {"date_out_of_range", "all", "data", "bloquant", "Date hors de la plage de la cible",
     "Date avant 1753 ou apres 9999 (datetime de SQL Server), ou annee avant 100 (date saisie sur deux "
     "chiffres ou impossible) : corriger les valeurs ou choisir datetime2.",
     0.5},
    {"text_too_long", "all", "data", "bloquant", "Texte plus long que la colonne cible",
     "Des valeurs depassent la longueur de la colonne que la migration creera : agrandir la colonne cible "
     "ou tronquer les valeurs apres accord.",
     0.5},
    {"nul_character", "postgresql", "data", "bloquant", "Caractere NUL dans un texte",
     "PostgreSQL refuse le caractere NUL (0x00) dans un texte : le retirer des valeurs avant le chargement.",
     0.5},
    {"control_character", "all", "data", "a_reprendre", "Caracteres de controle dans un texte",
     "Des textes contiennent des caracteres de controle (hors tabulation et fins de ligne) : les nettoyer, "
     "ils genent exports, recherches et affichage.",
     0.25},
    {"number_overflow", "all", "data", "bloquant", "Nombre qui ne tient pas dans le type cible",
     "Une valeur depasse le type que la migration creera (precision d'un decimal, valeur infinie ou NaN "
     "refusee par SQL Server) : elargir le type cible ou corriger la valeur.",
     0.5},
    {"table_without_key", "all", "data", "a_reprendre", "Table sans cle primaire",
     "Sans cle, la table ne peut etre mise a jour depuis un frontal lie et ses lignes en double ne se "
     "distinguent pas : ajouter une cle (au besoin un identifiant) et traiter les doublons comptes.",
     1.0},
    {"empty_table", "all", "data", "info", "Table sans ligne a la lecture",
     "Aucune ligne lue : verifier si la table est encore utile avant de la migrer.", 0.0},
    {"unused_column", "all", "data", "info", "Colonne inutilisee",
     "La colonne est toujours vide ou porte toujours la meme valeur : verifier si elle doit etre migree.", 0.1},
    {"free_text_code", "all", "data", "info", "Code saisi en texte libre",
     "Texte a peu de valeurs distinctes : candidat a une table de reference avec cle etrangere, qui "
     "evitera les variantes de saisie.",
     0.5},
};

// Rules whose work is the rewrite of their object's own code or design:
// a front end rewritten from scratch does it anyway (the hours are in the
// object's base), so in that scenario they add nothing.
const char* const COVERED_BY_REWRITE[] = {
    "vba_declare_not_ptrsafe", "vba_sendkeys", "vba_hardcoded_path", "vba_dao_recordset", "vba_docmd_runsql",
    "vba_db_execute", "vba_sql_concatenation", "vba_action_sql", "vba_domain_aggregate", "vba_adodb",
    "vba_tabledef_relink", "vba_on_error_resume_next", "vba_access_ui_calls", "form_recordsource_in_code",
    "form_sql_record_source", "macro_to_rewrite", "macro_runcode", "macro_sendkeys", "macro_runsql",
};

// Rules that still cost when only the data moves to the server and the
// Access front end stays, linked to it: the schema, data and links, and the
// code that breaks over ODBC links (64-bit Office, relinking, Execute and
// recordsets needing dbSeeChanges, ADO connection strings, pass-through SQL).
bool upsizing_rule(const Rule& r) {
  const std::string_view c = r.category, id = r.id;
  if (c == "schema" || c == "data" || c == "link") return true;
  for (std::string_view u : {"vba_declare_not_ptrsafe", "vba_tabledef_relink", "vba_db_execute", "vba_dao_recordset",
                             "vba_adodb", "query_passthrough", "query_case_sensitive_compare", "query_ddl",
                             "query_make_table"})
    if (id == u) return true;
  return false;
}

const std::vector<Rule> CATALOGUE = [] {
  std::vector<Rule> all = RULES;
  for (auto& r : all) {
    for (std::string_view id : COVERED_BY_REWRITE)
      if (id == r.id) r.covered_by_rewrite = true;
    r.upsizing = upsizing_rule(r);
  }
  return all;
}();

}  // namespace

const std::vector<Rule>& rule_catalogue() { return CATALOGUE; }

const Rule* find_rule(std::string_view id) {
  for (const auto& r : CATALOGUE)
    if (id == r.id) return &r;
  return nullptr;
}

bool applies_to(const Rule& rule, std::string_view target) {
  return std::string_view(rule.target) == "all" || target == rule.target;
}

bool known_target(std::string_view target) { return target == "sqlserver" || target == "postgresql"; }

const std::vector<std::string>& categories() {
  static const std::vector<std::string> c = {"schema", "query", "form_report", "vba", "macro", "link", "data"};
  return c;
}

std::string category_label(std::string_view c) {
  if (c == "schema") return "Schema";
  if (c == "query") return "Requetes";
  if (c == "form_report") return "Formulaires et etats";
  if (c == "vba") return "VBA";
  if (c == "macro") return "Macros";
  if (c == "link") return "Liaisons";
  if (c == "data") return "Donnees";
  return std::string(c);
}

std::string severity_label(std::string_view s) {
  if (s == "bloquant") return "Bloquant";
  if (s == "a_reprendre") return "A reprendre";
  if (s == "info") return "Info";
  return std::string(s);
}

}  // namespace tarnwick::migration
