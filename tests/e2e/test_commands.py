"""End-to-end: query, export-json, export-dot, diff and estimate on projects scanned from the real fixtures."""
import hashlib
import json
import os
import random
import shutil
import sqlite3
import subprocess
import time

import pytest

from twproj import rows

BIN = os.environ.get("TARNWICK_BIN", "build/tarnwick")
FIXTURES = os.environ.get("TARNWICK_FIXTURES", "../shared/fixtures/access")
ENV = dict(os.environ, TARNWICK_NO_UPDATE_CHECK="1", TARNWICK_NO_BROWSER="1")
ENV.pop("TARNWICK_ACCESS_BACKEND", None)
WORDS = ["query", "export-json", "export-dot", "diff", "estimate"]


def run(*args, timeout=900):
    proc = subprocess.run([BIN, *args], env=ENV, capture_output=True, timeout=timeout)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def copy_folder(name, dest):
    dest.mkdir(parents=True, exist_ok=True)
    src = os.path.join(FIXTURES, name)
    for f in os.listdir(src):
        if f.endswith((".mdb", ".accdb")):
            shutil.copy(os.path.join(src, f), dest / f)
            os.chmod(dest / f, 0o644)
    return dest


def scan(folder, out):
    start = time.monotonic()
    code, stdout, stderr = run("scan", "--project", "E2E", "--input", str(folder), "--output", str(out))
    assert code == 0, stderr
    return time.monotonic() - start


@pytest.fixture(scope="module")
def scans(tmp_path_factory):
    work = tmp_path_factory.mktemp("commands")
    apps = copy_folder("apps", work / "apps")
    fmt = copy_folder("format", work / "format")
    result = {"work": work, "apps_dir": apps, "format_dir": fmt,
              "apps": str(work / "apps.twproj"), "format": str(work / "format.twproj")}
    result["apps_time"] = scan(apps, result["apps"])
    result["format_time"] = scan(fmt, result["format"])
    return result


@pytest.mark.parametrize("word", WORDS)
def test_help_bad_option_and_missing_input(word, tmp_path):
    code, out, _ = run(word, "--help")
    assert code == 0 and "tarnwick-" + word in out
    code, _, err = run(word, "--option-inconnue")
    assert code == 2 and "erreur" in err
    missing = str(tmp_path / "absent.twproj")
    args = {"query": [missing, "SELECT 1"], "diff": [missing, missing], "estimate": [str(tmp_path / "absent")]}
    code, _, err = run(word, *args.get(word, [missing]))
    assert code == 2 and err.startswith("ERREUR : ")


def test_query_reads_and_never_writes(scans):
    project = scans["apps"]
    before = digest(project)
    code, out, err = run("query", project, "SELECT kind, count(*) AS n FROM objects GROUP BY kind ORDER BY kind")
    assert code == 0, err
    assert out.splitlines()[0].split() == ["kind", "|", "n"] and out.rstrip().endswith("(8 lignes)")
    code, out, _ = run("query", project, "SELECT name, content FROM objects WHERE kind='module' LIMIT 3", "--csv")
    assert code == 0 and out.startswith("name,content\r\n")
    code, out, _ = run("query", project, "SELECT id, properties FROM objects WHERE kind='form'", "--json")
    assert code == 0 and len(json.loads(out)) == rows(project, "SELECT count(*) FROM objects WHERE kind='form'")[0][0]
    code, _, err = run("query", project, "SELECT * FROM pas_de_table")
    assert code == 3 and err == "ERREUR : no such table: pas_de_table\n"
    for sql in ("DELETE FROM objects", "UPDATE sources SET display_name='x'", "DROP TABLE edges",
                "PRAGMA journal_mode=WAL", "VACUUM"):
        code, _, err = run("query", project, sql)
        assert code == 3 and err.startswith("ERREUR : "), sql
    assert digest(project) == before
    assert not os.path.exists(project + "-wal")


def test_export_json_holds_every_row(scans, tmp_path):
    project = str(tmp_path / "lineage.twproj")
    shutil.copy(scans["apps"], project)
    for word in ("lineage", "detect", "estate"):
        assert run(word, project)[0] == 0
    before = digest(project)
    code, out, err = run("export-json", project)
    assert code == 0, err
    target = str(tmp_path / "lineage.json")
    n = rows(project, "SELECT count(*) FROM objects")[0][0]
    assert out.strip().endswith("[export] JSON ecrit : %s (%d objets)" % (target, n))
    doc = json.load(open(target, encoding="utf-8"))
    assert doc["format"] == "tarnwick-project" and doc["version"] == 1
    for table in ("sources", "objects", "edges", "scan_errors", "runs", "processes", "object_io", "findings"):
        assert len(doc[table]) == rows(project, "SELECT count(*) FROM " + table)[0][0], table
    # The estate's tables, row for row (the viewer's overview draws them).
    for table, key in (("app_families", "id"), ("source_families", "source_id"), ("db_links", "id"), ("source_usage", "source_id")):
        stored = rows(project, "SELECT %s FROM %s ORDER BY rowid" % (key, table))
        assert stored and [r[key] for r in doc[table]] == [r[0] for r in stored], table
    link = rows(project, "SELECT id, target_source_id, kind, status FROM db_links ORDER BY id LIMIT 1")[0]
    assert (doc["db_links"][0]["id"], doc["db_links"][0]["target_source_id"], doc["db_links"][0]["kind"], doc["db_links"][0]["status"]) == tuple(link)
    ids = {o["id"] for o in doc["objects"]}
    assert ids == {r[0] for r in rows(project, "SELECT id FROM objects")}
    assert all(isinstance(o["properties"], dict) for o in doc["objects"] if o["kind"] in ("table", "column", "form"))
    assert all(isinstance(o["content"], list) for o in doc["objects"] if o["kind"] == "form")
    assert all(isinstance(e["context"], dict) for e in doc["edges"] if e["edge_kind"] == "links_fk")
    assert isinstance(doc["runs"][0]["details"], dict)
    assert digest(project) == before


def render(dot_file):
    proc = subprocess.run(["dot", "-Tsvg", dot_file, "-o", dot_file + ".svg"], capture_output=True, timeout=300)
    return proc.returncode, proc.stderr.decode("utf-8", "replace")


def test_export_dot_renders(scans, tmp_path):
    project = str(tmp_path / "graph.twproj")
    shutil.copy(scans["apps"], project)
    assert run("lineage", project)[0] == 0
    code, out, err = run("export-dot", project, "--lineage")
    assert code == 0, err
    assert render(str(tmp_path / "graph.dot")) == (0, "")
    # Hostile names: quotes, backslashes, braces, non-ASCII letters.
    con = sqlite3.connect(project)
    con.execute("UPDATE objects SET name = 'T \"x\" \\ {y} é' || id WHERE kind='table'")
    con.execute("UPDATE sources SET display_name = display_name || ' \"{\\}\" ñ'")
    con.commit()
    con.close()
    code, _, err = run("export-dot", project, "--lineage", "--kinds", "table,query,form,column", "--output",
                       str(tmp_path / "hostile.dot"))
    assert code == 0, err
    assert render(str(tmp_path / "hostile.dot")) == (0, "")


def test_diff_reports_exactly_the_changes(scans, tmp_path):
    old = scans["apps"]
    folder = copy_folder("apps", tmp_path / "apps2")
    os.remove(folder / "Reports.accdb")
    new = str(tmp_path / "new.twproj")
    scan(folder, new)
    con = sqlite3.connect(new)
    q = con.execute("SELECT o.id, o.name FROM objects o JOIN sources s ON s.id=o.source_id "
                    "WHERE s.display_name='Northwind_ProblemsAndFixes' AND o.kind='query' ORDER BY o.name LIMIT 1").fetchone()
    m = con.execute("SELECT o.id, o.name FROM objects o JOIN sources s ON s.id=o.source_id "
                    "WHERE s.display_name='VBAExamples' AND o.kind='module' ORDER BY o.name LIMIT 1").fetchone()
    f = con.execute("SELECT o.id, o.name, json_extract(o.properties, '$.record_source') FROM objects o "
                    "JOIN sources s ON s.id=o.source_id WHERE s.display_name='FormExamples' AND o.kind='form' "
                    "ORDER BY o.name LIMIT 1").fetchone()
    con.execute("UPDATE objects SET content = 'SELECT 1 AS un;' WHERE id=?", (q[0],))
    con.execute("UPDATE objects SET content = content || char(13) || char(10) || 'Sub Ajout()' || char(13) || char(10) "
                "|| 'End Sub' WHERE id=?", (m[0],))
    con.execute("UPDATE objects SET properties = json_set(properties, '$.record_source', 'qNouvelleSource') WHERE id=?", (f[0],))
    con.commit()
    con.close()
    code, out, err = run("diff", old, new, "--json")
    assert code == 0, err
    d = json.loads(out)
    assert d["sources"] == {"added": [], "removed": [{"name": "Reports", "objects": 72}]}
    assert d["objects"]["added"] == [] and d["objects"]["removed"] == []
    changed = {(o["source"], o["kind"], o["name"]): o["changes"] for o in d["objects"]["changed"]}
    assert changed == {
        ("Northwind_ProblemsAndFixes", "query", q[1]): [{"field": "sql"}],
        ("VBAExamples", "module", m[1]): [{"field": "code", "added_lines": 2, "removed_lines": 0}],
        ("FormExamples", "form", f[1]): [{"field": "record_source", "old": f[2], "new": "qNouvelleSource"}],
    }
    assert d["findings"] == {"new": [], "resolved": []}
    code, out, _ = run("diff", old, new)
    assert code == 0 and "  - Reports (72 objets)" in out and "SQL modifie" in out


def scan_counts(project):
    counts = {}
    for name, kind, n in rows(project, "SELECT s.display_name, o.kind, count(*) FROM objects o "
                                       "JOIN sources s ON s.id=o.source_id GROUP BY 1, 2"):
        counts.setdefault(name, {})[kind] = n
    return counts


@pytest.mark.parametrize("folder", ["apps", "format"])
def test_estimate_counts_equal_a_real_scan(scans, folder):
    start = time.monotonic()
    code, out, err = run("estimate", str(scans[folder + "_dir"]), "--json")
    elapsed = time.monotonic() - start
    assert code == 0, err
    doc = json.loads(out)
    expected = scan_counts(scans[folder])
    status = dict(rows(scans[folder], "SELECT display_name, scan_status FROM sources"))
    for f in doc["files"]:
        name = os.path.splitext(f["file"])[0]
        if status[name] == "failed":
            assert f["status"] in ("protected", "damaged") and f["reason"], f
            continue
        got = {k: v for k, v in f["counts"].items() if v}
        assert got == expected.get(name, {}), name
    assert doc["totals"]["objects"] == sum(sum(v.values()) for v in expected.values())
    assert doc["scan"]["rate_source"] == "bench_scan_rate" and doc["ai"]["batches"] > 0
    print("estimate %s : %.2f s, scan %.2f s, rapport %.2f" % (folder, elapsed, scans[folder + "_time"],
                                                              elapsed / scans[folder + "_time"]))


def test_estimate_lists_encrypted_and_damaged_files(tmp_path):
    good = os.path.join(FIXTURES, "format", "testV2003.mdb")
    data = open(good, "rb").read()
    shutil.copy(good, tmp_path / "a_good.mdb")
    shutil.copy(os.path.join(FIXTURES, "format", "db2013-enc.accdb"), tmp_path / "b_enc.accdb")
    (tmp_path / "c_truncated.mdb").write_bytes(data[: len(data) // 3])
    rnd = random.Random(7)
    (tmp_path / "d_random.mdb").write_bytes(bytes(rnd.getrandbits(8) for _ in range(64 * 1024)))
    code, out, err = run("estimate", str(tmp_path))
    assert code == 0, err
    lines = {l.split(" (")[0].strip("- ").strip(): l for l in out.splitlines() if l.startswith("  - ")}
    assert "4 tables, 102 colonnes" in lines["a_good.mdb"]
    assert "protegee (" in lines["b_enc.accdb"]
    for bad in ("c_truncated.mdb", "d_random.mdb"):
        assert "endommagee (" in lines[bad], lines[bad]
    assert "Temps de scan estime : ~" in out and "Cout IA estime" in out
