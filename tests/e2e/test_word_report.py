"""End-to-end: `tarnwick export-word` writes the audit report; python-docx reads it back.

Projects are built with plain SQL on the base schema shipped beside the binary,
migrated by the binary itself, so each test states exactly what the report sees.
"""
import json
import math
import os
import re
import zipfile
import shutil
import sqlite3
import struct
import subprocess
import zlib

import pytest

docx = pytest.importorskip("docx")
from docx.oxml.ns import qn  # noqa: E402

BIN = os.environ.get("TARNWICK_BIN", "build/tarnwick")
ENV = dict(os.environ, TARNWICK_NO_UPDATE_CHECK="1", TARNWICK_NO_BROWSER="1")

FINDINGS_SQL = """CREATE TABLE IF NOT EXISTS findings (
  id INTEGER PRIMARY KEY AUTOINCREMENT, detector TEXT NOT NULL, severity TEXT NOT NULL DEFAULT 'info',
  object_id INTEGER, object_name TEXT, object_kind TEXT, title TEXT NOT NULL, detail TEXT,
  related_ids TEXT, created_at TEXT DEFAULT (datetime('now')))"""


def run(*args, timeout=300):
    proc = subprocess.run([BIN, *map(str, args)], env=ENV, capture_output=True, timeout=timeout)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


class Project:
    """A project file filled by SQL: base schema, then the binary's migration."""

    def __init__(self, folder, name="Projet Test", client="ACME", migrate=True):
        self.path = str(folder / "projet.twproj")
        schema = os.path.join(os.path.dirname(os.path.abspath(BIN)), "schema.sql")
        con = sqlite3.connect(self.path)
        with open(schema, encoding="utf-8") as f:
            con.executescript(f.read())
        con.execute("INSERT INTO project (id, name, client, created_at, tarnwick_version) "
                    "VALUES (1, ?, ?, '2026-03-01T14:05:09+00:00', '0.0.2')", (name, client))
        con.commit()
        con.close()
        if migrate:
            code, out, err = run("lineage", self.path)  # migrates; finds nothing on an empty project
            assert code == 0, err
            self.sql("DELETE FROM processes")
            self.sql("DELETE FROM object_io")

    def sql(self, statement, *args):
        con = sqlite3.connect(self.path)
        try:
            cur = con.execute(statement, args)
            con.commit()
            return cur.lastrowid
        finally:
            con.close()

    def source(self, name):
        return self.sql("INSERT INTO sources (display_name, original_path, size_bytes, scanned_at, schema_time_s, "
                        "com_time_s, scan_status) VALUES (?, ?, 0, '2026-03-01T14:05:09+00:00', 0.0, 0.0, 'ok')",
                        name, name + ".accdb")

    def obj(self, source, kind, name, properties=None, content=None, parent=None):
        return self.sql("INSERT INTO objects (source_id, kind, name, normalized_name, parent_id, properties, content) "
                        "VALUES (?, ?, ?, lower(?), ?, ?, ?)", source, kind, name, name, parent, properties, content)

    def process(self, name, color=None, description=None, order=0, pid=None):
        return self.sql("INSERT INTO processes (id, name, description, color, display_order) VALUES (?, ?, ?, ?, ?)",
                        pid, name, description, color, order)

    def link(self, obj, proc, status="accepted", confidence=1.0):
        self.sql("INSERT INTO object_processes (object_id, process_id, source, confidence, status) "
                 "VALUES (?, ?, 'ai', ?, ?)", obj, proc, confidence, status)

    def io(self, obj, direction, mechanism, target, evidence=""):
        self.sql("INSERT INTO object_io (object_id, direction, mechanism, target, evidence) VALUES (?, ?, ?, ?, ?)",
                 obj, direction, mechanism, target, evidence)

    def describe(self, obj, text):
        self.sql("INSERT INTO object_descriptions (object_id, description, model) VALUES (?, ?, 'm')", obj, text)

    def analysis(self, proc, inputs=None, outputs=None, rules=None, flow=None, model="gpt-test"):
        self.sql("INSERT INTO process_analysis (process_id, inputs_md, outputs_md, rules_md, flow_md, model, "
                 "generated_at) VALUES (?, ?, ?, ?, ?, ?, '2026-03-02 10:00:00')",
                 proc, inputs, outputs, rules, flow, model)

    def finding(self, detector, severity, title, detail="", created_at="2026-03-01 10:00:00", obj=None):
        self.sql(FINDINGS_SQL)
        self.sql("INSERT INTO findings (detector, severity, object_id, title, detail, related_ids, created_at) "
                 "VALUES (?, ?, ?, ?, ?, '', ?)", detector, severity, obj, title, detail, created_at)


def export(project, *extra):
    out = os.path.join(os.path.dirname(project.path), "out")
    code, stdout, stderr = run("export-word", project.path, "--output-dir", out, *extra)
    assert code == 0, stderr
    files = sorted(f for f in os.listdir(out) if f.endswith(".docx"))
    return out, files, stdout


def blocks(document):
    """Body paragraphs and tables in document order."""
    out = []
    for child in document.element.body.iterchildren():
        if child.tag == qn("w:p"):
            out.append(docx.text.paragraph.Paragraph(child, document))
        elif child.tag == qn("w:tbl"):
            out.append(docx.table.Table(child, document))
    return out


def is_page_break(block):
    return isinstance(block, docx.text.paragraph.Paragraph) and \
        block._p.find(".//" + qn("w:br")) is not None and \
        block._p.find(".//" + qn("w:br")).get(qn("w:type")) == "page"


def fill(cell):
    shd = cell._tc.tcPr.find(qn("w:shd")) if cell._tc.tcPr is not None else None
    return None if shd is None else shd.get(qn("w:fill"))


def headings(document, level):
    return [p.text for p in document.paragraphs if p.style.name == "Heading %d" % level]


def para_after(document, text):
    """The paragraph after the first one with `text`, entries of the table of contents left out."""
    ps = document.paragraphs
    for i, p in enumerate(ps):
        if p.text == text and not p.style.name.lower().startswith("toc"):
            return ps[i + 1]
    raise AssertionError("paragraphe absent : " + text)


def png(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + b"\xff\x80\x00" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


@pytest.fixture
def full_project(tmp_path):
    """Three sources, two processes with objects (one with an AI synthesis), findings, orphans."""
    p = Project(tmp_path, name="Étude / Clients")
    s1, s2, s3 = p.source("Compta"), p.source("Ventes"), p.source("Stock")
    clients = p.obj(s1, "table", "Clients", '{"link_type": "local", "linked": false, "row_count": 120}')
    p.obj(s1, "column", "Nom", parent=clients)
    cmd = p.obj(s2, "table", "Commandes", '{"link_type": "local", "linked": false, "row_count": 30}')
    p.obj(s3, "table", "Lien", '{"link_type": "linked_odbc", "linked": true}')
    q = p.obj(s1, "query", "qClients", content="SELECT * FROM Clients")
    producers = [p.obj(s1, "query", "qMaj%d" % i, content="") for i in range(7)]
    frm = p.obj(s1, "form", "frmClients", '{"record_source": "Clients", "controls_count": 12}',
                '[{"name": "sfrm SousForm_Commandes", "type": 112, "source": ""}]')
    sub = p.obj(s1, "form", "sfrm SousForm_Commandes", '{"record_source": "", "controls_count": 0}', "[]")
    rpt = p.obj(s2, "report", "SousEtat_Ventes")
    rpt2 = p.obj(s2, "report", "rptSousEtat_Ventes")
    # 101 lines: CR LF endings and a last line without its line feed.
    mod = p.obj(s1, "module", "Form_frmClients", '{"lines": 2, "vbe_type": 100}',
                "Sub a()\r\nEnd Sub\r\n" * 50 + "' fin")
    mac = p.obj(s1, "macro", "mcrExport", content="")

    ventes = p.process("Ventes & Marges", "#12AB34", "Cycle de vente", order=1)
    compta = p.process("Comptabilite", "bad", order=2)
    p.process("Vide", order=3)
    pending = p.process("En attente", order=4)
    for o in [clients, q, frm, sub, rpt, rpt2, mod, mac] + producers:
        p.link(o, ventes, confidence=0.999)
    p.link(cmd, compta, confidence=0.5)
    p.link(cmd, pending, status="pending")
    p.link(clients, pending, status="rejected")

    p.io(q, "input", "sql_read", "[Clients]")
    p.io(q, "input", "sql_read", "Commandes")
    p.io(q, "output", "sql_insert", "Archive")
    for o in producers:
        p.io(o, "output", "sql_update", "clients")
    p.io(frm, "input", "user_form", "CLIENTS")
    p.describe(clients, "Referentiel des clients")
    p.describe(mod, "Code du formulaire client")
    p.describe(mac, "M" * 130)
    p.analysis(ventes, inputs="Intro\nsuite\n\n- a\n1) b\n## T", outputs=None, rules="", flow="1. Saisie\n2. Envoi")

    p.finding("dead_vba", "info", "VBA non appele : x", "", "2026-03-01 10:00:00")
    p.finding("dead_vba", "warning", "Module douteux", "Detail W", "2026-03-01 09:00:00")
    p.finding("broken_query", "error", "Requete cassee", "Table absente", "2026-03-01 10:00:00")
    for i in range(3):
        p.finding("dead_vba", "info", "VBA non appele : y%d" % i, "", "2026-02-0%d 10:00:00" % (1 + i))
    p.finding("", "bizarre", "", "")
    return p


def test_report_sections_texts_and_styles(full_project):
    out, files, stdout = export(full_project)
    assert files == ["rapport_audit_etude_clients.docx"]
    assert "[export] Projet : Étude / Clients" in stdout
    assert "[export] Client : ACME" in stdout
    assert "[export] Dossier de sortie : " + out in stdout
    assert "  + rapport_audit_etude_clients.docx (" in stdout
    d = docx.Document(os.path.join(out, files[0]))

    # Frame: margins, footer, styles defined under their Word names.
    section = d.sections[0]
    assert round(section.left_margin.cm, 2) == round(section.top_margin.cm, 2) == 2.0
    footer = section.footer.paragraphs[0]
    assert footer.text == "Tarnwick AI - Brackenfield Consulting | Projet Étude / Clients"
    assert footer.runs[0].font.size.pt == 8
    # Page numbers on a second footer line, as fields Word and LibreOffice compute.
    numbers = section.footer.paragraphs[1]._p
    assert [f.get(qn("w:instr")) for f in numbers.iter(qn("w:fldSimple"))] == [" PAGE ", " NUMPAGES "]
    # Every grid that can run over a page repeats its header row.
    grids = [t for t in d.tables if t.style is not None and t.style.name == "Light Grid Accent 1"]
    assert grids
    for t in grids:
        first, *rest = t._tbl.findall(qn("w:tr"))
        assert first.find(qn("w:trPr")) is not None and first.find(qn("w:trPr")).find(qn("w:tblHeader")) is not None
        assert all(r.find(qn("w:trPr")) is None for r in rest)
    names = {s.name for s in d.styles}
    assert {"Normal", "Heading 1", "Heading 2", "Heading 3", "List Bullet", "List Number",
            "Light List Accent 1", "Light Grid Accent 1"} <= names
    assert d.styles["Normal"].font.name == "Calibri" and d.styles["Normal"].font.size.pt == 11

    # Sections in order.
    assert headings(d, 1) == ["Verdict", "Sommaire exécutif", "Inventaire global", "Détail par process",
                              "Alertes qualité", "Fiches application", "Recommandations", "Annexes"]
    # A table of contents field after the cover, its entries the Heading 1 texts until Word recomputes it.
    body = d.element.body
    assert [i.text for i in body.iter(qn("w:instrText"))] == [' TOC \\o "1-1" \\h \\z \\u ']
    assert [p.text for p in d.paragraphs if p.style.name == "toc 1"] == headings(d, 1)
    # Without an assessment the verdict says so.
    assert para_after(d, "Verdict").text.startswith("Le parc compte 3 applications Access, 17 objets et 101 lignes")

    # Cover.
    title = d.paragraphs[0]
    assert title.text == "Rapport d'Audit Tarnwick AI"
    assert title.runs[0].bold and title.runs[0].font.size.pt == 26
    assert str(title.runs[0].font.color.rgb) == "0A2463"
    cover = d.tables[0]
    assert cover.style.name == "Light List Accent 1"
    assert [c.text for c in cover.column_cells(0)] == ["Projet", "Client", "Date d'édition"]
    assert [c.text for c in cover.column_cells(1)][:2] == ["Étude / Clients", "ACME"]
    assert all(c.paragraphs[0].runs[0].bold for c in cover.column_cells(0))

    # Executive summary: six listed kinds only (the column is not counted).
    summary = para_after(d, "Sommaire exécutif")
    assert summary.text == (
        "Le projet comporte 3 base(s) de données avec 17 objet(s) Access (y.c. 3 table(s), 8 requête(s), "
        "2 formulaire(s), 1 module(s) VBA). Total 150 ligne(s) de données. 101 ligne(s) de VBA.")

    # Inventory: header shaded cobalt, second source row #F5F5F5 only.
    inv = d.tables[1]
    assert inv.style.name == "Light Grid Accent 1"
    assert [c.text for c in inv.rows[0].cells] == ["Base", "Tables", "Requêtes", "Formulaires", "États", "Macros",
                                                   "Modules", "Total"]
    assert {fill(c) for c in inv.rows[0].cells} == {"0A2463"}
    assert all(c.paragraphs[0].runs[0].bold for c in inv.rows[0].cells)
    assert [r.cells[0].text for r in inv.rows[1:]] == ["Compta", "Stock", "Ventes"]
    # The total is the sum of the row.
    assert [c.text for c in inv.rows[1].cells] == ["Compta", "1", "8", "2", "0", "1", "1", "13"]
    assert [c.text for c in inv.rows[3].cells] == ["Ventes", "1", "0", "0", "2", "0", "0", "3"]
    assert [fill(inv.rows[i].cells[0]) for i in (1, 2, 3)] == [None, "F5F5F5", None]


def test_process_detail_and_object_blocks(full_project):
    out, files, _ = export(full_project)
    d = docx.Document(os.path.join(out, files[0]))
    texts = [p.text for p in d.paragraphs]

    # Processes with accepted objects only, in display order.
    assert headings(d, 2)[:2] == ["Ventes & Marges", "Comptabilite"]
    assert "Vide" not in headings(d, 2) and "En attente" not in headings(d, 2)
    assert "Ce process regroupe 1 objet(s) : 1 tables." in texts
    assert "Ce process regroupe 15 objet(s) : 1 tables, 8 requêtes, 2 formulaires, 2 états, 1 macros, " \
           "1 modules VBA." in texts

    # AI synthesis: the six-line markdown case, the empty rules text, headings left out without analysis.
    i = texts.index("Entrées métier (couche 2 IA)")
    rendered = d.paragraphs[i + 1:i + 5]
    assert [(p.text, p.style.name) for p in rendered] == [
        ("Intro suite", "Normal"), ("a", "List Bullet"), ("b", "List Number"), ("T", "Normal")]
    assert rendered[3].runs[0].bold
    assert para_after(d, "Sorties métier (couche 2 IA)").text == "(aucune information)"
    assert para_after(d, "Règles métier (couche 2 IA)").runs[0].italic
    assert headings(d, 3).count("Entrées métier (couche 2 IA)") == 1

    # Table entry: base and truncated confidence, description, lineage with "[Clients]" and "clients" matched.
    entry = next(p for p in d.paragraphs if p.text.startswith("Clients   "))
    assert entry.text == "Clients   Compta   -   99%"
    assert entry.runs[0].bold and entry.runs[0].font.size.pt == 11
    assert str(entry.runs[1].font.color.rgb) == "666666"
    assert para_after(d, entry.text).text == "    Referentiel des clients"
    feeds = next(p for p in d.paragraphs if p.text.startswith("    Alimentée par : "))
    assert feeds.text.endswith(" et 1 autres")
    assert feeds.text.count("(query, UPDATE (mise à jour en base))") == 6
    assert str(feeds.runs[0].font.color.rgb) == "478C3E"
    reads = next(p for p in d.paragraphs if p.text.startswith("    Lue par : "))
    assert reads.text == ("    Lue par : frmClients (form, Saisie utilisateur via formulaire), "
                          "qClients (query, Lecture SQL (SELECT FROM))")
    assert "    Tables lues : Commandes, [Clients]" in texts
    assert "    Tables alimentées : Archive" in texts

    # Forms and reports: rank, parent, properties, code module; the Comptabilite table is 50%.
    assert "frmClients   [Formulaire principal]   Compta" in texts
    assert "sfrm SousForm_Commandes   [Sous-formulaire]   Compta" in texts
    assert "    Parent : frmClients" in texts
    assert "    Source de données : Clients | 12 contrôles" in texts
    assert "    Script VBA : Form_frmClients (905 cars)" in texts
    assert "    \u2192 Code du formulaire client" in texts
    assert "SousEtat_Ventes   [Sous-état]   Ventes" in texts
    assert "rptSousEtat_Ventes   [État principal]   Ventes" in texts
    assert "Commandes   Ventes   -   50%" in texts

    # Grid layout of macros and modules: header shading, description cut at 120 characters.
    grids = [t for t in d.tables if t.rows[0].cells[0].text == "Nom" and len(t.columns) == 4]
    assert len(grids) == 2
    assert {fill(c) for c in grids[0].rows[0].cells} == {"CCCCCC"}
    macro_row = [c.text for c in grids[0].rows[1].cells]
    assert macro_row == ["mcrExport", "Compta", "99%", "M" * 120 + "..."]


def test_alerts_recommendations_and_annexes(full_project):
    out, files, _ = export(full_project)
    d = docx.Document(os.path.join(out, files[0]))
    seq = blocks(d)
    def heading_at(text):
        return next(i for i, b in enumerate(seq) if getattr(b, "text", None) == text and
                    b.style.name.startswith("Heading"))
    start, end = heading_at("Alertes qualité"), heading_at("Fiches application")
    section = seq[start + 1:end]

    # A summary by category, then at most three examples each, the most severe first.
    summary, *cards = [b for b in section if isinstance(b, docx.table.Table)]
    assert [[c.text for c in r.cells] for r in summary.rows] == [
        ["Catégorie", "Alertes", "Erreurs", "Avertissements", "Informations"],
        ["Inconnu", "1", "0", "0", "1"], ["Requête cassée", "1", "1", "0", "0"],
        ["Code VBA non appelé", "5", "0", "1", "4"]]
    assert section[0].text.startswith("7 alertes : 1 erreurs, 1 avertissements, 5 informations.")
    # Detectors in byte order of their codes ("Inconnu" for the empty one), shown by their labels.
    order = [b.text for b in section if isinstance(b, docx.text.paragraph.Paragraph) and b.style.name == "Heading 2"]
    assert order == ["Inconnu", "Requête cassée", "Code VBA non appelé"]
    assert [(c.rows[0].cells[0].text, fill(c.rows[0].cells[0]), c.rows[0].cells[1].text) for c in cards] == [
        ("Info", "0066CC", "(sans titre)"), ("Erreur", "CC0000", "Requête cassée"),
        ("Attention", "FF9900", "Module douteux"), ("Info", "0066CC", "VBA non appelé : x"),
        ("Info", "0066CC", "VBA non appelé : y2")]  # newest first within a severity
    assert section[-2].text == "et 2 autres"
    card = cards[1]
    assert card.style is None or card.style.name == "Normal Table"
    assert card._tbl.tblPr.find(qn("w:tblLayout")).get(qn("w:type")) == "fixed"
    assert card.rows[1]._tr.tc_lst[0].tcPr.find(qn("w:gridSpan")).get(qn("w:val")) == "2"
    assert round(card.rows[0].cells[0].width.cm, 1) == 2.2
    assert card.rows[1].cells[0].text == "Table absente"
    assert cards[0].rows[1].cells[0].paragraphs[0].runs[0].italic  # "(aucun détail)"
    badge = card.rows[0].cells[0].paragraphs[0]
    assert badge.alignment == 1 and badge.runs[0].bold and str(badge.runs[0].font.color.rgb) == "FFFFFF"

    # Recommendations: only the orphan rule fires (2 sql_read inputs for 3 tables, 101 VBA lines, 1 module);
    # the column is no orphan of its own.
    recs = [b.text for b in seq[heading_at("Recommandations"):]
            if isinstance(b, docx.text.paragraph.Paragraph) and b.style.name == "Heading 2"]
    assert recs[:recs.index("Erreurs de scan")] == ["Objets orphelins"]
    texts = [p.text for p in d.paragraphs]
    assert "Identifier et nettoyer 1 objet(s) qui n'est/ne sont rattaché(s) à aucun process. " \
           "Supprimer ou reclasser selon pertinence." in texts

    # Annexes: the error finding and its detail as a bullet; orphans table ordered by kind then name.
    assert "[Requête cassée] Requête cassée" in texts
    assert para_after(d, "[Requête cassée] Requête cassée").style.name == "List Bullet"
    orphans = d.tables[-1]
    assert {fill(c) for c in orphans.rows[0].cells} == {"FFCCCC"}
    assert [[c.text for c in r.cells] for r in orphans.rows[1:]] == [["Lien", "table", "Stock"]]
    assert is_page_break(seq[-1])


@pytest.mark.parametrize("case", ["empty", "no_findings_table", "tiny_vba", "punctuation_name"])
def test_report_edge_cases(tmp_path, case):
    p = Project(tmp_path, name="?!/" if case == "punctuation_name" else "Projet")
    if case == "tiny_vba":
        s = p.source("Base")
        p.obj(s, "module", "m", content="")
        p.obj(s, "table", "Liee", '{"link_type": "linked_odbc", "linked": true}')
    out, files, _ = export(p)
    assert files == ["rapport_audit_process.docx" if case == "punctuation_name" else "rapport_audit_projet.docx"]
    d = docx.Document(os.path.join(out, files[0]))
    texts = [p.text for p in d.paragraphs]
    summary = para_after(d, "Sommaire exécutif").text
    if case == "tiny_vba":
        assert summary.endswith("module(s) VBA). ")  # neither rows nor VBA sentence
        return
    assert summary.startswith("Le projet comporte 0 base(s) de données avec 0 objet(s)")
    # No source: the italic line, then the process heading on the same page.
    seq = blocks(d)
    i = next(k for k, b in enumerate(seq) if getattr(b, "text", None) == "Aucune source de données configurée.")
    assert seq[i].runs[0].italic
    assert seq[i + 1].text == "Détail par process"
    assert "Aucun process avec objets attachés." in texts
    assert "Aucune alerte détectée." in texts
    assert "Aucune erreur de scan enregistrée." in texts
    assert "Aucune recommandation spécifique à ce stade." in texts
    assert "Aucun objet orphelin détecté." in texts


@pytest.mark.parametrize("logo, pictures", [("missing", 0), ("text", 0), ("png", 1)])
def test_cover_logo(tmp_path, logo, pictures):
    p = Project(tmp_path)
    path = tmp_path / "logo.png"
    if logo == "text":
        path.write_text("pas une image")
    elif logo == "png":
        path.write_bytes(png(40, 20))
    out, files, _ = export(p, "--logo", path)
    d = docx.Document(os.path.join(out, files[0]))
    assert len(d.inline_shapes) == pictures
    if pictures:
        assert round(d.inline_shapes[0].width.cm, 2) == 5.0
        assert round(d.inline_shapes[0].height.cm, 2) == 2.5
        assert d.paragraphs[2].text == "Rapport d'Audit Tarnwick AI"


def test_command_errors(tmp_path):
    code, out, err = run("export-word", tmp_path / "absent.twproj")
    assert code == 2
    assert err.strip() == "ERREUR : .twproj introuvable : " + str(tmp_path / "absent.twproj")

    code, out, err = run("export-word")
    assert code == 2 and "tarnwick-export-word" in err

    code, out, err = run("export-word", tmp_path / "x.twproj", "--process", "abc")
    assert code == 2

    # A project that was only scanned has no process tables: the report fails as a whole and
    # says what to run first.
    p = Project(tmp_path, migrate=False)
    target = tmp_path / "out"
    for extra in ([], ["--dossiers"]):
        code, out, err = run("export-word", p.path, "--output-dir", target, "--quiet", *extra)
        assert code == 3
        assert err.strip() == ("ERREUR : le projet n'a pas encore ete analyse (table processes absente). "
                               f"Lancez d'abord : tarnwick lineage \"{p.path}\" (ou l'assistant), puis l'export.")
        assert "no such table" not in err
        assert out == ""
        assert not target.exists() or os.listdir(target) == []


def test_quiet_and_default_folder(tmp_path):
    p = Project(tmp_path)
    code, out, err = run("export-word", p.path, "--quiet")
    assert code == 0 and out == "" and err == ""
    assert os.listdir(tmp_path / "exports" / "word") == ["rapport_audit_projet_test.docx"]


def test_documents_open_in_libreoffice(full_project, tmp_path):
    """Every document converts to PDF without a repair: report and dossiers, in one LibreOffice run."""
    office = shutil.which("libreoffice") or shutil.which("soffice")
    if not office or not shutil.which("pdfinfo"):
        pytest.skip("LibreOffice ou poppler absent")
    out, files, _ = export(full_project)
    code, _, err = run("export-word", full_project.path, "--output-dir", out, "--dossiers", "--quiet")
    assert code == 0, err
    files = sorted(f for f in os.listdir(out) if f.endswith(".docx"))
    assert len(files) == 3
    pdf_dir = tmp_path / "pdf"
    profile = tmp_path / "lo_profile"
    proc = subprocess.run([office, "--headless", "-env:UserInstallation=" + profile.as_uri(), "--convert-to", "pdf",
                           "--outdir", str(pdf_dir), *[os.path.join(out, f) for f in files]],
                          capture_output=True, timeout=600)
    assert proc.returncode == 0, proc.stderr
    for f in files:
        pdf = pdf_dir / (f[:-5] + ".pdf")
        assert pdf.exists(), f
        info = subprocess.run(["pdfinfo", str(pdf)], capture_output=True, text=True).stdout
        pages = int(next(line.split()[-1] for line in info.splitlines() if line.startswith("Pages:")))
        assert pages >= 2, f


def test_verdict_with_an_assessment(full_project):
    """With a stored assessment the verdict gives a range in person-days, a decision per database and a
    native chart whose data Word can open (an embedded workbook)."""
    code, _, err = run("assess", full_project.path, "--target", "postgresql", "--quiet")
    assert code == 0, err
    out, files, _ = export(full_project)
    path = os.path.join(out, files[0])
    d = docx.Document(path)
    lead = para_after(d, "Verdict").text
    assert lead.startswith("Pour une cible PostgreSQL, la migration des 3 applications est estimée entre ")
    assert " jours-homme (" in lead
    table = next(t for t in d.tables if t.rows[0].cells[0].text == "Application")
    assert [c.text for c in table.rows[0].cells] == ["Application", "Décision", "Raisons", "Jours-homme",
                                                      "Bloquants", "Note"]
    decisions = {r.cells[0].text: r.cells[1].text for r in table.rows[1:]}
    assert set(decisions) == {"Compta", "Ventes", "Stock"}
    assert set(decisions.values()) <= {"migrer", "réécrire", "retirer"}
    for r in table.rows[1:]:
        low, high = map(int, r.cells[3].text.split(" à "))
        assert low <= high

    # The roadmap: waves holding every database not retired, once each, and their chart.
    assert headings(d, 1)[:2] == ["Verdict", "Feuille de route"]
    waves = next(t for t in d.tables if t.rows[0].cells[0].text == "Vague")
    in_waves = [n.strip().replace("\u200b", "") for r in waves.rows[1:] for n in r.cells[2].text.split(",")]
    assert sorted(in_waves) == sorted(n for n, v in decisions.items() if v != "retirer")

    # One fact sheet per database, with its effort and proposed decision.
    sheets = [t for t in d.tables if t.rows[0].cells[0].text == "Indicateur"]
    assert len(sheets) == 3
    compta = {r.cells[0].text: r.cells[1].text.replace("\u200b", "") for r in sheets[0].rows}
    assert compta["Fichier"] == "Compta.accdb" and compta["Format"] == ".accdb" and compta["Relevé"] == "complet"
    assert compta["Lignes de VBA"] == "101" and compta["Lignes de données"] == "120"
    assert compta["Décision proposée"].split(" (")[0] == decisions["Compta"]
    assert compta["Effort (PostgreSQL)"].endswith(" h)")
    stock = {r.cells[0].text: r.cells[1].text for r in sheets[1].rows}
    assert stock["Tables liées"] == "1 Liée (ODBC)"

    z = zipfile.ZipFile(path)
    assert {"word/charts/chart1.xml", "word/charts/chart2.xml"} <= set(z.namelist())
    chart = z.read("word/charts/chart1.xml").decode()
    assert "<c:v>Jours-homme (estimation basse)</c:v>" in chart
    rels = z.read("word/charts/_rels/chart1.xml.rels").decode()
    assert "../embeddings/Microsoft_Excel_Sheet1.xlsx" in rels or "/word/embeddings/Microsoft_Excel_Sheet1.xlsx" in rels
    assert "word/embeddings/Microsoft_Excel_Sheet1.xlsx" in z.namelist()
    assert "drawingml.chart+xml" in z.read("[Content_Types].xml").decode()
    assert 'relationships/chart"' in z.read("word/_rels/document.xml.rels").decode()


FIXTURES = os.environ.get("TARNWICK_FIXTURES", "../shared/fixtures/access")


def test_verdict_and_roadmap_per_application_family(tmp_path):
    """With the estate's results, one verdict line per family: its master's name with its members named,
    the estate's disposition and reasons, the hours of every member as the assessment priced them; the fact
    sheets tell each database's family; the roadmap places families, and the deck's verdict counts them."""
    apps = os.path.join(FIXTURES, "apps")
    folder = tmp_path / "in"
    folder.mkdir()
    shutil.copy(os.path.join(apps, "ClassesAndEvents.accdb"), folder / "ClassesAndEvents.accdb")
    shutil.copy(os.path.join(apps, "ClassesAndEvents.accdb"), folder / "ClassesAndEvents_copie.accdb")
    shutil.copy(os.path.join(apps, "Reports.accdb"), folder / "Reports.accdb")
    path = str(tmp_path / "parc.twproj")
    for args in (["scan", "--project", "Parc", "--client", "ACME", "--input", folder, "--output", path],
                 ["assess", path, "--target", "postgresql", "--quiet"],
                 ["estate", path, "--today", "2011-08-01", "--quiet"]):
        code, _, err = run(*args)
        assert code == 0, err
    con = sqlite3.connect(path)
    families = {name: (disposition, json.loads(reasons)) for name, disposition, reasons in
                con.execute("SELECT name, disposition, reasons FROM app_families")}
    con.close()
    assert set(families) == {"ClassesAndEvents", "Reports"}
    code, _, err = run("export-word", path, "--output-dir", tmp_path / "out", "--quiet")
    assert code == 0, err
    d = docx.Document(str(tmp_path / "out" / "rapport_audit_parc.docx"))
    clean = lambda text: text.replace("\u200b", "")  # noqa: E731

    verdict = next(t for t in d.tables if t.rows[0].cells[0].text == "Application")
    rows = {clean(r.cells[0].paragraphs[0].text): r for r in verdict.rows[1:]}
    assert set(rows) == {"ClassesAndEvents", "Reports"}
    family = rows["ClassesAndEvents"]
    assert clean(family.cells[0].paragraphs[1].text) == "avec ClassesAndEvents_copie (copie)"
    assert family.cells[1].text == "migrer" and families["ClassesAndEvents"][0] == "migrer"
    assert rows["Reports"].cells[1].text == "réécrire" and families["Reports"][0] == "reecrire"
    # The estate's reasons, in order and with their accents, then the master's grade and blocking points.
    assert family.cells[2].text.startswith("données et requêtes transposables (")
    assert "2 exemplaires : migrer le maître seul, retirer les autres" in family.cells[2].text
    # Its days: the master and its copy as the assessment priced them (the copy at a fraction).
    by_base = next(t for t in d.tables if [c.text for c in t.rows[0].cells] ==
                   ["Base", "Objets", "Points", "Bloquants", "Heures", "Note"])
    hours = {clean(r.cells[0].text): float(r.cells[4].text) for r in by_base.rows[1:]}
    assert 0 < hours["ClassesAndEvents_copie"] < hours["ClassesAndEvents"]
    both = hours["ClassesAndEvents"] + hours["ClassesAndEvents_copie"]
    assert family.cells[3].text == "%d à %d" % (math.ceil(both / 7 - 1e-9), math.ceil(both * 1.5 / 7 - 1e-9))
    assert family.cells[5].text == by_base.rows[1].cells[5].text + "/5"  # the master's grade

    # Each fact sheet tells its database's place in the family.
    sheets = [{clean(r.cells[0].text): clean(r.cells[1].text) for r in t.rows}
              for t in d.tables if t.rows[0].cells[0].text == "Indicateur"]
    by_file = {os.path.basename(s["Fichier"]): s for s in sheets}
    assert by_file["ClassesAndEvents_copie.accdb"]["Famille d'application"] == "copie de ClassesAndEvents"
    assert by_file["ClassesAndEvents.accdb"]["Décision proposée (famille)"].startswith("migrer (")
    assert "Famille d'application" not in by_file["Reports.accdb"]

    # The roadmap: the family once, the application to rewrite last.
    waves = next(t for t in d.tables if t.rows[0].cells[0].text == "Vague")
    assert [(r.cells[0].text, clean(r.cells[2].text)) for r in waves.rows[1:]] == [
        ("Vague 1 : migrations", "ClassesAndEvents"), ("Vague 2 : réécritures", "Reports")]

    # Their timeline: each wave's bar (its low estimate) starts where the previous one ends, over an unfilled offset.
    lows = [int(r.cells[3].text.split(" à ")[0]) for r in waves.rows[1:]]
    z = zipfile.ZipFile(str(tmp_path / "out" / "rapport_audit_parc.docx"))
    charts = [z.read(n).decode() for n in z.namelist() if n.startswith("word/charts/chart") and n.endswith(".xml")]
    timeline = next(c for c in charts if "<c:v>Début</c:v>" in c)
    offset, length = timeline.split("</c:ser>")[:2]
    values = lambda ser: [int(v) for v in re.findall(r"<c:v>(-?\d+)</c:v>", ser.split("<c:val>")[1])]  # noqa: E731
    assert values(length) == lows and values(offset) == [0, lows[0]]
    assert "<a:noFill/>" in offset.split("<c:cat>")[0] and '<c:barDir val="bar"/>' in timeline

    code, _, err = run("export-pptx", path, "--output-dir", tmp_path / "deck", "--quiet")
    assert code == 0, err
    deck = next((tmp_path / "deck").glob("*.pptx"))
    slide = zipfile.ZipFile(deck).read("ppt/slides/slide2.xml").decode()
    assert "2 applications" in slide and "ClassesAndEvents (+1) : migrer" in slide
