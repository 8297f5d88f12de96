#include "tarnwick/storage/store.hpp"

#include <array>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unordered_map>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/version.hpp"

namespace tarnwick {
std::string_view embedded_schema_sql();  // generated from schema.sql at build time
}

namespace tarnwick::storage {

namespace fs = std::filesystem;

namespace {

enum StmtId {
  kInsertSource,
  kInsertObject,
  kFindObject,
  kInsertEdge,
  kInsertScanError,
  kCount
};

constexpr std::array<const char*, kCount> kSql = {
    "INSERT INTO sources (display_name, original_path, size_bytes, scanned_at, schema_time_s, com_time_s, scan_status)"
    " VALUES (?, ?, ?, ?, ?, ?, ?)",
    "INSERT OR IGNORE INTO objects (source_id, kind, name, normalized_name, parent_id, properties, content)"
    " VALUES (?, ?, ?, ?, ?, ?, ?)",
    // Same expression as the identity index, so the look-up uses it; equal to
    // "parent_id IS ? OR parent_id = ?" since row ids are never -1.
    "SELECT id FROM objects WHERE source_id = ? AND kind = ? AND name = ? AND ifnull(parent_id, -1) = ifnull(?, -1)",
    "INSERT INTO edges (source_obj_id, target_obj_id, edge_kind, confidence, context) VALUES (?, ?, ?, ?, ?)",
    "INSERT INTO scan_errors (source_id, phase, error_kind, object_name, message) VALUES (?, ?, ?, ?, ?)",
};

fs::path executable_dir() {
  const fs::path exe = platform::executable_path();
  return exe.empty() ? fs::path() : exe.parent_path();
}

void remove_file(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
  if (ec) throw StoreError("Impossible de supprimer " + p.string() + " : " + ec.message());
}

}  // namespace

std::optional<std::string> stored_map_text(const Json& value) {
  if (value.is_null() || (value.is_object() && value.empty())) return std::nullopt;
  return json_text(value);
}

// normalize_name, with a shortcut for pure ASCII names (most of them): NFKD
// and the combining-mark filter leave ASCII unchanged, so only the trim, the
// lower-casing and the underscores remain. Same results, no ICU round trip.
std::string NameNormalizer::operator()(std::string_view name) {
  for (unsigned char c : name) {
    if (c < 0x80) continue;
    // Other names go through ICU once each: column names repeat across the
    // tables of a database (Libelle, Date creation, ...), so keep a bounded
    // memo of them.
    auto it = memo_.find(std::string(name));
    if (it != memo_.end()) return it->second;
    if (memo_.size() >= 8192) memo_.clear();
    return memo_.emplace(std::string(name), normalize_name(name)).first->second;
  }
  // White space as the general rule trims it: \t-\r, 0x1C-0x1F and the space.
  auto ws = [](unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F); };
  size_t b = 0, e = name.size();
  while (b < e && ws(static_cast<unsigned char>(name[b]))) ++b;
  while (e > b && ws(static_cast<unsigned char>(name[e - 1]))) --e;
  std::string out(name.substr(b, e - b));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    else if (c == ' ')
      c = '_';
  }
  return out;
}

std::string base_schema_sql() {
  fs::path dir = executable_dir();
  if (!dir.empty()) {
    fs::path file = dir / "schema.sql";
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) {
      std::ifstream in(file, std::ios::binary);
      std::ostringstream buf;
      buf << in.rdbuf();
      if (!in.good() && !in.eof()) throw StoreError("Lecture impossible de " + file.string());
      return buf.str();
    }
  }
  return std::string(embedded_schema_sql());
}

struct ProjectStore::Conn {
  sql::Db db;
  std::array<std::optional<sql::Stmt>, kCount> stmts;
  NameNormalizer normalized_names;
  bool one_transaction = false;  // set_durable_commits(false): commit() waits for the end
};

ProjectStore::ProjectStore(fs::path path) : path_(std::move(path)) {}

ProjectStore::~ProjectStore() {
  try {
    close();
  } catch (...) {
  }
}

ProjectStore::ProjectStore(ProjectStore&&) noexcept = default;

ProjectStore& ProjectStore::operator=(ProjectStore&& o) noexcept {
  if (this != &o) {
    try {
      close();
    } catch (...) {
    }
    path_ = std::move(o.path_);
    conn_ = std::move(o.conn_);
  }
  return *this;
}

bool ProjectStore::is_open() const { return conn_ != nullptr; }

sql::Db& ProjectStore::conn() {
  if (!conn_) throw StoreError(STORE_NOT_OPEN);
  return conn_->db;
}

sql::Stmt& ProjectStore::stmt(int which) {
  conn();  // throws when closed
  auto& slot = conn_->stmts[which];
  if (!slot) slot.emplace(conn_->db.prepare(kSql[which]));
  return *slot;
}

void ProjectStore::begin_if_needed() {
  sql::Db& db = conn();
  if (sqlite3_get_autocommit(db.handle())) db.exec("BEGIN");
}

void ProjectStore::commit() {
  sql::Db& db = conn();
  if (conn_->one_transaction) return;
  if (!sqlite3_get_autocommit(db.handle())) db.exec("COMMIT");
}

void ProjectStore::set_durable_commits(bool durable) {
  sql::Db& db = conn();
  if (durable) {
    // The one transaction ends; the next commit waits for the disk (the
    // whole file is synced then, with every page written before).
    conn_->one_transaction = false;
    commit();
    db.exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL");
    return;
  }
  commit();
  db.exec("PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF");
  conn_->one_transaction = true;
}

ProjectStore& ProjectStore::init(std::string_view project_name, std::optional<std::string_view> client) {
  close();
  remove_file(path_);
  if (path_.has_parent_path()) fs::create_directories(path_.parent_path());

  auto c = std::make_unique<Conn>();
  c->db = sql::Db(path_.string(), /*create=*/true);
  conn_ = std::move(c);
  try {
    begin_if_needed();
    conn_->db.exec(base_schema_sql());
    auto st = conn_->db.prepare(
        "INSERT INTO project (id, name, client, created_at, tarnwick_version) VALUES (1, ?, ?, ?, ?)");
    st.bind(1, project_name).bind(2, client).bind(3, _now_iso()).bind(4, VERSION).run();
    commit();
  } catch (...) {
    // The old file is gone either way; leave no half-open store behind.
    sqlite3_exec(conn_->db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    conn_.reset();
    throw;
  }
  return *this;
}

ProjectStore& ProjectStore::open() {
  close();
  std::error_code ec;
  if (!fs::is_regular_file(path_, ec)) throw ProjectNotFound("Projet introuvable : " + path_.string());
  auto c = std::make_unique<Conn>();
  c->db = sql::Db(path_.string(), /*create=*/false);
  c->db.exec("PRAGMA foreign_keys=ON");
  conn_ = std::move(c);
  return *this;
}

void ProjectStore::close() {
  if (!conn_) return;
  std::unique_ptr<Conn> c = std::move(conn_);
  // Statements go before the connection so that it really closes.
  for (auto& s : c->stmts) s.reset();
  if (!sqlite3_get_autocommit(c->db.handle())) c->db.exec("COMMIT");
  c->db.close();
}

std::int64_t ProjectStore::add_source(std::string_view display_name, std::string_view original_path,
                                      std::int64_t size_bytes, double schema_time_s, double com_time_s,
                                      std::string_view scan_status) {
  begin_if_needed();
  auto& st = stmt(kInsertSource);
  st.reset();
  st.bind(1, display_name)
      .bind(2, original_path)
      .bind(3, size_bytes)
      .bind(4, _now_iso())
      .bind(5, schema_time_s)
      .bind(6, com_time_s)
      .bind(7, scan_status)
      .run();
  return conn_->db.last_insert_id();
}

std::int64_t ProjectStore::add_object(std::int64_t source_id, std::string_view kind, std::string_view name,
                                      std::optional<std::int64_t> parent_id, const Json& properties,
                                      std::optional<std::string_view> content) {
  conn();  // throws when closed
  const std::optional<std::string> text = stored_map_text(properties);
  return add_object_text(source_id, kind, name, conn_->normalized_names(name), parent_id,
                         text ? std::optional<std::string_view>(*text) : std::nullopt, content);
}

std::int64_t ProjectStore::add_object_text(std::int64_t source_id, std::string_view kind, std::string_view name,
                                           std::string_view normalized_name, std::optional<std::int64_t> parent_id,
                                           std::optional<std::string_view> properties,
                                           std::optional<std::string_view> content) {
  begin_if_needed();
  auto& st = stmt(kInsertObject);
  st.reset();
  st.bind(1, source_id)
      .bind(2, kind)
      .bind(3, name)
      .bind(4, normalized_name)
      .bind(5, parent_id)
      .bind(6, properties)
      .bind(7, content)
      .run();
  if (conn_->db.changes() > 0) return conn_->db.last_insert_id();
  if (auto id = find_object(source_id, kind, name, parent_id)) return *id;
  throw StoreError("Insertion ignoree sans objet existant : " + std::string(kind) + " '" + std::string(name) + "'");
}

std::optional<std::int64_t> ProjectStore::find_object(std::int64_t source_id, std::string_view kind,
                                                      std::string_view name, std::optional<std::int64_t> parent_id) {
  auto& st = stmt(kFindObject);
  st.reset();
  st.bind(1, source_id).bind(2, kind).bind(3, name).bind(4, parent_id);
  std::optional<std::int64_t> id;
  if (st.step()) id = st.int64(0);
  st.reset();
  return id;
}

std::int64_t ProjectStore::add_edge(std::int64_t source_obj_id, std::int64_t target_obj_id,
                                    std::string_view edge_kind, double confidence, const Json& context) {
  const std::optional<std::string> text = stored_map_text(context);
  return add_edge_text(source_obj_id, target_obj_id, edge_kind, confidence,
                       text ? std::optional<std::string_view>(*text) : std::nullopt);
}

std::int64_t ProjectStore::add_edge_text(std::int64_t source_obj_id, std::int64_t target_obj_id,
                                         std::string_view edge_kind, double confidence,
                                         std::optional<std::string_view> context) {
  begin_if_needed();
  auto& st = stmt(kInsertEdge);
  st.reset();
  st.bind(1, source_obj_id)
      .bind(2, target_obj_id)
      .bind(3, edge_kind)
      .bind(4, confidence)
      .bind(5, context)
      .run();
  return conn_->db.last_insert_id();
}

std::int64_t ProjectStore::add_scan_error(std::int64_t source_id, std::string_view phase, std::string_view error_kind,
                                          std::optional<std::string_view> object_name,
                                          std::optional<std::string_view> message) {
  begin_if_needed();
  auto& st = stmt(kInsertScanError);
  st.reset();
  st.bind(1, source_id).bind(2, phase).bind(3, error_kind).bind(4, object_name).bind(5, message).run();
  return conn_->db.last_insert_id();
}

int ProjectStore::bulk_add_scan_errors(std::int64_t source_id, std::string_view phase,
                                       const std::vector<ExtractError>& errors) {
  int n = 0;
  for (const auto& e : errors) {
    std::optional<std::string_view> object_name;
    if (e.name && !e.name->empty())
      object_name = *e.name;
    else if (e.table)
      object_name = *e.table;
    add_scan_error(source_id, phase, e.kind.empty() ? std::string_view("unknown") : std::string_view(e.kind),
                   object_name, e.message);
    ++n;
  }
  return n;
}

std::int64_t ProjectStore::start_run() {
  begin_if_needed();
  auto st = conn_->db.prepare("INSERT INTO runs (started_at, status) VALUES (?, 'running')");
  st.bind(1, _now_iso()).run();
  std::int64_t id = conn_->db.last_insert_id();
  commit();
  return id;
}

void ProjectStore::end_run(std::int64_t run_id, std::string_view status, std::int64_t sources_count,
                           const Json& details) {
  begin_if_needed();
  auto st = conn_->db.prepare("UPDATE runs SET ended_at = ?, status = ?, sources_count = ?, details = ? WHERE id = ?");
  st.bind(1, _now_iso()).bind(2, status).bind(3, sources_count).bind(4, stored_map_text(details)).bind(5, run_id).run();
  commit();
}

Json ProjectStore::stats() {
  sql::Db& db = conn();
  static const std::pair<const char*, const char*> kCounts[] = {
      {"sources", "SELECT count(*) FROM sources"},
      {"objects", "SELECT count(*) FROM objects"},
      {"tables", "SELECT count(*) FROM objects WHERE kind = 'table'"},
      {"queries", "SELECT count(*) FROM objects WHERE kind = 'query'"},
      {"forms", "SELECT count(*) FROM objects WHERE kind = 'form'"},
      {"reports", "SELECT count(*) FROM objects WHERE kind = 'report'"},
      {"macros", "SELECT count(*) FROM objects WHERE kind = 'macro'"},
      {"modules", "SELECT count(*) FROM objects WHERE kind = 'module'"},
      {"columns", "SELECT count(*) FROM objects WHERE kind = 'column'"},
      {"edges", "SELECT count(*) FROM edges"},
  };
  Json out = Json::object();
  for (const auto& [key, q] : kCounts) {
    auto st = db.prepare(q);
    st.step();
    out[key] = st.int64(0);
  }
  return out;
}

}  // namespace tarnwick::storage
