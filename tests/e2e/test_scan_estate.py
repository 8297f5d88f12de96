"""End-to-end: scanning a folder with several extractions at once, and keeping what an
extraction child read before its time limit stopped it."""
import json
import os
import shutil
import sqlite3
import subprocess

from twproj import rows

BIN = os.environ.get("TARNWICK_BIN", "build/tarnwick")
FIXTURES = os.environ.get("TARNWICK_FIXTURES", "../shared/fixtures/access")
BASE_ENV = dict(os.environ, TARNWICK_NO_UPDATE_CHECK="1", TARNWICK_NO_BROWSER="1")
for name in ("TARNWICK_ACCESS_BACKEND", "TARNWICK_EXTRACT_TIMEOUT", "TARNWICK_SCAN_JOBS"):
    BASE_ENV.pop(name, None)

# Columns that hold a clock reading: they differ between any two runs.
CLOCK_COLUMNS = {"created_at", "scanned_at", "started_at", "ended_at", "schema_time_s", "com_time_s"}


def scan(folder, out, *extra, env=None):
    proc = subprocess.run([BIN, "scan", "--project", "Parc", "--input", str(folder), "--output", str(out), *extra],
                          env=env or BASE_ENV, capture_output=True, timeout=900)
    return proc.returncode, proc.stdout.decode("utf-8"), proc.stderr.decode("utf-8")


def table_rows(db):
    """Every row of every table, clock columns blanked, in id order."""
    con = sqlite3.connect(db)
    try:
        tables = [r[0] for r in con.execute("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")]
        dump = {}
        for t in tables:
            cur = con.execute(f'SELECT * FROM "{t}" ORDER BY rowid')
            cols = [d[0] for d in cur.description]
            dump[t] = [tuple(None if c in CLOCK_COLUMNS else v for c, v in zip(cols, row)) for row in cur]
        return dump
    finally:
        con.close()


def test_parallel_scan_gives_the_sequential_output_and_project(tmp_path):
    estate = tmp_path / "parc"
    estate.mkdir()
    for rel in ["apps/Reports.accdb", "apps/VBAExamples.accdb", "format/queryTestV2003.mdb",
                "format/odbcLinkerTestV2007.accdb", "format/db2007-enc.accdb", "format/db-nonstandard.accdb",
                "format/testV2003.mdb"]:
        shutil.copy(os.path.join(FIXTURES, rel), estate / os.path.basename(rel))
    data = open(os.path.join(FIXTURES, "apps", "Northwind_ProblemsAndFixes.accdb"), "rb").read()
    (estate / "Tronquee.accdb").write_bytes(data[: len(data) // 7])

    runs = {}
    for jobs in ("1", "3"):
        out = tmp_path / f"jobs{jobs}.twproj"
        code, stdout, stderr = scan(estate, out, "--jobs", jobs)
        assert code == 0, stderr
        runs[jobs] = (stdout.replace(str(out), "<projet>"), table_rows(out))

    assert runs["3"][0] == runs["1"][0]
    assert runs["3"][1] == runs["1"][1]
    # The folder really mixes sound, damaged and password-protected databases.
    statuses = {r[1]: r[-1] for r in runs["1"][1]["sources"]}
    assert statuses["db2007-enc"] == "failed"
    assert statuses["Reports"] == "ok"
    assert statuses["Tronquee"] != "ok"


def test_bad_jobs_values_are_refused(tmp_path):
    (tmp_path / "a.mdb").write_bytes(b"")
    for value in ("0", "-2", "deux", "65"):
        code, _, stderr = scan(tmp_path, tmp_path / "p.twproj", "--jobs", value)
        assert code == 2, value
        assert f"--jobs: nombre entier de 1 a 64 attendu : {value}" in stderr, value


def test_slow_collection_keeps_what_was_read_and_the_scan_goes_on(tmp_path):
    dbs, scripts = tmp_path / "bases", tmp_path / "scripts"
    dbs.mkdir()
    scripts.mkdir()
    slow = {
        "tables": [{"name": "Clients", "fields": [{"name": "Id", "type": 4}]}],
        "queries": [{"name": "qClients", "sql": "SELECT * FROM Clients"}],
        "modules": [{"name": "Module1", "code": "Sub A()\nEnd Sub"}],
        "forms": [{"name": "fRapide", "record_source": "Clients"}, {"name": "fLent", "record_source": "Clients"}],
        "reports": [{"name": "rClients"}],
        "macros": [{"name": "AutoExec", "text": "x"}],
        "faults": [{"member": "Form.RecordSource", "object": "fLent", "delay": 60}],
    }
    sound = {"tables": [{"name": "T", "fields": [{"name": "Id", "type": 4}]}],
             "forms": [{"name": "fT", "record_source": "T"}], "macros": [{"name": "M", "text": "y"}]}
    for name, script in (("A_lente.accdb", slow), ("B_saine.accdb", sound)):
        (dbs / name).write_bytes(b"")
        (scripts / (name + ".json")).write_text(json.dumps(script))
    env = dict(BASE_ENV, TARNWICK_ACCESS_BACKEND=f"scripted:{scripts}", TARNWICK_EXTRACT_TIMEOUT="2")
    out = tmp_path / "p.twproj"
    for jobs in ("1", "2"):
        code, stdout, stderr = scan(dbs, out, "--jobs", jobs, env=env)
        assert code == 0, stderr

        objects = rows(out, "SELECT s.display_name, o.kind, o.name FROM objects o JOIN sources s ON s.id=o.source_id "
                            "ORDER BY o.id")
        # Collections read before the slow form are stored; forms and later are not.
        assert [o[1:] for o in objects if o[0] == "A_lente"] == [
            ("table", "Clients"), ("column", "Id"), ("query", "qClients"), ("module", "Module1")]
        assert {o[1:] for o in objects if o[0] == "B_saine"} == {
            ("table", "T"), ("column", "Id"), ("form", "fT"), ("macro", "M")}

        errors = rows(out, "SELECT s.display_name, e.phase, e.error_kind, e.message FROM scan_errors e "
                           "JOIN sources s ON s.id=e.source_id ORDER BY e.id")
        assert [e[:3] for e in errors] == [
            ("A_lente", "extract_com", "forms_collection_failed"),
            ("A_lente", "extract_com", "reports_failed"),
            ("A_lente", "extract_com", "macros_collection_failed")]
        assert errors[0][3] == ("Extraction interrompue pendant la lecture de forms : "
                                "delai de 2 s depasse, processus d'extraction arrete")
        assert errors[1][3] == "Collection non lue : extraction interrompue pendant la lecture de forms"

        sources = rows(out, "SELECT display_name, scan_status, com_time_s FROM sources ORDER BY id")
        assert [s[:2] for s in sources] == [("A_lente", "partial"), ("B_saine", "ok")]
        assert sources[0][2] >= 2.0  # the database was read until the limit
        assert "'queries': 1, 'forms': 0" in stdout
