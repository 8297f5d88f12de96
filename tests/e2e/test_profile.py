"""End-to-end: `tarnwick profile` on the real fixture applications, its data issues checked against an independent
count made here from mdbtools' mdb-export (orphans and case-only matches of every formal relation, duplicate rows of
the tables without key), and its column figures against the rows mdb-export gives."""
import collections
import csv
import io
import os
import subprocess

import pytest

csv.field_size_limit(1 << 30)

from twproj import rows

BIN = os.environ.get("TARNWICK_BIN", "build/tarnwick")
FIXTURES = os.environ.get("TARNWICK_FIXTURES", "../shared/fixtures/access")
ENV = dict(os.environ, TARNWICK_NO_UPDATE_CHECK="1", TARNWICK_NO_BROWSER="1")
ENV.pop("TARNWICK_ACCESS_BACKEND", None)


def run(*args, timeout=900):
    proc = subprocess.run([BIN, *args], env=ENV, capture_output=True, timeout=timeout)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


def export(path, table):
    out = subprocess.run(["mdb-export", "-D", "%Y-%m-%d %H:%M:%S", path, table], capture_output=True, check=True).stdout
    reader = csv.reader(io.StringIO(out.decode("utf-8", "replace")))
    header = next(reader, [])
    return header, [r for r in reader]


@pytest.fixture(scope="module", params=["apps", "wild"])
def profiled(request, tmp_path_factory):
    work = tmp_path_factory.mktemp("profile_" + request.param)
    out = str(work / "p.twproj")
    code, _, stderr = run("scan", "--project", "P", "--input", os.path.join(FIXTURES, request.param), "--output", out)
    assert code == 0, stderr
    code, stdout, stderr = run("profile", out, "--target", "postgresql")
    assert code == 0, stderr
    return out, stdout


def issue_rows(out, table_id, rule, column):
    r = rows(out, "SELECT rows_affected FROM data_issues WHERE object_id=? AND rule_id=? AND column_name=?",
             table_id, rule, column)
    return r[0][0] if r else 0


def col(header, name):
    """Position of a column, named without regard to case as Access names them."""
    return [h.lower() for h in header].index(name.lower())


def access_form(v):
    return v.rstrip(" ").lower()


def test_orphans_of_every_formal_relation_match_an_independent_count(profiled):
    out, _ = profiled
    relations = rows(out, """
        SELECT s.original_path, p.name, c.id, c.name, e.context FROM edges e
        JOIN objects p ON p.id = e.source_obj_id JOIN objects c ON c.id = e.target_obj_id
        JOIN sources s ON s.id = p.source_id
        WHERE e.edge_kind = 'links_fk' AND p.source_id = c.source_id
          AND coalesce(json_extract(p.properties, '$.linked'), 0) = 0
          AND coalesce(json_extract(c.properties, '$.linked'), 0) = 0""")
    import json
    checked = 0
    for path, parent, child_id, child, context in relations:
        fields = json.loads(context)["fields"]
        ph, prow = export(path, parent)
        ch, crow = export(path, child)
        # The parent's column is the field name the parent table has.
        names = [(f["foreign"], f["primary"]) for f in fields]
        if not all(p.lower() in map(str.lower, ph) and c.lower() in map(str.lower, ch) for p, c in names):
            names = [(c, p) for p, c in names]
        pi = [col(ph, p) for p, _ in names]
        ci = [col(ch, c) for _, c in names]
        exact = {tuple(r[i] for i in pi) for r in prow}
        forms = {tuple(access_form(r[i]) for i in pi) for r in prow}
        orphans = case_only = 0
        for r in crow:
            key = tuple(r[i] for i in ci)
            if any(k == "" for k in key):
                continue
            if key in exact:
                continue
            if tuple(access_form(k) for k in key) in forms:
                case_only += 1
            else:
                orphans += 1
        column = ", ".join(c for _, c in names)
        assert issue_rows(out, child_id, "orphan_rows", column) == orphans, (parent, child)
        assert issue_rows(out, child_id, "case_only_match", column) == case_only, (parent, child)
        checked += 1
    assert checked > 0


def test_duplicate_rows_of_tables_without_key_match_an_independent_count(profiled):
    out, _ = profiled
    found = rows(out, """
        SELECT s.original_path, o.name, d.rows_affected FROM data_issues d JOIN objects o ON o.id = d.object_id
        JOIN sources s ON s.id = o.source_id WHERE d.rule_id = 'table_without_key'""")
    for path, table, duplicates in found:
        _, data = export(path, table)
        counts = collections.Counter(tuple(r) for r in data)
        assert duplicates == sum(n - 1 for n in counts.values()), table


def test_column_figures_match_the_rows_mdb_export_gives(profiled):
    out, stdout = profiled
    assert "[profile] " in stdout and "colonnes profilees" in stdout.splitlines()[-1]
    profiles = rows(out, """
        SELECT s.original_path, t.name, p.column_name, p.rows, p.nulls, p.data_type, p.min_value, p.max_value,
               p.distinct_count, p.distinct_estimated
        FROM data_profiles p JOIN objects t ON t.id = p.table_id JOIN sources s ON s.id = t.source_id""")
    assert profiles
    cache = {}
    for path, table, column, n, nulls, dtype, lo, hi, distinct, estimated in profiles:
        if (path, table) not in cache:
            cache[(path, table)] = export(path, table)
        header, data = cache[(path, table)]
        assert n == len(data), (table, column)
        values = [r[col(header, column)] for r in data]
        # mdb-export writes a null and an empty text alike: nulls never exceed its empty cells.
        assert nulls <= sum(1 for v in values if v == ""), (table, column)
        if dtype in ("LONG", "INTEGER", "BYTE") and values and nulls == 0:
            ints = [int(v) for v in values]
            assert (int(lo), int(hi)) == (min(ints), max(ints)), (table, column)
            assert distinct == len(set(ints)) and not estimated, (table, column)


def test_assess_files_the_blocking_data_issues_with_the_rows_to_fix(profiled):
    out, _ = profiled
    if "apps" not in out:
        pytest.skip("one folder is enough")
    code, _, stderr = run("profile", out, "--target", "sqlserver", "--quiet")
    assert code == 0, stderr
    code, _, stderr = run("assess", out, "--target", "sqlserver", "--quiet")
    assert code == 0, stderr
    blocking = rows(out, """SELECT o.name, d.rule_id, d.rows_affected FROM data_issues d JOIN objects o ON o.id = d.object_id
                            WHERE d.target = 'sqlserver' AND d.severity = 'bloquant' ORDER BY d.id""")
    filed = rows(out, """SELECT o.name, i.rule_id, i.evidence FROM migration_issues i JOIN objects o ON o.id = i.object_id
                         WHERE i.target = 'sqlserver' AND i.category = 'data' AND i.rule_id NOT LIKE 'data_%'
                         ORDER BY i.id""")
    assert blocking, "the Northwind copy holds required nulls, unique nulls and a date of year 100"
    assert [(t, r) for t, r, _ in blocking] == [(t, r) for t, r, _ in filed]
    for (_, _, n), (_, _, evidence) in zip(blocking, filed):
        assert evidence.startswith(f"{n} lignes a corriger : ")
    # Read by hand in Northwind_ProblemsAndFixes: orders 10257 and 10259 carry the year 100 (Access's first day).
    assert any("10257 : 0100-01-01" in e for _, r, e in filed if r == "date_out_of_range")


def test_workbook_holds_one_row_per_data_issue_and_per_column_profile(profiled, tmp_path):
    out, _ = profiled
    code, _, stderr = run("export-pptx", out, "--xlsx", "--output-dir", str(tmp_path), "--quiet")
    assert code == 0, stderr
    import glob
    import openpyxl
    wb = openpyxl.load_workbook(glob.glob(str(tmp_path / "*.xlsx"))[0], read_only=True)
    issues = list(wb["Qualité des données"].iter_rows(values_only=True))
    assert issues[0][:7] == ("Base", "Table", "Colonne", "Règle", "Titre", "Sévérité", "Lignes à corriger")
    target = "sqlserver" if "apps" in out and rows(out, "SELECT 1 FROM data_issues WHERE target='sqlserver'") else \
        rows(out, "SELECT target FROM data_issues LIMIT 1")[0][0]
    stored = rows(out, """SELECT s.display_name, o.name, ifnull(d.column_name, ''), d.rule_id, d.rows_affected
                          FROM data_issues d JOIN objects o ON o.id = d.object_id JOIN sources s ON s.id = o.source_id
                          WHERE d.target = ?""", target)
    assert sorted((r[0], r[1], r[2] or "", r[3], int(r[6])) for r in issues[1:]) == sorted(stored)
    profiles = list(wb["Profil des colonnes"].iter_rows(values_only=True))
    stored = rows(out, """SELECT s.display_name, t.name, p.column_name, p.rows, p.nulls, p.distinct_count
                          FROM data_profiles p JOIN objects t ON t.id = p.table_id JOIN sources s ON s.id = t.source_id""")
    assert sorted((r[0], r[1], r[2], int(r[4]), int(r[5]), int(r[6])) for r in profiles[1:]) == sorted(stored)


def test_report_has_a_data_quality_chapter_with_the_blocking_rows(profiled, tmp_path):
    out, _ = profiled
    code, _, stderr = run("export-word", out, "--output-dir", str(tmp_path), "--quiet")
    assert code == 0, stderr
    import glob
    import docx
    doc = docx.Document(glob.glob(str(tmp_path / "rapport_audit_*.docx"))[0])
    headings = [p.text for p in doc.paragraphs if p.style.name.startswith("Heading")]
    assert "Qualité des données" in headings
    blocking = rows(out, """SELECT o.name, d.rows_affected FROM data_issues d JOIN objects o ON o.id = d.object_id
                            WHERE d.severity = 'bloquant' AND d.target = (SELECT target FROM data_issues
                            ORDER BY target = 'sqlserver' DESC LIMIT 1)""")
    cells = {(t.cell(r, 1).text.split(".")[0], t.cell(r, 3).text) for t in doc.tables for r in range(1, len(t.rows))
             if len(t.columns) == 6 and t.cell(0, 0).text == "Sévérité"}
    for table, n in blocking:
        assert (table, str(n)) in cells
    # Each application's fact sheet carries its data faults, counted as the project holds them.
    facts = [t.cell(r, 1).text for t in doc.tables for r in range(1, len(t.rows))
             if len(t.columns) == 2 and t.cell(r, 0).text == "Qualité des données"]
    assert len(facts) == rows(out, "SELECT count(*) FROM sources")[0][0]
    labels = {"PostgreSQL": "postgresql", "SQL Server": "sqlserver"}
    named = [f for f in facts if "anomalie(s) pour " in f]
    assert named
    target = labels[named[0].split(" pour ")[1].split(",")[0]]
    expected = sorted(f"{n} anomalie(s)" for (n,) in rows(out, """SELECT count(*) FROM data_issues d JOIN objects o
                                                             ON o.id = d.object_id WHERE d.target = ?
                                                             GROUP BY o.source_id""", target))
    assert sorted(f.split(" pour")[0] for f in named) == expected


def test_trial_report_tells_a_failure_the_profile_foretold_from_a_translation_fault(profiled, tmp_path):
    out, _ = profiled
    if "apps" not in out:
        pytest.skip("the Northwind copy holds the required nulls")
    import shutil
    import sqlite3
    project = str(tmp_path / "trial.twproj")
    shutil.copy(out, project)
    code, _, stderr = run("profile", project, "--target", "postgresql", "--quiet")
    assert code == 0, stderr
    con = sqlite3.connect(project)
    con.executemany("""INSERT INTO migration_trials (run_at, object_id, database, object, target, step, status, message)
                       VALUES ('2027-01-01T10:00:00+00:00', NULL, 'Northwind_ProblemsAndFixes', ?, ?, ?, 'failed', ?)""",
                    [("Employees", "p.employees", "data", "null value in column \"title\""),
                     ("qryBroken", "p.qrybroken", "view", "function nz(integer, integer) does not exist")])
    con.commit()
    con.close()
    code, _, stderr = run("export-word", project, "--output-dir", str(tmp_path), "--quiet")
    assert code == 0, stderr
    import glob
    import docx
    doc = docx.Document(glob.glob(str(tmp_path / "rapport_audit_*.docx"))[0])
    messages = {t.cell(r, 0).text: t.cell(r, 4).text for t in doc.tables
                if len(t.columns) == 5 and t.cell(0, 0).text == "Objet"
                for r in range(1, len(t.rows))}
    assert messages["Employees"].endswith("(prevu par le profil des donnees : Colonne obligatoire vide (2 lignes))")
    assert messages["qryBroken"].endswith("(non prevu par le profil des donnees : defaut de traduction probable)")


def test_a_child_that_dies_costs_its_database_only_and_keeps_the_earlier_profile(profiled, tmp_path):
    out, _ = profiled
    import shutil
    project = str(tmp_path / "dies.twproj")
    shutil.copy(out, project)
    before = rows(project, "SELECT count(*) FROM data_profiles")[0][0]
    assert before > 0
    env = dict(ENV, TARNWICK_TEST_PROFILE_FAULT="abort")
    proc = subprocess.run([BIN, "profile", project], env=env, capture_output=True, timeout=300)
    stdout = proc.stdout.decode("utf-8", "replace")
    assert proc.returncode == 0, proc.stderr
    databases = rows(project, "SELECT count(*) FROM sources")[0][0]
    assert stdout.count("s'est arrete sur le signal SIGABRT") == databases
    assert stdout.splitlines()[-1].endswith(f"{databases} base(s) illisible(s)")
    assert rows(project, "SELECT count(*) FROM data_profiles")[0][0] == before
