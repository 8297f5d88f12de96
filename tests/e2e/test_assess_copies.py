"""End-to-end: a real database and its copy made under another name, scanned, assessed, then grouped by
`estate` and assessed again: the original is priced in full, the copy at the model's copy fraction, object
by object, before and after the estate."""
import os
import shutil
import sqlite3
import subprocess
import time

import pytest

BIN = os.environ.get("TARNWICK_BIN", "build/tarnwick")
FIXTURES = os.environ.get("TARNWICK_FIXTURES", "../shared/fixtures/access")
ENV = dict(os.environ, TARNWICK_NO_UPDATE_CHECK="1", TARNWICK_NO_BROWSER="1")
ENV.pop("TARNWICK_ACCESS_BACKEND", None)
ORIGINAL = "Northwind_ProblemsAndFixes"
COPY = ORIGINAL + " - Copie"  # sorts, and so is scanned, before the original
COPY_FACTOR = 0.1


def run(*args):
    proc = subprocess.run([BIN, *args], env=ENV, capture_output=True, timeout=900)
    assert proc.returncode == 0, proc.stdout.decode("utf-8", "replace") + proc.stderr.decode("utf-8", "replace")


def split(project):
    """Per database: objects, objects priced as copies, rewrite and upsizing hours; and every copy's
    (kind, name) against the (kind, name, database) of the object it copies."""
    con = sqlite3.connect(project)
    try:
        figures = {name: (n, copies, rewrite, upsizing) for name, n, copies, rewrite, upsizing in con.execute(
            "SELECT s.display_name, count(*), sum(e.copy_of IS NOT NULL), sum(e.base_hours + e.rule_hours), "
            "sum(e.upsizing_hours) FROM migration_estimates e JOIN objects o ON o.id = e.object_id "
            "JOIN sources s ON s.id = o.source_id GROUP BY s.id")}
        pairs = con.execute(
            "SELECT o.kind, o.name, c.kind, c.name, cs.display_name FROM migration_estimates e "
            "JOIN objects o ON o.id = e.object_id JOIN objects c ON c.id = e.copy_of "
            "JOIN sources cs ON cs.id = c.source_id").fetchall()
        return figures, pairs
    finally:
        con.close()


def test_the_original_is_priced_and_its_copy_is_the_small_one(tmp_path):
    src = os.path.join(FIXTURES, "apps", ORIGINAL + ".accdb")
    if not os.path.exists(src):
        pytest.skip("fixture not available")
    folder = tmp_path / "bases"
    folder.mkdir()
    shutil.copy2(src, folder / (ORIGINAL + ".accdb"))
    shutil.copy(src, folder / (COPY + ".accdb"))  # a copy newer than its original, as a copy command makes it
    later = time.time() + 3600
    os.utime(folder / (COPY + ".accdb"), (later, later))
    project = str(tmp_path / "copies.twproj")
    run("scan", "--project", "Copies", "--input", str(folder), "--output", project)
    with sqlite3.connect(project) as con:
        assert [r[0] for r in con.execute("SELECT display_name FROM sources ORDER BY id")] == [COPY, ORIGINAL]

    for step in ("sans familles", "avec les familles"):
        if step == "avec les familles":
            run("estate", project, "--quiet")
            with sqlite3.connect(project) as con:
                roles = dict(con.execute(
                    "SELECT s.display_name, f.role FROM source_families f JOIN sources s ON s.id = f.source_id"))
            assert roles == {ORIGINAL: "master", COPY: "copy"}
        run("assess", project, "--quiet")
        figures, pairs = split(project)
        objects, copies, rewrite, upsizing = figures[ORIGINAL]
        assert (objects, copies) == (94, 0), step
        assert figures[COPY][:2] == (94, 94), step
        assert figures[COPY][2] == pytest.approx(rewrite * COPY_FACTOR, rel=1e-9), step
        assert figures[COPY][3] == pytest.approx(upsizing * COPY_FACTOR, rel=1e-9), step
        assert rewrite > 200, step
        # Each object of the copy is the copy of the original's object of the same kind and name.
        assert len(pairs) == 94, step
        for kind, name, c_kind, c_name, c_db in pairs:
            assert (kind, name.lower(), c_db) == (c_kind, c_name.lower(), ORIGINAL), step
