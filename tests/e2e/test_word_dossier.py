"""End-to-end: `tarnwick export-word --dossiers` writes one Word dossier per business process."""
import os

import pytest

docx = pytest.importorskip("docx")

from test_word_report import Project, export, fill, headings, para_after, run  # noqa: E402


@pytest.fixture
def taxonomy(tmp_path):
    """Five processes, two with accepted objects; lineage rows for the dossier's I/O tables."""
    p = Project(tmp_path, name="")  # empty project name: the dossier falls back to the file name
    s = p.source("Ventes")
    t = p.obj(s, "table", "Clients")
    sources = [p.obj(s, "query", "q%d" % i) for i in range(5)]
    for i, name in enumerate(["Achats", "Stock", "Paie"]):
        p.process(name, order=i + 2)
    ventes = p.process("Ventes & Marges", "#AA0000", "Cycle de vente", order=0, pid=7)
    compta = p.process("Compta", order=1, pid=3)
    for o in [t] + sources:
        p.link(o, ventes)
    p.link(t, compta)
    for o in sources:
        p.io(o, "input", "sql_read", "Clients")
    p.io(sources[0], "output", "sql_insert", "Histo")
    p.io(sources[1], "output", "sql_insert", "Archive")
    p.io(sources[2], "output", "file_export_excel", None)
    p.analysis(ventes, inputs="- Commandes", outputs="", rules=None, flow="1. Saisie")
    p.finding("orphan_object", "info", "Orphelin", obj=t)
    outsider = p.obj(s, "form", "fAutre")  # attached to no process: its alert is in no dossier
    p.finding("dead_vba", "warning", "Hors process", obj=outsider)
    p.finding("broken_query", "error", "Sans objet")
    return p, ventes, compta


def test_one_dossier_per_process_with_objects(taxonomy):
    p, ventes, compta = taxonomy
    out, files, stdout = export(p, "--dossiers")
    assert files == ["process_03_compta.docx", "process_07_ventes_marges.docx"]
    lines = stdout.splitlines()
    assert lines[:2] == ["[export] projet : projet", "[export] 5 process a traiter"]
    assert "  + process_07_ventes_marges.docx (6 objets, 1 in / 3 out, IA)" in lines
    assert "  + process_03_compta.docx (1 objets, 0 in / 0 out)" in lines
    assert sum(line.startswith("  - skip '") and line.endswith("' (aucun objet rattache)") for line in lines) == 3

    d = docx.Document(os.path.join(out, "process_07_ventes_marges.docx"))
    assert d.sections[0].footer.paragraphs[0].text == "Tarnwick AI - Brackenfield Consulting | Projet projet"
    assert d.paragraphs[0].text == "Dossier de reprise fonctionnelle"
    assert d.paragraphs[0].runs[0].font.size.pt == 22
    subtitle = d.paragraphs[1]
    assert subtitle.text == "Ventes & Marges" and str(subtitle.runs[0].font.color.rgb) == "AA0000"
    assert d.paragraphs[2].text == "Cycle de vente" and d.paragraphs[2].runs[0].italic
    info = d.tables[0]
    assert info.style.name == "Light List Accent 1"
    assert [c.text for c in info.column_cells(0)] == ["Projet", "Process métier", "Date d'édition", "Auteur"]
    assert info.rows[3].cells[1].text == "Brackenfield Consulting / Tarnwick AI"

    assert headings(d, 1) == [
        "1. Synthèse", "2. Entrées métier (synthèse IA)", "3. Sorties métier (synthèse IA)",
        "4. Règles métier (synthèse IA)", "5. Flux principal (synthèse IA)",
        "6. Entrées détectées (couche 1 déterministe)", "7. Sorties détectées (couche 1 déterministe)",
        "8. Objets Access rattachés", "9. Alertes qualité"]
    synth = para_after(d, "1. Synthèse")
    assert synth.text == (
        "Ce process regroupe 6 objets Access rattachés : 1 tables, 5 requêtes. "
        "La détection déterministe (couche 1) a relevé 5 entrées et 3 sorties réparties sur 1 mécanismes "
        "d'entrée et 3 mécanismes de sortie. "
        "La synthèse métier (couche 2) a été générée le 2026-03-02 10:00:00 avec le modèle gpt-test.")
    assert para_after(d, "2. Entrées métier (synthèse IA)").style.name == "List Bullet"
    assert para_after(d, "3. Sorties métier (synthèse IA)").text == "(aucune information)"
    assert para_after(d, "4. Règles métier (synthèse IA)").text == "(aucune information)"

    inputs, outputs = d.tables[1], d.tables[2]
    assert [c.text for c in inputs.rows[0].cells] == ["Mécanisme", "Cible", "Nb", "Sources (3 premières)"]
    assert {fill(c) for c in inputs.rows[0].cells} == {"5EC27E"}
    row = [c.text for c in inputs.rows[1].cells]
    assert row[:3] == ["Lecture SQL (SELECT FROM)", "Clients", "5"]
    assert row[3].endswith(" ...") and row[3].count(", ") == 2
    assert {fill(c) for c in outputs.rows[0].cells} == {"E2A84A"}
    assert [[c.text for c in r.cells][:3] for r in outputs.rows[1:]] == [
        ["Export Excel", "-", "1"], ["INSERT INTO (écriture en base)", "Archive", "1"],
        ["INSERT INTO (écriture en base)", "Histo", "1"]]

    texts = [p.text for p in d.paragraphs]
    assert "Requêtes (5)" in texts and "Tables (1)" in texts
    assert "Clients   Ventes   -   100%" in texts  # an AI link gives its confidence
    detector = para_after(d, "9. Alertes qualité")
    assert detector.style.name == "Heading 3" and detector.text == "Objet orphelin"
    assert detector.runs[0].font.size.pt == 12
    # The dossier's alerts are those of its own objects only.
    cards = [t.rows[0].cells[1].text for t in d.tables if len(t.rows) == 2 and len(t.columns) == 2]
    assert cards == ["Orphelin"]
    assert headings(d, 3) == ["Objet orphelin"]


def test_process_without_analysis_or_lineage(taxonomy):
    p, ventes, compta = taxonomy
    out, files, _ = export(p, "--process", compta)
    assert files == ["process_03_compta.docx"]
    d = docx.Document(os.path.join(out, files[0]))
    synth = para_after(d, "1. Synthèse")
    assert synth.runs[-1].text == "La synthèse métier (couche 2) n'a pas encore été générée pour ce process."
    assert synth.runs[-1].italic
    for i in range(2, 6):
        heading = next(h for h in headings(d, 1) if h.startswith("%d. " % i))
        assert para_after(d, heading).text == "(aucune information)"
    assert para_after(d, "6. Entrées détectées (couche 1 déterministe)").text == "(rien de détecté)"


@pytest.mark.parametrize("args, expected", [
    (["--include-empty"], 5),
    (["--process", "99"], 0),
    (["--process", "2", "--include-empty"], 0),
])
def test_selection_of_processes(taxonomy, args, expected):
    p, _, _ = taxonomy
    out, files, _ = export(p, "--dossiers", *args)
    assert len(files) == expected


def test_project_without_process_tables_fails_cleanly(tmp_path):
    p = Project(tmp_path, migrate=False)
    target = tmp_path / "out"
    code, out, err = run("export-word", p.path, "--dossiers", "--output-dir", target)
    assert code == 3 and err.startswith("ERREUR : le projet n'a pas encore ete analyse")
    assert "tarnwick lineage" in err
    assert not target.exists() or os.listdir(target) == []


def test_without_processes_one_dossier_per_application(tmp_path):
    """No process holds an object (no AI run): one dossier per application, each with its own alerts."""
    p = Project(tmp_path, name="Parc")
    compta, ventes, vide = p.source("Compta"), p.source("Ventes"), p.source("Vide")
    t = p.obj(compta, "table", "Ecritures", '{"row_count": 40}')
    p.obj(compta, "column", "Montant", parent=t)
    m = p.obj(compta, "module", "mCalc", content="Sub a()\r\nEnd Sub\r\n")
    p.io(m, "input", "vba_recordset_read", "Ecritures")
    q = p.obj(ventes, "query", "qVentes", content="SELECT 1")
    p.obj(vide, "column", "Seule")  # columns alone make no application dossier
    p.process("Gestion des temps", order=1)
    p.finding("broken_query", "error", "Requete cassee", obj=q)
    p.finding("orphan_object", "info", "Table isolee", obj=t)
    # The references of Compta's VBA project, as the scan stores them.
    p.sql("INSERT INTO vba_references (source_id, name, kind, libid, path) VALUES (?, 'stdole', 'registered', "
          "'*\\G{00020430-0000-0000-C000-000000000046}#2.0#0#C:\\Windows\\stdole2.tlb#OLE Automation', "
          "'C:\\Windows\\stdole2.tlb')", compta)
    p.sql("INSERT INTO vba_references (source_id, name, kind, libid, path) VALUES (?, 'Outils', 'project', "
          "'*\\CC:\\Bases\\Outils.accda', 'C:\\Bases\\Outils.accda')", compta)
    out, files, stdout = export(p, "--dossiers")
    assert files == ["application_01_compta.docx", "application_02_ventes.docx"]
    assert "  + application_01_compta.docx (2 objets)" in stdout.splitlines()

    d = docx.Document(os.path.join(out, "application_01_compta.docx"))
    assert [x.text for x in d.paragraphs[:2]] == ["Dossier d'application", "Compta"]
    assert headings(d, 1) == ["1. Synthèse", "2. Fiche de l'application", "3. Objets Access", "4. Alertes qualité"]
    facts = {r.cells[0].text: r.cells[1].text for r in d.tables[1].rows}
    assert (facts["Tables"], facts["Modules VBA"], facts["Total des objets"]) == ("1", "1", "2")
    assert (facts["Lignes de données"], facts["Lignes de VBA"]) == ("40", "2")
    assert facts["Alertes (erreurs / avertissements / informations)"] == "0 / 0 / 1"
    cards = [x.rows[0].cells[1].text for x in d.tables if len(x.rows) == 2 and len(x.columns) == 2]
    assert cards == ["Table isolee"]
    sheet = {r.cells[0].text: r.cells[1].text.replace("\u200b", "") for r in d.tables[2].rows}
    assert (sheet["Fichier"], sheet["Relevé"], sheet["Effort"]) == ("Compta.accdb", "complet", "non évalué")
    assert sheet["Références VBA"] == "stdole, Outils (base C:\\Bases\\Outils.accda)"
    # Objects listed by their application carry no confidence (no judgement attached them), and a
    # table's entry gives its readers in its own database.
    texts = [x.text for x in d.paragraphs]
    assert "Ecritures   Compta" in texts and not any("%" in t for t in texts)
    assert "    Lue par : mCalc (module, Lecture VBA (OpenRecordset))" in texts
    grid = next(x for x in d.tables if x.rows[0].cells[0].text == "Nom")
    assert [[c.text.replace("\u200b", "") for c in row.cells[:3]] for row in grid.rows] == [
        ["Nom", "Base", "Confiance"], ["mCalc", "Compta", "\u2014"]]

    # The report describes the applications instead of an empty process section, and
    # says nothing of orphans while no process was assigned.
    out, _, _ = export(p)
    r = docx.Document(os.path.join(out, "rapport_audit_parc.docx"))
    assert "Détail par application" in headings(r, 1) and "Détail par process" not in headings(r, 1)
    apps = next(t for t in r.tables if t.rows[0].cells[0].text == "Application")
    assert [[c.text for c in row.cells] for row in apps.rows[1:]] == [
        ["Compta", "2", "40", "2", "0", "0", "1"], ["Ventes", "1", "0", "0", "1", "0", "0"],
        ["Vide", "0", "0", "0", "0", "0", "0"]]
    assert "Objets orphelins" not in headings(r, 2)
    assert "Aucun objet n'est encore rattaché à un process : le rattachement reste à faire." in \
        [x.text for x in r.paragraphs]
