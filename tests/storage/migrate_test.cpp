#include "tarnwick/storage/migrate.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "tarnwick/storage/store.hpp"

namespace fs = std::filesystem;
using tarnwick::CaptureConsole;
using tarnwick::sql::Db;
using tarnwick::storage::DEFAULT_PROCESSES;
using tarnwick::storage::migrate_twproj;

namespace {

class MigrateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tw_migrate_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "p.twproj";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A scanned-like project: one source, one table, one query.
  void make_project() {
    tarnwick::storage::ProjectStore s(path_);
    s.init("P");
    auto src = s.add_source("S", "s.mdb", 1);
    table_ = s.add_object(src, "table", "Clients");
    query_ = s.add_object(src, "query", "Q", std::nullopt, tarnwick::Json(), "SELECT * FROM Clients");
  }

  std::string migrate() {
    CaptureConsole out;
    migrate_twproj(path_, out);
    EXPECT_EQ(out.err_text(), "");
    return out.out_text();
  }

  static std::vector<std::string> rows(Db& db, const std::string& sql) {
    auto st = db.prepare(sql);
    std::vector<std::string> out;
    while (st.step()) {
      std::string row;
      for (int i = 0; i < st.columns(); ++i) row += (i ? "|" : "") + st.opt_text(i).value_or("<null>");
      out.push_back(row);
    }
    return out;
  }

  // Whole contents of the analysis tables and the schema, for "nothing changed".
  std::vector<std::string> snapshot() {
    Db db(path_.string(), false, true);
    std::vector<std::string> all;
    for (const char* q : {"SELECT type, name, sql FROM sqlite_master ORDER BY name", "SELECT * FROM processes",
                          "SELECT * FROM object_processes", "SELECT * FROM object_descriptions",
                          "SELECT * FROM object_io", "SELECT * FROM process_analysis"}) {
      auto r = rows(db, q);
      all.insert(all.end(), r.begin(), r.end());
    }
    return all;
  }

  fs::path dir_, path_;
  std::int64_t table_ = 0, query_ = 0;
};

TEST_F(MigrateTest, SeedsOnceThenSkipsWithoutChangingAnything) {
  make_project();
  EXPECT_EQ(migrate(), "[migrate] seed de 10 process par defaut\n");
  {
    Db db(path_.string(), false, true);
    auto got = rows(db, "SELECT display_order, name, description, color FROM processes ORDER BY display_order, name");
    // The ten defaults, written out: order, names, descriptions and colours.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "0|Gestion des temps|Saisie, calcul et suivi des temps passés|#4a90e2",
                       "1|Calcul des coûts|Règles de valorisation des temps et ressources en coûts|#e2a04a",
                       "2|Facturation client|Émission, suivi et recouvrement des factures clients|#47b39c",
                       "3|Gestion de projet|Planification, avancement et pilotage des projets|#ec6b56",
                       "4|Achats fournisseurs|Commandes, réception et contrôle des achats|#ffc154",
                       "5|RH / Paie|Données sociales, carrières, rémunérations|#b39ddb",
                       "6|Comptabilité générale|Écritures, imputations, clôture|#81c784",
                       "7|Paramétrage|Tables de référence et règles métier paramétrables|#90a4ae",
                       "8|Historique / Archives|Données historisées non opérationnelles|#a1887f",
                       "9|Utilitaires / Temporaire|Objets temporaires, tables de travail, brouillons|#78909c",
                   }));
    EXPECT_EQ(DEFAULT_PROCESSES.size(), got.size());
    for (const auto& ts : rows(db, "SELECT created_at FROM processes"))
      EXPECT_TRUE(std::regex_match(ts, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << ts;
    EXPECT_EQ(rows(db, "SELECT name FROM sqlite_master WHERE name GLOB 'idx_obj_proc_*' OR name GLOB 'idx_object_io_*' OR name IN "
                       "('processes','object_processes','object_descriptions','object_io','process_analysis') "
                       "ORDER BY name"),
              (std::vector<std::string>{"idx_obj_proc_obj", "idx_obj_proc_proc", "idx_obj_proc_stat",
                                        "idx_object_io_dir", "idx_object_io_obj", "object_descriptions", "object_io",
                                        "object_processes", "process_analysis", "processes"}));
  }
  auto before = snapshot();
  EXPECT_EQ(migrate(), "[migrate] 10 process deja presents, skip seed\n");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(MigrateTest, KeepsUserProcessesAndAnalysisData) {
  make_project();
  migrate();
  {
    Db db(path_.string(), false);
    db.exec("DELETE FROM processes;"
            "INSERT INTO processes (name, display_order) VALUES ('Ventes', 0), ('Stock', 1);"
            "INSERT INTO object_processes (object_id, process_id, source, status) "
            "  SELECT " + std::to_string(table_) + ", id, 'ai', 'pending' FROM processes WHERE name = 'Ventes';"
            "INSERT INTO object_descriptions (object_id, description, model) VALUES (" + std::to_string(table_) +
            ", 'Les clients', 'm');"
            "INSERT INTO object_io (object_id, direction, mechanism, target) VALUES (" + std::to_string(query_) +
            ", 'input', 'sql_read', 'Clients');"
            "INSERT INTO process_analysis (process_id, flow_md) SELECT id, '1. saisie' FROM processes;");
  }
  auto before = snapshot();
  EXPECT_EQ(migrate(), "[migrate] 2 process deja presents, skip seed\n");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(MigrateTest, EmptiedTaxonomyIsSeededAgain) {
  make_project();
  migrate();
  { Db(path_.string(), false).exec("DELETE FROM processes"); }
  EXPECT_EQ(migrate(), "[migrate] seed de 10 process par defaut\n");
  Db db(path_.string(), false, true);
  EXPECT_EQ(rows(db, "SELECT count(*), min(display_order), max(display_order) FROM processes"),
            std::vector<std::string>{"10|0|9"});
}

TEST_F(MigrateTest, MissingPathAndBrokenFiles) {
  fs::path missing = dir_ / "absent" / "x.twproj";
  CaptureConsole out;
  migrate_twproj(missing, out);
  EXPECT_TRUE(out.lines().empty());
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(fs::exists(missing.parent_path()));

  fs::path junk = dir_ / "junk.twproj";
  { std::ofstream(junk) << "ceci n'est pas une base SQLite, mais un texte assez long pour l'en-tete"; }
  EXPECT_THROW(migrate_twproj(junk, out), tarnwick::sql::Error);
  EXPECT_TRUE(out.lines().empty());
  // The failed migration closed its connection: the file can be replaced.
  fs::remove(junk);
  EXPECT_FALSE(fs::exists(junk));
}

TEST_F(MigrateTest, DeclaredKeysCascadeAndCheck) {
  make_project();
  migrate();
  Db db(path_.string(), false);
  db.exec("PRAGMA foreign_keys=ON");
  db.exec("INSERT INTO object_processes (object_id, process_id) VALUES (" + std::to_string(table_) + ", 1);"
          "INSERT INTO process_analysis (process_id, inputs_md) VALUES (1, 'x');"
          "INSERT INTO object_processes (object_id, process_id) VALUES (" + std::to_string(table_) + ", 2);");
  EXPECT_EQ(rows(db, "SELECT source, confidence, status FROM object_processes WHERE process_id = 1"),
            std::vector<std::string>{"user|1.0|accepted"});
  // One assignment per pair.
  EXPECT_THROW(db.exec("INSERT INTO object_processes (object_id, process_id) VALUES (" + std::to_string(table_) +
                       ", 1)"),
               tarnwick::sql::Error);
  db.exec("DELETE FROM processes WHERE id = 1");
  EXPECT_EQ(rows(db, "SELECT process_id FROM object_processes"), std::vector<std::string>{"2"});
  EXPECT_EQ(rows(db, "SELECT count(*) FROM process_analysis"), std::vector<std::string>{"0"});
  EXPECT_THROW(db.exec("INSERT INTO object_io (object_id, direction, mechanism) VALUES (" + std::to_string(query_) +
                       ", 'sideways', 'sql_read')"),
               tarnwick::sql::Error);
  EXPECT_THROW(db.exec("INSERT INTO processes (name) VALUES ('Paramétrage')"), tarnwick::sql::Error);
  db.exec("INSERT INTO processes (name) VALUES ('paramétrage')");  // case-sensitive uniqueness
}

// A project seeded by an earlier version: the defaults written without
// accents, some of them since changed by the user, assignments made.
TEST_F(MigrateTest, UnaccentedDefaultsOfAnOlderProjectGetTheirAccents) {
  make_project();
  {
    Db db(path_.string(), false);
    db.exec(std::string(tarnwick::storage::MIGRATION_SQL));
    auto ins = db.prepare("INSERT INTO processes (name, description, color, display_order) VALUES (?, ?, ?, ?)");
    std::int64_t order = 0;
    for (const auto& p : tarnwick::storage::UNACCENTED_DEFAULT_PROCESSES) {
      ins.reset();
      ins.bind(1, p.name).bind(2, p.description).bind(3, p.color).bind(4, order++).run();
    }
    db.exec(
        // renamed by the user: kept
        "UPDATE processes SET name = 'Couts' WHERE name = 'Calcul des couts';"
        // its description rewritten by the user: kept, name and all
        "UPDATE processes SET description = 'Nos reglages' WHERE name = 'Parametrage';"
        // its colour changed only: still the seeded texts
        "UPDATE processes SET color = '#000000' WHERE name = 'RH / Paie';"
        // the user already made the accented one: the old one stays beside it
        "INSERT INTO processes (name, description, display_order) VALUES ('Comptabilité générale', 'A moi', 10);"
        "INSERT INTO processes (name, description, display_order) VALUES ('Stock', 'Donnees sociales', 11);"
        "INSERT INTO processes (name, description, display_order) VALUES ('Relances', '(decouvert par IA)', 12);"
        "INSERT INTO object_processes (object_id, process_id, source, status) SELECT " + std::to_string(table_) +
        ", id, 'ai', 'pending' FROM processes WHERE name IN ('RH / Paie', 'Historique / Archives', 'Relances');"
        "INSERT INTO object_processes (object_id, process_id, source, status) SELECT " + std::to_string(query_) +
        ", id, 'user', 'accepted' FROM processes WHERE name IN ('Utilitaires / Temporaire', 'Couts');");
  }
  EXPECT_EQ(migrate(), "[migrate] 13 process deja presents, skip seed\n");
  Db db(path_.string(), false, true);
  EXPECT_EQ(rows(db, "SELECT id, display_order, name, description, color FROM processes ORDER BY id"),
            (std::vector<std::string>{
                "1|0|Gestion des temps|Saisie, calcul et suivi des temps passés|#4a90e2",
                "2|1|Couts|Regles de valorisation des temps et ressources en couts|#e2a04a",
                "3|2|Facturation client|Émission, suivi et recouvrement des factures clients|#47b39c",
                "4|3|Gestion de projet|Planification, avancement et pilotage des projets|#ec6b56",
                "5|4|Achats fournisseurs|Commandes, réception et contrôle des achats|#ffc154",
                "6|5|RH / Paie|Données sociales, carrières, rémunérations|#000000",
                "7|6|Comptabilite generale|Ecritures, imputations, cloture|#81c784",
                "8|7|Parametrage|Nos reglages|#90a4ae",
                "9|8|Historique / Archives|Données historisées non opérationnelles|#a1887f",
                "10|9|Utilitaires / Temporaire|Objets temporaires, tables de travail, brouillons|#78909c",
                "11|10|Comptabilité générale|A moi|<null>",
                "12|11|Stock|Donnees sociales|<null>",
                "13|12|Relances|(découvert par IA)|<null>",
            }));
  // The assignments still point at the same processes, now accented.
  EXPECT_EQ(rows(db, "SELECT o.name, p.name, op.source, op.status FROM object_processes op "
                     "JOIN objects o ON o.id = op.object_id JOIN processes p ON p.id = op.process_id "
                     "ORDER BY o.name, p.name"),
            (std::vector<std::string>{"Clients|Historique / Archives|ai|pending", "Clients|RH / Paie|ai|pending",
                                      "Clients|Relances|ai|pending", "Q|Couts|user|accepted",
                                      "Q|Utilitaires / Temporaire|user|accepted"}));
  // Once done, a further run changes nothing.
  auto before = snapshot();
  migrate();
  EXPECT_EQ(snapshot(), before);
}

TEST(ProcessNameKey, SpellingsOfOneName) {
  using tarnwick::storage::process_name_key;
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"Paramétrage", "Parametrage", true},
      {"Paramétrage", "PARAMÉTRAGE", true},
      {"Paramétrage", "  paramétrage\t", true},
      {"Comptabilité générale", "comptabilite   generale", true},
      {"Comptabilité générale", "Comptabilite_generale", true},
      {"RH / Paie", "RH\u00a0/ Paie", true},  // a no-break space as pasted from a document
      {"Calcul des coûts", "Calcul des couts", true},
      {"Écritures", "ecritures", true},
      {"RH / Paie", "rh/paie", false},  // the separator is part of the name
      {"Paramétrage", "Paramétrages", false},
      {"Gestion des temps", "Gestion de temps", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(process_name_key(c.a) == process_name_key(c.b), c.same);
  }
  EXPECT_EQ(process_name_key(""), "");
  EXPECT_EQ(process_name_key(" \t "), "");
}

TEST_F(MigrateTest, ProcessFoundByAnySpellingOfItsName) {
  make_project();
  migrate();
  Db db(path_.string(), false);
  db.exec("INSERT INTO processes (name) VALUES ('paramétrage')");  // a look-alike the user made
  auto id_of = [&](const char* name) {
    return rows(db, std::string("SELECT id FROM processes WHERE name = '") + name + "'").at(0);
  };
  using tarnwick::storage::find_process_by_name;
  EXPECT_EQ(std::to_string(*find_process_by_name(db, "PARAMETRAGE")), id_of("Paramétrage"));
  // The exact spelling wins over the one seen first.
  EXPECT_EQ(std::to_string(*find_process_by_name(db, "paramétrage")), id_of("paramétrage"));
  EXPECT_EQ(std::to_string(*find_process_by_name(db, "Comptabilite generale")), id_of("Comptabilité générale"));
  EXPECT_FALSE(find_process_by_name(db, "Ventes"));
  // Leaving a process out: renaming it to a spelling of its own name.
  const std::int64_t own = std::stoll(id_of("Calcul des coûts"));
  EXPECT_FALSE(find_process_by_name(db, "calcul des couts", own));
}

TEST_F(MigrateTest, CheckpointPutsEverythingInTheMainFile) {
  make_project();
  // Another reader keeps the write-ahead log alive while the migration runs.
  Db reader(path_.string(), false);
  reader.exec("PRAGMA journal_mode=WAL");
  reader.exec("SELECT count(*) FROM objects");
  migrate();
  ASSERT_TRUE(fs::exists(fs::path(path_.string() + "-wal")));
  EXPECT_EQ(fs::file_size(fs::path(path_.string() + "-wal")), 0u);
  // The main file's bytes alone, as the viewer serves them, hold the seed.
  fs::path copy = dir_ / "copy.twproj";
  fs::copy_file(path_, copy);
  Db db(copy.string(), false, true);
  EXPECT_EQ(rows(db, "SELECT count(*) FROM processes"), std::vector<std::string>{"10"});
}

}  // namespace

TEST_F(MigrateTest, DropsTheColumnLineageIndexBySourceOfEarlierProjects) {
  make_project();
  migrate();
  {
    Db db(path_.string(), false);
    db.exec("CREATE INDEX idx_column_io_source ON column_io(source_object, source_column); "
            "INSERT INTO column_io (object_id, source_object, source_column, role) VALUES (" + std::to_string(table_) +
            ", 'Clients', 'Nom', 'output')");
  }
  migrate();
  Db db(path_.string(), false, true);
  EXPECT_EQ(rows(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'column_io' ORDER BY name"),
            (std::vector<std::string>{"idx_column_io_obj"}));
  EXPECT_EQ(rows(db, "SELECT source_object, source_column, role FROM column_io"),
            (std::vector<std::string>{"Clients|Nom|output"}));
}
