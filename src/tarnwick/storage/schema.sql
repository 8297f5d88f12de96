-- Base tables of a project file, created once by ProjectStore::init.
-- JSON columns (properties, content of forms, context, details) hold one-line
-- JSON text or NULL; store timestamps are ISO 8601 with +00:00.

CREATE TABLE IF NOT EXISTS project (
  id               INTEGER PRIMARY KEY CHECK (id = 1),
  name             TEXT NOT NULL,
  client           TEXT,
  created_at       TEXT NOT NULL,
  tarnwick_version TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS sources (
  id            INTEGER PRIMARY KEY,
  display_name  TEXT NOT NULL,
  original_path TEXT NOT NULL,
  size_bytes    INTEGER,
  scanned_at    TEXT NOT NULL,
  schema_time_s REAL NOT NULL DEFAULT 0.0,
  com_time_s    REAL NOT NULL DEFAULT 0.0,
  scan_status   TEXT NOT NULL DEFAULT 'ok'
);

-- Database-level properties of a source read from the file (JSON object:
-- "startup_form", the form Access opens at start-up). A project scanned
-- before this table existed has none.
CREATE TABLE IF NOT EXISTS source_properties (
  source_id  INTEGER PRIMARY KEY REFERENCES sources(id) ON DELETE CASCADE,
  properties TEXT NOT NULL
);

-- The references of a source's VBA project (Tools > References) as its dir
-- stream lists them, in their order: kind 'registered' (a type library),
-- 'project' (another Access database, whose file is `path`) or 'control';
-- `libid` the library id as stored. A project scanned before this table
-- existed, or through a backend that does not read them, has none.
CREATE TABLE IF NOT EXISTS vba_references (
  id        INTEGER PRIMARY KEY,
  source_id INTEGER NOT NULL REFERENCES sources(id) ON DELETE CASCADE,
  name      TEXT NOT NULL,
  kind      TEXT NOT NULL,
  libid     TEXT NOT NULL,
  path      TEXT
);
CREATE INDEX IF NOT EXISTS idx_vba_references_source ON vba_references(source_id);

CREATE TABLE IF NOT EXISTS objects (
  id              INTEGER PRIMARY KEY,
  source_id       INTEGER NOT NULL REFERENCES sources(id) ON DELETE CASCADE,
  kind            TEXT NOT NULL,
  name            TEXT NOT NULL,
  normalized_name TEXT NOT NULL,
  parent_id       INTEGER REFERENCES objects(id) ON DELETE CASCADE,
  properties      TEXT,
  content         TEXT
);

-- Object identity: (source_id, kind, name, parent_id) with two absent parents
-- counting as equal. A plain UNIQUE over parent_id would let parentless
-- duplicates through (NULLs are distinct), hence the expression. Row ids are
-- positive, so -1 never collides with a real parent. Also serves identity
-- look-ups written with the same expression.
CREATE UNIQUE INDEX IF NOT EXISTS ux_objects_identity
  ON objects(source_id, kind, name, ifnull(parent_id, -1));
CREATE INDEX IF NOT EXISTS idx_objects_parent_kind ON objects(parent_id, kind);
CREATE INDEX IF NOT EXISTS idx_objects_kind ON objects(kind);

CREATE TABLE IF NOT EXISTS edges (
  id            INTEGER PRIMARY KEY,
  source_obj_id INTEGER NOT NULL REFERENCES objects(id) ON DELETE CASCADE,
  target_obj_id INTEGER NOT NULL REFERENCES objects(id) ON DELETE CASCADE,
  edge_kind     TEXT NOT NULL,
  confidence    REAL NOT NULL DEFAULT 1.0,
  context       TEXT
);
CREATE INDEX IF NOT EXISTS idx_edges_source ON edges(source_obj_id);
CREATE INDEX IF NOT EXISTS idx_edges_target ON edges(target_obj_id);

CREATE TABLE IF NOT EXISTS scan_errors (
  id          INTEGER PRIMARY KEY,
  source_id   INTEGER NOT NULL REFERENCES sources(id) ON DELETE CASCADE,
  phase       TEXT NOT NULL,
  error_kind  TEXT NOT NULL,
  object_name TEXT,
  message     TEXT
);
CREATE INDEX IF NOT EXISTS idx_scan_errors_source ON scan_errors(source_id);

CREATE TABLE IF NOT EXISTS runs (
  id            INTEGER PRIMARY KEY,
  started_at    TEXT NOT NULL,
  ended_at      TEXT,
  status        TEXT NOT NULL,
  sources_count INTEGER,
  details       TEXT
);
