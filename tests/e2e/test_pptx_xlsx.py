"""End-to-end: export-pptx (and --xlsx) on a project scanned from a real Access file.

The deck's XML is read back with zipfile, the workbook with openpyxl, and both
are opened by LibreOffice (converted to PDF) to show they open without repair;
the distribution slide is rendered to check that its chart draws bars.
"""
import os
import shutil
import sqlite3
import subprocess
import tempfile
import zipfile

import openpyxl
import pytest

BIN = os.environ.get("TARNWICK_BIN", "build/tarnwick")
FIXTURES = os.environ.get("TARNWICK_FIXTURES", "../shared/fixtures/access")
ENV = dict(os.environ, TARNWICK_NO_UPDATE_CHECK="1", TARNWICK_NO_BROWSER="1")
ENV.pop("TARNWICK_ACCESS_BACKEND", None)
ENV.pop("TARNWICK_HOME", None)


def run(*args, timeout=600):
    proc = subprocess.run([BIN, *map(str, args)], env=ENV, capture_output=True, timeout=timeout)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


def rows(db, sql):
    con = sqlite3.connect(db)
    try:
        return con.execute(sql).fetchall()
    finally:
        con.close()


@pytest.fixture(scope="module")
def project(tmp_path_factory):
    work = tmp_path_factory.mktemp("pptx")
    (work / "in").mkdir()
    shutil.copy(os.path.join(FIXTURES, "apps", "Reports.accdb"), work / "in" / "Reports.accdb")
    twproj = work / "proj" / "audit.twproj"
    code, out, err = run("scan", "--project", "Audit Ventes", "--input", work / "in", "--output", twproj)
    assert code == 0, err
    assert run("lineage", twproj, "--quiet")[0] == 0  # migrates and fills object_io
    assert run("detect", twproj, "--quiet")[0] == 0
    con = sqlite3.connect(twproj)
    con.execute("INSERT INTO object_processes (object_id, process_id, status) "
                "SELECT id, 1, 'accepted' FROM objects WHERE kind IN ('query', 'report')")
    con.execute("INSERT INTO object_descriptions (object_id, description) "
                "SELECT id, 'Etat de ' || name FROM objects WHERE kind = 'report'")
    con.commit()
    con.close()
    return twproj


@pytest.fixture(scope="module")
def exported(project):
    code, out, err = run("export-pptx", project, "--xlsx")
    assert code == 0, err
    deck = project.parent / "exports" / "pptx" / "synthese_audit_ventes.pptx"
    book = project.parent / "inventaire_audit_ventes.xlsx"
    return out, deck, book


def slide_parts(deck):
    z = zipfile.ZipFile(deck)
    names = sorted((n for n in z.namelist() if n.startswith("ppt/slides/slide") and n.endswith(".xml")),
                   key=lambda n: int(n[len("ppt/slides/slide"):-4]))
    return z, names


def test_command_writes_deck_and_workbook(project, exported):
    out, deck, book = exported
    processes = rows(project, "SELECT COUNT(*) FROM processes")[0][0]
    # Only the processes holding objects get a slide.
    shown = rows(project, "SELECT COUNT(DISTINCT process_id) FROM object_processes WHERE status = 'accepted'")[0][0]
    findings = rows(project, "SELECT COUNT(*) FROM findings")[0][0]
    assert findings > 0
    total = rows(project, "SELECT COUNT(*) FROM objects")[0][0]
    lines = out.splitlines()
    assert lines[0] == "[pptx] projet : Audit Ventes"
    assert lines[1] == f"[pptx] {total} objets, {processes} process, 1 sources"
    assert f"[pptx] {5 + shown} slides -> {deck.resolve()}" in lines
    assert lines[-1].startswith("[xlsx] 9 onglets, ") and lines[-1].endswith(f" -> {book.resolve()}")

    z, names = slide_parts(deck)
    assert len(names) == 5 + shown
    charts = [n for n in z.namelist() if n.startswith("ppt/charts/chart")]
    assert charts == ["ppt/charts/chart1.xml"]
    chart = z.read("ppt/charts/chart1.xml").decode()
    for kind, label in [("table", "Tables"), ("query", "Requêtes"), ("report", "États")]:
        n = rows(project, f"SELECT COUNT(*) FROM objects WHERE kind = '{kind}'")[0][0]
        if n:
            assert f"<c:v>{label}</c:v>" in chart and f"<c:v>{n}</c:v>" in chart
    assert "Alertes qualité détectées" in z.read(names[-2]).decode()

    wb = openpyxl.load_workbook(book)
    assert wb.sheetnames == ["Synthèse", "Tables", "Requêtes", "Formulaires", "États", "Macros", "VBA", "Alertes",
                             "Colonnes et usages"]
    for sheet, kind in [("Tables", "table"), ("Requêtes", "query"), ("États", "report"), ("VBA", "module")]:
        assert wb[sheet].max_row - 1 == rows(project, f"SELECT COUNT(*) FROM objects WHERE kind = '{kind}'")[0][0]
    # Column counts are the table's column objects, as numbers; module types in words.
    columns = dict(rows(project, "SELECT t.name, (SELECT COUNT(*) FROM objects c WHERE c.parent_id = t.id AND "
                                 "c.kind = 'column') FROM objects t WHERE t.kind = 'table'"))
    for r in wb["Tables"].iter_rows(min_row=2, values_only=True):
        assert r[3] == (columns[r[1]] or None) and (r[3] is None or isinstance(r[3], int))
    assert all(r[2] and not r[2].isdigit() for r in wb["VBA"].iter_rows(min_row=2, values_only=True))
    assert all(isinstance(r[3], int) for r in wb["VBA"].iter_rows(min_row=2, values_only=True))
    assert all(r[2].startswith("Etat de ") for r in wb["États"].iter_rows(min_row=2, values_only=True))
    # The summary: one row per source, its object total the sum of its kinds.
    summary = list(wb["Synthèse"].iter_rows(min_row=2, values_only=True))
    assert len(summary) == 1 and summary[0][7] == sum(summary[0][1:7])
    assert wb["Alertes"].max_row - 1 == findings


def test_columns_sheet_lists_the_users_column_io_gives_each_column(project, exported):
    _, _, book = exported
    sheet = list(openpyxl.load_workbook(book)["Colonnes et usages"].iter_rows(values_only=True))
    assert sheet[0] == ("Base", "Table", "Colonne", "Type", "Sortie", "Filtre", "Jointure", "Regroupement", "Tri",
                        "Écriture", "Lecteurs", "Statut")
    slot = {"output": 0, "filter": 1, "join": 2, "group": 3, "order": 4, "update": 5, "insert": 5}
    users = {}  # (table, column) -> six sets of object names, from column_io as stored
    for table, column, name, role in rows(project, """SELECT lower(replace(replace(c.source_object, '[', ''), ']', '')),
                                                        lower(c.source_column), o.name, c.role
                                                      FROM column_io c JOIN objects o ON o.id = c.object_id
                                                      WHERE c.source_object IS NOT NULL"""):
        users.setdefault((table, column), [set() for _ in range(6)])[slot[role]].add(name)
    expected = []
    for base, table, column, kind in rows(project, """SELECT s.display_name, t.name, c.name, json_extract(c.properties, '$.type')
                                                      FROM objects t JOIN objects c ON c.parent_id = t.id AND c.kind = 'column'
                                                      JOIN sources s ON s.id = t.source_id WHERE t.kind = 'table'"""):
        roles = [set() for _ in range(6)]
        for key in [(table.lower(), column.lower()), (table.lower(), "*")]:
            for r, names in enumerate(users.get(key, [set()] * 6)):
                roles[r] |= names
        readers = len(set().union(*roles[:5]))
        status = "lue" if readers else "écrite, non lue" if roles[5] else "non lue"
        expected.append((base, table, column, kind or None, *[", ".join(sorted(r)) or None for r in roles], readers,
                         status))
    assert sorted(sheet[1:]) == sorted(expected)
    # Every column of this fixture is read: AddressTypes only by the row source of rptComboBox's combo box
    # (unread columns are in the workbook's own test).
    assert {r[11] for r in sheet[1:]} == {"lue"}
    assert {r[4] for r in sheet[1:] if r[1] == "AddressTypes"} == {"rptComboBox"}
    assert all(isinstance(r[10], int) for r in sheet[1:])


def test_output_dir_takes_both_files_and_quiet_prints_nothing(project, tmp_path):
    code, out, err = run("export-pptx", project, "--output-dir", tmp_path / "out", "--quiet", "--xlsx")
    assert (code, out, err) == (0, "", "")
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == [
        "inventaire_audit_ventes.xlsx", "synthese_audit_ventes.pptx"]


def test_assessed_project_opens_with_verdict_and_roadmap(project, tmp_path):
    """With an assessment the deck's first content slides are the verdict and the roadmap; no shape of any
    slide leaves it."""
    import re
    assessed = tmp_path / "assessed.twproj"
    shutil.copy(project, assessed)
    assert run("assess", assessed, "--target", "postgresql", "--quiet")[0] == 0
    code, out, err = run("export-pptx", assessed, "--output-dir", tmp_path / "out", "--quiet")
    assert code == 0, err
    z, names = slide_parts(tmp_path / "out" / "synthese_audit_ventes.pptx")
    verdict, roadmap = z.read(names[1]).decode(), z.read(names[2]).decode()
    assert "<a:t>Verdict</a:t>" in verdict and "Cible PostgreSQL : " in verdict and " jours-homme pour 1 applications" in verdict
    assert "<a:t>Feuille de route</a:t>" in roadmap and "Vague " in roadmap
    for name in names:
        xml = z.read(name).decode()
        for x, y, cx, cy in re.findall(r'<a:off x="(-?\d+)" y="(-?\d+)"/><a:ext cx="(\d+)" cy="(\d+)"/>', xml):
            assert 0 <= int(x) and 0 <= int(y), name
            assert int(x) + int(cx) <= 9144000 and int(y) + int(cy) <= 5143500, name


def test_statuses(tmp_path):
    code, out, err = run("export-pptx", tmp_path / "absent.twproj")
    assert code == 2 and err.startswith("ERREUR : .twproj introuvable : ")
    code, out, err = run("export-pptx")
    assert code == 2 and "tarnwick-export-pptx" in err
    code, out, err = run("export-pptx", "--help")
    assert code == 0 and "--xlsx" in out
    broken = tmp_path / "broken.twproj"
    broken.write_bytes(b"not a database at all" * 100)
    code, out, err = run("export-pptx", broken, "--xlsx", "--quiet")
    assert code == 3
    assert "ERREUR PPTX : " in err and "ERREUR XLSX : " in err
    assert not list(tmp_path.glob("**/*.pptx")) and not list(tmp_path.glob("**/*.xlsx"))


def cobalt_pixels(ppm):
    """Pixels of the chart's bar colour (#0A2463) in the upper 85% of a binary PPM (the footer bar excluded)."""
    data = ppm
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:]
    count = 0
    for y in range(int(height * 0.85)):
        row = pixels[y * width * 3:(y + 1) * width * 3]
        for x in range(0, width * 3, 3):
            r, g, b = row[x], row[x + 1], row[x + 2]
            if abs(r - 0x0A) < 12 and abs(g - 0x24) < 12 and abs(b - 0x63) < 12:
                count += 1
    return count


@pytest.mark.skipif(not shutil.which("libreoffice") or not shutil.which("pdftoppm"),
                    reason="LibreOffice and poppler render the reports")
def test_libreoffice_opens_both_files_and_draws_the_chart(exported, tmp_path):
    _, deck, book = exported
    profile = tempfile.mkdtemp(prefix="tw_lo_profile_")
    try:
        proc = subprocess.run(["libreoffice", "--headless", f"-env:UserInstallation=file://{profile}",
                               "--convert-to", "pdf", "--outdir", str(tmp_path), str(deck), str(book)],
                              capture_output=True, timeout=600)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    deck_pdf, book_pdf = tmp_path / (deck.stem + ".pdf"), tmp_path / (book.stem + ".pdf")
    assert deck_pdf.exists() and book_pdf.exists(), proc.stderr.decode("utf-8", "replace")
    info = subprocess.run(["pdfinfo", str(deck_pdf)], capture_output=True, text=True).stdout
    pages = int(next(l.split()[-1] for l in info.splitlines() if l.startswith("Pages:")))
    assert pages == len(slide_parts(deck)[1])
    # The distribution slide (third) shows its bars; the overview (second) has no cobalt area.
    ppm = {}
    for page in (2, 3):
        subprocess.run(["pdftoppm", "-r", "30", "-f", str(page), "-l", str(page), str(deck_pdf),
                        str(tmp_path / f"p{page}")], check=True)
        name = next(p for p in tmp_path.iterdir() if p.name.startswith(f"p{page}") and p.suffix == ".ppm")
        ppm[page] = cobalt_pixels(name.read_bytes())
    assert ppm[3] > 1000 and ppm[3] > 10 * (ppm[2] + 1)
