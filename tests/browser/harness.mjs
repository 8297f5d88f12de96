// What the browser tests share: the environment they are given, their
// failure and check helpers, the program and sqlite3 run as children, the
// viewer started on a project, and Chromium launched headless.
//
// env: TARNWICK_BIN (the built program), TARNWICK_FIXTURES (fixtures/access),
//      TARNWICK_HOME (the project root holding ui/), SHOTS_DIR (screenshots;
//      default build/browser-shots).
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

export const bin = process.env.TARNWICK_BIN;
export const fixtures = process.env.TARNWICK_FIXTURES;
export const home = process.env.TARNWICK_HOME;
export const shots = process.env.SHOTS_DIR || path.join(home, "build", "browser-shots");
fs.mkdirSync(shots, { recursive: true });
export const env = { ...process.env, TARNWICK_NO_BROWSER: "1", TARNWICK_NO_UPDATE_CHECK: "1", TARNWICK_HOME: home };

export function fail(message) {
  console.error("ECHEC : " + message);
  process.exitCode = 1;
  throw new Error(message);
}
export function check(cond, message) { if (!cond) fail(message); }
export const run = (args) => execFileSync(bin, args, { env, encoding: "utf8" });
export const sqlite = (file, query) => execFileSync("sqlite3", [file, query], { encoding: "utf8" }).trim();
export const lines = (file, query) => { const t = sqlite(file, query); return t ? t.split("\n") : []; };

// `tarnwick view ARGS...`: the child and the address it announces.
export function startViewer(args) {
  const child = spawn(bin, ["view", ...args], { env, stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  const url = new Promise((resolve, reject) => {
    child.stdout.on("data", (d) => { out += d; const m = out.match(/\[view\] ouverture de (http:\/\/\S+)/); if (m) resolve(m[1]); });
    setTimeout(() => reject(new Error("le viewer n'a pas annonce son adresse :\n" + out)), 30000);
  });
  return { child, url };
}

// Chromium headless in a profile of its own (the caller removes it);
// `options` adds to (or replaces) the viewport and context options.
export async function launchChromium(options = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tw_chromium_"));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium", headless: true, viewport: { width: 1366, height: 768 },
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    ...options,
  });
  return { browser, profile };
}
