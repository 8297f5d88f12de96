"""End-to-end: on every fixture file, each object that the database's catalogue lists (MSysObjects, read by
mdbtools' mdb-export, not by our reader) is read by the scan or recorded as an error naming it."""
import csv
import io
import os
import shutil
import subprocess

import pytest

from twproj import rows

BIN = os.environ.get("TARNWICK_BIN", "build/tarnwick")
FIXTURES = os.environ.get("TARNWICK_FIXTURES", "../shared/fixtures/access")
ENV = dict(os.environ, TARNWICK_NO_UPDATE_CHECK="1", TARNWICK_NO_BROWSER="1")
ENV.pop("TARNWICK_ACCESS_BACKEND", None)

# MSysObjects Type codes of the kinds the scan extracts, and the error of one object of each.
KINDS = {1: "table", 4: "table", 6: "table", 5: "query", -32768: "form", -32764: "report", -32766: "macro", -32761: "module"}
OWN_ERROR = {"table": "tabledef_failed", "query": "query_failed", "form": "form_failed", "report": "report_failed",
             "macro": "macro_failed", "module": "module_failed"}
# An object_not_read error names its kind first ("Formulaire 'Menu' du catalogue ...").
LABEL = {"table": "Table", "query": "Requete", "form": "Formulaire", "report": "Etat", "macro": "Macro", "module": "Module"}
DATABASE_EXT = (".mdb", ".accdb", ".mde", ".accde", ".mdw")


def catalogue(path):
    """{kind: [names]} from MSysObjects through mdb-export, system objects and "~" temporaries left out;
    None when mdbtools cannot read the file's catalogue."""
    proc = subprocess.run(["mdb-export", path, "MSysObjects"], capture_output=True, timeout=120)
    if proc.returncode != 0 or not proc.stdout:
        return None
    out = {k: [] for k in OWN_ERROR}
    for row in csv.DictReader(io.StringIO(proc.stdout.decode("utf-8", "replace"))):
        kind = KINDS.get(int(row["Type"]))
        flags = int(row["Flags"] or 0) & 0xFFFFFFFF
        name = row["Name"]
        if kind and name and not name.startswith(("~", "MSys")) and not flags & 0x80000000:
            out[kind].append(name)
    return out


@pytest.fixture(scope="module", params=["apps", "format", "wild"])
def scanned(request, tmp_path_factory):
    work = tmp_path_factory.mktemp(request.param)
    src = os.path.join(FIXTURES, request.param)
    names = sorted(n for n in os.listdir(src) if n.lower().endswith(DATABASE_EXT))
    for name in names:
        shutil.copy(os.path.join(src, name), work / name)
    out = work / "check.twproj"
    proc = subprocess.run([BIN, "scan", "--project", "C", "--input", str(work), "--output", str(out)],
                          env=ENV, capture_output=True, timeout=1200)
    assert proc.returncode == 0, proc.stderr.decode("utf-8", "replace")
    return work, names, str(out)


def test_every_catalogue_object_is_read_or_recorded(scanned):
    work, names, out = scanned
    unreadable, shut = [], []
    for name in names:
        stem = os.path.splitext(name)[0]
        source = rows(out, "SELECT id, scan_status FROM sources WHERE display_name=?", stem)
        assert len(source) == 1, name
        source_id, status = source[0]
        errors = rows(out, "SELECT error_kind, object_name, message FROM scan_errors WHERE source_id=?", source_id)
        expected = catalogue(str(work / name))
        if any(e[0] == "password_protected" for e in errors):
            # No password given: the file stays shut, nothing of it is read, its catalogue included.
            shut.append(name)
            assert status == "failed", name
            assert not rows(out, "SELECT 1 FROM objects WHERE source_id=?", source_id), name
            continue
        if expected is None:
            # mdbtools cannot read this catalogue (an encrypted file, a catalogue it cannot follow): what can
            # be checked is that the scan says it did not read the file rather than listing nothing.
            unreadable.append(name)
            assert status in ("failed", "partial") and errors, name
            continue
        for kind, listed in expected.items():
            read = {r[0].lower() for r in rows(out, "SELECT name FROM objects WHERE source_id=? AND kind=?",
                                               source_id, kind)}
            recorded = {(e[1] or "").lower() for e in errors
                        if e[0] == "object_not_read" and e[2].startswith(LABEL[kind] + " '")}
            own = {(e[1] or "").lower() for e in errors if e[0] == OWN_ERROR[kind]}
            for obj in listed:
                key = obj.lower()
                assert key in read or key in recorded or key in own, f"{name}: {kind} '{obj}' neither read nor recorded"
                # An object that was read is not also said to be unread.
                assert not (key in read and key in recorded), f"{name}: {kind} '{obj}' read and recorded"
        # Every object_not_read names an object of the catalogue.
        listed_all = {n.lower() for names_of_kind in expected.values() for n in names_of_kind}
        for kind, obj, _ in errors:
            if kind == "object_not_read":
                assert (obj or "").lower() in listed_all, f"{name}: '{obj}' recorded but not in MSysObjects"
    # The files mdbtools cannot read are those the fixtures' notes say: encrypted or a damaged catalogue.
    assert set(unreadable) <= {"db2007-enc.accdb", "db2013-enc.accdb", "db-nonstandard.accdb"}
    assert set(shut) <= {"db2007-enc.accdb", "db2013-enc.accdb", "db-nonstandard.accdb", "Login97_password.mdb"}


def test_every_form_report_macro_and_module_of_the_wild_files_is_read(scanned):
    # The old and foreign files consultants meet (Access 97, 2000-2003 and ACE 14 designs): nothing of
    # them is left unread but what a password without its value keeps shut.
    work, names, out = scanned
    if "Nwind97.mdb" not in names:
        pytest.skip("wild folder only")
    checked = 0
    for name in names:
        expected = catalogue(str(work / name))
        stem = os.path.splitext(name)[0]
        shut = rows(out, "SELECT 1 FROM scan_errors e JOIN sources s ON s.id=e.source_id "
                         "WHERE s.display_name=? AND e.error_kind='password_protected'", stem)
        if expected is None or shut:
            continue
        for kind in ("form", "report", "macro", "module"):
            read = {r[0].lower() for r in rows(out, "SELECT o.name FROM objects o JOIN sources s ON s.id=o.source_id "
                                                    "WHERE s.display_name=? AND o.kind=?", stem, kind)}
            missing = sorted(n for n in expected[kind] if n.lower() not in read)
            assert not missing, f"{name}: {kind} not read: {missing}"
            checked += len(expected[kind])
    # Nwind97 alone lists 21 forms, 13 reports, 7 macros and 3 modules.
    assert checked >= 44


def test_command_bar_actions_are_those_of_msyscmdbars(scanned):
    """The expressions menus and toolbars run (callers of procedures, openers of forms) are stored from
    MSysCmdbars as mdbtools exports it: each one is in a Grptbcd value as UTF-16, and the known menus of
    the wild files give theirs."""
    import json
    work, names, out = scanned
    stored = {r[0]: json.loads(r[1]).get("command_bar_actions", []) for r in rows(
        out, "SELECT s.display_name, p.properties FROM source_properties p JOIN sources s ON s.id = p.source_id")}
    for name in names:
        stem = os.path.splitext(name)[0]
        proc = subprocess.run(["mdb-export", "-b", "hex", str(work / name), "MSysCmdbars"], capture_output=True,
                              timeout=120)
        blobs = []
        if proc.returncode == 0:
            for row in csv.DictReader(io.StringIO(proc.stdout.decode("utf-8", "replace"))):
                blobs.append(bytes.fromhex(row.get("Grptbcd") or ""))
        for action in stored.get(stem, []):
            assert any(action.encode("utf-16-le") in b for b in blobs), (name, action)
    if "afr97.mdb" in names:
        assert stored["afr97"] == ['=openForm("frmExport")', '=openForm("frmExample")', '=openForm("frmAbout")',
                                   "=getHelp(1000)", "=getHelp(1010)"]
        assert stored["Nwind97"] == ["=ShowHelpAPI()"]
