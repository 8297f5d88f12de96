"""End-to-end: files that are not what their name says. A workgroup information file is recorded as such with
its accounts; a database under another extension is read by its content, exactly as under its own name."""
import csv
import io
import json
import os
import shutil
import subprocess

import pytest

from twproj import rows

BIN = os.environ.get("TARNWICK_BIN", "build/tarnwick")
FIXTURES = os.environ.get("TARNWICK_FIXTURES", "../shared/fixtures/access")
ENV = dict(os.environ, TARNWICK_NO_UPDATE_CHECK="1", TARNWICK_NO_BROWSER="1")
ENV.pop("TARNWICK_ACCESS_BACKEND", None)


def scan(target, out):
    proc = subprocess.run([BIN, "scan", "--project", "N", "--input", str(target), "--output", str(out)],
                          env=ENV, capture_output=True, timeout=900)
    assert proc.returncode == 0, proc.stderr.decode("utf-8", "replace")
    return proc.stdout.decode("utf-8", "replace")


def objects(out, display_name):
    return sorted(rows(out, "SELECT o.kind, o.name, ifnull(p.name, ''), ifnull(o.properties, ''), ifnull(o.content, '') "
                            "FROM objects o JOIN sources s ON s.id=o.source_id LEFT JOIN objects p ON p.id=o.parent_id "
                            "WHERE s.display_name=?", display_name))


def errors(out, display_name):
    return sorted(rows(out, "SELECT e.phase, e.error_kind, ifnull(e.object_name, '') FROM scan_errors e "
                            "JOIN sources s ON s.id=e.source_id WHERE s.display_name=?", display_name))


def test_workgroup_file_is_recorded_with_its_users_and_groups(tmp_path):
    # Users and groups as mdbtools reads MSysAccounts (FGroup 1: a group), the engine's own
    # Engine and Creator accounts left out as Access leaves them out.
    mdw = os.path.join(FIXTURES, "wild", "system97.mdw")
    proc = subprocess.run(["mdb-export", mdw, "MSysAccounts"], capture_output=True, check=True)
    accounts = list(csv.DictReader(io.StringIO(proc.stdout.decode("utf-8", "replace"))))
    groups = sum(1 for a in accounts if a["FGroup"] == "1")
    users = sum(1 for a in accounts if a["FGroup"] == "0" and a["Name"] not in ("Engine", "Creator"))
    assert (users, groups) == (5, 2)

    shutil.copy(mdw, tmp_path / "system97.mdw")
    shutil.copy(os.path.join(FIXTURES, "format", "queryTestV1997.mdb"), tmp_path / "queryTestV1997.mdb")
    out = tmp_path / "w.twproj"
    stdout = scan(tmp_path, out)
    assert "=== system97.mdw ===" in stdout and "=== queryTestV1997.mdb ===" in stdout
    assert rows(str(out), "SELECT scan_status FROM sources WHERE display_name='system97'") == [("workgroup",)]
    found = rows(str(out), "SELECT e.phase, e.error_kind, e.message FROM scan_errors e JOIN sources s "
                           "ON s.id=e.source_id WHERE s.display_name='system97'")
    assert len(found) == 1, found
    phase, kind, message = found[0]
    assert (phase, kind) == ("extract_com", "workgroup_file")
    assert "groupe de travail" in message and "pas une base de donnees" in message
    assert f"{users} utilisateur(s) et {groups} groupe(s)" in message
    assert objects(str(out), "system97") == []
    # The database beside it is scanned as ever.
    assert rows(str(out), "SELECT scan_status FROM sources WHERE display_name='queryTestV1997'") == [("ok",)]
    # The estimate says the same before any scan.
    proc = subprocess.run([BIN, "estimate", str(tmp_path), "--json"], env=ENV, capture_output=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    files = {f["file"]: f for f in json.loads(proc.stdout)["files"]}
    assert files["system97.mdw"]["status"] == "workgroup" and files["system97.mdw"]["counts"] is None
    assert f"{users} utilisateur(s) et {groups} groupe(s)" in files["system97.mdw"]["reason"]
    assert files["queryTestV1997.mdb"]["status"] == "ok"


@pytest.mark.parametrize("fixture, disguise", [
    ("wild/Margaret_fe.accdb", "Margaret_fe.mdb"),        # ACE under the Jet extension, in a folder
    ("wild/Northwind2000.mdb", "Northwind2000.accdb"),    # Jet 4 under the ACE extension, in a folder
    ("wild/Northwind2000.mdb", "Northwind2000.dat"),      # Jet 4 under no Access extension, named on its own
    ("format/queryTestV1997.mdb", "queryTestV1997.mde"),  # a compiled file's extension on a plain database
])
def test_database_under_another_extension_is_read_by_its_content(tmp_path, fixture, disguise):
    src = os.path.join(FIXTURES, fixture)
    stem = os.path.splitext(disguise)[0]
    (tmp_path / "own").mkdir()
    (tmp_path / "other").mkdir()
    shutil.copy(src, tmp_path / "own" / os.path.basename(src))
    shutil.copy(src, tmp_path / "other" / disguise)
    scan(tmp_path / "own", tmp_path / "own.twproj")
    target = tmp_path / "other" / disguise if disguise.endswith(".dat") else tmp_path / "other"
    scan(target, tmp_path / "other.twproj")
    expected = objects(str(tmp_path / "own.twproj"), stem)
    assert expected, "the fixture holds objects"
    assert objects(str(tmp_path / "other.twproj"), stem) == expected
    assert errors(str(tmp_path / "other.twproj"), stem) == errors(str(tmp_path / "own.twproj"), stem)
