"""End-to-end checks of the Windows program under Wine, against the Linux build.

1. The apps fixtures scanned (then lineage and detect) by both programs give the
   same project: every table of export-json compared, clock fields aside.
2. A database whose name has accents, in a folder with spaces, scans under
   Windows and keeps its name.
3. export-word and export-pptx --xlsx write files LibreOffice opens.
4. The wizard's HTTP API runs a full pipeline on two fixture databases (no
   browser: its pages are tested on Linux).

Usage: e2e_windows.py LINUX_BIN WINDOWS_EXE FIXTURES WORKDIR
"""
import json
import os
import shutil
import subprocess
import sys
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_RUN = os.path.join(HERE, "..", "..", "scripts", "wine-run")
ENV = dict(os.environ, TARNWICK_NO_UPDATE_CHECK="1", TARNWICK_NO_BROWSER="1")

# Fields that hold a clock reading, a duration or the running program's own
# facts: they differ between any two runs.
CLOCK_KEYS = {"created_at", "started_at", "finished_at", "scanned_at", "updated_at", "generated_at", "at",
              "duration_s", "seconds", "elapsed_s", "com_time_s", "time_s", "timestamp", "date", "extracted_at",
              "modified_at", "detected_at", "ran_at"}

failures = []


def check(ok, what):
    print(("ok      " if ok else "ECHEC   ") + what, flush=True)
    if not ok:
        failures.append(what)


def run(cmd, timeout=1800):
    proc = subprocess.run(cmd, capture_output=True, timeout=timeout, env=ENV)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


def linux(binary, *args):
    return run([binary, *args])


def win_path(path):
    """A Linux path as the Windows program sees it (Wine maps / to Z:)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def windows(exe, *args):
    # Paths are given in Windows form, as a consultant types them.
    return run([WINE_RUN, exe, *(win_path(a) if a.startswith("/") else a for a in args)])


def strip_clock(value):
    if isinstance(value, dict):
        return {k: strip_clock(v) for k, v in value.items()
                if k not in CLOCK_KEYS and not k.endswith(("_at", "_time_s")) and k != "original_path"}
    if isinstance(value, list):
        return [strip_clock(v) for v in value]
    return value


def pipeline(runner, binary, fixtures, out, jobs="2"):
    code, o, e = runner(binary, "scan", "--project", "Comparaison", "--input", fixtures, "--output", out, "--jobs", jobs)
    if code != 0:
        return code, o + e
    for word in ("lineage", "detect"):
        code, o, e = runner(binary, word, out)
        if code != 0:
            return code, o + e
    code, o, e = runner(binary, "export-json", out, "--output", out + ".json")
    return code, o + e


def compare_scans(linux_bin, exe, fixtures, work):
    apps = os.path.join(fixtures, "apps")
    lin = os.path.join(work, "linux.twproj")
    win = os.path.join(work, "windows.twproj")
    code, text = pipeline(linux, linux_bin, apps, lin)
    check(code == 0, "scan Linux des bases apps (%s)" % text[-300:].strip())
    code, text = pipeline(windows, exe, apps, win)
    check(code == 0, "scan Windows des bases apps (%s)" % text[-300:].strip())
    if failures:
        return
    compare_exports(lin + ".json", win + ".json")


def compare_exports(linux_json, windows_json):
    """Two projects' export-json, every table compared, clock fields aside."""
    a = json.load(open(linux_json, encoding="utf-8"))
    b = json.load(open(windows_json, encoding="utf-8"))
    # The sources' paths, each in its system's form.
    check([win_path(s["original_path"]) for s in a["sources"]] == [s["original_path"] for s in b["sources"]],
          "chemins des bases : les memes, chacun sous la forme de son systeme")
    for table in sorted(set(a) | set(b)):
        if table in ("runs", "generated_at", "project"):
            continue
        same = strip_clock(a.get(table)) == strip_clock(b.get(table))
        detail = ""
        if not same and isinstance(a.get(table), list):
            la, lb = strip_clock(a[table]), strip_clock(b.get(table) or [])
            detail = " (%d lignes Linux, %d Windows)" % (len(la), len(lb))
            for x, y in zip(la, lb):
                if x != y:
                    keys = [k for k in x if x.get(k) != y.get(k)] if isinstance(x, dict) else []
                    detail += " premiere difference : %s" % keys[:5]
                    break
        check(same, "export-json, table %s identique sous Linux et Windows%s" % (table, detail))


def accents(exe, fixtures, work):
    folder = os.path.join(work, "Dossier avec espaces")
    os.makedirs(folder, exist_ok=True)
    source = sorted(f for f in os.listdir(os.path.join(fixtures, "apps")) if f.endswith(".accdb"))[0]
    shutil.copy(os.path.join(fixtures, "apps", source), os.path.join(folder, "Élèves.accdb"))
    out = os.path.join(work, "Élèves projet.twproj")
    code, o, e = windows(exe, "scan", "--project", "Écoles", "--input", folder, "--output", out)
    check(code == 0 and os.path.exists(out), "scan d'une base accentuee dans un dossier avec espaces (%s)" % (o + e)[-300:])
    check("Élèves" in o, "la console nomme la base accentuee")
    import sqlite3
    if os.path.exists(out):
        names = [r[0] for r in sqlite3.connect(out).execute("SELECT original_path FROM sources")]
        check(any("Élèves.accdb" in n for n in names), "le projet garde le nom accentue (%s)" % names)
        for word in ("lineage", "detect"):
            windows(exe, word, out)
        code, o, e = windows(exe, "export-word", out, "--output-dir", os.path.join(folder, "Rapport élèves"))
        made = os.listdir(os.path.join(folder, "Rapport élèves")) if os.path.isdir(os.path.join(folder, "Rapport élèves")) else []
        check(code == 0 and any(f.endswith(".docx") for f in made),
              "rapport Word d'un projet accentue dans un dossier accentue (%s)" % (o + e)[-200:])


def reports(exe, work):
    project = os.path.join(work, "windows.twproj")
    if not os.path.exists(project):
        return
    for word, args, outputs in (("export-word", [], [".docx"]), ("export-pptx", ["--xlsx"], [".pptx", ".xlsx"])):
        code, o, e = windows(exe, word, project, *args)
        check(code == 0, "%s sous Windows (%s)" % (word, (o + e)[-300:].strip()))
    made = [os.path.join(d, f) for d, _, files in os.walk(work) for f in files
            if f.endswith((".docx", ".pptx", ".xlsx")) and "assistant" not in d and "espaces" not in d]
    check(len(made) >= 3, "rapports ecrits : %s" % [os.path.basename(m) for m in made])
    pdf_dir = os.path.join(work, "pdf")
    os.makedirs(pdf_dir, exist_ok=True)
    for f in made:
        proc = subprocess.run(["soffice", "--headless", "--convert-to", "pdf", "--outdir", pdf_dir, f],
                              capture_output=True, timeout=600)
        pdf = os.path.join(pdf_dir, os.path.splitext(os.path.basename(f))[0] + ".pdf")
        check(proc.returncode == 0 and os.path.exists(pdf) and os.path.getsize(pdf) > 1000,
              "LibreOffice ouvre %s" % os.path.basename(f))


def wizard(exe, fixtures, work):
    """The wizard's HTTP API through a whole pipeline (no browser)."""
    env = ENV
    log = open(os.path.join(work, "wizard.log"), "wb")
    proc = subprocess.Popen([WINE_RUN, exe, "wizard"], stdout=log, stderr=subprocess.STDOUT,
                            env=env)
    try:
        base = None
        for _ in range(240):
            time.sleep(0.5)
            text = open(os.path.join(work, "wizard.log"), encoding="utf-8", errors="replace").read()
            for line in text.splitlines():
                if "http://127.0.0.1:" in line:
                    base = line[line.index("http://"):].strip()
            if base:
                break
        check(base is not None, "l'assistant demarre sous Windows et donne son adresse")
        if not base:
            return
        opener = urllib.request.build_opener()
        # The address carries the token; the routes take it in a request header, as the page sends it.
        token = urllib.parse.parse_qs(urllib.parse.urlsplit(base).query).get("token", [""])[0]
        root = base.split("/?")[0].split("?")[0].rstrip("/")
        root = root[: root.index("/", len("http://"))] if root.count("/") > 2 else root

        def call(method, path, body=None):
            data = json.dumps(body).encode() if body is not None else None
            req = urllib.request.Request(root + path, data=data, method=method,
                                         headers={"Content-Type": "application/json", "X-Tarnwick-Token": token})
            with opener.open(req, timeout=60) as r:
                return json.loads(r.read().decode("utf-8") or "null")

        # Copies: the wizard writes the project and reports beside the databases.
        apps = os.path.join(fixtures, "apps")
        folder = os.path.join(work, "assistant")
        os.makedirs(folder, exist_ok=True)
        for f in sorted(f for f in os.listdir(apps) if f.endswith((".accdb", ".mdb")))[:2]:
            shutil.copy(os.path.join(apps, f), folder)
        dbs = [win_path(os.path.join(folder, f)) for f in sorted(os.listdir(folder))]
        for method, path, body in (("POST", "/api/add-files", {"paths": dbs}),
                                   ("POST", "/api/run", {"project_name": "Essai Windows", "processes": [],
                                                         "actions": {}})):
            try:
                call(method, path, body)
                check(True, "assistant : %s %s" % (method, path))
            except Exception as e:  # noqa: BLE001
                check(False, "assistant : %s %s (%s)" % (method, path, e))
                return
        status = {}
        for _ in range(900):
            time.sleep(1)
            status = call("GET", "/api/status")
            if not status.get("running"):
                break
        check(status.get("complete") and not status.get("error") and status.get("project_path"),
              "assistant : pipeline complet sous Windows (%s)" % status)
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()


def main():
    linux_bin, exe, fixtures, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    compare_scans(linux_bin, exe, fixtures, work)
    accents(exe, fixtures, work)
    reports(exe, work)
    wizard(exe, fixtures, work)
    print("%d echec(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
