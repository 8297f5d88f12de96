#!/usr/bin/env python3
"""The same scripted databases scanned twice give the same project file:
by the Linux program through the scripted Access backend, and by the Windows
program under Wine through the COM backend and the stand-in Access server
(registered by the com_register test with the same scripts). The schema half
reads the same scripts in both (TARNWICK_SCHEMA_READER=scripted:<folder>).

Usage: project_parity.py LINUX_BIN EXE SCRIPTS WORKDIR
"""
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import e2e_windows as e2e  # noqa: E402

DATABASES = ["Ventes.accdb", "Secret.mdb", "archives.accdb", "Pannes.accdb", "Petite.accdb"]


def main():
    linux_bin, exe, scripts, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    dbs = os.path.join(work, "bases")
    os.makedirs(dbs)
    for name in DATABASES:
        with open(os.path.join(dbs, name), "wb") as f:
            f.write(b"stand-in")
    base_env = dict(e2e.ENV)
    lin = os.path.join(work, "scripted.twproj")
    win = os.path.join(work, "com.twproj")

    e2e.ENV = dict(base_env, TARNWICK_ACCESS_BACKEND="scripted:" + scripts)
    code, text = e2e.pipeline(e2e.linux, linux_bin, dbs, lin)
    e2e.check(code == 0, "scan Linux, backend scripte (%s)" % text[-300:].strip())
    e2e.ENV = dict(base_env, TARNWICK_ACCESS_BACKEND="com", TARNWICK_SCHEMA_READER="scripted:" + e2e.win_path(scripts))
    # One database at a time: under Wine the extraction child itself starts
    # the automation server, so a server started by one child can be taken
    # by another while it sits in the first child's job, and ends with it.
    # On Windows the system's COM launcher starts Access outside our jobs.
    code, text = e2e.pipeline(e2e.windows, exe, dbs, win, jobs="1")
    e2e.check(code == 0, "scan Windows, backend COM (%s)" % text[-300:].strip())
    e2e.ENV = base_env
    if not e2e.failures:
        e2e.compare_exports(lin + ".json", win + ".json")
    print("%d echec(s)" % len(e2e.failures))
    return 1 if e2e.failures else 0


if __name__ == "__main__":
    sys.exit(main())
