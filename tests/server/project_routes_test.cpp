// Process and assignment routes, /twproj and /twproj-info, in both flavours.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <optional>

#include "server/support.hpp"
#include "tarnwick/cli/server/project_routes.hpp"
#include "tarnwick/common/sqlite.hpp"

namespace tarnwick::testing {
namespace {

using namespace tarnwick::cli::server;

struct Routed {
  const char* method;
  std::string path;
  std::string body;
  int status;
  std::string error;  // expected "error" member; empty: not an error reply
};

class RoutesTest : public ::testing::Test {
 protected:
  void serve(ProjectFlavor flavor) {
    server = std::make_unique<LocalServer>(dir.path);
    server->add_router(make_project_router({flavor, [this] { return current; }, &lock}));
    port = server->bind(0);
    remember_access(port, server->token());
    server->start();
  }
  void load_project() {
    project.emplace(dir.path / "p.twproj");
    current = project->file;
  }
  void check(const std::vector<Routed>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
      auto r = call(port, c.method, c.path, c.body);
      EXPECT_EQ(r.status, c.status) << r.body;
      if (!c.error.empty()) EXPECT_EQ(r.json().value("error", ""), c.error) << r.body;
    }
  }
  std::int64_t count(const std::string& sql) {
    sql::Db db(project->file.string(), false);
    auto st = db.prepare(sql);
    return st.step() ? st.int64(0) : -1;
  }

  TempDir dir;
  std::optional<SmallProject> project;
  std::optional<fs::path> current;
  std::mutex lock;
  std::unique_ptr<LocalServer> server;
  int port = 0;
};

TEST_F(RoutesTest, WizardErrorTablesWithoutProject) {
  serve(ProjectFlavor::Wizard);
  check({
      {"POST", "/api/processes", R"({"name": ""})", 400, "No project loaded"},
      {"POST", "/api/object-processes", "{}", 400, "No project loaded"},
      {"POST", "/api/object-processes/x/1/status", "{}", 400, "No project loaded"},
      {"PUT", "/api/processes/x", "", 400, "No project loaded"},
      {"DELETE", "/api/processes/1", "", 400, "No project loaded"},
      {"DELETE", "/api/object-processes?object_id=a", "", 400, "No project loaded"},
  });
  auto list = call(port, "GET", "/api/processes");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.body, "[]");
  auto info = call(port, "GET", "/twproj-info");
  EXPECT_EQ(info.body, "{}");
  EXPECT_EQ(info.content_type, "application/json");
  auto file = call(port, "GET", "/twproj");
  EXPECT_EQ(file.status, 404);
  EXPECT_NE(file.body.find("no project loaded"), std::string::npos);
  EXPECT_EQ(file.content_type, "text/html; charset=utf-8");
}

TEST_F(RoutesTest, WizardErrorTablesWithProject) {
  load_project();
  serve(ProjectFlavor::Wizard);
  const std::string a = std::to_string(project->table_a);
  check({
      {"POST", "/api/processes", R"({"name": "   "})", 400, "name required"},
      {"POST", "/api/processes", R"({"name": "Gestion des temps"})", 409,
       "process 'Gestion des temps' existe deja"},
      // names are told apart neither by case nor by accents
      {"POST", "/api/processes", R"({"name": " PARAMETRAGE "})", 409, "process 'PARAMETRAGE' existe deja"},
      {"POST", "/api/processes", R"({"name": "comptabilite  generale"})", 409,
       "process 'comptabilite  generale' existe deja"},
      {"POST", "/api/processes", R"({"name": 5})", 500, ""},
      {"POST", "/api/object-processes", R"({"object_id": 0, "process_id": 1})", 400,
       "object_id and process_id required"},
      {"POST", "/api/object-processes", R"({"object_id": )" + a + R"(, "process_id": null})", 400,
       "object_id and process_id required"},
      {"POST", "/api/object-processes", R"({"object_id": "", "process_id": 1})", 400,
       "object_id and process_id required"},
      // confidence is converted before the ids are tested
      {"POST", "/api/object-processes", R"({"confidence": "beaucoup"})", 500, ""},
      // an object that does not exist breaks the foreign key
      {"POST", "/api/object-processes", R"({"object_id": 999, "process_id": 1})", 500, ""},
      {"POST", "/api/object-processes/" + a + "/x/status", R"({"status": "accepted"})", 400, "Invalid id format"},
      {"POST", "/api/object-processes/" + a + "/1/status", R"({"status": "maybe"})", 400, "invalid status"},
      {"POST", "/api/object-processes/" + a + "/1/status", "{}", 400, "invalid status"},
      {"PUT", "/api/processes/1.5", R"({"name": "x"})", 400, "Invalid id format"},
      {"PUT", "/api/processes/1", "", 400, "no fields to update"},
      {"PUT", "/api/processes/1", R"({"other": 1})", 400, "no fields to update"},
      {"PUT", "/api/processes/1", R"({"name": "Calcul des couts"})", 409, "process 'Calcul des couts' existe deja"},
      {"PUT", "/api/processes/1", R"({"name": "Calcul des coûts"})", 409, "process 'Calcul des coûts' existe deja"},
      // a process may be renamed to a spelling of its own name
      {"PUT", "/api/processes/1", R"({"name": "GESTION DES TEMPS"})", 200, ""},
      {"DELETE", "/api/processes/abc", "", 400, "Invalid id format"},
      {"DELETE", "/api/object-processes?object_id=a&process_id=1", "", 500, ""},
      {"DELETE", "/api/object-processes?object_id=" + a, "", 400, "object_id and process_id required"},
      // a parametrised path with the wrong number of segments is no route
      {"PUT", "/api/processes/1/2", R"({"name": "x"})", 404, "unknown PUT /api/processes/1/2"},
      {"POST", "/api/processes/", R"({"name": "x"})", 404, "unknown POST /api/processes/"},
  });
}

TEST_F(RoutesTest, ViewerTestsTheBodyBeforeTheProject) {
  serve(ProjectFlavor::Viewer);
  check({
      {"POST", "/api/processes", R"({"name": " "})", 400, "name required"},
      {"POST", "/api/processes", R"({"name": "A"})", 500, "no twproj loaded"},
      {"POST", "/api/object-processes", "{}", 400, "object_id and process_id required"},
      {"POST", "/api/object-processes", R"({"object_id": 1, "process_id": 1})", 500, "no twproj loaded"},
      {"POST", "/api/object-processes/1/2/status", R"({"status": "x"})", 400, "invalid status"},
      {"POST", "/api/object-processes/a/2/status", R"({"status": "pending"})", 500, ""},
      {"PUT", "/api/processes/3", "{}", 400, "no fields to update"},
      {"PUT", "/api/processes/abc", R"({"name": "x"})", 500, ""},
      {"DELETE", "/api/object-processes", "", 400, "object_id and process_id required"},
      {"DELETE", "/api/processes/2", "", 500, "no twproj loaded"},
      {"GET", "/api/processes", "", 500, "no twproj loaded"},
  });
  auto file = call(port, "GET", "/twproj");
  EXPECT_EQ(file.status, 404);
  EXPECT_NE(file.body.find("no twproj loaded"), std::string::npos);
  EXPECT_EQ(call(port, "GET", "/twproj-info").body, "{}");
}

TEST_F(RoutesTest, EditingProcessesAndAssignments) {
  load_project();
  serve(ProjectFlavor::Wizard);
  const std::string a = std::to_string(project->table_a);
  const std::string b = std::to_string(project->table_b);

  auto created = call(port, "POST", "/api/processes", R"({"name": "  Achats \u00e9t\u00e9  "})");
  ASSERT_EQ(created.status, 200) << created.body;
  const Json row = created.json();
  const std::string id = std::to_string(row["id"].get<std::int64_t>());
  EXPECT_EQ(created.body, R"({"id": )" + id + R"(, "name": "Achats \u00e9t\u00e9", "description": "", "color": "#888888"})");
  EXPECT_EQ(count("SELECT display_order FROM processes WHERE id = " + id), 10);  // defaults hold 0..9

  for (const std::string& body : {R"({"object_id": )" + a + R"(, "process_id": )" + id + "}",
                                  R"({"object_id": ")" + b + R"(", "process_id": )" + id +
                                      R"(, "status": "pending", "confidence": "0.5"})"})
    EXPECT_EQ(call(port, "POST", "/api/object-processes", body).body, R"({"ok": true})");

  auto counts = [&] {
    for (const auto& p : call(port, "GET", "/api/processes").json())
      if (p["id"] == row["id"]) return std::make_pair(p["tagged_count"].get<int>(), p["pending_count"].get<int>());
    return std::make_pair(-1, -1);
  };
  EXPECT_EQ(counts(), std::make_pair(1, 1));
  EXPECT_EQ(call(port, "POST", "/api/object-processes/" + b + "/" + id + "/status", R"({"status": "accepted"})").status,
            200);
  EXPECT_EQ(counts(), std::make_pair(2, 0));
  EXPECT_EQ(call(port, "DELETE", "/api/object-processes?object_id=" + a + "&process_id=" + id).status, 200);
  EXPECT_EQ(counts(), std::make_pair(1, 0));

  EXPECT_EQ(call(port, "PUT", "/api/processes/" + id, R"({"color": "#123456", "display_order": -1})").status, 200);
  auto list = call(port, "GET", "/api/processes").json();
  EXPECT_EQ(list[0]["id"], row["id"]);  // ordered by display_order
  EXPECT_EQ(list[0]["color"], "#123456");

  // Deleting the process deletes its assignments (foreign keys on).
  EXPECT_EQ(call(port, "DELETE", "/api/processes/" + id).status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM object_processes WHERE process_id = " + id), 0);
  EXPECT_EQ(call(port, "DELETE", "/api/processes/" + id).status, 200);  // a missing row is no error
}

TEST_F(RoutesTest, ProjectFileAndFacts) {
  load_project();
  serve(ProjectFlavor::Viewer);
  // A write left in the write-ahead log reaches the served bytes.
  {
    sql::Db db(project->file.string(), false);
    db.exec("PRAGMA journal_mode=WAL; INSERT INTO processes (name) VALUES ('Dans le journal');");
  }
  auto file = call(port, "GET", "/twproj");
  ASSERT_EQ(file.status, 200);
  EXPECT_EQ(file.content_type, "application/octet-stream");
  EXPECT_EQ(file.body.rfind("SQLite format 3", 0), 0u);
  EXPECT_EQ(file.body.size(), fs::file_size(project->file));
  EXPECT_NE(file.body.find("Dans le journal"), std::string::npos);

  auto info = call(port, "GET", "/twproj-info").json();
  EXPECT_EQ(info["name"], "p.twproj");
  EXPECT_EQ(info["size"], static_cast<std::int64_t>(fs::file_size(project->file)));
  EXPECT_EQ(info["path"], project->file.string());
}

}  // namespace
}  // namespace tarnwick::testing
