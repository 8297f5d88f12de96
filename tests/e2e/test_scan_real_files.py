"""End-to-end: the built binary scans real Access files and the project file is read back."""
import os
import random
import shutil
import subprocess

import pytest

from twproj import rows

BIN = os.environ.get("TARNWICK_BIN", "build/tarnwick")
FIXTURES = os.environ.get("TARNWICK_FIXTURES", "../shared/fixtures/access")
ENV = dict(os.environ, TARNWICK_NO_UPDATE_CHECK="1", TARNWICK_NO_BROWSER="1")
ENV.pop("TARNWICK_ACCESS_BACKEND", None)


def scan(folder, out, timeout=900):
    proc = subprocess.run([BIN, "scan", "--project", "E2E", "--input", str(folder), "--output", str(out)],
                          env=ENV, capture_output=True, timeout=timeout)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


@pytest.fixture(scope="module")
def format_project(tmp_path_factory):
    work = tmp_path_factory.mktemp("format")
    src = os.path.join(FIXTURES, "format")
    for name in os.listdir(src):
        if name.endswith((".mdb", ".accdb")):
            shutil.copy(os.path.join(src, name), work / name)
    out = work / "format.twproj"
    code, stdout, stderr = scan(work, out)
    return code, stdout, stderr, str(out)


def test_format_folder_scans_every_database(format_project):
    code, stdout, stderr, out = format_project
    assert code == 0, stderr
    names = {r[0] for r in rows(out, "SELECT display_name FROM sources")}
    assert {"queryTestV1997", "queryTestV2003", "queryTestV2010", "linkerTestV2007", "testV2003"} <= names
    assert "=== Récapitulatif ===" in stdout


@pytest.mark.parametrize("db", ["db2007-enc", "db2013-enc"])
def test_encrypted_databases_are_failed_and_password_protected(format_project, db):
    out = format_project[3]
    status = rows(out, "SELECT scan_status FROM sources WHERE display_name=?", db)
    assert status == [("failed",)]
    kinds = {r[0] for r in rows(out, "SELECT e.error_kind FROM scan_errors e JOIN sources s ON s.id=e.source_id "
                                     "WHERE s.display_name=?", db)}
    assert "password_protected" in kinds


def test_no_connect_string_password_anywhere(format_project):
    code, stdout, stderr, out = format_project
    assert "DummyPassword" not in stdout + stderr
    with open(out, "rb") as f:
        assert b"DummyPassword" not in f.read()
    props = rows(out, "SELECT properties FROM objects WHERE kind='table' AND name='Ordrar'")
    assert props and '"linked": true' in props[0][0] and "PWD=" in props[0][0]


@pytest.mark.parametrize("db", ["queryTestV1997", "queryTestV2003", "queryTestV2010"])
def test_query_fixtures_have_nine_queries_with_sql(format_project, db):
    out = format_project[3]
    queries = rows(out, "SELECT o.name, o.content FROM objects o JOIN sources s ON s.id=o.source_id "
                        "WHERE s.display_name=? AND o.kind='query'", db)
    assert len(queries) == 9
    assert all(content and content.strip() for _, content in queries)


def test_damaged_copies_do_not_stop_the_scan(tmp_path):
    good = os.path.join(FIXTURES, "format", "testV2003.mdb")
    data = open(good, "rb").read()
    shutil.copy(good, tmp_path / "a_good.mdb")
    (tmp_path / "b_truncated.mdb").write_bytes(data[: len(data) // 3])
    zeroed = bytearray(data)
    zeroed[4096:4096 * 3] = bytes(4096 * 2)
    (tmp_path / "c_zeroed.mdb").write_bytes(bytes(zeroed))
    rnd = random.Random(7)
    (tmp_path / "d_random.mdb").write_bytes(bytes(rnd.getrandbits(8) for _ in range(64 * 1024)))
    shutil.copy(good, tmp_path / "e_good_again.mdb")
    out = tmp_path / "damaged.twproj"
    code, stdout, stderr = scan(tmp_path, out)
    assert code == 0, stderr
    status = dict(rows(str(out), "SELECT display_name, scan_status FROM sources"))
    assert len(status) == 5
    assert status["a_good"] == "ok" and status["e_good_again"] == "ok"
    for bad in ("b_truncated", "d_random"):
        assert status[bad] in ("failed", "partial")
        assert rows(str(out), "SELECT count(*) FROM scan_errors e JOIN sources s ON s.id=e.source_id "
                              "WHERE s.display_name=?", bad)[0][0] > 0
    tables = rows(str(out), "SELECT count(*) FROM objects o JOIN sources s ON s.id=o.source_id "
                            "WHERE s.display_name='e_good_again' AND o.kind='table'")[0][0]
    assert tables >= 4


def test_damaged_copies_of_every_application_end_without_a_stopped_child(tmp_path):
    """Each application (and the Access 97 ones, whose objects are in rows of their own) cut inside a
    page, with pages zeroed, and with bytes flipped: every copy ends with its own outcome, and no
    extraction child spins to its time limit or grows to a small memory ceiling (either would be
    recorded as the reason it was stopped)."""
    src = os.path.join(FIXTURES, "apps")
    rnd = random.Random(21)
    files = [(os.path.join(src, n), 4096) for n in sorted(os.listdir(src)) if n.endswith(".accdb")]
    files += [(os.path.join(FIXTURES, "wild", n), 2048) for n in ("Nwind97.mdb", "afr97.mdb")]
    names = [os.path.basename(path) for path, _ in files]
    for path, page in files:
        data = open(path, "rb").read()
        stem, ext = os.path.basename(path).rsplit(".", 1)
        pages = len(data) // page
        (tmp_path / f"{stem}_coupe.{ext}").write_bytes(data[: (pages // 2) * page + 1000])
        zeroed = bytearray(data)
        for p in rnd.sample(range(1, pages), min(8, pages - 1)):
            zeroed[p * page:(p + 1) * page] = bytes(page)
        (tmp_path / f"{stem}_zeros.{ext}").write_bytes(bytes(zeroed))
        flipped = bytearray(data)
        for at in rnd.sample(range(page, len(data)), 400):
            flipped[at] ^= 0xFF
        (tmp_path / f"{stem}_inverse.{ext}").write_bytes(bytes(flipped))
    out = tmp_path / "endommagees.twproj"
    env = dict(ENV, TARNWICK_EXTRACT_TIMEOUT="120", TARNWICK_EXTRACT_MEMORY_MB="768")
    proc = subprocess.run([BIN, "scan", "--project", "E2E", "--input", str(tmp_path), "--output", str(out)],
                          env=env, capture_output=True, timeout=1800)
    assert proc.returncode == 0, proc.stderr.decode("utf-8", "replace")
    status = dict(rows(str(out), "SELECT display_name, scan_status FROM sources"))
    assert len(status) == 3 * len(names)
    stopped = rows(str(out), "SELECT s.display_name, e.message FROM scan_errors e "
                             "JOIN sources s ON s.id = e.source_id WHERE e.message LIKE '%depasse%' "
                             "OR e.message LIKE '%plafond memoire%'")
    assert stopped == []
    # The copies cut in half cannot be complete.
    assert all(status[n.rsplit(".", 1)[0] + "_coupe"] in ("failed", "partial") for n in names)


@pytest.fixture(scope="module")
def apps_project(tmp_path_factory):
    src = os.path.join(FIXTURES, "apps")
    work = tmp_path_factory.mktemp("apps")
    for name in os.listdir(src):
        shutil.copy(os.path.join(src, name), work / name)
    out = work / "apps.twproj"
    code, stdout, stderr = scan(work, out, timeout=1500)
    return code, stdout, stderr, str(out)


def test_apps_scan_fills_every_kind(apps_project):
    code, stdout, stderr, out = apps_project
    assert code == 0, stderr
    assert rows(out, "SELECT count(*) FROM sources")[0][0] == 8
    kinds = dict(rows(out, "SELECT kind, count(*) FROM objects GROUP BY kind"))
    for kind in ("table", "column", "query", "module", "form", "report", "macro"):
        assert kinds.get(kind, 0) > 0, kind
    edge_kinds = {r[0] for r in rows(out, "SELECT DISTINCT edge_kind FROM edges")}
    assert {"links_fk", "joins_on", "uses_table"} <= edge_kinds
    modules = rows(out, "SELECT content FROM objects WHERE kind='module'")
    assert any("Option Compare Database" in (c or "") for (c,) in modules)
    assert not any("\ufffd" in (c or "") for (c,) in modules)


def test_apps_then_lineage_and_detect(apps_project):
    out = apps_project[3]
    work = os.path.dirname(out)
    copy = os.path.join(work, "analysis.twproj")
    shutil.copy(out, copy)
    for args in (["lineage", copy], ["detect", copy]):
        proc = subprocess.run([BIN] + args, env=ENV, capture_output=True, timeout=600)
        assert proc.returncode == 0, proc.stderr.decode()
    assert rows(copy, "SELECT count(*) FROM object_io")[0][0] > 0
    assert rows(copy, "SELECT count(*) FROM findings")[0][0] > 0


EXPECTED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "northwind_expected.json")


def test_apps_totals_and_northwind_lineage_and_findings_are_pinned(apps_project):
    """The scan totals of the apps folder, and every lineage row and finding of one
    real application, as checked by hand once: a regression of the file reader or
    of the rules on real files shows here as a diff."""
    import json
    import re
    code, stdout, stderr, out = apps_project
    with open(EXPECTED, encoding="utf-8") as f:
        expected = json.load(f)
    recap = stdout.split("=== Récapitulatif ===")[1]
    totals = {m.group(1): int(m.group(2)) for m in re.finditer(r"^  (\w+)\s+: (\d+)$", recap, re.M)}
    assert totals == expected["apps_totals"]

    copy = os.path.join(os.path.dirname(out), "pinned.twproj")
    shutil.copy(out, copy)
    for args in (["lineage", "--quiet", copy], ["detect", "--quiet", copy]):
        proc = subprocess.run([BIN] + args, env=ENV, capture_output=True, timeout=600)
        assert proc.returncode == 0, proc.stderr.decode()
    source = "Northwind_ProblemsAndFixes"
    io = rows(copy, "SELECT o.kind, o.name, i.direction, i.mechanism, COALESCE(i.target, ''), i.confidence "
                    "FROM object_io i JOIN objects o ON o.id = i.object_id JOIN sources s ON s.id = o.source_id "
                    "WHERE s.display_name = ? ORDER BY o.kind, o.name, i.direction, i.mechanism, i.target", source)
    assert [list(r) for r in io] == expected["northwind_object_io"]
    findings = rows(copy, "SELECT f.detector, f.severity, f.object_kind, f.object_name, f.title FROM findings f "
                          "JOIN objects o ON o.id = f.object_id JOIN sources s ON s.id = o.source_id "
                          "WHERE s.display_name = ? ORDER BY f.detector, f.object_kind, f.object_name, f.title",
                    source)
    assert [list(r) for r in findings] == expected["northwind_findings"]


def mdb_prop(path, name, key):
    """A property of one catalogue object as mdbtools' mdb-prop prints it, or None."""
    proc = subprocess.run(["mdb-prop", path, name], capture_output=True, timeout=60)
    for line in proc.stdout.decode("utf-8", "replace").splitlines():
        k, sep, v = line.strip().partition(": ")
        if sep and k == key:
            return v
    return None


def test_start_up_forms_and_catalogue_counts_agree_with_mdbtools(apps_project):
    """The start-up form the orphan detector takes for an entry point is MSysDb's StartUpForm
    as mdbtools reads it; the catalogue counts are the MSysObjects rows of each type."""
    import json
    code, stdout, stderr, out = apps_project
    assert code == 0, stderr
    stored = {r[0]: json.loads(r[1]) for r in rows(
        out, "SELECT s.display_name, p.properties FROM source_properties p JOIN sources s ON s.id = p.source_id")}
    folder = os.path.join(FIXTURES, "apps")
    names = sorted(n for n in os.listdir(folder) if n.endswith(".accdb"))
    assert set(os.path.splitext(n)[0] for n in names) <= set(stored)
    with_form = 0
    for name in names:
        db = os.path.splitext(name)[0]
        expected = mdb_prop(os.path.join(folder, name), "MSysDb", "StartUpForm")
        assert stored[db].get("startup_form") == expected, db
        with_form += expected is not None
        export = subprocess.run(["mdb-export", os.path.join(folder, name), "MSysObjects"], capture_output=True,
                                timeout=60).stdout.decode("utf-8", "replace")
        import csv
        import io
        # Temporary objects (~TMPCLPMacro, ~sq_...) are not the application's own.
        types = [r.get("Type") for r in csv.DictReader(io.StringIO(export)) if not r.get("Name", "").startswith("~")]
        for kind, code_ in (("form", "-32768"), ("report", "-32764"), ("macro", "-32766"), ("module", "-32761")):
            assert stored[db]["catalog_counts"][kind] == types.count(code_), (db, kind)
    assert with_form >= 5


def test_event_properties_and_row_sources_are_stored_as_the_designs_hold_them(apps_project):
    """Through the extraction child and the project file: the event properties of a form, of its
    controls and of a report's sections, and a combo box's row source, as Access's property sheet
    shows them (each text is in the design's bytes; see tests/mdb/form_design_test.cpp)."""
    import json
    code, stdout, stderr, out = apps_project
    source = "Northwind_ProblemsAndFixes"

    def design(kind, name):
        (props, content), = rows(out, "SELECT o.properties, o.content FROM objects o JOIN sources s ON s.id = o.source_id "
                                      "WHERE s.display_name = ? AND o.kind = ? AND o.name = ?", source, kind, name)
        return json.loads(props), {c["name"]: c for c in json.loads(content)}

    props, _ = design("form", "Startup")
    assert props["events"] == {"OnOpen": "=OpenStartup()", "OnClose": "=HideStartupForm()"}
    assert list(props)[:3] == ["record_source", "controls_count", "events"]
    _, controls = design("form", "Main Switchboard")
    assert controls["Orders"]["events"] == {"OnClick": "=OpenForms(\"Orders\")"}
    assert "row_source" not in controls["Orders"]
    _, controls = design("form", "Orders")
    assert controls["CustomerID"]["row_source_type"] == "Table/Query"
    assert controls["CustomerID"]["row_source"].startswith("SELECT DISTINCT Customers.CustomerID, Customers.CompanyName FROM Customers")
    assert controls["CustomerID"]["events"] == {"BeforeUpdate": "[Event Procedure]", "AfterUpdate": "[Event Procedure]"}
    props, _ = design("report", "Sales Totals by Amount")
    assert "events" not in props
    assert props["sections"][0] == {"name": "PageHeader", "events": {"OnFormat": "Sales Totals by Amount.Hide Break",
                                                                     "OnPrint": "Sales Totals by Amount.New Page"}}
