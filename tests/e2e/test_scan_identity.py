"""The project file a scan writes does not depend on how the scan ran.

Every fixture folder is scanned with one job and with several; both project
files hold the same rows (clock fields aside) and match the digest recorded
in scan_identity.json, so that a change to extraction, transport or
persistence that alters a single value shows here. After a deliberate change
of the records, TARNWICK_RECORD_IDENTITY=1 writes the new digests (and the
dumps beside the project files, to compare with the previous ones).
"""
import hashlib
import json
import os
import sqlite3
import subprocess

import pytest

BIN = os.environ.get("TARNWICK_BIN", "build/tarnwick")
FIXTURES = os.environ.get("TARNWICK_FIXTURES", "../shared/fixtures/access")
ENV = dict(os.environ, TARNWICK_NO_UPDATE_CHECK="1", TARNWICK_NO_BROWSER="1")
for name in ("TARNWICK_ACCESS_BACKEND", "TARNWICK_SCAN_JOBS", "TARNWICK_TEST_EXTRACT_FAULT"):
    ENV.pop(name, None)
DIGESTS = os.path.join(os.path.dirname(__file__), "scan_identity.json")
FOLDERS = ["apps", "format", "wild"]

# Columns whose values are clock readings: blanked before comparing.
CLOCK = {
    "project": {"created_at"},
    "sources": {"scanned_at", "schema_time_s", "com_time_s"},
    "runs": {"started_at", "ended_at"},
}


def dump(project, folder):
    """Every row of every table, in row id order, as one text."""
    con = sqlite3.connect(project)
    try:
        lines = []
        tables = [r[0] for r in con.execute(
            "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name")]
        for table in tables:
            cur = con.execute(f'SELECT * FROM "{table}" ORDER BY rowid')
            cols = [d[0] for d in cur.description]
            lines.append(f"== {table} ({', '.join(cols)})")
            blank = CLOCK.get(table, set())
            for row in cur:
                values = []
                for col, v in zip(cols, row):
                    if col in blank:
                        v = "<clock>"
                    elif isinstance(v, str):
                        v = v.replace(folder, "<input>")
                    values.append(repr(v))
                lines.append(" | ".join(values))
        return "\n".join(lines) + "\n"
    finally:
        con.close()


def scan(folder, out, jobs):
    proc = subprocess.run([BIN, "scan", "--project", "Identite", "--input", folder, "--output", str(out),
                           "--jobs", str(jobs)], env=ENV, capture_output=True, timeout=900)
    assert proc.returncode == 0, proc.stderr.decode("utf-8", "replace")
    return proc.stdout.decode("utf-8", "replace")


@pytest.mark.parametrize("name", FOLDERS)
def test_project_is_the_same_whatever_the_jobs(name, tmp_path):
    folder = os.path.abspath(os.path.join(FIXTURES, name))
    many = max(2, min(8, os.cpu_count() or 2))
    out_one, out_many = tmp_path / "one.twproj", tmp_path / "many.twproj"
    console_one = scan(folder, out_one, 1)
    console_many = scan(folder, out_many, many)
    one, several = dump(out_one, folder), dump(out_many, folder)
    assert one == several
    # The console lines too, but for the one that names the output.
    assert console_one.replace(str(out_one), "<out>") == console_many.replace(str(out_many), "<out>")

    digest = hashlib.sha256(one.encode("utf-8")).hexdigest()
    if os.environ.get("TARNWICK_RECORD_IDENTITY") == "1":
        recorded = {}
        if os.path.exists(DIGESTS):
            with open(DIGESTS, encoding="utf-8") as f:
                recorded = json.load(f)
        recorded[name] = digest
        with open(DIGESTS, "w", encoding="utf-8") as f:
            json.dump(recorded, f, indent=2, sort_keys=True)
            f.write("\n")
        (tmp_path / "dump.txt").write_text(one, encoding="utf-8")
        return
    with open(DIGESTS, encoding="utf-8") as f:
        recorded = json.load(f)
    assert digest == recorded[name], f"project contents of {name} changed; dump:\n{one[:4000]}"


COLLECTIONS = ["tabledefs", "queries", "relations", "modules", "forms", "reports", "macros"]


LEAN = os.path.join(os.path.dirname(BIN), "tarnwick-extract")


@pytest.mark.parametrize("program", [BIN, LEAN], ids=["program", "lean-child"])
@pytest.mark.parametrize("db", ["apps/Northwind_ProblemsAndFixes.accdb", "apps/FormExamples.accdb",
                                "format/queryTestV2003.mdb"])
def test_child_hands_each_entry_over_once(db, program):
    """An extraction child (the program's hidden word, or the lean extraction
    program beside it) sends every entry of every collection in exactly one
    message: the collections as they are read, the last message only what
    none of them held."""
    proc = subprocess.run([program, "__extract", "com", os.path.join(FIXTURES, db), "30"], env=ENV,
                          capture_output=True, timeout=120)
    assert proc.returncode == 0, proc.stderr.decode("utf-8", "replace")
    messages = [json.loads(line) for line in proc.stdout.decode("utf-8").splitlines()]
    results = [(k, v) for m in messages for k, v in m.items() if k in ("com_part", "com")]
    assert results and results[-1][0] == "com"
    assert sum(1 for m in messages if "com_catalogue" in m) == 1
    assert results[-1][1].get("catalogue") is None
    seen = {}
    for _, value in results:
        for collection in COLLECTIONS:
            for entry in value.get(collection) or []:
                key = (collection, json.dumps(entry, sort_keys=True))
                seen[key] = seen.get(key, 0) + 1
    assert seen, "nothing was read"
    assert [k for k, n in seen.items() if n > 1] == []
    # What was handed over makes up the whole: forms, modules... not only errors.
    assert {c for c, _ in seen} - {"queries"}
